// Child processes killed with SIGKILL, a file-size limit that forces a short write, and a full
// file system: no acknowledged decision may be lost, and no failed one may stay behind.

#include "SessionFixtures.h"

#include "platform/DurableIO.h"
#include "platform/Json.h"
#include "platform/UuidText.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <functional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

QString childPath()
{
    return testToolPath(QStringLiteral("session_journal_child"));
}

QByteArray runToEnd(const QStringList& arguments)
{
    QProcess child;
    child.start(childPath(), arguments);
    EXPECT_TRUE(child.waitForFinished(60000));
    return child.readAllStandardOutput().trimmed();
}

// Kills the child once it has printed `marker` at least once and a random short while passed.
QByteArray killAtRandomMoment(QProcess& child, const char* marker, QRandomGenerator& random)
{
    QByteArray output;
    const QDeadlineTimer deadline(120000);
    while (!output.contains(marker) && child.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "never came: the child's first " << marker;
            break;
        }
        if (child.waitForReadyRead(int(deadline.remainingTime())))
            output += child.readAllStandardOutput();
    }
    // Not a wait for anything: the kill is meant to land at an arbitrary moment of the writes,
    // inside one as often as between two, which no line the child prints could mark.
    QThread::msleep(random.bounded(1, 60));
    child.kill();
    EXPECT_TRUE(child.waitForFinished(60000)) << "never came: the end of the killed child";
    return output + child.readAllStandardOutput();
}

// The numbers of a journal's lines in file order; a line torn by a kill is left out.
QList<qint64> numbersOnDisk(const QString& journal)
{
    QList<qint64> onDisk;
    for (const QByteArray& line : DurableIO::readFile(journal).split('\n')) {
        try {
            if (!line.isEmpty())
                onDisk.append(SessionEvent::decodeLine(line).sequence);
        } catch (const JsonDecodeError&) {
            // a line torn by the kill
        }
    }
    return onDisk;
}

}  // namespace

TEST(SessionCrash, EveryAcknowledgedAppendSurvivesKill)
{
    ScratchDir dir;
    const QUuid id = QUuid::createUuid();
    SessionStore reader(dir.path());
    QRandomGenerator random(20240615);
    QList<qint64> acknowledged;
    for (int round = 0; round < 30; ++round) {
        QProcess child;
        child.start(childPath(), {QStringLiteral("append"), dir.path(), uuidText(id)});
        ASSERT_TRUE(child.waitForStarted());
        const QByteArray output = killAtRandomMoment(child, "ACK", random);
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("ACK "))
                acknowledged.append(line.mid(4).toLongLong());
        }
    }
    ASSERT_FALSE(acknowledged.isEmpty());

    const QByteArray journal = DurableIO::readFile(reader.journalPath(id));
    QList<qint64> onDisk;
    qint64 bad = 0;
    for (const QByteArray& line : journal.split('\n')) {
        if (line.isEmpty())
            continue;
        try {
            onDisk.append(SessionEvent::decodeLine(line).sequence);
        } catch (const JsonDecodeError&) {
            ++bad;
        }
    }
    // Only the very last line may be torn (the final kill); every earlier one is whole.
    EXPECT_LE(bad, journal.endsWith('\n') ? 0 : 1);
    for (qsizetype i = 1; i < onDisk.size(); ++i)
        ASSERT_EQ(onDisk[i], onDisk[i - 1] + 1) << "numbers must continue after the highest in the file";
    for (const qint64 sequence : acknowledged)
        EXPECT_TRUE(onDisk.contains(sequence)) << sequence;
    // At most one append per kill reached the file without being acknowledged.
    EXPECT_LE(onDisk.size() - acknowledged.size(), 30);

    SortSession s = session(id, {photo("/p/0.jpg")});
    const JournalReplay replay = SessionStore::replayEvents(s, journal);
    EXPECT_EQ(replay.badLines, 0);
    EXPECT_EQ(s.lastEventSequence, onDisk.last());
}

