#include "execution/trash/FileIntegrity.h"
#include "execution/trash/TrashModel.h"

#include "platform/DurableIO.h"
#include "platform/Sha256.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <unistd.h>

namespace tavelin {

namespace {

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString hexOf(Sha256& hasher)
{
    return QString::fromLatin1(hasher.finish().toHex());
}

// What an identity records of a file's status, however the status was read (by path or through a
// descriptor held open).
void takeStatus(FileIdentity& identity, const struct stat& status)
{
    identity.device = std::uint64_t(status.st_dev);
    identity.inode = std::uint64_t(status.st_ino);
    identity.linkCount = std::uint64_t(status.st_nlink);
    identity.size = std::int64_t(status.st_size);
    identity.modificationSeconds = std::int64_t(status.st_mtim.tv_sec);
    identity.modificationNanoseconds = std::int64_t(status.st_mtim.tv_nsec);
    identity.statusChangeSeconds = std::int64_t(status.st_ctim.tv_sec);
    identity.statusChangeNanoseconds = std::int64_t(status.st_ctim.tv_nsec);
}

// Whether the file system (asked itself, not its device) keeps inode numbers from one mount to the
// next. FAT and exFAT have no inodes: the kernel's drivers and every FUSE driver number files as
// they meet them, afresh at each mount. A file system that cannot be asked is taken to keep them,
// as the stricter comparison.
bool keepsInodeNumbers(const struct statfs& fileSystem)
{
    constexpr unsigned long fat = 0x4d44;         // vfat, msdos
    constexpr unsigned long exfat = 0x2011BAB0;   // the kernel's exfat
    constexpr unsigned long fuse = 0x65735546;    // fuseblk and fuse.*: exfat-fuse, fusefat, …
    const auto type = static_cast<unsigned long>(fileSystem.f_type);
    return type != fat && type != exfat && type != fuse;
}

bool keepsInodeNumbers(int fd)
{
    struct statfs fileSystem {};
    return ::fstatfs(fd, &fileSystem) != 0 || keepsInodeNumbers(fileSystem);
}

bool keepsInodeNumbers(const QByteArray& path)
{
    struct statfs fileSystem {};
    return ::statfs(path.constData(), &fileSystem) != 0 || keepsInodeNumbers(fileSystem);
}

}  // namespace

namespace FileIntegrity {

QString sha256Hex(const char* data, qint64 size)
{
    Sha256 hasher;
    if (size > 0)
        hasher.update(data, size_t(size));
    return hexOf(hasher);
}

QString sha256Hex(const QByteArray& bytes)
{
    return sha256Hex(bytes.constData(), bytes.size());
}

QString sha256HexOfFile(const QString& path)
{
    const QByteArray native = DurableIO::encodePath(path);
    const int raw = DurableIO::tryOpenForReading(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (raw < 0)
        throw TrashTransactionError::fileUnavailable(lastPathComponent(path));
    UniqueFd fd(raw);

    // Whatever was checked before, only a regular file is read: a FIFO would block for ever.
    struct stat status {};
    if (::fstat(fd.get(), &status) < 0)
        throw PosixError(errno, path);
    if (!S_ISREG(status.st_mode))
        throw TrashTransactionError::unsupportedItem(lastPathComponent(path));
    return sha256HexOfDescriptor(fd.get(), path);
}

QString sha256HexOfDescriptor(int fd, const QString& path)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        throw PosixError(errno, path);

    Sha256 hasher;
    // Sized to the file (a small photo needs no whole block) and read into before it is used: for a
    // card of many small files, clearing a whole block per file costs more than the hashing.
    struct stat status {};
    const qint64 size = ::fstat(fd, &status) == 0 ? qint64(status.st_size) : hashBlockSize;
    const size_t bufferSize = size_t(std::clamp<qint64>(size + 1, 64 * 1024, hashBlockSize));
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    for (;;) {
        const size_t n = DurableIO::readSome(fd, buffer.get(), bufferSize, path);
        if (n == 0)
            break;
        hasher.update(buffer.get(), n);
    }
    return hexOf(hasher);
}

void writeAll(int fd, const char* data, qint64 count)
{
    if (!data || count <= 0)
        return;
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno, {});
        }
        if (n == 0)
            throw PosixError(EIO, {});
        done += n;
    }
}

}  // namespace FileIntegrity

FileIdentity FileIdentity::capture(const QString& path, bool requireSingleLink)
{
    const QString name = lastPathComponent(path);
    struct stat status {};
    if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0)
        throw TrashTransactionError::fileUnavailable(name);
    if (!S_ISREG(status.st_mode))
        throw TrashTransactionError::unsupportedItem(name);
    if (requireSingleLink && status.st_nlink != 1)
        throw TrashTransactionError::multipleHardLinks(name);

    FileIdentity identity;
    identity.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    identity.volumeUUID = Volumes::uuid(path);  // absent where the volume has none or it is unknown
    takeStatus(identity, status);
    identity.inodeNumbersKept = keepsInodeNumbers(DurableIO::encodePath(path));
    identity.sha256 = FileIntegrity::sha256HexOfFile(path);
    return identity;
}

FileIdentity FileIdentity::captureIn(const HeldFolder& folder, const QString& name, bool requireSingleLink,
                                     bool fromDisk)
{
    const QString path = folder.pathOf(name);
    // Without blocking and never through a link: a FIFO or a link put at the name is no copy.
    UniqueFd fd;
    try {
        fd = folder.openFile(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } catch (const PosixError& error) {
        if (error.code() == ELOOP)
            throw TrashTransactionError::unsupportedItem(name);
        throw TrashTransactionError::fileUnavailable(name);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) < 0)
        throw PosixError(errno, path);
    if (!S_ISREG(status.st_mode))
        throw TrashTransactionError::unsupportedItem(name);
    if (requireSingleLink && status.st_nlink != 1)
        throw TrashTransactionError::multipleHardLinks(name);
    if (fromDisk)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);

    FileIdentity identity;
    identity.path = QDir::cleanPath(path);
    takeStatus(identity, status);
    identity.inodeNumbersKept = keepsInodeNumbers(fd.get());
    identity.sha256 = FileIntegrity::sha256HexOfDescriptor(fd.get(), path);
    return identity;
}

}  // namespace tavelin
