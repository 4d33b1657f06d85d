/*
 * Finds the block device under a path and judges from sysfs whether its hardware is removable.
 * isOnRemovableDevice() looks in a cache first, then has blockDeviceOf() supply a device number,
 * if need be by way of the mount table, and passes it to a recursive walk over the sysfs
 * directories. A step that fails or finds nothing leads to the answer false, so callers see no
 * errors.
 */
#include "platform/RemovableMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tavelin {
namespace {

QString readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimming removes the newline that ends a sysfs attribute, so that the text can be compared
    // with 1.
    return QString::fromLatin1(file.read(64)).trimmed();
}

// True when a component of the device path (relative to the sysfs root) names a USB or MMC
// bus node: "usb2", "mmc_host", "mmc0:0001", ...
bool liesBelowRemovableBus(const QString& relativeDevicePath)
{
    const QStringList components = relativeDevicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& component : components) {
        if (component.startsWith(QLatin1String("usb")) || component.startsWith(QLatin1String("mmc")))
            return true;
    }
    return false;
}

bool deviceDirectoryIsRemovable(const QString& canonicalRoot, QString device, int depth)
{
    // Device-mapper stacks are shallow; the bound only guards against a strange tree.
    if (depth > 8 || device.isEmpty())
        return false;
    const QString relative = QDir(canonicalRoot).relativeFilePath(device);
    if (relative.startsWith(QLatin1String("..")))
        return false;  // a link leading out of sysfs: learn nothing from it
    if (QFileInfo(device).fileName().startsWith(QLatin1String("loop"))
        || relative.startsWith(QLatin1String("devices/virtual/block/loop")))
        return false;

    // A partition stands for its whole disk, which carries the flags.
    if (QFileInfo::exists(device + QLatin1String("/partition")))
        device = QFileInfo(device).absolutePath();

    // Device mapper (dm-crypt, LVM): removable when a disk below it is.
    const QDir slaves(device + QLatin1String("/slaves"));
    const QStringList slaveNames = slaves.exists() ? slaves.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                                   : QStringList{};
    // A plain disk usually has an empty slaves folder and goes on to the checks below. For a
    // stacked device the disks beneath decide alone, and one removable disk is enough: an
    // encrypted stick leads from dm-0 to sdb1, and the next call moves on to sdb.
    if (!slaveNames.isEmpty()) {
        for (const QString& name : slaveNames) {
            // The entries are links into the device tree. A dangling one resolves to an empty
            // path, which the recursive call answers with false.
            const QString below = QFileInfo(slaves.filePath(name)).canonicalFilePath();
            if (deviceDirectoryIsRemovable(canonicalRoot, below, depth + 1))
                return true;
        }
        return false;
    }

    if (readAttribute(device + QLatin1String("/removable")) == QLatin1String("1"))
        return true;
    if (QFileInfo(device).fileName().startsWith(QLatin1String("mmcblk")))
        return true;
    // Computed afresh because device may have moved from the partition to its disk since the first
    // check.
    return liesBelowRemovableBus(QDir(canonicalRoot).relativeFilePath(device));
}

}  // namespace

namespace RemovableMedia {

bool isBlockDeviceRemovable(const QString& sysfsRoot, unsigned major, unsigned minor)
{
    // The root must be canonical too: resolved device paths are compared with it, and a root
    // reached through a link would make them all seem to lie outside.
    const QString canonicalRoot = QFileInfo(sysfsRoot).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    // For 8:17 this is the link dev/block/8:17, which resolves to the directory of a partition
    // such as sdb1.
    const QString link = canonicalRoot + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
    return deviceDirectoryIsRemovable(canonicalRoot, QFileInfo(link).canonicalFilePath(), 0);
}

QString mountSource(const QByteArray& mountinfo, quint64 mountId)
{
    const QByteArray wanted = QByteArray::number(mountId);
    for (const QByteArray& line : mountinfo.split('\n')) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPEROPTIONS
        const QList<QByteArray> fields = line.split(' ');
        // Ten is the count without optional fields: six, the dash and three more. The empty piece
        // after the last newline is skipped here as well.
        if (fields.size() < 10 || fields[0] != wanted)
            continue;
        // The number of optional fields varies, so the dash is searched for from index 6, the
        // first place it can stand.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        const QByteArray& escaped = fields[separator + 2];
        QByteArray source;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            // The kernel writes a space as \040; octal 040 is 32, and the three digits are
            // skipped. A backslash without three octal digits after it is kept as it is.
            if (escaped[i] == '\\' && i + 3 < escaped.size()) {
                bool ok = false;
                const int code = escaped.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    source += char(code);
                    i += 3;
                    continue;
                }
            }
            source += escaped[i];
        }
        return QFile::decodeName(source);
    }
    return {};
}

std::optional<dev_t> blockDeviceOf(const QString& path)
{
    struct statx status {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &status) != 0)
        return std::nullopt;
    if (status.stx_dev_major != 0)
        return makedev(status.stx_dev_major, status.stx_dev_minor);
    // An anonymous device number (FUSE, btrfs, tmpfs, overlay): the mount's source names the block
    // device, when there is one.
    if (!(status.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString source = mountSource(mounts.readAll(), status.stx_mnt_id);
    struct stat sourceStat {};
    // Sources such as tmpfs or a network share are no /dev path, and /dev/fuse is a character
    // device, so neither passes.
    if (!source.startsWith(QLatin1String("/dev/")) || ::stat(QFile::encodeName(source).constData(), &sourceStat) != 0
        || !S_ISBLK(sourceStat.st_mode))
        return std::nullopt;
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    return sourceStat.st_rdev;
}

}  // namespace RemovableMedia

bool isOnRemovableDevice(const QString& path)
{
    struct stat st {};
    // A failed stat is not cached, so a path that appears later is looked up properly.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    static std::mutex mutex;
    static std::unordered_map<dev_t, bool> answers;
    {
        // The lock is released during the slow lookup. Two threads may then work out the same
        // device at once; emplace() keeps the entry that came first.
        std::lock_guard lock(mutex);
        if (const auto it = answers.find(st.st_dev); it != answers.end())
            return it->second;
    }
    const std::optional<dev_t> device = RemovableMedia::blockDeviceOf(path);
    const bool removable =
        device && RemovableMedia::isBlockDeviceRemovable(QStringLiteral("/sys"), major(*device), minor(*device));
    std::lock_guard lock(mutex);
    // A device that could not be traced is stored as false too and is not tried again.
    answers.emplace(st.st_dev, removable);
    return removable;
}

}  // namespace tavelin
