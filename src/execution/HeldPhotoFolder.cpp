/*
 * Finds the photo folder a place records, keeps it open, and answers later questions through that
 * descriptor instead of the path. hold() accepts a folder only after liesOnRecordedDrive() has
 * confirmed it, first at the recorded path and then where the drive's UUID is mounted now, and
 * notes the mount's id and display name. goneRefusal() compares against that id, and the refusals
 * of a held folder carry that name. Photo paths keep the recorded form, so namesBelow() turns them
 * into names relative to the folder, wherever it was found.
 */
#include "execution/HeldPhotoFolder.h"

#include "execution/FileSystem.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/TrashTransactionParts.h"
#include "platform/DurableIO.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavelin {

namespace {

constexpr QLatin1String writeProbePrefix(".tavelin-write-probe-");

bool isWriteProbeName(const QString& name)
{
    return name.startsWith(writeProbePrefix);
}

// The folder at `path`, or no value when nothing (or no folder) stands there. Any other failure
// (too many open files, a drive not answering) throws: it tells nothing about which drive is there.
std::optional<HeldFolder> openIfThere(const QString& path)
{
    try {
        return HeldFolder::open(path);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            return std::nullopt;
        throw;
    }
}

bool isPlainName(QStringView part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..");
}

}  // namespace

QString recordedDriveName(const ResultFolderPlace& place)
{
    const QString folder = FileSystem::standardized(place.folder);
    QString mountPoint = folder;
    if (place.pathInFileSystem) {
        // Cutting the path inside the file system off the folder leaves the mount point:
        // "/media/u/CARD/DCIM" with "/DCIM" gives "/media/u/CARD", hence "CARD". When the folder
        // does not end that way, its own last name serves.
        const QString below = FileSystem::standardized(*place.pathInFileSystem);
        if (below != QLatin1String("/") && folder.endsWith(below))
            mountPoint = folder.chopped(below.size());
    }
    if (mountPoint.isEmpty() || mountPoint == QLatin1String("/"))
        return QStringLiteral("/");
    return mountPoint.mid(mountPoint.lastIndexOf(QLatin1Char('/')) + 1);
}

HeldPhotoFolder HeldPhotoFolder::hold(const ResultFolderPlace& place)
{
    HeldPhotoFolder held;
    held.m_recordedPath = FileSystem::standardized(place.folder);
    std::optional<HeldFolder> atPath = openIfThere(held.m_recordedPath);
    // A folder standing at the path is not enough; the check is made on the opened descriptor, so
    // it speaks of the very folder that is then held.
    if (atPath && StoragePreflight::liesOnRecordedDrive(place, atPath->fd(), held.m_recordedPath)) {
        held.m_folder = std::move(*atPath);
    } else {
        // The drive mounted at another folder (a desktop mounts a card at ".../CARD1" when ".../CARD"
        // was left behind): found by its UUID, its folder there, proven as at the path.
        std::optional<HeldFolder> elsewhere;
        if (place.fileSystemUUID && place.pathInFileSystem) {
            if (const std::optional<Volumes::MountedNow> mounted =
                    Volumes::whereMountedNow({place.device, place.fileSystemUUID, *place.pathInFileSystem})) {
                std::optional<HeldFolder> there = openIfThere(mounted->path);
                if (there && StoragePreflight::liesOnRecordedDrive(place, there->fd(), mounted->path))
                    elsewhere = std::move(there);
            }
        }
        if (!elsewhere) {
            // The two refusals differ in what the user sees: a folder is at the path but on
            // another drive, or there is no folder at the path at all.
            if (atPath)
                throw ResumableSortError::originalsOnAnotherDrive(held.m_recordedPath);
            throw ResumableSortError::photoDriveGone(recordedDriveName(place));
        }
        held.m_folder = std::move(*elsewhere);
    }
    // The mount is asked of the descriptor, so it is right for a folder found elsewhere too. The
    // id kept here is what goneRefusal() later measures against.
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(held.m_folder.fd());
    if (!mount || !TrashTransactionCoordinator::answers(held.m_folder.fd()))
        throw ResumableSortError::photoDriveGone(recordedDriveName(place));
    held.m_mountId = mount->mountId;
    held.m_driveName = Volumes::displayNameOf(*mount);
    return held;
}

std::optional<QList<QByteArray>> HeldPhotoFolder::namesBelow(const QString& source) const
{
    if (!FileSystem::isStrictlyInside(source, m_recordedPath))
        return std::nullopt;
    // Below the root only the leading slash is skipped, as no separator follows it. With "/m/CARD"
    // recorded, "/m/CARD/D/1.jpg" loses 8 characters and yields "D" and "1.jpg".
    const QStringView rest =
        QStringView(source).mid(m_recordedPath == QLatin1String("/") ? 1 : m_recordedPath.size() + 1);
    QList<QByteArray> names;
    for (const QStringView part : rest.split(QLatin1Char('/'))) {
        // An empty part, from a doubled or trailing slash, refuses the whole path just as "." and
        // ".." do.
        if (!isPlainName(part))
            return std::nullopt;
        names.append(QFile::encodeName(part.toString()));
    }
    return names;
}

std::optional<ResumableSortError> HeldPhotoFolder::goneRefusal() const
{
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(m_folder.fd());
    // An open descriptor outlives a pulled drive, so its being open proves nothing: the mount must
    // still be there under the same id and the file system must answer.
    if (!mount || mount->mountId != m_mountId || !TrashTransactionCoordinator::answers(m_folder.fd()))
        return ResumableSortError::photoDriveGone(m_driveName);
    return std::nullopt;
}

void HeldPhotoFolder::requireWritable() const
{
    struct statvfs volume {};
    // A failed fstatvfs decides nothing here; the probe below then gives the answer.
    if (::fstatvfs(m_folder.fd(), &volume) == 0 && (volume.f_flag & ST_RDONLY))
        throw ResumableSortError::photoDriveWriteProtected(m_driveName);
    // What an earlier probe left when it was cut short goes first.
    m_folder.removeLeftovers(&isWriteProbeName);
    const QString probe = writeProbePrefix + newUuidText();
    try {
        const UniqueFd file = m_folder.createFile(probe, O_WRONLY | O_CLOEXEC, 0600);
        // Without the sync the new file could sit in memory alone, and a medium that refuses
        // writes would not be noticed yet.
        DurableIO::syncFile(file.get(), m_folder.pathOf(probe));
    } catch (const PosixError& error) {
        // The probe may never have been made, so a failure to remove it is swallowed and the first
        // error decides what is reported.
        try {
            m_folder.removeRegularFile(probe);
        } catch (const PosixError&) {
        }
        if (error.code() == EROFS)
            throw ResumableSortError::photoDriveWriteProtected(m_driveName);
        // This folder's own permissions say nothing of the folders the originals lie in: each
        // removal says for itself.
        if (error.code() == EACCES || error.code() == EPERM)
            return;
        throw PosixError(error.code(), m_folder.path());
    }
    m_folder.removeRegularFile(probe);
    // Makes the probe's removal durable as well, so that a pull right afterwards does not bring
    // the file back.
    m_folder.sync();
}

}  // namespace tavelin
