#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tavelin::test {

// A size-limited tmpfs mounted on a fresh folder for the life of the object: a second volume, or a
// small disk that fills up. Mounting needs privileges; callers skip with a message when
// mounted() is false.
class ScratchTmpfs {
public:
    explicit ScratchTmpfs(const QString& options = QStringLiteral("size=16M"))
        : m_dir(QDir::tempPath() + QStringLiteral("/tavelin-mount-XXXXXX"))
    {
        if (!m_dir.isValid())
            return;
        const QByteArray target = QFile::encodeName(m_dir.path());
        const QByteArray data = options.toLatin1();
        m_mounted = ::mount("tmpfs", target.constData(), "tmpfs", 0, data.constData()) == 0;
    }
    ~ScratchTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a file on the volume (creating its folders) and returns its path.
    QString write(const QString& relative, const QByteArray& content = {}) const
    {
        const QString target = file(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile f(target);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            throw std::runtime_error("cannot write fixture " + target.toStdString());
        return target;
    }
    bool remountReadOnly()
    {
        const QByteArray target = QFile::encodeName(m_dir.path());
        return ::mount("tmpfs", target.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// A drive mounted on a folder of the user's (a bind mount of a ScratchTmpfs): pull() unmounts it
// there, leaving the folder on the disk beneath, and plugIn() mounts it again with everything it
// held. Declared after the folder, so it is unmounted before the folder goes.
class DriveOnFolder {
public:
    // `below`: a folder of the drive to mount there instead of the whole drive.
    DriveOnFolder(const ScratchTmpfs& drive, const QString& folder, const QString& below = {})
        : m_drive(below.isEmpty() ? drive.path() : drive.file(below)),
          m_folder(folder)
    {
        plugIn();
    }
    ~DriveOnFolder()
    {
        if (m_pluggedIn)
            pull();
    }
    DriveOnFolder(const DriveOnFolder&) = delete;
    DriveOnFolder& operator=(const DriveOnFolder&) = delete;

    bool pluggedIn() const { return m_pluggedIn; }
    bool plugIn()
    {
        m_pluggedIn = m_pluggedIn
            || ::mount(QFile::encodeName(m_drive).constData(), QFile::encodeName(m_folder).constData(), nullptr, MS_BIND,
                       nullptr) == 0;
        return m_pluggedIn;
    }
    bool pull()
    {
        if (m_pluggedIn && ::umount2(QFile::encodeName(m_folder).constData(), 0) == 0)
            m_pluggedIn = false;
        return !m_pluggedIn;
    }

private:
    QString m_drive;
    QString m_folder;
    bool m_pluggedIn = false;
};

// A drive with a file system of its own (ext4 in an image file) that is plugged into a folder of
// the user's and pulled again. Every plugIn() goes through a fresh loop device, so its device
// number changes as when a drive is plugged in again; its UUID stays. Made without a UUID it is
// told by nothing but its device number and what it holds; made without birth times (small
// inodes) its folders are told by their inode numbers alone, as on many network shares. Made with
// a journal it can be pulled as a stick is pulled without eject, losing what was not synced
// (pullLosingWhatWasNotSynced); made without, it loses so what each folder did not sync. Needs
// root; callers skip with a message when ready() is false.
class LoopDrive {
public:
    explicit LoopDrive(bool withUuid = true, bool withBirthTimes = true, bool withJournal = false)
        : m_journal(withJournal)
    {
        if (!m_dir.isValid())
            return;
        m_image = m_dir.filePath(QStringLiteral("drive.img"));
        QFile image(m_image);
        // Room for the storage check's 1 GiB reserve; sparse, and without a journal (or with a small
        // one left unwritten until used), it takes next to nothing of the disk beneath.
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(2048) * 1024 * 1024))
            return;
        image.close();
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("-F"),
                              QStringLiteral("-m"), QStringLiteral("0"),
                              QStringLiteral("-U"), withUuid ? QStringLiteral("random") : QStringLiteral("clear")};
        if (withJournal)
            arguments += {QStringLiteral("-J"), QStringLiteral("size=16"), QStringLiteral("-E"),
                          QStringLiteral("lazy_itable_init=1,lazy_journal_init=1")};
        else
            arguments += {QStringLiteral("-O"), QStringLiteral("^has_journal")};
        if (!withBirthTimes)
            arguments += {QStringLiteral("-I"), QStringLiteral("128")};
        m_ready = QProcess::execute(QStringLiteral("mkfs.ext4"), arguments + QStringList{m_image}) == 0;
    }
    ~LoopDrive()
    {
        pull();
        detach();
    }
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    // The image is made and this process may mount it.
    bool ready() const { return m_ready && ::geteuid() == 0; }
    bool pluggedIn() const { return !m_folder.isEmpty(); }

    // Mounts the drive on `folder` through a loop device it has not had before.
    bool plugIn(const QString& folder)
    {
        if (!m_ready || pluggedIn())
            return false;
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image});
        if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0)
            return false;
        const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput().trimmed());
        detach();  // only now, so the new device cannot be the old one
        m_device = device;
        // A journal is committed only when something is synced (never by the clock during a test),
        // so what a pull loses is exactly what was not synced.
        const char* options = m_journal ? "commit=3600" : nullptr;
        if (::mount(QFile::encodeName(device).constData(), QFile::encodeName(folder).constData(), "ext4", 0, options)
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

    // Detaches it from its folder at once, as a lazy unmount does, while whoever holds a folder of
    // it open keeps it until they let go; the folder stays, empty, on the disk beneath.
    bool pullLazily()
    {
        if (pluggedIn() && ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH) == 0)
            m_folder.clear();
        return !pluggedIn();
    }

    // Pulls it as a stick is pulled without eject, or a drive loses power: the file system is shut
    // down at once without writing its journal out (the "godown" of the file-system test suites),
    // so everything not synced before is lost, and then detached from its folder (whoever holds a
    // folder of it open meets errors). plugIn() afterwards mounts what the medium holds, through a
    // fresh loop device.
    // Without a journal each folder reaches the medium on its own sync, as on a card's FAT: what
    // the medium holds is the image as the loop device has written it so far, while what was not
    // synced waits in the memory above it. The drive comes back as a copy of the image taken now;
    // the file system it was keeps its old image for whatever still writes to it.
    bool pullLosingWhatWasNotSynced()
    {
        if (!pluggedIn())
            return false;
        if (!m_journal) {
            const QString medium = m_dir.filePath(QStringLiteral("medium.img"));
            QFile::remove(medium);
            if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), m_image, medium}) != 0
                || !pullLazily())
                return false;
            return QFile::remove(m_image) && QFile::rename(medium, m_image);
        }
        const int root = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return false;
        // EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH.
        __u32 flags = 2;
        const bool down = ::ioctl(root, _IOR('X', 125, __u32), &flags) == 0;
        ::close(root);
        return down && pullLazily();
    }

