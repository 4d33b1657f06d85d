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

#define TAVELIN_REQUIRE_MOUNT(m)                                                                      \
    if (!(m).mounted())                                                                               \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN); skipping this scenario"

}  // namespace tavelin::test
