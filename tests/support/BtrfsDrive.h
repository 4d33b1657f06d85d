#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/mount.h>
#include <unistd.h>

namespace tavelin::test {

// A drive formatted btrfs (an image file through a loop device), as a desktop's home or a data
// drive with subvolumes is: plugIn(folder, name) mounts its subvolume `name` on a folder of the
// user's (-o subvol=name, as a distribution mounts "@home" on /home), pull() unmounts it, leaving
// the folder empty on the disk beneath. snapshot() takes a snapshot of a subvolume beside it: the
// same folders and files with the same inode numbers and birth times, mountable where the
// subvolume was. Made with one subvolume, "res", and the label given (none by default). Needs root
// and btrfs-progs; callers skip with a message when ready() is false.
class BtrfsDrive {
public:
    explicit BtrfsDrive(const QString& label = {})
    {
        if (!m_dir.isValid() || ::geteuid() != 0)
            return;
        const QString image = m_dir.filePath(QStringLiteral("drive.img"));
        QFile file(image);
        // Room for the storage check's 1 GiB reserve; sparse, it takes next to nothing beneath.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(2048) * 1024 * 1024))
            return;
        file.close();
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-K")};
        if (!label.isEmpty())
            arguments << QStringLiteral("-L") << label;
        QProcess mkfs;  // its notes about changed defaults left unread
        mkfs.start(QStringLiteral("mkfs.btrfs"), arguments << image);
        if (!mkfs.waitForFinished(60000) || mkfs.exitStatus() != QProcess::NormalExit || mkfs.exitCode() != 0)
            return;
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0)
            return;
        m_device = QString::fromLocal8Bit(losetup.readAllStandardOutput().trimmed());
        m_ready = subvolumeCommand({QStringLiteral("create"), QStringLiteral("res")});
    }
    ~BtrfsDrive()
    {
        pull();
        if (!m_device.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
    }
    BtrfsDrive(const BtrfsDrive&) = delete;
    BtrfsDrive& operator=(const BtrfsDrive&) = delete;

    bool ready() const { return m_ready; }
    // The loop device it is on, to mount it a second time (MountedFor).
    const QString& device() const { return m_device; }
    bool pluggedIn() const { return !m_folder.isEmpty(); }

    // Mounts the subvolume `name` on `folder`.
    bool plugIn(const QString& folder, const QString& name = QStringLiteral("res"))
    {
        if (!m_ready || pluggedIn())
            return false;
        const QByteArray options = "subvol=" + QFile::encodeName(name);
        if (::mount(QFile::encodeName(m_device).constData(), QFile::encodeName(folder).constData(), "btrfs", 0,
                    options.constData())
            != 0)
            return false;
        m_folder = folder;
        return true;
    }
    // Unmounts it; the folder it was mounted on stays, empty, on the disk beneath.
    bool pull()
    {
        if (pluggedIn() && ::umount2(QFile::encodeName(m_folder).constData(), 0) == 0)
            m_folder.clear();
        return !pluggedIn();
    }

    // Takes a snapshot of the subvolume `of`, named `name`, beside it (as it is now: what was
    // written to it and not yet synced is in the snapshot too).
    bool snapshot(const QString& of, const QString& name)
    {
        return m_ready && subvolumeCommand({QStringLiteral("snapshot"), of, name});
    }
    // Makes another subvolume, `name`, at the top of the drive.
    bool makeSubvolume(const QString& name) { return m_ready && subvolumeCommand({QStringLiteral("create"), name}); }

private:
    // `btrfs subvolume <what> <paths…>`, the paths relative to the top of the file system, mounted
    // for it on a folder of its own beside the image.
    bool subvolumeCommand(QStringList arguments)
    {
        const QString top = m_dir.filePath(QStringLiteral("top"));
        if (!QDir().mkpath(top)
            || ::mount(QFile::encodeName(m_device).constData(), QFile::encodeName(top).constData(), "btrfs", 0,
                       "subvolid=5")
                   != 0)
            return false;
        for (qsizetype i = 1; i < arguments.size(); ++i)
            arguments[i] = top + QLatin1Char('/') + arguments[i];
        const bool done = QProcess::execute(QStringLiteral("btrfs"),
                                            QStringList{QStringLiteral("-q"), QStringLiteral("subvolume")} + arguments)
                          == 0;
        // Detached: another process asking the mount table about every btrfs mount may hold it
        // open for a moment, and this mount is the helper's own, not a drive a test pulls.
        return ::umount2(QFile::encodeName(top).constData(), MNT_DETACH) == 0 && done;
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tavelin-btrfs-XXXXXX")};
    QString m_device;
    QString m_folder;
    bool m_ready = false;
};

// A mount for the life of the object: a folder bound onto `onto` (mount --bind), or a subvolume of
// a btrfs drive mounted a second time, on `onto`, with subvol= (as a desktop mounts it at a folder
// of its own while it is mounted elsewhere too). Detached at the end.
class MountedFor {
public:
    MountedFor(const QString& folder, const QString& onto) : m_onto(QFile::encodeName(onto))
    {
        m_mounted = ::mount(QFile::encodeName(folder).constData(), m_onto.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    MountedFor(const BtrfsDrive& drive, const QString& subvolume, const QString& onto) : m_onto(QFile::encodeName(onto))
    {
        const QByteArray options = "subvol=" + QFile::encodeName(subvolume);
        m_mounted = drive.ready()
                    && ::mount(QFile::encodeName(drive.device()).constData(), m_onto.constData(), "btrfs", 0,
                               options.constData())
                           == 0;
    }
    ~MountedFor() { unmount(); }
    MountedFor(const MountedFor&) = delete;
    MountedFor& operator=(const MountedFor&) = delete;

    bool mounted() const { return m_mounted; }
    bool unmount()
    {
        if (m_mounted && ::umount2(m_onto.constData(), MNT_DETACH) == 0)
            m_mounted = false;
        return !m_mounted;
    }

private:
    QByteArray m_onto;
    bool m_mounted = false;
};

// How a home on btrfs is mounted on its folder: its subvolume with subvol= (as a distribution
// mounts "@home"), a folder of the subvolume bound there (the subvolume mounted elsewhere), or a
// snapshot of the subvolume mounted in its place. The folders of each report the device number of
// their subvolume, which the mount table lists nowhere: it lists the device of the whole file
// system for every mount of it.
enum class HomeOnBtrfs { subvolume, boundFolderOfIt, snapshotOfIt };

// Mounts the home on `home` as `how` says (a bound folder of the subvolume mounted on `side`, its
// folder "home"), the folders `made` made in it (and in its folder "home") first; `bind` holds the
// bind, where there is one.
inline void mountHome(BtrfsDrive& drive, HomeOnBtrfs how, const QString& home, const QString& side,
                      const QStringList& made, std::optional<MountedFor>& bind)
{
    ASSERT_TRUE(drive.plugIn(side));
    for (const QString& folder : made) {
        ASSERT_TRUE(QDir().mkpath(side + QLatin1Char('/') + folder));
        ASSERT_TRUE(QDir().mkpath(side + QStringLiteral("/home/") + folder));
    }
    switch (how) {
    case HomeOnBtrfs::subvolume:
        ASSERT_TRUE(drive.pull());
        ASSERT_TRUE(drive.plugIn(home));
        break;
    case HomeOnBtrfs::boundFolderOfIt:
        bind.emplace(side + QStringLiteral("/home"), home);
        ASSERT_TRUE(bind->mounted());
        break;
    case HomeOnBtrfs::snapshotOfIt:
        ASSERT_TRUE(drive.pull());
        ASSERT_TRUE(drive.snapshot(QStringLiteral("res"), QStringLiteral("snap1")));
        ASSERT_TRUE(drive.plugIn(home, QStringLiteral("snap1")));
        break;
    }
}

#define TAVELIN_REQUIRE_BTRFS(d)                                                                                       \
    if (!(d).ready())                                                                                                  \
    GTEST_SKIP() << "cannot make or mount a btrfs image here (needs mkfs.btrfs, btrfs and root); skipping this "       \
                    "scenario"

}  // namespace tavelin::test