TEST(SessionCrash, KilledSnapshotWriterLeavesADecodableSnapshot)
{
    ScratchDir dir;
    const QUuid id = QUuid::createUuid();
    SessionStore store(dir.path());
    QRandomGenerator random(7);
    for (int round = 0; round < 10; ++round) {
        QProcess child;
        child.start(childPath(), {QStringLiteral("snapshot"), dir.path(), uuidText(id), QStringLiteral("1000")});
        ASSERT_TRUE(child.waitForStarted());
        killAtRandomMoment(child, "SAVED", random);
        const SortSession saved = SortSession::decode(DurableIO::readFile(store.snapshotPath(id)));
        EXPECT_EQ(saved.photos.size(), 1000);
    }
    // Leftover temporary files are hidden and never offered.
    const auto offered = store.loadLatestIncomplete();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->id, id);
}

TEST(SessionCrash, ShortWriteLeavesTheJournalAsItWas)
{
    ScratchDir dir;
    const QUuid id = QUuid::createUuid();
    SessionStore store(dir.path());
    {
        // Its own store, gone before the child works on the folder.
        SessionStore first(dir.path());
        for (int i = 0; i < 3; ++i)
            first.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, i, 0, id);
    }
    const QByteArray before = DurableIO::readFile(store.journalPath(id));

    const QByteArray output = runToEnd({QStringLiteral("filesize"), dir.path(), uuidText(id)});
    if (output.startsWith("SKIP"))
        GTEST_SKIP() << output.toStdString();
    ASSERT_TRUE(output.startsWith("FAILED ")) << output.toStdString();
    EXPECT_EQ(output.split(' ')[1].toLongLong(), before.size());
    EXPECT_EQ(DurableIO::readFile(store.journalPath(id)), before);

    // A later append in another process continues cleanly; the failed number is not reused.
    SessionStore restarted(dir.path());
    EXPECT_EQ(restarted.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::del, std::nullopt, 0, 3, id), 4);
    const QByteArray after = DurableIO::readFile(store.journalPath(id));
    ASSERT_TRUE(after.startsWith(before));
    EXPECT_EQ(SessionEvent::decodeLine(after.mid(before.size()).chopped(1)).sequence, 4);
}

TEST(SessionCrash, FullDiskFailsWithAGermanErrorAndLeavesTheJournal)
{
    ScratchDir dir;
    const QString mountPoint = dir.mkdir(QStringLiteral("small"));
    const QByteArray output = runToEnd({QStringLiteral("fulldisk"), mountPoint});
    if (output.startsWith("SKIP"))
        GTEST_SKIP() << "no small file system can be mounted here: " << output.toStdString();
    ASSERT_TRUE(output.startsWith("FAILED ")) << output.toStdString();
    const QList<QByteArray> parts = output.split(' ');
    EXPECT_GT(parts[1].toLongLong(), 0);
    EXPECT_EQ(parts[1], parts[2]);
    const QString message = QString::fromUtf8(output.mid(output.indexOf(parts[3])));
    EXPECT_TRUE(message.contains(QStringLiteral("Speicher")) || message.contains(QStringLiteral("Platz")))
        << message.toStdString();
    // Which file was not saved, where: the system's text alone names neither.
    const QRegularExpression named("^Die Sitzungsdatei „[0-9A-F-]{36}\\.events\\.jsonl“ im Sitzungsordner „"
                                   + QRegularExpression::escape(mountPoint) + "/Sessions“ konnte nicht gesichert "
                                                                              "werden: ");
    EXPECT_TRUE(named.match(message).hasMatch()) << message.toStdString();
}

