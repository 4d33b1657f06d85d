#include "SessionFixtures.h"

#include "platform/DurableIO.h"
#include "platform/Json.h"
#include "platform/UuidText.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"
#include "support/ScratchTmpfs.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QThread>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

const QUuid sessionA = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid sessionB = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));

SessionEvent decisionEvent(qint64 sequence, const QString& path, std::optional<PhotoDecision> decision,
                           qint64 currentIndex = 0)
{
    SessionEvent event;
    event.sequence = sequence;
    event.timestamp = utc("2024-06-15T10:00:00Z").addSecs(sequence);
    event.sourcePaths = {path};
    event.decision = decision;
    event.currentIndex = currentIndex;
    return event;
}

QByteArray journalOf(const QList<SessionEvent>& events)
{
    QByteArray bytes;
    for (const SessionEvent& event : events)
        bytes += event.line();
    return bytes;
}

QList<qint64> sequencesIn(const QString& journal)
{
    QList<qint64> sequences;
    for (const QByteArray& line : DurableIO::readFile(journal).split('\n')) {
        if (!line.isEmpty())
            sequences.append(SessionEvent::decodeLine(line).sequence);
    }
    return sequences;
}

// What may happen to a session file by hand: each puts something in its place (a link to a copy of
// the file, which would read well, a folder, a FIFO, another file), or changes it there.
enum class FileChange { removed, emptied, cut, link, folder, fifo, socket, anotherFile };

void changeFile(const QString& path, FileChange change)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray content = change == FileChange::link ? DurableIO::readFile(path) : QByteArray();
    if (change != FileChange::emptied && change != FileChange::cut) {
        ASSERT_TRUE(QFile::remove(path));
    }
    switch (change) {
    case FileChange::removed: break;
    case FileChange::emptied: ASSERT_EQ(::truncate(native.constData(), 0), 0); break;
    case FileChange::cut: ASSERT_EQ(::truncate(native.constData(), QFileInfo(path).size() / 2), 0); break;
    case FileChange::link: {
        const QString elsewhere = path + QStringLiteral(".elsewhere");
        DurableIO::writeNewFile(elsewhere, content);
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), native.constData()), 0);
        break;
    }
    case FileChange::folder: ASSERT_TRUE(QDir().mkdir(path)); break;
    case FileChange::fifo: ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); break;
    case FileChange::socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const UniqueFd socket(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        break;
    }
    case FileChange::anotherFile: DurableIO::writeNewFile(path, {}); break;
    }
}

// Writes bytes over a file in place, from its start (same file, no entry of the folder changes), as
// a sync tool or a copy over it would; `cut` empties it first.
void writeOver(const QString& path, const QByteArray& bytes, bool cut = false)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | (cut ? O_TRUNC : 0));
    ASSERT_GE(fd, 0);
    const UniqueFd file(fd);
    DurableIO::writeAll(file.get(), bytes, path);
}

}  // namespace

TEST(SessionStoreNumbering, NextNumberFollowsStoreAfterAndJournal)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    const auto decide = [&](SessionStore& s, const QUuid& id, qint64 after) {
        return s.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, after, id);
    };

    EXPECT_EQ(decide(store, sessionA, 0), 1);
    for (int i = 0; i < 4; ++i)
        decide(store, sessionA, 0);
    EXPECT_EQ(decide(store, sessionA, 3), 6);   // the store's own number wins over a smaller `after`
    EXPECT_EQ(decide(store, sessionA, 9), 10);  // a larger `after` wins
    EXPECT_EQ(decide(store, sessionB, -4), 1);

    // A restarted store knows no numbers; it continues after `after` or after the highest number
    // in the journal, whichever is higher, so an older document can never reuse numbers.
    SessionStore restarted(dir.path());
    EXPECT_EQ(decide(restarted, sessionA, 4), 11);
    EXPECT_EQ(decide(restarted, sessionB, 42), 43);

    const QUuid opened = QUuid::createUuid();
    QList<SessionEvent> history;
    for (qint64 n = 1; n <= 350; ++n)
        history.append(decisionEvent(n, "/p/a.jpg", PhotoDecision::keep));
    dir.write(uuidText(opened) + ".events.jsonl", journalOf(history));
    SessionStore another(dir.path());
    EXPECT_EQ(decide(another, opened, 200), 351);

    // No line is numbered at or below what a snapshot on disk holds: one written by another process
    // (that took the session over) lifts the next number past its events, and so does one this store
    // then replaces with an older state of its own, since a replay of that still applies them.
    SortSession elsewhere = session(opened, {photo("/p/a.jpg")});
    elsewhere.lastEventSequence = 500;
    dir.write(uuidText(opened) + ".session.json", elsewhere.encode());
    EXPECT_EQ(decide(another, opened, 351), 501);
    elsewhere.lastEventSequence = 8000;
    dir.write(uuidText(opened) + ".session.json", elsewhere.encode());
    SortSession older = session(opened, {photo("/p/a.jpg")});
    older.lastEventSequence = 501;
    another.saveSnapshot(older);
    EXPECT_EQ(decide(another, opened, 501), 8001);

    // Numbering never wraps. A journal line with the last number has no next one and is not an
    // event; a document carrying it is refused when read; a caller's `after` of it fails the append.
    constexpr qint64 last = std::numeric_limits<qint64>::max();
    const QUuid atTheTop = QUuid::createUuid();
    dir.write(uuidText(atTheTop) + ".events.jsonl",
              journalOf({decisionEvent(7, "/p/a.jpg", PhotoDecision::keep), decisionEvent(last, "/p/a.jpg", PhotoDecision::del)}));
    EXPECT_THROW(SessionEvent::decodeLine(decisionEvent(last, "/p/a.jpg", PhotoDecision::del).line()), JsonDecodeError);
    SessionStore top(dir.path());
    EXPECT_EQ(decide(top, atTheTop, 0), 8);
    SortSession document = session(atTheTop, {photo("/p/a.jpg")});
    document.lastEventSequence = last;
    EXPECT_THROW(SortSession::decode(document.encode()), JsonDecodeError);
    document.lastEventSequence = last - 1;
    EXPECT_EQ(SortSession::decode(document.encode()).lastEventSequence, last - 1);
    EXPECT_THROW(decide(top, atTheTop, last), SessionStoreError);
    const QList<QByteArray> lines = DurableIO::readFile(top.journalPath(atTheTop)).trimmed().split('\n');
    EXPECT_EQ(lines.size(), 3);  // the refused append wrote nothing
    EXPECT_EQ(SessionEvent::decodeLine(lines.last()).sequence, 8);

    // A snapshot at the number before the last leaves no number a restart could read: the next
    // decision is refused before anything is written or acknowledged, saying why, whether the
    // number comes from the snapshot on disk or from the caller.
    for (const qint64 after : {qint64(0), last - 1}) {
        const QUuid nearTheTop = QUuid::createUuid();
        SortSession high = session(nearTheTop, {photo("/p/a.jpg")});
        high.lastEventSequence = last - 1;
        dir.write(uuidText(nearTheTop) + ".session.json", high.encode());
        SessionStore near(dir.path());
        try {
            decide(near, nearTheTop, after);
            ADD_FAILURE() << "a number no restart reads was handed out after " << after;
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::numbersExhausted);
            EXPECT_EQ(error.description(), "Die Sitzung hat die höchste mögliche Ereignisnummer erreicht: Eine weitere "
                                           "Entscheidung wäre nach einem Neustart nicht lesbar und wird deshalb nicht "
                                           "gesichert.");
        }
        EXPECT_FALSE(QFile::exists(near.journalPath(nearTheTop)));
    }
}

TEST(SessionStoreNumbering, FailedAppendKeepsItsNumberUsed)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, sessionA);
    const QString journal = store.journalPath(sessionA);
    const QByteArray saved = DurableIO::readFile(journal);
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QDir().mkdir(journal));  // a folder where the journal belongs: the open fails
    EXPECT_THROW(store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::del, std::nullopt, 0, 1, sessionA),
                 SessionStoreError);
    ASSERT_TRUE(QDir().rmdir(journal));
    dir.write(QFileInfo(journal).fileName(), saved);
    EXPECT_EQ(store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::del, std::nullopt, 0, 1, sessionA), 3);
    EXPECT_EQ(sequencesIn(journal), (QList<qint64>{1, 3}));
}

