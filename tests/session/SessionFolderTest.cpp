// The session folder as the store holds it: on the drive it was claimed on, never made anew on
// another; and each session file known as the store left it, by its change time and by its last
// bytes, each of which tells a write the other misses.
#include "SessionFixtures.h"

#include "platform/DurableIO.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"
#include "support/BtrfsDrive.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

const QUuid sessionA = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid sessionB = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));

// Writes bytes over a file in place at `offset` (same file, same length where the bytes fit).
void writeAt(const QString& path, qint64 offset, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const UniqueFd file(fd);
    ASSERT_EQ(::pwrite(file.get(), bytes.constData(), size_t(bytes.size()), off_t(offset)), bytes.size());
}

// A session of many photos with long names: its snapshot and journal run well past the last bytes
// the store keeps of them.
SortSession longSession()
{
    QList<PhotoItem> photos;
    for (int i = 0; i < 60; ++i)
        photos.append(photo(QStringLiteral("/p/Ein recht langer Name für das Foto Nummer %1.jpg").arg(i)));
    return session(sessionA, photos);
}

// What the store says when the stick its session folder lives on is not plugged in.
QString stickGone(const QString& folder)
{
    return "Der Datenträger „stick“ mit dem Sitzungsordner „" + folder
           + "“ ist nicht angeschlossen. Tavelin sichert erst wieder, wenn er dort wieder angeschlossen ist.";
}

}  // namespace

// The store knows each file by its change time and by its last bytes, and a journal by the digest
// of its whole content too. Where the change time ticks coarsely (a clock that never ticks here), a
// write in its tick is told by the last bytes of the file, an earlier line written over too, the
// last line kept, and a journal's line before its last bytes by the digest; a write before the last
// bytes in a later tick is told by the change time. Each row is told by one of them only.
TEST(SessionFolder, EachGuardTellsAWriteTheOtherMisses)
{
    struct Row {
        const char* name;
        bool journal;     // the journal, else the snapshot
        bool clockTicks;  // false: one change-time tick for the whole row
        bool atTheEnd;    // written over in its last bytes, else at its start
    };
    const Row rows[] = {
        {"journal: its first line written over at the same length, a later tick", true, true, false},
        {"journal: an earlier line written over within one tick, the last kept", true, false, true},
        {"journal: its first line written over at the same length within one tick", true, false, false},
        {"snapshot: its start written over at the same length, a later tick", false, true, false},
        {"snapshot: its end written over within one tick", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        SessionStore::ChangeTime stoppedClock;
        if (!row.clockTicks)
            stoppedClock = [](const struct stat&) { return qint64(0); };
        SessionStore store(dir.path(), {}, {}, stoppedClock);
        SortSession s = longSession();
        store.saveSnapshot(s);
        for (qint64 i = 0; i < 40; ++i)
            store.append(SessionEvent::Kind::decision, {s.photos[i].sourceURL}, PhotoDecision::keep, std::nullopt,
                         i + 1, 0, sessionA);
        ASSERT_TRUE(store.sessionFilesIntact(sessionA));

        const QString file = row.journal ? store.journalPath(sessionA) : store.snapshotPath(sessionA);
        const QByteArray before = DurableIO::readFile(file);
        ASSERT_GT(before.size(), 2 * 4096) << "the file ends past its last bytes kept";
        qint64 at = 0;
        if (row.atTheEnd) {
            // The journal's second-to-last line; the snapshot's last bytes but its closing brace.
            at = row.journal ? before.lastIndexOf('\n', before.size() - 2) - 40 : before.size() - 40;
        } else {
            at = 10;
            if (row.clockTicks) {
                ASSERT_NO_FATAL_FAILURE(waitForTheChangeClockToPass(file));
            }
        }
        const QByteArray original = before.mid(at, 8);
        QByteArray changed = original;
        for (char& c : changed)
            c = c == 'x' ? 'y' : 'x';
        ASSERT_NO_FATAL_FAILURE(writeAt(file, at, changed));
        ASSERT_EQ(QFileInfo(file).size(), before.size());
        EXPECT_FALSE(store.sessionFilesIntact(sessionA));
    }
}

// The session folder lies on a drive (mounted on a folder of the user's) that goes during the
// review: pulled while the store holds the folder, or another drive mounted in its place. Nothing
// is made on the disk beneath the empty mount folder nor on the other drive; every write is
// refused naming the drive, until the drive is back, and then everything acknowledged is found.
TEST(SessionFolder, AFolderWhoseDriveWentIsNeverMadeAnewElsewhere)
{
    struct Row {
        const char* name;
        bool anotherDrive;  // another drive mounted where it was
    };
    const Row rows[] = {{"the drive pulled", false}, {"another drive mounted in its place", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchTmpfs drive, other;
        TAVELIN_REQUIRE_MOUNT(drive);
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        const QByteArray mountPoint = QFile::encodeName(stick);
        ASSERT_EQ(
            ::mount(QFile::encodeName(drive.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr), 0);
        const QString folder = stick + "/Tavelin/Sessions";
        SessionStore store(folder);
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg")});
        store.saveSnapshot(s);
        ASSERT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, sessionA),
            1);

        // Pulled at once, as a drive taken out is, while the store holds its folder.
        ASSERT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
        if (row.anotherDrive) {
            ASSERT_EQ(
                ::mount(QFile::encodeName(other.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr),
                0);
        }
        const QString refusal = stickGone(folder);
        const std::function<void()> writes[] = {
            [&] {
                store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                             sessionA);
            },
            [&] {
                s.lastEventSequence = 1;
                s.revision = 0;
                store.saveSnapshot(s);
            },
        };
        for (const auto& write : writes) {
            try {
                write();
                ADD_FAILURE() << "written while the drive is gone";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone);
                EXPECT_EQ(error.description(), refusal);
            }
        }
        // Its files are not lost but out of reach: no fresh snapshot is asked for.
        try {
            store.sessionFilesIntact(sessionA);
            ADD_FAILURE() << "the session's files checked while the drive is gone";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.description(), refusal);
        }
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was made in the drive's place";
        if (row.anotherDrive) {
            ASSERT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
        }
        ASSERT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was made on the disk beneath";

        // Back: the review goes on where it was.
        ASSERT_EQ(
            ::mount(QFile::encodeName(drive.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr), 0);
        EXPECT_TRUE(store.sessionFilesIntact(sessionA));
        EXPECT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1, sessionA),
            2);
        const auto restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->decidedCount(), 2);
        EXPECT_EQ(restarted->lastEventSequence, 2);
        ASSERT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
    }
}

