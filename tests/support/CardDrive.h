#pragma once

// A camera card with the file system a camera gives it, in an image file plugged into a folder of
// the user's and pulled again: exFAT and FAT32 through their FUSE drivers (mount.exfat-fuse,
// fusefat; the kernel here has neither), ext4 through the kernel. Every plugIn() goes through a
// loop device the card has not had before, as a card put into another reader or the same one
// after a reboot; its UUID and label stay. On exFAT and FAT32 the driver hands out inode numbers
// afresh at every mount, as the kernel's FAT and exFAT drivers do, so nothing but what the file
// system holds tells a file again. Needs root; callers skip with a message when ready() is false.
// A card can also be pulled as its FUSE driver goes without an eject (pullWithoutEject()), and
// locked either where the mount says so or where the reader does (setDeviceWriteProtected()).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <optional>

#include <poll.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavelin::test {

enum class CardFileSystem { exFat, fat32, ext4 };

inline const char* nameOf(CardFileSystem fileSystem)
{
    switch (fileSystem) {
    case CardFileSystem::exFat: return "exFAT";
    case CardFileSystem::fat32: return "FAT32";
    case CardFileSystem::ext4: return "ext4";
    }
    return "";
}

inline constexpr CardFileSystem allCardFileSystems[] = {CardFileSystem::exFat, CardFileSystem::fat32,
                                                        CardFileSystem::ext4};

class CardDrive {
public:
    static QString label() { return QStringLiteral("EOS_DIGITAL"); }

    explicit CardDrive(CardFileSystem fileSystem) : m_fileSystem(fileSystem)
    {
        if (!m_dir.isValid())
            return;
        m_image = m_dir.filePath(QStringLiteral("card.img"));
        QFile image(m_image);
        // Sparse: the file systems write only their tables.
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(256) * 1024 * 1024))
            return;
        image.close();
        switch (fileSystem) {
        case CardFileSystem::exFat:
            m_ready = run(QStringLiteral("mkfs.exfat"), {QStringLiteral("-L"), label(), m_image});
            break;
        case CardFileSystem::fat32:
            m_ready = run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"),
                                                        label(), m_image});
            break;
        case CardFileSystem::ext4:
            m_ready = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                                        QStringLiteral("0"), QStringLiteral("-L"), label(),
                                                        QStringLiteral("-O"), QStringLiteral("^has_journal"), m_image});
            break;
        }
    }
    ~CardDrive()
    {
        if (!pull())
            pullLazily();
        detach();
    }
    CardDrive(const CardDrive&) = delete;
    CardDrive& operator=(const CardDrive&) = delete;

    bool ready() const { return m_ready && ::geteuid() == 0; }
    bool pluggedIn() const { return !m_folder.isEmpty(); }
    CardFileSystem fileSystem() const { return m_fileSystem; }
    // The loop device the card is plugged in through now (or was last).
    const QString& device() const { return m_device; }

    // The card's lock switch: from the next plugIn() on it is mounted read-only.
    void setWriteProtected(bool on) { m_writeProtected = on; }
    // The card's lock switch as a reader passes it on: the loop device the card gets at its next
    // plugIn() (not the one it has, nor the one it is put back through with `sameDevice`) is
    // read-only itself, and the driver, told nothing, mounts read-only what it cannot write.
    void setDeviceWriteProtected(bool on) { m_deviceWriteProtected = on; }

    // Mounts the card on `folder` through a loop device it has not had before, or (`sameDevice`)
    // through the one it had last, as a card put back into the same reader.
    bool plugIn(const QString& folder, bool sameDevice = false)
    {
        if (!m_ready || pluggedIn())
            return false;
        if (!sameDevice || m_device.isEmpty()) {
            QProcess losetup;
            losetup.start(QStringLiteral("losetup"),
                          (m_deviceWriteProtected ? QStringList{QStringLiteral("-r")} : QStringList{})
                              + QStringList{QStringLiteral("-f"), QStringLiteral("--show"), m_image});
            if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0)
                return false;
            const QString fresh = QString::fromLocal8Bit(losetup.readAllStandardOutput().trimmed());
            detach();  // only now, so the new device cannot be the old one
            m_device = fresh;
        }
        const QString device = m_device;
        bool mounted = false;
        switch (m_fileSystem) {
        case CardFileSystem::exFat:
            mounted = run(QStringLiteral("mount.exfat-fuse"),
                          (m_writeProtected ? QStringList{QStringLiteral("-o"), QStringLiteral("ro")} : QStringList{})
                              + QStringList{device, folder});
            break;
        case CardFileSystem::fat32:
            // fusefat mounts read-only unless told "rw+".
            mounted = run(QStringLiteral("fusefat"),
                          (m_writeProtected ? QStringList{} : QStringList{QStringLiteral("-o"), QStringLiteral("rw+")})
                              + QStringList{device, folder});
            break;
        case CardFileSystem::ext4:
            mounted = ::mount(QFile::encodeName(device).constData(), QFile::encodeName(folder).constData(), "ext4",
                              m_writeProtected ? MS_RDONLY : 0, nullptr)
                      == 0;
            break;
        }
        if (!mounted)
            return false;
        m_folder = folder;
        m_daemon = daemonServing(device);
        return true;
    }

    // Unmounts it and waits until its driver has let go of the device; the folder it was mounted
    // on stays, empty, on the disk beneath.
    bool pull()
    {
        if (!pluggedIn() || ::umount2(QFile::encodeName(m_folder).constData(), 0) != 0)
            return !pluggedIn();
        m_folder.clear();
        waitForTheDaemon();
        return true;
    }

    // The card pulled without an eject, as far as a FUSE card can be: its driver is killed, so the
    // mount stays on its folder and every call on it fails with ENOTCONN from then on, as a card
    // gone from its reader fails. Returns once the driver has ended; pull() (or the destructor)
    // takes the dead mount off its folder later. False for a card not plugged in through a FUSE
    // driver, or one whose driver was not found.
    bool pullWithoutEject()
    {
        if (!pluggedIn() || m_daemon < 0 || ::syscall(SYS_pidfd_send_signal, m_daemon, SIGKILL, nullptr, 0) != 0)
            return false;
        waitForTheDaemon();
        return true;
    }

    // Detaches it from its folder at once, as a lazy unmount does, while whoever holds a folder of
    // it open keeps it until they let go (its driver serves them until then).
    bool pullLazily()
    {
        if (pluggedIn() && ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH) == 0)
            m_folder.clear();
        return !pluggedIn();
    }