TEST(SessionStoreJournal, TornTailIsCutBeforeTheNextAppend)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    const QByteArray complete = journalOf({decisionEvent(1, "/p/a.jpg", PhotoDecision::keep),
                                           decisionEvent(2, "/p/b.jpg", PhotoDecision::maybe)});
    dir.write(uuidText(sessionA) + ".events.jsonl", complete + R"({"currentIndex":3,"decision":"ke)");

    SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg")});
    const JournalReplay replay = SessionStore::replayEvents(s, DurableIO::readFile(store.journalPath(sessionA)));
    EXPECT_TRUE(replay.unterminatedTail);
    EXPECT_EQ(replay.appliedEvents, 2);
    EXPECT_EQ(replay.badLines, 0);

    const qint64 sequence =
        store.append(SessionEvent::Kind::decision, {"/p/c.jpg"}, PhotoDecision::del, std::nullopt, 3, 2, sessionA);
    EXPECT_EQ(sequence, 3);
    const QByteArray after = DurableIO::readFile(store.journalPath(sessionA));
    ASSERT_TRUE(after.startsWith(complete));
    const QByteArray added = after.mid(complete.size());
    EXPECT_EQ(added.count('\n'), 1);
    EXPECT_TRUE(added.endsWith('\n'));
    EXPECT_EQ(SessionEvent::decodeLine(added.chopped(1)).decision, PhotoDecision::del);

    // A journal that holds only a torn line is emptied, not prefixed to the new line.
    dir.write(uuidText(sessionB) + ".events.jsonl", R"({"sequence":7,"kind":"decis)");
    store.append(SessionEvent::Kind::decision, {"/p/c.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, sessionB);
    EXPECT_EQ(sequencesIn(store.journalPath(sessionB)), QList<qint64>{1});
}

TEST(SessionStoreJournal, ExecutionEventsAndLogLines)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    struct Case {
        ExecutionRecord record;
        const char* ending;
    };
    const Case cases[] = {
        {{"/p/IMG_1.JPG", std::nullopt, ExecutionActionStatus::pending, 0, std::nullopt}, "[pending] /p/IMG_1.JPG -> –\n"},
        {{"/p/IMG_2.JPG", QStringLiteral("/r/JPEG/IMG_2.JPG"), ExecutionActionStatus::completed, 9, QString()},
         "[completed] /p/IMG_2.JPG -> /r/JPEG/IMG_2.JPG · \n"},
        {{"/p/IMG_3.JPG", std::nullopt, ExecutionActionStatus::failed, 0, QStringLiteral("Quelle fehlt")},
         "[failed] /p/IMG_3.JPG -> – · Quelle fehlt\n"},
        // A name cannot forge a line: controls (C0 and C1) are escaped, and so is the escape character.
        {{"/p/a\nZ [completed] x\tb\x01\\.JPG", QStringLiteral("/r/a\r\u0085\x7F.JPG"), ExecutionActionStatus::failed,
          0, QStringLiteral("„a\nb“ fehlt")},
         "[failed] /p/a\\nZ [completed] x\\tb\\x01\\\\.JPG -> /r/a\\r\\x85\\x7F.JPG · „a\\nb“ fehlt\n"},
    };
    for (const Case& c : cases)
        store.appendExecution(c.record, 0, sessionA);

    const QStringList lines = QString::fromUtf8(DurableIO::readFile(store.logURL(sessionA))).split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[4], QString());
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ $"));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QString expected = QString::fromUtf8(cases[i].ending);
        EXPECT_TRUE((lines[i] + '\n').endsWith(expected)) << lines[i].toStdString();
        EXPECT_TRUE(time.match(lines[i].left(lines[i].size() - expected.size() + 1)).hasMatch()) << lines[i].toStdString();
    }

    const QByteArray journal = DurableIO::readFile(store.journalPath(sessionA));
    const SessionEvent last = SessionEvent::decodeLine(journal.split('\n')[2]);
    EXPECT_EQ(SessionEvent::decodeLine(journal.split('\n')[3]).executionRecord, cases[3].record);
    EXPECT_EQ(last.kind, SessionEvent::Kind::execution);
    EXPECT_EQ(last.sequence, 3);
    EXPECT_EQ(last.currentIndex, 0);
    EXPECT_EQ(last.sourcePaths, QStringList{"/p/IMG_3.JPG"});
    EXPECT_FALSE(last.decision);
    EXPECT_FALSE(last.category);
    EXPECT_EQ(last.executionRecord, cases[2].record);
}

// A process killed after a file's completion was journaled and before its log line was written:
// the run that confirms the file later writes the missing completed line before its own. The
// session folder's drive pulled (lazily) as the first confirmation reads the journal and the log
// for completions: that confirmation is refused naming the drive, and once the drive is back the
// next one writes the missing line, the journal and log not taken for ones without a completion.
TEST(SessionStoreJournal, ConfirmingAFileWritesItsMissingCompletedLogLine)
{
    struct Case {
        const char* name;
        bool completionJournaled;
        bool logLineLost;
        QStringList expected;  // the log's lines, without their times
        bool pulledAsTheLogIsRead = false;
    };
    const QString completed = QStringLiteral("[completed] /p/a.jpg -> /r/a.jpg");
    const QString skipped = QStringLiteral("[skipped] /p/a.jpg -> /r/a.jpg");
    const Case cases[] = {
        {"log line lost", true, true, {completed, skipped}},
        {"log line written", true, false, {completed, skipped}},
        {"never journaled as completed", false, false, {skipped}},
        {"log line lost, the drive pulled as the log is read", true, true, {completed, skipped}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir home;
        std::optional<PullableDrive> drive;
        if (c.pulledAsTheLogIsRead) {
            drive.emplace(home.mkdir("stick"), false);
            TAVELIN_REQUIRE_PULLABLE(*drive);
            ASSERT_TRUE(drive->plugIn());
        }
        const QString folder = home.file(c.pulledAsTheLogIsRead ? "stick/Sessions" : "Sessions");
        {
            SessionStore killed(folder);
            if (c.completionJournaled)
                killed.appendExecution({"/p/a.jpg", QStringLiteral("/r/a.jpg"), ExecutionActionStatus::completed, 9,
                                        std::nullopt},
                                       0, sessionA);
            if (c.logLineLost)
                QFile::remove(killed.logURL(sessionA));
        }
        SessionStore resumed(folder);
        const ExecutionRecord confirmed{"/p/a.jpg", QStringLiteral("/r/a.jpg"), ExecutionActionStatus::skipped, 9,
                                        std::nullopt};
        bool pulled = false;
        if (c.pulledAsTheLogIsRead) {
            resumed.setBeforeWriteForTesting([&](const QString& name) {
                if (name.endsWith(".execution.log") && !std::exchange(pulled, true)) {
                    ASSERT_TRUE(drive->pull());
                }
            });
            try {
                resumed.appendExecution(confirmed, 0, sessionA);
                ADD_FAILURE() << "confirmed while the drive was away";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::driveGone) << error.description().toStdString();
            }
            ASSERT_TRUE(pulled);
            ASSERT_TRUE(drive->plugIn());
        }
        resumed.appendExecution(confirmed, 0, sessionA);
        resumed.appendExecution(confirmed, 0, sessionA);  // a second confirmation adds no second line
        QStringList lines = QString::fromUtf8(DurableIO::readFile(resumed.logURL(sessionA))).split('\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.mid(line.indexOf(' ') + 1);
        EXPECT_EQ(lines, c.expected + QStringList{skipped});
    }
}

TEST(SessionStoreJournal, FailedLogWriteIsReportedButTheJournalLineReplays)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    SortSession s = session(sessionA, {photo("/p/a.jpg")});
    s.status = SortSessionStatus::running;
    store.saveSnapshot(s);
    ASSERT_TRUE(QDir().mkpath(store.logURL(sessionA)));

    const ExecutionRecord record{"/p/a.jpg", QStringLiteral("/r/a.jpg"), ExecutionActionStatus::completed, 1234,
                                 std::nullopt};
    EXPECT_THROW(store.appendExecution(record, 0, sessionA), SessionStoreError);  // names the log file
    const auto resumed = store.loadLatestIncomplete();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->lastEventSequence, 1);
    EXPECT_EQ(resumed->executionRecords.value("/p/a.jpg"), record);
}

TEST(SessionStoreReplay, EventsNewerThanTheSnapshotAreApplied)
{
    QList<SessionEvent> events;
    for (qint64 n = 1; n <= 14; ++n)
        events.append(decisionEvent(n, n <= 10 ? "/p/old.jpg" : "/p/a.jpg", PhotoDecision::del, n));
    events[12] = decisionEvent(13, "/p/a.jpg", PhotoDecision::maybe, 13);
    SessionEvent category = decisionEvent(14, "/p/a.jpg", std::nullopt, 7);
    category.kind = SessionEvent::Kind::category;
    category.category = QStringLiteral("Details");
    events[13] = category;

    SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/old.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep)});
    s.lastEventSequence = 10;
    s.status = SortSessionStatus::paused;
    const JournalReplay replay = SessionStore::replayEvents(s, journalOf(events));
    EXPECT_EQ(replay.appliedEvents, 4);
    EXPECT_EQ(replay.highestSequence, 14);
    EXPECT_EQ(s.photos[0].decision, PhotoDecision::maybe);  // the category event leaves the decision
    EXPECT_EQ(s.photos[0].category, QStringLiteral("Details"));
    EXPECT_EQ(s.photos[1].decision, PhotoDecision::keep);   // events the snapshot holds are not replayed
    EXPECT_EQ(s.currentIndex, 7);
    EXPECT_EQ(s.lastEventSequence, 14);
    EXPECT_EQ(s.updatedAt, events[13].timestamp);
    EXPECT_EQ(s.status, SortSessionStatus::paused);
}

