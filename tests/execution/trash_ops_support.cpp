/*
 * Gives the trash tests a disk they can change freely and plain ways to look at it. Two guard
 * objects hold state for their lifetime: one swaps the environment variables that name the home
 * and data folders, the other keeps a loop-mounted ext4 image that can then be filled almost to
 * the brim. The free functions below them read names, inodes and modes straight from the file
 * system, so a test can compare the state before and after a trash step.
 */
#include "trash_ops_support.h"

#include "platform/DurableIO.h"
#include "platform/FreedesktopTrash.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavelin::test {
namespace {

// Copies the value, because a later qputenv may invalidate the pointer getenv returned. An unset
// variable gives nullopt and an empty one an empty array, so restoreEnv can tell them apart.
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

// The old values are read in the initializer list, before the body overwrites them. m_home is
// declared ahead of them and so already has its path here.
PrivateTrashEnvironment::PrivateTrashEnvironment()
    : m_oldHome(takeEnv("HOME")), m_oldDataHome(takeEnv("XDG_DATA_HOME"))
{
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
}

// Members are destroyed after this body, so the variables stop naming m_home's folder before
// m_home itself goes.
PrivateTrashEnvironment::~PrivateTrashEnvironment()
{
    restoreEnv("HOME", m_oldHome);
    restoreEnv("XDG_DATA_HOME", m_oldDataHome);
}

// Returns null with `reason` filled when any step fails, so a caller can skip its test. The object
// is made only after the mount succeeded, which means its destructor always has a mount to undo.
std::unique_ptr<LoopExt4Mount> LoopExt4Mount::mount(int sizeMiB, QString* reason, const QString& label)
{
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/tavelin-ext4-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the image and mount paths may be derived from
    // `folder` only after this call.
    if (!::mkdtemp(folder.data())) {
        *reason = QStringLiteral("mkdtemp failed");
        return nullptr;
    }
    const QString base = QFile::decodeName(folder);
    const QString image = base + QStringLiteral(".img");
    const QString mountPoint = base;
    // Undoes what the earlier steps left behind; it suits each later step because nothing is
    // mounted until the last one succeeds.
    auto fail = [&](const QString& why) {
        *reason = why;
        QFile::remove(image);
        ::rmdir(folder.constData());
        return nullptr;
    };
    {
        // The inner scope closes the file before mkfs opens it.
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(sizeMiB) * 1024 * 1024))
            return fail(QStringLiteral("cannot create the image file"));
    }
    QProcess mkfs;
    // -F lets mkfs work on a regular file instead of a block device, and -m 0 reserves no blocks
    // for root, so the free space is not cut by a reserve.
    QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0")};
    if (!label.isEmpty())
        arguments << QStringLiteral("-L") << label;
    mkfs.start(QStringLiteral("mkfs.ext4"), arguments << image);
    if (!mkfs.waitForFinished(60000) || mkfs.exitStatus() != QProcess::NormalExit || mkfs.exitCode() != 0)
        return fail(QStringLiteral("mkfs.ext4 failed: ") + QString::fromLocal8Bit(mkfs.readAllStandardError()));
    QProcess mounter;
    mounter.start(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint});
    if (!mounter.waitForFinished(60000) || mounter.exitStatus() != QProcess::NormalExit || mounter.exitCode() != 0)
        return fail(QStringLiteral("mount -o loop failed: ") + QString::fromLocal8Bit(mounter.readAllStandardError()));
    return std::unique_ptr<LoopExt4Mount>(new LoopExt4Mount(image, mountPoint));
}

LoopExt4Mount::~LoopExt4Mount()
{
    const QByteArray folder = QFile::encodeName(m_path);
    // A plain unmount fails while something still uses the volume; the lazy one then detaches it
    // from the tree at once. The folder is removed only when one of them worked.
    if (::umount2(folder.constData(), 0) == 0 || ::umount2(folder.constData(), MNT_DETACH) == 0)
        ::rmdir(folder.constData());
    QFile::remove(m_image);
}

void LoopExt4Mount::fillLeaving(qint64 bytes) const
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(m_path).constData(), &info) != 0)
        return;
    const qint64 available = qint64(info.f_bavail) * qint64(info.f_frsize);
    if (available <= bytes)
        return;
    const int fd = ::open(QFile::encodeName(m_path + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Extent metadata needs a few blocks of its own: back off until the allocation fits.
    for (qint64 size = available - bytes; size > 0; size -= 256 * 1024) {
        // With 10 MiB available and 1 MiB to leave, this tries 9 MiB, then 8.75 MiB and so on, so
        // more than `bytes` may stay free.
        if (::fallocate(fd, 0, 0, size) == 0)
            break;
    }
    ::close(fd);
}

// The same size and seed give the same content again, so a test can recompute what it wrote.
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
    // lstat looks at a link itself, so a dangling symlink counts as existing.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QStringList entriesBelow(const QString& root)
{
    QStringList found;
    // System makes broken links show up too. Links to folders are listed but not entered, as
    // FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

quint64 inodeOf(const QString& path)
{
    struct stat st {};
    // A path that cannot be read gives 0, so two missing paths compare equal; check existence
    // first when that matters.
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

// Without an original path the file keeps its header and date but has no Path line.
void rewriteTrashInfo(const QString& trashedItem, const std::optional<QString>& originalPath)
{
    const QString info = FreedesktopTrash::infoPathOf(trashedItem);
    QFile::remove(info);
    QByteArray content = "[Trash Info]\n";
    if (originalPath)
        content += "Path=" + QFile::encodeName(*originalPath) + "\n";
    DurableIO::writeNewFile(info, content + "DeletionDate=2026-01-01T10:00:00\n");
}

}  // namespace tavelin::test
