// The view model in a process of its own (tests/tools/review_driver): what the session directory
// holds after the process was asked to quit by a signal, after a reopened document was worked on
// and the process was killed, and after the session's files or its folder's lock went meanwhile.
#include "DriverProcess.h"

#include "platform/Json.h"
#include "session/SessionStore.h"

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
#include <functional>
#include <sys/types.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The review driver on a folder of `count` photos (IMG_1.JPG …) with a session folder of its own,
// working through `script`.
struct DriverOnPhotos {
    ScratchDir photos, sessions, scripts;
    QProcess driver;

    DriverOnPhotos(int count, const QStringList& script)
    {
        for (int i = 1; i <= count; ++i)
            photos.write(QStringLiteral("IMG_%1.JPG").arg(i));
        driver.start(testToolPath("review_driver"), {"--session-dir", sessions.path(), "--folder", photos.path(),
                                                     "--script", writeScript(scripts, "s", script)});
    }
};

// Each photo's decision in folder order, "-" for none.
QStringList decisionsOf(const SortSession& session)
{
    QStringList decisions;
    for (const PhotoItem& photo : session.photos)
        decisions.append(photo.decision ? toRaw(*photo.decision) : QStringLiteral("-"));
    return decisions;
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
    const auto session = SessionStore(run.sessions.path()).loadLatestIncomplete();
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

// The session folder, or only its journal, removed or emptied during a review (a clean-up, a drive
// that went away, a sync tool): a decision is acknowledged only where a restart finds it, and the
// decisions acknowledged before stay findable, so after a kill -9 every acknowledged one is offered.
TEST(TavelinViewModelProcessTest, DecisionsAfterTheSessionFolderWasRemovedSurviveAKill)
{
    const auto journalIn = [](const QString& sessions) {
        const QStringList journals = QDir(sessions).entryList({QStringLiteral("*.events.jsonl")}, QDir::Files);
        EXPECT_EQ(journals.size(), 1) << "the review's journal";
        return journals.isEmpty() ? QString() : sessions + '/' + journals.first();
    };
    struct Row {
        const char* name;
        std::function<void(const QString& sessions)> lose;
    };
    const Row rows[] = {
        {"session folder removed", [](const QString& sessions) { ASSERT_TRUE(QDir(sessions).removeRecursively()); }},
        {"journal removed", [&](const QString& sessions) { ASSERT_TRUE(QFile::remove(journalIn(sessions))); }},
        {"journal emptied", [&](const QString& sessions) { ASSERT_TRUE(QFile::resize(journalIn(sessions), 0)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverOnPhotos run(4, {"keep", "pause", "maybe", "delete", "wait"});
        QProcess& driver = run.driver;
        const ScratchDir& sessions = run.sessions;
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, "PAUSED", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        row.lose(sessions.path());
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
        const auto resumed = SessionStore(sessions.path()).loadLatestIncomplete();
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
        ASSERT_TRUE(QFile::remove(first.sessions.path() + "/.sessions.lock"));

        QProcess second;
        QStringList script{"resume", "delete", "delete", "delete"};
        if (!ended)
            script.append("wait");
        second.start(testToolPath("review_driver"), {"--session-dir", first.sessions.path(), "--script",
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
                        .contains(ended ? "Die Sperrdatei „" + first.sessions.path()
                                              + "/.sessions.lock“ des Sitzungsordners wurde ersetzt."
                                        : QStringLiteral("Eine andere Tavelin-Instanz verwendet jetzt diesen "
                                                         "Sitzungsordner.")));

        QHash<QString, QString> expected;
        applyAcknowledged(seenBefore, expected);
        applyAcknowledged(seenSecond, expected);
        applyAcknowledged(seenAfter, expected);
        const auto resumed = SessionStore(first.sessions.path()).loadLatestIncomplete();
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

// The journal or the session folder goes while the review waits for the next key, and no key
// follows before a kill -9 (or a power loss): the loss is noticed as it happens and a snapshot
// with every acknowledged decision is written at once.
TEST(TavelinViewModelProcessTest, NoFurtherDecisionBeforeAKillAfterTheJournalWent)
{
    struct Row {
        const char* name;
        std::function<void(const QString& sessions, const QString& journal)> lose;
    };
    const Row rows[] = {
        {"journal removed", [](const QString&, const QString& journal) { ASSERT_TRUE(QFile::remove(journal)); }},
        {"journal emptied", [](const QString&, const QString& journal) { ASSERT_TRUE(QFile::resize(journal, 0)); }},
        {"journal replaced by a link",
         [](const QString& sessions, const QString& journal) {
             ASSERT_TRUE(QFile::rename(journal, sessions + "/moved.jsonl"));
             ASSERT_TRUE(QFile::link(sessions + "/moved.jsonl", journal));
         }},
        {"journal replaced by a folder",
         [](const QString&, const QString& journal) {
             ASSERT_TRUE(QFile::remove(journal));
             ASSERT_TRUE(QDir().mkdir(journal));
         }},
        {"session folder removed",
         [](const QString& sessions, const QString&) { ASSERT_TRUE(QDir(sessions).removeRecursively()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverOnPhotos run(4, {"keep", "maybe", "delete", "wait"});
        QProcess& driver = run.driver;
        QList<QByteArray> seen;
        ASSERT_FALSE(waitForLine(driver, "WAITING", &seen).isEmpty()) << driver.readAllStandardError().toStdString();
        qint64 lastAcknowledged = 0;
        for (const QByteArray& line : seen)
            if (line.startsWith("ACK "))
                lastAcknowledged = std::max(lastAcknowledged, line.split(' ')[1].toLongLong());
        ASSERT_EQ(lastAcknowledged, 3);
        const QStringList journals =
            QDir(run.sessions.path()).entryList({QStringLiteral("*.events.jsonl")}, QDir::Files);
        ASSERT_EQ(journals.size(), 1);
        row.lose(run.sessions.path(), run.sessions.path() + '/' + journals.first());

        // The fresh snapshot, with no key pressed.
        for (;;) {
            const QByteArray snapshot = waitForLine(driver, "SNAPSHOT");
            ASSERT_FALSE(snapshot.isEmpty()) << "no snapshot after the loss";
            if (snapshot.split(' ')[1].toLongLong() >= lastAcknowledged)
                break;
        }
        driver.kill();
        ASSERT_TRUE(driver.waitForFinished(30000));

        // Something other than a file at the journal's path: the restart names the session instead
        // of offering it to refuse every decision; once the path is cleared, it is offered whole.
        const QString journal = run.sessions.path() + '/' + journals.first();
        const QFileInfo atJournal(journal);
        if (atJournal.isSymLink() || atJournal.isDir()) {
            const ResumeLookup named = SessionStore(run.sessions.path()).lookUpResumable();
            EXPECT_FALSE(named.session.has_value());
            ASSERT_EQ(named.unreadable.size(), 1);
            EXPECT_EQ(named.unreadable.front().path, journal);
            ASSERT_TRUE(atJournal.isSymLink() ? QFile::remove(journal) : QDir().rmdir(journal));
        }
        const auto resumed = SessionStore(run.sessions.path()).loadLatestIncomplete();
        ASSERT_TRUE(resumed.has_value()) << "nothing offered after the restart";
        EXPECT_EQ(decisionsOf(*resumed), QStringList({"keep", "maybe", "delete", "-"}));
        EXPECT_EQ(resumed->lastEventSequence, lastAcknowledged);
    }
}
