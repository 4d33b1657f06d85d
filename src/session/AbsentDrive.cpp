/*
 * Turns a path whose drive is not mounted into the name of that drive. Both entry points ask
 * Volumes for a mount folder without its drive, give no value when there is none, and otherwise
 * pick one folder name from the place the path leads to. They differ just in what the mount is
 * judged by, the path or an open descriptor.
 */
#include "session/AbsentDrive.h"

#include "platform/Volumes.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace tavelin {

namespace {

QString driveNameFor(const QString& path, const QString& driveFolder)
{
    const bool container = driveFolder == QLatin1String("/media") || driveFolder == QLatin1String("/run/media")
                           || driveFolder == QLatin1String("/mnt");
    if (!container)
        return QFileInfo(driveFolder).fileName();
    const QStringList below = path.mid(driveFolder.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (below.isEmpty())
        return driveFolder;
    // Index of the mount folder within below. For /media/user/CARD/raw with just /media/user left
    // on the disk, existingBelow is 1 and level is 1, which gives "CARD".
    const qsizetype level = driveFolder == QLatin1String("/mnt") ? 0 : 1;
    const QString existing = Volumes::closestExisting(path);
    const qsizetype existingBelow =
        existing.startsWith(driveFolder + QLatin1Char('/'))
            ? existing.mid(driveFolder.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts).size()
            : 0;
    // The deepest folder still there where it lies deep enough to be the mount folder, else the
    // first one missing: a mount folder is often removed with its drive.
    const qsizetype at = existingBelow > level ? existingBelow - 1 : level;
    // The clamp covers a path that ends above that level: /media/user alone gives "user".
    return below[std::min(at, below.size() - 1)];
}

}  // namespace

std::optional<QString> absentDriveOf(const QString& path)
{
    const std::optional<QString> driveFolder = Volumes::driveFolderWithoutDrive(path);
    if (!driveFolder)
        return std::nullopt;
    return driveNameFor(Volumes::whereLeads(path), *driveFolder);
}

std::optional<QString> absentDriveOf(int fd, const QString& opened, const QString& path)
{
    const std::optional<QString> driveFolder = Volumes::driveFolderWithoutDrive(fd, opened, path);
    if (!driveFolder)
        return std::nullopt;
    return driveNameFor(Volumes::whereLeads(path), *driveFolder);
}

}  // namespace tavelin
