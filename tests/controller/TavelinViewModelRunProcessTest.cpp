// Runs of the view model in a process of its own (tests/tools/review_driver) on the real executor,
// session store and freedesktop trash: a process killed in the middle of a run, a run cancelled in
// the middle of a copy, runs that cannot start or cannot go on, and the trash transaction from
// staging to the trash, at once or after a restart.
#include "DriverProcess.h"

#include "platform/DurableIO.h"
#include "support/StoredJson.h"
#include "session/SessionStore.h"
#include "session/SortSession.h"
#include "platform/SystemErrorText.h"
#include "support/DriveTexts.h"
#include "support/ScratchTmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Six single JPEGs, IMG_1 … IMG_6, each with its own bytes; IMG_4 is 12 MiB, three copy blocks.
struct Wedding {
    ScratchDir photos, sessions, destination, scripts;
    QString destinationBase = destination.path();  // the base of the result folder
    QHash<QString, QByteArray> bytes;  // by file name

    Wedding()
    {
        for (int i = 1; i <= 6; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i);
            QByteArray content = QByteArray("motif ") + QByteArray::number(i) + '\n';
            content = content.repeated(i == 4 ? 12 * 1024 * 1024 / content.size() + 1 : 1000);
            photos.write(name, content);
            bytes.insert(name, content);
        }
    }

    QStringList arguments(const QStringList& extra, bool withFolder = true) const
    {
        QStringList args{"--session-dir", sessions.path(), "--destination", destinationBase};
        if (withFolder)
            args << "--folder" << photos.path();
        return args + extra;
    }

    // The one session the store holds, as its snapshot file says (without the journal after it).
    SortSession snapshot() const
    {
        const QStringList files = QDir(sessions.path()).entryList({"*.session.json"}, QDir::Files);
        if (files.size() != 1) {
            ADD_FAILURE() << "session files: " << files.join(' ').toStdString();
            return {};
        }
        QFile file(sessions.file(files.first()));
        file.open(QIODevice::ReadOnly);
        return SortSession::decode(file.readAll());
    }

    QList<QJsonObject> journal() const
    {
        QList<QJsonObject> lines;
        for (const QString& name : QDir(sessions.path()).entryList({"*.events.jsonl"}, QDir::Files)) {
            QFile file(sessions.file(name));
            file.open(QIODevice::ReadOnly);
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines.append(qtObjectOf(line));
        }
        return lines;
    }
};

// Every file below `root`, hidden ones included, as paths relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// Every folder below `root`, as paths relative to it.
QStringList foldersBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The JSON after a driver's "RUN " (or "COMMIT ", "DEFER ") line.
QJsonObject outcomeOf(const QByteArray& line)
{
    const qsizetype brace = line.indexOf('{');
    return brace < 0 ? QJsonObject() : qtObjectOf(line.mid(brace));
}

QStringList errorsOf(const QJsonObject& outcome)
{
    QStringList errors;
    for (const QJsonValue& error : outcome.value("errors").toArray())
        errors.append(error.toString());
    return errors;
}

// Runs the driver to its end and returns its output lines; a failure names its error output.
QList<QByteArray> runToEnd(QProcess& driver, const QString& program, const QStringList& args,
                           const QByteArray& input = {})
{
    driver.start(program, args);
    if (!input.isEmpty()) {
        EXPECT_TRUE(driver.waitForStarted(60000)) << "never came: the driver's start";
        driver.write(input);
    }
    QList<QByteArray> lines;
    EXPECT_FALSE(waitForLine(driver, "DONE", &lines).isEmpty());
    EXPECT_TRUE(driver.waitForFinished(60000)) << "never came: the driver's end after DONE";
    EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
    return lines;
}

QByteArray lineStarting(const QList<QByteArray>& lines, const QByteArray& prefix)
{
    for (const QByteArray& line : lines)
        if (line.startsWith(prefix))
            return line;
    return {};
}

const QStringList sixKeeps{"keep", "keep", "keep", "keep", "keep", "keep"};

// The last outcome of a run of the six keeps that stopped after three files and was then finished:
// completed, the three done confirmed, the other three copied, all six in the result folder.
void expectFinishedAfterThreeOfSix(const QJsonObject& outcome, const QString& result, const Wedding& wedding)
{
    EXPECT_EQ(outcome.value("route").toString(), "completed");
    EXPECT_EQ(errorsOf(outcome), QStringList());
    EXPECT_EQ(outcome.value("skipped").toInteger(), 3);
    EXPECT_EQ(outcome.value("organized").toInteger(), 3);
    EXPECT_EQ(filesBelow(result).filter(".JPG").size(), 6);
    EXPECT_EQ(wedding.snapshot().status, SortSessionStatus::completed);
}

}  // namespace

