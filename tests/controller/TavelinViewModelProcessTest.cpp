// The view model in a process of its own (tests/tools/review_driver): what the session directory
// holds after the process was asked to quit by a signal, after a reopened document was worked on
// and the process was killed, and after the session's files or its folder's lock went meanwhile.
#include "DriverProcess.h"

#include "platform/DurableIO.h"
#include "platform/Json.h"
#include "session/SessionStore.h"
#include "support/ScratchTmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The review driver on a folder of `count` photos (IMG_1.JPG …) with a session folder of its own
// (two levels down in `sessions`, as the real one lies, or at `below` there), working through `script`.
struct DriverOnPhotos {
    ScratchDir photos, sessions, scripts;
    const QString sessionDir;
    QProcess driver;

    DriverOnPhotos(int count, const QStringList& script, const QStringList& options = {},
                   const QString& below = QStringLiteral("Tavelin/Sessions"))
        : sessionDir(sessions.file(below))
    {
        for (int i = 1; i <= count; ++i)
            photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
        driver.start(testToolPath("review_driver"), QStringList{"--session-dir", sessionDir, "--folder", photos.path(),
                                                                "--script", writeScript(scripts, "s", script)} +
                                                        options);
    }
};

// The session's files as a row of the tables below finds them.
struct SessionFiles {
    QString above;  // the folder the session folder lies in
    QString folder;
    QString journal;
    QString snapshot;
    QString photos;  // the photo folder

    static SessionFiles in(const QString& folder)
    {
        const QStringList journals = QDir(folder).entryList({QStringLiteral("*.events.jsonl")}, QDir::Files);
        EXPECT_EQ(journals.size(), 1) << "the review's journal";
        const QString journal = journals.isEmpty() ? QString() : folder + '/' + journals.first();
        QString snapshot = journal;
        snapshot.replace(QStringLiteral(".events.jsonl"), QStringLiteral(".session.json"));
        return {QFileInfo(folder).path(), folder, journal, snapshot, QString()};
    }
};

// Ways the session's files change under the review, each as a user, a clean-up or a sync tool might
// make it, for the tables below.
void replaceByFifo(const QString& path)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}
// Removed as a whole: moved aside first, so the review sees it go at once and not half removed.
void removeWhole(const QString& folder)
{
    const QString aside = folder + ".removed";
    ASSERT_TRUE(QDir().rename(folder, aside));
    ASSERT_TRUE(QDir(aside).removeRecursively());
}

// Writes bytes over a file in place from its start, as a sync tool or a copy over it would; `cut`
// empties it first.
void writeOver(const QString& path, const QByteArray& bytes, bool cut = false)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | (cut ? QIODevice::Truncate : QIODevice::OpenModeFlag(0))));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each photo's decision in folder order, "-" for none.
QStringList decisionsOf(const SortSession& session)
{
    QStringList decisions;
    for (const PhotoItem& photo : session.photos)
        decisions.append(photo.decision ? toRaw(*photo.decision) : QStringLiteral("-"));
    return decisions;
}

// The highest number among the driver's lines "<tag> <number>" (0 for none).
qint64 highestNumbered(const QList<QByteArray>& lines, const QByteArray& tag)
{
    qint64 highest = 0;
    for (const QByteArray& line : lines)
        if (line.startsWith(tag + ' '))
            highest = std::max(highest, line.split(' ')[1].toLongLong());
    return highest;
}

// Waits for the driver's snapshot that holds `sequence`, with no key pressed, and kills it (-9) the
// moment it is reported; false when the driver ended without one.
bool killOnceASnapshotHolds(QProcess& driver, qint64 sequence)
{
    for (;;) {
        const QByteArray snapshot = waitForLine(driver, "SNAPSHOT");
        if (snapshot.isEmpty())
            return false;
        if (snapshot.split(' ')[1].toLongLong() >= sequence)
            break;
    }
    driver.kill();
    return driver.waitForFinished(30000);
}