// Started while the session folder's drive is absent (its mount folder, named in the system's file
// system table, empty on the disk beneath): whatever comes first, the start-up lookup, the start's
// claim, a decision or a snapshot, it is refused naming the drive, and nothing is made beneath.
// Once the drive is there, its older session is offered and saving goes on on it.
TEST(SessionFolder, AFolderInAnEmptyDriveFolderIsNeverMadeBeneathIt)
{
    const QUuid older = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));
    struct Row {
        const char* name;
        std::function<void(SessionStore&)> first;
    };
    const Row rows[] = {
        {"the start-up lookup", [](SessionStore& store) { store.lookUpResumable(); }},
        {"the start's claim", [](SessionStore& store) { store.claim(); }},
        {"a decision",
         [&](SessionStore& store) {
             store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 0, older);
         }},
        {"a snapshot", [](SessionStore& store) { store.saveSnapshot(session(sessionA, {photo("/p/x.jpg")})); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchTmpfs drive;
        TAVELIN_REQUIRE_MOUNT(drive);
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        const QString table = home.write("fstab", "LABEL=stick " + QFile::encodeName(stick) + " vfat noauto,user 0 0\n");
        Volumes::setFileSystemTablePathForTesting(table);
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        const QString folder = stick + "/Tavelin/Sessions";
        SortSession s = session(older, {photo("/p/a.jpg"), photo("/p/b.jpg")});
        DriveOnFolder plugged(drive, stick);
        ASSERT_TRUE(plugged.pluggedIn());
        {
            SessionStore earlier(folder);
            earlier.saveSnapshot(s);
            earlier.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, older);
        }
        ASSERT_TRUE(plugged.pull());

        SessionStore store(folder);
        try {
            row.first(store);
            ADD_FAILURE() << "went on without the drive";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone);
            EXPECT_EQ(error.description(), stickGone(folder));
        }
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was made beneath the empty mount folder";

        ASSERT_TRUE(plugged.plugIn());
        const std::optional<SortSession> offered = store.lookUpResumable().session;
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->id, older);
        EXPECT_EQ(offered->decidedCount(), 1);
        EXPECT_EQ(store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 0, older),
                  2);
        EXPECT_EQ(SessionStore(folder).loadLatestIncomplete()->decidedCount(), 2);
    }
}

// A write that fails as the session folder's drive goes (it turned read-only, then was pulled, in the
// moment of the write): the refusal names the drive that is gone, not the system's reason for the
// failed write, for a decision as for a snapshot.
TEST(SessionFolder, AWriteThatFailsAsTheDriveGoesNamesTheDrive)
{
    for (const bool snapshot : {true, false}) {
        SCOPED_TRACE(snapshot ? "a snapshot" : "a decision");
        ScratchTmpfs drive;
        TAVELIN_REQUIRE_MOUNT(drive);
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        const QByteArray mountPoint = QFile::encodeName(stick);
        ASSERT_EQ(
            ::mount(QFile::encodeName(drive.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr), 0);
        const QString folder = stick + "/Sessions";
        SessionStore store(folder);
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")});
        store.saveSnapshot(s);
        ASSERT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, sessionA),
            1);
        bool pulled = false;
        store.setBeforeWriteForTesting([&](const QString&) {
            if (pulled)
                return;
            pulled = true;
            ASSERT_TRUE(drive.remountReadOnly());
            ASSERT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
        });
        try {
            if (snapshot) {
                s.revision = 0;
                store.saveSnapshot(s);
            } else {
                store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                             sessionA);
            }
            ADD_FAILURE() << "written";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone) << error.description().toStdString();
        }
    }
}