TEST(SessionStoreReplay, SingleEventRules)
{
    const auto base = [] {
        SortSession s = session(sessionA, {photo("/p/a.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep),
                                           photo("/p/a.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep)});
        s.photos[0].category = QStringLiteral("Alt");
        s.passThroughPhotos = {photo("/p/a.cr2", PhotoFormatGroup::raw), photo("/p/a.jpg", PhotoFormatGroup::jpeg)};
        s.currentIndex = 2;
        return s;
    };
    struct Case {
        const char* name;
        SessionEvent event;
        std::function<void(const SortSession&)> check;
    };
    SessionEvent undo = decisionEvent(1, "/p/a.jpg", std::nullopt, 1);
    SessionEvent unknown = decisionEvent(1, "/p/missing.jpg", PhotoDecision::del, 5);
    SessionEvent passThrough = decisionEvent(1, "/p/a.cr2", PhotoDecision::maybe, 3);
    SessionEvent noCategory = decisionEvent(1, "/p/a.jpg", std::nullopt, 4);
    noCategory.kind = SessionEvent::Kind::category;
    SessionEvent execution = decisionEvent(1, "/p/a.jpg", std::nullopt, 0);
    execution.kind = SessionEvent::Kind::execution;
    execution.executionRecord = ExecutionRecord{"/p/a.jpg", QStringLiteral("/r/a.jpg"), ExecutionActionStatus::completed,
                                                1234, std::nullopt};
    const Case cases[] = {
        {"undo makes only the first match undecided", undo,
         [](const SortSession& s) {
             EXPECT_FALSE(s.photos[0].decision);
             EXPECT_EQ(s.photos[1].decision, PhotoDecision::keep);
             EXPECT_FALSE(s.passThroughPhotos[1].decision);
             EXPECT_EQ(s.currentIndex, 1);
         }},
        {"unknown path still advances", unknown,
         [](const SortSession& s) {
             EXPECT_EQ(s.photos[0].decision, PhotoDecision::keep);
             EXPECT_EQ(s.currentIndex, 5);
             EXPECT_EQ(s.lastEventSequence, 1);
             EXPECT_EQ(s.updatedAt, utc("2024-06-15T10:00:01Z"));
         }},
        {"pass-through file", passThrough,
         [](const SortSession& s) { EXPECT_EQ(s.passThroughPhotos[0].decision, PhotoDecision::maybe); }},
        {"category event without category", noCategory,
         [](const SortSession& s) {
             EXPECT_EQ(s.photos[0].category, QStringLiteral("Alt"));
             EXPECT_EQ(s.photos[0].decision, PhotoDecision::keep);
             EXPECT_EQ(s.currentIndex, 4);
         }},
        {"execution event", execution,
         [&](const SortSession& s) {
             EXPECT_EQ(s.currentIndex, 2);
             EXPECT_EQ(s.photos[0].decision, PhotoDecision::keep);
             EXPECT_EQ(s.executionRecords.value("/p/a.jpg"), *execution.executionRecord);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SortSession s = base();
        SessionStore::replayEvents(s, c.event.line());
        EXPECT_EQ(s.lastEventSequence, 1);
        c.check(s);
    }
}

TEST(SessionStoreReplay, BadLinesAreSkippedNotTheEndOfReplay)
{
    QList<QByteArray> lines;
    for (qint64 n = 1; n <= 6; ++n)
        lines.append(decisionEvent(n, QStringLiteral("/p/%1.jpg").arg(n), PhotoDecision::keep, n).line());
    lines[2] = decisionEvent(3, "/p/Bäume.jpg", PhotoDecision::keep, 3).line().replace("\xC3\xA4", "\xC3");  // torn UTF-8
    lines[4] = "not json\n";

    SortSession s = session(sessionA);
    for (int n = 1; n <= 6; ++n)
        s.photos.append(photo(QStringLiteral("/p/%1.jpg").arg(n)));
    const JournalReplay replay = SessionStore::replayEvents(s, lines.join() + "\n\n");
    EXPECT_EQ(replay.badLines, 2);
    EXPECT_EQ(replay.appliedEvents, 4);
    for (int i : {0, 1, 3, 5})
        EXPECT_EQ(s.photos[i].decision, PhotoDecision::keep) << i;
    EXPECT_FALSE(s.photos[2].decision);
    EXPECT_FALSE(s.photos[4].decision);
    EXPECT_EQ(s.lastEventSequence, 6);
}

TEST(SessionStoreReplay, ExactPathWinsOverACanonicallyEquivalentOne)
{
    const QString nfc = QStringLiteral("/p/Caf\u00E9.jpg");
    const QString nfd = QStringLiteral("/p/Cafe\u0301.jpg");
    SortSession both = session(sessionA, {photo(nfd), photo(nfc)});
    SessionStore::replayEvents(both, decisionEvent(1, nfc, PhotoDecision::del).line());
    EXPECT_FALSE(both.photos[0].decision);
    EXPECT_EQ(both.photos[1].decision, PhotoDecision::del);

    SortSession onlyNfc = session(sessionA, {photo(nfc)});
    SessionStore::replayEvents(onlyNfc, decisionEvent(1, nfd, PhotoDecision::maybe).line());
    EXPECT_EQ(onlyNfc.photos[0].decision, PhotoDecision::maybe);
}

TEST(SessionStoreSnapshots, OrderFollowsRevisionsNotTheClock)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    SortSession first = session(sessionA, {photo("/p/a.jpg")});
    first.updatedAt = utc("2024-06-15T10:01:00Z");
    first.stampRevision();
    SortSession second = first;
    second.updatedAt = utc("2024-06-15T10:00:00Z");  // the clock stepped back 60 s
    second.currentIndex = 7;
    second.stampRevision();

    store.saveSnapshot(first);
    store.saveSnapshot(second);
    EXPECT_EQ(SortSession::decode(DurableIO::readFile(store.snapshotPath(sessionA))).currentIndex, 7);

    store.saveSnapshot(first);  // built earlier, arriving late: dropped without error
    EXPECT_EQ(SortSession::decode(DurableIO::readFile(store.snapshotPath(sessionA))).currentIndex, 7);

    second.eventName = QStringLiteral("gleiche Revision");
    store.saveSnapshot(second);  // the same revision is written again
    EXPECT_EQ(SortSession::decode(DurableIO::readFile(store.snapshotPath(sessionA))).eventName,
              QStringLiteral("gleiche Revision"));

    SortSession unstamped = second;
    unstamped.revision = 0;
    unstamped.currentIndex = 9;
    store.saveSnapshot(unstamped);  // stamped on arrival, so newer than anything before
    EXPECT_EQ(SortSession::decode(DurableIO::readFile(store.snapshotPath(sessionA))).currentIndex, 9);
}

TEST(SessionStoreSnapshots, DirectoryAndFilesArePrivate)
{
    ScratchDir dir;
    SessionStore store(dir.file("data/Tavelin/Sessions"));
    store.saveSnapshot(session(sessionA, {photo("/p/a.jpg")}));
    store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, sessionA);
    store.appendExecution({"/p/a.jpg", std::nullopt, ExecutionActionStatus::pending, 0, std::nullopt}, 0, sessionA);
    const auto mode = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(store.baseDirectory()), 0700u);
    EXPECT_EQ(mode(store.snapshotPath(sessionA)), 0600u);
    EXPECT_EQ(mode(store.journalPath(sessionA)), 0600u);
    EXPECT_EQ(mode(store.logURL(sessionA)), 0600u);
    EXPECT_EQ(mode(store.baseDirectory() + "/.sessions.lock"), 0600u);  // the folder's one-process lock
    EXPECT_EQ(QDir(store.baseDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
}

TEST(SessionStoreLookup, NewestIncompleteSessionWithItsJournal)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    EXPECT_FALSE(store.loadLatestIncomplete());

    const auto saved = [&](const QUuid& id, const char* updatedAt, SortSessionStatus status, bool withPhotos = true) {
        SortSession s = session(id, withPhotos ? QList<PhotoItem>{photo("/p/a.jpg")} : QList<PhotoItem>{});
        s.updatedAt = utc(updatedAt);
        s.status = status;
        store.saveSnapshot(s);
        return s;
    };
    saved(sessionB, "2024-06-15T10:00:00Z", SortSessionStatus::reviewing);
    saved(sessionA, "2024-06-15T10:00:00Z", SortSessionStatus::paused);
    EXPECT_EQ(store.loadLatestIncomplete()->id, sessionA);  // equal times: the smaller file name

    saved(QUuid::createUuid(), "2024-06-15T12:00:00Z", SortSessionStatus::completed);
    saved(QUuid::createUuid(), "2024-06-15T13:00:00Z", SortSessionStatus::reviewing, false);  // empty folder
    SortSession newest = session(QUuid::createUuid(), {photo("/p/a.jpg")});
    newest.updatedAt = utc("2024-06-15T14:00:00Z");
    const QByteArray newestBytes = newest.encode();
    dir.write(uuidText(newest.id) + ".session.JSON", newestBytes);
    dir.write("." + uuidText(newest.id) + ".session.json", newestBytes);
    dir.write(uuidText(newest.id) + ".session.json.tmp", newestBytes);
    dir.write("33333333-3333-3333-3333-333333333333.session.json",
              QByteArray(newestBytes).replace("\"version\":3", "\"version\":4"));
    dir.write("44444444-4444-4444-4444-444444444444.session.json", "not json");
    dir.mkdir("55555555-5555-5555-5555-555555555555.session.json");
    // Pipes where files belong must not hang the start-up.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("66666666-6666-6666-6666-666666666666.session.json")), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.journalPath(sessionA)), 0600), 0);
    EXPECT_EQ(store.loadLatestIncomplete()->id, sessionB);  // A's journal is no file: A is not offered
    ASSERT_TRUE(QFile::remove(store.journalPath(sessionA)));
    EXPECT_EQ(store.loadLatestIncomplete()->id, sessionA);

    // A link in the journal's place is neither replayed nor appended to: decisions that could not
    // be saved are never shown as loaded (the session is not offered), and the append names the file.
    const QString elsewhere = dir.file("elsewhere.jsonl");
    dir.write("elsewhere.jsonl", decisionEvent(5, "/p/a.jpg", PhotoDecision::del).line());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(store.journalPath(sessionA))), 0);
    const auto linked = store.loadLatestIncomplete();
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->id, sessionB);
    for (const bool execution : {false, true}) {
        try {
            if (execution)
                store.appendExecution({"/p/a.jpg", std::nullopt, ExecutionActionStatus::pending, 0, std::nullopt}, 0, sessionA);
            else
                store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, sessionA);
            ADD_FAILURE() << "appended through a link";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.description(), "Die Sitzungsdatei „" + uuidText(sessionA) + ".events.jsonl“ ist keine gewöhnliche Datei.");
        }
    }
    EXPECT_EQ(DurableIO::readFile(elsewhere), decisionEvent(5, "/p/a.jpg", PhotoDecision::del).line());
    ASSERT_TRUE(QFile::remove(store.journalPath(sessionA)));

    // The journal moves B past A: replay sets updatedAt to the newest event's time.
    store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::maybe, std::nullopt, 0, 0, sessionB);
    const auto resumed = store.loadLatestIncomplete();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->id, sessionB);
    EXPECT_EQ(resumed->lastEventSequence, 1);
    EXPECT_EQ(resumed->photos[0].decision, PhotoDecision::maybe);
    EXPECT_EQ(resumed->decidedCount(), 1);

    // A restarted store that resumed B numbers after B's journal even when told less.
    SessionStore restarted(dir.path());
    ASSERT_TRUE(restarted.loadLatestIncomplete());
    EXPECT_EQ(restarted.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0,
                               sessionB),
              2);
}

