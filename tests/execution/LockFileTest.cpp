#include "execution/LockFile.h"
#include "support/CardDrive.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"
#include "platform/SystemErrorText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using tavelin::test::CardDrive;
using tavelin::test::CardFileSystem;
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

// A camera card's exFAT through FUSE, a file system without hard links (nor symbolic links),
// plugged into a folder of `reader` for as long as the card is there. The folder it is mounted
// on; empty where no card can be made or mounted here (no root, no mount.exfat-fuse).
QString plugInto(CardDrive& card, const ScratchDir& reader)
{
    if (!card.ready())
        return {};
    const QString folder = reader.mkdir(QStringLiteral("EOS_DIGITAL"));
    return card.plugIn(folder) ? folder : QString();
}

// A new empty folder on the card mounted at `cardFolder`, so every case meets a folder of its own.
QString freshFolderOn(const QString& cardFolder)
{
    const QString folder = cardFolder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128);
    return QDir().mkdir(folder) ? folder : QString();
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

namespace {

// A lock's folder: an ordinary one of the machine's disk, or a card's exFAT through FUSE, which
// has no hard links (nor symbolic links), so a lock is made at its name there.
enum class Place { folder, exfatCard };

const char* nameOf(Place place)
{
    return place == Place::folder ? "an ordinary folder" : "a card's exFAT";
}

// A process of its own holding the flock of the file at `path` (whatever it holds), as a lock's
// holder does, until the object goes.
class FlockHolder {
public:
    explicit FlockHolder(const QString& path)
    {
        m_process.start(tavelin::test::testToolPath(QStringLiteral("trash_lock_holder")),
                        {QStringLiteral("--flock"), path});
        m_holds = m_process.waitForReadyRead(60000) && m_process.readLine().trimmed() == "held";
    }
    ~FlockHolder()
    {
        m_process.kill();
        m_process.waitForFinished(60000);
    }
    bool holds() const { return m_holds; }

private:
    QProcess m_process;
    bool m_holds = false;
};

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace

TEST(LockFile, AFileAtTheNameIsTakenOverExactlyWhenItsFlockIsFree)
{
    // A number a lock file names is no one's word: after a reboot it belongs to whatever program got
    // it, and one written on another computer names nothing here. Only the flock tells.
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const std::shared_ptr<void> endSleeper(nullptr, [&](void*) {
        sleeper.kill();
        sleeper.waitForFinished(60000);
    });
    const QByteArray livePid = QByteArray::number(sleeper.processId()) + '\n';

    // viaLink: the name is a link to a file of that content elsewhere, which is never followed:
    // someone's lock, never opened, written or removed through it.
    struct Owner {
        const char* name;
        QByteArray content;
        bool viaLink = false;
    };
    const Owner owners[] = {
        {"a live unrelated process", livePid},
        // Whatever it was there, here it is a live process: 1 lives on every computer.
        {"another computer's number", "1\n"},
        // A lock of this process that came back with its drive after a pull: none of its own locks
        // lacks its flock while held.
        {"this process", ownPidLine()},
        {"a number above pid_max", "2147483647\n"},
        {"a number with blanks and a plus sign", "  +2147483647 \n\n"},
        // No readable owner: a lock file whose owner never reached the medium, or was torn.
        {"no owner: an empty file", ""},
        {"not a number", "abc\n"},
        {"a number out of range", "99999999999\n"},
        {"a link to a file with a dead number", "2147483647\n", true},
        {"a link to a file with this process's number", ownPidLine(), true},
    };
    const ScratchDir reader;
    CardDrive card(CardFileSystem::exFat);
    const QString cardFolder = plugInto(card, reader);
    for (const Place place : {Place::folder, Place::exfatCard}) {
        if (place == Place::exfatCard && cardFolder.isEmpty())
            GTEST_SKIP() << "cannot mount an exFAT image through FUSE here (needs mount.exfat-fuse and root)";
        for (const Owner& owner : owners) {
            for (const bool flockHeld : {false, true}) {
                if (owner.viaLink && (flockHeld || place == Place::exfatCard))
                    continue;  // a link is never taken whoever holds what; exFAT has none
                SCOPED_TRACE(std::string(nameOf(place)) + ", " + owner.name
                             + (flockHeld ? ", its flock held by another process" : ", its flock free"));
                ScratchDir scratch;
                const QString folder = place == Place::folder ? scratch.path() : freshFolderOn(cardFolder);
                const QString path = folder + QStringLiteral("/.tavelin.lock");
                const QString target = owner.viaLink ? folder + QStringLiteral("/Anderswo-pid") : path;
                {
                    QFile file(target);
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    ASSERT_EQ(file.write(owner.content), owner.content.size());
                }
                if (owner.viaLink) {
                    ASSERT_TRUE(QFile::link(target, path));
                }
                const QStringList before = entriesOf(folder);
                const ino_t inode = inodeOf(path);
                std::optional<FlockHolder> holder;
                if (flockHeld) {
                    holder.emplace(target);
                    ASSERT_TRUE(holder->holds());
                }
                const bool takenOver = !flockHeld && !owner.viaLink;
                std::unique_ptr<LockFile> lock;
                try {
                    lock = LockFile::tryAcquire(path, LockFile::Settings{true, true});
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "failed: " << error.what();
                }
                EXPECT_EQ(bool(lock), takenOver);
                if (takenOver) {
                    EXPECT_EQ(contentOf(path), ownPidLine());
                } else {
                    EXPECT_EQ(contentOf(target), owner.content);
                    EXPECT_EQ(inodeOf(path), inode);
                }
                EXPECT_EQ(entriesOf(folder), before) << "nothing but the lock, no temporary file";
                lock.reset();
                holder.reset();
            }
        }
    }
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
bool freshFileAtTheName = false;
bool raceAtTheName = false;  // wait for the file made at the lock's name itself

void takerMeetsTheFreshFile(const QString& path)
{
    if (freshFileRaced || path != racePath || (raceAtTheName && !QFile::exists(path)))
        return;
    freshFileRaced = true;
    freshFileAtTheName = QFile::exists(path);
    takerOfTheFreshFile = LockFile::tryAcquire(path, LockFile::Settings{});
}
}  // namespace

TEST(LockFile, AFreshLockTakenForALeftoverBeforeItsFlockIsNeverHeldTwice)
{
    // A file with a free flock is a leftover; a fresh lock is such a file for the instant between
    // its making and its flock: under its temporary name, or at the lock's name itself where the
    // file system has no hard links. A taker that comes then holds the lock, and the maker must not
    // believe it holds it too, nor leave its temporary file behind.
    const ScratchDir reader;
    CardDrive card(CardFileSystem::exFat);
    const QString cardFolder = plugInto(card, reader);
    for (const Place place : {Place::folder, Place::exfatCard}) {
        if (place == Place::exfatCard && cardFolder.isEmpty())
            GTEST_SKIP() << "cannot mount an exFAT image through FUSE here (needs mount.exfat-fuse and root)";
        SCOPED_TRACE(nameOf(place));
        ScratchDir dir;
        const QString folder = place == Place::folder ? dir.path() : freshFolderOn(cardFolder);
        racePath = folder + QStringLiteral("/.tavelin.lock");
        freshFileRaced = false;
        // The card first refuses the link of a file made under its temporary name.
        raceAtTheName = place == Place::exfatCard;
        LockFile::setCreatedHookForTesting(&takerMeetsTheFreshFile);
        auto maker = LockFile::tryAcquire(racePath, plain);
        LockFile::setCreatedHookForTesting(nullptr);

        ASSERT_TRUE(freshFileRaced);
        // Where hard links are, nothing stands at the name before its flock and owner.
        EXPECT_EQ(freshFileAtTheName, raceAtTheName);
        EXPECT_TRUE(takerOfTheFreshFile);
        EXPECT_FALSE(maker);
        EXPECT_EQ(contentOf(racePath), ownPidLine());
        EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral(".tavelin.lock")});
        takerOfTheFreshFile.reset();
        EXPECT_FALSE(QFile::exists(racePath));
    }
}

TEST(LockFile, TheTemporaryFileOfATakeCutShortIsRemovedByTheNextHolder)
{
    // A pull or a power cut between a lock's making and its link leaves its temporary file; it is
    // Tavelin's own by its name, and the next holder of that lock removes it. Names of others stay.
    ScratchDir dir;
    const QString cutShort = dir.write(QStringLiteral("..tavelin.lock.tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), "4242\n");
    const QString ofTheTrashLock = dir.write(QStringLiteral(".active-trash.lock.tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString notOurs = dir.write(QStringLiteral("..tavelin.lock.tmp-Urlaub"));
    auto lock = LockFile::tryAcquire(dir.file(QStringLiteral(".tavelin.lock")), LockFile::Settings{true, true});
    ASSERT_TRUE(lock);
    EXPECT_FALSE(QFile::exists(cutShort));
    EXPECT_TRUE(QFile::exists(ofTheTrashLock)) << "another lock's file is that lock's holder's";
    EXPECT_TRUE(QFile::exists(notOurs));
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