TEST(TavelinViewModelRunProcessTest, KilledRunIsResumedWithNothingLostOrDuplicated)
{
    struct Case {
        const char* name;
        QString hold;        // where the first process is killed
        qint64 completedBefore;  // records journaled before the kill
        qint64 skipped;      // files the resumed run finds done
        bool partialLeft;    // a temporary copy lies in the result folder after the kill
        bool move = false;   // the originals are moved (within one volume: renamed)
    };
    const Case cases[] = {
        {"between files", "recorded:2", 2, 2, false},
        {"in the middle of a copy", "block:4", 3, 3, true},
        // The copy is in place but was never reported, so the resumed run is the first to report
        // it: as copied, once its content is proven.
        {"after the copy got its name, before its record", "transferred:3", 2, 2, false},
        // The photo left its folder, so the resumed run is the first to report it: as moved.
        {"a move after the photo was moved, before its record", "transferred:3", 2, 2, false, true},
    };
    const QString driverPath = testToolPath("review_driver");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wedding wedding;

        QProcess first;
        const QStringList mode = c.move ? QStringList{"--mode", "moveOriginals"} : QStringList();
        first.start(driverPath, wedding.arguments(mode + QStringList{"--hold", c.hold, "--script",
                                                   writeScript(wedding.scripts, "1", sixKeeps + QStringList{"run"})}));
        ASSERT_FALSE(waitForLine(first, "HELD").isEmpty()) << first.readAllStandardError().toStdString();
        first.kill();
        ASSERT_TRUE(first.waitForFinished(30000));  // reaped: a zombie would still count as a live lock holder

        const SortSession killed = wedding.snapshot();
        ASSERT_TRUE(killed.destinationFolder.has_value());
        const QString result = *killed.destinationFolder;
        QStringList before = filesBelow(result);
        EXPECT_TRUE(before.contains(".tavelin.lock"));
        EXPECT_EQ(before.filter(".partial").size(), c.partialLeft ? 1 : 0) << before.join(' ').toStdString();
        qint64 completedLines = 0;
        for (const QJsonObject& line : wedding.journal())
            completedLines += line.value("executionRecord").toObject().value("status").toString() == "completed";
        EXPECT_EQ(completedLines, c.completedBefore);

        QProcess second;
        const QList<QByteArray> lines =
            runToEnd(second, driverPath,
                     wedding.arguments(mode + QStringList{"--script", writeScript(wedding.scripts, "2", {"resume", "run"})},
                                       false));
        EXPECT_EQ(lineStarting(lines, "RESUMED"), QByteArray("RESUMED reviewing"));
        const QJsonObject outcome = outcomeOf(lineStarting(lines, "RUN"));
        EXPECT_EQ(outcome.value("route").toString(), "completed");
        EXPECT_EQ(errorsOf(outcome), QStringList());
        EXPECT_EQ(outcome.value("pending").toInteger(), 0);
        EXPECT_EQ(outcome.value("skipped").toInteger(), c.skipped);
        EXPECT_EQ(outcome.value("organized").toInteger() + outcome.value("skipped").toInteger(), 6);

        // Every photo exactly once, with its own bytes; no second copy, no temporary, no lock.
        const SortSession done = wedding.snapshot();
        EXPECT_EQ(done.status, SortSessionStatus::completed);
        QStringList expected;
        for (const PhotoItem& photo : done.photos) {
            EXPECT_EQ(photo.decision, PhotoDecision::keep) << photo.sourceURL.toStdString();
            const ExecutionRecord record = done.executionRecords.value(photo.sourceURL);
            ASSERT_TRUE(record.destinationPath.has_value()) << photo.sourceURL.toStdString();
            EXPECT_EQ(readAll(*record.destinationPath), wedding.bytes.value(QFileInfo(photo.sourceURL).fileName()));
            expected.append(QDir(result).relativeFilePath(*record.destinationPath));
            if (c.move) {
                EXPECT_FALSE(QFileInfo::exists(photo.sourceURL)) << photo.sourceURL.toStdString();
            } else {
                EXPECT_EQ(readAll(photo.sourceURL), wedding.bytes.value(QFileInfo(photo.sourceURL).fileName()));
            }
        }
        expected.append(".tavelin-result");  // the result folder's marker
        expected.sort();
        EXPECT_EQ(filesBelow(result), expected);

        // The journal goes on where the killed process stopped: one number after the other, and the
        // files done before the kill are confirmed as skipped rather than copied again.
        const QList<QJsonObject> journal = wedding.journal();
        QHash<QString, QStringList> statuses;
        for (qsizetype i = 0; i < journal.size(); ++i) {
            EXPECT_EQ(journal[i].value("sequence").toInteger(), i + 1);
            const QJsonObject record = journal[i].value("executionRecord").toObject();
            if (!record.isEmpty())
                statuses[record.value("sourcePath").toString()].append(record.value("status").toString());
        }
        int resumedAsSkipped = 0;
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            const QStringList& seen = it.value();
            EXPECT_TRUE(seen == QStringList{"completed"} || seen == QStringList({"completed", "skipped"}) ||
                        seen == QStringList{"skipped"})
                << it.key().toStdString() << ": " << seen.join(' ').toStdString();
            resumedAsSkipped += seen.last() == "skipped";
            // Every photo is journaled as copied or moved once, whichever run got to report it.
            EXPECT_EQ(seen.count("completed"), 1) << it.key().toStdString() << ": " << seen.join(' ').toStdString();
        }
        EXPECT_EQ(statuses.size(), 6);
        EXPECT_EQ(resumedAsSkipped, c.skipped);
        // And the log says so, one line per photo copied or moved.
        const QStringList logs = QDir(wedding.sessions.path()).entryList({"*.execution.log"}, QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        const QString log = QString::fromUtf8(readAll(wedding.sessions.file(logs.first())));
        for (const PhotoItem& photo : done.photos)
            EXPECT_EQ(log.count(" [completed] " + photo.sourceURL + " -> "), 1) << log.toStdString();
    }
}