// The resume lookup over one damaged file at start-up: the newest session that reads whole is
// offered; a session whose snapshot or journal is there but cannot be read (no permission, a read
// error: seen through the reader, as the tests run as root) or is no regular file is never offered
// without its decisions, and is named when it would have been offered; damage to an older session
// hides nothing; a journal whose snapshot went is named too. A file that is no session document is
// passed over without a word, and a journal removed, emptied or cut leaves what the snapshot holds.
TEST(SessionStoreLookup, DamageToOneSessionHidesNoOtherAndNamesItsOwn)
{
    // A file changed by hand (as FileChange), or read with an error.
    enum class Damage {
        removed = int(FileChange::removed),
        emptied = int(FileChange::emptied),
        cut = int(FileChange::cut),
        link = int(FileChange::link),
        folder = int(FileChange::folder),
        fifo = int(FileChange::fifo),
        socket = int(FileChange::socket),
        noPermission = 100,
        readError,
        statusError,  // its status cannot be read (an I/O error): never taken for "gone"
        newerVersion,
        // The same without the session's journal: nothing tells the session's time.
        readErrorAlone,
        statusErrorAlone
    };
    enum class Target { olderSnapshot, olderJournal, newerSnapshot, newerJournal };
    enum class Offered { none, older, newer };
    struct Row {
        const char* name;
        Target target;
        Damage damage;
        bool onlyNewer;  // the older session is not there at all
        Offered offered;
        qint64 decided;  // of the session offered
        bool named;      // the damaged session is named
    };
    const Row rows[] = {
        {"older journal unreadable", Target::olderJournal, Damage::noPermission, false, Offered::newer, 2, false},
        {"older journal a folder", Target::olderJournal, Damage::folder, false, Offered::newer, 2, false},
        {"newer journal unreadable", Target::newerJournal, Damage::noPermission, false, Offered::older, 2, true},
        {"newer journal read error", Target::newerJournal, Damage::readError, false, Offered::older, 2, true},
        {"newer journal a link", Target::newerJournal, Damage::link, false, Offered::older, 2, true},
        {"newer journal a folder", Target::newerJournal, Damage::folder, false, Offered::older, 2, true},
        {"newer journal a FIFO", Target::newerJournal, Damage::fifo, false, Offered::older, 2, true},
        {"newer journal a socket", Target::newerJournal, Damage::socket, false, Offered::older, 2, true},
        {"only journal unreadable", Target::newerJournal, Damage::noPermission, true, Offered::none, 0, true},
        {"only journal a FIFO", Target::newerJournal, Damage::fifo, true, Offered::none, 0, true},
        {"newer journal removed", Target::newerJournal, Damage::removed, false, Offered::newer, 1, false},
        {"newer journal emptied", Target::newerJournal, Damage::emptied, false, Offered::newer, 1, false},
        {"newer journal cut", Target::newerJournal, Damage::cut, false, Offered::newer, 1, false},
        {"older snapshot unreadable", Target::olderSnapshot, Damage::noPermission, false, Offered::newer, 2, false},
        {"older snapshot a folder", Target::olderSnapshot, Damage::folder, false, Offered::newer, 2, false},
        {"newer snapshot unreadable", Target::newerSnapshot, Damage::noPermission, false, Offered::older, 2, true},
        {"newer snapshot read error", Target::newerSnapshot, Damage::readError, false, Offered::older, 2, true},
        {"newer snapshot read error, no journal", Target::newerSnapshot, Damage::readErrorAlone, false, Offered::older,
         2, true},
        {"newer snapshot status I/O error", Target::newerSnapshot, Damage::statusError, false, Offered::older, 2, true},
        {"newer snapshot status I/O error, no journal", Target::newerSnapshot, Damage::statusErrorAlone, false,
         Offered::older, 2, true},
        {"older snapshot status I/O error", Target::olderSnapshot, Damage::statusError, false, Offered::newer, 2,
         false},
        {"newer snapshot a link", Target::newerSnapshot, Damage::link, false, Offered::older, 2, true},
        {"newer snapshot a folder", Target::newerSnapshot, Damage::folder, false, Offered::older, 2, true},
        {"newer snapshot a FIFO", Target::newerSnapshot, Damage::fifo, false, Offered::older, 2, true},
        {"only snapshot unreadable", Target::newerSnapshot, Damage::noPermission, true, Offered::none, 0, true},
        {"newer snapshot removed", Target::newerSnapshot, Damage::removed, false, Offered::older, 2, true},
        {"older snapshot removed", Target::olderSnapshot, Damage::removed, false, Offered::newer, 2, false},
        {"newer snapshot emptied", Target::newerSnapshot, Damage::emptied, false, Offered::older, 2, false},
        {"newer snapshot cut", Target::newerSnapshot, Damage::cut, false, Offered::older, 2, false},
        {"newer snapshot of a newer version", Target::newerSnapshot, Damage::newerVersion, false, Offered::older, 2,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const auto saved = [&](const QUuid& id, const char* folder, const char* updatedAt) {
            // Three photos, one decided in the snapshot, one more in the journal a minute later.
            SortSession s = session(id, {photo("/p/a.jpg", PhotoFormatGroup::jpeg, PhotoDecision::keep),
                                         photo("/p/b.jpg"), photo("/p/c.jpg")});
            s.sourceFolder = QString::fromLatin1(folder);
            s.updatedAt = utc(updatedAt);
            dir.write(uuidText(id) + ".session.json", s.encode());
            SessionEvent event = decisionEvent(1, "/p/b.jpg", PhotoDecision::del);
            event.timestamp = s.updatedAt.addSecs(60);
            dir.write(uuidText(id) + ".events.jsonl", event.line());
            return s;
        };
        const bool older = row.target == Target::olderSnapshot || row.target == Target::olderJournal;
        if (!row.onlyNewer)
            saved(sessionA, "/fotos/Urlaub", "2024-06-15T10:00:00Z");
        saved(sessionB, "/fotos/Hochzeit", "2024-06-15T12:00:00Z");
        const QUuid damagedID = older ? sessionA : sessionB;
        const bool snapshot = row.target == Target::olderSnapshot || row.target == Target::newerSnapshot;
        const QString target = dir.file(uuidText(damagedID) + (snapshot ? ".session.json" : ".events.jsonl"));
        const QByteArray native = QFile::encodeName(target);
        int failure = 0;
        int statusFailure = 0;
        const bool alone = row.damage == Damage::readErrorAlone || row.damage == Damage::statusErrorAlone;
        if (alone) {
            ASSERT_TRUE(QFile::remove(dir.file(uuidText(damagedID) + ".events.jsonl")));
        }
        switch (row.damage) {
        case Damage::noPermission: failure = EACCES; break;
        case Damage::readError:
        case Damage::readErrorAlone: failure = EIO; break;
        case Damage::statusError:
        case Damage::statusErrorAlone: statusFailure = EIO; break;
        case Damage::newerVersion:
            dir.write(QFileInfo(target).fileName(),
                      DurableIO::readFile(target).replace("\"version\":3", "\"version\":4"));
            break;
        default:
            // What the link points at would read well: it is still not followed.
            ASSERT_NO_FATAL_FAILURE(changeFile(target, FileChange(row.damage)));
            break;
        }
        // A file time an hour before the older session, or an hour after the newer one: a snapshot
        // that cannot be read is dated by it only when nothing tells its session's time.
        const QDateTime fileTime = utc(older ? "2024-06-15T09:00:00Z" : "2024-06-15T13:00:00Z");
        const timespec times[2] = {{fileTime.toSecsSinceEpoch(), 0}, {fileTime.toSecsSinceEpoch(), 0}};
        if (row.damage != Damage::removed) {
            ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        }

        SessionStore store(
            dir.path(),
            [&](const QString& path) -> QByteArray {
                if (failure != 0 && path == target)
                    throw PosixError(failure, path);
                return DurableIO::readFile(path);
            },
            [&](const QString& path, struct stat& status) {
                if (statusFailure != 0 && path == target)
                    return statusFailure;
                return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? 0 : errno;
            });
        ResumeLookup found;
        try {
            found = store.lookUpResumable();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the lookup failed: " << error.what();
            continue;
        }
        switch (row.offered) {
        case Offered::none: EXPECT_FALSE(found.session); break;
        case Offered::older:
        case Offered::newer:
            EXPECT_EQ(found.session.value_or(SortSession()).id, row.offered == Offered::older ? sessionA : sessionB);
            EXPECT_EQ(found.session.value_or(SortSession()).decidedCount(), row.decided);
            break;
        }
        if (!row.named) {
            EXPECT_TRUE(found.unreadable.isEmpty()) << found.unreadable.value(0).description().toStdString();
            continue;
        }
        EXPECT_EQ(found.unreadable.size(), 1);
        const UnreadableSession named = found.unreadable.value(0);
        EXPECT_EQ(named.file, snapshot ? UnreadableSession::File::snapshot : UnreadableSession::File::journal);
        EXPECT_EQ(named.path, target);
        EXPECT_EQ(named.errorNumber, row.damage == Damage::removed ? ENOENT : failure + statusFailure);
        // The snapshot holds the photo folder and the time it was saved; without it, the session's
        // time as its journal's newest line tells it; without that, its file's time, said to be the
        // file's (it may be when the file was damaged), or none when not even that can be read.
        EXPECT_EQ(named.sourceFolder, snapshot ? QString() : QStringLiteral("/fotos/Hochzeit"));
        EXPECT_EQ(named.savedAt, !snapshot                                ? utc("2024-06-15T12:00:00Z")
                                 : row.damage == Damage::readErrorAlone   ? fileTime
                                 : row.damage == Damage::statusErrorAlone ? QDateTime()
                                                                          : utc("2024-06-15T12:01:00Z"));
        EXPECT_EQ(named.datedByFile, row.damage == Damage::readErrorAlone);
    }
}

namespace {

// The system refusing every listing of one folder while the folder itself still opens, as a
// security tool or a failing network share may: a fanotify listener answers each read of the
// folder with a denial (EPERM) until the object goes. Needs CAP_SYS_ADMIN and a kernel with
// permission events; active() is false where it cannot be set up.
class ListingRefused {
public:
    explicit ListingRefused(const QString& folder)
    {
        m_group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_group < 0 || m_stop < 0
            || ::fanotify_mark(m_group, FAN_MARK_ADD, FAN_ACCESS_PERM | FAN_ONDIR, AT_FDCWD,
                               QFile::encodeName(folder).constData())
                   != 0)
            return;
        m_listener = std::thread([this] { answer(); });
    }
    ~ListingRefused()
    {
        if (m_listener.joinable()) {
            const quint64 one = 1;
            EXPECT_EQ(::write(m_stop, &one, sizeof one), ssize_t(sizeof one));
            m_listener.join();
        }
        // Closing the group lets any read still waiting for an answer through.
        for (const int fd : {m_group, m_stop})
            if (fd >= 0)
                ::close(fd);
    }
    ListingRefused(const ListingRefused&) = delete;
    ListingRefused& operator=(const ListingRefused&) = delete;

    bool active() const { return m_listener.joinable(); }

private:
    void answer()
    {
        pollfd waiting[2] = {{m_group, POLLIN, 0}, {m_stop, POLLIN, 0}};
        for (;;) {
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waiting[1].revents != 0)
                return;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t length = ::read(m_group, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                const fanotify_response denial{event->fd, FAN_DENY};
                if (::write(m_group, &denial, sizeof denial) != ssize_t(sizeof denial))
                    ADD_FAILURE() << "the listing was not answered: " << std::strerror(errno);
                ::close(event->fd);
            }
        }
    }

    int m_group = -1;
    int m_stop = -1;
    std::thread m_listener;
};

}  // namespace

