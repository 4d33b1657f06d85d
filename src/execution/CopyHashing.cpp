/*
 * Computes the SHA-256 of files with reading on one thread and hashing on another.
 * hashedWhileRead() takes a buffer from a BlockHasher, fills it and hands it over; the hasher's
 * thread digests blocks in the order handed in and frees each buffer for the next read. finish()
 * follows the last block and waits for the digest. ReadBackDigest runs the same path as a
 * background task whose result is collected later.
 */
#include "execution/CopyHashing.h"

#include "execution/ResumableSortError.h"
#include "platform/DurableIO.h"
#include "platform/Sha256.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <unistd.h>

namespace tavelin::ResumableSortExecutor {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Buffers of each size, kept once made: a run hashes file after file, and fresh buffers for each
// cost a page fault for every page. Freed at exit with the pool itself.
class BufferPool {
public:
    static BufferPool& instance()
    {
        static BufferPool pool;
        return pool;
    }

    // Allocation happens outside the lock, so it holds up no other user of the pool. The buffer
    // must come back through give() with this same size, which is its key in m_free.
    char* take(std::size_t size)
    {
        {
            std::lock_guard lock(m_mutex);
            std::vector<char*>& free = m_free[size];
            if (!free.empty()) {
                char* buffer = free.back();
                free.pop_back();
                return buffer;
            }
        }
        void* memory = nullptr;
        if (::posix_memalign(&memory, 4096, size) != 0)
            throw std::bad_alloc();
        std::lock_guard lock(m_mutex);
        m_all.emplace_back(static_cast<char*>(memory));
        return static_cast<char*>(memory);
    }

    void give(std::size_t size, char* buffer)
    {
        std::lock_guard lock(m_mutex);
        m_free[size].push_back(buffer);
    }

private:
    std::mutex m_mutex;
    std::map<std::size_t, std::vector<char*>> m_free;
    // Owns every buffer, idle or lent out; m_free only points at the idle ones.
    std::vector<std::unique_ptr<char, FreeDeleter>> m_all;
};

}  // namespace

BlockHasher::BlockHasher(std::size_t bufferSize, int bufferCount) : m_bufferSize(bufferSize)
{
    // The destructor does not run for a constructor that throws, so buffers already taken are
    // given back here.
    try {
        for (int i = 0; i < bufferCount; ++i)
            m_owned.push_back(BufferPool::instance().take(bufferSize));
    } catch (...) {
        for (char* buffer : m_owned)
            BufferPool::instance().give(m_bufferSize, buffer);
        throw;
    }
    m_free = m_owned;
    m_thread = std::thread([this] { hashLoop(); });
}

BlockHasher::~BlockHasher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The thread may still be reading a block, so the buffers return to the pool only after it has
    // ended.
    m_thread.join();
    for (char* buffer : m_owned)
        BufferPool::instance().give(m_bufferSize, buffer);
}

void BlockHasher::hashLoop()
{
    try {
        Sha256 hasher;
        for (;;) {
            Block block{};
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || !m_queued.empty() || m_finishing; });
                if (m_stopping)
                    return;
                if (m_queued.empty()) {
                    // Finishing with nothing left to hash.
                    lock.unlock();
                    QByteArray digest = hasher.finish();
                    lock.lock();
                    m_digest = std::move(digest);
                    m_done = true;
                    m_changed.notify_all();
                    return;
                }
                block = m_queued.front();
            }
            // The buffer stays queued while it is hashed, so it is not handed out again meanwhile.
            hasher.update(block.data, block.size);
            {
                std::lock_guard lock(m_mutex);
                // Still the block just hashed: hand() only appends at the back, and this thread
                // alone removes from the front.
                m_queued.pop_front();
                m_free.push_back(block.data);
            }
            m_changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_failure = std::current_exception();
        m_done = true;
        // Whatever is still queued will never be hashed: its buffers are free again, so no caller
        // waits in take() for them.
        for (const Block& block : m_queued)
            m_free.push_back(block.data);
        m_queued.clear();
        m_changed.notify_all();
    }
}

// Waits while no buffer is free, which holds a reader faster than the hashing to the fixed number
// of buffers.
char* BlockHasher::take()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_free.empty(); });
    char* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void BlockHasher::hand(char* buffer, std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        // Size 0 returns a buffer unused. After a hashing failure m_done is set too, so the reader
        // can go on without blocking until finish() rethrows the failure.
        if (size == 0 || m_done) {
            m_free.push_back(buffer);
            return;
        }
        m_queued.push_back(Block{buffer, size});
    }
    m_changed.notify_all();
}

QByteArray BlockHasher::finish()
{
    std::unique_lock lock(m_mutex);
    m_finishing = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_done; });
    if (m_failure)
        std::rethrow_exception(m_failure);
    return m_digest;
}

QByteArray hashedWhileRead(int fd, const QString& path, const CancelCheck& cancelled)
{
    BlockHasher hasher{std::size_t(hashBlockSize)};
    off_t offset = 0;
    for (;;) {
        char* buffer = hasher.take();
        ssize_t n;
        do {
            // Reads by explicit offset, leaving the descriptor's own position alone. Short reads
            // are fine: 6 and then 4 bytes move offset to 6 and 10, and the next read's 0 ends the
            // loop.
            n = ::pread(fd, buffer, hasher.bufferSize(), offset);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // Saved first, since hand() may change errno.
            const int error = errno;
            hasher.hand(buffer, 0);
            if (n < 0)
                throw PosixError(error, path);
            break;
        }
        if (cancelled && cancelled()) {
            hasher.hand(buffer, 0);
            throw OperationCancelled();
        }
        hasher.hand(buffer, std::size_t(n));
        offset += n;
    }
    return hasher.finish();
}

ReadBackDigest::ReadBackDigest(int fd, const QString& path, const CancelCheck& cancelled)
    : m_abandoned(std::make_shared<std::atomic<bool>>(false)),
      m_cancellable(std::make_shared<std::atomic<bool>>(false))
{
    // The flags are shared by pointer, so the task holds nothing of this object. The caller's
    // check runs on the task's thread, and only once result(true) has allowed it.
    const CancelCheck stop = [abandoned = m_abandoned, cancellable = m_cancellable, cancelled] {
        return abandoned->load() || (cancellable->load() && cancelled && cancelled());
    };
    m_digest = std::async(std::launch::async, [fd, path, stop] {
        // The copy is read back from the medium, not from the pages just written.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return hashedWhileRead(fd, path, stop);
    });
}

ReadBackDigest::~ReadBackDigest()
{
    // A digest nobody will ask for: the rest of the file is not read.
    m_abandoned->store(true);
    // The task uses fd until it ends, so fd must stay open until this wait is over. After result()
    // the future is no longer valid and nothing is left to wait for.
    if (m_digest.valid())
        m_digest.wait();
}

// To be called once, as get() empties the future. A read error or cancellation in the task is
// thrown from here.
QByteArray ReadBackDigest::result(bool cancellable)
{
    if (cancellable)
        m_cancellable->store(true);
    return m_digest.get();
}

}  // namespace tavelin::ResumableSortExecutor