TEST(TavelinViewModelRunProcessTest, ResultFolderInsideThePhotoFolderIsNotOfferedByTheNextScan)
{
    // The photo folder chosen as the base of the result: the copies land inside it, in a folder
    // whose name is whatever the run was called. Scanning the folder again must offer the six
    // photos, not their copies as well.
    const QString driverPath = testToolPath("review_driver");
    Wedding wedding;
    wedding.destinationBase = wedding.photos.path();
    QProcess first;
    const QList<QByteArray> lines =
        runToEnd(first, driverPath,
                 wedding.arguments({"--script", writeScript(wedding.scripts, "1", sixKeeps + QStringList{"run"})}));
    const QJsonObject outcome = outcomeOf(lineStarting(lines, "RUN"));
    ASSERT_EQ(outcome.value("route").toString(), "completed") << errorsOf(outcome).join(' ').toStdString();
    EXPECT_EQ(outcome.value("organized").toInteger(), 6);
    const SortSession done = wedding.snapshot();
    ASSERT_TRUE(done.destinationFolder.has_value());
    ASSERT_EQ(DurableIO::parentDirectory(*done.destinationFolder), wedding.photos.path());
    ASSERT_FALSE(QFileInfo(*done.destinationFolder).fileName().startsWith("Tavelin-Ergebnis"));
    EXPECT_EQ(filesBelow(*done.destinationFolder).filter(".JPG").size(), 6);

    ScratchDir freshSessions;
    QProcess second;
    runToEnd(second, driverPath,
             {"--session-dir", freshSessions.path(), "--destination", wedding.destination.path(), "--folder",
              wedding.photos.path(), "--script", writeScript(wedding.scripts, "2", {})});
    const QStringList files = QDir(freshSessions.path()).entryList({"*.session.json"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const SortSession rescanned = SortSession::decode(readAll(freshSessions.file(files.first())));
    QStringList offered;
    for (const PhotoItem& photo : rescanned.photos)
        offered.append(photo.relativePath);
    EXPECT_EQ(offered, (QStringList{"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG", "IMG_5.JPG", "IMG_6.JPG"}));

    // Put into the archive once finished, the result is a folder of photos like any other: culling
    // the archive offers its six copies.
    const QString archive = wedding.destination.mkdir("Archiv");
    const QString resultName = QFileInfo(*done.destinationFolder).fileName();
    ASSERT_TRUE(QDir().rename(*done.destinationFolder, archive + '/' + resultName));
    ScratchDir archiveSessions;
    QProcess third;
    runToEnd(third, driverPath,
             {"--session-dir", archiveSessions.path(), "--destination", wedding.destination.path(), "--folder", archive,
              "--script", writeScript(wedding.scripts, "3", {})});
    const QStringList archived = QDir(archiveSessions.path()).entryList({"*.session.json"}, QDir::Files);
    ASSERT_EQ(archived.size(), 1);
    QStringList inArchive;
    for (const PhotoItem& photo : SortSession::decode(readAll(archiveSessions.file(archived.first()))).photos)
        inArchive.append(QFileInfo(photo.relativePath).fileName());
    EXPECT_EQ(inArchive, (QStringList{"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG", "IMG_5.JPG", "IMG_6.JPG"}));
}

TEST(TavelinViewModelRunProcessTest, RunCancelledInTheMiddleOfACopyLeavesNoPartialFileAndCanBeFinished)
{
    Wedding wedding;
    QProcess driver;
    driver.start(testToolPath("review_driver"),
                 wedding.arguments({"--cancel-at", "block:4", "--script",
                                    writeScript(wedding.scripts, "s", sixKeeps + QStringList{"run", "pause", "run"})}));
    const QJsonObject cancelled = outcomeOf(waitForLine(driver, "RUN"));
    ASSERT_FALSE(waitForLine(driver, "PAUSED").isEmpty()) << driver.readAllStandardError().toStdString();

    EXPECT_EQ(cancelled.value("route").toString(), "completed");
    EXPECT_EQ(errorsOf(cancelled), QStringList{"IMG_4.JPG: Der Vorgang wurde abgebrochen."});
    EXPECT_EQ(cancelled.value("organized").toInteger(), 3);
    EXPECT_EQ(cancelled.value("pending").toInteger(), 3);
    const SortSession paused = wedding.snapshot();
    EXPECT_EQ(paused.status, SortSessionStatus::paused);
    const QString result = paused.destinationFolder.value_or(QString());
    const QStringList afterCancel = filesBelow(result);
    EXPECT_EQ(afterCancel.filter(".JPG").size(), 3) << afterCancel.join(' ').toStdString();
    EXPECT_EQ(afterCancel.size(), 4) << "three copies and the marker: " << afterCancel.join(' ').toStdString();
    EXPECT_TRUE(afterCancel.filter("IMG_4").isEmpty());

    // "Fortsetzen": the files done are confirmed, the rest copied.
    driver.write("\n");
    const QJsonObject resumed = outcomeOf(waitForLine(driver, "RUN"));
    ASSERT_TRUE(driver.waitForFinished(60000));
    expectFinishedAfterThreeOfSix(resumed, result, wedding);
    EXPECT_EQ(filesBelow(result).size(), 7);  // and the result folder's marker
}

// The result folder on a drive mounted on a folder of the user's, pulled after the first files. The
// "Fortsetzen" that follows refuses, naming the folder, and writes nothing onto the disk beneath the
// mount folder; with the drive back the run goes on where it stopped.
TEST(TavelinViewModelRunProcessTest, ResultDrivePulledMidRunIsNeverReplacedByTheDiskBeneath)
{
    ScratchTmpfs drive(QStringLiteral("size=2G"));  // the storage check keeps 1 GiB in reserve
    TAVELIN_REQUIRE_MOUNT(drive);
    Wedding wedding;
    const QString mountFolder = wedding.destination.mkdir("Stick");
    DriveOnFolder stick(drive, mountFolder);
    ASSERT_TRUE(stick.pluggedIn());
    wedding.destinationBase = mountFolder;
    QProcess driver;
    driver.start(testToolPath("review_driver"),
                 wedding.arguments({"--cancel-at", "block:4", "--script",
                                    writeScript(wedding.scripts, "s",
                                                sixKeeps + QStringList{"run", "pause", "run", "pause", "run"})}));
    const QJsonObject stopped = outcomeOf(waitForLine(driver, "RUN"));
    ASSERT_EQ(stopped.value("organized").toInteger(), 3) << driver.readAllStandardError().toStdString();
    const QByteArray paused = waitForLine(driver, "PAUSED");
    ASSERT_FALSE(paused.isEmpty()) << driver.readAllStandardError().toStdString();
    const QString result = QString::fromUtf8(paused.mid(7));
    ASSERT_TRUE(result.startsWith(mountFolder + '/'));

    ASSERT_TRUE(stick.pull());
    driver.write("\n");
    const QJsonObject refused = outcomeOf(waitForLine(driver, "RUN"));
    EXPECT_EQ(refused.value("route").toString(), "confirmation");
    EXPECT_EQ(refused.value("alert").toString(), resultFolderUnreachableText(result));
    EXPECT_EQ(QDir(mountFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList())
        << "nothing written onto the disk beneath";

    ASSERT_FALSE(waitForLine(driver, "PAUSED").isEmpty()) << driver.readAllStandardError().toStdString();
    ASSERT_TRUE(stick.plugIn());
    driver.write("\n");
    const QJsonObject finished = outcomeOf(waitForLine(driver, "RUN"));
    ASSERT_TRUE(driver.waitForFinished(60000));
    expectFinishedAfterThreeOfSix(finished, result, wedding);
}

// The result base is a drive mounted on a folder of the user's; the drive is pulled between the
// review and the first run, or the run stops early (killed once the result folder is made and before
// its place is saved, killed inside its first file, cancelled before its first record, killed after
// its third record) and then the drive is pulled, or the result folder renamed on it. The run (or
// "Fortsetzen") refuses with a sentence true for the cause and makes nothing: the session recorded
// the base's drive with the choice and where its first run made the folder before the first file.
// With the drive back the run goes on, every photo exactly once.
TEST(TavelinViewModelRunProcessTest, ResultFolderOnAPulledDriveIsNeverMadeAnewWhereverTheRunStopped)
{
    enum class Stop { pausedBeforeTheRun, killed, cancelled };
    struct Case {
        const char* name;
        Stop stop;
        QString at;  // the run's point
        bool move;
        bool renameInsteadOfPull = false;
    };
    const Case cases[] = {
        {"safe copy, pulled between the review and the first run", Stop::pausedBeforeTheRun, {}, false},
        {"move, pulled between the review and the first run", Stop::pausedBeforeTheRun, {}, true},
        {"safe copy killed once the folder is made, before its place is saved", Stop::killed, "folder-made:1", false},
        {"move killed once the folder is made, before its place is saved", Stop::killed, "folder-made:1", true},
        {"safe copy killed inside the first file", Stop::killed, "block:1", false},
        {"move killed inside the first file", Stop::killed, "block:1", true},
        {"safe copy cancelled before the first record", Stop::cancelled, "block:1", false},
        {"move cancelled before the first record", Stop::cancelled, "block:1", true},
        {"safe copy killed after the third record", Stop::killed, "recorded:3", false},
        {"move killed after the third record", Stop::killed, "recorded:3", true},
        {"safe copy killed inside the first file, the folder renamed on the drive", Stop::killed, "block:1", false,
         true},
    };
    const QString driverPath = testToolPath("review_driver");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTmpfs drive(QStringLiteral("size=2G"));  // the storage check keeps 1 GiB in reserve
        TAVELIN_REQUIRE_MOUNT(drive);
        Wedding wedding;
        const QString mountFolder = wedding.destination.mkdir("Stick");
        DriveOnFolder stick(drive, mountFolder);
        ASSERT_TRUE(stick.pluggedIn());
        wedding.destinationBase = mountFolder;
        const QStringList mode = c.move ? QStringList{"--mode", "moveOriginals"} : QStringList();

        // The first process: the run stops early, or waits before it starts; a cancelled one waits to go on.
        QProcess first;
        QStringList firstSteps = sixKeeps;
        QStringList point;
        switch (c.stop) {
        case Stop::pausedBeforeTheRun: firstSteps += QStringList{"pause", "run"}; break;
        case Stop::killed:
            firstSteps << "run";
            point = {"--hold", c.at};
            break;
        case Stop::cancelled:
            firstSteps += QStringList{"run", "pause", "run"};
            point = {"--cancel-at", c.at};
            break;
        }
        first.start(
            driverPath,
            wedding.arguments(mode + point + QStringList{"--script", writeScript(wedding.scripts, "1", firstSteps)}));
        switch (c.stop) {
        case Stop::pausedBeforeTheRun: break;
        case Stop::killed:
            ASSERT_FALSE(waitForLine(first, "HELD").isEmpty()) << first.readAllStandardError().toStdString();
            first.kill();
            ASSERT_TRUE(first.waitForFinished(30000));
            break;
        case Stop::cancelled: {
            const QJsonObject stopped = outcomeOf(waitForLine(first, "RUN"));
            EXPECT_EQ(stopped.value("organized").toInteger(), 0);
            break;
        }
        }
        if (c.stop != Stop::killed) {
            ASSERT_FALSE(waitForLine(first, "PAUSED").isEmpty()) << first.readAllStandardError().toStdString();
        }
        const SortSession stopped = wedding.snapshot();
        ASSERT_TRUE(stopped.destinationFolder.has_value());
        const QString result = *stopped.destinationFolder;
        ASSERT_TRUE(result.startsWith(mountFolder + '/'));
        ASSERT_TRUE(stopped.resultBasePlace.has_value()) << "recorded with the choice";
        EXPECT_EQ(stopped.resultBasePlace->folder, mountFolder);
        const bool folderRecorded = c.stop != Stop::pausedBeforeTheRun && c.at != "folder-made:1";
        ASSERT_EQ(stopped.resultFolderPlace.has_value(), folderRecorded) << "recorded before the first file";
        if (folderRecorded) {
            EXPECT_EQ(stopped.resultFolderPlace->folder, result);
        }

        const QString renamed = result + " (umbenannt)";
        if (c.renameInsteadOfPull) {
            ASSERT_TRUE(QDir().rename(result, renamed));
        } else {
            ASSERT_TRUE(stick.pull());
        }

        // "Fortsetzen": refused, nothing made.
        QJsonObject refused;
        QProcess second;
        if (c.stop == Stop::killed) {
            const QList<QByteArray> lines = runToEnd(
                second, driverPath,
                wedding.arguments(mode + QStringList{"--script", writeScript(wedding.scripts, "2", {"resume", "run"})},
                                  false));
            refused = outcomeOf(lineStarting(lines, "RUN"));
        } else {
            first.write("\n");
            refused = outcomeOf(waitForLine(first, "RUN"));
            ASSERT_TRUE(first.waitForFinished(60000));
        }
        EXPECT_EQ(refused.value("route").toString(), "confirmation");
        EXPECT_EQ(refused.value("alert").toString(),
                  folderRecorded ? resultFolderUnreachableText(result) : baseNotAttachedText(mountFolder));
        if (c.renameInsteadOfPull) {
            EXPECT_FALSE(QFileInfo::exists(result)) << "the folder is not made anew beside the renamed one";
            EXPECT_TRUE(QFileInfo(renamed).isDir());
            continue;
        }
        EXPECT_EQ(QDir(mountFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList())
            << "nothing written onto the disk beneath";
        // Every original is where it was, unchanged, but those a move put onto the drive before it stopped.
        int onTheDrive = 0;
        for (auto it = wedding.bytes.cbegin(); it != wedding.bytes.cend(); ++it) {
            const QString source = wedding.photos.file(it.key());
            if (!QFileInfo::exists(source)) {
                ++onTheDrive;
                continue;
            }
            EXPECT_EQ(readAll(source), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(onTheDrive, c.move && c.at == "recorded:3" ? 3 : 0);

        // The drive back: the run goes on where it stopped.
        ASSERT_TRUE(stick.plugIn());
        QProcess third;
        const QList<QByteArray> lines =
            runToEnd(third, driverPath,
                     wedding.arguments(
                         mode + QStringList{"--script", writeScript(wedding.scripts, "3", {"resume", "run"})}, false));
        const QJsonObject finished = outcomeOf(lineStarting(lines, "RUN"));
        EXPECT_EQ(finished.value("route").toString(), "completed");
        EXPECT_EQ(errorsOf(finished), QStringList());
        EXPECT_EQ(finished.value("organized").toInteger() + finished.value("skipped").toInteger(), 6);
        const SortSession done = wedding.snapshot();
        EXPECT_EQ(done.status, SortSessionStatus::completed);
        for (const PhotoItem& photo : done.photos) {
            const ExecutionRecord record = done.executionRecords.value(photo.sourceURL);
            ASSERT_TRUE(record.destinationPath.has_value()) << photo.sourceURL.toStdString();
            EXPECT_EQ(readAll(*record.destinationPath), wedding.bytes.value(QFileInfo(photo.sourceURL).fileName()));
            EXPECT_EQ(QFileInfo::exists(photo.sourceURL), !c.move) << photo.sourceURL.toStdString();
        }
        EXPECT_EQ(filesBelow(result).filter(".JPG").size(), 6);
    }
}

// The result folder is prepared while the driver waits between review and run.
TEST(TavelinViewModelRunProcessTest, RunThatCannotGoOnSaysWhyAndLosesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const Wedding&, const QString& result)> arrange;
        QString route;
        QStringList errors;  // of the result; "<Ergebnis>" stands for the result folder's path
        QString alert;       // of a run that never started
        qint64 organized;
    };
    // Another run holds the lock: another process holds its flock. The number in the file is no
    // one's word; this one names a live program that is no Tavelin.
    std::unique_ptr<QProcess> lockHolder;
    const std::shared_ptr<void> endLockHolder(nullptr, [&](void*) {
        if (lockHolder) {
            lockHolder->kill();
            lockHolder->waitForFinished(60000);
        }
    });
    const Case cases[] = {
        {"destination held by another run",
         [&](const Wedding&, const QString& result) {
             QDir().mkpath(result);
             {
                 QFile lock(result + "/.tavelin.lock");
                 lock.open(QIODevice::WriteOnly);
                 lock.write("1\n");
             }
             lockHolder = std::make_unique<QProcess>();
             lockHolder->start(testToolPath("trash_lock_holder"), {"--flock", result + "/.tavelin.lock"});
             ASSERT_TRUE(lockHolder->waitForReadyRead(60000));
             ASSERT_EQ(lockHolder->readLine().trimmed(), QByteArray("held"));
         },
         "completed", {"Für diesen Zielordner läuft bereits eine Tavelin-Ausführung."}, QString(), 0},
        {"source changed since the review",
         [](const Wedding& wedding, const QString&) { wedding.photos.write("IMG_2.JPG", "neu aufgenommen"); },
         "completed", {"IMG_2.JPG: Die Quelldatei „IMG_2.JPG“ wurde seit der Bewertung verändert."}, QString(), 1},
        {"a file where the result folder should be",
         [](const Wedding&, const QString& result) {
             QFile blocker(result);
             blocker.open(QIODevice::WriteOnly);
             blocker.write("kein Ordner");
         },
         "completed", {"Ordner „<Ergebnis>“: " + systemErrorText(ENOTDIR)}, QString(), 0},
        // Refused before the run begins, as what it is, not as lack of space: nothing is started.
        {"the drive of the result folder became read-only", {}, "confirmation", {},
         "Ordner „<Basis>“: " + systemErrorText(EROFS), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wedding wedding;
        // The read-only row: the result folder's base on a drive of its own, made read-only later.
        std::optional<ScratchTmpfs> drive;
        if (!c.arrange) {
            drive.emplace(QStringLiteral("size=2G"));  // the storage check keeps 1 GiB in reserve
            if (!drive->mounted()) {
                std::fprintf(stderr, "cannot mount a tmpfs here; the read-only row is skipped\n");
                continue;
            }
            wedding.destinationBase = drive->path();
        }
        QProcess driver;
        driver.start(testToolPath("review_driver"),
                     wedding.arguments({"--script", writeScript(wedding.scripts, "s", sixKeeps + QStringList{"pause", "run"})}));
        const QByteArray paused = waitForLine(driver, "PAUSED");
        ASSERT_FALSE(paused.isEmpty()) << driver.readAllStandardError().toStdString();
        const QString result = QString::fromUtf8(paused.mid(7));
        if (c.arrange)
            c.arrange(wedding, result);
        else
            ASSERT_TRUE(drive->remountReadOnly());
        const QStringList arranged = QFileInfo(result).isDir() ? filesBelow(result) : QStringList();
        QHash<QString, QByteArray> arrangedBytes;
        for (const QString& file : arranged)
            arrangedBytes.insert(file, readAll(result + '/' + file));
        driver.write("\n");
        const QJsonObject outcome = outcomeOf(waitForLine(driver, "RUN"));
        ASSERT_TRUE(driver.waitForFinished(60000));

        EXPECT_EQ(outcome.value("route").toString(), c.route);
        QStringList errors = c.errors;
        errors.replaceInStrings(QStringLiteral("<Ergebnis>"), result);
        EXPECT_EQ(errorsOf(outcome), errors);
        QString alert = c.alert;
        alert.replace(QStringLiteral("<Basis>"), wedding.destinationBase);
        EXPECT_EQ(outcome.value("alert").toString(), alert);
        EXPECT_EQ(outcome.value("organized").toInteger(), c.organized);
        const bool started = c.route != QLatin1String("confirmation");
        EXPECT_EQ(outcome.value("organized").toInteger() + outcome.value("pending").toInteger(), started ? 6 : 0);
        EXPECT_EQ(wedding.snapshot().status, started ? SortSessionStatus::paused : SortSessionStatus::ready);
        // What was there before the run is still there, unchanged, and every source too.
        for (const QString& file : arranged)
            EXPECT_EQ(readAll(result + '/' + file), arrangedBytes.value(file)) << file.toStdString();
        for (auto it = wedding.bytes.cbegin(); it != wedding.bytes.cend(); ++it) {
            if (it.key() != "IMG_2.JPG") {
                EXPECT_EQ(readAll(wedding.photos.file(it.key())), it.value()) << it.key().toStdString();
            }
        }
        // A run that went on after the review left every decision in place.
        for (const PhotoItem& photo : wedding.snapshot().photos)
            EXPECT_EQ(photo.decision, PhotoDecision::keep);
    }
}

// A result folder's base this user may not write in (the system's root for anyone but the
// administrator) is refused before the run, as what it is. The tests run as the administrator,
// so the driver runs as "nobody"; it may read the build tree wherever that lies (a checkout in
// /root), which lets it write nowhere more.
TEST(TavelinViewModelRunProcessTest, AResultBaseTheUserMayNotWriteInIsRefusedBeforeTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run as the administrator: the driver cannot be started as another user";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing: the driver cannot be started as an unprivileged user";
    const uid_t nobody = 65534;
    Wedding wedding;
    wedding.destinationBase = QStringLiteral("/");
    ScratchDir home;
    for (const QString& folder : {wedding.photos.path(), wedding.scripts.path()})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    for (const QString& folder : {wedding.sessions.path(), home.path()})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), nobody, nobody), 0);
    const QStringList rootBefore = QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(variable));
    QProcess driver;
    driver.setProcessEnvironment(environment);
    const QStringList args =
        wedding.arguments({"--script", writeScript(wedding.scripts, "s", sixKeeps + QStringList{"run"})});
    const QList<QByteArray> lines =
        runToEnd(driver, setpriv,
                 QStringList{QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                             QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+dac_read_search"),
                             QStringLiteral("--ambient-caps=+dac_read_search"), QStringLiteral("--"),
                             testToolPath("review_driver")}
                     + args);
    const QJsonObject outcome = outcomeOf(lineStarting(lines, "RUN"));

    EXPECT_EQ(outcome.value("route").toString(), "confirmation");
    EXPECT_EQ(outcome.value("alert").toString(), "Ordner „/“: " + systemErrorText(EACCES));
    EXPECT_FALSE(outcome.contains("organized")) << "a run started";
    EXPECT_EQ(wedding.snapshot().status, SortSessionStatus::ready);
    EXPECT_EQ(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden), rootBefore);
}

