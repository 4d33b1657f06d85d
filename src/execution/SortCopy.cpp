// The transactional copy of one photo and the streaming SHA-256 that verifies it.

#include "execution/FileSystem.h"
#include "execution/ResumableSortExecutor.h"
#include "platform/DurableIO.h"
#include "platform/UuidText.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::ResumableSortExecutor {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// One 4 MiB block, page-aligned (the kernel copies aligned buffers a little faster).
Buffer makeBuffer()
{
    void* memory = nullptr;
    if (::posix_memalign(&memory, 4096, size_t(blockSize)) != 0)
        throw std::bad_alloc();
    return Buffer(static_cast<char*>(memory));
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void checkCancelled(const CancelCheck& cancelled)
{
    if (cancelled && cancelled())
        throw OperationCancelled();
}

// The photo's reviewed modification date onto the placed copy; a failure is not the copy's failure.
void setModificationDate(const QString& path, const QDateTime& date)
{
    if (!date.isValid())
        return;
    const qint64 ms = date.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 remainder = ms % 1000;
    if (remainder < 0) {
        remainder += 1000;
        seconds -= 1;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(remainder * 1000000);
    ::utimensat(AT_FDCWD, DurableIO::encodePath(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

QByteArray sha256(const QString& path, const CancelCheck& cancelled, bool dropCache)
{
    UniqueFd fd = DurableIO::open(path, O_RDONLY);
    if (dropCache) {
        // Clean pages are dropped, so the reads below come from the medium; dirty pages would stay,
        // which is why callers sync before asking for this.
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    Buffer buffer = makeBuffer();
    for (;;) {
        const size_t n = DurableIO::readFully(fd.get(), buffer.get(), size_t(blockSize), path);
        if (n == 0)
            break;
        checkCancelled(cancelled);
        EVP_DigestUpdate(context.get(), buffer.get(), n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

void copyTransactionally(const PhotoItem& item, const QString& destination, VerificationMode mode,
                         const std::function<void(qint64)>& copied, const CancelCheck& cancelled,
                         const ExecutionSeams& seams)
{
    const QString name = lastComponent(item.sourceURL);
    const QString temporary =
        DurableIO::parentDirectory(destination) + QStringLiteral("/.tavelin-") + newUuidText() + QStringLiteral(".partial");
    const QByteArray nativeTemporary = DurableIO::encodePath(temporary);

    UniqueFd source = DurableIO::open(item.sourceURL, O_RDONLY);
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Exclusive: a temporary name that exists is never someone else's file we would write into.
    UniqueFd target = DurableIO::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    try {
        Buffer buffer = makeBuffer();
        qint64 total = 0;
        for (;;) {
            checkCancelled(cancelled);
            const size_t n = DurableIO::readFully(source.get(), buffer.get(), size_t(blockSize), item.sourceURL);
            if (n == 0)
                break;
            DurableIO::writeAll(target.get(), buffer.get(), n, temporary);
            // Start writing this block to the disk now, while the next one is read, so that the
            // fsync below waits for little more than the last block. The call only schedules
            // writeback; durability still comes from the fsync.
            ::sync_file_range(target.get(), total, off64_t(n), SYNC_FILE_RANGE_WRITE);
            total += qint64(n);
            if (copied)
                copied(total);
            if (seams.checkpoint)
                seams.checkpoint("block");
        }
        // After a failed fsync the written data must count as lost; the copy fails and a later run
        // copies again from the source.
        DurableIO::syncFile(target.get(), temporary);
        if (seams.checkpoint)
            seams.checkpoint("synced");

        const qint64 expected = expectedSize(item);
        struct stat written {};
        if (::fstat(target.get(), &written) < 0)
            throw PosixError(errno, temporary);
        if (expected < 0 || qint64(written.st_size) != expected)
            throw ResumableSortError::verificationFailed(name);

        if (mode == VerificationMode::sha256) {
            ::posix_fadvise(target.get(), 0, 0, POSIX_FADV_DONTNEED);
            const QByteArray sourceDigest = sha256(item.sourceURL, cancelled);
            const QByteArray copyDigest = sha256(temporary, cancelled, /*dropCache=*/true);
            if (sourceDigest != copyDigest)
                throw ResumableSortError::verificationFailed(name);
        }
        source.reset();
        target.reset();

        DurableIO::renameNoReplace(temporary, destination);
        setModificationDate(destination, item.modificationDate);
        if (copied)
            copied(expected);
    } catch (...) {
        source.reset();
        target.reset();
        ::unlink(nativeTemporary.constData());
        throw;
    }
}

}  // namespace tavelin::ResumableSortExecutor
