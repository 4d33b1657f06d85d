/*
 * Kills a separate driver process at named points of a sort run, starts it again with the same job
 * and records files, and checks that the resumed run completes the result. makeCorpus writes the
 * photos and the job, killAndResume drives three runs for each kill point, and
 * expectCompleteResult compares the result folder with what makeCorpus remembered. The last test
 * kills nothing: it reads the order of system calls from an strace log, because a killed process
 * cannot show what a power cut would lose.
 */
#include "SortFixture.h"
#include "support/ScratchTmpfs.h"
#include "platform/DurableIO.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

using namespace tavelin;
using namespace tavelin::test;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

// Photos of 0 bytes to three blocks, in the given folder, and the job file for the driver.
struct Corpus {
    // items and contents run in parallel: contents[i] holds the bytes written for items[i], and
    // the checks index both with the same i.
    QList<PhotoItem> items;
    QList<QByteArray> contents;
    QString job;
    // Every run of one corpus is given this path, which is how a later run learns what an earlier
    // one recorded. makeCorpus only chooses the name.
    QString records;
    QString root;
};

// sourceFolder must exist already, since opening a QFile for writing does not create its folder.
Corpus makeCorpus(const QString& sourceFolder, const ScratchDir& work, SortOperationMode mode)
{
    Corpus corpus;
    // The sizes sit around the block boundaries: 2 * blockSize + 5 needs a third block for its
    // last 5 bytes, blockSize + 1 a second one for a single byte, and the empty photo has no data
    // at all.
    const QList<QPair<QString, qint64>> files{{"IMG_1.JPG", 1000},
                                              {"IMG_2.CR3", 2 * RSE::blockSize + 5},
                                              {"IMG_3.JPG", 0},
                                              {"IMG_4.CR3", RSE::blockSize + 1}};
    int seed = 0;
    for (const auto& [name, size] : files) {
        const QByteArray content = photoBytes(size, ++seed);
        QFile f(sourceFolder + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        const PhotoItem item = photoAt(sourceFolder, name, PhotoDecision::keep);
        corpus.items.append(item);
        corpus.contents.append(content);
    }
    corpus.root = work.file(QStringLiteral("Result"));
    corpus.job = writeJob(work, corpus.items, optionsFor(corpus.root, mode, VerificationMode::sha256));
    corpus.records = work.file(QStringLiteral("records.jsonl"));
    return corpus;
}

// After the resumed run: every photo exactly once, byte for byte, nothing half-written, no lock; in
// move mode no original left behind, and none lost.
void expectCompleteResult(const Corpus& corpus, bool move)
{
    // The expected path follows from format group and file name: a raw item IMG_2.CR3 belongs at
    // RAW/Behalten/IMG_2.CR3.
    QStringList expected;
    for (const PhotoItem& item : corpus.items)
        expected.append((item.formatGroup == PhotoFormatGroup::raw ? QStringLiteral("RAW/Behalten/")
                                                                   : QStringLiteral("JPEG/Behalten/"))
                        + item.sourceURL.section(QLatin1Char('/'), -1));
    expected.append(QStringLiteral(".tavelin-result"));  // the result folder's marker
    expected.sort();
    // Comparing the whole list also catches surplus files, such as a leftover partial file or a
    // second copy under another name.
    EXPECT_EQ(filesBelow(corpus.root), expected);
    for (qsizetype i = 0; i < corpus.items.size(); ++i) {
        const QString name = corpus.items[i].sourceURL.section(QLatin1Char('/'), -1);
        const QString folder = corpus.items[i].formatGroup == PhotoFormatGroup::raw ? QStringLiteral("/RAW/Behalten/")
                                                                                    : QStringLiteral("/JPEG/Behalten/");
        EXPECT_EQ(readAll(corpus.root + folder + name), corpus.contents[i]) << name.toStdString();
        // The photo's own date, whatever moment the earlier run was stopped at.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(corpus.root + folder + name).constData(), &st), 0);
        // Both sides are in whole milliseconds: 12 s and 345678901 ns become 12345, so a
        // difference below one millisecond goes unnoticed.
        EXPECT_EQ(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                  corpus.items[i].modificationDate.toMSecsSinceEpoch())
            << name.toStdString();
        EXPECT_EQ(QFile::exists(corpus.items[i].sourceURL), !move) << name.toStdString();
    }
}

struct KillPoint {
    const char* point;
    int n;
};

// Each point starts from scratch and goes through a killed run, a resumed run and a run with
// nothing left to do. sourceFolder is deleted with everything in it every time, so pass a folder
// that holds nothing else.
void killAndResume(const QString& sourceFolder, const ScratchDir& work, SortOperationMode mode,
                   const QList<KillPoint>& points)
{
    for (const KillPoint& kill : points) {
        SCOPED_TRACE(std::string(kill.point) + " #" + std::to_string(kill.n));
        // Job, records and result all lie in this new folder, so no record or placed photo from
        // the previous point can make the next one pass.
        ScratchDir job;
        // Fresh sources for every point.
        QDir(sourceFolder).removeRecursively();
        QDir().mkpath(sourceFolder);
        const Corpus corpus = makeCorpus(sourceFolder, job, mode);
        const DriverRun first = runDriver(corpus.job, corpus.records, QString::fromLatin1(kill.point), kill.n);
        // A point that is never reached lets the driver finish normally, and the resume would then
        // prove nothing. The assertion also ends this function, so the remaining points are not
        // tried.
        ASSERT_TRUE(first.killed) << first.output.toStdString();
        // Nothing may be lost at any moment: every photo exists at its source or in the result.
        for (qsizetype i = 0; i < corpus.items.size(); ++i) {
            const QString name = corpus.items[i].sourceURL.section(QLatin1Char('/'), -1);
            bool somewhere = readAll(corpus.items[i].sourceURL) == corpus.contents[i];
            // The slash before the name demands the whole file name, so a copy still under a
            // temporary name ending in .partial does not count. Being at both places is fine here,
            // as a move may be stopped between placing the copy and removing the original.
            for (const QString& file : filesBelow(corpus.root))
                somewhere = somewhere || (file.endsWith(QLatin1Char('/') + name)
                                          && readAll(corpus.root + QLatin1Char('/') + file) == corpus.contents[i]);
            EXPECT_TRUE(somewhere) << name.toStdString();
        }
        // Without a kill point the driver runs to its end, continuing from the same records file.
        const DriverRun second = runDriver(corpus.job, corpus.records);
        EXPECT_FALSE(second.killed);
        EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
        expectCompleteResult(corpus, mode != SortOperationMode::safeCopy);
        // A killed process cannot clean up after itself, so any lock it left has to be taken over
        // and removed by the resumed run.
        EXPECT_FALSE(QFile::exists(corpus.root + QStringLiteral("/.tavelin.lock")));
        // A third run finds everything done.
        const DriverRun third = runDriver(corpus.job, corpus.records);
        EXPECT_EQ(third.exitCode, 0) << third.output.toStdString();
        EXPECT_TRUE(third.output.contains("\"organized\":0")) << third.output.toStdString();
        expectCompleteResult(corpus, mode != SortOperationMode::safeCopy);
    }
}

// A list may only name points its mode really reaches, because killAndResume insists that the
// first run was killed. The move within one volume therefore has its own list, without the block,
// synced and renamed points.
const QList<KillPoint> everyStageOfACopy{{"block", 1},  {"block", 3},       {"synced", 2},   {"renamed", 1},
                                         {"renamed", 4}, {"placed", 1},      {"transferred", 2},
                                         {"recorded", 1}, {"recorded", 3}};

}  // namespace