namespace {

// Whether a process waits for an flock on the file of that inode (a line "N: -> FLOCK …" in
// /proc/locks): the waiter has the file open and goes on the moment the lock is let go.
bool flockAwaitedOn(ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray file = ':' + QByteArray::number(quint64(inode));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 6 && fields[1] == "->" && fields[2] == "FLOCK" && fields[6].endsWith(file))
            return true;
    }
    return false;
}

}  // namespace

// The session folder's drive pulled in the middle of a save or of the lookup's reading of the
// folder, lazily (it went read-only as it went, so nothing more reaches it) or for real (its file
// system shut down without writing out its log, as a stick pulled without eject): what failed there,
// and every read of the folder after it (the lookup, the check of the session's files, a decision,
// a snapshot, the journal's highest number a loaded document asks), names the drive as gone, never
// the folder as unreadable, a file as missing or a line as uncertain, and the lookup never passes
// the drive's sessions over as if there were none. So does the reading anew of a session another
// process went on with: neither its snapshot nor its journal is taken as missing. Once it is back,
// its session is offered with every decision acknowledged before the pull (and the other's), the
// other's continuation is read, whatever of an unacknowledged line the drive kept is passed over,
// and saving goes on.
TEST(SessionFolder, EveryReadAfterAPullNamesTheDrive)
{
    enum class Moment {
        folderHeld,
        journalAppend,
        journalLineWritten,  // the journal open, the line and its cut-back failing with the drive
        snapshotWrite,
        lookupListing,
        continuationSnapshot,  // reading anew a session continued elsewhere: its snapshot
        continuationJournal    // its journal, the snapshot read
    };
    struct Row {
        const char* name;
        Moment moment;
        bool real;  // a real pull (ext4 shut down, then detached); else a lazy one of a tmpfs
        bool keptHalfALine = false;  // the drive comes back holding half of the line that failed
    };
    const Row rows[] = {
        {"as a decision finds the folder held at its path, lazily", Moment::folderHeld, false},
        {"during a journal append, lazily", Moment::journalAppend, false},
        {"during a snapshot write, lazily", Moment::snapshotWrite, false},
        {"during the lookup's listing, lazily", Moment::lookupListing, false},
        {"as a continuation's snapshot is read, lazily", Moment::continuationSnapshot, false},
        {"as a continuation's journal is read, lazily", Moment::continuationJournal, false},
        {"as a decision finds the folder held at its path, for real", Moment::folderHeld, true},
        {"during a journal append, for real", Moment::journalAppend, true},
        {"as a journal line is written, for real", Moment::journalLineWritten, true},
        {"as a journal line is written, for real, half of it kept", Moment::journalLineWritten, true, true},
        {"during a snapshot write, for real", Moment::snapshotWrite, true},
        {"during the lookup's listing, for real", Moment::lookupListing, true},
        {"as a continuation's snapshot is read, for real", Moment::continuationSnapshot, true},
        {"as a continuation's journal is read, for real", Moment::continuationJournal, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        PullableDrive drive(stick, row.real);
        TAVELIN_REQUIRE_PULLABLE(drive);
        ASSERT_TRUE(drive.plugIn());

        const QString folder = stick + "/Tavelin/Sessions";
        const QString journalName = uuidText(sessionA) + ".events.jsonl";
        const QString snapshotName = uuidText(sessionA) + ".session.json";
        const QString journal = folder + "/" + journalName;
        std::function<void()> atStatus;
        QString atStatusOf;  // the file whose status read runs atStatus; any where empty
        SessionStore store(folder, {}, [&](const QString& path, struct stat& status) {
            if (atStatus && path.endsWith(atStatusOf))
                std::exchange(atStatus, nullptr)();
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? 0 : errno;
        });
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg")});
        const bool continued = row.moment == Moment::continuationSnapshot || row.moment == Moment::continuationJournal;
        if (row.moment == Moment::journalLineWritten) {
            // The first line of an empty journal: a line's write and its cut-back are all that
            // reach the drive once the file is open. The first decision is in the snapshot.
            s.photos[0].decision = PhotoDecision::keep;
            s.lastEventSequence = 1;
            store.saveSnapshot(s);
            const int made =
                ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(made, 0);
            const UniqueFd empty(made);
            ASSERT_EQ(::syncfs(empty.get()), 0);
        } else {
            store.saveSnapshot(s);
            ASSERT_EQ(store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0,
                                   sessionA),
                      1);
        }
        if (continued) {
            // Another process went on with the session: its line is in the journal, and this
            // store refuses to append until it has read the session anew.
            SessionEvent other;
            other.sequence = 2;
            other.timestamp = QDateTime::currentDateTimeUtc();
            other.sourcePaths = {"/p/c.jpg"};
            other.decision = PhotoDecision::del;
            other.currentIndex = 3;
            other.sessionID = sessionA;
            ASSERT_TRUE(appendSynced(journal, other.line()));
            try {
                store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                             sessionA);
                ADD_FAILURE() << "appended over another process's line";
            } catch (const SessionStoreError& error) {
                ASSERT_EQ(error.kind(), SessionStoreError::Kind::continuedElsewhere)
                    << error.description().toStdString();
            }
        }
        const int decidedBefore = continued ? 2 : 1;
        bool pulled = false;
        const auto pullOnce = [&] {
            if (!std::exchange(pulled, true)) {
                ASSERT_TRUE(drive.pull());
            }
        };
        store.setBeforeWriteForTesting([&](const QString& name) {
            if ((row.moment == Moment::journalAppend && name == journalName)
                || (row.moment == Moment::snapshotWrite && name == snapshotName))
                pullOnce();
        });
        if (row.moment == Moment::lookupListing || row.moment == Moment::continuationSnapshot)
            atStatus = pullOnce;
        if (row.moment == Moment::continuationJournal) {
            atStatus = pullOnce;
            atStatusOf = journalName;
        }
        // The journal held locked: the append opens it and waits; the drive goes, then the lock.
        const auto appendAsTheLineIsWritten = [&] {
            const int held = ::open(QFile::encodeName(journal).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            UniqueFd lock(held);
            struct stat status {};
            ASSERT_EQ(::fstat(lock.get(), &status), 0);
            ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
            std::exception_ptr failure;
            std::thread appending([&] {
                try {
                    store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                                 sessionA);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            const bool waiting = waitFor([&] { return flockAwaitedOn(status.st_ino); }, 60000);
            if (waiting)
                pullOnce();
            lock.reset();
            appending.join();
            ASSERT_TRUE(waiting) << "the append never waited for the journal";
            if (failure)
                std::rethrow_exception(failure);
        };
        if (row.moment == Moment::folderHeld) {
            store.setFolderOpenStepForTesting([&](const char* step) {
                if (qstrcmp(step, "held") == 0)
                    pullOnce();
            });
        }

        const QString refusal = "Der Datenträger „stick“ mit dem Sitzungsordner „" + folder
                                + "“ ist nicht angeschlossen. Tavelin sichert erst wieder, wenn er dort wieder "
                                  "angeschlossen ist.";
        const std::pair<const char*, std::function<void()>> reads[] = {
            {"the save or read pulled",
             [&] {
                 if (row.moment == Moment::journalAppend || row.moment == Moment::folderHeld)
                     store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                                  sessionA);
                 else if (row.moment == Moment::journalLineWritten)
                     appendAsTheLineIsWritten();
                 else if (row.moment == Moment::snapshotWrite)
                     store.saveSnapshot(s);
                 else if (continued)
                     store.readContinuation(sessionA);
                 else
                     store.lookUpResumable();
             }},
            {"the lookup", [&] { store.lookUpResumable(); }},
            {"the check of the session's files", [&] { store.sessionFilesIntact(sessionA); }},
            {"a decision",
             [&] {
                 store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                              sessionA);
             }},
            {"a snapshot", [&] { store.saveSnapshot(s); }},
            {"the journal's highest number", [&] { store.highestJournalSequence(sessionA); }},
        };
        for (const auto& [what, read] : reads) {
            SCOPED_TRACE(what);
            s.revision = 0;
            try {
                read();
                ADD_FAILURE() << "went on as if the drive were there";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone) << error.description().toStdString();
                EXPECT_EQ(error.description(), refusal);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
        ASSERT_TRUE(pulled);
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was made on the disk beneath";

        ASSERT_TRUE(drive.plugIn());
        if (row.keptHalfALine) {
            // What a line's write may leave on a drive that went: its first bytes, no line feed.
            const QByteArray half = R"({"currentIndex":2,"decision":"delete","kind":"decision","sequ)";
            QFile file(journal);
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_EQ(file.write(half), half.size());
            file.close();
        }
        if (continued) {
            const std::optional<SessionContinuation> other = store.readContinuation(sessionA);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->session.decidedCount(), 2);
        }
        const ResumeLookup back = store.lookUpResumable();
        EXPECT_TRUE(back.unreadable.isEmpty());
        ASSERT_TRUE(back.session);
        EXPECT_EQ(back.session->decidedCount(), decidedBefore);
        if (!store.sessionFilesIntact(sessionA)) {
            s = *back.session;
            s.revision = 0;
            store.saveSnapshot(s);
        }
        // A number taken by an append that failed stays used.
        EXPECT_GT(
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1, sessionA),
            decidedBefore);
        const std::optional<SortSession> restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->decidedCount(), decidedBefore + 1);
    }
}