// One process at a time appends to a session folder: a second one is refused before it writes a
// line, and once the holder is killed its lock is gone and the next one goes on numbering.
TEST(SessionCrash, SecondProcessOnTheFolderIsRefusedAndNumbersStayUnique)
{
    ScratchDir dir;
    const QUuid id = QUuid::createUuid();
    const auto appending = [&](QProcess& child) {
        child.start(childPath(), {QStringLiteral("append"), dir.path(), uuidText(id)});
        QByteArray output;
        while (!output.contains("ACK") && child.waitForReadyRead(20000))
            output += child.readAllStandardOutput();
        return output.contains("ACK");
    };
    QList<qint64> acknowledged;
    const auto collect = [&](QProcess& child) {
        child.kill();
        child.waitForFinished(10000);
        // Everything it printed, the part read while waiting for the first ACK included.
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("ACK "))
                acknowledged.append(line.mid(4).toLongLong());
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess holder;
        holder.setReadChannel(QProcess::StandardOutput);
        ASSERT_TRUE(appending(holder));
        const QByteArray refused = runToEnd({QStringLiteral("append"), dir.path(), uuidText(id)});
        EXPECT_EQ(refused, QStringLiteral("REFUSED Tavelin läuft bereits.").toUtf8());
        // The same in this process: the folder is another process's.
        SessionStore mine(dir.path());
        try {
            mine.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, id);
            ADD_FAILURE() << "appended beside a living holder";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::storeInUse);
        }
        collect(holder);  // kill -9: the next round's holder must not be blocked by it
    }

    const QList<qint64> onDisk = numbersOnDisk(SessionStore(dir.path()).journalPath(id));
    QList<qint64> sorted = onDisk;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two events share a number";
    EXPECT_EQ(sorted, onDisk) << "numbers only grow";
    for (const qint64 sequence : acknowledged)
        EXPECT_TRUE(onDisk.contains(sequence)) << sequence;
}

// The running process's lock file deleted (a clean-up) and another process started since on the same
// session: that one holds the folder, and the first one's writes are refused saying so, not as if
// it had been the second to start. Once that process has ended, its free lock proves nothing about
// what it wrote: the first process still never takes the folder back (its next number would repeat
// one of the other's; the refusal says that its lock file was replaced), until it has read the
// sessions anew; after a kill -9 of both, every acknowledged line is found under a number of its own.
TEST(SessionCrash, AFolderTakenOverByALaterProcessIsNotTakenBack)
{
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "the other process has ended before the next decision" : "the other process still runs");
        ScratchDir dir;
        const QUuid id = QUuid::createUuid();
        QList<qint64> acknowledged;
        auto mine = std::make_unique<SessionStore>(dir.path());
        acknowledged.append(
            mine->append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, id));
        ASSERT_TRUE(QFile::remove(dir.path() + "/.sessions.lock"));

        QProcess later;
        later.start(childPath(), {QStringLiteral("append"), dir.path(), uuidText(id)});
        QByteArray output;
        while (output.count("ACK") < 3 && later.waitForReadyRead(20000))
            output += later.readAllStandardOutput();
        ASSERT_GE(output.count("ACK"), 3) << output.toStdString();
        const auto collectLater = [&] {
            later.kill();
            EXPECT_TRUE(later.waitForFinished(30000));
            output += later.readAllStandardOutput();
            for (const QByteArray& line : output.split('\n'))
                if (line.startsWith("ACK "))
                    acknowledged.append(line.mid(4).toLongLong());
        };
        if (ended)
            collectLater();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                acknowledged.append(mine->append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::keep,
                                                 std::nullopt, 0, 1, id));
                ADD_FAILURE() << "appended to the folder another process took";
            } catch (const SessionStoreError& error) {
                // Only a process that still holds the folder is "another instance"; one that ended
                // left a lock file in place of this store's.
                EXPECT_EQ(error.kind(),
                          ended ? SessionStoreError::Kind::lockFileReplaced : SessionStoreError::Kind::storeTakenOver);
            }
        }
        if (!ended)
            collectLater();
        // Read anew, the sessions are the folder's as they are now: the next line follows them all.
        mine->loadLatestIncomplete();
        const qint64 afterReading =
            mine->append(SessionEvent::Kind::decision, {"/p/c.jpg"}, PhotoDecision::maybe, std::nullopt, 0, 1, id);
        acknowledged.append(afterReading);
        mine.reset();  // as good as a kill -9: the store holds nothing unwritten

        const QList<qint64> onDisk = numbersOnDisk(SessionStore(dir.path()).journalPath(id));
        QList<qint64> sorted = onDisk;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two events share a number";
        EXPECT_EQ(afterReading, sorted.last());
        for (const qint64 sequence : acknowledged)
            EXPECT_TRUE(onDisk.contains(sequence)) << sequence;
    }
}

