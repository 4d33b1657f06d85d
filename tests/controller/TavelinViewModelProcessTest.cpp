// The view model in a process of its own (tests/tools/review_driver): what the session directory
// holds after the process was asked to quit by a signal, and after a reopened document was worked
// on and the process was killed.
#include "DriverProcess.h"

#include "platform/Json.h"
#include "session/SessionStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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
