#include "platform/Volumes.h"

#include "platform/DurableIO.h"
#include "platform/RemovableMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPair>

#include <QUuid>

#include <blkid/blkid.h>
#include <linux/fs.h>  // the generic label ioctl the btrfs one is defined as
#include <linux/btrfs.h>
#include <linux/magic.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tavelin::Volumes {

namespace {


std::optional<quint64> mountIdOf(const QByteArray& native)
{
    struct statx buffer {};
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &buffer) < 0)
        return std::nullopt;
    if (!(buffer.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return buffer.stx_mnt_id;
}

// mountinfo writes space, tab, newline and backslash in paths as \040, \011, \012, \134.
QString unescapeField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

QString normalisedUuid(const QByteArray& raw)
{
    return QString::fromLatin1(raw.trimmed()).toUpper();
}

// The block device node of a mount: its source when that is the device, else the kernel's name for
// the device number.
QByteArray deviceNode(const MountEntry& entry)
{
    const QByteArray source = QFile::encodeName(entry.source);
    struct stat st {};
    if (source.startsWith("/dev/") && ::stat(source.constData(), &st) == 0 && S_ISBLK(st.st_mode)
        && major(st.st_rdev) == entry.major && minor(st.st_rdev) == entry.minor)
        return source;
    QFile uevent(QStringLiteral("/sys/dev/block/%1:%2/uevent").arg(entry.major).arg(entry.minor));
    if (uevent.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : uevent.readAll().split('\n')) {
            if (line.startsWith("DEVNAME=")) {
                const QByteArray node = "/dev/" + line.mid(8);
                if (::stat(node.constData(), &st) == 0 && S_ISBLK(st.st_mode))
                    return node;
            }
        }
    }
    return {};
}

// A udev link folder (/dev/disk/by-uuid, /dev/disk/by-label) whose entry resolves to the device.
std::optional<QString> linkNameFor(const QString& folder, const MountEntry& entry)
{
    QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0 && S_ISBLK(st.st_mode)
            && major(st.st_rdev) == entry.major && minor(st.st_rdev) == entry.minor) {
            // udev writes special characters of labels as \x20 and the like.
            QString decoded = name;
            decoded.replace(QStringLiteral("\\x20"), QStringLiteral(" "));
            return decoded;
        }
    }
    return std::nullopt;
}

struct ProbedTags {
    std::optional<QString> uuid;
    std::optional<QString> label;
};

ProbedTags probeDevice(const MountEntry& entry)
{
    ProbedTags tags;
    if (auto link = linkNameFor(QStringLiteral("/dev/disk/by-uuid"), entry))
        tags.uuid = link->toUpper();
    if (auto link = linkNameFor(QStringLiteral("/dev/disk/by-label"), entry))
        tags.label = *link;
    if (tags.uuid && tags.label)
        return tags;

    const QByteArray node = deviceNode(entry);
    if (node.isEmpty())
        return tags;
    blkid_probe probe = blkid_new_probe_from_filename(node.constData());
    if (!probe)
        return tags;  // no read access to the device (not root), or no such device
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        size_t length = 0;
        if (!tags.uuid && blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value)
            tags.uuid = normalisedUuid(QByteArray(value));
        if (!tags.label && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
            tags.label = QString::fromUtf8(value);
    }
    blkid_free_probe(probe);
    if (tags.uuid && tags.uuid->isEmpty())
        tags.uuid.reset();
    return tags;
}

// The kernel's number for the medium in a block device (/sys/…/diskseq of the disk, or of the disk
// a partition belongs to): a device number is given again to the next drive plugged in, this number
// never. 0 where the kernel keeps none.
quint64 diskSequence(const MountEntry& entry)
{
    const QString folder = QStringLiteral("/sys/dev/block/%1:%2/").arg(entry.major).arg(entry.minor);
    for (const QString& name : {QStringLiteral("diskseq"), QStringLiteral("../diskseq")}) {
        QFile file(folder + name);
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const quint64 sequence = file.readAll().trimmed().toULongLong(&ok);
            if (ok)
                return sequence;
        }
    }
    return 0;
}