private:
    void detach()
    {
        if (!m_device.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        m_device.clear();
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tavelin-drive-XXXXXX")};
    QString m_image;
    QString m_device;
    QString m_folder;
    bool m_journal = false;
    bool m_ready = false;
};

// A drive plugged into a folder of the user's and pulled in the middle of something: lazily (a
// tmpfs bound there, made read-only as it goes so nothing more reaches it, then detached while
// whoever holds a folder of it keeps it) or for real (an ext4 with a journal, shut down without
// writing out its log, then detached: LoopDrive::pullLosingWhatWasNotSynced). plugIn() brings it
// back with whatever it kept. Needs root; callers skip with a message when ready() is false.
class PullableDrive {
public:
    PullableDrive(const QString& folder, bool real) : m_folder(folder)
    {
        if (real)
            m_loop.emplace(true, true, true);
    }
    ~PullableDrive()
    {
        if (m_bound)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    PullableDrive(const PullableDrive&) = delete;
    PullableDrive& operator=(const PullableDrive&) = delete;

    bool ready() const { return m_loop ? m_loop->ready() : m_tmpfs.mounted(); }
    bool plugIn()
    {
        if (m_loop)
            return m_loop->plugIn(m_folder);
        const QByteArray drive = QFile::encodeName(m_tmpfs.path());
        m_bound = m_bound
                  || (::mount("tmpfs", drive.constData(), "tmpfs", MS_REMOUNT, nullptr) == 0
                      && ::mount(drive.constData(), QFile::encodeName(m_folder).constData(), nullptr, MS_BIND, nullptr)
                             == 0);
        return m_bound;
    }
    bool pull()
    {
        if (m_loop)
            return m_loop->pullLosingWhatWasNotSynced();
        m_bound = m_bound
                  && !(m_tmpfs.remountReadOnly() && ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH) == 0);
        return !m_bound;
    }

private:
    QString m_folder;
    ScratchTmpfs m_tmpfs;
    std::optional<LoopDrive> m_loop;
    bool m_bound = false;
};

#define TAVELIN_REQUIRE_PULLABLE(d)                                                                   \
    if (!(d).ready())                                                                                 \
    GTEST_SKIP() << "cannot mount a tmpfs or an ext4 image here (needs root and mkfs.ext4); skipping this scenario"

#define TAVELIN_REQUIRE_DRIVE(d)                                                                      \
    if (!(d).ready())                                                                                 \
    GTEST_SKIP() << "cannot make or mount an ext4 image here (needs mkfs.ext4 and root); skipping this scenario"

#define TAVELIN_REQUIRE_MOUNT(m)                                                                      \
    if (!(m).mounted())                                                                               \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN); skipping this scenario"

}  // namespace tavelin::test
