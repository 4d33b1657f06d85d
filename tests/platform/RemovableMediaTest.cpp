#include "platform/RemovableMedia.h"

#include "support/BtrfsDrive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <optional>

#include <sys/stat.h>

using namespace tavelin;

namespace {

// A small imitation of /sys: device folders with their attributes, and the dev/block links
// that name them by MAJ:MIN, as the kernel lays them out.
class FakeSysfs {
public:
    // A whole disk at `devicePath` (below devices/) with its `removable` attribute.
    void disk(const QString& devicePath, const char* removable)
    {
        m_root.write("devices/" + devicePath + "/removable", QByteArray(removable) + "\n");
    }
    void partition(const QString& devicePath)
    {
        m_root.write("devices/" + devicePath + "/partition", "1\n");
    }
    void slave(const QString& devicePath, const QString& slaveDevicePath)
    {
        m_root.mkdir("devices/" + devicePath + "/slaves");
        const QString name = slaveDevicePath.section('/', -1);
        QFile::link(m_root.file("devices/" + slaveDevicePath), m_root.file("devices/" + devicePath + "/slaves/" + name));
    }
    void number(const QString& majMin, const QString& devicePath)
    {
        m_root.mkdir("dev/block");
        QFile::link(m_root.file("devices/" + devicePath), m_root.file("dev/block/" + majMin));
    }
    QString root() const { return m_root.path(); }

private:
    test::ScratchDir m_root;
};

}  // namespace

TEST(RemovableMedia, SysfsRulesOnAFakeTree)
{
    FakeSysfs sys;
    const QString sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    sys.disk(sata, "0");
    sys.partition(sata + "/sda1");
    sys.number("8:0", sata);
    sys.number("8:1", sata + "/sda1");

    const QString cardReader = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb";
    sys.disk(cardReader, "1");
    sys.partition(cardReader + "/sdb1");
    sys.number("8:17", cardReader + "/sdb1");

    const QString usbDisk = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdc";
    sys.disk(usbDisk, "0");
    sys.partition(usbDisk + "/sdc1");
    sys.number("8:33", usbDisk + "/sdc1");

    const QString sdSlot = "platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
    sys.disk(sdSlot, "0");
    sys.partition(sdSlot + "/mmcblk0p1");
    sys.number("179:1", sdSlot + "/mmcblk0p1");

    const QString nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    sys.disk(nvme, "0");
    sys.partition(nvme + "/nvme0n1p2");
    sys.number("259:2", nvme + "/nvme0n1p2");

    sys.disk("virtual/block/loop0", "0");
    sys.number("7:0", "virtual/block/loop0");

    // An encrypted USB disk and an encrypted internal one (device mapper over a partition).
    sys.disk("virtual/block/dm-0", "0");
    sys.slave("virtual/block/dm-0", usbDisk + "/sdc1");
    sys.number("254:0", "virtual/block/dm-0");
    sys.disk("virtual/block/dm-1", "0");
    sys.slave("virtual/block/dm-1", nvme + "/nvme0n1p2");
    sys.number("254:1", "virtual/block/dm-1");

    const struct {
        unsigned major, minor;
        bool removable;
        const char* what;
    } cases[] = {
        {8, 0, false, "internal SATA disk"},
        {8, 1, false, "partition of the internal SATA disk"},
        {8, 17, true, "partition of a disk whose removable flag is 1"},
        {8, 33, true, "partition of a USB disk reporting removable 0"},
        {179, 1, true, "built-in SD slot reporting removable 0"},
        {259, 2, false, "NVMe partition"},
        {7, 0, false, "loop device"},
        {254, 0, true, "device mapper over a USB partition"},
        {254, 1, false, "device mapper over an NVMe partition"},
        {8, 99, false, "unknown device number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemovableMedia::isBlockDeviceRemovable(sys.root(), c.major, c.minor), c.removable)
            << c.what << " (" << c.major << ":" << c.minor << ")";

    EXPECT_FALSE(RemovableMedia::isBlockDeviceRemovable(sys.root() + "/missing", 8, 17)) << "no sysfs at all";
}

TEST(RemovableMedia, PathsWithoutABlockDeviceAreNotRemovable)
{
    EXPECT_FALSE(isOnRemovableDevice(QStringLiteral("/nonexistent/tavelin/file.jpg")));
    EXPECT_FALSE(isOnRemovableDevice(QStringLiteral("/proc/self/status")));  // anonymous device
    EXPECT_FALSE(isOnRemovableDevice(QString()));
}

TEST(RemovableMedia, MountSourceIsFoundByMountId)
{
    const QByteArray mountinfo =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "90 28 0:52 / /media/anna/Fotos\\040Karte rw,nosuid shared:45 master:3 - fuseblk /dev/sdb1 rw,user_id=0\n"
        "91 28 0:53 / /media/anna/odd rw - fuseblk /dev/disk\\040with\\040blank rw\n"
        "92 28 0:54 / /mnt/short rw - tmpfs\n"
        "93 28 0:40 /home /home rw - btrfs /dev/sda2 rw,subvol=/home\n";
    const struct {
        quint64 mountId;
        const char* source;
    } cases[] = {
        {90, "/dev/sdb1"},  // after optional fields, with an escaped mount point
        {91, "/dev/disk with blank"},
        {28, "/dev/nvme0n1p2"},
        {22, "proc"},
        {92, ""},  // a line cut short
        {93, "/dev/sda2"},
        {99, ""},
        {21, ""},  // a device number's minor, no mount's id
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemovableMedia::mountSource(mountinfo, c.mountId), QString::fromUtf8(c.source)) << c.mountId;
}

// A btrfs gives each subvolume (and each snapshot) a device number of its own that names no
// device, and the mount table lists another one, the whole file system's, for all its mounts: the
// block device behind a file on it is found by the file's mount, however the folder is mounted.
TEST(RemovableMedia, TheBlockDeviceBehindAFileOnBtrfsIsItsDrivesWhateverSubvolumeItIsOn)
{
    using tavelin::test::HomeOnBtrfs;
    const struct {
        const char* name;
        HomeOnBtrfs how;
    } cases[] = {
        {"the subvolume mounted with subvol=", HomeOnBtrfs::subvolume},
        {"a folder of it bound on the home", HomeOnBtrfs::boundFolderOfIt},
        {"a snapshot of it", HomeOnBtrfs::snapshotOfIt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const QString home = dir.mkdir(QStringLiteral("home"));
        const QString side = dir.mkdir(QStringLiteral("side"));
        test::BtrfsDrive drive;
        TAVELIN_REQUIRE_BTRFS(drive);
        std::optional<test::MountedFor> bind;
        ASSERT_NO_FATAL_FAILURE(test::mountHome(drive, c.how, home, side, {QStringLiteral("DCIM")}, bind));
        const QString file = home + QStringLiteral("/DCIM/IMG_0001.JPG");
        ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
        struct stat loop {};
        ASSERT_EQ(::stat(QFile::encodeName(drive.device()).constData(), &loop), 0);
        EXPECT_EQ(RemovableMedia::blockDeviceOf(file), std::optional<dev_t>(loop.st_rdev));
        EXPECT_EQ(RemovableMedia::blockDeviceOf(home), std::optional<dev_t>(loop.st_rdev));
    }
    // Where no device is behind the file system, none is named.
    EXPECT_EQ(RemovableMedia::blockDeviceOf(QStringLiteral("/proc/self/status")), std::nullopt);
}
