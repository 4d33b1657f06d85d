/*
 * Wraps the POSIX file calls behind durable writes and careful reads. Failures surface as
 * PosixError, or as -1 with errno from the functions that return an int. Open descriptors are held
 * in UniqueFd, so a throw closes them. A replacement makes a temporary file, syncs it, renames it
 * and then syncs the folder; an append locks, repairs the tail, writes and syncs, and cuts back on
 * failure. Both depend on that order. Functions taking a folder descriptor resolve names against
 * it; the path beside them serves mainly for error texts.
 */
#include "platform/DurableIO.h"

#include "platform/SystemErrorText.h"
#include "platform/UuidText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

// A code of 0 becomes EIO, so an error object never describes success.
PosixError::PosixError(int code, QString path)
    : m_code(code == 0 ? EIO : code), m_path(std::move(path))
{
    // Built once, because what() hands out a pointer into m_what. description() reads m_code and
    // m_path, which are both set by now.
    m_what = QStringLiteral("%1 (%2)").arg(description(), m_path).toStdString();
}

namespace {

// The system answers ENAMETOOLONG both for one name above the file system's limit and for a whole
// path above PATH_MAX. The path shows which: a path of that length whose names all fit (a folder
// the error names counts as such a path too).
bool isOverlongPathOfShortNames(const QString& path)
{
    // PATH_MAX includes the terminating null, hence the strict comparison: with 4096, a path of
    // 4095 bytes still fits. Encoded bytes count, not characters; an umlaut takes two in UTF-8.
    if (QFile::encodeName(path).size() < PATH_MAX)
        return false;
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // NAME_MAX excludes the null: with 255, a name of 255 bytes fits and one of 256 is itself
        // the cause.
        if (QFile::encodeName(part.toString()).size() > NAME_MAX)
            return false;
    }
    return true;
}

}  // namespace

QString PosixError::description() const
{
    if (m_code == ENAMETOOLONG && isOverlongPathOfShortNames(m_path))
        return QStringLiteral("Der Pfad ist zu lang.");
    return systemErrorText(m_code);
}

QString PosixError::folderDescription() const
{
    // Unlike description(), this does not ask for m_path itself to reach PATH_MAX, since the
    // failing call may have added an entry below it. A folder path of 4090 bytes fits alone, but
    // with an 11-byte "/" and name it comes to 4101.
    if (m_code == ENAMETOOLONG) {
        const QStringList names = m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (std::all_of(names.begin(), names.end(),
                        [](const QString& name) { return QFile::encodeName(name).size() <= NAME_MAX; }))
            return QStringLiteral("Der Pfad ist zu lang.");
    }
    return description();
}

// Empties `other` before closing the descriptor held here, so two objects never own the same
// number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd()
{
    reset();
}

// The caller owns the returned descriptor and must close it; the destructor no longer will.
int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// `fd` must not be the descriptor already held: it would be closed and then kept as if open.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);  // Linux closes the descriptor even when close reports EINTR: never retry.
    m_fd = fd;
}

namespace DurableIO {

QByteArray encodePath(const QString& path)
{
    return QFile::encodeName(path);
}

namespace {

// openat(2) retried on EINTR; throws naming `path`.
UniqueFd openAt(int folder, const QByteArray& name, int flags, mode_t mode, const QString& path)
{
    int fd;
    do {
        // O_CLOEXEC is added to every open, so the descriptor does not pass into a program started
        // by exec.
        fd = ::openat(folder, name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw PosixError(errno, path);
    return UniqueFd(fd);
}

}  // namespace

UniqueFd open(const QString& path, int flags, mode_t mode)
{
    return openAt(AT_FDCWD, encodePath(path), flags, mode, path);
}

size_t readSome(int fd, char* buffer, size_t size, const QString& pathForErrors)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            throw PosixError(errno, pathForErrors);
    }
}

// A result below `size` means end of file, not an error. For 10 bytes asked of a 7-byte file, the
// first read may give 7, the next gives 0, and 7 is returned.
size_t readFully(int fd, char* buffer, size_t size, const QString& pathForErrors)
{
    size_t done = 0;
    while (done < size) {
        const size_t n = readSome(fd, buffer + done, size - done, pathForErrors);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void writeAll(int fd, const char* data, size_t size, const QString& pathForErrors)
{
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than offered, so each round goes on from `done`.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno, pathForErrors);
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0)
            throw PosixError(EIO, pathForErrors);
        done += size_t(n);
    }
}

void syncFile(int fd, const QString& pathForErrors)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        throw PosixError(errno, pathForErrors);
}

