/*
 * Checks how files are fingerprinted and hashed before they are moved, and how bytes are written
 * out in full. Each test builds real files in a scratch folder, then compares what
 * FileIdentity::capture and FileIntegrity report with values obtained separately through lstat or
 * QCryptographicHash. Refusals arrive as exceptions, so those tests catch them and check kind and
 * text, with ADD_FAILURE marking the path where nothing was thrown. The write test goes through a
 * pipe with a second thread reading, where closing, joining and restoring the signal handler must
 * happen in a fixed order.
 */
#include "execution/trash/FileIntegrity.h"
#include "execution/trash/TrashModel.h"

#include "platform/DurableIO.h"
#include "platform/Volumes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace tavelin;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString oneShotSha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Sets access and modification time to the same value, on a link itself rather than its target.
// The kernel stamps the status-change time on its own, so that one cannot be put back this way. A
// failed ASSERT leaves only this helper; the calling test runs on.
void setModificationTime(const QString& path, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(FileIdentityCapture, TakesTheNumbersTimesAndHashOfARegularFile)
{
    test::ScratchDir dir;
    const QString empty = dir.write(QStringLiteral("Ordner/leer.JPG"));
    // The detour through "./.." names the same file, so the path check below shows that capture
    // cleans the path it is given.
    const FileIdentity identity = FileIdentity::capture(dir.path() + QStringLiteral("/Ordner/./../Ordner/leer.JPG"), true);
    EXPECT_EQ(identity.size, 0);
    EXPECT_EQ(identity.sha256, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(identity.path, empty);  // standardized, links not resolved
    EXPECT_EQ(identity.linkCount, 1u);
    EXPECT_EQ(identity.volumeUUID, Volumes::uuid(empty));  // absent where the volume has none
    EXPECT_FALSE(identity.bookmarkData || identity.documentIdentifier || identity.resourceIdentifier
                 || identity.generationIdentifier);

    // lstat supplies the expected numbers independently of capture. Reading the file for its hash
    // changes neither modification nor status-change time, so both must agree exactly.
    struct stat status {};
    ASSERT_EQ(::lstat(native(empty).constData(), &status), 0);
    EXPECT_EQ(identity.device, std::uint64_t(status.st_dev));
    EXPECT_EQ(identity.inode, std::uint64_t(status.st_ino));
    EXPECT_EQ(identity.modificationSeconds, status.st_mtim.tv_sec);
    EXPECT_EQ(identity.modificationNanoseconds, status.st_mtim.tv_nsec);
    EXPECT_EQ(identity.statusChangeSeconds, status.st_ctim.tv_sec);
    EXPECT_EQ(identity.statusChangeNanoseconds, status.st_ctim.tv_nsec);

    // Across the 4 MiB block boundary the streamed hash equals the one-shot hash.
    for (const qint64 size : {FileIntegrity::hashBlockSize - 1, FileIntegrity::hashBlockSize, FileIntegrity::hashBlockSize + 1,
                              2 * FileIntegrity::hashBlockSize + 7}) {
        QByteArray bytes(size, '\0');
        // The low byte of i * 131 repeats every 256 bytes; the XOR with i >> 13 alters that
        // pattern every 8192 bytes. Byte 1 is 131, while byte 8193 is 131 ^ 1 = 130.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131) ^ (i >> 13));
        const QString file = dir.write(QStringLiteral("big.CR2"), bytes);
        const FileIdentity big = FileIdentity::capture(file, true);
        EXPECT_EQ(big.size, size);
        EXPECT_EQ(big.sha256, oneShotSha256(bytes)) << size;
        EXPECT_EQ(FileIntegrity::sha256Hex(bytes), oneShotSha256(bytes)) << size;
    }
}

TEST(FileIdentityCapture, RefusesWhatIsNotOneRegularFile)
{
    test::ScratchDir dir;
    const QString target = dir.write(QStringLiteral("a.JPG"), "x");
    // The target is a valid regular file, so a refusal can only come from looking at the link
    // itself.
    ASSERT_EQ(::symlink(native(target).constData(), native(dir.file(QStringLiteral("link.JPG"))).constData()), 0);
    // Expected as unsupportedItem, not fileUnavailable: the link exists even though its target
    // does not. Only a name with nothing behind it, like missing.JPG, counts as unavailable.
    ASSERT_EQ(::symlink("missing", native(dir.file(QStringLiteral("dangling.JPG"))).constData()), 0);
    dir.mkdir(QStringLiteral("folder.JPG"));
    ASSERT_EQ(::mkfifo(native(dir.file(QStringLiteral("fifo.JPG"))).constData(), 0600), 0);
    const QString linked = dir.write(QStringLiteral("b.CR2"), "y");
    // Raises the link count of b.CR2 to 2, which is refused or accepted depending on the second
    // argument of capture.
    ASSERT_EQ(::link(native(linked).constData(), native(dir.file(QStringLiteral("b-link.CR2"))).constData()), 0);

    using K = TrashTransactionError::Kind;
    const struct {
        const char* name;
        bool requireSingleLink;
        K kind;
        const char* text;
    } cases[] = {
        {"link.JPG", false, K::unsupportedItem, "„link.JPG“ ist keine unterstützte reguläre Datei."},
        {"dangling.JPG", false, K::unsupportedItem, "„dangling.JPG“ ist keine unterstützte reguläre Datei."},
        {"folder.JPG", false, K::unsupportedItem, "„folder.JPG“ ist keine unterstützte reguläre Datei."},
        {"fifo.JPG", false, K::unsupportedItem, "„fifo.JPG“ ist keine unterstützte reguläre Datei."},
        {"missing.JPG", false, K::fileUnavailable, "„missing.JPG“ ist nicht mehr erreichbar."},
        {"b.CR2", true, K::multipleHardLinks,
         "„b.CR2“ besitzt mehrere Hardlinks und wurde aus Sicherheitsgründen ausgeschlossen."},
    };
    for (const auto& c : cases) {
        try {
            FileIdentity::capture(dir.file(QString::fromUtf8(c.name)), c.requireSingleLink);
            ADD_FAILURE() << c.name << " captured";
        } catch (const TrashTransactionError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.description(), QString::fromUtf8(c.text));
        }
    }
    // Without the single-link requirement the hard-linked file is captured with its count.
    EXPECT_EQ(FileIdentity::capture(linked, false).linkCount, 2u);
}

TEST(FileIdentityCapture, AnyChangeOfTimesOrContentBreaksTheMatch)
{
    test::ScratchDir dir;
    const QString file = dir.write(QStringLiteral("IMG_1.JPG"), "contents");
    setModificationTime(file, 1718435100, 250000000);
    const FileIdentity before = FileIdentity::capture(file, true);
    // Two captures of an untouched file must match, or the failed matches below would prove
    // nothing.
    EXPECT_TRUE(before.matches(FileIdentity::capture(file, true)));

    // Only the nanoseconds of the modification time change.
    setModificationTime(file, 1718435100, 250000001);
    EXPECT_FALSE(before.matches(FileIdentity::capture(file, true)));

    // A chmod changes only the status-change time; wait until the clock moves on.
    const FileIdentity beforeChmod = FileIdentity::capture(file, true);
    FileIdentity afterChmod;
    // At most 200 rounds of 5 ms, about a second of sleeping. The mode alternates between 0600 and
    // 0644, and the loop ends once either part of the status-change time differs.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(::chmod(native(file).constData(), attempt % 2 ? 0644 : 0600), 0);
        afterChmod = FileIdentity::capture(file, true);
        if (afterChmod.statusChangeNanoseconds != beforeChmod.statusChangeNanoseconds
            || afterChmod.statusChangeSeconds != beforeChmod.statusChangeSeconds)
            break;
    }
    // Equal hashes show that the content stayed the same, so the failed match comes from metadata
    // alone.
    EXPECT_EQ(afterChmod.sha256, beforeChmod.sha256);
    EXPECT_FALSE(beforeChmod.matches(afterChmod));

    // Same size and times restored, other bytes: only the hash tells.
    const FileIdentity original = FileIdentity::capture(file, true);
    // Both texts are eight bytes long, so the size cannot give the change away.
    dir.write(QStringLiteral("IMG_1.JPG"), "CONTENTS");
    setModificationTime(file, original.modificationSeconds, original.modificationNanoseconds);
    const FileIdentity rewritten = FileIdentity::capture(file, true);
    EXPECT_EQ(rewritten.size, original.size);
    // Compared directly because the status-change time can move with the rewrite too; a failed
    // match alone would not show that the hash differs.
    EXPECT_NE(rewritten.sha256, original.sha256);
    EXPECT_FALSE(original.matches(rewritten));
}

