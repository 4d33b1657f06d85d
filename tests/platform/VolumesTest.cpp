#include "platform/Volumes.h"
#include "support/TestSupport.h"
#include "support/BtrfsDrive.h"
#include "support/ScratchTmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

using namespace tavelin;
using tavelin::test::BtrfsDrive;
using tavelin::test::HomeOnBtrfs;
using tavelin::test::MountedFor;
using tavelin::test::mountHome;
using tavelin::test::ScratchDir;
using tavelin::test::ScratchTmpfs;

namespace {

// Makes an 8 MiB ext4 image; its UUID as blkid reads it, upper case (empty when blkid says none),
// or no value when the image cannot be made.
std::optional<QString> ext4Image(const QString& image)
{
    if (QProcess::execute(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}) != 0
        || QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}) != 0)
        return std::nullopt;
    QProcess blkid;
    blkid.start(QStringLiteral("blkid"),
                {QStringLiteral("-s"), QStringLiteral("UUID"), QStringLiteral("-o"), QStringLiteral("value"), image});
    if (!blkid.waitForFinished(60000)) {
        ADD_FAILURE() << "never came: blkid's answer";
        return QString();
    }
    return QString::fromLatin1(blkid.readAllStandardOutput().trimmed()).toUpper();
}

}  // namespace

TEST(Volumes, ParsesMountInfoLines)
{
    struct Case {
        QByteArray line;
        bool valid;
        quint64 id;
        QString mountPoint;
        QString fsType;
        QString source;
        bool local;
    };
    const Case cases[] = {
        {"36 35 98:0 / / rw,noatime shared:1 - ext4 /dev/vda rw", true, 36, "/", "ext4", "/dev/vda", true},
        {"40 36 0:45 / /media/Foto\\040Karte rw master:2 unbindable - vfat /dev/sdb1 rw,fmask=0022", true, 40,
         "/media/Foto Karte", "vfat", "/dev/sdb1", true},
        {"41 36 0:46 /sub /mnt/a\\134b\\011c rw - btrfs /dev/sdc rw", true, 41, "/mnt/a\\b\tc", "btrfs", "/dev/sdc",
         true},
        {"50 36 0:50 / /net/share rw - nfs4 server:/export rw,vers=4.2", true, 50, "/net/share", "nfs4",
         "server:/export", false},
        {"51 36 0:51 / /net/smb rw - cifs //nas/fotos rw", true, 51, "/net/smb", "cifs", "//nas/fotos", false},
        {"52 36 0:52 / /home/u/remote rw,nosuid - fuse.sshfs u@host:/ rw", true, 52, "/home/u/remote",
         "fuse.sshfs", "u@host:/", false},
        {"53 36 8:17 / /media/ntfs rw - fuseblk /dev/sdb1 rw", true, 53, "/media/ntfs", "fuseblk", "/dev/sdb1",
         true},
        {"54 36 0:54 / /home/u/vault rw - fuse.gocryptfs /home/u/.vault rw", true, 54, "/home/u/vault",
         "fuse.gocryptfs", "/home/u/.vault", true},
        {"55 36 0:55 / /gdrive rw - fuse.rclone gdrive: rw", true, 55, "/gdrive", "fuse.rclone", "gdrive:", false},
        {"36 35 98:0 / / rw", false, 0, {}, {}, {}, false},
        {"x 35 98:0 / / rw - ext4 /dev/vda rw", false, 0, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto entry = Volumes::parseMountInfoLine(c.line);
        ASSERT_EQ(entry.has_value(), c.valid);
        if (!entry)
            continue;
        EXPECT_EQ(entry->mountId, c.id);
        EXPECT_EQ(entry->mountPoint, c.mountPoint);
        EXPECT_EQ(entry->fsType, c.fsType);
        EXPECT_EQ(entry->source, c.source);
        EXPECT_EQ(Volumes::isLocalFileSystemType(entry->fsType), c.local);
    }
}

TEST(Volumes, IdentityNamesTheMountNotTheFolder)
{
    ScratchDir dir;
    const QString a = dir.write(QStringLiteral("a/one.jpg"), "1");
    const QString b = dir.write(QStringLiteral("b/two.jpg"), "2");
    ASSERT_TRUE(Volumes::identity(a));
    EXPECT_EQ(Volumes::identity(a), Volumes::identity(b));
    EXPECT_NE(Volumes::identity(a), Volumes::identity(QStringLiteral("/proc/self")));
    EXPECT_EQ(Volumes::identity(dir.file(QStringLiteral("missing"))), std::nullopt);

    ScratchTmpfs mount;
    TAVELIN_REQUIRE_MOUNT(mount);
    EXPECT_NE(Volumes::identity(mount.path()), Volumes::identity(a));
    const auto info = Volumes::info(mount.path());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identity, Volumes::identity(mount.path()));
    EXPECT_EQ(info->format, QStringLiteral("tmpfs"));
    EXPECT_EQ(info->mountPoint, mount.path());
    EXPECT_TRUE(info->isLocal);
    EXPECT_FALSE(info->isReadOnly);
    EXPECT_FALSE(info->uuid);  // a tmpfs has no UUID; nothing may depend on one
}

