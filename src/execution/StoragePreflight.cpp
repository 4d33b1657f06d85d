#include "execution/StoragePreflight.h"

#include "execution/FileSystem.h"
#include "platform/ByteFormatter.h"
#include "platform/DurableIO.h"
#include "platform/Volumes.h"
#include "photo/PhotoInventoryScanner.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// The place of `folder` as seen through `examined`, an existing folder at or above where `folder`
// leads, open at `fd`: the file system examined lies on, the folder's path on it, and the
// identity of the folder examined (a base not made yet is told by the folder it will be made in).
// No value when examined is no folder.
std::optional<Seen> seenThrough(const QString& folder, int fd, const QString& examined)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) != 0 || !S_ISDIR(st.stx_mode))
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
        // What of where the folder leads lies below the folder examined (nothing made yet there).
        const QString leads = Volumes::whereLeads(folder);
        QString rest;
        if (resolved == QLatin1String("/"))
            rest = leads == resolved ? QString() : leads;
        else if (leads.startsWith(resolved + QLatin1Char('/')))
            rest = leads.mid(resolved.size());
        place.pathInFileSystem = known->pathInFileSystem == QLatin1String("/")
                                     ? (rest.isEmpty() ? known->pathInFileSystem : rest)
                                     : known->pathInFileSystem + rest;
    } else {
        place.device = QStringLiteral("%1:%2").arg(st.stx_dev_major).arg(st.stx_dev_minor);
    }
    seen.identities = Volumes::identitiesUpToMountRoot(fd);
    if (!seen.identities.isEmpty())
        place.folderIdentity = seen.identities.first();
    return seen;
}

// A token no other folder carries: 128 bits from the system's generator, as hex.
QString newMarkerToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString token;
    for (const quint32 word : words)
        token += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return token;
}

// The result marker of the held folder, carrying place's token, written beside it and renamed
// over any marker there, then made durable ("markerWritten" between the two).
void leaveMarker(const HeldFolder& folder, const ResultFolderPlace& place,
                 const std::function<void(std::string_view)>& checkpoint)
{
    const QString root = FileSystem::standardized(place.folder);
    const QString resolved = QFileInfo(root).canonicalFilePath();
    folder.replaceFile(
        QLatin1String(PhotoInventoryScanner::resultFolderMarkerName),
        PhotoInventoryScanner::resultFolderMarker(resolved.isEmpty() ? root : resolved, place.markerToken), 0644,
        [&] {
            if (checkpoint)
                checkpoint("markerWritten");
        });
}

// The closest existing folder of where `path` leads (links followed, also dangling ones).
QString closestExistingWhereItLeads(const QString& path)
{
    return closestExistingAncestor(Volumes::whereLeads(path));
}

UniqueFd openFolder(const QString& path)
{
    return UniqueFd(DurableIO::tryOpenForReading(DurableIO::encodePath(path).constData(), O_RDONLY | O_DIRECTORY));
}

