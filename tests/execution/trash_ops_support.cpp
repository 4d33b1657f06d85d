#include "trash_ops_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::test {
namespace {

std::optional<QByteArray> takeEnv(const char* name)
{
    if (const char* value = std::getenv(name))
        return QByteArray(value);
    return std::nullopt;
}

void restoreEnv(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

}  // namespace

PrivateTrashEnvironment::PrivateTrashEnvironment()
    : m_oldHome(takeEnv("HOME")), m_oldDataHome(takeEnv("XDG_DATA_HOME"))
{
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
}

PrivateTrashEnvironment::~PrivateTrashEnvironment()
{
    restoreEnv("HOME", m_oldHome);
    restoreEnv("XDG_DATA_HOME", m_oldDataHome);
}

std::unique_ptr<TmpfsMount> TmpfsMount::mount(const QString& options, QString* reason)
{
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/tavelin-mnt-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *reason = QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    const QByteArray data = options.toUtf8();
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, data.constData()) != 0) {
        *reason = QStringLiteral("mount -t tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::rmdir(folder.constData());
        return nullptr;
    }
    return std::unique_ptr<TmpfsMount>(new TmpfsMount(QFile::decodeName(folder)));
}

TmpfsMount::~TmpfsMount()
{
    const QByteArray folder = QFile::encodeName(m_path);
    if (::umount2(folder.constData(), MNT_DETACH) == 0)
        ::rmdir(folder.constData());
}

QString TmpfsMount::write(const QString& relative, const QByteArray& content) const
{
    const QString path = m_path + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    return path;
}

bool TmpfsMount::remountReadOnly()
{
    return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

bool pathExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

quint64 inodeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_ino;
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

}  // namespace tavelin::test