TEST(FileIntegrityHash, NeverBlocksOnAFifoOrFollowsALink)
{
    test::ScratchDir dir;
    const QString fifo = dir.file(QStringLiteral("swapped.JPG"));
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    // Hashing is what runs after the type check of a capture: a FIFO put in place of the file
    // in between must fail at once instead of waiting for a writer.
    try {
        FileIntegrity::sha256HexOfFile(fifo);
        ADD_FAILURE() << "hashed a FIFO";
    } catch (const TrashTransactionError& error) {
        EXPECT_EQ(error.kind(), TrashTransactionError::Kind::unsupportedItem);
    }

    const QString target = dir.write(QStringLiteral("real.JPG"), "x");
    const QString link = dir.file(QStringLiteral("link.JPG"));
    ASSERT_EQ(::symlink(native(target).constData(), native(link).constData()), 0);
    try {
        FileIntegrity::sha256HexOfFile(link);
        ADD_FAILURE() << "followed a link";
    } catch (const TrashTransactionError& error) {
        // Hashing reports a link as unavailable, whereas capture calls it unsupported. The payload
        // carries the bare file name, not the full path.
        EXPECT_EQ(error.kind(), TrashTransactionError::Kind::fileUnavailable);
        EXPECT_EQ(error.payload(), QStringLiteral("link.JPG"));
    }

    // A folder opens read-only but cannot be read as a file.
    EXPECT_THROW(FileIntegrity::sha256HexOfFile(dir.mkdir(QStringLiteral("folder"))), TrashTransactionError);
}