TEST(CrashResume, SafeCopyKilledAnywhereResumesToExactlyOneVerifiedCopyEach)
{
    ScratchDir sources;
    killAndResume(sources.file(QStringLiteral("card")), sources, SortOperationMode::safeCopy, everyStageOfACopy);
}

TEST(CrashResume, MoveWithinOneVolumeKilledAnywhereLosesNothing)
{
    ScratchDir sources;
    killAndResume(sources.file(QStringLiteral("card")), sources, SortOperationMode::moveOriginals,
                  {{"placed", 1}, {"placed", 3}, {"transferred", 2}, {"recorded", 4}});
}

TEST(CrashResume, MoveAcrossVolumesKilledAnywhereLosesNothing)
{
    // A tmpfs is a file system of its own, so no rename can carry a photo from it to the result
    // and the bytes have to be copied.
    ScratchTmpfs card(QStringLiteral("size=64M"));
    TAVELIN_REQUIRE_MOUNT(card);
    ScratchDir work;
    // The photos go in a subfolder because killAndResume removes the source folder, which a mount
    // point would not allow.
    killAndResume(card.file(QStringLiteral("DCIM")), work, SortOperationMode::moveOriginals, everyStageOfACopy);
}

TEST(CrashResume, MoveAcrossVolumesMakesTheNewNameDurableBeforeRemovingTheOriginal)
{
    // A power cut right after the original's unlink must not be able to lose both names: the copy is
    // synced, renamed into place, its folder synced, and only then is the original removed.
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed; skipping the system call order check";
    ScratchTmpfs card(QStringLiteral("size=32M"));
    TAVELIN_REQUIRE_MOUNT(card);
    ScratchDir work;
    const QString sources = card.file(QStringLiteral("DCIM"));
    QDir().mkpath(sources);
    const Corpus corpus = makeCorpus(sources, work, SortOperationMode::moveOriginals);

    const QString trace = work.file(QStringLiteral("trace.txt"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));  // no leak check under ptrace
    process.setProcessEnvironment(environment);
    // -f follows the driver's threads and children too, and -o keeps the log apart from the
    // driver's own output. Only these four calls are logged, so a placement through plain rename
    // would not be found below.
    process.start(QStringLiteral("strace"),
                  {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                   QStringLiteral("trace=fsync,renameat2,unlink,unlinkat"), QStringLiteral("-o"), trace,
                   testToolPath(QStringLiteral("sort_run_driver")), corpus.job, corpus.records});
    ASSERT_TRUE(process.waitForFinished(60000));
    // Failing without a trace file means strace could not start its work here, which is a skip;
    // failing with one is a failure of the run, caught by the next assertion.
    if (process.exitCode() != 0 && !QFile::exists(trace))
        GTEST_SKIP() << "strace cannot trace here: " << process.readAllStandardError().toStdString();
    ASSERT_EQ(process.exitCode(), 0) << (process.readAllStandardOutput() + process.readAllStandardError()).toStdString();
    expectCompleteResult(corpus, true);

    const QList<QByteArray> lines = readAll(trace).split('\n');
    for (const PhotoItem& item : corpus.items) {
        const QByteArray name = QFile::encodeName(item.sourceURL.section(QLatin1Char('/'), -1));
        SCOPED_TRACE(name.toStdString());
        // Line positions in the log stand for time. -1 means not found, and the last matching line
        // wins.
        qsizetype rename = -1;
        qsizetype unlink = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Named in its held folder: renameat2(<folder>, ".tavelin-….partial", <folder>, "<name>", …).
            if (lines[i].contains("renameat2(") && lines[i].contains(".partial")
                && (lines[i].contains("/" + name + "\"") || lines[i].contains(", \"" + name + "\"")))
                rename = i;
            // The original is removed from its opened folder: unlinkat(<folder>, "<name>", 0).
            if ((lines[i].contains("unlink(") || lines[i].contains("unlinkat("))
                && (lines[i].contains(QFile::encodeName(item.sourceURL)) || lines[i].contains("\"" + name + "\"")))
                unlink = i;
        }
        ASSERT_GE(rename, 0);
        // Since rename is at least 0 here, this also fails when no removal was found and unlink is
        // still -1.
        ASSERT_GT(unlink, rename);
        bool fileSynced = false;
        for (qsizetype i = rename - 1; i >= 0 && !lines[i].contains("renameat2("); --i)
            fileSynced = fileSynced || lines[i].contains("fsync(");
        // The folder synced is the one the copy was named in, through the descriptor it was named
        // with: renameat2(<from>, "…", <folder>, "<name>", …), then fsync(<folder>).
        const QList<QByteArray> arguments = lines[rename].mid(lines[rename].indexOf("renameat2(") + 10).split(',');
        ASSERT_GE(arguments.size(), 4);
        const QByteArray folderSync = "fsync(" + arguments[2].trimmed() + ")";
        bool folderSynced = false;
        // Only lines strictly between rename and removal count, as a folder sync after the unlink
        // would come too late.
        for (qsizetype i = rename + 1; i < unlink; ++i)
            folderSynced = folderSynced || lines[i].contains(folderSync);
        EXPECT_TRUE(fileSynced);
        EXPECT_TRUE(folderSynced);
    }
}
