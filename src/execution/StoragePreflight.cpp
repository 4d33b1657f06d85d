#include "execution/StoragePreflight.h"

#include "execution/FileSystem.h"
#include "platform/ByteFormatter.h"
#include "platform/DurableIO.h"
#include "platform/Volumes.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

// What is seen of a folder now, through an open folder at or above it: its place, and the
// identities of the folder examined and of those above it on the same mount (a base recorded
// before it was made carries the identity of a folder above it).
struct Seen {
    ResultFolderPlace place;
    QList<Volumes::FolderIdentity> identities;
};

std::optional<Volumes::FolderIdentity> identityOf(const struct statx& st)
{
    if (!(st.stx_mask & STATX_INO))
        return std::nullopt;
    Volumes::FolderIdentity identity;
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.birthNanoseconds = qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return identity;
}

// The place of `folder` as seen through `examined`, an existing folder at or above it, open at
// `fd` (links followed): the file system examined lies on, the folder's path on it, and the
// identity of the folder examined (a base not made yet is told by the folder it will be made in).
// No value when examined is no folder.
std::optional<Seen> seenThrough(const QString& folder, int fd, const QString& examined)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &st) != 0
        || !S_ISDIR(st.stx_mode))
        return std::nullopt;
    Seen seen;
    ResultFolderPlace& place = seen.place;
    place.folder = folder;
    const QString resolved = QFileInfo(examined).canonicalFilePath();
    if (const std::optional<Volumes::FileSystemPlace> known =
            resolved.isEmpty() ? std::nullopt : Volumes::placeOf(fd, resolved)) {
        place.device = known->device;
        place.fileSystemUUID = known->uuid;
        if (!known->fsType.isEmpty())
            place.fileSystemType = known->fsType;
        if (!known->source.isEmpty())
            place.mountSource = known->source;
        const QString rest = folder.mid(examined == QLatin1String("/") ? 0 : examined.size());
        place.pathInFileSystem = known->pathInFileSystem == QLatin1String("/")
                                     ? (rest.isEmpty() ? known->pathInFileSystem : rest)
                                     : known->pathInFileSystem + rest;
    } else {
        place.device = QStringLiteral("%1:%2").arg(st.stx_dev_major).arg(st.stx_dev_minor);
    }
    place.folderIdentity = identityOf(st);
    if (place.folderIdentity)
        seen.identities.append(*place.folderIdentity);
    // Up to the root of the mount: ".." of the open folder, never a path looked up again.
    UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current.valid() && depth < 256; ++depth) {
        UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statx above {};
        if (!up.valid()
            || ::statx(up.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME | STATX_MNT_ID,
                       &above)
                   != 0)
            break;
        const bool sameMount = (above.stx_mask & STATX_MNT_ID) && (st.stx_mask & STATX_MNT_ID)
                                   ? above.stx_mnt_id == st.stx_mnt_id
                                   : above.stx_dev_major == st.stx_dev_major && above.stx_dev_minor == st.stx_dev_minor;
        const std::optional<Volumes::FolderIdentity> identity = identityOf(above);
        if (!sameMount || !identity || seen.identities.contains(*identity))
            break;  // another mount, or the root (its ".." is itself)
        seen.identities.append(*identity);
        current = std::move(up);
    }
    return seen;
}