// Waits for a snapshot of the driver until the file at `snapshot` holds `sequence` and `also` holds
// (what was written before a change the test made is not taken for what is written after it); then
// kills the driver (-9) when `kill`. False when the driver ended first.
bool waitForASnapshotOnDisk(QProcess& driver, const QString& snapshot, qint64 sequence, QList<QByteArray>* seen,
                            const std::function<bool()>& also = {}, bool kill = true)
{
    for (;;) {
        if (waitForLine(driver, "SNAPSHOT", seen).isEmpty())
            return false;
        QFile file(snapshot);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        try {
            if (SortSession::decode(file.readAll()).lastEventSequence >= sequence && (!also || also()))
                break;
        } catch (const std::exception&) {
        }
    }
    if (!kill)
        return true;
    driver.kill();
    return driver.waitForFinished(30000);
}

}  // namespace

TEST(TavelinViewModelProcessTest, QuitBySignalFlushesTheLatestState)
{
    DriverOnPhotos run(3, {"keep", "rename Vor dem Signal", "wait"});
    QProcess& driver = run.driver;
    ASSERT_FALSE(waitForLine(driver, "WAITING").isEmpty()) << driver.readAllStandardError().toStdString();
    ::kill(pid_t(driver.processId()), SIGTERM);
    ASSERT_TRUE(driver.waitForFinished(30000));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    const auto session = SessionStore(run.sessionDir).loadLatestIncomplete();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->runFolderName, QStringLiteral("Vor dem Signal"));
    EXPECT_EQ(session->decidedCount(), 1);
}

TEST(TavelinViewModelProcessTest, ReopenedDocumentIsNotOverwrittenByItsAbandonedBranch)
{
    ScratchDir photos, sessions, scripts;
    for (int i = 1; i <= 6; ++i)
        photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
    const QString document = scripts.file("Hochzeit.tavelin");
    const QString driverPath = testToolPath("review_driver");

    // 1. Two decisions, the document, three more decisions; the process ends normally.
    QProcess first;
    first.start(driverPath, {"--session-dir", sessions.path(), "--folder", photos.path(), "--script",
                             writeScript(scripts, "1", {"keep", "keep", "save-document " + document, "maybe",
                                                        "maybe", "maybe"})});
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    const qint64 abandoned = SessionStore(sessions.path()).loadLatestIncomplete()->lastEventSequence;
    ASSERT_EQ(abandoned, 5);

    // 2. A new process opens the document, decides one motif and is killed.
    QProcess second;
    second.start(driverPath, {"--session-dir", sessions.path(), "--script",
                              writeScript(scripts, "2", {"open-document " + document, "delete", "wait"})});
    const QByteArray opened = waitForLine(second, "OPENED");
    ASSERT_EQ(opened, QByteArray("OPENED Sitzung mit 2 gespeicherten Dateientscheidungen geladen."))
        << second.readAllStandardError().toStdString();
    const QByteArray ack = waitForLine(second, "ACK");
    ASSERT_FALSE(ack.isEmpty());
    EXPECT_GT(ack.split(' ')[1].toLongLong(), abandoned);
    ASSERT_FALSE(waitForLine(second, "WAITING").isEmpty());
    second.kill();
    ASSERT_TRUE(second.waitForFinished(30000));

    // 3. A restart finds the document's decisions and the one made after opening it, nothing of
    // the branch the document left behind.
    const auto resumed = SessionStore(sessions.path()).loadLatestIncomplete();
    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "keep", "delete", "-", "-", "-"}));
    EXPECT_GT(resumed->lastEventSequence, abandoned);
}