TEST(Volumes, ReportsFreeBytesAndReadOnlyOfASmallMount)
{
    ScratchTmpfs mount(QStringLiteral("size=8M"));
    TAVELIN_REQUIRE_MOUNT(mount);
    EXPECT_EQ(Volumes::availableBytes(mount.path()), qint64(8 * 1024 * 1024));
    EXPECT_FALSE(Volumes::isReadOnly(mount.path()));
    ASSERT_TRUE(mount.remountReadOnly());
    EXPECT_TRUE(Volumes::isReadOnly(mount.path()));
    EXPECT_EQ(Volumes::availableBytes(QStringLiteral("/nonexistent/folder")), std::nullopt);
}

// A device number is given to the next drive plugged in: the UUID read for the first must not be
// answered for the second (it would take another drive at the same path for the one recorded).
TEST(Volumes, AnotherDriveOnTheSameDeviceNumberIsProbedAnew)
{
    ScratchDir dir;
    const QString mountPoint = dir.mkdir(QStringLiteral("mnt"));
    QStringList images, uuids;
    for (const QString& name : {QStringLiteral("a.img"), QStringLiteral("b.img")}) {
        images << dir.file(name);
        const std::optional<QString> uuid = ext4Image(images.last());
        if (!uuid)
            GTEST_SKIP() << "mkfs.ext4 is not available; skipping the loop images";
        uuids << *uuid;
    }
    ASSERT_NE(uuids[0], uuids[1]);
    QProcess attach;
    attach.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), images[0]});
    if (!attach.waitForFinished(60000) || attach.exitCode() != 0)
        GTEST_SKIP() << "cannot attach a loop device here; skipping";
    const QString device = QString::fromLocal8Bit(attach.readAllStandardOutput().trimmed());
    QStringList seen;
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && QProcess::execute(QStringLiteral("losetup"), {device, images[1]}) != 0)
            GTEST_SKIP() << "the loop device was taken in between; skipping";
        ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {device, mountPoint}), 0);
        seen << Volumes::uuid(mountPoint).value_or(QString());
        QProcess::execute(QStringLiteral("umount"), {mountPoint});
        QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }
    EXPECT_EQ(seen, uuids);
}

TEST(Volumes, UuidOfALoopImageMatchesBlkid)
{
    ScratchDir dir;
    const QString image = dir.file(QStringLiteral("disk.img"));
    const QString mountPoint = dir.mkdir(QStringLiteral("mnt"));
    const std::optional<QString> made = ext4Image(image);
    if (!made)
        GTEST_SKIP() << "mkfs.ext4 is not available; skipping the loop image";
    const QString expected = *made;
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint})
        != 0)
        GTEST_SKIP() << "cannot mount a loop image here; skipping";
    const auto uuid = Volumes::uuid(mountPoint);
    const auto identity = Volumes::identity(mountPoint);
    QProcess::execute(QStringLiteral("umount"), {mountPoint});
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(uuid, expected);
    EXPECT_TRUE(identity);
}