std::optional<Seen> seenThrough(const QString& folder, const QString& examined)
{
    const int fd = ::open(DurableIO::encodePath(examined).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const UniqueFd held(fd);
    return seenThrough(folder, fd, examined);
}

// The file system the folder at path lies on now; no value when nothing or no folder is there.
std::optional<Seen> folderNow(const QString& path)
{
    return seenThrough(path, path);
}

// The recorded folder's identity among those seen: the same inode, and the same birth where both
// sides know one (strict: a birth on both sides).
bool identityAmong(const Volumes::FolderIdentity& recorded, const QList<Volumes::FolderIdentity>& seen, bool strict)
{
    return std::any_of(seen.begin(), seen.end(), [&](const Volumes::FolderIdentity& now) {
        if (strict)
            return Volumes::sameFolder(recorded, now);
        if (recorded.inode != now.inode)
            return false;
        return !recorded.birthNanoseconds || !now.birthNanoseconds
               || *recorded.birthNanoseconds == *now.birthNanoseconds;
    });
}

// Whether what lies at a recorded folder's path now is on the file system it was recorded on: the
// same UUID where both are known. Without one, a device number is handed to the next drive or
// share mounted, so it never suffices alone: the very folder (its inode and birth) plugged in
// again, else the same file system type and mount source (a share mounted again under another
// device number) holding the folder (its inode, and its birth where both sides know one). A place
// recorded before the type and source were (older sessions) needs its device number and the folder.
bool onRecordedFileSystem(const ResultFolderPlace& recorded, const Seen& seen)
{
    const ResultFolderPlace& now = seen.place;
    if (recorded.fileSystemUUID && now.fileSystemUUID)
        return *recorded.fileSystemUUID == *now.fileSystemUUID;
    if (recorded.folderIdentity && identityAmong(*recorded.folderIdentity, seen.identities, true))
        return true;
    const bool sameFolder = !recorded.folderIdentity || identityAmong(*recorded.folderIdentity, seen.identities, false);
    if (recorded.fileSystemType && recorded.mountSource)
        return recorded.fileSystemType == now.fileSystemType && recorded.mountSource == now.mountSource && sameFolder;
    return recorded.device == now.device && sameFolder;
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
        // Reached through a bind mount of one of its folders, which is gone: where it is now.
        if (mounted && mounted->path != folder)
            return ResumableSortError::folderReachableElsewhere(folder, mounted->mountPoint, mounted->path);
    }
    return resultFolder ? ResumableSortError::resultFolderUnreachable(folder)
                        : ResumableSortError::baseDriveNotAttached(folder);
}

// Whether the folder open at fd is what stands at path now (links followed).
bool isAtPath(int fd, const QString& path)
{
    struct stat held {};
    struct stat atPath {};
    return ::fstat(fd, &held) == 0 && ::stat(DurableIO::encodePath(path).constData(), &atPath) == 0
           && held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

// The base a result folder lies in, where the options record one for it.
std::optional<QString> recordedBaseOf(const SortOptions& options, const QString& root)
{
    if (!options.chosenBase)
        return std::nullopt;
    const QString base = FileSystem::standardized(options.chosenBase->folder);
    if (root != base && !FileSystem::isStrictlyInside(root, base))
        return std::nullopt;
    return base;
}

}  // namespace

QString resultFolderUnreachableMessage(const QString& folder)
{
    return ResumableSortError::resultFolderUnreachable(folder).description();
}

std::optional<ResultFolderPlace> chosenBasePlace(const QString& base)
{
    const QString folder = FileSystem::standardized(base);
    const QString examined = closestExistingAncestor(folder);
    // A folder where drives are mounted, with none there: the drive it is meant for is pulled.
    if (Volumes::driveFolderWithoutDrive(folder, examined))
        return std::nullopt;
    const std::optional<Seen> seen = seenThrough(folder, examined);
    if (!seen)
        return std::nullopt;
    return seen->place;
}

std::optional<ResumableSortError> placeRefusal(const SortOptions& options)
{
    const QString root = FileSystem::standardized(options.destinationRoot);
    const bool madeHere =
        options.madeResultFolder && FileSystem::standardized(options.madeResultFolder->folder) == root;
    if (madeHere) {
        const std::optional<Seen> now = folderNow(root);
        if (!now || !onRecordedFileSystem(*options.madeResultFolder, *now))
            return notOnRecordedFileSystem(*options.madeResultFolder, root, true);
    }
    if (const std::optional<QString> base = recordedBaseOf(options, root)) {
        const QString examined = closestExistingAncestor(*base);
        const std::optional<Seen> now = seenThrough(*base, examined);
        if (!now || !onRecordedFileSystem(*options.chosenBase, *now))
            return notOnRecordedFileSystem(*options.chosenBase, *base, false);
        return std::nullopt;
    }
    // Neither place recorded (a session saved before they were, or a document written elsewhere):
    // the folder is not taken where a drive is missing.
    if (!madeHere && Volumes::driveFolderWithoutDrive(root, closestExistingAncestor(root)))
        return ResumableSortError::baseDriveNotAttached(DurableIO::parentDirectory(root));
    return std::nullopt;
}