namespace {
// Must be a real function: the default action of SIGALRM ends the process, and an ignored signal
// would not interrupt the write.
void ignoreAlarm(int) {}
}  // namespace

TEST(FileIntegrityWriteAll, DeliversEveryByteOnceThroughSignalsAndShortWrites)
{
    // A pipe smaller than the data forces short writes; SIGALRM without SA_RESTART interrupts
    // the blocked write (EINTR) while a reader drains the pipe slowly.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096);

    // 1 MiB against a 4096-byte pipe, so the writer has to wait for the reader many times. Adding
    // i >> 8 makes neighbouring 256-byte runs differ: byte 0 is 0, byte 256 is 1, which exposes
    // lost or repeated pieces.
    QByteArray data(1 << 20, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 8));

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ignoreAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    // First expiry and interval are both 2000 microseconds, so the signal keeps arriving during
    // the whole transfer.
    itimerval timer{{0, 2000}, {0, 2000}};
    ::setitimer(ITIMER_REAL, &timer, nullptr);

    // Belongs to the reader thread until join; the test may look at it only afterwards.
    QByteArray received;
    std::thread reader([&] {
        char buffer[3000];
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, n);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else if (n == 0 || errno != EINTR) {
                // Reached at end of file or on a real error; an interrupted read goes round again.
                break;
            }
        }
    });
    // Block SIGALRM in the reader's favour is not needed: both threads retry EINTR.
    EXPECT_NO_THROW(FileIntegrity::writeAll(writeEnd.get(), data));
    // The reader sees end of file only when the write end is closed. Joining first would wait
    // forever.
    writeEnd.reset();
    reader.join();

    // A zero value stops the timer. This comes before the old handler is restored, since a late
    // SIGALRM under the default action would kill the test process.
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);

    // Nothing to write is no error; a failing descriptor is.
    EXPECT_NO_THROW(FileIntegrity::writeAll(-1, nullptr, 0));
    // Linux offers /dev/full as a device on which writes fail with ENOSPC; where it is missing or
    // not writable this part is skipped.
    if (::access("/dev/full", W_OK) == 0) {
        UniqueFd full = DurableIO::open(QStringLiteral("/dev/full"), O_WRONLY);
        try {
            FileIntegrity::writeAll(full.get(), QByteArray("line\n"));
            ADD_FAILURE() << "a write to a full device reported success";
        } catch (const PosixError& error) {
            // A failed write surfaces as PosixError with the errno value, not as the
            // TrashTransactionError that hashing throws.
            EXPECT_EQ(error.code(), ENOSPC);
        }
    }
}