// Two processes resume one session: the second is refused while the first holds the folder, and
// claims it once the first has ended. Its view of the session is the one its lookup read, before
// the first one's later lines, whether the journal held lines then or was not there yet (the
// review begun, nothing decided): it appends nothing on it (its numbers would repeat the first
// one's, and one side's decisions would lose on replay) and says why, until it has read the session
// anew. Quitting on its stale view, it writes no snapshot that would hide the first one's lines:
// a restart finds every decision the first one acknowledged. Read anew, it numbers after them all.
TEST(SessionCrash, AStoreRefusedFirstAppendsNothingOnItsStaleView)
{
    for (const bool journalAtTheLookup : {true, false}) {
        SCOPED_TRACE(journalAtTheLookup ? "the journal held lines at the lookup" : "no journal at the lookup");
        ScratchDir dir;
        const QUuid id = QUuid::createUuid();
        const SortSession begun = session(id, {photo("/p/0.jpg"), photo("/p/1.jpg"), photo("/p/2.jpg")});
        SessionStore(dir.path()).saveSnapshot(begun);

        QProcess first;
        first.setReadChannel(QProcess::StandardOutput);
        QByteArray output;
        const auto acknowledgedAtLeast = [&](qsizetype count) {
            while (output.count("ACK") < count && first.waitForReadyRead(20000))
                output += first.readAllStandardOutput();
            return output.count("ACK") >= count;
        };
        const auto startFirst = [&] {
            first.start(childPath(), {QStringLiteral("append"), dir.path(), uuidText(id)});
            return acknowledgedAtLeast(2);
        };
        if (journalAtTheLookup) {
            ASSERT_TRUE(startFirst()) << output.toStdString();
        }

        SessionStore second(dir.path());
        std::optional<SortSession> view = second.lookUpResumable().session;
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(QFileInfo::exists(second.journalPath(id)), journalAtTheLookup);
        const auto decide = [&] {
            const qint64 sequence = second.append(SessionEvent::Kind::decision, {"/p/1.jpg"}, PhotoDecision::del,
                                                  std::nullopt, 1, 0, id);
            view->photos[1].decision = PhotoDecision::del;
            view->lastEventSequence = sequence;
            return sequence;
        };
        const auto refusedAs = [&](SessionStoreError::Kind kind) {
            try {
                decide();
                ADD_FAILURE() << "appended";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), kind) << error.description().toStdString();
            }
        };
        if (!journalAtTheLookup) {
            ASSERT_TRUE(startFirst()) << output.toStdString();
        }
        refusedAs(SessionStoreError::Kind::storeInUse);
        // The first one goes on after the second one's lookup, then ends.
        ASSERT_TRUE(acknowledgedAtLeast(output.count("ACK") + 3)) << output.toStdString();
        first.kill();
        ASSERT_TRUE(first.waitForFinished(30000));
        output += first.readAllStandardOutput();

        for (int attempt = 0; attempt < 2; ++attempt)
            refusedAs(SessionStoreError::Kind::continuedElsewhere);
        // Quitting normally: the last snapshot of its view, refused as the decisions were.
        try {
            view->revision = 0;
            second.saveSnapshot(*view);
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::continuedElsewhere) << error.description().toStdString();
        }
        // A restart finds what the first one decided, as its journal tells it.
        SortSession expected = begun;
        SessionStore::replayEvents(expected, DurableIO::readFile(second.journalPath(id)));
        const std::optional<SortSession> restarted = SessionStore(dir.path()).loadLatestIncomplete();
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->lastEventSequence, expected.lastEventSequence);
        for (qsizetype i = 0; i < expected.photos.size(); ++i)
            EXPECT_EQ(restarted->photos[i].decision, expected.photos[i].decision) << i;

        ASSERT_TRUE(second.lookUpResumable().session.has_value());
        const qint64 afterReading = decide();

        const QList<qint64> onDisk = numbersOnDisk(SessionStore(dir.path()).journalPath(id));
        QList<qint64> sorted = onDisk;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two events share a number";
        EXPECT_EQ(afterReading, sorted.last());
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("ACK ")) {
                EXPECT_TRUE(onDisk.contains(line.mid(4).toLongLong())) << line.toStdString();
            }
        }
    }
}