private:
    static bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        // The FUSE drivers stay behind as daemons holding what they were given: nothing of theirs
        // may keep a pipe of ours, and fusefat talks on its standard output.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

    // The FUSE driver's daemon serving `device`, as a descriptor that becomes readable when it
    // ends; -1 for the kernel's drivers.
    int daemonServing(const QString& device) const
    {
        if (m_fileSystem == CardFileSystem::ext4)
            return -1;
        const QByteArray wanted = QFile::encodeName(device);
        const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& process : processes) {
            bool number = false;
            const int pid = process.toInt(&number);
            if (!number || pid == ::getpid())
                continue;
            QFile cmdline(QStringLiteral("/proc/") + process + QStringLiteral("/cmdline"));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> arguments = cmdline.readAll().split('\0');
            if (arguments.contains(wanted))
                return int(::syscall(SYS_pidfd_open, pid, 0));
        }
        return -1;
    }

    // umount of a FUSE mount returns before its daemon has closed the device; the loop device is
    // detached (and the image mounted anew) only after.
    void waitForTheDaemon()
    {
        if (m_daemon < 0)
            return;
        pollfd ended{m_daemon, POLLIN, 0};
        while (::poll(&ended, 1, 60000) < 0 && errno == EINTR) {
        }
        ::close(m_daemon);
        m_daemon = -1;
    }

    void detach()
    {
        if (!m_device.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        m_device.clear();
        if (m_daemon >= 0)
            ::close(m_daemon);
        m_daemon = -1;
    }

    CardFileSystem m_fileSystem;
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tavelin-card-XXXXXX")};
    QString m_image;
    QString m_device;
    QString m_folder;
    int m_daemon = -1;
    bool m_writeProtected = false;
    bool m_deviceWriteProtected = false;
    bool m_ready = false;
};

#define TAVELIN_REQUIRE_CARD(c)                                                                       \
    if (!(c).ready())                                                                                 \
    GTEST_SKIP() << "cannot make or mount a " << nameOf((c).fileSystem())                             \
                 << " card image here (needs root, mkfs.exfat/mkfs.vfat/mkfs.ext4, exfat-fuse, fusefat); skipping"

}  // namespace tavelin::test
