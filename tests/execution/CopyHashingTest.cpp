#include "SortFixture.h"
#include "execution/CopyHashing.h"
#include "execution/ResumableSortError.h"
#include "platform/DurableIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace tavelin;
using namespace tavelin::test;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

QByteArray hex(const QByteArray& digest)
{
    return digest.toHex();
}

}  // namespace

TEST(CopyHashing, BlocksHandedToTheHashingThreadGiveTheDigestOfTheStreamInOrder)
{
    // The buffers go round: a hasher that gave a buffer back before hashing it, or hashed the queue
    // out of order, would hash bytes of a later block. Few buffers and many blocks make every buffer
    // come back several times.
    const QByteArray million = photoBytes(1'000'000, 7);
    const QByteArray millionDigest = hex(RSE::sha256(ScratchDir().write(QStringLiteral("m"), million)));
    const QByteArray large = photoBytes(8 * (1 << 20) + 5, 8);
    const QByteArray largeDigest = hex(RSE::sha256(ScratchDir().write(QStringLiteral("l"), large)));
    struct Case {
        const char* name;
        QByteArray stream;
        std::size_t bufferSize;
        int buffers;
        std::size_t block;  // bytes per hand-over, the last one shorter
        QByteArray digest;  // hex
    };
    const Case cases[] = {
        {"nothing handed over", {}, 64, 2, 64, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"one block", "abc", 64, 2, 64, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"blocks of one byte", "abc", 64, 1, 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"many blocks through two buffers", million, 4096, 2, 4096, millionDigest},
        {"blocks shorter than their buffers", million, 65536, 3, 1000, millionDigest},
        // Filled faster than hashed: a buffer handed out again while hashed would be overwritten.
        {"large blocks through two buffers", large, 1 << 20, 2, 1 << 20, largeDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RSE::BlockHasher hasher(c.bufferSize, c.buffers);
        for (qsizetype at = 0; at < c.stream.size(); at += qsizetype(c.block)) {
            const std::size_t n = std::min<std::size_t>(c.block, std::size_t(c.stream.size() - at));
            char* buffer = hasher.take();
            std::memcpy(buffer, c.stream.constData() + at, n);
            hasher.hand(buffer, n);
        }
        // An empty hand-over (a read at the end) adds nothing.
        hasher.hand(hasher.take(), 0);
        EXPECT_EQ(hex(hasher.finish()), c.digest);
    }
}

TEST(CopyHashing, AHasherLeftUnfinishedStopsAndItsBuffersServeTheNext)
{
    // A copy that fails halfway drops its hasher with blocks still queued; the next file's hasher
    // takes the same buffers from the pool and must hash its own bytes only.
    const QByteArray stream = photoBytes(300'000, 3);
    {
        RSE::BlockHasher abandoned(4096, 2);
        for (int i = 0; i < 5; ++i) {
            char* buffer = abandoned.take();
            std::memset(buffer, 'x', 4096);
            abandoned.hand(buffer, 4096);
        }
    }
    RSE::BlockHasher hasher(4096, 2);
    for (qsizetype at = 0; at < stream.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, std::size_t(stream.size() - at));
        char* buffer = hasher.take();
        std::memcpy(buffer, stream.constData() + at, n);
        hasher.hand(buffer, n);
    }
    EXPECT_EQ(hasher.finish(), RSE::sha256(ScratchDir().write(QStringLiteral("s"), stream)));
}

TEST(CopyHashing, ReadBackGivesTheFilesDigestOrItsFailure)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        qint64 size;          // of the file read back; -1 for a folder
        bool cancelled;       // the run's flag, set from the start
        bool cancellable;     // asked for the result as a wait that a cancellation may end
        const char* failure;  // nullptr: the file's digest
    };
    const Case cases[] = {
        {"empty file", 0, false, true, nullptr},
        {"one byte less than a block", RSE::hashBlockSize - 1, false, true, nullptr},
        {"three blocks and a bit", 3 * RSE::hashBlockSize + 17, false, true, nullptr},
        // The caller was busy with the next file and reports the cancellation there.
        {"a cancellation while nobody waits for it", 3 * RSE::hashBlockSize + 17, true, false, nullptr},
        {"a folder cannot be read", -1, false, true, "posix"},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++seed;
        const QString path = c.size < 0 ? dir.mkdir(QStringLiteral("folder%1").arg(seed))
                                        : dir.write(QStringLiteral("file%1").arg(seed), photoBytes(c.size, seed));
        const UniqueFd fd = DurableIO::open(path, O_RDONLY | O_CLOEXEC);
        RSE::ReadBackDigest readBack(fd.get(), path, [cancelled = c.cancelled] { return cancelled; });
        if (!c.failure) {
            EXPECT_EQ(readBack.result(c.cancellable), RSE::sha256(path));
            continue;
        }
        try {
            readBack.result(c.cancellable);
            ADD_FAILURE() << "no failure";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), EISDIR);
            EXPECT_EQ(error.path(), path);
        }
    }
}

TEST(CopyHashing, AReadCancelledBetweenBlocksEndsCancelled)
{
    ScratchDir dir;
    const QString path = dir.write(QStringLiteral("file"), photoBytes(3 * RSE::hashBlockSize, 1));
    const UniqueFd fd = DurableIO::open(path, O_RDONLY | O_CLOEXEC);
    int calls = 0;
    EXPECT_THROW(RSE::hashedWhileRead(fd.get(), path, [&] { return ++calls == 2; }), OperationCancelled);
    EXPECT_EQ(calls, 2);
}
