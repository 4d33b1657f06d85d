#include "platform/RemovableMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <unordered_map>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tavelin {
namespace {

QString readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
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
    if (!slaveNames.isEmpty()) {
        for (const QString& name : slaveNames) {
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
    return liesBelowRemovableBus(QDir(canonicalRoot).relativeFilePath(device));
}

}  // namespace

namespace RemovableMedia {

bool isBlockDeviceRemovable(const QString& sysfsRoot, unsigned major, unsigned minor)
{
    const QString canonicalRoot = QFileInfo(sysfsRoot).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    const QString link = canonicalRoot + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
    return deviceDirectoryIsRemovable(canonicalRoot, QFileInfo(link).canonicalFilePath(), 0);
}

}  // namespace RemovableMedia

bool isOnRemovableDevice(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Major 0 is an anonymous device (tmpfs, overlay, FUSE, btrfs subvolumes): no block
    // device to ask.
    if (major(st.st_dev) == 0)
        return false;

    static std::mutex mutex;
    static std::unordered_map<dev_t, bool> answers;
    {
        std::lock_guard lock(mutex);
        if (const auto it = answers.find(st.st_dev); it != answers.end())
            return it->second;
    }
    const bool removable = RemovableMedia::isBlockDeviceRemovable(QStringLiteral("/sys"), major(st.st_dev), minor(st.st_dev));
    std::lock_guard lock(mutex);
    answers.emplace(st.st_dev, removable);
    return removable;
}

}  // namespace tavelin