// The mount with the device number of the block device it is on. A btrfs is listed in the mount
// table with an anonymous device number of the whole file system (0:N), which no device node or
// udev link carries; its source names its block device (one of them, for a file system spanning
// several). Every other mount is listed with its device's own number.
MountEntry blockDeviceOf(const MountEntry& entry)
{
    if (entry.fsType != QLatin1String("btrfs"))
        return entry;
    MountEntry onDevice = entry;
    const QByteArray source = QFile::encodeName(entry.source);
    struct stat st {};
    if (source.startsWith("/dev/") && ::stat(source.constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
        onDevice.major = major(st.st_rdev);
        onDevice.minor = minor(st.st_rdev);
    }
    return onDevice;
}

// Probing a device reads its superblock; remember the answer per device number and medium, so
// another drive given the same device number is probed anew. A btrfs mount is asked by the device
// its source names (blockDeviceOf).
ProbedTags cachedTags(const MountEntry& entry)
{
    static QMutex mutex;
    static QHash<QPair<quint64, quint64>, ProbedTags> cache;
    const MountEntry device = blockDeviceOf(entry);
    const QPair<quint64, quint64> key{(quint64(device.major) << 32) | device.minor, diskSequence(device)};
    {
        QMutexLocker locker(&mutex);
        if (auto it = cache.constFind(key); it != cache.constEnd())
            return *it;
    }
    ProbedTags tags = probeDevice(device);
    QMutexLocker locker(&mutex);
    cache.insert(key, tags);
    return tags;
}

// The tags of a mount's device. A btrfs device's UUID is the whole file system's, not the
// volume's, which names its subvolume too and is asked of the file system (uuidThrough).
ProbedTags tagsOf(const MountEntry& entry)
{
    ProbedTags tags = cachedTags(entry);
    if (entry.fsType == QLatin1String("btrfs"))
        tags.uuid.reset();
    return tags;
}

// What the file system of an open file or folder says of its volume itself, where its mount's
// device does not tell: btrfs. Each subvolume of a btrfs (and each snapshot, a copy of a subvolume
// with all its inode numbers and birth times, mountable where the subvolume was) has an anonymous
// device number of its own, which names no device to read a UUID from; the file system gives its
// UUID and the subvolume's own (a snapshot is given a new one), read by any user.
struct OwnAnswer {
    bool told = false;            // the file system answers for itself (btrfs); else ask the mount
    std::optional<QString> uuid;  // "<file system UUID>:<subvolume UUID>"; absent where it would not say
};

QString upperUuid(const __u8 (&bytes)[16])
{
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16))
        .toString(QUuid::WithoutBraces)
        .toUpper();
}

OwnAnswer ownAnswer(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != BTRFS_SUPER_MAGIC)
        return {};
    OwnAnswer answer;
    answer.told = true;
    // A descriptor that only names its file (O_PATH) is asked nothing: the file or folder it names
    // is opened again for reading through it, never by a path looked up again.
    UniqueFd reopened;
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_PATH)) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            return answer;
        reopened = UniqueFd(::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                                   O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!reopened.valid())
            return answer;
        fd = reopened.get();
    }
    btrfs_ioctl_fs_info_args info {};
    btrfs_ioctl_get_subvol_info_args subvolume {};
    // The subvolume's answer may come with a positive number (how the kernel found its entry).
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) < 0 || ::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &subvolume) < 0)
        return answer;
    // The top subvolume of a file system made by an older mkfs carries no UUID; it is the only one
    // without, and its number (5) is never another's.
    const bool noSubvolumeUuid = std::all_of(std::begin(subvolume.uuid), std::end(subvolume.uuid),
                                             [](__u8 byte) { return byte == 0; });
    answer.uuid = upperUuid(info.fsid) + QLatin1Char(':')
                  + (noSubvolumeUuid ? QString::number(quint64(subvolume.treeid)) : upperUuid(subvolume.uuid));
    return answer;
}