// The session folder opens but the system refuses its listing: the resume lookup names the folder
// with the system's reason (the reason alone would leave the user guessing which folder is meant),
// and offers the session again once the folder can be listed.
TEST(SessionStoreLookup, AFolderThatCannotBeListedIsNamed)
{
    ScratchDir dir;
    SessionStore(dir.path()).saveSnapshot(session(sessionA, {photo("/p/a.jpg")}));
    {
        ListingRefused refused(dir.path());
        if (!refused.active())
            GTEST_SKIP() << "cannot refuse a folder's listing here (needs fanotify permission events and "
                            "CAP_SYS_ADMIN); skipping this scenario";
        try {
            SessionStore(dir.path()).lookUpResumable();
            ADD_FAILURE() << "the folder was listed";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::folderUnreadable);
            EXPECT_EQ(error.description(), "Der Sitzungsordner „" + dir.path()
                                               + "“ ist nicht lesbar: " + PosixError(EPERM, dir.path()).description());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused without naming the folder: " << error.what();
        }
    }
    EXPECT_EQ(SessionStore(dir.path()).lookUpResumable().session.value_or(SortSession()).id, sessionA);
}

// A session folder the user may not open, or may not make: the lookup at start-up names it with the
// system's reason, as unreadable or as not writable. Run as another user for the file system (this
// thread only) where the tests run as root, whom no mode keeps out.
TEST(SessionStoreLookup, AFolderThatCannotBeOpenedOrMadeIsNamed)
{
    struct Row {
        const char* name;
        bool folderThere;  // else only the folder above, which the user may not write
        SessionStoreError::Kind kind;
        const char* said;
    };
    const Row rows[] = {
        {"a folder the user may not open", true, SessionStoreError::Kind::folderUnreadable, "“ ist nicht lesbar: "},
        {"a folder the user may not make", false, SessionStoreError::Kind::folderNotWritable,
         "“ ist nicht beschreibbar: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const QString above = dir.mkdir("Tavelin");
        const QString folder = above + "/Sessions";
        if (row.folderThere) {
            ASSERT_TRUE(QDir().mkdir(folder));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), 0555), 0);
        if (row.folderThere) {
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0), 0);
        }
        const bool root = ::geteuid() == 0;
        if (root)
            ::setfsuid(65534);
        std::optional<SessionStoreError> refusal;
        QString otherFailure;
        try {
            SessionStore(folder).lookUpResumable();
        } catch (const SessionStoreError& error) {
            refusal = error;
        } catch (const std::exception& error) {
            otherFailure = QString::fromUtf8(error.what());
        }
        if (root)
            ::setfsuid(::geteuid());
        ::chmod(QFile::encodeName(above).constData(), 0755);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        ASSERT_TRUE(refusal) << "refused without naming the folder: " << otherFailure.toStdString();
        EXPECT_EQ(refusal->kind(), row.kind);
        EXPECT_EQ(refusal->description(), "Der Sitzungsordner „" + folder + QString::fromUtf8(row.said)
                                              + PosixError(EACCES, folder).description());
    }
}

// The session folder's lock file changed at start-up (before the store's first write) or during a
// review (after it): each refusal says its true cause. A lock file gone or replaced while this store
// held the folder is never taken back, but only a lock another process holds is "another instance".
TEST(SessionStoreClaim, EveryRefusalOfTheLockFileSaysItsCause)
{
    struct Row {
        const char* name;
        bool inReview;
        FileChange change;
        bool heldByAnother;   // another process holds the file now at the path
        const char* refusal;  // nullptr: the decision is written; %1 the lock file's path
        bool anotherSessionThere = false;  // the folder holds another session's snapshot too
        // That snapshot is removed after the first refusal: the folder holds only this store's
        // files again, and the next decision takes it back.
        bool anotherSessionGoes = false;
    };
    const char* const removedText = "Die Sperrdatei „%1“ des Sitzungsordners wurde entfernt. Damit nichts "
                                    "überschrieben wird, was eine andere Tavelin-Instanz dort inzwischen gesichert "
                                    "haben könnte, sichert Tavelin erst nach einem Neustart wieder.";
    const char* const replacedText = "Die Sperrdatei „%1“ des Sitzungsordners wurde ersetzt. Damit nichts "
                                     "überschrieben wird, was eine andere Tavelin-Instanz dort inzwischen gesichert "
                                     "haben könnte, sichert Tavelin erst nach einem Neustart wieder.";
    const char* const notAFile = "Die Sitzungsdatei „.sessions.lock“ ist keine gewöhnliche Datei.";
    const Row rows[] = {
        {"at start-up: removed", false, FileChange::removed, false, nullptr},
        {"at start-up: emptied", false, FileChange::emptied, false, nullptr},
        {"at start-up: a link", false, FileChange::link, false, notAFile},
        {"at start-up: a folder", false, FileChange::folder, false, "Der Pfad „%1“ ist ein Ordner, keine Datei."},
        {"at start-up: a FIFO", false, FileChange::fifo, false, notAFile},
        {"at start-up: a socket", false, FileChange::socket, false, notAFile},
        {"at start-up: another file", false, FileChange::anotherFile, false, nullptr},
        {"at start-up: held by another process", false, FileChange::anotherFile, true, "Tavelin läuft bereits."},
        // Nothing in the folder but what this store wrote as it left it: no other process has
        // worked there, and the folder is taken back.
        {"in the review: removed, the folder holding only this store's files", true, FileChange::removed, false,
         nullptr},
        {"in the review: removed, the folder holding another session", true, FileChange::removed, false, removedText,
         true},
        {"in the review: removed, the folder holding another session that goes after the first refusal", true,
         FileChange::removed, false, removedText, true, true},
        {"in the review: emptied", true, FileChange::emptied, false, nullptr},
        {"in the review: a link", true, FileChange::link, false, replacedText},
        {"in the review: a folder", true, FileChange::folder, false, replacedText},
        {"in the review: a FIFO", true, FileChange::fifo, false, replacedText},
        {"in the review: a socket", true, FileChange::socket, false, replacedText},
        {"in the review: another file", true, FileChange::anotherFile, false, replacedText},
        {"in the review: held by another process", true, FileChange::anotherFile, true,
         "Eine andere Tavelin-Instanz verwendet jetzt diesen Sitzungsordner."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const QString lock = dir.file(".sessions.lock");
        const auto decide = [&](SessionStore& store) {
            return store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0,
                                sessionA);
        };
        SessionStore(dir.path()).claim();  // an earlier run left its lock file
        const QString anotherSession = dir.file(QStringLiteral("22222222-2222-2222-2222-222222222222.session.json"));
        if (row.anotherSessionThere)
            dir.write(QStringLiteral("22222222-2222-2222-2222-222222222222.session.json"), "{}");
        auto store = std::make_unique<SessionStore>(dir.path());
        if (row.inReview)
            decide(*store);
        ASSERT_NO_FATAL_FAILURE(changeFile(lock, row.change));
        UniqueFd other;  // another process's lock on the file now at the path
        if (row.heldByAnother) {
            other = DurableIO::open(lock, O_RDWR);
            ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
        }
        // The refusal stands, with its cause, at every later decision too.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            if (!row.refusal || (row.anotherSessionGoes && attempt > 0)) {
                EXPECT_NO_THROW(decide(*store));
                if (row.anotherSessionGoes) {
                    EXPECT_TRUE(QFileInfo(lock).isFile()) << "the folder was not taken back";
                }
                continue;
            }
            try {
                decide(*store);
                ADD_FAILURE() << "written";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.description(), QString::fromUtf8(row.refusal).replace(QStringLiteral("%1"), lock));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "refused without a cause of its own: " << error.what();
            }
            if (row.anotherSessionGoes) {
                ASSERT_TRUE(QFile::remove(anotherSession));
            }
        }
    }
}