// The session folder, its journal or its snapshot removed or changed during a review (a clean-up, a
// drive that went away, a sync tool, an editor): a decision is acknowledged only where a restart
// finds it, and the decisions acknowledged before stay findable, so after a kill -9 every
// acknowledged one is offered.
TEST(TavelinViewModelProcessTest, DecisionsAfterTheSessionFolderWasRemovedSurviveAKill)
{
    struct Row {
        const char* name;
        std::function<void(const SessionFiles&)> lose;
    };
    const Row rows[] = {
        {"session folder removed", [](const SessionFiles& f) { ASSERT_TRUE(QDir(f.folder).removeRecursively()); }},
        {"session folder renamed away",
         [](const SessionFiles& f) { ASSERT_TRUE(QDir().rename(f.folder, f.above + "/Moved")); }},
        {"journal removed", [](const SessionFiles& f) { ASSERT_TRUE(QFile::remove(f.journal)); }},
        {"journal emptied", [](const SessionFiles& f) { ASSERT_TRUE(QFile::resize(f.journal, 0)); }},
        {"journal cut in place",
         [](const SessionFiles& f) { ASSERT_TRUE(QFile::resize(f.journal, QFileInfo(f.journal).size() / 2)); }},
        {"snapshot emptied in place", [](const SessionFiles& f) { ASSERT_TRUE(QFile::resize(f.snapshot, 0)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverOnPhotos run(4, {"keep", "pause", "maybe", "delete", "wait"});
        QProcess& driver = run.driver;
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, "PAUSED", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        row.lose(SessionFiles::in(run.sessionDir));
        driver.write("\n");
        ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        driver.kill();
        ASSERT_TRUE(driver.waitForFinished(30000));
        EXPECT_FALSE(driver.readAllStandardError().contains("alert")) << "a decision was refused";

        qint64 lastAcknowledged = 0;
        int acknowledged = 0;
        for (const QByteArray& line : seen) {
            if (line.startsWith("ACK ")) {
                ++acknowledged;
                lastAcknowledged = std::max(lastAcknowledged, line.split(' ')[1].toLongLong());
            }
        }
        EXPECT_EQ(acknowledged, 3);
        const auto resumed = SessionStore(run.sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
        EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "maybe", "delete", "-"}));
        EXPECT_EQ(resumed->lastEventSequence, lastAcknowledged);
    }
}

namespace {

// The decisions the driver's acknowledgements ("ACK <sequence> <index> <event>") add up to, applied
// in the order given, as path → raw decision ("-" for none).
void applyAcknowledged(const QList<QByteArray>& lines, QHash<QString, QString>& decisions)
{
    for (const QByteArray& line : lines) {
        if (!line.startsWith("ACK "))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line.mid(line.indexOf('{'))).object();
        for (const QJsonValue path : event.value("sourcePaths").toArray())
            decisions.insert(path.toString(), event.value("decision").toString(QStringLiteral("-")));
    }
}

}  // namespace

// The first process's lock file deleted (a clean-up) and a second process resumed its session and
// decided on: whether that one still runs or has ended before the first one's next decision, the
// first one takes the folder not back, and says why. After a kill -9, every acknowledged decision is found, the
// later one of two on the same file winning.
TEST(TavelinViewModelProcessTest, AFolderTakenOverByAnotherProcessIsNotTakenBack)
{
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "the other process has ended before the next decision" : "the other process still runs");
        DriverOnPhotos first(6, {"keep", "keep", "pause", "keep", "keep", "wait"});
        QList<QByteArray> seenBefore, seenAfter;
        ASSERT_FALSE(waitForLine(first.driver, "PAUSED", &seenBefore).isEmpty())
            << first.driver.readAllStandardError().toStdString();
        ASSERT_TRUE(QFile::remove(first.sessionDir + "/.sessions.lock"));

        QProcess second;
        QStringList script{"resume", "delete", "delete", "delete"};
        if (!ended)
            script.append("wait");
        second.start(testToolPath("review_driver"), {"--session-dir", first.sessionDir, "--script",
                                                     writeScript(first.scripts, "second", script)});
        QList<QByteArray> seenSecond;
        ASSERT_FALSE(waitForLine(second, ended ? "DONE" : "WAITING", &seenSecond).isEmpty());
        if (ended) {
            ASSERT_TRUE(second.waitForFinished(30000));
        }

        first.driver.write("\n");
        ASSERT_FALSE(waitForLine(first.driver, "WAITING", &seenAfter).isEmpty());
        first.driver.kill();
        ASSERT_TRUE(first.driver.waitForFinished(30000));
        second.kill();
        second.waitForFinished(30000);
        // Only a process that still holds the folder is "another instance"; one that ended left its
        // lock file in place of the first one's.
        EXPECT_TRUE(QString::fromUtf8(first.driver.readAllStandardError())
                        .contains(ended ? "Die Sperrdatei „" + first.sessionDir
                                              + "/.sessions.lock“ des Sitzungsordners wurde ersetzt."
                                        : QStringLiteral("Eine andere Tavelin-Instanz verwendet jetzt diesen "
                                                         "Sitzungsordner.")));

        QHash<QString, QString> expected;
        applyAcknowledged(seenBefore, expected);
        applyAcknowledged(seenSecond, expected);
        applyAcknowledged(seenAfter, expected);
        const auto resumed = SessionStore(first.sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value());
        QStringList found, acknowledged;
        for (const PhotoItem& photo : resumed->photos) {
            found.append(photo.decision ? toRaw(*photo.decision) : QStringLiteral("-"));
            acknowledged.append(expected.value(photo.sourceURL, QStringLiteral("-")));
        }
        EXPECT_EQ(found, acknowledged);
        EXPECT_EQ(found, QStringList({"keep", "keep", "delete", "delete", "delete", "-"}));
    }
}