// Another file system mounted over the session folder on the system disk, or over a folder above
// it: the folder's drive is still there, beneath; the refusal says what happened, not that a drive
// went. Unmounted again, saving goes on where it was.
TEST(SessionFolder, AFileSystemMountedOverTheFolderIsNamedAsSuch)
{
    for (const bool overTheFolderItself : {true, false}) {
        SCOPED_TRACE(overTheFolderItself ? "over the folder itself" : "over a folder above it");
        ScratchTmpfs other;
        TAVELIN_REQUIRE_MOUNT(other);
        ScratchDir home;
        const QString folder = home.path() + "/data/Tavelin/Sessions";
        SessionStore store(folder);
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")});
        store.saveSnapshot(s);
        ASSERT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, sessionA),
            1);
        const QString covered = overTheFolderItself ? folder : home.path() + "/data";
        DriveOnFolder mounted(other, covered);
        ASSERT_TRUE(mounted.pluggedIn());
        try {
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1, sessionA);
            ADD_FAILURE() << "written onto the file system on top";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::folderCovered);
            EXPECT_EQ(error.description(), "Über den Sitzungsordner „" + folder + "“ wurde ein anderer Datenträger („"
                                               + QFileInfo(covered).fileName()
                                               + "“) eingehängt, der ihn verdeckt. Tavelin sichert erst wieder, wenn "
                                                 "dieser ausgehängt ist.");
        }
        EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        ASSERT_TRUE(mounted.pull());
        EXPECT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1, sessionA),
            2);
        EXPECT_EQ(SessionStore(folder).loadLatestIncomplete()->decidedCount(), 2);
    }
}