// A session folder removed whole goes entry by entry: its lock file and its journal may go first,
// and a store that lost its claim (the folder holds another session's files, so it is not taken
// back) refuses until nothing stands at the folder's path any more, then makes the folder anew. The store lets go of what it held in the folder (the lock, the journal) as
// it finds them gone: a folder is reported removed only once nothing holds it or a file in it, and
// the review answers the removal by saving anew only once it is reported.
TEST(SessionStoreClaim, AFolderWhoseClaimWasLostIsLetGoSoItsRemovalIsReportedAtOnce)
{
    const FileChange changes[] = {FileChange::removed, FileChange::anotherFile, FileChange::folder, FileChange::link};
    for (const FileChange change : changes) {
        SCOPED_TRACE(int(change));
        ScratchDir dir;
        const QString folder = dir.file(QStringLiteral("Sessions"));
        SessionStore store(folder);
        store.saveSnapshot(session(sessionA));
        ASSERT_EQ(store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0,
                               sessionA),
                  1);
        DurableIO::writeNewFile(folder + QStringLiteral("/22222222-2222-2222-2222-222222222222.session.json"), "{}");
        ASSERT_NO_FATAL_FAILURE(changeFile(folder + QStringLiteral("/.sessions.lock"), change));
        ASSERT_TRUE(QFile::remove(store.journalPath(sessionA)));
        EXPECT_FALSE(store.sessionFilesIntact(sessionA));
        EXPECT_THROW(store.saveSnapshot(session(sessionA)), SessionStoreError);

        const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_GE(watch.get(), 0);
        ASSERT_GE(::inotify_add_watch(watch.get(), QFile::encodeName(folder).constData(), IN_DELETE_SELF), 0);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        // The system reports a folder's removal as it happens unless something still holds it.
        alignas(inotify_event) char events[4096];
        const ssize_t length = ::read(watch.get(), events, sizeof events);
        ASSERT_GT(length, 0) << "the removal was not reported";
        EXPECT_TRUE(reinterpret_cast<const inotify_event*>(events)->mask & IN_DELETE_SELF);

        EXPECT_NO_THROW(store.saveSnapshot(session(sessionA))) << "made anew once nothing stands there";
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.sessions.lock")));
    }
}

TEST(SessionStoreAsync, AppendsReachTheFileInCallOrder)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    QList<QFuture<qint64>> futures;
    for (int i = 0; i < 1000; ++i)
        futures.append(store.appendAsync(SessionEvent::Kind::decision, {QStringLiteral("/p/%1.jpg").arg(i)},
                                         PhotoDecision::keep, std::nullopt, i, 0, sessionA));
    ASSERT_TRUE(store.waitIdle(60000));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(futures[i].result(), i + 1);
    int index = 0;
    for (const QByteArray& line : DurableIO::readFile(store.journalPath(sessionA)).split('\n')) {
        if (line.isEmpty())
            continue;
        const SessionEvent event = SessionEvent::decodeLine(line);
        ASSERT_EQ(event.sequence, index + 1);
        ASSERT_EQ(event.currentIndex, index);
        ++index;
    }
    EXPECT_EQ(index, 1000);
}

TEST(SessionStoreAsync, QueuedSnapshotsEndWithTheNewestAndErrorsReachTheFuture)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    QList<QFuture<void>> futures;
    SortSession s = session(sessionA, {photo("/p/a.jpg")});
    for (int i = 1; i <= 50; ++i) {
        s.currentIndex = i;
        s.revision = 0;
        futures.append(store.saveSnapshotAsync(s));
    }
    for (auto& future : futures)
        future.waitForFinished();
    EXPECT_EQ(SortSession::decode(DurableIO::readFile(store.snapshotPath(sessionA))).currentIndex, 50);

    ASSERT_TRUE(QDir().mkpath(store.snapshotPath(sessionB) + "/blocker"));
    QFuture<void> failing = store.saveSnapshotAsync(session(sessionB, {photo("/p/a.jpg")}));
    EXPECT_THROW(failing.waitForFinished(), SessionStoreError);

    QFuture<qint64> append = store.appendAsync(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep,
                                               std::nullopt, 0, 0, sessionB);
    EXPECT_EQ(append.result(), 1);
    QFuture<ResumeLookup> lookup = store.lookUpResumableAsync();
    ASSERT_TRUE(lookup.result().session);
    EXPECT_EQ(lookup.result().session->id, sessionA);
    // The failed snapshot left no temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp").size(), 0);
}

TEST(SessionStoreReplay, LongJournalsApplyInFileOrder)
{
    SortSession s = session(sessionA);
    for (int i = 0; i < 100; ++i)
        s.photos.append(photo(QStringLiteral("/p/%1.jpg").arg(i)));
    QByteArray journal;
    for (qint64 n = 1; n <= 9000; ++n) {
        const auto decision = n % 3 ? std::optional(PhotoDecision(n % 3)) : std::nullopt;
        journal += n == 4500 ? QByteArray("{\"kind\":\"decision\"}\n")
                             : decisionEvent(n, QStringLiteral("/p/%1.jpg").arg(n % 100), decision, n).line();
    }
    const JournalReplay replay = SessionStore::replayEvents(s, journal);
    EXPECT_EQ(replay.badLines, 1);
    EXPECT_EQ(replay.appliedEvents, 8999);
    EXPECT_EQ(s.lastEventSequence, 9000);
    EXPECT_EQ(s.currentIndex, 9000);
    // Each file carries the decision of its last event.
    for (int i = 0; i < 100; ++i) {
        const qint64 n = i == 0 ? 9000 : 8900 + i;
        const auto expected = n % 3 ? std::optional(PhotoDecision(n % 3)) : std::nullopt;
        EXPECT_EQ(s.photos[i].decision, expected) << i;
    }
}

TEST(SessionStoreLookup, OldTrashSessionStoredAsCompletedIsOfferedPaused)
{
    ScratchDir dir;
    SessionStore store(dir.path());
    SortSession s = session(sessionA, {photo("/p/a.jpg")});
    s.status = SortSessionStatus::completed;
    QByteArray old = s.encode();
    old.replace("\"operationMode\":\"safeCopy\",", "\"discardHandling\":\"moveToTrash\",");
    old.replace(",\"version\":3}", "}");
    dir.write(uuidText(sessionA) + ".session.json", old);
    const auto offered = store.loadLatestIncomplete();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->status, SortSessionStatus::paused);
    EXPECT_TRUE(offered->requiresModeSelection);
}

TEST(SessionStoreJournal, AppendWaitsForAnotherWriterOfTheSameJournal)
{
    // Another instance of the application holds the journal's lock while its line is half
    // written: the store must neither write in between nor cut that line off as torn.
    ScratchDir dir;
    SessionStore store(dir.path());
    store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, sessionA);
    UniqueFd other = DurableIO::open(store.journalPath(sessionA), O_WRONLY | O_APPEND);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    const QByteArray foreign = decisionEvent(2, "/p/b.jpg", PhotoDecision::del).line();
    DurableIO::writeAll(other.get(), foreign.left(20));

    QFuture<qint64> waiting =
        store.appendAsync(SessionEvent::Kind::decision, {"/p/c.jpg"}, PhotoDecision::maybe, std::nullopt, 0, 0, sessionA);
    // A termination-style wait gives up after its time instead of hanging on the blocked worker.
    EXPECT_FALSE(store.waitIdle(200));
    EXPECT_FALSE(waiting.isFinished());
    DurableIO::writeAll(other.get(), foreign.mid(20));
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
    EXPECT_TRUE(store.waitIdle(30000));
    EXPECT_EQ(waiting.result(), 2);  // this store's own numbering; the file is what matters here

    const QList<QByteArray> lines = DurableIO::readFile(store.journalPath(sessionA)).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1] + '\n', foreign);
    EXPECT_EQ(SessionEvent::decodeLine(lines[2]).sourcePaths, QStringList{"/p/c.jpg"});
}

TEST(SessionStoreSnapshots, DefaultDirectoryFollowsTheDataHome)
{
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/daten");
    EXPECT_EQ(SessionStore::defaultDirectory(), QStringLiteral("/srv/daten/Tavelin/Sessions"));
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}

// A journal line is acknowledged only beside the snapshot a restart starts from. When the snapshot
// this store wrote (or its lookup read) is no longer the file at its place, the append is refused
// before it takes a number; after a fresh snapshot it goes through and a restart finds it.
TEST(SessionStoreJournal, AppendNeedsTheSnapshotItWroteOrRead)
{
    struct Row {
        const char* name;
        std::function<void(const ScratchDir&, const SessionStore&)> lose;
    };
    const Row rows[] = {
        {"session folder removed", [](const ScratchDir& dir, const SessionStore&) {
             ASSERT_TRUE(QDir(dir.path()).removeRecursively());
         }},
        {"snapshot deleted", [](const ScratchDir&, const SessionStore& store) {
             ASSERT_TRUE(QFile::remove(store.snapshotPath(sessionA)));
         }},
        {"session folder replaced by a copy of itself", [](const ScratchDir& dir, const SessionStore& store) {
             const QString away = dir.path() + ".away";
             ASSERT_TRUE(QDir().rename(dir.path(), away));
             ASSERT_TRUE(QDir().mkdir(dir.path()));
             for (const QString& file : {store.snapshotPath(sessionA), store.journalPath(sessionA)})
                 ASSERT_TRUE(QFile::copy(away + '/' + QFileInfo(file).fileName(), file));
             QDir(away).removeRecursively();
         }},
        {"journal removed", [](const ScratchDir&, const SessionStore& store) {
             ASSERT_TRUE(QFile::remove(store.journalPath(sessionA)));
         }},
        {"journal emptied", [](const ScratchDir&, const SessionStore& store) {
             ASSERT_TRUE(QFile::resize(store.journalPath(sessionA), 0));
         }},
        {"journal replaced by another file just as long", [](const ScratchDir&, const SessionStore& store) {
             const QString journal = store.journalPath(sessionA);
             const qsizetype length = DurableIO::readFile(journal).size();
             ASSERT_TRUE(QFile::remove(journal));
             DurableIO::writeNewFile(journal, QByteArray(length, '\n'));
         }},
    };
    for (const Row& row : rows) {
        for (const bool readByLookup : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (readByLookup ? ", snapshot read by the lookup" : ", snapshot written"));
            ScratchDir dir;
            SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")});
            auto writer = std::make_unique<SessionStore>(dir.path());
            writer->saveSnapshot(s);
            if (readByLookup) {
                writer = std::make_unique<SessionStore>(dir.path());
                ASSERT_TRUE(writer->loadLatestIncomplete());
            }
            SessionStore& store = *writer;
            const auto decide = [&](const QString& path, qint64 after) {
                return store.append(SessionEvent::Kind::decision, {path}, PhotoDecision::keep, std::nullopt, 1, after,
                                    sessionA);
            };
            ASSERT_EQ(decide("/p/a.jpg", 0), 1);
            row.lose(dir, store);
            try {
                decide("/p/b.jpg", 1);
                ADD_FAILURE() << "acknowledged without its snapshot";
            } catch (const SessionStoreError& error) {
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::snapshotMissing);
                EXPECT_TRUE(error.description().contains(QStringLiteral("enthält die Sicherung dieser Sitzung nicht mehr")))
                    << error.description().toStdString();
            }
            // What the view model does: a snapshot with everything acknowledged, then the event again.
            s.photos[0].decision = PhotoDecision::keep;
            s.lastEventSequence = 1;
            s.revision = 0;
            store.saveSnapshot(s);
            EXPECT_EQ(decide("/p/b.jpg", 1), 2) << "the refused append took no number";

            const auto restarted = SessionStore(dir.path()).loadLatestIncomplete();
            ASSERT_TRUE(restarted);
            EXPECT_EQ(restarted->lastEventSequence, 2);
            EXPECT_EQ(restarted->decidedCount(), 2);
        }
    }
}