bool isFolder(const QString& path)
{
    struct stat st {};
    return ::stat(DurableIO::encodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How what lies at a recorded folder's path now compares with the file system it was recorded on.
enum class Recognised {
    no,        // another file system, or another folder
    proven,    // the same UUID, or the very folder (its inode and birth)
    unproven,  // nothing contradicts it, but nothing tells this drive from another of its kind
    // Mounted from another source (a drive plugged in again under another device name, or another
    // share), nothing else contradicting it: only the token Tavelin left there tells which.
    byTokenOnly,
};

// Whether the folder seen lies where the recorded place puts it on its file system: the recorded
// folder's path there, with what lies below the recorded folder for a folder inside it. True where
// either side does not know its path there.
bool liesWhereRecorded(const ResultFolderPlace& recorded, const ResultFolderPlace& now)
{
    if (!recorded.pathInFileSystem || !now.pathInFileSystem)
        return true;
    const QString then = FileSystem::standardized(recorded.folder);
    const QString seen = FileSystem::standardized(now.folder);
    QString below;
    if (FileSystem::isStrictlyInside(seen, then))
        below = then == QLatin1String("/") ? seen : seen.mid(then.size());
    else if (seen != then)
        return true;  // not the recorded folder, nor one inside it: nothing to compare
    const QString expected = *recorded.pathInFileSystem + below;
    return QDir::cleanPath(expected) == QDir::cleanPath(*now.pathInFileSystem);
}

// The same UUID where both are known proves it either way. Without one, the very folder (its
// inode and birth) plugged in again proves it. Else a device number never tells a drive alone (it
// is handed to the next drive or share mounted): the same file system type and mount source (a
// share mounted again under another device number), or for a place recorded before they were
// (older sessions) the same device number, with a folder of the recorded inode (and birth where
// both sides know one), contradicts nothing but proves nothing either: the first folders of two
// fresh file systems of a kind share their inode numbers. Another mount source is no contradiction
// either (a drive's device name changes with the port it is plugged into): the token decides.
Recognised recognise(const ResultFolderPlace& recorded, const Seen& seen)
{
    const ResultFolderPlace& now = seen.place;
    if (recorded.fileSystemUUID && now.fileSystemUUID)
        return *recorded.fileSystemUUID == *now.fileSystemUUID ? Recognised::proven : Recognised::no;
    // Without both UUIDs, a folder found elsewhere on its file system than recorded is another one,
    // however alike: a copy of the file system's folders with their inodes and births (a btrfs
    // snapshot) mounted where the recorded one was.
    if (!liesWhereRecorded(recorded, now))
        return Recognised::no;
    if (recorded.folderIdentity && Volumes::sameFolderAmong(*recorded.folderIdentity, seen.identities))
        return Recognised::proven;
    const bool sameFolder =
        !recorded.folderIdentity || Volumes::sameInodeAmong(*recorded.folderIdentity, seen.identities);
    if (recorded.fileSystemType && recorded.mountSource) {
        if (recorded.fileSystemType != now.fileSystemType || !sameFolder)
            return Recognised::no;
        return recorded.mountSource == now.mountSource ? Recognised::unproven : Recognised::byTokenOnly;
    }
    return recorded.device == now.device && sameFolder ? Recognised::unproven : Recognised::no;
}

// The token the result marker in the folder open at fd carries; no value without a marker or token.
std::optional<QString> tokenInMarker(int fd)
{
    const UniqueFd marker(DurableIO::tryOpenForReadingAt(fd, PhotoInventoryScanner::resultFolderMarkerName,
                                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!marker.valid() || ::fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray bytes(qsizetype(std::min<qint64>(st.st_size, PhotoInventoryScanner::resultFolderMarkerReadLimit)),
                     Qt::Uninitialized);
    try {
        bytes.truncate(qsizetype(DurableIO::readFully(marker.get(), bytes.data(), size_t(bytes.size()))));
    } catch (const PosixError&) {
        return std::nullopt;
    }
    return PhotoInventoryScanner::markedToken(bytes);
}

// The file a folder at or above a chosen base carries from the choice on, where nothing else tells
// its drive from another of its kind: a token of its own, one line "token: <hex>".
constexpr char baseMarkerName[] = ".tavelin-base";

// Whether a place tells its drive by itself: by the file system's UUID, or its folder's birth.
bool provesItself(const ResultFolderPlace& place)
{
    return place.fileSystemUUID || (place.folderIdentity && place.folderIdentity->birthNanoseconds);
}

// The token of the base marker in the held folder; no value without one.
std::optional<QString> baseTokenIn(const HeldFolder& folder)
{
    try {
        const UniqueFd marker = folder.openFile(QLatin1String(baseMarkerName), O_RDONLY | O_NONBLOCK);
        struct stat st {};
        if (::fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        QByteArray bytes(256, Qt::Uninitialized);
        bytes.truncate(qsizetype(DurableIO::readFully(marker.get(), bytes.data(), size_t(bytes.size()))));
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.startsWith("token: ") && line.size() > 7)
                return QString::fromLatin1(line.mid(7).trimmed());
        }
    } catch (const PosixError&) {
    }
    return std::nullopt;
}

// Whether the folder open at fd, or one above it on its mount, carries the base marker with
// `token`: a base made since its choice lies below the folder that was marked then.
bool carriesBaseToken(int fd, const QString& token)
{
    UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; depth < 256 && current.valid(); ++depth) {
        if (baseTokenIn(HeldFolder(UniqueFd(::fcntl(current.get(), F_DUPFD_CLOEXEC, 0)), QString())) == token)
            return true;
        struct stat here {};
        struct stat above {};
        UniqueFd parent(DurableIO::tryOpenForReadingAt(current.get(), "..", O_RDONLY | O_DIRECTORY));
        if (!parent.valid() || ::fstat(current.get(), &here) != 0 || ::fstat(parent.get(), &above) != 0
            || above.st_dev != here.st_dev || above.st_ino == here.st_ino)
            return false;  // the mount's root, or the file system's
        current = std::move(parent);
    }
    return false;
}

// Leaves the base marker in the folder open at fd (`examined`, at or above the base), or takes the
// token of the one already there: the token the place records. No value when none can be left (a
// read-only share): such a base is refused as not to be told apart.
std::optional<QString> leaveBaseMarker(int fd, const QString& examined)
{
    const HeldFolder folder(UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), examined);
    if (!folder.valid())
        return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::optional<QString> present = baseTokenIn(folder))
            return present;
        const QString token = newMarkerToken();
        try {
            folder.writeNewFile(QLatin1String(baseMarkerName), "token: " + token.toLatin1() + '\n', 0644);
            return token;
        } catch (const PosixError& error) {
            if (error.code() != EEXIST)
                return std::nullopt;
        }
    }
    return std::nullopt;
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

