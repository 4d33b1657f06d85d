// The transactional copy of one photo and the streaming SHA-256 that verifies it.

#include "execution/FileSystem.h"
#include "execution/ResumableSortExecutor.h"
#include "execution/SortSource.h"
#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/SystemErrorText.h"
#include "platform/Sha256.h"
#include "platform/UuidText.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::ResumableSortExecutor {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// How much of the next file is asked for while the current one is synced: a few copy blocks, enough
// to keep the disk busy, never a whole large file that would push other pages out of the cache.
constexpr qint64 readAheadBlocks = 4;

constexpr qint64 bufferSize = std::max(blockSize, hashBlockSize);

// Copy blocks that may wait for the source's hash: 4 MiB, so a hash that falls behind for a moment
// (another process on its core) does not stop the copy.
constexpr int copyHashBuffers = 8;

// One page-aligned buffer per thread, kept for the thread's life: every read, copy and hash of a
// run reuses it. A fresh buffer per file cost about a thousand page faults each time.
char* blockBuffer()
{
    thread_local std::unique_ptr<char, FreeDeleter> buffer = [] {
        void* memory = nullptr;
        if (::posix_memalign(&memory, 4096, size_t(bufferSize)) != 0)
            throw std::bad_alloc();
        return std::unique_ptr<char, FreeDeleter>(static_cast<char*>(memory));
    }();
    return buffer.get();
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void checkCancelled(const CancelCheck& cancelled)
{
    if (cancelled && cancelled())
        throw OperationCancelled();
}

struct timespec toTimespec(const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 remainder = ms % 1000;
    if (remainder < 0) {
        remainder += 1000;
        seconds -= 1;
    }
    return {time_t(seconds), long(remainder * 1000000)};
}

// Digest of an open file from its start, streamed through the thread's block.
QByteArray digestOf(int fd, const QString& path, const CancelCheck& cancelled)
{
    Sha256 hasher;
    char* buffer = blockBuffer();
    off_t offset = 0;
    for (;;) {
        ssize_t n;
        do {
            n = ::pread(fd, buffer, size_t(hashBlockSize), offset);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw PosixError(errno, path);
        if (n == 0)
            break;
        checkCancelled(cancelled);
        hasher.update(buffer, size_t(n));
        offset += n;
    }
    return hasher.finish();
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameMillisecond(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec / 1000000 == b.tv_nsec / 1000000;
}

}  // namespace

namespace {

// Where a source lies below its photo folder: the photo folder's path and the names of the folders
// and the file after it.
struct SourceSteps {
    QString photoFolder;
    QList<QByteArray> names;
};

bool isPlainName(QStringView part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..");
}

SourceSteps stepsOf(const PhotoItem& item)
{
    const QString& path = item.sourceURL;
    const QString& relative = item.relativePath;
    SourceSteps steps;
    const QList<QStringView> parts = QStringView(relative).split(QLatin1Char('/'));
    const bool usable = !relative.isEmpty() && path.size() > relative.size()
        && path.endsWith(relative) && path[path.size() - relative.size() - 1] == QLatin1Char('/')
        && std::all_of(parts.begin(), parts.end(), isPlainName);
    if (usable) {
        steps.photoFolder = path.left(path.size() - relative.size() - 1);
        for (const QStringView part : parts)
            steps.names.append(QFile::encodeName(part.toString()));
    } else {
        steps.photoFolder = DurableIO::parentDirectory(path);
        steps.names.append(QFile::encodeName(lastComponent(path)));
    }
    if (steps.photoFolder.isEmpty())
        steps.photoFolder = QStringLiteral("/");
    return steps;
}

// After a failed open below `folder`: is the entry `name` a link?
bool isLinkIn(int folder, const QByteArray& name)
{
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int openAt(int folder, const QByteArray& name, int flags)
{
    return DurableIO::tryOpenForReadingAt(folder, name.constData(), flags);
}

// Opens the file a photo names, walking from its photo folder without following a link below it;
// the file may be anything but a link (its status tells). A link on the way or at the file throws
// sourceChanged; a socket kNotRegularFileError; every other failure PosixError.
OpenedSource openBelowPhotoFolder(const PhotoItem& item, const HeldPhotoFolder* photoFolder)
{
    const QString name = lastComponent(item.sourceURL);
    OpenedSource source;
    source.path = item.sourceURL;
    SourceSteps steps;
    // Below the photo folder held on its drive, wherever that drive is mounted now: never the folder
    // that stands at its path today.
    if (std::optional<QList<QByteArray>> below = photoFolder ? photoFolder->namesBelow(item.sourceURL) : std::nullopt) {
        steps.names = std::move(*below);
        source.folder = UniqueFd(::fcntl(photoFolder->folder().fd(), F_DUPFD_CLOEXEC, 0));
        if (!source.folder.valid())
            throw PosixError(errno, item.sourceURL);
    } else {
        steps = stepsOf(item);
        source.folder = DurableIO::openForReading(steps.photoFolder, O_RDONLY | O_DIRECTORY);
    }
    for (qsizetype i = 0; i + 1 < steps.names.size(); ++i) {
        const int next = openAt(source.folder.get(), steps.names[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            const int error = errno;
            if (isLinkIn(source.folder.get(), steps.names[i]))
                throw ResumableSortError::sourceChanged(name);
            throw PosixError(error, item.sourceURL);
        }
        source.folder = UniqueFd(next);
    }
    source.name = steps.names.last();
    const int fd = openAt(source.folder.get(), source.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::fstatat(source.folder.get(), source.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode))
                throw ResumableSortError::sourceChanged(name);
            // A socket cannot be opened at all (ENXIO); it is no file either.
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                throw PosixError(kNotRegularFileError, item.sourceURL);
        }
        throw PosixError(error, item.sourceURL);
    }
    source.fd = UniqueFd(fd);
    if (::fstat(source.fd.get(), &source.status) < 0)
        throw PosixError(errno, item.sourceURL);
    if (S_ISREG(source.status.st_mode)) {
        const int flags = ::fcntl(source.fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(source.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            throw PosixError(errno, item.sourceURL);
    }
    return source;
}

}  // namespace

OpenedSource openSource(const PhotoItem& item, const HeldPhotoFolder* photoFolder)
{
    // Something other than a plain file now stands where a file was reviewed.
    const auto changed = [&] { return ResumableSortError::sourceChanged(lastComponent(item.sourceURL)); };
    OpenedSource source;
    try {
        source = openBelowPhotoFolder(item, photoFolder);
    } catch (const PosixError& error) {
        if (error.code() == kNotRegularFileError)
            throw changed();
        throw;
    }
    if (!S_ISREG(source.status.st_mode))
        throw changed();
    return source;
}

std::optional<OpenedSource> openSourceIfPresent(const PhotoItem& item, const HeldPhotoFolder* photoFolder)
{
    OpenedSource source;
    try {
        source = openBelowPhotoFolder(item, photoFolder);
    } catch (const PosixError& error) {
        // Gone, or a folder on its way gone (a file in its place holds no photo either).
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            return std::nullopt;
        throw;
    }
    if (S_ISDIR(source.status.st_mode))
        throw PosixError(EISDIR, item.sourceURL);
    if (!S_ISREG(source.status.st_mode))
        throw PosixError(kNotRegularFileError, item.sourceURL);
    return source;
}

void requireStillAtPath(const OpenedSource& source, const QString& name)
{
    struct stat atPath {};
    if (::fstatat(source.folder.get(), source.name.constData(), &atPath, AT_SYMLINK_NOFOLLOW) < 0
        || !S_ISREG(atPath.st_mode) || atPath.st_dev != source.status.st_dev || atPath.st_ino != source.status.st_ino)
        throw ResumableSortError::sourceChanged(name);
}

void requireUnchanged(const OpenedSource& source, const QString& name)
{
    struct stat now {};
    if (::fstat(source.fd.get(), &now) < 0)
        throw PosixError(errno, source.path);
    // Replaced through a new file and a rename, by a link to it, or removed: the folder no longer
    // holds what was read under its name.
    requireStillAtPath(source, name);
    // Written in place or truncated: every data change moves the status change time, even when a
    // tool puts the old modification time back afterwards.
    if (now.st_size != source.status.st_size || !sameTime(now.st_mtim, source.status.st_mtim)
        || !sameTime(now.st_ctim, source.status.st_ctim))
        throw ResumableSortError::sourceChanged(name);
}

void removeOpened(const OpenedSource& source, const ExecutionSeams& seams)
{
    if (DurableIO::unlinkInFolder(source.folder.get(), source.name.constData(), 0) < 0)
        throw PosixError(errno, source.path);
    if (seams.checkpoint)
        seams.checkpoint("originalUnlinked");
    // The removal is part of what the action's record vouches for: a card that loses power before
    // its folder is synced brings the original back beside its copy, so a failed sync fails the
    // action and the next run removes the original again.
    DurableIO::syncFile(source.folder.get(), DurableIO::parentDirectory(source.path));
}

QByteArray sha256(const OpenedSource& source, const CancelCheck& cancelled)
{
    ::posix_fadvise(source.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return digestOf(source.fd.get(), source.path, cancelled);
}

void readAhead(const PhotoItem& item, const HeldPhotoFolder* photoFolder)
{
    try {
        const OpenedSource source = openSource(item, photoFolder);
        // The beginning is enough to keep the disk busy while the current file is synced; a whole
        // large file would only push other pages out of the cache.
        ::posix_fadvise(source.fd.get(), 0, off_t(readAheadBlocks * blockSize), POSIX_FADV_WILLNEED);
    } catch (...) {
    }
}

void ensureModificationDate(const HeldFolder& folder, const QString& name, const QDateTime& date,
                            const OpenedSource* original)
{
    if (!original && !date.isValid())
        return;
    const struct timespec wanted = original ? original->status.st_mtim : toTimespec(date);
    const std::optional<struct stat> st = folder.status(name);
    // Without the original the photo's date is known only to the millisecond, as it was reviewed:
    // a copy dated within that millisecond keeps the nanoseconds it was given from the original.
    if (st && (original ? sameTime(st->st_mtim, wanted) : sameMillisecond(st->st_mtim, wanted)))
        return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, wanted};
    DurableIO::setTimesInFolder(folder.fd(), QFile::encodeName(name).constData(), times, AT_SYMLINK_NOFOLLOW);
}

QByteArray sha256(const QString& path, const CancelCheck& cancelled, bool dropCache)
{
    UniqueFd fd = DurableIO::openRegularForReading(path);
    if (dropCache) {
        // Clean pages are dropped, so the reads below come from the medium; dirty pages would stay,
        // which is why callers sync before asking for this.
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return digestOf(fd.get(), path, cancelled);
}

QByteArray sha256(const HeldFolder& folder, const QString& name, const CancelCheck& cancelled)
{
    const QString path = folder.pathOf(name);
    UniqueFd fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    DurableIO::requireRegularForReading(fd.get(), path);
    // What the medium holds, not what the cache remembers: the same as for a copy's read-back.
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return digestOf(fd.get(), path, cancelled);
}

WrittenCopy::~WrittenCopy()
{
    // The read-back ends before the descriptor it reads through is closed.
    readBack.reset();
    target.reset();
    if (!named && folder) {
        try {
            folder->unlink(temporaryName);
        } catch (const PosixError&) {
        }
    }
}

std::unique_ptr<WrittenCopy> writeCopy(const PhotoItem& item, const OpenedSource& source, const HeldFolder& folder,
                                       const QString& destination, VerificationMode mode,
                                       const std::function<void(qint64)>& copied, const CancelCheck& cancelled,
                                       const ExecutionSeams& seams, const std::function<void()>& prefetch)
{
    const QString name = lastComponent(item.sourceURL);
    // Made, named and removed in the held folder only: a drive gone meanwhile leaves nothing of the
    // copy on whatever its path leads to now.
    const QString temporaryName = QStringLiteral(".tavelin-") + newUuidText() + QStringLiteral(".partial");
    const QString temporary = folder.pathOf(temporaryName);
    const bool hashing = mode == VerificationMode::sha256;

    ::posix_fadvise(source.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Exclusive: a temporary name that exists is never someone else's file we would write into.
    // Read-write, so the copy can be read back through the same descriptor.
    // The copy gets the original's permission bits (the umask still applies, as with cp): a photo
    // only its owner may read stays so in the result folder.
    UniqueFd target = folder.createFile(temporaryName, O_RDWR, mode_t(source.status.st_mode & 0777));
    // From here on the copy removes its temporary file on every way out but its naming.
    auto copy = std::make_unique<WrittenCopy>();
    copy->name = name;
    copy->temporary = temporary;
    copy->destination = destination;
    copy->folder = &folder;
    copy->temporaryName = temporaryName;
    copy->target = std::move(target);
    const int fd = copy->target.get();

    // In SHA-256 mode the source's digest is taken from the very bytes that are copied, on a thread
    // of its own, so this loop only reads and writes; that the file did not change meanwhile is
    // proven below.
    std::optional<BlockHasher> sourceDigest;
    if (hashing)
        sourceDigest.emplace(std::size_t(blockSize), copyHashBuffers);
    qint64 total = 0;
    for (;;) {
        checkCancelled(cancelled);
        char* buffer = sourceDigest ? sourceDigest->take() : blockBuffer();
        ssize_t n;
        do {
            n = ::pread(source.fd.get(), buffer, size_t(blockSize), off_t(total));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw PosixError(errno, item.sourceURL);
        if (n == 0)
            break;
        // Hashed while it is written: both only read the buffer, which comes back once hashed.
        if (sourceDigest)
            sourceDigest->hand(buffer, size_t(n));
        // pread may return less than asked near the end; a short read is simply the next offset.
        DurableIO::writeAll(fd, buffer, size_t(n), temporary);
        // Start writing this block to the disk now, while the next one is read, so that the
        // fsync below waits for little more than the last block. The call only schedules
        // writeback; durability still comes from the fsync.
        ::sync_file_range(fd, total, off64_t(n), SYNC_FILE_RANGE_WRITE);
        total += qint64(n);
        if (copied)
            copied(total);
        if (seams.checkpoint)
            seams.checkpoint("block");
    }
    // The photo's date goes onto the temporary file before it is synced and named: the file that
    // appears under its final name is already dated, so no crash can leave it with the time of
    // the copy. A failure to date it is not the copy's failure.
    // The original's own time, to the nanosecond, as the file system gives it (a date read back
    // through a millisecond clock would not be the photo's time on a drive that keeps more).
    {
        const struct timespec times[2] = {{0, UTIME_OMIT}, source.status.st_mtim};
        ::futimens(fd, times);
    }
    if (prefetch)
        prefetch();
    // After a failed fsync the written data must count as lost; the copy fails and a later run
    // copies again from the source.
    DurableIO::syncFile(fd, temporary);
    if (seams.checkpoint)
        seams.checkpoint("synced");

    // What was copied must be the file that was validated, still in place and unchanged; a
    // change is named as such rather than as a copy that does not match.
    requireUnchanged(source, name);

    copy->expected = expectedSize(item);
    struct stat written {};
    if (::fstat(fd, &written) < 0)
        throw PosixError(errno, temporary);
    if (copy->expected < 0 || qint64(written.st_size) != copy->expected)
        throw ResumableSortError::verificationFailed(name);

    if (hashing) {
        copy->sourceDigest = sourceDigest->finish();
        // The copy is read back from the medium, not from the pages just written, while the caller
        // goes on.
        copy->readBack.emplace(fd, temporary, cancelled);
    }
    return copy;
}

void nameCopy(WrittenCopy& copy, const std::function<void(qint64)>& copied, const ExecutionSeams& seams,
              bool cancellable)
{
    const QString& destination = copy.destination;
    if (copy.readBack) {
        if (copy.readBack->result(cancellable) != copy.sourceDigest)
            throw ResumableSortError::verificationFailed(copy.name);
        copy.readBack.reset();
    }
    copy.target.reset();

    copy.folder->renameNoReplace(copy.temporaryName, lastComponent(destination));
    copy.named = true;
    if (seams.checkpoint)
        seams.checkpoint("renamed");
    // The name is what the copy's record vouches for: a drive pulled before the folder reached the
    // medium would come back holding the copy only under its temporary name.
    copy.folder->sync();
    if (copied)
        copied(copy.expected);
}

}  // namespace tavelin::ResumableSortExecutor
