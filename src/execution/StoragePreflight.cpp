#include "execution/StoragePreflight.h"

#include "execution/FileSystem.h"
#include "platform/ByteFormatter.h"
#include "platform/DurableIO.h"
#include "platform/Volumes.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tavelin::StoragePreflight {

namespace {

// Sizes that cannot be read count as 0 in the sums.
qint64 effectiveSize(const PhotoItem& item)
{
    if (item.fileSize > 0)
        return item.fileSize;
    return std::max<qint64>(0, FileSystem::fileSize(item.sourceURL));
}

// What a planned photo still needs: nothing when an earlier run of the session already placed it (a
// finished or pending record pointing strictly inside the result folder at a file of its size).
qint64 stillNeeded(const PhotoItem& item, const QString& root, const ExecutionRecords& records)
{
    const qint64 size = effectiveSize(item);
    const auto it = records.constFind(item.sourceURL);
    if (it == records.constEnd() || !it->destinationPath)
        return size;
    const ExecutionActionStatus status = it->status;
    if (status == ExecutionActionStatus::failed)
        return size;
    if (status != ExecutionActionStatus::pending && it->verifiedSize != size)
        return size;
    const QString destination = FileSystem::standardized(*it->destinationPath);
    if (!FileSystem::isStrictlyInside(destination, root))
        return size;
    const qint64 present = FileSystem::fileSize(destination);
    return present >= 0 && present == size ? 0 : size;
}

// A result folder that earlier runs of the session put files in, where none of those files can be
// found any more: the folder is gone (moved, deleted, or its drive pulled, which leaves the empty
// mount folder behind on the disk beneath) or what lies at its path now is another folder (one of
// the same name on that disk). A run must never make it anew there: the files would land on another
// disk, out of sight once the drive is back. No value while the folder can still be found, or
// before any file was recorded in it.
std::optional<QString> unreachableResultFolder(const QString& root, const ExecutionRecords& records)
{
    bool placedAny = false;
    for (const ExecutionRecord& record : records) {
        if ((record.status != ExecutionActionStatus::completed && record.status != ExecutionActionStatus::skipped)
            || !record.destinationPath)
            continue;
        const QString destination = FileSystem::standardized(*record.destinationPath);
        if (!FileSystem::isStrictlyInside(destination, root))
            continue;
        if (FileSystem::exists(destination))
            return std::nullopt;
        placedAny = true;
    }
    if (!placedAny)
        return std::nullopt;
    return resultFolderUnreachableMessage(root);
}

// The place of `folder` as seen through `examined`, an existing folder at or above it (links
// followed): the file system examined lies on, the folder's path on it, and the identity of the
// folder examined (a base not made yet is told by the folder it will be made in). No value when
// examined is no folder.
std::optional<ResultFolderPlace> placeThrough(const QString& folder, const QString& examined)
{
    struct stat st {};
    if (::stat(DurableIO::encodePath(examined).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    ResultFolderPlace place;
    place.folder = folder;
    if (const std::optional<Volumes::FileSystemPlace> known = Volumes::placeOf(examined)) {
        place.device = known->device;
        place.fileSystemUUID = known->uuid;
        const QString rest = folder.mid(examined == QLatin1String("/") ? 0 : examined.size());
        place.pathInFileSystem = known->pathInFileSystem == QLatin1String("/")
                                     ? (rest.isEmpty() ? known->pathInFileSystem : rest)
                                     : known->pathInFileSystem + rest;
    } else {
        place.device = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    }
    place.folderIdentity = Volumes::folderIdentity(examined);
    return place;
}

// The file system the folder at path lies on now; no value when nothing or no folder is there.
std::optional<ResultFolderPlace> folderNow(const QString& path)
{
    return placeThrough(path, path);
}

// Whether what lies at a recorded folder's path now is on the file system it was recorded on: the
// same UUID where both are known, else the same device number, else (a drive without a UUID
// plugged in again, whose device number changed) the very folder, by its inode and birth.
bool onRecordedFileSystem(const ResultFolderPlace& recorded, const ResultFolderPlace& now)
{
    if (recorded.fileSystemUUID && now.fileSystemUUID)
        return *recorded.fileSystemUUID == *now.fileSystemUUID;
    if (recorded.device == now.device)
        return true;
    return recorded.folderIdentity && now.folderIdentity
           && Volumes::sameFolder(*recorded.folderIdentity, *now.folderIdentity);
}

// The refusal for a recorded folder not found on its file system: where its drive is mounted now,
// when it is attached elsewhere; otherwise the result folder unreachable, or the base's drive not
// attached.
ResumableSortError notOnRecordedFileSystem(const ResultFolderPlace& recorded, const QString& folder, bool resultFolder)
{
    if (recorded.fileSystemUUID && recorded.pathInFileSystem) {
        const std::optional<Volumes::MountedNow> mounted =
            Volumes::whereMountedNow({recorded.device, recorded.fileSystemUUID, *recorded.pathInFileSystem});
        // The mount point it had: the folder's path without what lies below the mount now.
        const QString below =
            mounted ? mounted->path.mid(mounted->mountPoint == QLatin1String("/") ? 0 : mounted->mountPoint.size())
                    : QString();
        if (mounted && mounted->path != folder && folder.endsWith(below)) {
            const QString former = folder.chopped(below.size());
            return ResumableSortError::driveMountedElsewhere(folder, mounted->mountPoint,
                                                             former.isEmpty() ? QStringLiteral("/") : former);
        }
    }
    return resultFolder ? ResumableSortError::resultFolderUnreachable(folder)
                        : ResumableSortError::baseDriveNotAttached(folder);
}

}  // namespace

QString resultFolderUnreachableMessage(const QString& folder)
{
    return ResumableSortError::resultFolderUnreachable(folder).description();
}

std::optional<ResultFolderPlace> chosenBasePlace(const QString& base)
{
    const QString folder = FileSystem::standardized(base);
    return placeThrough(folder, closestExistingAncestor(folder));
}

std::optional<ResumableSortError> placeRefusal(const SortOptions& options)
{
    const QString root = FileSystem::standardized(options.destinationRoot);
    if (options.madeResultFolder && FileSystem::standardized(options.madeResultFolder->folder) == root) {
        const std::optional<ResultFolderPlace> now = folderNow(root);
        if (now && onRecordedFileSystem(*options.madeResultFolder, *now))
            return std::nullopt;
        return notOnRecordedFileSystem(*options.madeResultFolder, root, true);
    }
    if (!options.chosenBase)
        return std::nullopt;
    const QString base = FileSystem::standardized(options.chosenBase->folder);
    if (root != base && !FileSystem::isStrictlyInside(root, base))
        return std::nullopt;
    const std::optional<ResultFolderPlace> now = chosenBasePlace(base);
    if (now && onRecordedFileSystem(*options.chosenBase, *now))
        return std::nullopt;
    return notOnRecordedFileSystem(*options.chosenBase, base, false);
}

ResultFolderPlace prepareResultFolder(const SortOptions& options)
{
    if (std::optional<ResumableSortError> refusal = placeRefusal(options))
        throw *refusal;
    const QString root = FileSystem::standardized(options.destinationRoot);
    if (options.madeResultFolder && FileSystem::standardized(options.madeResultFolder->folder) == root)
        return *options.madeResultFolder;
    FileSystem::makeDirectories(root);
    std::optional<ResultFolderPlace> made = folderNow(root);
    if (!made)
        throw PosixError(ENOENT, root);  // gone again the instant after it was made
    return *made;
}

QString closestExistingAncestor(const QString& path)
{
    QString current = FileSystem::standardized(path);
    while (current != QLatin1String("/") && !FileSystem::exists(current))
        current = DurableIO::parentDirectory(current);
    return current;
}

std::optional<qint64> availableCapacity(const QString& path)
{
    return Volumes::availableBytes(closestExistingAncestor(path));
}

std::optional<QString> volumeIdentity(const QString& path)
{
    return Volumes::identity(closestExistingAncestor(path));
}

StorageEstimate evaluate(qint64 requiredBytes, std::optional<qint64> availableBytes, bool sameVolumeMove)
{
    StorageEstimate result;
    result.requiredBytes = requiredBytes;
    result.reserveBytes = std::max<qint64>(qint64(double(requiredBytes) * reserveFraction), minimumReserve);
    result.availableBytes = availableBytes;
    result.sameVolumeMove = sameVolumeMove;
    if (!availableBytes) {
        result.isSufficient = false;
        result.message = QStringLiteral("Der freie Speicher des Zielvolumes konnte nicht ermittelt werden.");
        return result;
    }
    const qint64 needed = requiredBytes + result.reserveBytes;
    const QString neededText = ByteFormatter::fileBytes(needed);
    const QString availableText = ByteFormatter::fileBytes(*availableBytes);
    result.isSufficient = needed <= *availableBytes;
    result.message = result.isSufficient
        ? QStringLiteral("Benötigt einschließlich Reserve: %1 · Frei: %2").arg(neededText, availableText)
        : QStringLiteral("Zu wenig Speicher: benötigt %1, verfügbar %2. Bitte wähle ein anderes Ziel.")
              .arg(neededText, availableText);
    return result;
}

StorageEstimate estimate(const QList<PhotoItem>& items, const SortOptions& options,
                         const ExecutionRecords& existingRecords)
{
    const QString root = FileSystem::standardized(options.destinationRoot);
    std::optional<QString> unreachable;
    if (const std::optional<ResumableSortError> refusal = placeRefusal(options))
        unreachable = refusal->description();
    else
        unreachable = unreachableResultFolder(root, existingRecords);
    if (unreachable) {
        StorageEstimate refused;
        refused.message = std::move(*unreachable);
        return refused;
    }
    const std::optional<QString> destinationVolume = volumeIdentity(root);

    QList<const PhotoItem*> planned;
    QList<const PhotoItem*> trashed;
    for (const PhotoItem& item : items) {
        switch (runShare(item, options.operationMode)) {
        case RunShare::placed: planned.append(&item); break;
        case RunShare::trashed: trashed.append(&item); break;
        case RunShare::untouched: break;
        }
    }

    bool sameVolumeMove = false;
    if (placement(options.operationMode) == PlannedActionKind::move && !planned.isEmpty() && destinationVolume) {
        sameVolumeMove = std::all_of(planned.begin(), planned.end(), [&](const PhotoItem* item) {
            return volumeIdentity(item->sourceURL) == destinationVolume;
        });
    }

    qint64 required = 0;
    if (!sameVolumeMove)
        for (const PhotoItem* item : planned)
            required += stillNeeded(*item, root, existingRecords);
    // The trashed photos' safety copies are written into the result folder first.
    for (const PhotoItem* item : trashed)
        required += effectiveSize(*item);

    return evaluate(required, availableCapacity(root), sameVolumeMove);
}

}  // namespace tavelin::StoragePreflight