// The journal's lines beyond the snapshot are as precious as the snapshot: while no snapshot holds
// them, whether this store appended them or its lookup replayed them, a journal that went refuses the
// next append; once a snapshot holds every one of them, the journal may go.
TEST(SessionStoreJournal, JournalLinesNoSnapshotHoldsAreWatchedUntilOneDoes)
{
    struct Row {
        const char* name;
        bool readByLookup;
        std::optional<qint64> laterSnapshotHolds;  // lastEventSequence of a snapshot saved after the lines
        bool refused;
    };
    const Row rows[] = {
        {"lines appended", false, std::nullopt, true},
        {"lines replayed by the lookup", true, std::nullopt, true},
        {"a snapshot holding the first line only", false, 1, true},
        {"lines replayed, a snapshot holding the first line only", true, 1, true},
        {"a snapshot holding every line", false, 2, false},
        {"lines replayed, a snapshot holding every line", true, 2, false},
    };
    // The journal removed, or written over in place at its own length (no length tells that).
    for (const bool writtenOver : {false, true})
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(writtenOver ? "written over" : "removed");
            ScratchDir dir;
            SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg")});
            auto writer = std::make_unique<SessionStore>(dir.path());
            writer->saveSnapshot(s);
            writer->append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0,
                           sessionA);
            writer->append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                           sessionA);
            if (row.readByLookup) {
                writer = std::make_unique<SessionStore>(dir.path());
                const auto offered = writer->loadLatestIncomplete();
                ASSERT_TRUE(offered);
                ASSERT_EQ(offered->decidedCount(), 2);
                EXPECT_TRUE(writer->sessionFilesIntact(sessionA)) << "the journal as the lookup read it";
            }
            if (row.laterSnapshotHolds) {
                s.lastEventSequence = *row.laterSnapshotHolds;
                s.photos[0].decision = PhotoDecision::keep;
                if (*row.laterSnapshotHolds >= 2)
                    s.photos[1].decision = PhotoDecision::del;
                s.revision = 0;
                writer->saveSnapshot(s);
            }
            const QString journal = writer->journalPath(sessionA);
            if (writtenOver)
                writeOver(journal, QByteArray(QFileInfo(journal).size() - 1, 'x') + '\n');
            else
                ASSERT_TRUE(QFile::remove(journal));
            try {
                EXPECT_EQ(writer->append(SessionEvent::Kind::decision, {"/p/c.jpg"}, PhotoDecision::maybe, std::nullopt,
                                         3, 2, sessionA),
                          3);
                EXPECT_FALSE(row.refused) << "acknowledged while lines no snapshot holds were gone";
            } catch (const SessionStoreError& error) {
                EXPECT_TRUE(row.refused) << error.description().toStdString();
                EXPECT_EQ(error.kind(), SessionStoreError::Kind::snapshotMissing);
            }
            if (!row.refused) {
                const auto restarted = SessionStore(dir.path()).loadLatestIncomplete();
                ASSERT_TRUE(restarted);
                EXPECT_EQ(restarted->decidedCount(), 3);
            }
        }
}

// A loss is told without waiting for the next append: whenever a restart would miss an acknowledged
// line, sessionFilesIntact says so, and a snapshot holding every line makes the session whole again.
// Anything but the file the store wrote at the journal's path counts as a lost journal: the snapshot
// comes first, then the append is refused as before.
TEST(SessionStoreJournal, ALossIsToldWithoutAnAppend)
{
    struct Row {
        const char* name;
        std::function<void(const ScratchDir&, const SessionStore&)> lose;
        bool lost;
        bool appendsAfterTheSnapshot;
    };
    const auto journal = [](const SessionStore& store) { return store.journalPath(sessionA); };
    const Row rows[] = {
        {"nothing happened", [](const ScratchDir&, const SessionStore&) {}, false, true},
        {"another session's file added",
         [](const ScratchDir& dir, const SessionStore&) { dir.write("x.session.json", "{}"); }, false, true},
        {"journal removed",
         [&](const ScratchDir&, const SessionStore& store) { ASSERT_TRUE(QFile::remove(journal(store))); }, true, true},
        {"journal emptied",
         [&](const ScratchDir&, const SessionStore& store) { ASSERT_TRUE(QFile::resize(journal(store), 0)); }, true,
         true},
        {"journal cut in place",
         [&](const ScratchDir&, const SessionStore& store) {
             ASSERT_TRUE(QFile::resize(journal(store), QFileInfo(journal(store)).size() - 2));
         },
         true, true},
        // Written over in place at its own length or longer: no length tells it, the file does.
        {"journal written over at its own length",
         [&](const ScratchDir&, const SessionStore& store) {
             writeOver(journal(store), QByteArray(QFileInfo(journal(store)).size() - 1, 'x') + '\n');
         },
         true, true},
        {"journal written over, longer",
         [&](const ScratchDir&, const SessionStore& store) {
             writeOver(journal(store), QByteArray(3 * QFileInfo(journal(store)).size(), 'x') + '\n');
         },
         true, true},
        // Its decisions never come into this session, not even those numbered past its snapshot.
        {"another session's journal written over it",
         [&](const ScratchDir&, const SessionStore& store) {
             QByteArray other;
             for (const qint64 sequence : {1, 2, 3}) {
                 SessionEvent event =
                     decisionEvent(sequence, sequence == 1 ? "/p/a.jpg" : "/p/b.jpg", PhotoDecision::del);
                 event.sessionID = sessionB;
                 other += event.line();
             }
             writeOver(journal(store), other, true);
         },
         true, true},
        {"journal replaced by a link",
         [&](const ScratchDir& dir, const SessionStore& store) {
             ASSERT_TRUE(QFile::rename(journal(store), dir.file("moved.jsonl")));
             ASSERT_TRUE(QFile::link(dir.file("moved.jsonl"), journal(store)));
         },
         true, false},
        {"journal replaced by a folder",
         [&](const ScratchDir&, const SessionStore& store) {
             ASSERT_TRUE(QFile::remove(journal(store)));
             ASSERT_TRUE(QDir().mkdir(journal(store)));
         },
         true, false},
        {"snapshot deleted",
         [](const ScratchDir&, const SessionStore& store) { ASSERT_TRUE(QFile::remove(store.snapshotPath(sessionA))); },
         true, true},
        {"snapshot emptied in place",
         [](const ScratchDir&, const SessionStore& store) { ASSERT_TRUE(QFile::resize(store.snapshotPath(sessionA), 0)); },
         true, true},
        {"snapshot cut in place",
         [](const ScratchDir&, const SessionStore& store) {
             ASSERT_TRUE(QFile::resize(store.snapshotPath(sessionA), QFileInfo(store.snapshotPath(sessionA)).size() / 2));
         },
         true, true},
        {"snapshot written over at its own length",
         [](const ScratchDir&, const SessionStore& store) {
             const QString snapshot = store.snapshotPath(sessionA);
             ASSERT_NO_FATAL_FAILURE(waitForTheChangeClockToPass(snapshot));
             writeOver(snapshot, QByteArray(QFileInfo(snapshot).size(), ' '));
         },
         true, true},

        {"session folder removed",
         [](const ScratchDir& dir, const SessionStore&) { ASSERT_TRUE(QDir(dir.path()).removeRecursively()); }, true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        SortSession s = session(sessionA, {photo("/p/a.jpg"), photo("/p/b.jpg")});
        SessionStore store(dir.path());
        store.saveSnapshot(s);
        EXPECT_EQ(
            store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 1, 0, sessionA),
            1);
        EXPECT_TRUE(store.sessionFilesIntact(sessionA));
        row.lose(dir, store);
        EXPECT_EQ(store.sessionFilesIntact(sessionA), !row.lost);

        // What the view model does at once: a snapshot with everything acknowledged.
        s.photos[0].decision = PhotoDecision::keep;
        s.lastEventSequence = 1;
        s.revision = 0;
        store.saveSnapshot(s);
        EXPECT_TRUE(store.sessionFilesIntact(sessionA));
        const ResumeLookup restarted = SessionStore(dir.path()).lookUpResumable();
        if (row.appendsAfterTheSnapshot) {
            ASSERT_TRUE(restarted.session);
            EXPECT_EQ(restarted.session->decidedCount(), 1);
        } else {
            // No file at the journal's path: named at the restart, not offered to be refused.
            EXPECT_FALSE(restarted.session);
            ASSERT_EQ(restarted.unreadable.size(), 1);
            EXPECT_EQ(restarted.unreadable.front().path, journal(store));
        }
        try {
            EXPECT_EQ(store.append(SessionEvent::Kind::decision, {"/p/b.jpg"}, PhotoDecision::del, std::nullopt, 2, 1,
                                   sessionA),
                      2);
            EXPECT_TRUE(row.appendsAfterTheSnapshot);
        } catch (const SessionStoreError& error) {
            EXPECT_FALSE(row.appendsAfterTheSnapshot) << error.description().toStdString();
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::notRegularFile);
        }
    }
}

