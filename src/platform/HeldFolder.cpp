/*
 * Carries out folder operations relative to one held descriptor through the *at system calls, so
 * the kernel never resolves the stored path again except in isAtPath. Names are encoded just
 * before each call, while joined paths serve errors and the m_path of sub-folders. Both ways into
 * sub-folders share descend, which opens one level from the descriptor of the level above.
 * createFile, link, unlink and removeRegularFile leave the folder unsynced, so a caller that needs
 * their result to last calls sync() afterwards; descend, removeEmptyFolder and writeNewFile sync
 * by themselves.
 */
#include "platform/HeldFolder.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavelin {

namespace {

QByteArray nameOf(const QString& name)
{
    return QFile::encodeName(name);
}

// Retries an open interrupted by a signal; any other failure returns a negative value with errno
// still set for the caller to report. The mode counts only when flags create a file.
int openAtRetrying(int folder, const QByteArray& name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(folder, name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One entry of a folder: nothing that names the folder itself, its parent or a path.
bool isEntryName(const QString& name)
{
    // The system call would stop at a NUL, so "a", NUL, "b" would act on the entry "a" instead of
    // being refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString joined(const QString& folder, const QString& name)
{
    // The root already ends in its slash: "/" and "a" give "/a", not "//a".
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

HeldFolder::HeldFolder(UniqueFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path))
{
}

HeldFolder HeldFolder::open(const QString& path, LastLink lastLink)
{
    const int fd = openAtRetrying(AT_FDCWD, DurableIO::encodePath(path),
                                  O_RDONLY | O_DIRECTORY | (lastLink == LastLink::follow ? 0 : O_NOFOLLOW));
    // ELOOP becomes ENOTDIR so that a refused link and a plain file at the path look the same to
    // the caller; a loop of links met while following is reported that way too.
    if (fd < 0)
        throw PosixError(errno == ELOOP ? ENOTDIR : errno, path);
    return HeldFolder(UniqueFd(fd), path);
}

QString HeldFolder::pathOf(const QString& name) const
{
    return joined(m_path, name);
}

HeldFolder HeldFolder::duplicate() const
{
    UniqueFd copy(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid())
        throw PosixError(errno, m_path);
    return HeldFolder(std::move(copy), m_path);
}

bool HeldFolder::isAtPath() const
{
    struct stat held {};
    struct stat atPath {};
    // Inode numbers are unique only within one file system, so the device must match as well. A
    // failed stat also gives false, so false can mean that the path could not be examined.
    return ::fstat(m_fd.get(), &held) == 0 && ::stat(DurableIO::encodePath(m_path).constData(), &atPath) == 0
           && held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

HeldFolder HeldFolder::makeFolders(const QStringList& names, mode_t mode) const
{
    return descend(names, mode);
}

HeldFolder HeldFolder::openFolder(const QString& relative) const
{
    // Empty parts are dropped: "/a//b/" becomes a, then b below this folder, and an empty text
    // yields a duplicate of this folder.
    return descend(relative.split(QLatin1Char('/'), Qt::SkipEmptyParts), std::nullopt);
}

HeldFolder HeldFolder::descend(const QStringList& names, std::optional<mode_t> mode) const
{
    // All names are checked before the first mkdirat, so {"a", ".."} fails without leaving "a"
    // behind.
    for (const QString& name : names) {
        if (!isEntryName(name))
            throw PosixError(EINVAL, pathOf(name));
    }
    HeldFolder current = duplicate();
    for (const QString& name : names) {
        const QString path = joined(current.m_path, name);
        const QByteArray native = nameOf(name);
        // EEXIST falls through to the open below: an existing folder is entered with its
        // permissions unchanged, and a file at the name fails there with ENOTDIR. Without a mode
        // nothing is made, and a missing folder surfaces as ENOENT from that open.
        if (mode && ::mkdirat(current.fd(), native.constData(), *mode) == 0) {
            // A folder made here is durable before anything is written into it: a file synced
            // inside a folder whose own entry is lost is lost with it.
            current.sync();
        } else if (mode && errno != EEXIST) {
            throw PosixError(errno, path);
        }
        // Never through a link: a link planted at the name would lead the writes elsewhere.
        const int next = openAtRetrying(current.fd(), native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0)
            throw PosixError(errno == ELOOP ? ENOTDIR : errno, path);
        // From "/x", the names {"a", "b"} move current to "/x/a" and then "/x/a/b". A failure at b
        // leaves a newly made a in place.
        current = HeldFolder(UniqueFd(next), path);
    }
    return current;
}

UniqueFd HeldFolder::createFile(const QString& name, int flags, mode_t mode) const
{
    const int fd = openAtRetrying(m_fd.get(), nameOf(name), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0)
        throw PosixError(errno, pathOf(name));
    return UniqueFd(fd);
}

UniqueFd HeldFolder::openFile(const QString& name, int flags) const
{
    // O_CREAT is masked out because no mode is passed here: a missing file would otherwise be
    // created with mode 0.
    const int fd = openAtRetrying(m_fd.get(), nameOf(name), (flags & ~O_CREAT) | O_NOFOLLOW);
    if (fd < 0)
        throw PosixError(errno, pathOf(name));
    return UniqueFd(fd);
}

std::optional<struct stat> HeldFolder::status(const QString& name) const
{
    struct stat st {};
    if (::fstatat(m_fd.get(), nameOf(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw PosixError(errno, pathOf(name));
    }
    return st;
}

qint64 HeldFolder::fileSize(const QString& name) const
{
    struct stat st {};
    if (::fstatat(m_fd.get(), nameOf(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

QStringList HeldFolder::entries() const
{
    // fdopendir takes the descriptor over: it reads a duplicate, re-opened at the folder's start.
    const int fd = openAtRetrying(m_fd.get(), QByteArrayLiteral("."), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        throw PosixError(errno, m_path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // close may overwrite errno, so the cause is saved first. The descriptor is still ours to
        // close, as fdopendir takes it over only on success.
        const int error = errno;
        ::close(fd);
        throw PosixError(error, m_path);
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        // The name is copied because the next readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

void HeldFolder::renameNoReplace(const QString& from, const QString& to) const
{
    renameNoReplace(from, *this, to);
}

void HeldFolder::renameNoReplace(const QString& from, const HeldFolder& target, const QString& to) const
{
    DurableIO::renameNoReplaceAt(m_fd.get(), nameOf(from), target.fd(), nameOf(to), pathOf(from), target.pathOf(to));
}

void HeldFolder::link(const QString& from, const QString& to) const
{
    // With flags 0 a symbolic link at from is itself given the second name, not its target. Errors
    // name the new path, even when from is what is missing.
    if (::linkat(m_fd.get(), nameOf(from).constData(), m_fd.get(), nameOf(to).constData(), 0) != 0)
        throw PosixError(errno, pathOf(to));
}

HeldFolder::Removal HeldFolder::unlink(const QString& name) const
{
    if (::unlinkat(m_fd.get(), nameOf(name).constData(), 0) == 0)
        return Removal::removed;
    if (errno == ENOENT)
        return Removal::absent;
    throw PosixError(errno, pathOf(name));
}

HeldFolder::Removal HeldFolder::removeRegularFile(const QString& name) const
{
    const std::optional<struct stat> st = status(name);
    if (!st)
        return Removal::absent;
    if (!S_ISREG(st->st_mode))
        return Removal::kept;
    // An entry that vanished since the status call is reported as absent, not as an error.
    return unlink(name);
}

void HeldFolder::removeLeftovers(const std::function<bool(const QString&)>& leftover) const
{
    QStringList names;
    try {
        names = entries();
    } catch (const PosixError&) {
        return;
    }
    bool removed = false;
    for (const QString& name : names) {
        try {
            // The predicate is asked first, so a name it does not know is never examined. The try
            // inside the loop lets the remaining names proceed after one fails.
            if (leftover(name) && removeRegularFile(name) == Removal::removed)
                removed = true;
        } catch (const PosixError&) {
        }
    }
    // The removals made durable as far as the drive does; one that does not last is a leftover
    // again, and goes the next time.
    if (removed) {
        try {
            sync();
        } catch (const PosixError&) {
        }
    }
}

HeldFolder::Removal HeldFolder::removeEmptyFolder(const QString& name) const
{
    if (::unlinkat(m_fd.get(), nameOf(name).constData(), AT_REMOVEDIR) == 0) {
        // Removed once the removal is durable: a folder said to be gone must not come back after
        // a pull or a power cut.
        sync();
        return Removal::removed;
    }
    switch (errno) {
    case ENOENT: return Removal::absent;
    // Something stays: a folder that holds anything, or no folder (a link, a file) at the name.
    case ENOTEMPTY:
    // POSIX allows either ENOTEMPTY or EEXIST for a folder that still holds entries.
    case EEXIST:
    case ENOTDIR: return Removal::kept;
    default: throw PosixError(errno, pathOf(name));
    }
}

void HeldFolder::sync() const
{
    DurableIO::syncFile(m_fd.get(), m_path);
}

void HeldFolder::writeNewFile(const QString& name, const QByteArray& data, mode_t mode) const
{
    DurableIO::writeSyncedNewFileAt(m_fd.get(), nameOf(name), pathOf(name), data, mode);
    // The content is synced before the folder entry. If this sync throws, the file already stands
    // at its name, and a second call would meet EEXIST.
    sync();
}

void HeldFolder::replaceFile(const QString& name, const QByteArray& data, mode_t mode,
                             const std::function<void()>& written) const
{
    DurableIO::atomicReplaceAt(m_fd.get(), nameOf(name), pathOf(name), data, mode, written);
}

}  // namespace tavelin