// The session folder removed whole (moved aside, then removed) in the moment between the store's
// look at it and its write: the write fails on the folder that went. A snapshot is written again
// into the folder at the path, made anew; a decision is refused as one whose session files went, so
// the caller saves a fresh snapshot first. Neither is a failed save, and a restart finds both.
TEST(SessionFolder, ARemovalThatOutrunsAWriteIsAnsweredWithTheNextWrite)
{
    for (const bool snapshotFirst : {true, false}) {
        SCOPED_TRACE(snapshotFirst ? "a snapshot" : "a decision");
        ScratchDir dir;
        const QString folder = dir.file("Sessions");
        SessionStore store(folder);
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")});
        store.saveSnapshot(s);
        ASSERT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, sessionA),
            1);
        bool removed = false;
        store.setBeforeWriteForTesting([&](const QString&) {
            if (removed)
                return;
            removed = true;
            ASSERT_TRUE(QDir().rename(folder, folder + ".removed"));
            ASSERT_TRUE(QDir(folder + ".removed").removeRecursively());
        });
        s.photos[0].decision = PhotoDecision::keep;
        s.lastEventSequence = 1;
        s.revision = 0;
        if (snapshotFirst) {
            EXPECT_NO_THROW(store.saveSnapshot(s));
        } else {
            try {
                store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                             sessionA);
                ADD_FAILURE() << "written into the folder that went";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::snapshotMissing) << error.description().toStdString();
            }
            store.saveSnapshot(s);
        }
        ASSERT_TRUE(removed);
        EXPECT_GE(
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1, sessionA),
            2);
        const auto restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->decidedCount(), 2);
    }
}

// A session folder removed whole (rm -rf: its entries as listed first, one by one, then the folder)
// while the review goes on: at any moment of the removal the review answers the change as it does
// (a fresh snapshot where the files are not as the store left them) and the next decision is made.
// A write that falls in the removal can leave the folder in place without its lock (a file made after
// the listing keeps it from going), or land in it only to be removed with it. Whatever the order and
// the moment: every acknowledged decision is found by a restart, and saving goes on after the removal.
TEST(SessionFolder, EveryAcknowledgedDecisionOutlivesARemovalAtAnyMoment)
{
    const QStringList entries = {".sessions.lock", uuidText(sessionA) + ".session.json",
                                 uuidText(sessionA) + ".events.jsonl"};
    QList<QStringList> orders;
    QStringList order = entries;
    std::sort(order.begin(), order.end());
    do
        orders.append(order);
    while (std::next_permutation(order.begin(), order.end()));
    for (const QStringList& listed : std::as_const(orders)) {
        for (qsizetype moment = 0; moment <= listed.size(); ++moment) {
            SCOPED_TRACE(QStringLiteral("removed in the order %1, the review answering after %2")
                             .arg(listed.join(QStringLiteral(", ")))
                             .arg(moment)
                             .toStdString());
            ScratchDir home;
            const QString folder = home.file("Sessions");
            SessionStore store(folder);
            SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg"),
                                               photo("/p/d.jpg"), photo("/p/e.jpg")});
            store.saveSnapshot(s);
            qint64 acknowledged = 0;
            qsizetype next = 0;
            // The review's two moves: a decision (after a fresh snapshot where the store asks for one),
            // and its answer to a change in the folder.
            const auto freshSnapshot = [&] {
                s.lastEventSequence = acknowledged;
                s.revision = 0;
                store.saveSnapshot(s);
            };
            const auto decide = [&] {
                const QString path = s.photos[next].sourceURL;
                for (int attempt = 0; attempt < 2; ++attempt) {
                    try {
                        acknowledged = store.append(SessionEvent::Kind::decision, {path}, PhotoDecision::keep,
                                                    std::nullopt, next + 1, acknowledged, sessionA);
                        s.photos[next].decision = PhotoDecision::keep;
                        ++next;
                        return true;
                    } catch (const SessionStoreError& error) {
                        if (error.kind() != SessionStoreError::Kind::snapshotMissing)
                            return false;
                        try {
                            freshSnapshot();
                        } catch (const SessionStoreError&) {
                            return false;
                        }
                    }
                }
                return false;
            };
            const auto answer = [&] {
                if (store.sessionFilesIntact(sessionA))
                    return;
                try {
                    freshSnapshot();
                } catch (const SessionStoreError&) {
                }
            };
            ASSERT_TRUE(decide());
            ASSERT_TRUE(decide());

            const QByteArray native = QFile::encodeName(folder);
            const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const UniqueFd removing(fd);
            for (qsizetype i = 0; i < moment; ++i)
                ::unlinkat(removing.get(), QFile::encodeName(listed[i]).constData(), 0);
            answer();
            decide();
            for (qsizetype i = moment; i < listed.size(); ++i)
                ::unlinkat(removing.get(), QFile::encodeName(listed[i]).constData(), 0);
            // A file made after the listing keeps the folder in place, as it keeps rm -rf from removing it.
            ::rmdir(native.constData());
            answer();

            const auto restarted = SessionStore(folder).loadLatestIncomplete();
            ASSERT_TRUE(restarted) << "nothing offered after the removal";
            EXPECT_EQ(restarted->decidedCount(), next);
            EXPECT_EQ(restarted->lastEventSequence, acknowledged);

            // Saving goes on: the next decision is acknowledged and found.
            EXPECT_TRUE(decide()) << "no decision is saved any more";
            const auto later = SessionStore(folder).loadLatestIncomplete();
            ASSERT_TRUE(later);
            EXPECT_EQ(later->decidedCount(), next);
        }
    }
}