TEST(TavelinViewModelRunProcessTest, TrashRunMovesTheDeletionsToTheTrashAtOnceOrAfterARestart)
{
    for (const bool deferFirst : {false, true}) {
        SCOPED_TRACE(deferFirst ? "deferred, then committed by a new process" : "committed at once");
        ScratchDir photos, sessions, destination, scripts, data;
        const QStringList names{"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG", "IMG_5.JPG"};
        for (const QString& name : names)
            photos.write(name, name.toUtf8().repeated(500));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data.path());
        const QStringList common{"--session-dir", sessions.path(), "--destination", destination.path(), "--mode",
                                 "organizeAndTrash"};
        const QString driverPath = testToolPath("review_driver");

        QProcess first;
        first.setProcessEnvironment(environment);
        const QStringList steps{"keep", "keep", "delete", "delete", "delete", "run", deferFirst ? "defer" : "commit"};
        const QList<QByteArray> lines = runToEnd(
            first, driverPath, common + QStringList{"--folder", photos.path(), "--script", writeScript(scripts, "1", steps)});
        const QJsonObject staged = outcomeOf(lineStarting(lines, "RUN"));
        EXPECT_EQ(staged.value("route").toString(), "trashConfirmation");
        EXPECT_FALSE(staged.contains("alert")) << staged.value("alert").toString().toStdString();

        QJsonObject committed;
        if (deferFirst) {
            const QJsonObject deferred = outcomeOf(lineStarting(lines, "DEFER"));
            EXPECT_EQ(deferred.value("route").toString(), "welcome");
            for (const QString& name : names.mid(2))
                EXPECT_TRUE(QFileInfo::exists(photos.file(name))) << name.toStdString();
            EXPECT_FALSE(QFileInfo::exists(data.path() + "/Trash/files/IMG_3.JPG"));

            QProcess second;
            second.setProcessEnvironment(environment);
            const QList<QByteArray> resumed =
                runToEnd(second, driverPath, common + QStringList{"--script", writeScript(scripts, "2", {"resume", "commit"})});
            EXPECT_EQ(lineStarting(resumed, "RESUMED"), QByteArray("RESUMED trashConfirmation"));
            committed = outcomeOf(lineStarting(resumed, "COMMIT"));
        } else {
            committed = outcomeOf(lineStarting(lines, "COMMIT"));
        }

        EXPECT_EQ(committed.value("route").toString(), "completed");
        EXPECT_EQ(errorsOf(committed), QStringList());
        EXPECT_EQ(committed.value("trashed").toInteger(), 3);
        EXPECT_EQ(committed.value("pending").toInteger(), 0);
        // A new process knows nothing of the organization that came before the deferral.
        EXPECT_EQ(committed.value("organized").toInteger(), deferFirst ? 0 : 2);

        // The kept photos are in the result folder; the deleted ones in the user's trash, each with
        // the record of where it came from; no safety copy is left.
        const QString result = destination.file(QDir(destination.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));
        QStringList kept = filesBelow(result);
        EXPECT_EQ(kept.filter("Sicherheitsablage").size(), 0) << kept.join(' ').toStdString();
        // Nor the folders that held the copies: the result folder is delivered as the run made it.
        EXPECT_EQ(foldersBelow(result).filter("Sicherheitsablage"), QStringList());
        EXPECT_EQ(kept.filter(QRegularExpression("IMG_[12]\\.JPG$")).size(), 2) << kept.join(' ').toStdString();
        // Organizing moves what is kept.
        for (const QString& name : names.mid(0, 2)) {
            EXPECT_FALSE(QFileInfo::exists(photos.file(name))) << name.toStdString();
            const QString moved = kept.filter(name).value(0);
            EXPECT_EQ(readAll(result + '/' + moved), name.toUtf8().repeated(500)) << name.toStdString();
        }
        for (const QString& name : names.mid(2)) {
            EXPECT_FALSE(QFileInfo::exists(photos.file(name))) << name.toStdString();
            EXPECT_EQ(readAll(data.path() + "/Trash/files/" + name), name.toUtf8().repeated(500)) << name.toStdString();
            const QList<QByteArray> info = readAll(data.path() + "/Trash/info/" + name + ".trashinfo").split('\n');
            EXPECT_TRUE(info.contains("Path=" + QFile::encodeName(photos.file(name)))) << name.toStdString();
        }
        const auto restart = SessionStore(sessions.path()).loadLatestIncomplete();
        EXPECT_FALSE(restart.has_value()) << "the committed session is still offered";
    }
}