// The folder an existing path's volume is asked through: the path itself when it is a folder, else
// the folder it lies in (only a folder can begin a subvolume), links followed. Invalid when it
// cannot be opened.
UniqueFd folderFor(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return UniqueFd();
    struct stat st {};
    const QByteArray native = QFile::encodeName(resolved);
    if (::stat(native.constData(), &st) != 0)
        return UniqueFd();
    const QByteArray folder = S_ISDIR(st.st_mode) ? native : QFile::encodeName(QFileInfo(resolved).path());
    return UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The UUID of the volume the open file or folder lies on, its mount `entry`: the file system's
// own answer, else its device's. Without a descriptor (-1) a btrfs cannot be asked which of its
// subvolumes is meant: no UUID then.
std::optional<QString> uuidThrough(int fd, const MountEntry& entry)
{
    if (fd >= 0) {
        if (const OwnAnswer own = ownAnswer(fd); own.told)
            return own.uuid;
    } else if (entry.fsType == QLatin1String("btrfs")) {
        return std::nullopt;
    }
    return tagsOf(entry).uuid;
}

// The label a btrfs gives of itself through an open folder of it, read by any user and the same
// through every subvolume; no value for another file system or where it would not say.
std::optional<QString> ownLabel(int fd)
{
    struct statfs fs {};
    if (fd < 0 || ::fstatfs(fd, &fs) != 0 || fs.f_type != BTRFS_SUPER_MAGIC)
        return std::nullopt;
    char label[BTRFS_LABEL_SIZE] = {};
    if (::ioctl(fd, BTRFS_IOC_GET_FSLABEL, label) < 0)
        return std::nullopt;
    return QString::fromUtf8(label, qsizetype(::strnlen(label, sizeof label)));
}

// The name a drive is shown by: its file system's label (asked of the file system through the open
// folder fd where it answers, else read from the mount's device), else the last name of its mount
// point, "/" for the root.
QString nameThrough(int fd, const MountEntry& entry)
{
    std::optional<QString> label = ownLabel(fd);
    if (!label)
        label = tagsOf(entry).label;
    if (label && !label->isEmpty())
        return *label;
    if (entry.mountPoint == QLatin1String("/"))
        return QStringLiteral("/");
    return entry.mountPoint.section(QLatin1Char('/'), -1);
}

// The root of a mount opened, where the mount point shows that mount (no other mount covers it);
// invalid otherwise.
UniqueFd rootOf(const MountEntry& mount)
{
    UniqueFd root(::open(QFile::encodeName(mount.mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statx st {};
    if (root.valid() && ::statx(root.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &st) == 0
        && (st.stx_mask & STATX_MNT_ID) && st.stx_mnt_id == mount.mountId)
        return root;
    return UniqueFd();
}

}  // namespace

std::optional<MountEntry> parseMountInfoLine(const QByteArray& line)
{
    const QList<QByteArray> fields = line.trimmed().split(' ');
    // id parent major:minor root mountpoint options [optional…] - type source superoptions
    const qsizetype separator = fields.indexOf(QByteArray("-"));
    if (fields.size() < 10 || separator < 6 || separator + 3 > fields.size())
        return std::nullopt;
    MountEntry entry;
    bool ok = false;
    entry.mountId = fields[0].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QList<QByteArray> device = fields[2].split(':');
    if (device.size() != 2)
        return std::nullopt;
    bool okMajor = false;
    bool okMinor = false;
    entry.major = device[0].toUInt(&okMajor);
    entry.minor = device[1].toUInt(&okMinor);
    if (!okMajor || !okMinor)
        return std::nullopt;
    entry.root = unescapeField(fields[3]);
    entry.mountPoint = unescapeField(fields[4]);
    entry.fsType = unescapeField(fields[separator + 1]);
    entry.source = unescapeField(fields[separator + 2]);
    if (separator + 3 < fields.size())
        entry.superOptions = QString::fromLatin1(fields[separator + 3]);
    return entry;
}

namespace {

struct TestTables {
    QMutex mutex;
    QString fileSystemTable;
    std::function<QByteArray(const QByteArray&)> rewrite;
};

TestTables& testTables()
{
    static TestTables tables;
    return tables;
}

// The mount table; no value when it cannot be read.
std::optional<QByteArray> mountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report size 0; read until the end.
    const QByteArray all = file.readAll();
    std::function<QByteArray(const QByteArray&)> rewrite;
    {
        QMutexLocker locker(&testTables().mutex);
        rewrite = testTables().rewrite;
    }
    return rewrite ? rewrite(all) : all;
}

// The mount points the system's file system table names, escapes decoded; "/" and entries that
// are no folder (swap, "none") left out.
QStringList fileSystemTableMountPoints()
{
    QString path;
    {
        QMutexLocker locker(&testTables().mutex);
        path = testTables().fileSystemTable;
    }
    QFile file(path.isEmpty() ? QStringLiteral("/etc/fstab") : path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList points;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const QList<QByteArray> fields = trimmed.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const QString point = QDir::cleanPath(unescapeField(fields[1]));
        if (point.startsWith(QLatin1Char('/')) && point != QLatin1String("/"))
            points.append(point);
    }
    return points;
}

std::optional<MountEntry> mountWithId(quint64 id)
{
    const std::optional<QByteArray> table = mountTable();
    if (!table)
        return std::nullopt;
    const QByteArray& all = *table;
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0 || line.left(space).toULongLong() != id)
            continue;
        return parseMountInfoLine(line);
    }
    return std::nullopt;
}

// The place of what `statted` describes, found at the resolved absolute path, open at fd (-1 where
// it could not be opened).
std::optional<FileSystemPlace> placeFrom(const struct statx& statted, const QString& resolvedPath, int fd)
{
    if (!(statted.stx_mask & STATX_MNT_ID) || !resolvedPath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const std::optional<MountEntry> entry = mountWithId(statted.stx_mnt_id);
    if (!entry)
        return std::nullopt;
    const QString mountPoint = QDir::cleanPath(entry->mountPoint);
    QString below;
    if (mountPoint == QLatin1String("/"))
        below = resolvedPath;
    else if (resolvedPath == mountPoint)
        below = QString();
    else if (resolvedPath.startsWith(mountPoint + QLatin1Char('/')))
        below = resolvedPath.mid(mountPoint.size());
    else
        return std::nullopt;  // not where the mount table says its mount is
    FileSystemPlace place;
    place.device = QStringLiteral("%1:%2").arg(statted.stx_dev_major).arg(statted.stx_dev_minor);
    place.uuid = uuidThrough(fd, *entry);
    place.fsType = entry->fsType;
    place.source = entry->source;
    const QString root = QDir::cleanPath(entry->root);
    place.pathInFileSystem = root == QLatin1String("/") ? (below.isEmpty() ? root : below) : root + below;
    return place;
}

}  // namespace

std::optional<MountEntry> mountOf(const QString& path)
{
    const std::optional<quint64> id = mountIdOf(QFile::encodeName(path));
    if (!id)
        return std::nullopt;
    return mountWithId(*id);
}

std::optional<MountEntry> mountOf(int fd)
{
    struct statx buffer {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &buffer) < 0
        || !(buffer.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    // A mount's number is not handed on while anything holds it open, as this descriptor does.
    return mountWithId(buffer.stx_mnt_id);
}

std::optional<QString> uuidOf(const MountEntry& mount)
{
    // A btrfs answers through a folder of the mount: its root, where that is what the mount point
    // shows (no other mount over it).
    if (mount.fsType == QLatin1String("btrfs")) {
        if (const UniqueFd root = rootOf(mount); root.valid())
            return uuidThrough(root.get(), mount);
    }
    return uuidThrough(-1, mount);
}

std::optional<QString> uuidOf(int fd)
{
    const std::optional<MountEntry> mount = mountOf(fd);
    if (!mount)
        return std::nullopt;
    return uuidThrough(fd, *mount);
}

QString displayNameOf(const MountEntry& mount)
{
    if (mount.fsType == QLatin1String("btrfs"))
        return nameThrough(rootOf(mount).get(), mount);
    return nameThrough(-1, mount);
}

bool sameFileSystem(const FileSystemPlace& a, const FileSystemPlace& b)
{
    if (a.uuid && b.uuid)
        return *a.uuid == *b.uuid;
    return a.device == b.device;
}

std::optional<FileSystemPlace> placeOf(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    const QByteArray native = QFile::encodeName(resolved);
    // Opened where it can be, so that the file system can be asked (a folder without read access
    // cannot).
    if (const UniqueFd folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.valid())
        return placeOf(folder.get(), resolved);
    struct statx buffer {};
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &buffer) < 0)
        return std::nullopt;
    return placeFrom(buffer, resolved, -1);
}