// The driver decides as the application does when another computer went on with a copy of its
// session and a sync tool brings that computer's snapshot and journal back one at a time: the
// other's continuation is read and merged, not passed over, so the session a restart offers holds
// the other's "maybe" beside the driver's own decisions, whichever file came first.
TEST(TavelinViewModelProcessTest, ADriverMeetingAnotherComputersFilesKeepsItsDecisions)
{
    for (const bool snapshotFirst : {true, false}) {
        SCOPED_TRACE(snapshotFirst ? "the snapshot first" : "the journal first");
        DriverOnPhotos window(12, {"keep", "keep", "pause", "delete", "delete", "pause", "delete"});
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(window.driver, "PAUSED", &seen).isEmpty())
            << window.driver.readAllStandardError().toStdString();
        const SessionFiles files = SessionFiles::in(window.sessionDir);
        ScratchDir elsewhere;
        const QString laptopFolder = elsewhere.file("Sessions");
        ASSERT_TRUE(QDir().mkpath(laptopFolder));
        for (const QString& path : {files.snapshot, files.journal})
            ASSERT_TRUE(QFile::copy(path, laptopFolder + '/' + QFileInfo(path).fileName()));
        // The laptop resumes the copy, decides the 9th to 11th motif "maybe" and quits, a minute
        // before the driver decides on (its files as its store leaves them).
        QStringList order;
        {
            const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
            std::optional<SortSession> resumed = SessionStore(laptopFolder).lookUpResumable().session;
            ASSERT_TRUE(resumed);
            for (const PhotoItem& photo : resumed->photos)
                order.append(photo.sourceURL);
            ASSERT_EQ(order.size(), 12);
            const QString journal = laptopFolder + '/' + QFileInfo(files.journal).fileName();
            QByteArray lines = DurableIO::readFile(journal);
            for (int i = 8; i <= 10; ++i) {
                SessionEvent event;
                event.sequence = ++resumed->lastEventSequence;
                event.timestamp = before;
                event.sourcePaths = {order[i]};
                event.decision = PhotoDecision::maybe;
                event.currentIndex = i + 1;
                event.sessionID = resumed->id;
                lines += event.line();
                resumed->photos[i].decision = PhotoDecision::maybe;
            }
            DurableIO::atomicReplace(journal, lines, 0600);
            resumed->updatedAt = before;
            resumed->stampRevision();
            DurableIO::atomicReplace(laptopFolder + '/' + QFileInfo(files.snapshot).fileName(), resumed->encode(), 0600);
        }
        const auto bring = [&](const QString& path) {
            ASSERT_EQ(::rename(QFile::encodeName(laptopFolder + '/' + QFileInfo(path).fileName()).constData(),
                               QFile::encodeName(path).constData()),
                      0);
        };
        bring(snapshotFirst ? files.snapshot : files.journal);
        window.driver.write("\n");
        ASSERT_FALSE(waitForLine(window.driver, "PAUSED", &seen).isEmpty())
            << window.driver.readAllStandardError().toStdString();
        bring(snapshotFirst ? files.journal : files.snapshot);
        window.driver.write("\n");
        ASSERT_TRUE(window.driver.waitForFinished(120000));
        ASSERT_EQ(window.driver.exitCode(), 0) << window.driver.readAllStandardError().toStdString();

        const auto resumed = SessionStore(window.sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value());
        QHash<QString, QString> found;
        for (const PhotoItem& photo : resumed->photos)
            found.insert(photo.sourceURL, photo.decision ? toRaw(*photo.decision) : QStringLiteral("-"));
        QStringList inOrder;
        for (const QString& path : order)
            inOrder.append(found.value(path, QStringLiteral("?")));
        EXPECT_EQ(inOrder, QStringList({"keep", "keep", "delete", "delete", "delete", "-", "-", "-", "maybe", "maybe",
                                        "maybe", "-"}));
    }
}