// A trash commit killed partway is finished by the next process: the originals it had moved stay
// in the trash (found there again when the kill came between the move and its confirmation), the
// others follow, and only then are the safety copies removed. Killed once every original was in the
// trash, only the clean-up is left, and the next process finishes it.
TEST(TavelinViewModelRunProcessTest, TrashCommitKilledPartwayIsFinishedAfterARestart)
{
    struct Case {
        const char* name;
        QString hold;
        bool originalLeft;  // the kill came while the last original was still in place
    };
    const Case cases[] = {
        {"after the first original was confirmed in the trash", "after-trash-confirmed:1", true},
        {"after the second intent, its original still in place", "after-trash-intent:2", true},
        {"after the second original was moved, before its confirmation", "after-trash-move:2", true},
        {"killed after the last confirmation", "after-trash-confirmed:3", false},
        {"killed after a clean-up intent", "after-cleanup-intent:1", false},
        {"killed after a removed copy", "after-stage-removed:2", false},
    };
    const QString driverPath = testToolPath("review_driver");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir photos, sessions, destination, scripts, data;
        const QStringList names{"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG", "IMG_5.JPG"};
        for (const QString& name : names)
            photos.write(name, name.toUtf8().repeated(500));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data.path());
        const QStringList common{"--session-dir", sessions.path(), "--destination", destination.path(), "--mode",
                                 "organizeAndTrash"};

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(driverPath, common + QStringList{"--folder", photos.path(), "--hold", c.hold, "--script",
                                                     writeScript(scripts, "1", {"keep", "keep", "delete", "delete",
                                                                                "delete", "run", "commit"})});
        ASSERT_FALSE(waitForLine(first, "HELD").isEmpty()) << first.readAllStandardError().toStdString();
        first.kill();
        ASSERT_TRUE(first.waitForFinished(30000));
        // The kill came in the middle: one original is in the trash at least, and the last one is
        // not yet, or is with safety copies still to remove.
        EXPECT_TRUE(QFileInfo::exists(data.path() + "/Trash/files/IMG_3.JPG"));
        EXPECT_EQ(QFileInfo::exists(photos.file("IMG_5.JPG")), c.originalLeft);

        QProcess second;
        second.setProcessEnvironment(environment);
        const QList<QByteArray> lines =
            runToEnd(second, driverPath, common + QStringList{"--script", writeScript(scripts, "2", {"resume", "commit"})});
        EXPECT_EQ(lineStarting(lines, "RESUMED"), QByteArray("RESUMED trashConfirmation"));
        const QJsonObject committed = outcomeOf(lineStarting(lines, "COMMIT"));
        EXPECT_EQ(committed.value("route").toString(), "completed");
        EXPECT_EQ(errorsOf(committed), QStringList());
        EXPECT_FALSE(committed.contains("alert")) << committed.value("alert").toString().toStdString();
        EXPECT_EQ(committed.value("trashed").toInteger(), 3);
        EXPECT_EQ(committed.value("pending").toInteger(), 0);

        // Every discarded original is in the trash exactly once, with its bytes and where it came from.
        for (const QString& name : names.mid(2)) {
            EXPECT_FALSE(QFileInfo::exists(photos.file(name))) << name.toStdString();
            EXPECT_EQ(readAll(data.path() + "/Trash/files/" + name), name.toUtf8().repeated(500)) << name.toStdString();
            const QList<QByteArray> info = readAll(data.path() + "/Trash/info/" + name + ".trashinfo").split('\n');
            EXPECT_TRUE(info.contains("Path=" + QFile::encodeName(photos.file(name)))) << name.toStdString();
        }
        EXPECT_EQ(QDir(data.path() + "/Trash/files").entryList(QDir::Files | QDir::Hidden).size(), 3);

        // The journal ends with every entry cleaned, and no safety copy is left.
        const SortSession done = SessionStore(sessions.path()).loadLatestIncomplete().value_or(SortSession());
        EXPECT_TRUE(done.id.isNull()) << "the committed session is still offered";
        const QStringList journals = filesBelow(sessions.path()).filter("trash-v1.jsonl");
        ASSERT_EQ(journals.size(), 1);
        QHash<QString, QString> lastState;
        for (const QByteArray& line : readAll(sessions.file(journals.first())).split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject payload = qtObjectOf(line).value("payload").toObject();
            lastState.insert(payload.value("entry").toObject().value("id").toString(), payload.value("state").toString());
        }
        EXPECT_EQ(lastState.size(), 3);
        for (auto it = lastState.cbegin(); it != lastState.cend(); ++it)
            EXPECT_EQ(it.value(), "stageCleaned") << it.key().toStdString();
        const QString result =
            destination.file(QDir(destination.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));
        EXPECT_EQ(filesBelow(result).filter("Sicherheitsablage").size(), 0) << filesBelow(result).join(' ').toStdString();
        EXPECT_EQ(foldersBelow(result).filter("Sicherheitsablage"), QStringList());
    }
}