bool madeHere(const SortOptions& options, const QString& root)
{
    return options.madeResultFolder && FileSystem::standardized(options.madeResultFolder->folder) == root;
}

// No value while the made result folder open at fd, seen as `seen`, is the one recorded: proven
// by its drive, or, where nothing tells its drive from another of its kind, by the token its
// marker carries, as written when the folder was made. Else the refusal.
std::optional<ResumableSortError> madeFolderRefusal(const ResultFolderPlace& made, const QString& root, int fd,
                                                    const std::optional<Seen>& seen)
{
    Recognised recognised = seen ? recognise(made, *seen) : Recognised::no;
    if (recognised == Recognised::byTokenOnly)
        recognised = made.markerToken && tokenInMarker(fd) == made.markerToken ? Recognised::proven : Recognised::no;
    if (recognised == Recognised::no)
        return notOnRecordedFileSystem(made, root, true);
    if (recognised == Recognised::unproven && (!made.markerToken || tokenInMarker(fd) != made.markerToken))
        return ResumableSortError::driveCannotBeToldApart(root);
    return std::nullopt;
}

// No value while the base chosen, examined through the folder open at fd (at or above it) and seen
// as `seen`, lies on the drive it was chosen on: proven by its drive, or, where nothing tells its
// drive from another of its kind, by the token Tavelin left at or above it at the choice.
std::optional<ResumableSortError> baseRefusal(const ResultFolderPlace& chosen, const QString& base, int fd,
                                              const std::optional<Seen>& seen)
{
    Recognised recognised = seen ? recognise(chosen, *seen) : Recognised::no;
    if (recognised == Recognised::byTokenOnly)
        recognised = chosen.markerToken && carriesBaseToken(fd, *chosen.markerToken) ? Recognised::proven
                                                                                     : Recognised::no;
    if (recognised == Recognised::no)
        return notOnRecordedFileSystem(chosen, base, false);
    if (recognised == Recognised::unproven && !chosen.markerToken)
        return ResumableSortError::baseNotMarkedAtChoice(base);
    if (recognised == Recognised::unproven && !carriesBaseToken(fd, *chosen.markerToken))
        return ResumableSortError::baseCannotBeToldApart(base);
    return std::nullopt;
}