void syncDirectory(const QString& directory)
{
    UniqueFd fd = open(directory, O_RDONLY | O_DIRECTORY);
    syncFile(fd.get(), directory);
}

// Works on the text alone: "a.txt" gives ".", "/a.txt" gives "/", "/x/a.txt" gives "/x". A
// trailing slash is not skipped, so "/x/y/" gives "/x/y".
QString parentDirectory(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QByteArray readFile(const QString& path)
{
    UniqueFd fd = openRegularForReading(path);
    QByteArray result;
    char buffer[65536];
    // Reads to end of file instead of relying on a size asked beforehand, so a file that changes
    // length meanwhile needs no special case.
    for (;;) {
        const size_t n = readSome(fd.get(), buffer, sizeof buffer, path);
        if (n == 0)
            break;
        result.append(buffer, qsizetype(n));
    }
    return result;
}

namespace {

// The flags a read-only open may carry besides O_RDONLY.
constexpr int readOnlyFlags = O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_PATH | O_NOATIME | O_NOCTTY | O_CLOEXEC;

}  // namespace

int tryOpenForReadingAt(int folder, const char* name, int flags)
{
    // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared.
    // The second test catches flags that change files despite a read-only mode: O_RDONLY | O_TRUNC
    // passes the first and fails here.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & ~(O_ACCMODE | readOnlyFlags)) != 0) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int tryOpenForReading(const char* path, int flags)
{
    return tryOpenForReadingAt(AT_FDCWD, path, flags);
}

UniqueFd openForReading(const QString& path, int flags)
{
    // The encoded temporary lives until the end of this statement, which keeps the pointer valid
    // for the call.
    const int fd = tryOpenForReading(encodePath(path).constData(), flags);
    if (fd < 0)
        throw PosixError(errno, path);
    return UniqueFd(fd);
}

int unlinkInFolder(int folder, const char* name, int flags)
{
    if (folder < 0) {
        errno = EBADF;
        return -1;
    }
    return ::unlinkat(folder, name, flags);
}

int setTimesInFolder(int folder, const char* name, const struct timespec times[2], int flags)
{
    if (folder < 0) {
        errno = EBADF;
        return -1;
    }
    return ::utimensat(folder, name, times, flags);
}

void renameNoReplaceBetweenFolders(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                                   const QString& fromPath, const QString& toPath)
{
    // Each side is checked separately so that the error names the path whose folder is not open.
    if (fromFolder < 0)
        throw PosixError(EBADF, fromPath);
    if (toFolder < 0)
        throw PosixError(EBADF, toPath);
    renameNoReplaceAt(fromFolder, fromName, toFolder, toName, fromPath, toPath);
}

UniqueFd openRegularForReading(const QString& path, bool followLinks)
{
    UniqueFd fd;
    try {
        fd = open(path, O_RDONLY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    } catch (const PosixError& error) {
        // A socket cannot be opened at all (ENXIO); it is no file either, and saying so is clearer
        // than "device not available".
        struct stat info {};
        const QByteArray native = encodePath(path);
        // ENXIO alone does not prove a wrong file type, so the type is looked up. lstat matches an
        // open that does not follow links. If the lookup fails, or finds a regular file or a
        // folder, the original error goes on unchanged.
        if (error.code() == ENXIO
            && (followLinks ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) == 0
            && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            throw PosixError(kNotRegularFileError, path);
        throw;
    }
    requireRegularForReading(fd.get(), path);
    return fd;
}

void requireRegularForReading(int fd, const QString& path)
{
    // Asks the descriptor, not the path, so the type checked is that of the very file that will be
    // read.
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw PosixError(errno, path);
    if (S_ISDIR(info.st_mode))
        throw PosixError(EISDIR, path);
    if (!S_ISREG(info.st_mode))
        throw PosixError(kNotRegularFileError, path);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw PosixError(errno, path);
}

UniqueFd createExclusive(const QString& path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

void writeNewFile(const QString& path, const QByteArray& data, mode_t mode)
{
    // The file's content is synced before its folder entry. If the folder sync throws, the new
    // file stays in place.
    writeSyncedNewFileAt(AT_FDCWD, encodePath(path), path, data, mode);
    syncDirectory(parentDirectory(path));
}

namespace {

// A function-local static, so the hook exists whenever it is first used. No lock guards it: set it
// only while no replacement runs.
std::function<void(std::string_view)>& replaceStep()
{
    static std::function<void(std::string_view)> hook;
    return hook;
}

void reachReplaceStep(std::string_view step)
{
    if (replaceStep())
        replaceStep()(step);
}

// writeSyncedNewFileAt, telling `step` (when given) of the file made and of its bytes written.
void writeSyncedNewFileStepped(int folder, const QByteArray& name, const QString& path, const QByteArray& data,
                               mode_t mode, void (*step)(std::string_view))
{
    // Opened outside the try block: when the name already exists, the open throws and the clean-up
    // below cannot remove somebody else's file.
    UniqueFd fd = openAt(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, path);
    try {
        if (step)
            step("created");
        writeAll(fd.get(), data, path);
        if (step)
            step("written");
        syncFile(fd.get(), path);
    } catch (...) {
        // Catches everything because `step` may throw any type. The result of the unlink is
        // ignored, so the caller sees the first error.
        fd.reset();
        ::unlinkat(folder, name.constData(), 0);
        throw;
    }
}

}  // namespace

void setReplaceStepForTesting(std::function<void(std::string_view step)> hook)
{
    replaceStep() = std::move(hook);
}

void writeSyncedNewFileAt(int folder, const QByteArray& name, const QString& path, const QByteArray& data, mode_t mode)
{
    writeSyncedNewFileStepped(folder, name, path, data, mode, nullptr);
}

namespace {

// fdatasync may skip metadata such as times, but it does write a changed file size, which
// appending and cutting rely on.
int retryingFdatasync(int fd)
{
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int retryingFtruncate(int fd, off_t length)
{
    int rc;
    do {
        rc = ::ftruncate(fd, length);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Cuts an unterminated last line off; returns the new length.
off_t cutUnterminatedTail(int fd, off_t size, const QString& path)
{
    // `size` must be at least 1, or the offset below would be negative; the caller skips empty
    // files.
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) != 1)
        throw PosixError(errno, path);
    if (last == '\n')
        return size;
    off_t end = size;
    off_t keep = 0;
    char buffer[65536];
    while (end > 0) {
        // Searches backwards in blocks. With 100000 bytes the first block starts at 34464; a last
        // newline at offset 40000 is found at 5536 in it, so `keep` becomes 40001, just past the
        // newline. With no newline at all, `keep` stays 0 and the file is emptied.
        const off_t start = std::max<off_t>(0, end - off_t(sizeof buffer));
        const ssize_t n = ::pread(fd, buffer, size_t(end - start), start);
        if (n != end - start)
            throw PosixError(n < 0 ? errno : EIO, path);
        const char* hit = static_cast<const char*>(::memrchr(buffer, '\n', size_t(n)));
        if (hit) {
            keep = start + (hit - buffer) + 1;
            break;
        }
        end = start;
    }
    if (retryingFtruncate(fd, keep) < 0 || retryingFdatasync(fd) < 0)
        throw PosixError(errno, path);
    return keep;
}

}  // namespace

AppendedFile appendLine(const QString& path, const QByteArray& line, mode_t mode)
{
    return appendLineAt(AT_FDCWD, encodePath(path), path, line, mode);
}

AppendedFile appendLineAt(int folder, const QByteArray& name, const QString& path, const QByteArray& line, mode_t mode)
{
    QByteArray data = line;
    if (!data.endsWith('\n'))
        data.append('\n');
    // O_RDWR because the tail repair reads. O_APPEND puts each write at the current end, so no
    // seek is needed after a cut.
    UniqueFd fd = openAt(folder, name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, mode, path);
    int rc;
    do {
        // Must come before the size is read, or another appender could move the end in between.
        // Closing `fd` on return or throw releases the lock.
        rc = ::flock(fd.get(), LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        throw PosixError(errno, path);
    struct stat status {};
    if (::fstat(fd.get(), &status) < 0)
        throw PosixError(errno, path);
    if (!S_ISREG(status.st_mode))
        throw PosixError(EINVAL, path);
    // Also true for an existing empty file, whose folder entry may not have been synced yet.
    const bool fresh = status.st_size == 0;
    const off_t before = fresh ? 0 : cutUnterminatedTail(fd.get(), status.st_size, path);
    try {
        writeAll(fd.get(), data, path);
        if (retryingFdatasync(fd.get()) < 0)
            throw PosixError(errno, path);
    } catch (const PosixError& error) {
        // `before` is the length after the tail repair: a 120-byte file whose last newline is at
        // offset 99 goes back to 100 bytes, not 120.
        if (retryingFtruncate(fd.get(), before) < 0 || retryingFdatasync(fd.get()) < 0)
            throw UncertainAppendError(error.code(), errno, path);
        throw;
    }
    if (fresh) {
        if (folder == AT_FDCWD)
            syncDirectory(parentDirectory(path));
        else
            syncFile(folder, parentDirectory(path));
    }
    // The line is durable: a failed look at the time after it is no failed append (a zero time
    // only makes the file look changed by someone else).
    struct stat written {};
    const qint64 changed =
        ::fstat(fd.get(), &written) == 0 ? qint64(written.st_ctim.tv_sec) * 1000000000 + written.st_ctim.tv_nsec : 0;
    // The size is computed, not taken from `written`, so it holds even when that fstat failed: 100
    // bytes before and a 21-byte line give 121.
    return AppendedFile{status.st_dev, status.st_ino, qint64(before) + data.size(), changed};
}

void atomicReplace(const QString& path, const QByteArray& data, mode_t mode)
{
    const QString directory = parentDirectory(path);
    // One descriptor serves the temporary file, the rename and the sync, so all three reach the
    // same folder.
    const UniqueFd folder = open(directory, O_RDONLY | O_DIRECTORY);
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path as the name.
    atomicReplaceAt(folder.get(), encodePath(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)), path, data, mode);
}

void atomicReplaceAt(int folder, const QByteArray& name, const QString& path, const QByteArray& data, mode_t mode,
                     const std::function<void()>& written)
{
    // The uuid keeps parallel replacements of one file apart. Dot, ".tmp-" and a 36-character uuid
    // add 42 bytes, so with a 255-byte limit `name` can have at most 213.
    const QByteArray temporary = "." + name + ".tmp-" + newUuidText().toLatin1();
    // Errors name the file being replaced: the temporary entry is no name anyone knows.
    writeSyncedNewFileStepped(folder, temporary, path, data, mode, &reachReplaceStep);
    reachReplaceStep("synced");
    if (written)
        written();
    // Readers see either the old file or the complete new one, since the data was synced before it
    // takes the name.
    if (::renameat(folder, temporary.constData(), folder, name.constData()) < 0) {
        // Saved first, because the unlink may overwrite errno.
        const int error = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        throw PosixError(error, path);
    }
    reachReplaceStep("renamed");
    // A failure here throws although the new content already stands under the name.
    syncFile(folder, parentDirectory(path));
    reachReplaceStep("folderSynced");
}

bool isTemporaryReplacementOf(const QString& entry, const QString& name)
{
    const QString prefix = QLatin1Char('.') + name + QStringLiteral(".tmp-");
    // 36 is the length of a uuid with hyphens. For "a.txt" the prefix has 11 characters, so only
    // entries of 47 reach the parse.
    return entry.size() == prefix.size() + 36 && entry.startsWith(prefix)
           && parseUuid(QStringView(entry).mid(prefix.size()).toString()).has_value();
}

void renameNoReplace(const QString& from, const QString& to)
{
    renameNoReplaceAt(AT_FDCWD, encodePath(from), AT_FDCWD, encodePath(to), from, to);
}

void renameNoReplaceAt(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                       const QString& fromPath, const QString& toPath)
{
    const char* source = fromName.constData();
    const char* target = toName.constData();
    if (::renameat2(fromFolder, source, toFolder, target, RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    // Only these three codes lead to the fallbacks; any other, EEXIST among them, is final.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        throw PosixError(error, toPath);

    // The file system lacks the flag. A hard link fails with EEXIST when the target exists.
    if (::linkat(fromFolder, source, toFolder, target, 0) == 0) {
        // Both names now lead to the same file, and removing the source completes the move. If
        // that fails, the new name is taken back so the file keeps only its old one.
        if (::unlinkat(fromFolder, source, 0) < 0) {
            const int unlinkError = errno;
            ::unlinkat(toFolder, target, 0);
            throw PosixError(unlinkError, fromPath);
        }
        return;
    }
    // errno still comes from linkat. Any other error means trying the placeholder.
    if (errno == EEXIST)
        throw PosixError(EEXIST, toPath);

    // No hard links either (FAT, exFAT): claim the name with an exclusive placeholder first; the
    // rename then replaces only our own placeholder.
    {
        int fd;
        do {
            // O_EXCL makes this fail with EEXIST when the target exists. Until the rename, others
            // see an empty file under the target name.
            fd = ::openat(toFolder, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw PosixError(errno, toPath);
        ::close(fd);
    }
    if (::renameat(fromFolder, source, toFolder, target) < 0) {
        // The placeholder is removed on failure, as it would otherwise block the next attempt with
        // EEXIST.
        const int renameError = errno;
        ::unlinkat(toFolder, target, 0);
        throw PosixError(renameError, toPath);
    }
}

}  // namespace DurableIO
}  // namespace tavelin
