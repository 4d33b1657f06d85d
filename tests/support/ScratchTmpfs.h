#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>

#include <sys/mount.h>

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

#define TAVELIN_REQUIRE_MOUNT(m)                                                                      \
    if (!(m).mounted())                                                                               \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN); skipping this scenario"

}  // namespace tavelin::test