// Two processes look up one session before it has a journal (the review begun, nothing decided).
// The other one decides and quits normally, its last snapshot holding its lines; its journal stays,
// or goes after the quit (a clean-up), and then that snapshot alone holds them. This store, deciding
// on its older view as the review does (a snapshot found replaced is written anew first), is refused
// as continued elsewhere, and quitting normally, with or without such a decision first, writes
// nothing over the other's files: a restart offers every decision the other one acknowledged. Read
// anew, it numbers after them.
TEST(SessionCrash, AStoreThatSawNoJournalDecidesNothingOverAnotherProcessThatQuit)
{
    struct Row {
        int decided;
        bool journalKept;
        bool decidesBeforeQuitting;
    };
    QList<Row> rows;
    for (const int decided : {1, 3})
        for (const bool journalKept : {true, false})
            for (const bool decidesBeforeQuitting : {true, false})
                rows.append(Row{decided, journalKept, decidesBeforeQuitting});
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 decisions elsewhere, their journal %2, this one %3")
                         .arg(row.decided)
                         .arg(row.journalKept ? "kept" : "gone")
                         .arg(row.decidesBeforeQuitting ? "decides, then quits" : "quits")
                         .toStdString());
        ScratchDir dir;
        const QUuid id = QUuid::createUuid();
        QList<PhotoItem> photos;
        for (int i = 0; i < 5; ++i)
            photos.append(photo(QStringLiteral("/p/%1.jpg").arg(i)));
        SessionStore(dir.path()).saveSnapshot(session(id, photos));

        SessionStore mine(dir.path());
        std::optional<SortSession> view = mine.lookUpResumable().session;
        ASSERT_TRUE(view.has_value());
        ASSERT_FALSE(QFileInfo::exists(mine.journalPath(id)));

        const QByteArray other =
            runToEnd({QStringLiteral("decide"), dir.path(), uuidText(id), QString::number(row.decided)});
        QList<qint64> acknowledged;
        for (const QByteArray& line : other.split('\n'))
            if (line.startsWith("ACK "))
                acknowledged.append(line.mid(4).toLongLong());
        ASSERT_EQ(acknowledged.size(), row.decided) << other.toStdString();
        ASSERT_TRUE(other.endsWith("QUIT")) << other.toStdString();
        if (!row.journalKept) {
            ASSERT_TRUE(QFile::remove(mine.journalPath(id)));
        }

        const auto decide = [&] {
            for (bool retried = false;; retried = true) {
                try {
                    const qint64 sequence = mine.append(SessionEvent::Kind::decision, {"/p/4.jpg"}, PhotoDecision::del,
                                                        std::nullopt, 4, view->lastEventSequence, id);
                    view->photos[4].decision = PhotoDecision::del;
                    view->lastEventSequence = sequence;
                    return sequence;
                } catch (const SessionStoreError& error) {
                    if (error.kind() != SessionStoreError::Kind::snapshotMissing || retried)
                        throw;
                    view->revision = 0;
                    mine.saveSnapshot(*view);
                }
            }
        };
        const auto refused = [](const std::function<void()>& write) {
            try {
                write();
                ADD_FAILURE() << "written over the other process's lines";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::continuedElsewhere)
                    << error.description().toStdString();
            }
        };
        for (int attempt = 0; attempt < (row.decidesBeforeQuitting ? 2 : 0); ++attempt)
            refused([&] { decide(); });
        refused([&] {
            view->revision = 0;
            mine.saveSnapshot(*view);
        });

        const std::optional<SortSession> restarted = SessionStore(dir.path()).loadLatestIncomplete();
        ASSERT_TRUE(restarted.has_value());
        EXPECT_EQ(restarted->lastEventSequence, acknowledged.last());
        for (qsizetype i = 0; i < restarted->photos.size(); ++i)
            EXPECT_EQ(restarted->photos[i].decision,
                      i < row.decided ? std::optional(PhotoDecision::keep) : std::nullopt)
                << i;

        view = mine.lookUpResumable().session;
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(decide(), acknowledged.last() + 1);
    }
}