// A folder planted where a session file belongs is refused naming the place, so the user can find
// and remove it; the bare system text would leave them guessing which path is meant.
TEST(SessionStoreJournal, AFolderWhereASessionFileBelongsIsNamed)
{
    struct Row {
        const char* name;
        QString (*place)(const SessionStore&);
        void (*write)(SessionStore&);
    };
    const Row rows[] = {
        {"the folder's lock file", [](const SessionStore& store) { return store.baseDirectory() + "/.sessions.lock"; },
         [](SessionStore& store) {
             store.append(SessionEvent::Kind::decision, {"/p/a.jpg"}, PhotoDecision::keep, std::nullopt, 0, 0, sessionA);
         }},
        {"the snapshot", [](const SessionStore& store) { return store.snapshotPath(sessionA); },
         [](SessionStore& store) { store.saveSnapshot(session(sessionA, {photo("/p/a.jpg")})); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        SessionStore store(dir.path());
        const QString place = row.place(store);
        ASSERT_TRUE(QDir().mkpath(place));
        try {
            row.write(store);
            ADD_FAILURE() << "written with a folder in the way";
        } catch (const SessionStoreError& error) {
            EXPECT_EQ(error.kind(), SessionStoreError::Kind::folderInTheWay);
            EXPECT_EQ(error.description(), "Der Pfad „" + place + "“ ist ein Ordner, keine Datei.");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused without naming the place: " << error.what();
        }
    }
}

// A session is known by its content. Each guard of it has a row that only it tells: another
// process's line at a number this store knows (as many or fewer events than this store's since the
// copy it went on from, so no higher number), its snapshot at a number this store knows (its journal
// folded in and gone), a journal made since a lookup that found none, and a snapshot put in place of
// this store's with its length, change time (a clock that never ticks) and last bytes; and on the
// other side a copy of a snapshot this store wrote, put back, which is nobody's continuation. The
// probe is the next decision: appended, refused as continued elsewhere (nothing written over), or
// answered as the session's files gone (the caller's fresh snapshot first).
TEST(SessionStoreContent, EachGuardOfASessionsContentHasARowOfItsOwn)
{
    enum class Outcome { appended, continuedElsewhere, snapshotMissing };
    const QList<PhotoItem> photos{photo("/p/a.jpg"), photo("/p/b.jpg"), photo("/p/c.jpg"), photo("/p/d.jpg")};
    const auto line = [](qint64 sequence, const char* path, PhotoDecision decision) {
        SessionEvent event = decisionEvent(sequence, QString::fromLatin1(path), decision, sequence);
        event.sessionID = sessionA;
        return event.line();
    };
    struct Row {
        const char* name;
        Outcome expected;
        bool stoppedClock;
        // Works the session on `mine` and changes its files as the row says.
        std::function<void(SessionStore& mine, const QString& dir)> change;
    };
    const auto decide = [](SessionStore& store, qint64 after, const char* path) {
        return store.append(SessionEvent::Kind::decision, {QString::fromLatin1(path)}, PhotoDecision::keep,
                            std::nullopt, after + 1, after, sessionA);
    };
    // This store decides a.jpg, the copy is taken, then it decides b.jpg and c.jpg; the other went on
    // from the copy with `elsewhere` lines of its own, numbered on from it.
    const auto continuedJournal = [&](int elsewhere) {
        return [&, elsewhere](SessionStore& mine, const QString&) {
            decide(mine, 0, "/p/a.jpg");
            const QByteArray copied = DurableIO::readFile(mine.journalPath(sessionA));
            decide(mine, 1, "/p/b.jpg");
            decide(mine, 2, "/p/c.jpg");
            QByteArray others = copied;
            for (int n = 0; n < elsewhere; ++n)
                others += line(2 + n, "/p/d.jpg", PhotoDecision::del);
            DurableIO::atomicReplace(mine.journalPath(sessionA), others, 0600);
        };
    };
    const Row rows[] = {
        {"another's journal with as many events, at numbers this store knows", Outcome::continuedElsewhere, false,
         continuedJournal(2)},
        {"another's journal with fewer events", Outcome::continuedElsewhere, false, continuedJournal(1)},
        {"another's snapshot at a number this store knows, its journal gone", Outcome::continuedElsewhere, false,
         [&](SessionStore& mine, const QString& dir) {
             decide(mine, 0, "/p/a.jpg");
             SortSession others = SessionStore::decodeSession(DurableIO::readFile(mine.snapshotPath(sessionA)));
             SessionStore::replayEvents(others, DurableIO::readFile(mine.journalPath(sessionA)) +
                                                    line(2, "/p/d.jpg", PhotoDecision::del));
             decide(mine, 1, "/p/b.jpg");
             decide(mine, 2, "/p/c.jpg");
             others.stampRevision();
             DurableIO::atomicReplace(mine.snapshotPath(sessionA), others.encode(), 0600);
             ASSERT_TRUE(QFile::remove(mine.journalPath(sessionA)));
             Q_UNUSED(dir);
         }},
        {"a journal made by another since a lookup found none", Outcome::continuedElsewhere, false,
         [&](SessionStore& mine, const QString& dir) {
             ASSERT_TRUE(mine.lookUpResumable().session);
             SessionStore other(dir);
             ASSERT_TRUE(other.lookUpResumable().session);
             decide(other, 0, "/p/d.jpg");
             decide(other, 1, "/p/c.jpg");
         }},
        // One rule for a number met twice: the first line at it is the one a replay applies, and the
        // one the store knows there; a change of the file's mode alone changes nothing it holds.
        {"a journal holding one number twice, its mode changed since it was read", Outcome::appended, false,
         [&](SessionStore& mine, const QString&) {
             DurableIO::atomicReplace(mine.journalPath(sessionA),
                                      line(1, "/p/a.jpg", PhotoDecision::keep) + line(1, "/p/b.jpg", PhotoDecision::del)
                                          + line(2, "/p/c.jpg", PhotoDecision::keep),
                                      0600);
             ASSERT_TRUE(mine.lookUpResumable().session);
             ASSERT_EQ(::chmod(QFile::encodeName(mine.journalPath(sessionA)).constData(), 0640), 0);
         }},
        {"a journal whose mode alone changed since this store wrote it", Outcome::appended, false,
         [&](SessionStore& mine, const QString&) {
             decide(mine, 0, "/p/a.jpg");
             decide(mine, 1, "/p/b.jpg");
             ASSERT_EQ(::chmod(QFile::encodeName(mine.journalPath(sessionA)).constData(), 0640), 0);
         }},
        {"a snapshot put in place of this store's with its length, time and last bytes",
         Outcome::snapshotMissing, true,
         [&](SessionStore& mine, const QString& dir) {
             decide(mine, 0, "/p/a.jpg");
             QByteArray bytes = DurableIO::readFile(mine.snapshotPath(sessionA));
             const qsizetype at = bytes.indexOf("Nummer 1.jpg");
             ASSERT_GT(at, 0);
             ASSERT_LT(at, bytes.size() - 4096) << "the change lies before the last bytes kept";
             bytes[at + 7] = '7';
             DurableIO::atomicReplace(dir + "/replacement", bytes, 0600);
             ASSERT_EQ(::rename(QFile::encodeName(dir + "/replacement").constData(),
                                QFile::encodeName(mine.snapshotPath(sessionA)).constData()),
                       0);
         }},
        {"a copy of a snapshot this store wrote, put back", Outcome::snapshotMissing, false,
         [&](SessionStore& mine, const QString&) {
             SortSession s = SessionStore::decodeSession(DurableIO::readFile(mine.snapshotPath(sessionA)));
             s.photos[0].decision = PhotoDecision::keep;
             s.lastEventSequence = decide(mine, 0, "/p/a.jpg");
             s.revision = 0;
             mine.saveSnapshot(s);
             const QByteArray written = DurableIO::readFile(mine.snapshotPath(sessionA));
             s.photos[1].decision = PhotoDecision::keep;
             s.lastEventSequence = decide(mine, 1, "/p/b.jpg");
             s.revision = 0;
             mine.saveSnapshot(s);
             DurableIO::atomicReplace(mine.snapshotPath(sessionA), written, 0600);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        // Long enough that the snapshot's start lies before its last bytes kept.
        QList<PhotoItem> many = photos;
        for (int i = 0; i < 60; ++i)
            many.append(photo(QStringLiteral("/p/Ein recht langer Name für das Foto Nummer %1.jpg").arg(i)));
        SessionStore::ChangeTime stoppedClock;
        if (row.stoppedClock)
            stoppedClock = [](const struct stat&) { return qint64(0); };
        SessionStore(dir.path()).saveSnapshot(session(sessionA, many));
        SessionStore mine(dir.path(), {}, {}, stoppedClock);
        ASSERT_TRUE(mine.lookUpResumable().session);
        ASSERT_NO_FATAL_FAILURE(row.change(mine, dir.path()));
        const QByteArray snapshotBefore = DurableIO::readFile(mine.snapshotPath(sessionA));
        Outcome outcome = Outcome::appended;
        try {
            decide(mine, 10, "/p/c.jpg");
        } catch (const SessionStoreError& error) {
            outcome = error.kind() == SessionStoreError::Kind::continuedElsewhere ? Outcome::continuedElsewhere
                      : error.kind() == SessionStoreError::Kind::snapshotMissing  ? Outcome::snapshotMissing
                                                                                  : Outcome::appended;
            EXPECT_NE(outcome, Outcome::appended) << error.description().toStdString();
        }
        EXPECT_EQ(int(outcome), int(row.expected));
        if (row.expected == Outcome::continuedElsewhere) {
            EXPECT_EQ(DurableIO::readFile(mine.snapshotPath(sessionA)), snapshotBefore)
                << "the other's snapshot was written over";
        }
    }
}