// A session file, or the session folder, goes or is changed while the review waits for the next
// key, and no key follows before a kill -9 (or a power loss): the change is answered as soon as the
// system reports it, with a snapshot holding every acknowledged decision. The periodic check is
// moved out of reach, so only the answer to the change itself can write that snapshot.
TEST(TavelinViewModelProcessTest, NoFurtherDecisionBeforeAKillAfterTheJournalWent)
{
    struct Row {
        const char* name;
        std::function<void(const SessionFiles&)> lose;
    };
    const Row rows[] = {
        {"journal removed", [](const SessionFiles& f) { ASSERT_TRUE(QFile::remove(f.journal)); }},
        {"journal emptied in place", [](const SessionFiles& f) { ASSERT_TRUE(QFile::resize(f.journal, 0)); }},
        {"journal cut in place",
         [](const SessionFiles& f) { ASSERT_TRUE(QFile::resize(f.journal, QFileInfo(f.journal).size() / 2)); }},
        // Written over in place: no length tells it.
        {"journal written over at its own length",
         [](const SessionFiles& f) { writeOver(f.journal, QByteArray(QFileInfo(f.journal).size() - 1, 'x') + '\n'); }},
        {"journal written over, longer",
         [](const SessionFiles& f) { writeOver(f.journal, QByteArray(2 * QFileInfo(f.journal).size(), 'x') + '\n'); }},
        // Another session of the same photos, each put to delete: its decisions never come into this one.
        {"another session's journal written over it",
         [](const SessionFiles& f) {
             QByteArray other;
             for (qint64 sequence = 1; sequence <= 4; ++sequence) {
                 SessionEvent event;
                 event.sequence = sequence;
                 event.timestamp = QDateTime::currentDateTimeUtc();
                 event.sourcePaths = {f.photos + QStringLiteral("/IMG_%1.JPG").arg(sequence)};
                 event.decision = PhotoDecision::del;
                 event.currentIndex = sequence;
                 event.sessionID = QUuid::createUuid();
                 other += event.line();
             }
             writeOver(f.journal, other, true);
         }},
        {"journal replaced by a link",
         [](const SessionFiles& f) {
             ASSERT_TRUE(QFile::rename(f.journal, f.folder + "/moved.jsonl"));
             ASSERT_TRUE(QFile::link(f.folder + "/moved.jsonl", f.journal));
         }},
        {"journal replaced by a folder",
         [](const SessionFiles& f) {
             ASSERT_TRUE(QFile::remove(f.journal));
             ASSERT_TRUE(QDir().mkdir(f.journal));
         }},
        {"journal replaced by a FIFO", [](const SessionFiles& f) { replaceByFifo(f.journal); }},
        {"snapshot removed", [](const SessionFiles& f) { ASSERT_TRUE(QFile::remove(f.snapshot)); }},
        {"snapshot emptied in place", [](const SessionFiles& f) { ASSERT_TRUE(QFile::resize(f.snapshot, 0)); }},
        {"session folder removed", [](const SessionFiles& f) { removeWhole(f.folder); }},
        {"session folder renamed away",
         [](const SessionFiles& f) { ASSERT_TRUE(QDir().rename(f.folder, f.above + "/Moved")); }},
        {"the folder above it renamed away",
         [](const SessionFiles& f) { ASSERT_TRUE(QDir().rename(f.above, f.above + " (alt)")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverOnPhotos run(4, {"keep", "maybe", "delete", "wait"}, {"--session-check-every", "3600000"});
        QProcess& driver = run.driver;
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        const qint64 lastAcknowledged = highestNumbered(seen, "ACK");
        ASSERT_EQ(lastAcknowledged, 3);
        ASSERT_LT(highestNumbered(seen, "SNAPSHOT"), lastAcknowledged) << "the journal alone holds the last decisions";
        SessionFiles files = SessionFiles::in(run.sessionDir);
        files.photos = run.photos.path();
        row.lose(files);

        ASSERT_TRUE(killOnceASnapshotHolds(driver, lastAcknowledged)) << "no snapshot after the change";

        // Something other than a file at the journal's path (a link, a folder, a FIFO): the restart
        // names the session instead of offering it to refuse every decision; once the path is
        // cleared, it is offered whole.
        const QFileInfo atJournal(files.journal);
        if (atJournal.isSymLink() || (atJournal.exists() && !atJournal.isFile())) {
            const ResumeLookup named = SessionStore(run.sessionDir).lookUpResumable();
            EXPECT_FALSE(named.session.has_value());
            ASSERT_EQ(named.unreadable.size(), 1);
            EXPECT_EQ(named.unreadable.front().path, files.journal);
            ASSERT_TRUE(atJournal.isDir() && !atJournal.isSymLink() ? QDir().rmdir(files.journal)
                                                                  : QFile::remove(files.journal));
        }
        const auto resumed = SessionStore(run.sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
        EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "maybe", "delete", "-"}));
        EXPECT_EQ(resumed->lastEventSequence, lastAcknowledged);
    }
}

// A session folder removed whole (rm -rf) loses its lock file before the folder: a fresh snapshot
// that falls between the two finds the folder without its lock. The folder holds nothing but the
// review's own files as it left them, so no other process has worked there: it is taken back (its
// lock made anew) and the lines of the removed journal are saved at once. Once the folder is gone
// as well, the review makes it anew, and a kill -9 right after loses no acknowledged decision.
// The same while another process holds the folder open (a shell in it, a backup tool): the system
// tells the folder's own end only once nobody holds it, the folder above at once.
TEST(TavelinViewModelProcessTest, AFolderRemovedLockFileFirstIsSavedAnewOnceItIsGone)
{
    for (const bool heldElsewhere : {false, true}) {
        SCOPED_TRACE(heldElsewhere ? "held open by another process" : "held by none");
        DriverOnPhotos run(4, {"keep", "maybe", "delete", "wait"}, {"--session-check-every", "3600000"});
        QProcess& driver = run.driver;
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        const qint64 lastAcknowledged = highestNumbered(seen, "ACK");
        ASSERT_EQ(lastAcknowledged, 3);

        const SessionFiles files = SessionFiles::in(run.sessionDir);
        UniqueFd holder;
        if (heldElsewhere) {
            holder.reset(::open(QFile::encodeName(files.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(holder.valid());
        }
        // The removal's first steps, with the folder still in place: its lock file, then the journal.
        const QString lock = files.folder + "/.sessions.lock";
        ASSERT_TRUE(QFile::remove(lock));
        ASSERT_TRUE(QFile::remove(files.journal));
        QList<QByteArray> answered;
        ASSERT_TRUE(waitForASnapshotOnDisk(driver, files.snapshot, lastAcknowledged, &answered,
                                           [&] { return QFileInfo::exists(lock); }, false))
            << "the folder was not taken back";

        // The rest of it: nothing at the path any more (moved aside first, so that a snapshot still
        // on its way lands in the old folder and not in the middle of the removal). Whatever stands
        // at the path after that was written anew.
        const QString aside = files.folder + ".removed";
        ASSERT_TRUE(QDir().rename(files.folder, aside));
        QDir(aside).removeRecursively();
        ASSERT_TRUE(waitForASnapshotOnDisk(driver, files.snapshot, lastAcknowledged, &answered))
            << "no snapshot once the folder was gone";
        for (const QByteArray& line : std::as_const(answered))
            EXPECT_FALSE(line.startsWith("ALERT")) << line.toStdString();

        const auto resumed = SessionStore(run.sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
        EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "maybe", "delete", "-"}));
        EXPECT_EQ(resumed->lastEventSequence, lastAcknowledged);
    }
}

// The session folder reached through a link (a data folder linked into the home folder): the link
// renamed or removed takes the folder from its path as a rename of a folder would, and is answered
// at once with a snapshot at the path, although the folder the link led to never moved.
TEST(TavelinViewModelProcessTest, ALinkAboveTheSessionFolderChangedIsAnsweredAtOnce)
{
    struct Row {
        const char* name;
        void (*change)(const QString& link);
    };
    const Row rows[] = {
        {"renamed away", [](const QString& link) { ASSERT_TRUE(QFile::rename(link, link + " (alt)")); }},
        {"removed", [](const QString& link) { ASSERT_TRUE(QFile::remove(link)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir photos, sessions, scripts;
        for (int i = 1; i <= 4; ++i)
            photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
        sessions.mkdir("Daten");
        const QString link = sessions.file("Verknüpfung");
        ASSERT_TRUE(QFile::link(sessions.file("Daten"), link));
        const QString sessionDir = link + "/Tavelin/Sessions";
        QProcess driver;
        driver.start(testToolPath("review_driver"),
                     QStringList{"--session-dir", sessionDir, "--folder", photos.path(), "--script",
                                 writeScript(scripts, "s", {"keep", "maybe", "delete", "wait"}),
                                 "--session-check-every", "3600000"});
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        const qint64 lastAcknowledged = highestNumbered(seen, "ACK");
        ASSERT_EQ(lastAcknowledged, 3);
        ASSERT_LT(highestNumbered(seen, "SNAPSHOT"), lastAcknowledged) << "the journal alone holds the last decisions";

        row.change(link);
        ASSERT_TRUE(killOnceASnapshotHolds(driver, lastAcknowledged)) << "no snapshot after the link changed";

        const auto resumed = SessionStore(sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
        EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "maybe", "delete", "-"}));
        EXPECT_EQ(resumed->lastEventSequence, lastAcknowledged);
    }
}

// The session folder removed whole (rm -rf, entry by entry, its lock file among the first or the
// last) or renamed away just before a kill -9, at several moments of the review: while it waits
// for the next key (killed once the answer to the change is written), or between two decisions
// (killed right after the next ones were acknowledged). A restart offers every decision that was
// acknowledged; none was refused.
TEST(TavelinViewModelProcessTest, AFolderRemovedWholeJustBeforeAKillLosesNothingAcknowledged)
{
    // As a user runs it. The review answers the removal as it goes: a file it writes after rm listed
    // the folder keeps the folder in place (rm says "Directory not empty"), which loses nothing.
    const auto removeWithRm = [](const QString& folder) {
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder});
    };
    struct Row {
        const char* name;
        bool betweenDecisions;
        std::function<void(const SessionFiles&)> remove;
    };
    const Row rows[] = {
        {"rm -rf while waiting", false, [&](const SessionFiles& f) { removeWithRm(f.folder); }},
        {"rm -rf of the folder above while waiting", false, [&](const SessionFiles& f) { removeWithRm(f.above); }},
        {"renamed away while waiting", false,
         [](const SessionFiles& f) { ASSERT_TRUE(QDir().rename(f.folder, f.above + "/Moved")); }},
        {"rm -rf between two decisions", true, [&](const SessionFiles& f) { removeWithRm(f.folder); }},
        {"renamed away between two decisions", true,
         [](const SessionFiles& f) { ASSERT_TRUE(QDir().rename(f.folder, f.above + "/Moved")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList script = row.betweenDecisions
                                       ? QStringList{"keep", "maybe", "pause", "delete", "keep", "wait"}
                                       : QStringList{"keep", "maybe", "delete", "wait"};
        DriverOnPhotos run(5, script, {"--session-check-every", "3600000"});
        QProcess& driver = run.driver;
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, row.betweenDecisions ? "PAUSED" : "WAITING", &seen).isEmpty())
            << driver.readAllStandardError().toStdString();
        const SessionFiles files = SessionFiles::in(run.sessionDir);
        row.remove(files);
        if (row.betweenDecisions) {
            driver.write("\n");
            ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty())
                << driver.readAllStandardError().toStdString();
            driver.kill();
            ASSERT_TRUE(driver.waitForFinished(30000));
        } else {
            // Killed once the answer is at the path (an answer the removal took with it is answered anew).
            ASSERT_TRUE(waitForASnapshotOnDisk(driver, files.snapshot, highestNumbered(seen, "ACK"), &seen))
                << "no snapshot after the removal";
        }
        for (const QByteArray& line : std::as_const(seen))
            EXPECT_FALSE(line.startsWith("ALERT")) << line.toStdString();

        const qint64 lastAcknowledged = highestNumbered(seen, "ACK");
        EXPECT_EQ(lastAcknowledged, row.betweenDecisions ? 4 : 3);
        const auto resumed = SessionStore(run.sessionDir).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
        EXPECT_EQ(decisionsOf(*resumed), row.betweenDecisions ? QStringList({"keep", "maybe", "delete", "keep", "-"})
                                                              : QStringList({"keep", "maybe", "delete", "-", "-"}));
        EXPECT_EQ(resumed->lastEventSequence, lastAcknowledged);
    }
}

// The session folder on a drive mounted on a folder of the user's, pulled during the review while the
// process holds the folder: the next decision is refused with an alert naming the drive, nothing is
// made on the disk beneath the empty mount folder, and once the drive is back the review goes on.
// After a kill -9, the restart offers exactly the decisions acknowledged.
TEST(TavelinViewModelProcessTest, ADecisionWhileTheSessionFoldersDriveIsGoneIsRefusedNamingIt)
{
    ScratchTmpfs drive;
    TAVELIN_REQUIRE_MOUNT(drive);
    ScratchDir photos, home, scripts;
    for (int i = 1; i <= 4; ++i)
        photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
    const QString stick = home.mkdir("stick");
    const QByteArray mountPoint = QFile::encodeName(stick);
    const auto plugIn = [&] {
        return ::mount(QFile::encodeName(drive.path()).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr)
               == 0;
    };
    ASSERT_TRUE(plugIn());
    struct Pull {
        QByteArray at;
        ~Pull() { ::umount2(at.constData(), MNT_DETACH); }
    } pullAtTheEnd{mountPoint};
    const QString sessionDir = stick + "/Tavelin/Sessions";
    QProcess driver;
    driver.start(testToolPath("review_driver"),
                 QStringList{"--session-dir", sessionDir, "--folder", photos.path(), "--script",
                             writeScript(scripts, "s", {"keep", "pause", "maybe", "pause", "delete", "wait"})});
    QList<QByteArray> seen;
    ASSERT_FALSE(waitForLine(driver, "PAUSED", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
    ASSERT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
    driver.write("\n");
    ASSERT_FALSE(waitForLine(driver, "PAUSED", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(driver.readAllStandardError())
            .contains("Die Entscheidung konnte nicht sicher gespeichert werden: Der Datenträger „stick“ mit dem "
                      "Sitzungsordner „"
                      + sessionDir + "“ ist nicht angeschlossen."));
    EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "something was made on the disk beneath";

    ASSERT_TRUE(plugIn());
    driver.write("\n");
    ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
    driver.kill();
    ASSERT_TRUE(driver.waitForFinished(30000));
    EXPECT_EQ(highestNumbered(seen, "ACK"), 2);
    const auto resumed = SessionStore(sessionDir).loadLatestIncomplete();
    ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
    EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "delete", "-", "-"}));
}