// The store writes relative to the folder it holds, never through its path: a path that leads
// elsewhere from the moment after the store looked at it (the folder moved away and a link to
// another folder put in its place while a decision is written) gets nothing written through it. The
// line lands in the folder held; the next look finds the place changed and saves there anew.
TEST(SessionFolder, AWriteGoesIntoTheFolderHeldNotWhereThePathLeadsTheMomentAfter)
{
    ScratchDir home;
    const QString folder = home.file("Sessions");
    const QString moved = home.file("Sessions (verschoben)");
    const QString elsewhere = home.mkdir("Anderswo");
    bool swapAtTheNextLook = false;
    // The change-time seam is read while the decision is checked, after the look at the path and
    // before the line is written: the moment to move the folder.
    const SessionStore::ChangeTime clock = [&](const struct stat& status) {
        if (swapAtTheNextLook) {
            swapAtTheNextLook = false;
            EXPECT_TRUE(QDir().rename(folder, moved));
            EXPECT_TRUE(QFile::link(elsewhere, folder));
        }
        return qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
    };
    SessionStore store(folder, {}, {}, clock);
    SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")});
    store.saveSnapshot(s);
    swapAtTheNextLook = true;
    ASSERT_EQ(
        store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, sessionA), 1);
    EXPECT_FALSE(swapAtTheNextLook) << "the folder was not moved in the moment";
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "written where the path led the moment after";
    EXPECT_TRUE(QFileInfo::exists(moved + "/" + uuidText(sessionA) + ".events.jsonl"));
}

// The session folder's drive is known by its file system, read from the folder the store opened:
// plugged in again under the same device number or another one (a fresh loop device each time), with
// a UUID or without one, the store goes on saving on it; pulled between the store's look at the path
// and its open, or right after the open, the first claim is refused naming the drive, nothing is
// made on the disk beneath its mount folder, and once the drive is back saving goes on on it.
TEST(SessionFolder, TheDriveIsKnownByItsFileSystemWhateverItsDeviceNumber)
{
    enum class Kind { bound, withUuid, withoutUuid };
    struct Row {
        const char* name;
        Kind kind;
        const char* pulledAt;  // the first claim's step the drive is pulled at; none: after it
    };
    const Row rows[] = {
        {"the same device number, pulled between writes", Kind::bound, nullptr},
        {"another device number, with a UUID, pulled between writes", Kind::withUuid, nullptr},
        {"another device number, without a UUID, pulled between writes", Kind::withoutUuid, nullptr},
        {"the same device number, gone between the look and the open", Kind::bound, "checked"},
        {"another device number, gone between the look and the open", Kind::withUuid, "checked"},
        {"without a UUID, gone between the look and the open", Kind::withoutUuid, "checked"},
        {"the same device number, gone right after the open", Kind::bound, "opened"},
        {"another device number, gone right after the open", Kind::withUuid, "opened"},
        {"without a UUID, gone right after the open", Kind::withoutUuid, "opened"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        const QString table = home.write("fstab", "LABEL=stick " + QFile::encodeName(stick) + " ext4 noauto,user 0 0\n");
        Volumes::setFileSystemTablePathForTesting(table);
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        ScratchTmpfs tmpfs;
        std::optional<LoopDrive> loop;
        const QByteArray mountPoint = QFile::encodeName(stick);
        bool bound = false;
        if (row.kind == Kind::bound) {
            TAVELIN_REQUIRE_MOUNT(tmpfs);
        } else {
            loop.emplace(row.kind == Kind::withUuid);
            TAVELIN_REQUIRE_DRIVE(*loop);
        }
        // The same drive bound again keeps its device number; a loop drive gets a fresh one.
        const auto plugIn = [&] {
            if (loop)
                return loop->plugIn(stick);
            bound = ::mount(QFile::encodeName(tmpfs.path()).constData(), mountPoint.constData(), nullptr, MS_BIND,
                            nullptr)
                    == 0;
            return bound;
        };
        // As a drive taken out is: at once, whoever holds a folder of it. Whatever the system still
        // keeps of it is written out first: the same image is mounted again beside what is left of
        // this mount, which would otherwise write its own view of the drive's tables over it.
        const auto pull = [&] {
            ::sync();
            if (loop)
                return loop->pullLazily();
            bound = bound && ::umount2(mountPoint.constData(), MNT_DETACH) != 0;
            return !bound;
        };
        const std::shared_ptr<void> unplug(nullptr, [&](void*) {
            if (bound)
                ::umount2(mountPoint.constData(), MNT_DETACH);
        });
        ASSERT_TRUE(plugIn());

        const QString folder = stick + "/Tavelin/Sessions";
        SessionStore store(folder);
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg")});
        bool pulledOnce = false;
        if (row.pulledAt) {
            store.setFolderOpenStepForTesting([&](const char* step) {
                if (pulledOnce || qstrcmp(step, row.pulledAt) != 0)
                    return;
                pulledOnce = true;
                ASSERT_TRUE(pull());
            });
        } else {
            store.saveSnapshot(s);
            ASSERT_EQ(store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0,
                                   sessionA),
                      1);
            ASSERT_TRUE(pull());
        }
        try {
            if (row.pulledAt)
                store.saveSnapshot(s);
            else
                store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                             sessionA);
            ADD_FAILURE() << "saved while the drive is gone";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone);
            EXPECT_EQ(error.description(), stickGone(folder));
        }
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << "something was made on the disk beneath";

        ASSERT_TRUE(plugIn());
        if (row.pulledAt) {
            store.saveSnapshot(s);
            ASSERT_EQ(store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0,
                                   sessionA),
                      1);
        } else if (!store.sessionFilesIntact(sessionA)) {
            // Its files are known by their device number too: under another one, the caller writes
            // a fresh snapshot before the next decision, as the view model does.
            s.photos[0].decision = PhotoDecision::keep;
            s.lastEventSequence = 1;
            s.revision = 0;
            store.saveSnapshot(s);
        }
        EXPECT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1, sessionA),
            2);
        const std::optional<SortSession> restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->decidedCount(), 2);
    }
}

