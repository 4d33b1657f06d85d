#include "execution/LockFile.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"
#include "platform/SystemErrorText.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using tavelin::test::ScratchDir;
using tavelin::test::ScratchTmpfs;

namespace {

const LockFile::Settings plain{};

QByteArray ownPidLine()
{
    return QByteArray::number(qint64(::getpid())) + '\n';
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(LockFile, HoldsPidFileWithOwnerOnlyModeAndRemovesItOnceOnRelease)
{
    ScratchDir dir;
    const QString path = dir.file(QStringLiteral(".tavelin.lock"));
    auto lock = LockFile::tryAcquire(path, plain);
    ASSERT_TRUE(lock);
    EXPECT_EQ(contentOf(path), ownPidLine());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The own process is alive, so a second attempt in this process is refused like any other.
    EXPECT_FALSE(LockFile::tryAcquire(path, plain));
    EXPECT_EQ(contentOf(path), ownPidLine());

    lock->release();
    EXPECT_TRUE(lock->isReleased());
    EXPECT_FALSE(QFile::exists(path));

    // Someone else takes the lock now; releasing (or destroying) the old object must not touch it.
    auto next = LockFile::tryAcquire(path, plain);
    ASSERT_TRUE(next);
    lock->release();
    lock.reset();
    EXPECT_TRUE(QFile::exists(path));
    next.reset();  // destroying a held lock releases it
    EXPECT_FALSE(QFile::exists(path));
}

TEST(LockFile, ExistingFilesAreTakenOverOnlyWhenTheirHolderIsGone)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const QByteArray livePid = QByteArray::number(sleeper.processId()) + '\n';

    // viaLink: the name is a link to a file of that content elsewhere, which is never followed:
    // someone's lock, never opened, written or removed through it. flockHeld: someone holds the
    // file's flock, as every holder of a lock does.
    struct Case {
        const char* name;
        QByteArray content;
        bool takenOver;
        bool viaLink = false;
        bool flockHeld = false;
    };
    const Case cases[] = {
        {"pid above pid_max", "2147483647\n", true},
        {"a link to a file with a dead pid", "2147483647\n", false, true},
        {"a link to a file with the own pid", ownPidLine(), false, true},
        {"dead pid with blanks and plus sign", "  +2147483647 \n\n", true},
        {"living process", livePid, false},
        {"living process, its flock held", livePid, false, false, true},
        // A lock of this process that came back with its drive after a pull: none of its own locks
        // lacks its flock while held.
        {"own process, its flock free", ownPidLine(), true},
        {"own process, its flock held", ownPidLine(), false, false, true},
        // No readable owner: a lock file whose owner never reached the medium before a pull, or was
        // torn; a leftover once its flock is free.
        {"empty file", "", true},
        {"empty file, its flock held", "", false, false, true},
        {"not a number", "abc\n", true},
        {"number out of range", "99999999999\n", true},
        {"number out of range, its flock held", "99999999999\n", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString target =
            dir.write(c.viaLink ? QStringLiteral("Anderswo/pid") : QStringLiteral(".tavelin.lock"), c.content);
        const QString path = dir.file(QStringLiteral(".tavelin.lock"));
        if (c.viaLink) {
            ASSERT_TRUE(QFile::link(target, path));
        }
        const ino_t before = inodeOf(path);
        const ino_t targetBefore = inodeOf(target);
        UniqueFd holder;
        if (c.flockHeld) {
            holder = UniqueFd(::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        }
        auto lock = LockFile::tryAcquire(path, plain);
        EXPECT_EQ(bool(lock), c.takenOver);
        if (c.takenOver) {
            EXPECT_EQ(contentOf(path), ownPidLine());
        } else {
            EXPECT_EQ(contentOf(target), c.content);
            EXPECT_EQ(inodeOf(path), before);
            EXPECT_EQ(inodeOf(target), targetBefore);
        }
    }
    sleeper.kill();
    EXPECT_TRUE(sleeper.waitForFinished(60000)) << "never came: the end of the killed lock holder";
}

TEST(LockFile, DeadPidIsNotStaleWhileSomeoneHoldsTheFlock)
{
    // A holder whose pid we cannot see (another pid namespace) still holds the flock.
    ScratchDir dir;
    const QString path = dir.write(QStringLiteral(".tavelin.lock"), "2147483647\n");
    UniqueFd holder(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    EXPECT_FALSE(LockFile::tryAcquire(path, plain));
    EXPECT_EQ(contentOf(path), QByteArray("2147483647\n"));

    holder.reset();
    EXPECT_TRUE(LockFile::tryAcquire(path, plain));
}

namespace {
QString racePath;
std::unique_ptr<LockFile> racingWinner;
bool raceStarted = false;

void secondTakerRacesIn(const QString& path)
{
    if (raceStarted || path != racePath)
        return;
    raceStarted = true;  // the racing taker passes this hook without recursing
    racingWinner = LockFile::tryAcquire(path, LockFile::Settings{});
}
}  // namespace

TEST(LockFile, TwoTakersOfOneStaleLockNeverBothHoldIt)
{
    // The first taker is paused right after it probed the dead pid; a second taker takes the lock
    // over completely in that moment. The first one must then back off instead of removing the
    // second one's fresh lock.
    ScratchDir dir;
    racePath = dir.write(QStringLiteral("active-trash.lock"), "2147483647\n");
    raceStarted = false;
    LockFile::setTakeoverProbeHookForTesting(&secondTakerRacesIn);
    auto first = LockFile::tryAcquire(racePath, plain);
    LockFile::setTakeoverProbeHookForTesting(nullptr);

    ASSERT_TRUE(raceStarted);
    EXPECT_TRUE(racingWinner);
    EXPECT_FALSE(first);
    EXPECT_EQ(contentOf(racePath), ownPidLine());
    racingWinner.reset();
    EXPECT_FALSE(QFile::exists(racePath));
}

namespace {
std::unique_ptr<LockFile> takerOfTheFreshFile;
bool freshFileRaced = false;

void takerMeetsTheFreshFile(const QString& path)
{
    if (freshFileRaced || path != racePath)
        return;
    freshFileRaced = true;
    takerOfTheFreshFile = LockFile::tryAcquire(path, LockFile::Settings{});
}
}  // namespace

TEST(LockFile, AFreshLockTakenForALeftoverBeforeItsFlockIsNeverHeldTwice)
{
    // A file with no owner and a free flock is a leftover; a fresh lock is such a file for the
    // instant between its making and its flock. A taker that removes it then holds the lock, and
    // the maker must not believe it holds it too.
    ScratchDir dir;
    racePath = dir.file(QStringLiteral(".tavelin.lock"));
    freshFileRaced = false;
    LockFile::setCreatedHookForTesting(&takerMeetsTheFreshFile);
    auto maker = LockFile::tryAcquire(racePath, plain);
    LockFile::setCreatedHookForTesting(nullptr);

    ASSERT_TRUE(freshFileRaced);
    EXPECT_TRUE(takerOfTheFreshFile);
    EXPECT_FALSE(maker);
    EXPECT_EQ(contentOf(racePath), ownPidLine());
    takerOfTheFreshFile.reset();
    EXPECT_FALSE(QFile::exists(racePath));
}

TEST(LockFile, ParsesPidTexts)
{
    struct Case {
        QByteArray text;
        std::optional<qint32> pid;
    };
    const Case cases[] = {
        {"1234\n", 1234},          {" \t+42\r\n", 42},   {"-7", -7},
        {"2147483647", 2147483647}, {"2147483648", {}},  {"12a\n", {}},
        {"", {}},                   {"\n", {}},           {"++1", {}},
        {"+-1", {}},                {"1 2", {}},          {"0x10", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LockFile::parsePID(c.text), c.pid) << c.text.toStdString();
    EXPECT_EQ(LockFile::readPID(QStringLiteral("/nonexistent/.tavelin.lock")), std::nullopt);
}

TEST(LockFile, ContentThatCannotBeWrittenFailsACheckedLockAndLeavesNoFile)
{
    ScratchTmpfs disk(QStringLiteral("size=256k"));
    TAVELIN_REQUIRE_MOUNT(disk);
    {
        QFile filler(disk.file(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const QString path = disk.file(QStringLiteral("active-trash.lock"));
    try {
        LockFile::tryAcquire(path, LockFile::Settings{true, true});
        ADD_FAILURE() << "a lock without its pid was taken";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
    EXPECT_FALSE(QFile::exists(path));

    // The destination lock does not check its write: it holds the (empty) file and removes it.
    auto unchecked = LockFile::tryAcquire(path, plain);
    ASSERT_TRUE(unchecked);
    unchecked.reset();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(LockFile, AFolderThatCannotTakeTheFileIsAnErrorNotARunningRun)
{
    // Only an existing lock is someone's run. A read-only drive, a full one or a name the file
    // system refuses fails with its own German text, for both locks.
    struct Case {
        const char* name;
        QString options;  // of the scratch volume; empty for the ordinary scratch folder
        std::function<bool(ScratchTmpfs& volume)> prepare;
        QString lockName;
        int error;
    };
    const Case cases[] = {
        {"read-only volume", QStringLiteral("size=1M"), [](ScratchTmpfs& v) { return v.remountReadOnly(); },
         QStringLiteral(".tavelin.lock"), EROFS},
        {"no file can be made any more", QStringLiteral("size=1M,nr_inodes=2"),
         [](ScratchTmpfs& v) {
             v.write(QStringLiteral("last-inode"));
             return true;
         },
         QStringLiteral(".tavelin.lock"), ENOSPC},
        {"name too long", QStringLiteral("size=1M"), [](ScratchTmpfs&) { return true; }, QString(300, QLatin1Char('x')),
         ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTmpfs volume(c.options);
        TAVELIN_REQUIRE_MOUNT(volume);
        ASSERT_TRUE(c.prepare(volume));
        const QString path = volume.file(c.lockName);
        for (const LockFile::Settings& settings : {plain, LockFile::Settings{true, true}}) {
            try {
                LockFile::tryAcquire(path, settings);
                ADD_FAILURE() << "a lock was reported where none can be made";
            } catch (const PosixError& error) {
                EXPECT_EQ(error.code(), c.error);
                EXPECT_EQ(error.description(), systemErrorText(c.error));
            }
        }
        EXPECT_FALSE(QFile::exists(path));
    }
}