// The refusal of a result folder at `root` whose place lies on the disk beneath a folder drives are
// mounted on, as the folder open at fd (opened at `examined`, at or above where root leads) shows
// it, or as the path shows it without one: its drive not attached where the path leads into the
// empty mount folder; a bind of such a folder, taken while no drive was there, named as that
// whatever is mounted there now. No value otherwise.
// Only the second case (`boundOnly`) holds for a base whose drive is recorded: a folder the user
// chose in /mnt or /media on the disk itself is taken as chosen, and so is its recorded place; one
// reached through a bind of such a folder is not, since a drive mounted there hides it.
std::optional<ResumableSortError> emptyDriveFolderRefusal(const QString& root, int fd = -1,
                                                          const QString& examined = {}, bool boundOnly = false)
{
    const std::optional<QString> driveFolder =
        fd >= 0 ? Volumes::driveFolderWithoutDrive(fd, examined, root) : Volumes::driveFolderWithoutDrive(root);
    if (!driveFolder)
        return std::nullopt;
    const QString leads = Volumes::whereLeads(root);
    if (leads == *driveFolder || leads.startsWith(*driveFolder + QLatin1Char('/'))) {
        if (boundOnly)
            return std::nullopt;
        return ResumableSortError::driveFolderEmpty(DurableIO::parentDirectory(root));
    }
    return ResumableSortError::folderBeneathDriveFolder(DurableIO::parentDirectory(root), *driveFolder);
}

// File systems the system keeps to tell about itself (processes, devices, its own settings): no
// drive, and nothing a result folder could be made in, whatever free space they report.
bool holdsNoFiles(const QString& fsType)
{
    static const QStringList types{
        QStringLiteral("proc"),     QStringLiteral("sysfs"),      QStringLiteral("devpts"),
        QStringLiteral("cgroup"),   QStringLiteral("cgroup2"),    QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),  QStringLiteral("securityfs"), QStringLiteral("pstore"),
        QStringLiteral("bpf"),      QStringLiteral("configfs"),   QStringLiteral("efivarfs"),
        QStringLiteral("fusectl"),  QStringLiteral("mqueue"),     QStringLiteral("binfmt_misc"),
        QStringLiteral("nsfs"),     QStringLiteral("autofs"),     QStringLiteral("selinuxfs")};
    return types.contains(fsType);
}

// Where the result folder would be made (or is) and what refuses it there before any run begins:
// a file system of the system's own that holds no files, or a folder this user cannot write in
// (a drive mounted read-only, a folder of another user, "/" for anyone but the administrator).
// No value where nothing refuses it.
std::optional<QString> destinationRefusal(const QString& root)
{
    const QString examined = closestExistingWhereItLeads(root);
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(examined);
    if (mount && holdsNoFiles(mount->fsType))
        return QStringLiteral("„%1“ ist kein Ort für Dateien: Der Ordner gehört zu einem Dateisystem, in dem das "
                              "System nur über sich selbst Auskunft gibt („%2“). Wähle ein anderes Ziel.")
            .arg(root, mount->fsType);
    if (!isFolder(examined))
        return std::nullopt;  // making the folder fails there, named
    if (::faccessat(AT_FDCWD, DurableIO::encodePath(examined).constData(), W_OK | X_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS))
        return QStringLiteral("Ordner „%1“: %2").arg(examined, PosixError(errno, examined).folderDescription());
    return std::nullopt;
}

}  // namespace

QString resultFolderUnreachableMessage(const QString& folder)
{
    return ResumableSortError::resultFolderUnreachable(folder).description();
}

std::optional<ResultFolderPlace> chosenBasePlace(const QString& base)
{
    const QString folder = FileSystem::standardized(base);
    const QString examined = closestExistingWhereItLeads(folder);
    const UniqueFd fd = openFolder(examined);
    std::optional<Seen> seen = fd.valid() ? seenThrough(folder, fd.get(), examined) : std::nullopt;
    // A place on the disk beneath a folder drives are mounted on, reached through a bind of it taken
    // while no drive was there, is no drive's place: none is taken, so the run refuses it.
    if (!seen || emptyDriveFolderRefusal(folder, fd.get(), examined, true))
        return std::nullopt;
    // Where nothing tells this drive from another of its kind, something written on it now does.
    if (!provesItself(seen->place))
        seen->place.markerToken = leaveBaseMarker(fd.get(), examined);
    return seen->place;
}