// A home on btrfs is a subvolume of it mounted on the home folder (or reached below a mount of the
// whole file system), with a device number of its own that names no device. It has a UUID all the
// same, whichever way it is asked for: the file system's, with the subvolume's own, so that a
// snapshot of it (its folders with their inode numbers and birth times) mounted where it was, or
// another subvolume, is another volume.
TEST(Volumes, ABtrfsSubvolumeHasAUuidOfItsOwnWhicheverWayItIsAskedFor)
{
    ScratchDir dir;
    const QString home = dir.mkdir(QStringLiteral("home"));
    BtrfsDrive drive;
    TAVELIN_REQUIRE_BTRFS(drive);
    ASSERT_TRUE(drive.snapshot(QStringLiteral("res"), QStringLiteral("snap1")));
    ASSERT_TRUE(drive.makeSubvolume(QStringLiteral("other")));
    QProcess blkid;
    struct Case {
        const char* name;
        QString subvolume;
    };
    const Case cases[] = {
        {"the subvolume", QStringLiteral("res")},
        {"a snapshot of it", QStringLiteral("snap1")},
        {"another subvolume", QStringLiteral("other")},
        {"the subvolume again", QStringLiteral("res")},
    };
    QStringList seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(drive.plugIn(home, c.subvolume));
        const QString file = home + QStringLiteral("/Bild.jpg");
        QFile(file).open(QIODevice::WriteOnly);
        const std::optional<QString> uuid = Volumes::uuid(home);
        ASSERT_TRUE(uuid) << "a btrfs home is a drive without UUID";
        const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(home);
        ASSERT_TRUE(mount);
        const int folder = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        EXPECT_EQ(Volumes::uuidOf(folder), uuid) << "asked of the open folder";
        ::close(folder);
        EXPECT_EQ(Volumes::uuidOf(*mount), uuid) << "asked of the mount";
        EXPECT_EQ(Volumes::uuid(file), uuid) << "asked of a file on it";
        EXPECT_EQ(Volumes::placeOf(home).value_or(Volumes::FileSystemPlace{}).uuid, uuid) << "its place";
        EXPECT_EQ(Volumes::info(home).value_or(Volumes::VolumeInfo{}).uuid, uuid) << "everything at once";
        EXPECT_EQ(Volumes::info(home).value_or(Volumes::VolumeInfo{}).identity, Volumes::identity(home))
            << "its identity at once, the subvolume's device number in it";
        // The file system's own UUID as the system lists it leads.
        blkid.start(QStringLiteral("blkid"), {QStringLiteral("-s"), QStringLiteral("UUID"), QStringLiteral("-o"),
                                              QStringLiteral("value"), mount->source});
        ASSERT_TRUE(blkid.waitForFinished(60000));
        const QString fileSystem = QString::fromLatin1(blkid.readAllStandardOutput().trimmed()).toUpper();
        ASSERT_FALSE(fileSystem.isEmpty());
        EXPECT_TRUE(uuid->startsWith(fileSystem + QLatin1Char(':'))) << uuid->toStdString();
        seen.append(*uuid);
        ASSERT_TRUE(drive.pull());
    }
    EXPECT_EQ(seen[3], seen[0]) << "the subvolume mounted again";
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 3) << "a snapshot or another subvolume is the same";

    // The whole file system mounted: each subvolume is a folder below its mount and is told by its
    // own UUID there too, not by the mount's.
    ASSERT_TRUE(drive.plugIn(home, QStringLiteral("/")));
    EXPECT_EQ(Volumes::uuid(home + QStringLiteral("/res")), seen[0]);
    EXPECT_EQ(Volumes::uuid(home + QStringLiteral("/res/Bild.jpg")), seen[0]);
    EXPECT_EQ(Volumes::placeOf(home + QStringLiteral("/snap1")).value_or(Volumes::FileSystemPlace{}).uuid, seen[1]);
    const std::optional<QString> top = Volumes::uuid(home);
    EXPECT_TRUE(top && !seen.contains(*top));
}