// The store remembers from one start to the next which drive its session folder lives on, in a
// record outside the folder. Started while that drive is absent and its mount folder is one nothing
// names as a drive's (a mount unit, a folder in the home folder), the start-up lookup and the
// start's claim say the recorded drive is not attached; while another file system is mounted
// there, they are refused as a change of place naming the recorded drive, which alone offers to
// take the new place. Either way nothing is made there. Once the drive is back (under another device
// number) the store goes on in its folder, the earlier session offered whole. A drive replaced for
// good is taken once the photographer confirmed the new place, and from then on, by the next start
// too, without a question. Told by the drive's UUID, or without one by the folders on it. On a
// btrfs (a subvolume mounted there, as a home folder is) a snapshot of the subvolume mounted in its
// place holds the same folders with the same inode numbers and birth times: it is another drive,
// and what is saved there would be missing once the subvolume is back.
TEST(SessionFolder, AStartFindsTheFolderOnTheDriveItWasRecordedOnOrAConfirmedNewPlace)
{
    enum class AtStart { absent, anotherFileSystem, aSnapshotOfIt, sameDriveAgain, replaced };
    struct Row {
        const char* name;
        bool withUuid;
        AtStart atStart;
        bool onBtrfs = false;
    };
    const Row rows[] = {
        {"with a UUID, absent, its mount folder empty", true, AtStart::absent},
        {"with a UUID, another file system mounted there", true, AtStart::anotherFileSystem},
        {"with a UUID, plugged in again", true, AtStart::sameDriveAgain},
        {"with a UUID, replaced and the new place confirmed", true, AtStart::replaced},
        {"without a UUID, absent, its mount folder empty", false, AtStart::absent},
        {"without a UUID, another file system mounted there", false, AtStart::anotherFileSystem},
        {"without a UUID, plugged in again", false, AtStart::sameDriveAgain},
        {"without a UUID, replaced and the new place confirmed", false, AtStart::replaced},
        {"a btrfs subvolume, a snapshot of it mounted there", true, AtStart::aSnapshotOfIt, true},
        {"a btrfs subvolume, mounted again", true, AtStart::sameDriveAgain, true},
    };
    // Each row runs whole, whatever an earlier one met (a refusal thrown where it went on).
    const auto run = [](const Row& row) {
        ScratchDir home;
        const QString stick = home.mkdir("stick");
        // Nothing lists the mount folder as a drive's.
        Volumes::setFileSystemTablePathForTesting(home.write("fstab", {}));
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        const QString record = home.file("settings/session-folder-drive.json");
        LoopDrive loop(row.withUuid);
        std::optional<BtrfsDrive> btrfs;
        if (row.onBtrfs) {
            btrfs.emplace();
            TAVELIN_REQUIRE_BTRFS(*btrfs);
        } else {
            TAVELIN_REQUIRE_DRIVE(loop);
        }
        const auto plugIn = [&](const QString& subvolume = QStringLiteral("res")) {
            return btrfs ? btrfs->plugIn(stick, subvolume) : loop.plugIn(stick);
        };
        const auto pull = [&] { return btrfs ? btrfs->pull() : loop.pull(); };
        ScratchTmpfs other;
        TAVELIN_REQUIRE_MOUNT(other);
        ASSERT_TRUE(plugIn());

        const QString folder = stick + "/Tavelin/Sessions";
        {
            SessionStore earlier(folder);
            earlier.setDriveRecordPath(record);
            earlier.saveSnapshot(session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")}));
            ASSERT_EQ(earlier.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1,
                                     0, sessionA),
                      1);
        }
        ::sync();
        if (btrfs) {
            ASSERT_TRUE(btrfs->snapshot(QStringLiteral("res"), QStringLiteral("snap1")));
        }
        ASSERT_TRUE(pull());

        std::optional<DriveOnFolder> mounted;
        if (row.atStart == AtStart::anotherFileSystem || row.atStart == AtStart::replaced) {
            mounted.emplace(other, stick);
            ASSERT_TRUE(mounted->pluggedIn());
        } else if (row.atStart == AtStart::aSnapshotOfIt) {
            ASSERT_TRUE(plugIn(QStringLiteral("snap1")));
        } else if (row.atStart == AtStart::sameDriveAgain) {
            ASSERT_TRUE(plugIn());
        }
        const auto entriesThere = [&] {
            QStringList entries;
            QDirIterator it(stick, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                entries.append(it.next());
            entries.sort();
            return entries;
        };
        const QStringList there = entriesThere();

        SessionStore store(folder);
        store.setDriveRecordPath(record);
        const QString placeChanged = "Der Sitzungsordner „" + folder
                                     + "“ liegt jetzt auf einem anderen Datenträger als „stick“, auf dem Tavelin "
                                       "zuletzt gesichert hat. Tavelin sichert erst wieder, wenn „stick“ dort "
                                       "angeschlossen ist oder du „Neuen Ort verwenden“ wählst.";
        const QString absent = "Der Datenträger „stick“ mit dem Sitzungsordner „" + folder
                               + "“ ist nicht angeschlossen. Tavelin sichert erst wieder, wenn er dort wieder "
                                 "angeschlossen ist.";
        if (row.atStart != AtStart::sameDriveAgain) {
            const std::function<void()> starts[] = {
                [&] { store.lookUpResumable(); },
                [&] { store.claim(); },
            };
            for (const auto& start : starts) {
                try {
                    start();
                    ADD_FAILURE() << "went on on another file system";
                } catch (const SessionStoreError& error) {
                    EXPECT_EQ(error.description(), row.atStart == AtStart::absent ? absent : placeChanged);
                }
            }
            const std::optional<SessionStoreError> toConfirm = store.placeChangeToConfirm();
            if (row.atStart == AtStart::absent) {
                EXPECT_FALSE(toConfirm) << "an absent drive is offered to be replaced";
            } else {
                ASSERT_TRUE(toConfirm);
                EXPECT_EQ(toConfirm->description(), placeChanged);
            }
            EXPECT_EQ(entriesThere(), there) << "something was made where the drive is not";
        }
        if (row.atStart == AtStart::replaced) {
            // Confirmed: the new drive holds no session; what is saved from now on lands there,
            // and the next start takes it without a question.
            store.acceptPlaceChange();
            EXPECT_FALSE(store.placeChangeToConfirm());
            {
                // Recorded at the confirmation: a restart before anything is saved asks no more.
                SessionStore restarted(folder);
                restarted.setDriveRecordPath(record);
                EXPECT_NO_THROW(restarted.lookUpResumable());
                EXPECT_FALSE(restarted.placeChangeToConfirm());
            }
            EXPECT_FALSE(store.lookUpResumable().session);
            store.saveSnapshot(session(sessionB, {photo("/p/c.jpg")}));
            EXPECT_EQ(store.append(SessionEvent::Kind::decision, {"/p/c.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0,
                                   sessionB),
                      1);
            EXPECT_TRUE(QFileInfo::exists(store.journalPath(sessionB)));
            SessionStore next(folder);
            next.setDriveRecordPath(record);
            const std::optional<SortSession> offered = next.lookUpResumable().session;
            ASSERT_TRUE(offered);
            EXPECT_EQ(offered->id, sessionB);
            EXPECT_EQ(offered->decidedCount(), 1);
            EXPECT_FALSE(next.placeChangeToConfirm());
            return;
        }
        if (mounted) {
            ASSERT_TRUE(mounted->pull());
            EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
                << "something was made on the disk beneath";
        }
        if (row.atStart == AtStart::aSnapshotOfIt) {
            ASSERT_TRUE(pull());
        }
        if (row.atStart != AtStart::sameDriveAgain) {
            ASSERT_TRUE(plugIn());
        }

        // The drive there (under another device number): the review goes on in its folder.
        const std::optional<SortSession> offered = store.lookUpResumable().session;
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->id, sessionA);
        EXPECT_EQ(offered->decidedCount(), 1);
        EXPECT_FALSE(store.placeChangeToConfirm()) << "still asks after the drive came back";
        EXPECT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 0, sessionA),
            2);
        const std::optional<SortSession> restarted = SessionStore(folder).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->decidedCount(), 2);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            run(row);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}