std::optional<ResultFolderPlace> photoFolderPlace(const QString& folder)
{
    const QString standardized = FileSystem::standardized(folder);
    const UniqueFd fd = openFolder(standardized);
    if (!fd.valid())
        return std::nullopt;
    const std::optional<Seen> seen = seenThrough(standardized, fd.get(), standardized);
    return seen ? std::optional<ResultFolderPlace>(seen->place) : std::nullopt;
}

bool liesOnRecordedDrive(const ResultFolderPlace& recorded, int fd, const QString& path)
{
    errno = 0;
    const std::optional<Seen> seen = seenThrough(path, fd, path);
    // A folder that cannot be examined says nothing about its drive.
    if (!seen)
        throw PosixError(errno != 0 ? errno : EIO, path);
    if (recognise(recorded, *seen) != Recognised::no)
        return true;
    // A folder made anew at its path (restored, copied back, made again by a sync tool) on a drive
    // without a UUID is no other drive: the same device, mounted from the same source with the same
    // kind of file system, is the drive recorded, whatever became of the folder on it.
    const ResultFolderPlace& now = seen->place;
    return !recorded.fileSystemUUID && !now.fileSystemUUID && recorded.fileSystemType && recorded.mountSource
           && recorded.device == now.device && recorded.fileSystemType == now.fileSystemType
           && recorded.mountSource == now.mountSource;
}

std::optional<ResumableSortError> placeRefusal(const SortOptions& options)
{
    const QString root = FileSystem::standardized(options.destinationRoot);
    const bool made = madeHere(options, root);
    if (made) {
        const UniqueFd fd = openFolder(root);
        const std::optional<Seen> now = fd.valid() ? seenThrough(root, fd.get(), root) : std::nullopt;
        if (std::optional<ResumableSortError> refusal =
                madeFolderRefusal(*options.madeResultFolder, root, fd.get(), now))
            return refusal;
    }
    if (const std::optional<QString> base = recordedBaseOf(options, root)) {
        const QString examined = closestExistingWhereItLeads(*base);
        if (!made && !isFolder(examined) && FileSystem::exists(examined))
            return std::nullopt;  // something else stands there: making the folder fails there, named
        const UniqueFd fd = openFolder(examined);
        const std::optional<Seen> now = fd.valid() ? seenThrough(*base, fd.get(), examined) : std::nullopt;
        if (std::optional<ResumableSortError> refusal = baseRefusal(*options.chosenBase, *base, fd.get(), now))
            return refusal;
        // A place recorded beneath such a folder (a document that carries it) is refused as well.
        return fd.valid() ? emptyDriveFolderRefusal(root, fd.get(), examined, true) : std::nullopt;
    }
    // Neither place recorded (a session saved before they were, or a document written elsewhere):
    // the folder is not taken where it leads into an empty drive folder.
    return made ? std::nullopt : emptyDriveFolderRefusal(root);
}