// A btrfs drive is named by its label however it is mounted: the mount table lists an anonymous
// device number for every mount of a btrfs, never its block device's, so the label is not found by
// the listed number. Mounted on a folder named otherwise, so a name from the folder shows.
TEST(Volumes, ABtrfsDriveIsNamedByItsLabelHoweverItIsMounted)
{
    enum class Mounted { topLevel, subvolume, bindOfAFolderInIt };
    struct Case {
        const char* name;
        Mounted how;
        QString label;
        QString named;
    };
    const Case cases[] = {
        {"the top level", Mounted::topLevel, QStringLiteral("EOS_DIGITAL"), QStringLiteral("EOS_DIGITAL")},
        {"a subvolume, subvol=", Mounted::subvolume, QStringLiteral("EOS_DIGITAL"), QStringLiteral("EOS_DIGITAL")},
        {"a bind of a folder in it", Mounted::bindOfAFolderInIt, QStringLiteral("EOS_DIGITAL"),
         QStringLiteral("EOS_DIGITAL")},
        {"a label with a space", Mounted::subvolume, QStringLiteral("Karte 2"), QStringLiteral("Karte 2")},
        {"no label: the mount folder", Mounted::subvolume, QString(), QStringLiteral("sdc1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString folder = dir.mkdir(QStringLiteral("sdc1"));
        const QString side = dir.mkdir(QStringLiteral("side"));
        BtrfsDrive drive(c.label);
        TAVELIN_REQUIRE_BTRFS(drive);
        std::optional<MountedFor> bind;
        switch (c.how) {
        case Mounted::topLevel:
            ASSERT_TRUE(drive.plugIn(folder, QStringLiteral("/")));
            break;
        case Mounted::subvolume:
            ASSERT_TRUE(drive.plugIn(folder));
            break;
        case Mounted::bindOfAFolderInIt:
            ASSERT_TRUE(drive.plugIn(side));
            ASSERT_TRUE(QDir().mkpath(side + QStringLiteral("/DCIM")));
            bind.emplace(side + QStringLiteral("/DCIM"), folder);
            ASSERT_TRUE(bind->mounted());
            break;
        }
        const QString photos = dir.mkdir(QStringLiteral("sdc1/100CANON"));
        const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(photos);
        ASSERT_TRUE(mount);
        EXPECT_EQ(mount->mountPoint, folder);
        EXPECT_EQ(Volumes::displayNameOf(*mount), c.named) << "asked of the mount";
        EXPECT_EQ(Volumes::displayName(photos), c.named) << "asked of a folder on it";
        EXPECT_EQ(Volumes::info(photos).value_or(Volumes::VolumeInfo{}).name, c.named) << "everything at once";
        const int held = ::open(QFile::encodeName(photos).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const std::optional<Volumes::MountEntry> heldMount = Volumes::mountOf(held);
        ::close(held);
        ASSERT_TRUE(heldMount);
        EXPECT_EQ(Volumes::displayNameOf(*heldMount), c.named) << "asked of the mount of an open folder";
        bind.reset();
        ASSERT_TRUE(drive.pull());
    }
}

// A drive's mount folder in a home on btrfs, named in the file system table, with no drive mounted
// there: a folder below it is beneath the bare mount folder whether it is named at its path or
// reached through a bind of the mount folder onto another folder (read through the other mounts
// of the home's file system, found by the device the mount table lists, not by the folder's own
// number). A subvolume made below the mount folder is beneath it too.
TEST(Volumes, AFolderBeneathABareMountFolderInAHomeOnBtrfsIsToldAsSuchAlsoThroughABind)
{
    using H = HomeOnBtrfs;
    struct Case {
        const char* name;
        HomeOnBtrfs how;
        bool throughABind;
        bool inASubvolumeBelow = false;
    };
    const Case cases[] = {
        {"the subvolume, at the path", H::subvolume, false},
        {"the subvolume, through a bind", H::subvolume, true},
        {"a folder of it bound on the home, at the path", H::boundFolderOfIt, false},
        {"a folder of it bound on the home, through a bind", H::boundFolderOfIt, true},
        {"a snapshot of it, at the path", H::snapshotOfIt, false},
        {"a snapshot of it, through a bind", H::snapshotOfIt, true},
        {"a subvolume made below the mount folder, at the path", H::subvolume, false, true},
        {"a subvolume made below the mount folder, through a bind", H::subvolume, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString home = dir.mkdir(QStringLiteral("home"));
        const QString side = dir.mkdir(QStringLiteral("side"));
        const QString bound = dir.mkdir(QStringLiteral("Gebunden"));
        BtrfsDrive drive;
        TAVELIN_REQUIRE_BTRFS(drive);
        std::optional<MountedFor> homeBind;
        ASSERT_NO_FATAL_FAILURE(mountHome(drive, c.how, home, side, {QStringLiteral("Stick")}, homeBind));
        const QString driveFolder = home + QStringLiteral("/Stick");
        if (c.inASubvolumeBelow) {
            ASSERT_TRUE(drive.makeSubvolume(QStringLiteral("res/Stick/Fotos")));
        } else {
            ASSERT_TRUE(QDir().mkpath(driveFolder + QStringLiteral("/Fotos")));
        }
        const QString table = dir.write(QStringLiteral("fstab"),
                                        "UUID=1234 " + QFile::encodeName(driveFolder) + " ext4 noauto,user 0 2\n");
        Volumes::setFileSystemTablePathForTesting(table);
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        std::optional<MountedFor> stickBind;
        if (c.throughABind) {
            stickBind.emplace(driveFolder, bound);
            ASSERT_TRUE(stickBind->mounted());
        }
        const QString examined = (c.throughABind ? bound : driveFolder) + QStringLiteral("/Fotos");
        const QString written = examined + QStringLiteral("/Tavelin – Hochzeit");

        EXPECT_EQ(Volumes::driveFolderWithoutDrive(written), driveFolder);
        const int fd = ::open(QFile::encodeName(examined).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Volumes::driveFolderWithoutDrive(fd, examined, written), driveFolder) << "asked of the open folder";
        ::close(fd);
        // A drive mounted on the mount folder: at the path the folder is on it; the bind still shows
        // the folder beneath.
        const ScratchDir stickDrive;
        const MountedFor stick(stickDrive.path(), driveFolder);
        ASSERT_TRUE(stick.mounted());
        EXPECT_EQ(Volumes::driveFolderWithoutDrive(bound + QStringLiteral("/Fotos/x")),
                  c.throughABind ? std::optional<QString>(driveFolder) : std::nullopt);
        EXPECT_EQ(Volumes::driveFolderWithoutDrive(driveFolder + QStringLiteral("/x")), std::nullopt)
            << "a drive there";
    }
}

// A folder of a btrfs is found where its subvolume is mounted now, by its UUID and, recorded without
// one (an older record), by its device number, which the mount table does not list for a
// subvolume: asked of the folder each btrfs mount shows. A snapshot of the subvolume mounted in its
// place is not it.
TEST(Volumes, AFolderOfABtrfsIsFoundWhereItsSubvolumeIsMountedNowAlsoWithoutAUuid)
{
    using H = HomeOnBtrfs;
    struct Case {
        const char* name;
        HomeOnBtrfs how;
        bool aSnapshotInItsPlace = false;
    };
    const Case cases[] = {
        {"the subvolume", H::subvolume},
        {"a folder of it bound on the home", H::boundFolderOfIt},
        {"a snapshot of it", H::snapshotOfIt},
        {"a snapshot of the subvolume in its place", H::subvolume, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString home = dir.mkdir(QStringLiteral("home"));
        const QString side = dir.mkdir(QStringLiteral("side"));
        const QString elsewhere = dir.mkdir(QStringLiteral("home 2"));
        BtrfsDrive drive;
        TAVELIN_REQUIRE_BTRFS(drive);
        std::optional<MountedFor> homeBind;
        ASSERT_NO_FATAL_FAILURE(mountHome(drive, c.how, home, side, {QStringLiteral("Fotos")}, homeBind));
        const QString folder = home + QStringLiteral("/Fotos");
        const std::optional<Volumes::FileSystemPlace> recorded = Volumes::placeOf(folder);
        ASSERT_TRUE(recorded);
        ASSERT_TRUE(recorded->uuid);
        Volumes::FileSystemPlace withoutUuid = *recorded;
        withoutUuid.uuid.reset();
        const std::optional<Volumes::FolderIdentity> identity = Volumes::folderIdentity(folder);
        ASSERT_TRUE(identity);
        const auto bothWays = [&](const std::function<void(const Volumes::FileSystemPlace&)>& check) {
            for (const Volumes::FileSystemPlace& place : {*recorded, withoutUuid}) {
                SCOPED_TRACE(place.uuid ? "by its UUID" : "by its device number");
                check(place);
            }
        };
        // At its place (or at the subvolume's mount its folder is bound from).
        bothWays([&](const Volumes::FileSystemPlace& place) {
            EXPECT_EQ(Volumes::folderIdentity(Volumes::whereMountedNow(place).value_or(Volumes::MountedNow{}).path),
                      identity);
        });

        if (c.aSnapshotInItsPlace) {
            ASSERT_TRUE(drive.snapshot(QStringLiteral("res"), QStringLiteral("snap1")));
            // Mounted elsewhere too, so that the file system stays mounted while the home is changed.
            const MountedFor kept(drive, QStringLiteral("snap1"), elsewhere);
            ASSERT_TRUE(kept.mounted());
            ASSERT_TRUE(drive.pull());
            ASSERT_TRUE(drive.plugIn(home, QStringLiteral("snap1")));
            bothWays([&](const Volumes::FileSystemPlace& place) {
                EXPECT_EQ(Volumes::whereMountedNow(place).has_value(), false) << "the snapshot taken for the subvolume";
            });
            continue;
        }
        // The home's mount taken away, what it showed mounted at another folder first, so that the
        // file system stays mounted.
        std::optional<MountedFor> other;
        switch (c.how) {
        case H::subvolume: other.emplace(drive, QStringLiteral("res"), elsewhere); break;
        case H::boundFolderOfIt: other.emplace(side + QStringLiteral("/home"), elsewhere); break;
        case H::snapshotOfIt: other.emplace(drive, QStringLiteral("snap1"), elsewhere); break;
        }
        ASSERT_TRUE(other->mounted());
        ASSERT_TRUE(homeBind ? homeBind->unmount() : drive.pull());
        bothWays([&](const Volumes::FileSystemPlace& place) {
            const std::optional<Volumes::MountedNow> mounted = Volumes::whereMountedNow(place);
            ASSERT_TRUE(mounted) << "not found elsewhere";
            EXPECT_NE(mounted->path, folder);
            EXPECT_EQ(Volumes::folderIdentity(mounted->path), identity) << mounted->path.toStdString();
        });
    }
}
