#pragma once

// SHA-256 beside the copy, not after it. A copy that hashes on its own thread adds the hash's time
// to the disk's: on a CPU that hashes faster than the disk reads, the hash can hide behind the I/O
// completely, provided the thread that reads and writes never waits for it. So the blocks a copy
// reads go to a hashing thread through a few buffers, and the read-back of a finished copy runs on
// threads of its own while the next file is copied.

#include "execution/ResumableSortExecutor.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavelin::ResumableSortExecutor {

// The SHA-256 of a stream of blocks, taken on a thread of its own. The caller takes a buffer, reads
// a block into it and hands it over in stream order; the buffer comes back once hashed. Only when
// every buffer is still waiting for the hash does take() wait. All OpenSSL work happens on the
// hashing thread, under its own CryptoThreadScope.
class BlockHasher {
public:
    // Buffers of `bufferSize` bytes (page-aligned, shared with other hashers through a pool kept for
    // the process's life, so a file does not pay page faults for fresh buffers).
    explicit BlockHasher(std::size_t bufferSize, int bufferCount = 4);
    // Stops the hashing thread (a digest not finished is dropped) and gives the buffers back.
    ~BlockHasher();
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    std::size_t bufferSize() const { return m_bufferSize; }
    // A free buffer; waits while every buffer is queued for the hash.
    char* take();
    // Hands the first `size` bytes of a buffer from take() to the hash, after the blocks handed
    // before it. A size of 0 gives the buffer back unhashed.
    void hand(char* buffer, std::size_t size);
    // The digest of every block handed over (32 raw bytes); waits for the last one. Once only.
    // Rethrows what the hash failed with.
    QByteArray finish();

private:
    struct Block {
        char* data;
        std::size_t size;
    };
    void hashLoop();

    const std::size_t m_bufferSize;
    std::vector<char*> m_owned;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char*> m_free;
    std::deque<Block> m_queued;
    bool m_finishing = false;
    bool m_stopping = false;
    bool m_done = false;
    QByteArray m_digest;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

// The digest of a file read back from the disk, taken on threads of its own: one reads, one
// hashes. The file's clean pages are dropped first, so what is hashed is what the medium holds
// (dirty pages would stay: the caller syncs before). The descriptor must stay open until result()
// has returned or the object is gone.
class ReadBackDigest {
public:
    ReadBackDigest(int fd, const QString& path, const CancelCheck& cancelled);
    // Stops the reading thread at its next block and waits for it.
    ~ReadBackDigest();
    ReadBackDigest(const ReadBackDigest&) = delete;
    ReadBackDigest& operator=(const ReadBackDigest&) = delete;

    // Waits for the digest; throws what the read-back failed with (PosixError, OperationCancelled).
    // Once only. `cancellable`: from now on `cancelled` is asked between blocks (from the reading
    // thread, while the caller waits here, so never beside the caller's own calls); without it the
    // read-back runs to its end, as it did while the caller was busy: a cancellation the caller saw
    // elsewhere meanwhile is the caller's to report.
    QByteArray result(bool cancellable);

private:
    std::shared_ptr<std::atomic<bool>> m_abandoned;
    std::shared_ptr<std::atomic<bool>> m_cancellable;
    std::future<QByteArray> m_digest;
};

// Reads a whole open file from its start through a BlockHasher, so the reads of the next blocks
// go on while a block is hashed. Throws PosixError (with `path`) or OperationCancelled.
QByteArray hashedWhileRead(int fd, const QString& path, const CancelCheck& cancelled);

}  // namespace tavelin::ResumableSortExecutor