std::optional<FileSystemPlace> placeOf(int folderFd, const QString& resolvedPath)
{
    struct statx buffer {};
    if (::statx(folderFd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &buffer) < 0)
        return std::nullopt;
    return placeFrom(buffer, QDir::cleanPath(resolvedPath), folderFd);
}

namespace {

std::optional<FolderIdentity> identityFrom(const struct statx& st)
{
    if (!(st.stx_mask & STATX_INO) || !S_ISDIR(st.stx_mode))
        return std::nullopt;
    FolderIdentity identity;
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.birthNanoseconds = qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return identity;
}

bool statFolder(int fd, const char* path, int flags, struct statx* st)
{
    return ::statx(fd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MNT_ID, st)
           == 0;
}

}  // namespace

std::optional<FolderIdentity> folderIdentity(const QString& path)
{
    struct statx st {};
    if (!statFolder(AT_FDCWD, QFile::encodeName(path).constData(), 0, &st))
        return std::nullopt;
    return identityFrom(st);
}

std::optional<FolderIdentity> folderIdentity(int folderFd)
{
    struct statx st {};
    if (!statFolder(folderFd, "", AT_EMPTY_PATH, &st))
        return std::nullopt;
    return identityFrom(st);
}

QList<FolderIdentity> identitiesUpToMountRoot(int folderFd)
{
    QList<FolderIdentity> identities;
    struct statx st {};
    if (!statFolder(folderFd, "", AT_EMPTY_PATH, &st))
        return identities;
    const std::optional<FolderIdentity> first = identityFrom(st);
    if (!first)
        return identities;
    identities.append(*first);
    int current = folderFd;
    UniqueFd held;
    for (int depth = 0; depth < 256; ++depth) {
        UniqueFd up(::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statx above {};
        if (!up.valid() || !statFolder(up.get(), "", AT_EMPTY_PATH, &above))
            break;
        const bool sameMount = (above.stx_mask & STATX_MNT_ID) && (st.stx_mask & STATX_MNT_ID)
                                   ? above.stx_mnt_id == st.stx_mnt_id
                                   : above.stx_dev_major == st.stx_dev_major && above.stx_dev_minor == st.stx_dev_minor;
        const std::optional<FolderIdentity> identity = identityFrom(above);
        if (!sameMount || !identity || identities.contains(*identity))
            break;  // another mount, or the root (its ".." is itself)
        identities.append(*identity);
        held = std::move(up);
        current = held.get();
    }
    return identities;
}

bool sameFolder(const FolderIdentity& a, const FolderIdentity& b)
{
    return a.inode == b.inode && a.birthNanoseconds && b.birthNanoseconds && *a.birthNanoseconds == *b.birthNanoseconds;
}

bool sameFolderAmong(const FolderIdentity& recorded, const QList<FolderIdentity>& seen)
{
    return std::any_of(seen.begin(), seen.end(), [&](const FolderIdentity& now) { return sameFolder(recorded, now); });
}

bool sameInodeAmong(const FolderIdentity& recorded, const QList<FolderIdentity>& seen)
{
    return std::any_of(seen.begin(), seen.end(), [&](const FolderIdentity& now) {
        return recorded.inode == now.inode
               && (!recorded.birthNanoseconds || !now.birthNanoseconds
                   || *recorded.birthNanoseconds == *now.birthNanoseconds);
    });
}

std::optional<MountedNow> whereMountedNow(const FileSystemPlace& place)
{
    const std::optional<QByteArray> table = mountTable();
    if (!table)
        return std::nullopt;
    const QByteArray& all = *table;
    const QString wanted = QDir::cleanPath(place.pathInFileSystem);
    for (const QByteArray& line : all.split('\n')) {
        const std::optional<MountEntry> entry = line.isEmpty() ? std::nullopt : parseMountInfoLine(line);
        if (!entry)
            continue;
        const QString device = QStringLiteral("%1:%2").arg(entry->major).arg(entry->minor);
        // By the UUID where it is known (a drive plugged in again has another device number),
        // else by the device number; a mount of another file system is passed over unprobed. A
        // btrfs tells neither through its mount: the table lists the device of the whole file
        // system, while its folders report the number of their subvolume, and the UUID names the
        // subvolume too. The folder found below is asked.
        const bool askedBelow = entry->fsType == QLatin1String("btrfs");
        if (!askedBelow && (place.uuid ? tagsOf(*entry).uuid != place.uuid : device != place.device))
            continue;
        const QString root = QDir::cleanPath(entry->root);
        QString below;
        if (root == QLatin1String("/"))
            below = wanted == root ? QString() : wanted;
        else if (wanted == root)
            below = QString();
        else if (wanted.startsWith(root + QLatin1Char('/')))
            below = wanted.mid(root.size());
        else
            continue;  // a bind mount of another folder of the file system
        const QString mountPoint = QDir::cleanPath(entry->mountPoint);
        const QString path =
            mountPoint == QLatin1String("/") ? (below.isEmpty() ? mountPoint : below) : mountPoint + below;
        // The mount must be the one seen at that path (not one mounted over since).
        const std::optional<FileSystemPlace> there = placeOf(path);
        if (!there || !sameFileSystem(*there, place) || there->pathInFileSystem != wanted)
            continue;
        return MountedNow{mountPoint, path};
    }
    return std::nullopt;
}

std::optional<QString> identity(const QString& path)
{
    // statx alone answers this (no mount table read), so it is cheap enough to ask per file.
    struct statx buffer {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &buffer) < 0
        || !(buffer.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return QStringLiteral("%1:%2:%3")
        .arg(quint64(buffer.stx_mnt_id))
        .arg(buffer.stx_dev_major)
        .arg(buffer.stx_dev_minor);
}

std::optional<QString> uuid(const QString& path)
{
    const std::optional<MountEntry> entry = mountOf(path);
    if (!entry)
        return std::nullopt;
    if (entry->fsType != QLatin1String("btrfs"))
        return tagsOf(*entry).uuid;
    const UniqueFd folder = folderFor(path);
    return folder.valid() ? uuidOf(folder.get()) : std::nullopt;
}

QString closestExisting(const QString& path)
{
    QString folder = path;
    struct stat st {};
    while (folder != QLatin1String("/") && ::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        folder = QFileInfo(folder).path();
    return folder;
}

QString whereLeads(const QString& path)
{
    QStringList pending = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done = QStringLiteral("/");
    const auto join = [](const QString& folder, const QString& name) {
        return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
    };
    for (int links = 0; !pending.isEmpty();) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            done = QFileInfo(done).path();
            continue;
        }
        const QString next = join(done, name);
        struct stat st {};
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0) {
            pending.prepend(name);
            return QDir::cleanPath(done + QLatin1Char('/') + pending.join(QLatin1Char('/')));
        }
        if (S_ISLNK(st.st_mode) && ++links <= 40) {
            const QByteArray raw = QFile::encodeName(next);
            QByteArray buffer(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(raw.constData(), buffer.data(), size_t(buffer.size()));
            if (length > 0) {
                const QString written = QFile::decodeName(buffer.left(length));
                if (written.startsWith(QLatin1Char('/')))
                    done = QStringLiteral("/");
                pending = written.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
                continue;
            }
        }
        done = next;
    }
    return done;
}

namespace {

// The folders on `path` where drives are mounted (a mount point of the file system table, or
// below /media, /run/media, /mnt), each paired with the folder above it.
QList<QPair<QString, QString>> driveFoldersOn(const QString& path)
{
    const auto isAtOrBelow = [&](const QString& folder) {
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    };
    QList<QPair<QString, QString>> driveFolders;
    for (const QString& point : fileSystemTableMountPoints())
        if (isAtOrBelow(point))
            driveFolders.append({point, QFileInfo(point).path()});
    for (const QString& container : {QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt")})
        if (path.startsWith(container + QLatin1Char('/')))
            driveFolders.append({container, QFileInfo(container).path()});
    return driveFolders;
}

// The mount and device of an existing path, links followed.
std::optional<struct statx> mountStatus(const QString& path)
{
    struct statx buffer {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &buffer) < 0
        || !(buffer.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return buffer;
}

// The device of the file system an examined folder lies on, as the mount table lists it: a
// folder's own device number is its subvolume's on a btrfs (one of its own for each, listed
// nowhere), while the table lists one device for all mounts of the file system.
std::optional<QPair<unsigned, unsigned>> fileSystemDevice(const struct statx& status)
{
    const std::optional<MountEntry> mount = mountWithId(status.stx_mnt_id);
    if (!mount)
        return std::nullopt;
    return QPair<unsigned, unsigned>{mount->major, mount->minor};
}

// How the folder at `examined` (reached at that path through the mount `mountId`) reads through
// every other mount of its file system that holds it: the other mount's point joined with the
// folder's path on the file system below that mount's root, and `rest` (what lies below the
// folder, not made yet) after it. A folder reached through a bind mount reads at the place the
// bound folder has on its file system. The other mounts are those the table lists with the
// examined mount's device, never with the folder's own device number: on a btrfs that is its
// subvolume's, which the table lists nowhere, while each mount's root names its subvolume's path
// from the top of the file system, so a mount of another subvolume (a snapshot) holds no reading.
QStringList readingsThroughOtherMounts(const QString& examined, const struct statx& status, const QString& rest)
{
    const std::optional<MountEntry> mount = mountWithId(status.stx_mnt_id);
    const std::optional<QByteArray> table = mountTable();
    if (!mount || !table)
        return {};
    const QString mountPoint = QDir::cleanPath(mount->mountPoint);
    const auto below = [](const QString& path, const QString& folder) -> std::optional<QString> {
        if (folder == QLatin1String("/"))
            return path == folder ? QString() : path;
        if (path == folder)
            return QString();
        if (path.startsWith(folder + QLatin1Char('/')))
            return path.mid(folder.size());
        return std::nullopt;
    };
    const std::optional<QString> belowMount = below(examined, mountPoint);
    if (!belowMount)
        return {};
    const QString root = QDir::cleanPath(mount->root);
    const QString inFileSystem =
        root == QLatin1String("/") ? (belowMount->isEmpty() ? root : *belowMount) : root + *belowMount;
    QStringList readings;
    for (const QByteArray& line : table->split('\n')) {
        const std::optional<MountEntry> other = line.isEmpty() ? std::nullopt : parseMountInfoLine(line);
        if (!other || other->mountId == mount->mountId || other->major != mount->major || other->minor != mount->minor)
            continue;
        const std::optional<QString> belowRoot = below(inFileSystem, QDir::cleanPath(other->root));
        if (!belowRoot)
            continue;
        const QString point = QDir::cleanPath(other->mountPoint);
        const QString reading = point == QLatin1String("/") ? (belowRoot->isEmpty() ? point : *belowRoot)
                                                             : point + *belowRoot;
        readings.append(QDir::cleanPath(reading + rest));
    }
    return readings;
}

}  // namespace

namespace {

// What lies at `examined` (the closest existing folder of `path`, as `status` tells its mount)
// beneath a drive's mount folder with no drive mounted there, by the mounts of the folders above.
std::optional<QString> driveFolderBeneath(const QString& path, const QString& examined, const struct statx& status)
{
    // The folder above on the examined folder's own mount: nothing is mounted on the drive folder
    // between them (on a btrfs, a subvolume made below it is still on that mount).
    for (const auto& [folder, above] : driveFoldersOn(path)) {
        const std::optional<struct statx> aboveStatus = mountStatus(closestExisting(above));
        if (aboveStatus && aboveStatus->stx_mnt_id == status.stx_mnt_id)
            return folder;
    }
    // Reached through a bind mount of a folder (taken of a drive's mount folder while the drive was
    // absent, say): what decides is where the folder lies on its file system, read through the
    // other mounts of that file system, not how the path reads. A drive folder on such a reading
    // whose folder above lies on the folder's own file system is the bare mount folder itself,
    // whether or not a drive is mounted over it there now: writes through the bind land beneath.
    const QString rest = path.mid(examined == QLatin1String("/") ? 0 : examined.size());
    const std::optional<QPair<unsigned, unsigned>> fileSystem = fileSystemDevice(status);
    for (const QString& reading : readingsThroughOtherMounts(examined, status, rest)) {
        for (const auto& [folder, above] : driveFoldersOn(reading)) {
            const std::optional<struct statx> aboveStatus = mountStatus(closestExisting(above));
            if (aboveStatus && fileSystem && fileSystemDevice(*aboveStatus) == fileSystem)
                return folder;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> driveFolderWithoutDrive(const QString& written)
{
    const QString path = whereLeads(written);
    const QString examined = closestExisting(path);
    const std::optional<struct statx> status = mountStatus(examined);
    if (!status)
        return std::nullopt;
    return driveFolderBeneath(path, examined, *status);
}

std::optional<QString> driveFolderWithoutDrive(int fd, const QString& opened, const QString& written)
{
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &status) < 0
        || !(status.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return driveFolderBeneath(whereLeads(written), QDir::cleanPath(opened), status);
}

void setFileSystemTablePathForTesting(const QString& path)
{
    QMutexLocker locker(&testTables().mutex);
    testTables().fileSystemTable = path;
}

void setMountTableRewriteForTesting(std::function<QByteArray(const QByteArray&)> rewrite)
{
    QMutexLocker locker(&testTables().mutex);
    testTables().rewrite = std::move(rewrite);
}

bool isLocalFileSystemType(const QString& fsType)
{
    static const QStringList remote = {
        QStringLiteral("nfs"),       QStringLiteral("nfs4"),     QStringLiteral("cifs"),
        QStringLiteral("smb3"),      QStringLiteral("smbfs"),    QStringLiteral("ncpfs"),
        QStringLiteral("9p"),        QStringLiteral("afs"),      QStringLiteral("ceph"),
        QStringLiteral("glusterfs"), QStringLiteral("lustre"),   QStringLiteral("gpfs"),
        QStringLiteral("davfs"),     QStringLiteral("coda"),     QStringLiteral("ocfs2"),
    };
    // FUSE file systems that keep their data on a local disk; every other fuse.* (sshfs, rclone,
    // gvfsd-fuse, s3fs, curlftpfs, …) may sit on a network.
    static const QStringList localFuse = {
        QStringLiteral("fuse.gocryptfs"), QStringLiteral("fuse.encfs"),   QStringLiteral("fuse.cryfs"),
        QStringLiteral("fuse.bindfs"),    QStringLiteral("fuse.mergerfs"), QStringLiteral("fuse.ntfs-3g"),
        QStringLiteral("fuse.exfat"),     QStringLiteral("fuse.exfat-fuse"), QStringLiteral("fuse.fusefat"),
    };
    const QString type = fsType.toLower();
    if (remote.contains(type))
        return false;
    if (type.startsWith(QLatin1String("fuse.")))
        return localFuse.contains(type);
    return true;  // fuseblk (a FUSE driver on a local block device) and every kernel file system
}

bool isLocal(const QString& path)
{
    const std::optional<MountEntry> entry = mountOf(path);
    return entry && isLocalFileSystemType(entry->fsType);
}

bool isReadOnly(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) < 0)
        return false;
    return (st.f_flag & ST_RDONLY) != 0;
}

bool isRemovable(const QString& path)
{
    // The application's one answer to "removable" (sysfs walk), shared with the decode slots.
    return isOnRemovableDevice(path);
}

std::optional<qint64> availableBytes(const QString& path)
{
    struct statvfs st {};
    int rc;
    do {
        rc = ::statvfs(QFile::encodeName(path).constData(), &st);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return std::nullopt;
    const unsigned __int128 bytes = (unsigned __int128)st.f_bavail * st.f_frsize;
    if (bytes > (unsigned __int128)std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    return qint64(bytes);
}

QString displayName(const QString& path)
{
    const std::optional<MountEntry> entry = mountOf(path);
    if (!entry)
        return {};
    return nameThrough(entry->fsType == QLatin1String("btrfs") ? folderFor(path).get() : -1, *entry);
}

std::optional<VolumeInfo> info(const QString& path)
{
    const std::optional<MountEntry> entry = mountOf(path);
    if (!entry)
        return std::nullopt;
    const ProbedTags tags = tagsOf(*entry);
    VolumeInfo result;
    // The path's own device number, as identity() gives it: the mount table lists the whole file
    // system's for a btrfs, not the subvolume's.
    result.identity = identity(path).value_or(
        QStringLiteral("%1:%2:%3").arg(entry->mountId).arg(entry->major).arg(entry->minor));
    result.uuid = entry->fsType == QLatin1String("btrfs") ? uuid(path) : tags.uuid;
    result.mountPoint = entry->mountPoint;
    result.format = entry->fsType;
    result.name = nameThrough(entry->fsType == QLatin1String("btrfs") ? folderFor(path).get() : -1, *entry);
    result.isLocal = isLocalFileSystemType(entry->fsType);
    result.isReadOnly = isReadOnly(path);
    result.isRemovable = isRemovable(path);
    result.availableBytes = availableBytes(path);
    return result;
}

}  // namespace tavelin::Volumes