HeldResultFolder holdResultFolder(const SortOptions& options, const std::function<void(std::string_view)>& checkpoint)
{
    if (std::optional<ResumableSortError> refusal = placeRefusal(options))
        throw *refusal;
    const QString root = FileSystem::standardized(options.destinationRoot);
    if (madeHere(options, root)) {
        const ResultFolderPlace& made = *options.madeResultFolder;
        const int fd = DurableIO::tryOpenForReading(DurableIO::encodePath(root).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw notOnRecordedFileSystem(made, root, true);
            throw PosixError(errno, root);
        }
        HeldResultFolder held{HeldFolder(UniqueFd(fd), root), made};
        if (std::optional<ResumableSortError> refusal = madeFolderRefusal(made, root, fd, seenThrough(root, fd, root)))
            throw *refusal;
        return held;
    }

    // A folder whose path the system cannot name could never be checked at its path.
    if (DurableIO::encodePath(root).size() >= PATH_MAX)
        throw PosixError(ENAMETOOLONG, root);
    // Made below one open folder whose drive is checked here, so that what is made lies on the
    // drive checked, whatever is mounted at the path meanwhile. Where the path leads is what is
    // checked and made: a link on it followed once, here.
    const std::optional<QString> base = recordedBaseOf(options, root);
    const QString written = base ? *base : root;
    const QString leads = Volumes::whereLeads(written);
    const QString leadsRoot = leads + root.mid(written.size());
    const QString start = closestExistingAncestor(leads);
    const auto refusal = [&]() -> ResumableSortError {
        return base ? notOnRecordedFileSystem(*options.chosenBase, *base, false)
                    : ResumableSortError::driveFolderEmpty(DurableIO::parentDirectory(root));
    };
    const int opened = DurableIO::tryOpenForReading(DurableIO::encodePath(start).constData(), O_RDONLY | O_DIRECTORY);
    if (opened < 0) {
        if (base && errno == ENOENT)
            throw refusal();  // its drive gone since it was looked at
        throw PosixError(errno, start);
    }
    UniqueFd startFd(opened);
    if (checkpoint)
        checkpoint("resultFolderOpened");
    if (base) {
        const std::optional<Seen> now = seenThrough(*base, startFd.get(), start);
        if (std::optional<ResumableSortError> refused = baseRefusal(*options.chosenBase, *base, startFd.get(), now))
            throw *refused;
        if (!isAtPath(startFd.get(), start))
            throw refusal();
    } else if (Volumes::driveFolderWithoutDrive(root)) {
        throw refusal();
    }
    if (checkpoint)
        checkpoint("resultFolderMaking");
    const QString relative = start == QLatin1String("/") ? leadsRoot.mid(1) : leadsRoot.mid(start.size() + 1);
    const QStringList names = leadsRoot == start ? QStringList() : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const HeldFolder startFolder(UniqueFd(startFd.release()), start);
    bool existed = true;
    try {
        startFolder.openFolder(names.join(QLatin1Char('/')));
    } catch (const PosixError&) {
        existed = false;
    }
    HeldFolder made = startFolder.makeFolders(names);
    // What was made is checked before anything is written into it: it must be what stands at its
    // path, on the drive checked above. A refusal now no longer says nothing was written when the
    // folder was made just now.
    const std::optional<Seen> now = seenThrough(root, made.fd(), leadsRoot);
    if (!now || !isAtPath(made.fd(), root) || (base && recognise(*options.chosenBase, *now) == Recognised::no)) {
        if (!base && !now)
            throw PosixError(ENOENT, root);  // gone again the instant after it was made
        throw existed ? refusal() : refusal().afterTheResultFolderWasMade();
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
    return prepareHeldResultFolder(options, checkpoint).place;
}

HeldResultFolder prepareHeldResultFolder(const SortOptions& options,
                                         const std::function<void(std::string_view)>& checkpoint)
{
    HeldResultFolder held = holdResultFolder(options, checkpoint);
    if (madeHere(options, FileSystem::standardized(options.destinationRoot)))
        return held;
    // Made (or taken) now: its marker carries a token of its own, recorded with the place, so that
    // a drive nothing else tells from another of its kind is known again by what was written here.
    held.place.markerToken = newMarkerToken();
    try {
        leaveMarker(held.folder, held.place, checkpoint);
    } catch (const PosixError&) {
        // The drive went while the marker was written: that is the reason, said by this step. A
        // run started after it could only find the drive gone and say nothing was written, while
        // the folder and the marker's temporary file may stay on it (the next run removes that).
        if (std::optional<ResumableSortError> gone = heldFolderRefusal(held))
            throw *gone;
        throw;
    }
    return held;
}

QString closestExistingAncestor(const QString& path)
{
    return Volumes::closestExisting(FileSystem::standardized(path));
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
    if (!unreachable)
        unreachable = destinationRefusal(root);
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