HeldResultFolder holdResultFolder(const SortOptions& options, const std::function<void(std::string_view)>& checkpoint)
{
    if (std::optional<ResumableSortError> refusal = placeRefusal(options))
        throw *refusal;
    const QString root = FileSystem::standardized(options.destinationRoot);
    if (options.madeResultFolder && FileSystem::standardized(options.madeResultFolder->folder) == root) {
        const ResultFolderPlace& made = *options.madeResultFolder;
        const int fd = ::open(DurableIO::encodePath(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw notOnRecordedFileSystem(made, root, true);
            throw PosixError(errno, root);
        }
        HeldResultFolder held{HeldFolder(UniqueFd(fd), root), made};
        const std::optional<Seen> now = seenThrough(root, fd, root);
        if (!now || !onRecordedFileSystem(made, *now))
            throw notOnRecordedFileSystem(made, root, true);
        return held;
    }

    // A folder whose path the system cannot name could never be checked at its path.
    if (DurableIO::encodePath(root).size() >= PATH_MAX)
        throw PosixError(ENAMETOOLONG, root);
    // Made below one open folder whose drive is checked here, so that what is made lies on the
    // drive checked, whatever is mounted at the path meanwhile.
    const std::optional<QString> base = recordedBaseOf(options, root);
    const QString start = closestExistingAncestor(base ? *base : root);
    const auto refusal = [&]() -> ResumableSortError {
        return base ? notOnRecordedFileSystem(*options.chosenBase, *base, false)
                    : ResumableSortError::baseDriveNotAttached(DurableIO::parentDirectory(root));
    };
    const int opened = ::open(DurableIO::encodePath(start).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        if (base && (errno == ENOENT || errno == ENOTDIR))
            throw refusal();  // a link onto a drive that is gone
        throw PosixError(errno, start);
    }
    UniqueFd startFd(opened);
    if (checkpoint)
        checkpoint("resultFolderOpened");
    if (base) {
        const std::optional<Seen> now = seenThrough(*base, startFd.get(), start);
        if (!now || !onRecordedFileSystem(*options.chosenBase, *now) || !isAtPath(startFd.get(), start))
            throw refusal();
    } else if (Volumes::driveFolderWithoutDrive(root, start)) {
        throw refusal();
    }
    if (checkpoint)
        checkpoint("resultFolderMaking");
    const QString relative = start == QLatin1String("/") ? root.mid(1) : root.mid(start.size() + 1);
    HeldFolder made = HeldFolder(UniqueFd(startFd.release()), start).makeFolders(root == start ? QString() : relative);
    // What was made is checked before anything is written into it: it must be what stands at its
    // path, on the drive checked above.
    const std::optional<Seen> now = seenThrough(root, made.fd(), root);
    if (!now || !isAtPath(made.fd(), root) || (base && !onRecordedFileSystem(*options.chosenBase, *now))) {
        if (!base && !now)
            throw PosixError(ENOENT, root);  // gone again the instant after it was made
        throw refusal();
    }
    return HeldResultFolder{std::move(made), now->place};
}

std::optional<ResumableSortError> heldFolderRefusal(const HeldResultFolder& held)
{
    if (isAtPath(held.folder.fd(), held.place.folder))
        return std::nullopt;
    return notOnRecordedFileSystem(held.place, FileSystem::standardized(held.place.folder), true);
}

ResultFolderPlace prepareResultFolder(const SortOptions& options,
                                      const std::function<void(std::string_view)>& checkpoint)
{
    return holdResultFolder(options, checkpoint).place;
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
