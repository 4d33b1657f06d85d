/*
 * Runs sort plans against real files and checks what is left on disk, what is recorded and what is
 * reported. A test usually writes photos, builds a plan, changes something between planning and
 * running, runs the plan through RunCapture and then compares records, progress, errors and folder
 * contents. Two seams steer a run from outside: volumeIdentity makes one volume look like two, so
 * that a move has to copy, and checkpoint calls back at named points inside a copy. Resumption is
 * tested by feeding the records of one run into the next plan. Cases that need a genuine second
 * volume, a full one or a read-only one mount a small tmpfs.
 */
#include "SortFixture.h"
#include "support/ScratchTmpfs.h"
#include "execution/FileSystem.h"
#include "execution/OperationLock.h"
#include "photo/PhotoInventoryScanner.h"
#include "platform/DurableIO.h"
#include "platform/SystemErrorText.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <utime.h>

using namespace tavelin;
using namespace tavelin::test;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

// The note for a run cancelled between two files. It carries no file name, unlike the error for a
// cancellation that strikes inside a copy.
const QString cancelledNote = QStringLiteral("Die Sortierung wurde abgebrochen und kann später fortgesetzt werden.");

// Runs a plan and keeps everything the run hands out.
struct RunCapture {
    QList<SortProgress> progress;
    // Records the callback took without throwing. A record refused by onRecord is missing here
    // although the result may still list it.
    QList<ExecutionRecord> accepted;
    std::function<void(const ExecutionRecord&)> onRecord;  // may throw to refuse
    // Left empty by tests that do not cancel.
    CancelCheck cancelled;
    // Has to be filled before the run is started, because it is handed over with the call.
    ExecutionSeams seams;
    // Kept here so that the reference returned by the call stays valid as long as the capture
    // lives. A second call on the same capture replaces it, while progress and accepted records
    // would pile up.
    SortResult result;

    // Starts the plan either as a complete run or as the organization phase alone, with the same
    // callbacks, cancel check and seams, and blocks until the run has ended.
    SortResult& operator()(const SortExecutionPlan& plan, bool organizationPhase = false)
    {
        auto progressCallback = [this](const SortProgress& p) { progress.append(p); };
        auto recordCallback = [this](const ExecutionRecord& r) {
            // Called before the record is kept, so an exception leaves the list untouched and
            // reaches the executor as a refusal.
            if (onRecord)
                onRecord(r);
            accepted.append(r);
        };
        result = organizationPhase
            ? RSE::executeOrganizationPhase(plan, progressCallback, recordCallback, cancelled, seams)
            : RSE::execute(plan, progressCallback, recordCallback, cancelled, seams);
        return result;
    }
};

// Uses lstat, so a link yields its own inode and not that of its target. An unchanged number shows
// that a file was renamed or left alone, a new one that it was written anew. Nothing at the path
// gives 0.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The modification time to the nanosecond, as the file system keeps it.
std::pair<qint64, qint64> mtimeOf(const QString& path)
{
    // Zeroed first, because the result of stat is not checked: a missing file gives {0, 0}.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return {qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
}

// The modification time cut down to whole milliseconds, for comparison with dates held as
// QDateTime.
qint64 mtimeMs(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Moves a file's modification time by a number of nanoseconds and leaves its access time as it is.
// The resulting time has to lie after 1970, since the remainder below would otherwise be negative
// and not valid as nanoseconds.
void shiftMtime(const QString& path, qint64 deltaNs)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Joined into one number so that a shift carries over into the seconds: 5.7 s plus 379999876
    // ns becomes 6 s and 79999876 ns.
    qint64 ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + deltaNs;
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Deliberately broader than the exact temporary name: anything with ".partial" in its path counts,
// so a leftover of slightly different form is noticed too. Paths are relative to the folder.
QStringList temporaryFilesBelow(const QString& folder)
{
    QStringList found;
    for (const QString& file : filesBelow(folder))
        if (file.contains(QLatin1String(".partial")))
            found.append(file);
    return found;
}

}  // namespace

// Copies four photos in each verification mode and checks content, time, records, folder layout
// and the course of the progress reports.
TEST(SortRun, CopiesEveryPhotoVerifiedAcrossBlockBoundaries)
{
    for (VerificationMode mode : allVerificationModes) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        ScratchDir dir;
        // Sizes around the block loop: no block at all, exactly one, one block and a single byte,
        // and a part of one. The names are already in the plan's order, so index i means the same
        // photo in the items, the actions and the records.
        const QList<PhotoItem> items{
            writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, ""),
            writePhoto(dir, QStringLiteral("IMG_2.CR3"), PhotoDecision::maybe, photoBytes(RSE::blockSize, 2)),
            writePhoto(dir, QStringLiteral("IMG_3.JPG"), PhotoDecision::del, photoBytes(RSE::blockSize + 1, 3)),
            writePhoto(dir, QStringLiteral("IMG_4.JPG"), PhotoDecision::keep, photoBytes(1000, 4)),
        };
        // Times a camera's file system and ext4 keep below the millisecond, as the session's
        // dates do not.
        for (const PhotoItem& item : items)
            shiftMtime(item.sourceURL, 379999876);
        const QString root = dir.file(QStringLiteral("Run"));
        const SortExecutionPlan plan =
            RSE::buildPlan(items, optionsFor(root, SortOperationMode::safeCopy, mode), {});
        RunCapture run;
        const SortResult& result = run(plan);

        // The discarded photo is copied as well in this mode, so it counts among the four and once
        // more as retained.
        EXPECT_EQ(result.organizedCount, 4);
        EXPECT_EQ(result.retainedDiscardCount, 1);
        EXPECT_EQ(result.pendingCount, 0);
        EXPECT_TRUE(result.errors.isEmpty());
        ASSERT_EQ(result.records.size(), 4);
        // The callback has to receive the same records in the same order as the result returns
        // them, because a caller that stores them as they come relies on the callback alone.
        EXPECT_EQ(run.accepted, result.records);
        for (qsizetype i = 0; i < items.size(); ++i) {
            const PlannedAction& action = plan.actions[i];
            // The verified size equals the photo's size, 0 for the empty one, and the record
            // carries no error.
            EXPECT_EQ(result.records[i], (ExecutionRecord{action.id, action.destinationURL,
                                                          ExecutionActionStatus::completed, action.item.fileSize, {}}));
            EXPECT_EQ(readAll(action.destinationURL), readAll(action.item.sourceURL));
            // Compared to the nanosecond, so the time must come from the original file itself: the
            // date in the plan has whole seconds and would lose the 379999876 ns added above.
            EXPECT_EQ(mtimeOf(action.destinationURL), mtimeOf(action.item.sourceURL));
            EXPECT_TRUE(QFile::exists(action.item.sourceURL));  // a copy never touches the original
        }
        // Apart from the copies only the marker remains; the list includes hidden files, so a lock
        // or a temporary copy left behind would show up here.
        EXPECT_EQ(filesBelow(root), (QStringList{".tavelin-result", "JPEG/Aussortiert/IMG_3.JPG", "JPEG/Behalten/IMG_1.JPG",
                                                 "JPEG/Behalten/IMG_4.JPG", "RAW/Prüfen/IMG_2.CR3"}));

        // Asserted first, because last() on an empty list is undefined.
        ASSERT_FALSE(run.progress.isEmpty());
        const SortProgress& last = run.progress.last();
        EXPECT_EQ(last.phase, SortPhase::finished);
        EXPECT_EQ(last.completedFiles, 4);
        EXPECT_EQ(last.completedBytes, plan.totalBytes);
        EXPECT_EQ(last.totalFiles, 4);
        // The closing report names no file, since none is being worked on any more.
        EXPECT_EQ(last.currentFilename, QString());
        qint64 previousBytes = 0;
        for (const SortProgress& p : run.progress) {
            // Completed bytes may stay equal between two reports but must not fall, or a progress
            // bar would jump back.
            EXPECT_GE(p.completedBytes, previousBytes);
            // The last report is told apart by its address: both references point into the same
            // list, which does not change during the loop. The others must be in the copying
            // phase.
            EXPECT_TRUE(p.phase == SortPhase::copying || &p == &last);
            previousBytes = p.completedBytes;
        }
    }
}

// Two plans at the edge: one without actions, which succeeds and still makes its result folder,
// and one that execute refuses, which must not even create it.
TEST(SortRun, EmptyPlanAndRefusedPlanTouchOnlyWhatTheyShould)
{
    ScratchDir dir;
    const QString root = dir.file(QStringLiteral("Run"));
    {
        SortExecutionPlan plan = RSE::buildPlan({}, optionsFor(root), {});
        // Set by hand, since a plan of no photos counts none. The result has to take the number
        // over from the plan.
        plan.untouchedCount = 3;
        RunCapture run;
        const SortResult& result = run(plan);
        EXPECT_EQ(result.organizedCount + result.skippedCount + result.pendingCount, 0);
        EXPECT_EQ(result.untouchedCount, 3);
        EXPECT_TRUE(result.errors.isEmpty());
        EXPECT_TRUE(result.records.isEmpty());
        // A single report, and it already says finished, so a caller waiting for the end gets one
        // even without files.
        ASSERT_EQ(run.progress.size(), 1);
        EXPECT_EQ(run.progress[0].phase, SortPhase::finished);
        EXPECT_EQ(run.progress[0].completedFiles, 0);
        EXPECT_TRUE(QFileInfo(root).isDir());
        // The lock taken for the run is removed again, even though there was nothing to do.
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.tavelin.lock")));
    }
    {
        const PhotoItem keep = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "k");
        const PhotoItem discard = writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::del, "d");
        const QString trashRoot = dir.file(QStringLiteral("Trash run"));
        const SortExecutionPlan plan =
            RSE::buildPlan({keep, discard}, optionsFor(trashRoot, SortOperationMode::organizeAndTrash), {});
        RunCapture run;
        const SortResult& result = run(plan);
        // The plan contains a deletion, which execute refuses to carry out by itself; the whole
        // run is refused, not only the trash part.
        EXPECT_EQ(result.errors, QStringList{"Der Papierkorbmodus benötigt die zweistufige Sicherheitsbestätigung."});
        // One action and one deletion, both left undone.
        EXPECT_EQ(result.pendingCount, 2);
        EXPECT_TRUE(run.progress.isEmpty());
        EXPECT_TRUE(run.accepted.isEmpty());
        // The refusal comes before the result folder is made.
        EXPECT_FALSE(QFile::exists(trashRoot));

        // The organization phase runs the same plan: the discarded photo only counts in totalFiles.
        RunCapture phase;
        const SortResult& organized = phase(plan, /*organizationPhase=*/true);
        // Only the kept photo is placed. The discarded one is not counted as retained either,
        // because it is meant for the trash and was not copied.
        EXPECT_EQ(organized.organizedCount, 1);
        EXPECT_EQ(organized.retainedDiscardCount, 0);
        // This phase leaves the photo meant for the trash where it is.
        EXPECT_TRUE(QFile::exists(discard.sourceURL));
        EXPECT_FALSE(QFile::exists(keep.sourceURL));  // moved
        for (const SortProgress& p : phase.progress)
            EXPECT_EQ(p.totalFiles, 2);
    }
}

// Shows that the flock on the lock file decides whether a run is in progress, not the process
// number written in it. First another process holds the flock and the run is refused, then the
// flock is free and the leftover file is taken over. A read-only drive has to give its own error.
TEST(SortRun, HeldDestinationLockRefusesTheWholeRun)
{
    ScratchDir dir;
    const QString root = dir.mkdir(QStringLiteral("Run"));
    const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "x");
    // The same photo twice gives two actions, the second with a numbered name, so that counts of 2
    // show the whole plan was refused or carried out.
    const SortExecutionPlan plan = RSE::buildPlan({item, item}, optionsFor(root), {});

    // The lock names a live program that is no Tavelin (its number from before a reboot) while
    // another process holds its flock, as a run's lock is held.
    QProcess unrelated;
    unrelated.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(unrelated.waitForStarted());
    // A scope guard: a shared_ptr built with a deleter calls it even for a null pointer. The
    // sleeping process is thereby ended when an assertion leaves the test early.
    const std::shared_ptr<void> endUnrelated(nullptr, [&](void*) {
        unrelated.kill();
        unrelated.waitForFinished(60000);
    });
    const QString lockPath = root + QStringLiteral("/.tavelin.lock");
    const QByteArray unrelatedPid = QByteArray::number(unrelated.processId()) + '\n';
    dir.write(QStringLiteral("Run/.tavelin.lock"), unrelatedPid);
    // Together with the content compared later this shows whether the refused run replaced the
    // lock file or wrote into it.
    const ino_t before = inodeOf(lockPath);
    QProcess holder;
    holder.start(testToolPath(QStringLiteral("trash_lock_holder")), {QStringLiteral("--flock"), lockPath});
    // Waits until the helper reports that it has the flock. Starting the run any earlier would be
    // a race that the run could win.
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));

    RunCapture run;
    const SortResult& result = run(plan);
    EXPECT_EQ(result.errors, QStringList{"Für diesen Zielordner läuft bereits eine Tavelin-Ausführung."});
    // Both actions stay pending, none of them recorded and none reported as progress.
    EXPECT_EQ(result.pendingCount, 2);
    EXPECT_TRUE(run.progress.isEmpty());
    EXPECT_TRUE(run.accepted.isEmpty());
    // Same inode and same content: a refused run must leave the other process's lock exactly as it
    // found it.
    EXPECT_EQ(inodeOf(lockPath), before);
    EXPECT_EQ(readAll(lockPath), unrelatedPid);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/JPEG")));
    // The kernel releases a flock when the process holding it ends, so the file stays behind
    // without an owner. Waiting for the end makes sure of that before the next runs.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(60000)) << "never came: the end of the killed lock holder";

    // Its flock free, the lock is nobody's, whatever program its number names now, and a process
    // that is gone names none: taken over, and gone again after the run.
    int round = 0;
    // First the number of a process that is alive but holds nothing, then the largest 32-bit
    // number, which is above what Linux hands out and so names no process.
    for (const QByteArray& owner : {unrelatedPid, QByteArray("2147483647\n")}) {
        SCOPED_TRACE(owner.toStdString());
        // A new folder for each owner, because the first run has already placed its files and
        // removed its lock.
        const QString folder = QStringLiteral("Run-%1").arg(++round);
        const QString takenPath = dir.write(folder + QStringLiteral("/.tavelin.lock"), owner);
        std::optional<qint32> pidDuringRun;
        RunCapture second;
        // Read from inside the record callback, which is a moment when the run is under way and
        // must hold its lock.
        second.onRecord = [&](const ExecutionRecord&) { pidDuringRun = OperationLock::readPID(takenPath); };
        EXPECT_EQ(second(RSE::buildPlan({item, item}, optionsFor(dir.file(folder)), {})).organizedCount, 2);
        // The run takes place in the test's own process, so its number has to replace the old one
        // in the file.
        EXPECT_EQ(pidDuringRun, qint32(::getpid()));
        EXPECT_FALSE(QFile::exists(takenPath));
    }

    // A result folder on a read-only drive is no run in progress: the drive's state is the error.
    ScratchTmpfs readOnly(QStringLiteral("size=1M"));
    TAVELIN_REQUIRE_MOUNT(readOnly);
    // Remounted only now, because the check is about a folder that exists but cannot be written
    // to.
    ASSERT_TRUE(readOnly.remountReadOnly());
    RunCapture third;
    const SortResult& refused = third(RSE::buildPlan({item}, optionsFor(readOnly.path()), {}));
    // The note says which folder: the drive's state alone does not tell the user where to look.
    EXPECT_EQ(refused.errors, QStringList{QStringLiteral("Ordner „%1“: ").arg(readOnly.path()) + systemErrorText(EROFS)});
    // The photo is left pending, so it can be sorted once the drive is writable again.
    EXPECT_EQ(refused.pendingCount, 1);
    EXPECT_TRUE(third.progress.isEmpty());
}

// Changes the second of four photos after planning. The run has to keep the first, record the
// second as failed and not begin the others; changes within the time tolerance must let all four
// pass.
TEST(SortRun, StopsAtTheFirstFailingSourceAndLeavesTheRestPending)
{
    struct Case {
        const char* name;
        // Applied to the photo's path after the plan is built and before the run starts.
        std::function<void(const QString& path)> change;
        QString error;  // after "IMG_2.JPG: "
    };
    const QString changed = QStringLiteral("Die Quelldatei „IMG_2.JPG“ wurde seit der Bewertung verändert.");
    // The tolerance is one second in either direction, with the limit included: 1.0 s passes and
    // 1.001 s does not. An appended byte changes the size from 10 to 11. A missing file is
    // reported with the system's own text, while a folder at the path counts as a changed photo.
    // An empty error marks the rows that must succeed.
    const Case cases[] = {
        {"modified 1.0 s later passes", [](const QString& p) { shiftMtime(p, 1000000000); }, {}},
        {"modified 1.0 s earlier passes", [](const QString& p) { shiftMtime(p, -1000000000); }, {}},
        {"modified 1.001 s later", [](const QString& p) { shiftMtime(p, 1001000000); }, changed},
        {"one byte appended", [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::Append);
             f.write("x");
         }, changed},
        {"removed", [](const QString& p) { QFile::remove(p); }, systemErrorText(ENOENT)},
        {"a folder in its place", [](const QString& p) {
             QFile::remove(p);
             QDir().mkpath(p);
         }, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        QList<PhotoItem> items;
        for (int i = 1; i <= 4; ++i)
            items.append(writePhoto(dir, QStringLiteral("IMG_%1.JPG").arg(i), PhotoDecision::keep, photoBytes(10, i)));
        const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(dir.file(QStringLiteral("Run"))), {});
        // The plan already holds the size and date of the untouched photo, so the change is seen
        // only by the run.
        c.change(items[1].sourceURL);
        RunCapture run;
        const SortResult& result = run(plan);
        if (c.error.isEmpty()) {
            EXPECT_EQ(result.organizedCount, 4);
            EXPECT_TRUE(result.errors.isEmpty());
            continue;
        }
        EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_2.JPG: ") + c.error});
        EXPECT_EQ(result.organizedCount, 1);
        // The failed photo counts as pending along with the two that were not begun: 1 + 2 = 3.
        EXPECT_EQ(result.pendingCount, 3);
        // One completed and one failed record. Photos that were not begun get none, so a later
        // plan treats them as new.
        ASSERT_EQ(result.records.size(), 2);
        // A failed record keeps its planned destination, has no verified size and carries the
        // reason without the file name that the error list puts in front.
        EXPECT_EQ(result.records[1], (ExecutionRecord{items[1].sourceURL, plan.actions[1].destinationURL,
                                                      ExecutionActionStatus::failed, 0, c.error}));
        EXPECT_EQ(run.accepted, result.records);
        // A run that ends early still closes its progress with a finished report, here with 1 file
        // done.
        EXPECT_EQ(run.progress.last().phase, SortPhase::finished);
        EXPECT_EQ(run.progress.last().completedFiles, 1);
        EXPECT_FALSE(QFile::exists(plan.actions[2].destinationURL));
        EXPECT_TRUE(temporaryFilesBelow(dir.file(QStringLiteral("Run"))).isEmpty());
    }
}

// Combines each kind of change with both copying modes and all verification modes, because the
// change has to be noticed even where only sizes are compared.
TEST(SortRun, SourceChangedDuringItsCopyIsNeitherReportedDoneNorRemoved)
{
    // At the first copied block someone writes the photo: an editor saving in place, a sync tool
    // replacing it through a new file, a truncation. Neither a copy nor a move may then declare the
    // photo done, and a move must leave the original where it is.
    struct Change {
        const char* name;
        std::function<void(const QString& path)> apply;
    };
    // The first two keep the size and cannot be found by comparing lengths: one writes into the
    // second block, the other puts a new file of equal length under the name. The third cuts the
    // photo to 100 bytes in the middle of its copy.
    const Change changes[] = {
        {"written in place", [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(RSE::blockSize + 10);
             f.write("edited");
         }},
        {"replaced through a rename", [](const QString& p) {
             const QString fresh = p + QStringLiteral(".new");
             QFile f(fresh);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(photoBytes(2 * RSE::blockSize + 5, 99));
             // Closed before the rename, so that the buffered content is on the file when it takes
             // over the photo's name.
             f.close();
             ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(p).constData()), 0);
         }},
        {"truncated", [](const QString& p) { ASSERT_TRUE(QFile::resize(p, 100)); }},
    };
    const QString changed = QStringLiteral("Die Quelldatei „IMG_1.JPG“ wurde seit der Bewertung verändert.");
    for (const Change& change : changes) {
        for (const SortOperationMode mode : {SortOperationMode::safeCopy, SortOperationMode::moveOriginals}) {
            for (const VerificationMode verification : allVerificationModes) {
                SCOPED_TRACE(std::string(change.name) + ", " + toRaw(mode).toStdString() + ", "
                             + toRaw(verification).toStdString());
                ScratchDir dir;
                const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep,
                                                  photoBytes(2 * RSE::blockSize + 5, 1));
                const QString root = dir.file(QStringLiteral("Run"));
                const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root, mode, verification), {});
                RunCapture run;
                // Two volumes as far as the run can tell, so a move copies.
                run.seams.volumeIdentity = [&](const QString& path) {
                    // The names themselves mean nothing; only their being different tells the run
                    // that it cannot rename.
                    return std::optional<QString>(path.startsWith(root) ? QStringLiteral("card") : QStringLiteral("disk"));
                };
                // Limits the change to the first block and proves afterwards that the hook was
                // reached. Without it the test could pass although nothing had been changed.
                bool done = false;
                run.seams.checkpoint = [&](std::string_view point) {
                    if (point == "block" && !done) {
                        done = true;
                        change.apply(item.sourceURL);
                    }
                };
                // Runs the checks in a lambda that returns the photo's content after the run. It
                // uses EXPECT throughout, since an ASSERT contains a plain return and does not
                // compile in a function with a result.
                const QByteArray afterChange = [&] {
                    const SortResult& result = run(plan);
                    EXPECT_EQ(result.organizedCount, 0);
                    EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_1.JPG: ") + changed});
                    EXPECT_EQ(result.records.size(), 1);
                    if (!result.records.isEmpty()) {
                        EXPECT_EQ(result.records[0].status, ExecutionActionStatus::failed);
                    }
                    return readAll(item.sourceURL);
                }();
                EXPECT_TRUE(done);
                EXPECT_TRUE(QFile::exists(item.sourceURL));
                // The photo must still be there with content. Its bytes are not compared, since
                // each change leaves something different.
                EXPECT_FALSE(afterChange.isEmpty());
                // No copy, no temporary file, no lock: only the result folder's marker.
                EXPECT_EQ(filesBelow(root), QStringList{QStringLiteral(".tavelin-result")});
            }
        }
    }
}

TEST(SortRun, Sha256RunEndsAtTheFirstFileThatFailsWithNothingOfTheNextNamed)
{
    // A copy's read-back runs while the next file is copied. A copy that is corrupted on its way to
    // the disk, or a source written during its copy, must still end the run at that file: the files
    // before it named and recorded in order, nothing of it or of the next one named, no temporary
    // copy left, and in a move every original from that file on still in place.
    struct Case {
        const char* name;
        // Also the number of photos that must be finished, because the files are taken in order.
        int failing;        // 0-based
        const char* cause;  // "corrupt": a byte of the synced copy changed; "source": the source written
    };
    const Case cases[] = {
        {"first copy corrupted", 0, "corrupt"},
        {"middle copy corrupted", 1, "corrupt"},
        {"last copy corrupted", 3, "corrupt"},
        {"source written during the second copy", 1, "source"},
        {"source written during the last copy", 3, "source"},
    };
    // The sizes all differ so that a temporary copy can be recognised by its length alone. In
    // blocks they are 1, 3, 1 and 2.
    const QList<qint64> sizes{1000, 2 * RSE::blockSize + 5, 3000, RSE::blockSize + 1};
    for (const SortOperationMode mode : {SortOperationMode::safeCopy, SortOperationMode::moveOriginals}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + toRaw(mode).toStdString());
            ScratchDir dir;
            QList<PhotoItem> items;
            QList<QByteArray> contents;
            for (int i = 0; i < sizes.size(); ++i) {
                contents.append(photoBytes(sizes[i], i + 1));
                items.append(
                    writePhoto(dir, QStringLiteral("IMG_%1.CR3").arg(i + 1), PhotoDecision::keep, contents[i]));
            }
            const QString root = dir.file(QStringLiteral("Run"));
            const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(root, mode, VerificationMode::sha256), {});
            RunCapture run;
            // Two volumes, so a move copies too.
            run.seams.volumeIdentity = [&](const QString& path) {
                return std::optional<QString>(path.startsWith(root) ? QStringLiteral("card") : QStringLiteral("disk"));
            };
            // The files are copied in order, each in whole blocks, each synced once.
            int blocks = 0;
            // Counts finished syncs, one per file, so that its value names the file whose copy has
            // just reached the disk.
            int synced = 0;
            // Adds up the blocks of the files before, each rounded up, and returns the 1-based
            // number of the next one. For file 1 that is 1 + 1 = 2, for file 3 it is 1 + 3 + 1 + 1
            // = 6.
            const auto firstBlockOf = [&](int file) {
                int before = 0;
                for (int i = 0; i < file; ++i)
                    before += int((sizes[i] + RSE::blockSize - 1) / RSE::blockSize);
                return before + 1;
            };
            bool done = false;
            run.seams.checkpoint = [&](std::string_view point) {
                // The order of the conditions matters: the counter is raised only at block points,
                // and at each of them, whatever the cause in this row.
                if (point == "block" && ++blocks == firstBlockOf(c.failing) && std::strcmp(c.cause, "source") == 0) {
                    done = true;
                    QFile f(items[c.failing].sourceURL);
                    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                    // Overwrites bytes in the middle and leaves the length as it is, so the change
                    // cannot show in the size.
                    f.seek(sizes[c.failing] / 2);
                    f.write("edited");
                }
                // The counter is read before it is raised, so it equals the 0-based number of the
                // file just synced.
                if (point == "synced" && synced++ == c.failing && std::strcmp(c.cause, "corrupt") == 0) {
                    // The copy before may still be read back beside it: the size tells them apart.
                    for (const QString& partial : temporaryFilesBelow(root)) {
                        QFile f(root + QLatin1Char('/') + partial);
                        // Skips the temporary copy of a neighbouring file, which must stay intact
                        // or the run would fail at the wrong photo.
                        if (f.size() != sizes[c.failing])
                            continue;
                        done = true;
                        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                        f.seek(sizes[c.failing] / 2);
                        // The complement of a byte always differs from it, so exactly one byte of
                        // the copy is wrong and its length stays right. Only reading the copy back
                        // can find that.
                        const char flipped = char(~contents[c.failing][qsizetype(sizes[c.failing] / 2)]);
                        f.write(&flipped, 1);
                    }
                }
            };
            const SortResult& result = run(plan);
            // Guards against a row that passes because its damage was not applied.
            EXPECT_TRUE(done);
            // File names count from 1 while the row counts from 0.
            const QString failingName = QStringLiteral("IMG_%1.CR3").arg(c.failing + 1);
            const QString error =
                std::strcmp(c.cause, "source") == 0
                    ? QStringLiteral("Die Quelldatei „%1“ wurde seit der Bewertung verändert.").arg(failingName)
                    : QStringLiteral("Die Kopie von „%1“ konnte nicht verifiziert werden.").arg(failingName);
            EXPECT_EQ(result.errors, QStringList{failingName + QStringLiteral(": ") + error});
            EXPECT_EQ(result.organizedCount, c.failing);
            // One record for each finished file and one for the failing file. A copy of the next
            // file that was already under way leaves no record.
            ASSERT_EQ(result.records.size(), c.failing + 1);
            EXPECT_EQ(run.accepted, result.records);
            for (int i = 0; i < sizes.size(); ++i) {
                SCOPED_TRACE(i);
                const bool transferred = i < c.failing;
                if (transferred) {
                    EXPECT_EQ(result.records[i], (ExecutionRecord{items[i].sourceURL,
                                                                  plan.actions[i].destinationURL,
                                                                  ExecutionActionStatus::completed,
                                                                  sizes[i],
                                                                  {}}));
                    EXPECT_EQ(readAll(plan.actions[i].destinationURL), contents[i]);
                } else {
                    EXPECT_FALSE(QFile::exists(plan.actions[i].destinationURL));
                }
                // An original is gone only when its file was moved completely. From the failing
                // photo on all of them must be in place, in either mode.
                EXPECT_EQ(QFile::exists(items[i].sourceURL), !transferred || mode == SortOperationMode::safeCopy);
            }
            EXPECT_EQ(result.records[c.failing].status, ExecutionActionStatus::failed);
            EXPECT_TRUE(temporaryFilesBelow(root).isEmpty());
        }
    }
}

// Replaces the photo with something that is not a regular file and runs the sort in a separate
// process, which can be killed if opening the path blocks.
TEST(SortRun, NonRegularFileAtAPhotoPathFailsTheActionWithoutBlocking)
{
    // Something other than a file where a photo was reviewed: the run must neither block on it (a
    // FIFO would hold the destination lock for ever) nor take it for the photo. Each run is a
    // process of its own, stopped if it hangs.
    struct Case {
        const char* name;
        // With 0 the size cannot give the replacement away, since a FIFO also reports size 0; the
        // type has to be checked.
        qint64 reviewedSize;
        bool resumedMove;  // an earlier run already placed the copy; only the original is left
        std::function<void(const QString& path)> replace;
        QString error;
    };
    const auto fifo = [](const QString& p) {
        QFile::remove(p);
        ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0);
    };
    const auto folder = [](const QString& p) {
        QFile::remove(p);
        ASSERT_TRUE(QDir().mkpath(p));
    };
    // Binding a Unix socket creates its node in the file system. The node stays after the
    // descriptor is closed, which is all the test needs.
    const auto socket = [](const QString& p) {
        QFile::remove(p);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(p);
        // The path has to be shorter than the field, so that the zeroed structure still ends it
        // with a zero byte.
        ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    // The text used when the original of an already placed move is no regular file. There the run
    // no longer reads the photo to copy it but wants to remove it.
    const QString notRegular = systemErrorText(kNotRegularFileError);
    // Where a file was reviewed, anything else means the source changed since the review.
    const QString changed = QStringLiteral("Die Quelldatei „IMG_1.JPG“ wurde seit der Bewertung verändert.");
    const Case cases[] = {
        {"FIFO", 10, false, fifo, changed},
        {"FIFO, photo reviewed as empty", 0, false, fifo, changed},
        {"FIFO in place of the original of a placed move", 10, true, fifo, notRegular},
        {"folder", 10, false, folder, changed},
        {"folder, photo reviewed as empty", 0, false, folder, changed},
        {"socket", 10, false, socket, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Short paths: a socket's address holds about a hundred bytes.
        QTemporaryDir work(QStringLiteral("/tmp/tv-XXXXXX"));
        ScratchDir jobDir;
        const QString source = work.path() + QStringLiteral("/IMG_1.JPG");
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(photoBytes(c.reviewedSize, 3));
        // Closed before the photo is described below, since the size is taken from the file on
        // disk.
        f.close();
        const PhotoItem item = photoAt(work.path(), QStringLiteral("IMG_1.JPG"), PhotoDecision::keep);
        const QString root = work.path() + QStringLiteral("/Run");
        const SortOptions options = optionsFor(
            root, c.resumedMove ? SortOperationMode::moveOriginals : SortOperationMode::safeCopy, VerificationMode::sha256);
        const QString records = jobDir.file(QStringLiteral("records.jsonl"));
        // Builds what an interrupted move leaves: a whole copy at the destination, a pending
        // record for it and the original still in place. It has to happen before the replacement,
        // because the copy is made from the original.
        if (c.resumedMove) {
            const QString destination = root + QStringLiteral("/JPEG/Behalten/IMG_1.JPG");
            QDir().mkpath(DurableIO::parentDirectory(destination));
            ASSERT_TRUE(QFile::copy(source, destination));
            // Appended as one stored record, the form in which the driver finds the work of an
            // earlier run.
            DurableIO::appendLine(records, storedBytes(ExecutionRecord{item.sourceURL, destination,
                                                                       ExecutionActionStatus::pending, 0, {}}));
        }
        c.replace(source);
        // A limit of 20 seconds instead of the usual minute, since a run that blocks would never
        // end by itself.
        const DriverRun run = runDriver(writeJob(jobDir, {item}, options), records, {}, 0, 20000);
        ASSERT_TRUE(run.finished) << "the run blocked on the " << c.name;
        // Checks for an orderly end with exit code 1, so a crash or a kill does not pass for a
        // refusal.
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(("IMG_1.JPG: " + c.error).toUtf8())) << run.output.toStdString();
        // A failed action must not leave the destination locked for the next run.
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.tavelin.lock")));
    }
}

namespace {

// The three ways a run transfers a photo; across volumes, the result folder `root` is a volume of
// its own.
struct TransferWay {
    const char* name;
    SortOperationMode mode;
    // False makes the result folder look like a separate volume, so the move has to copy and then
    // remove the original.
    bool sameVolume;
};
const TransferWay transferWays[] = {{"copy", SortOperationMode::safeCopy, true},
                                      {"move within one volume", SortOperationMode::moveOriginals, true},
                                      {"move across volumes", SortOperationMode::moveOriginals, false}};

// Builds a volumeIdentity seam for one way of transfer. Paths that start with the result folder
// get the second name when two volumes are wanted; all others share the first.
std::function<std::optional<QString>(const QString&)> volumesFor(const TransferWay& mode, const QString& root)
{
    // Captures copies, not references, because the returned function is called after this one has
    // ended.
    return [sameVolume = mode.sameVolume, root](const QString& path) {
        return std::optional<QString>(sameVolume || !path.startsWith(root) ? QStringLiteral("disk")
                                                                           : QStringLiteral("card"));
    };
}

}  // namespace

TEST(SortRun, SourceReplacedByALinkOrAFifoIsNeverFollowedNorMoved)
{
    // Between review and run the photo's path came to name something else of the same size and
    // time: a link to another file (say another user's, readable only to them), a link to a
    // folder, a FIFO, or a link in place of the folder the photo was reviewed in (a sync tool's
    // copy of it elsewhere). No mode may bring what the link names into the result, nor move the
    // link or anything it leads to.
    struct Replacement {
        const char* name;
        const char* photo;  // relative to the photo folder
        std::function<void(const QString& path, const ScratchDir& dir)> apply;
    };
    const auto sameSizeAndTime = [](const QString& from, const QString& to) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(from).constData(), &st), 0);
        ASSERT_TRUE(QFile::resize(to, st.st_size));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0), 0);
    };
    // Each entry reads the photo's size and time before removing it, where it needs them. In the
    // last one the photo's path still leads to a regular file, and only a component before it is a
    // link, so checking the last component alone would not notice.
    const Replacement replacements[] = {
        {"a link to a file of the same size and time", "IMG_3.JPG",
         [&](const QString& p, const ScratchDir& dir) {
             const QString secret = dir.write(QStringLiteral("other/secret.JPG"), photoBytes(10, 77));
             ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
             sameSizeAndTime(p, secret);
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QFile::link(secret, p));
         }},
        {"a link to a folder", "IMG_3.JPG",
         [](const QString& p, const ScratchDir& dir) {
             dir.write(QStringLiteral("other/folder/inside.JPG"), "x");
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("other/folder")), p));
         }},
        {"a FIFO", "IMG_3.JPG",
         [](const QString& p, const ScratchDir&) {
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0);
         }},
        {"a link as a folder component", "Tag 1/IMG_3.JPG",
         [&](const QString& p, const ScratchDir& dir) {
             const QString elsewhere = dir.write(QStringLiteral("other/Tag 1/IMG_3.JPG"), photoBytes(10, 77));
             sameSizeAndTime(p, elsewhere);
             const QString folder = DurableIO::parentDirectory(p);
             ASSERT_TRUE(QDir(folder).removeRecursively());
             ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("other/Tag 1")), folder));
         }},
    };
    const QString changed = QStringLiteral("Die Quelldatei „IMG_3.JPG“ wurde seit der Bewertung verändert.");
    for (const Replacement& replacement : replacements) {
        for (const TransferWay& mode : transferWays) {
            SCOPED_TRACE(std::string(replacement.name) + ", " + mode.name);
            ScratchDir dir;
            const PhotoItem item =
                writePhoto(dir, QString::fromUtf8(replacement.photo), PhotoDecision::keep, photoBytes(10, 3));
            const QString root = dir.file(QStringLiteral("Run"));
            const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root, mode.mode), {});
            replacement.apply(item.sourceURL, dir);
            // Taken with lstat, so that it describes the link or FIFO itself and not what a link
            // leads to.
            struct stat before {};
            ASSERT_EQ(::lstat(QFile::encodeName(item.sourceURL).constData(), &before), 0);
            // What lies behind the link, listed before the run. For the FIFO there is no such
            // folder and the list is empty.
            const QStringList otherBefore = filesBelow(dir.file(QStringLiteral("other")));

            RunCapture run;
            run.seams.volumeIdentity = volumesFor(mode, root);
            const SortResult& result = run(plan);
            EXPECT_EQ(result.organizedCount, 0);
            EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_3.JPG: ") + changed});
            ASSERT_EQ(result.records.size(), 1);
            EXPECT_EQ(result.records[0].status, ExecutionActionStatus::failed);
            EXPECT_EQ(filesBelow(root), QStringList{QStringLiteral(".tavelin-result")}) << "nothing of it in the result";
            struct stat after {};
            ASSERT_EQ(::lstat(QFile::encodeName(item.sourceURL).constData(), &after), 0) << "left where it was";
            // The same inode as before the run, so what stands at the path was neither moved away
            // and back nor made anew.
            EXPECT_EQ(after.st_ino, before.st_ino);
            // Nothing behind the link may be moved away, and nothing may be added to it.
            EXPECT_EQ(filesBelow(dir.file(QStringLiteral("other"))), otherBefore);
        }
    }
}

namespace {

// A chain of folders below `root` whose path is longer than PATH_MAX, so it can only be made, read
// and removed relative to open folders; removed again with everything in its last folder.
class DeepChain {
public:
    // Opens the root, then makes and opens each folder relative to the one before, so that no call
    // sees the whole path. One descriptor per level stays open, which the destructor needs for the
    // way back. If a step fails, the last descriptor is -1 and the loop stops.
    DeepChain(const QString& root, int levels)
    {
        const QByteArray name(200, 'd');
        m_folders.push_back(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < levels && m_folders.back() >= 0; ++level) {
            ::mkdirat(m_folders.back(), name.constData(), 0755);
            // The descriptor is added even when opening failed, so a look at the last element
            // tells whether the chain is complete.
            m_folders.push_back(::openat(m_folders.back(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            relative += QString::fromLatin1(name) + QLatin1Char('/');
        }
    }
    // Clears the last folder first, then goes up and removes each folder through the descriptor of
    // its parent, since a folder must be empty to be removed. A file that the run has moved away
    // is simply not found any more.
    ~DeepChain()
    {
        const QByteArray name(200, 'd');
        for (const QByteArray& file : m_files)
            ::unlinkat(m_folders.back(), file.constData(), 0);
        // Counts down with an unsigned index: the test comes before the decrement, so the loop
        // ends after index 0 instead of wrapping around.
        for (size_t i = m_folders.size(); i-- > 0;) {
            if (i + 1 < m_folders.size())
                ::unlinkat(m_folders[i], name.constData(), AT_REMOVEDIR);
            if (m_folders[i] >= 0)
                ::close(m_folders[i]);
        }
    }
    // To be checked before write or holds, which both use the last descriptor.
    bool made() const { return m_folders.back() >= 0; }

    // Writes a file into the last folder with the given modification time.
    void write(const QByteArray& file, const QByteArray& content, time_t modified)
    {
        // Noted before it is created, so that the destructor also removes a file whose writing
        // failed halfway.
        m_files.append(file);
        const int fd = ::openat(m_folders.back(), file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // A short write counts as a failure, because a photo of the wrong size would be refused by
        // the run for another reason.
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        const struct timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
    // Looks the name up relative to the last folder and does not follow a link, so only the entry
    // itself counts.
    bool holds(const QByteArray& file) const
    {
        struct stat st {};
        return ::fstatat(m_folders.back(), file.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    QString relative;  // "ddd…/ddd…/", from root to the last folder

private:
    // Index 0 is the root itself, which is not removed; each further entry is a folder inside the
    // one before.
    std::vector<int> m_folders;
    QList<QByteArray> m_files;
};

}  // namespace

TEST(SortRun, PhotoDeeperThanPathMaxIsCopiedOrMoved)
{
    // The scan lists photos below folders whose path is longer than PATH_MAX (it walks from open
    // folders); the run reaches and moves them the same way instead of failing on the path.
    const QByteArray content = photoBytes(3000, 9);
    // A fixed time in whole seconds, so that the file's date and the photo's recorded date agree
    // exactly.
    const QDateTime modified = QDateTime(QDate(2024, 6, 15), QTime(10, 0), Qt::UTC);
    for (const TransferWay& mode : transferWays) {
        SCOPED_TRACE(mode.name);
        ScratchDir dir;
        const QString photos = dir.mkdir(QStringLiteral("src"));
        // Each level adds 200 letters and a slash: 25 × 201 = 5025 bytes, more than the 4096 of
        // PATH_MAX on Linux.
        DeepChain chain(photos, 25);
        ASSERT_TRUE(chain.made());
        chain.write("IMG_9.JPG", content, time_t(modified.toSecsSinceEpoch()));
        // Filled in by hand, because the fixture's photoAt looks the file up by its full path,
        // which the system refuses at this length.
        PhotoItem item;
        item.relativePath = chain.relative + QStringLiteral("IMG_9.JPG");
        item.sourceURL = photos + QLatin1Char('/') + item.relativePath;
        item.formatGroup = PhotoFormatGroup::jpeg;
        item.decision = PhotoDecision::keep;
        item.fileSize = content.size();
        item.modificationDate = modified;
        item.captureDate = modified;
        // Makes sure that the path is really too long for a single call, or the test would prove
        // nothing.
        ASSERT_GT(QFile::encodeName(item.sourceURL).size(), PATH_MAX);

        const QString root = dir.file(QStringLiteral("Run"));
        const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root, mode.mode, VerificationMode::sha256), {});
        RunCapture run;
        run.seams.volumeIdentity = volumesFor(mode, root);
        const SortResult& result = run(plan);
        EXPECT_EQ(result.errors, QStringList());
        EXPECT_EQ(result.organizedCount, 1);
        // The destination consists of format, decision and file name only, so it is short and can
        // be read in the ordinary way.
        EXPECT_EQ(readAll(plan.actions[0].destinationURL), content);
        // The original is looked up through the open folder: present after a copy, gone after
        // either kind of move.
        EXPECT_EQ(chain.holds("IMG_9.JPG"), mode.mode == SortOperationMode::safeCopy);
    }
}

TEST(SortRun, CopiesKeepThePermissionBitsOfTheOriginal)
{
    // As cp does: the original's permission bits, less the umask. A photo only its owner may read
    // must not become readable to everyone in the result folder.
    struct Case {
        mode_t original;
        mode_t expected;  // under the umask 022
    };
    // Under a umask of 022 only 0664 loses a bit, the group's write permission, and becomes 0644.
    // The other modes contain none of the masked bits and have to come through unchanged.
    const Case cases[] = {{0600, 0600}, {0640, 0640}, {0664, 0644}, {0444, 0444}, {0755, 0755}};
    // The umask belongs to the whole process, so the old value is kept and put back after the
    // loops for the tests that follow.
    const mode_t previousMask = ::umask(022);
    for (const SortOperationMode mode : {SortOperationMode::safeCopy, SortOperationMode::moveOriginals}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(toRaw(mode).toStdString() + QStringLiteral(", %1").arg(c.original, 4, 8, QLatin1Char('0')).toStdString());
            ScratchDir dir;
            const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(3000, 1));
            // Set after the photo is written, so that the mode does not depend on how the fixture
            // creates files.
            ASSERT_EQ(::chmod(QFile::encodeName(item.sourceURL).constData(), c.original), 0);
            const QString root = dir.file(QStringLiteral("Run"));
            const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root, mode, VerificationMode::sha256), {});
            RunCapture run;
            // Two volumes, so a move copies too.
            run.seams.volumeIdentity = [&](const QString& path) {
                return std::optional<QString>(path.startsWith(root) ? QStringLiteral("card") : QStringLiteral("disk"));
            };
            const SortResult& result = run(plan);
            EXPECT_EQ(result.organizedCount, 1);
            EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join(QLatin1Char('\n')).toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(plan.actions[0].destinationURL).constData(), &st), 0);
            // Masks out the file type and compares the permission bits together with the set-id
            // and sticky bits.
            EXPECT_EQ(st.st_mode & 07777, c.expected);
        }
    }
    ::umask(previousMask);
}

// The callback that stores records fails once, as on a full disk. The run has to stop there and
// leave a record from which the next plan can carry on with the copy already made.
TEST(SortRun, RefusedRecordEndsTheRunWithAPendingRecord)
{
    ScratchDir dir;
    const QList<PhotoItem> items{writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "one"),
                                 writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, "two"),
                                 writePhoto(dir, QStringLiteral("IMG_3.JPG"), PhotoDecision::keep, "three")};
    const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(dir.file(QStringLiteral("Run"))), {});
    RunCapture run;
    int calls = 0;
    run.onRecord = [&](const ExecutionRecord&) {
        // The first call records IMG_1 and the second reports IMG_2 as completed; that one is
        // refused. Later calls are accepted again, which lets the pending record through.
        if (++calls == 2)
            throw PosixError(ENOSPC, QStringLiteral("/sessions/x.events.jsonl"));
    };
    const SortResult& result = run(plan);
    EXPECT_EQ(result.organizedCount, 1);
    // IMG_2, whose record was refused, and IMG_3, which was not begun.
    EXPECT_EQ(result.pendingCount, 2);
    // IMG_2 appears twice: the completed record that was refused, followed by a pending one with
    // the reason.
    ASSERT_EQ(result.records.size(), 3);
    EXPECT_EQ(result.records[1].status, ExecutionActionStatus::completed);
    EXPECT_EQ(result.records[2], (ExecutionRecord{items[1].sourceURL, plan.actions[1].destinationURL,
                                                  ExecutionActionStatus::pending, 0, systemErrorText(ENOSPC)}));
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_2.JPG: ") + systemErrorText(ENOSPC)});
    EXPECT_FALSE(QFile::exists(plan.actions[2].destinationURL));

    // The next plan trusts the pending record: the copy is in place, so it is re-verified, not redone,
    // and reported as copied, since no run reported it before.
    ExecutionRecords records;
    // Inserting replaces an earlier entry for the same source, so the pending record of IMG_2 wins
    // over its completed one. Going through the list in order is what makes that right.
    for (const ExecutionRecord& r : result.records)
        records.insert(r.sourcePath, r);
    const SortExecutionPlan next = RSE::buildPlan(items, optionsFor(dir.file(QStringLiteral("Run"))), records);
    EXPECT_EQ(next.actions[1].shouldSkip, true);
    RunCapture resumed;
    // IMG_2, found in place, and IMG_3, newly copied, count as organized. IMG_1 was already
    // recorded as completed and is the one skipped.
    EXPECT_EQ(resumed(next).organizedCount, 2);
    EXPECT_EQ(resumed.result.skippedCount, 1);
    EXPECT_EQ(resumed.result.records[1].status, ExecutionActionStatus::completed);
}

// Cancels the same plan at two moments: once after the first record, which must stop the run
// between files, and once inside the second copy, which must fail that file and clear its
// temporary copy away.
TEST(SortRun, CancellationBetweenFilesAndInsideACopy)
{
    // In SHA-256 mode the second file is copied while the first is read back: the outcome must be
    // the same, a cancellation after a record stopping before the next file, one inside a copy
    // failing that file.
    for (const VerificationMode mode : allVerificationModes) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        ScratchDir dir;
        const QList<PhotoItem> items{
            writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "small"),
            writePhoto(dir, QStringLiteral("IMG_2.CR3"), PhotoDecision::keep, photoBytes(3 * RSE::blockSize, 2)),
        };
        const SortExecutionPlan plan =
            RSE::buildPlan(items, optionsFor(dir.file(QStringLiteral("Run")), SortOperationMode::safeCopy, mode), {});
        {
            RunCapture run;
            bool cancel = false;
            run.cancelled = [&] { return cancel; };
            // The flag goes up with the first accepted record, so the check finds it set before
            // the second photo can be finished.
            run.onRecord = [&](const ExecutionRecord&) { cancel = true; };
            const SortResult& result = run(plan);
            EXPECT_EQ(result.errors, QStringList{cancelledNote});
            // The second photo has no record at all, not even a failed one, because the run ended
            // before it.
            EXPECT_EQ(result.records.size(), 1);
            EXPECT_EQ(result.pendingCount, 1);
            EXPECT_EQ(run.progress.last().phase, SortPhase::finished);
        }
        // Frees the first destination. The plan is used again as it is, and a file already there
        // would make the first copy fail.
        QFile::remove(plan.actions[0].destinationURL);
        {
            RunCapture run;
            int blocks = 0;
            // Adds 1 for each block point and 0 for any other. The count runs over both files:
            // IMG_1 has a single block, so 2 is reached within IMG_2.
            run.seams.checkpoint = [&](std::string_view point) { blocks += point == "block"; };
            run.cancelled = [&] { return blocks >= 2; };  // after the second block of the big file
            const SortResult& result = run(plan);
            // This time the error belongs to a file and not to the run as a whole, and the photo
            // gets a failed record.
            EXPECT_EQ(result.errors, QStringList{"IMG_2.CR3: Der Vorgang wurde abgebrochen."});
            ASSERT_EQ(result.records.size(), 2);
            EXPECT_EQ(result.records[1].status, ExecutionActionStatus::failed);
            EXPECT_FALSE(QFile::exists(plan.actions[1].destinationURL));
            EXPECT_TRUE(temporaryFilesBelow(dir.file(QStringLiteral("Run"))).isEmpty());
        }
    }
}

// In SHA-256 mode a cancellation that the next file's copy meets while the file before is still
// read back ends that copy, not the verification before it: the file before is finished and
// recorded as its verification runs to its end. Its read-back lasts several hash blocks, so it is
// still running when the next copy's first block meets the cancellation.
TEST(SortRun, ACancellationMetByTheNextCopyLetsTheFileBeforeFinishItsVerification)
{
    ScratchDir dir;
    // The first photo is long for the sake of its read-back, 12 hash blocks; the second needs only
    // enough blocks for its copy to be interrupted.
    const QList<PhotoItem> items{
        writePhoto(dir, QStringLiteral("IMG_1.CR3"), PhotoDecision::keep, photoBytes(12 * RSE::hashBlockSize, 1)),
        writePhoto(dir, QStringLiteral("IMG_2.CR3"), PhotoDecision::keep, photoBytes(3 * RSE::blockSize, 2)),
    };
    const SortExecutionPlan plan = RSE::buildPlan(
        items, optionsFor(dir.file(QStringLiteral("Run")), SortOperationMode::safeCopy, VerificationMode::sha256), {});
    RunCapture run;
    bool firstSynced = false;
    // Atomic, so that the flag may be set on one thread while another one polls it.
    std::atomic<bool> cancel = false;
    // The sync ends the writing of the first photo, so the first block point after it belongs to
    // the second one. Only then is the cancellation raised.
    run.seams.checkpoint = [&](std::string_view point) {
        if (point == "synced")
            firstSynced = true;
        else if (point == "block" && firstSynced)
            cancel = true;  // the next file's first block
    };
    run.cancelled = [&] { return cancel.load(); };
    const SortResult& result = run(plan);
    // Only the second photo is named, and the first is not reported as cancelled although the flag
    // was up while it was being verified.
    EXPECT_EQ(result.errors, QStringList{"IMG_2.CR3: Der Vorgang wurde abgebrochen."});
    ASSERT_EQ(result.records.size(), 2);
    EXPECT_EQ(result.records[0].status, ExecutionActionStatus::completed);
    EXPECT_EQ(result.organizedCount, 1);
    // The first copy stands under its final name in full length, not just in the records.
    EXPECT_EQ(FileSystem::fileSize(plan.actions[0].destinationURL), items[0].fileSize);
    EXPECT_FALSE(QFile::exists(plan.actions[1].destinationURL));
}

// Puts a file at the recorded destination, as an earlier run would have left it, and resumes. The
// table covers who wrote the file, whether the original still exists, how the earlier run recorded
// it and how strictly copies are verified.
TEST(SortRun, ResumedWorkIsReverifiedBeforeAnOriginalIsRemoved)
{
    using S = ExecutionActionStatus;
    struct Case {
        const char* name;
        SortOperationMode mode;
        VerificationMode verification;
        // Has the photo's length in each row, so the plan marks the action to be skipped and
        // leaves the proof to the run.
        QByteArray atDestination;  // what lies at the recorded destination
        bool sourceStillThere;
        S status;             // the record of the resumed run
        bool sourceAfterwards;
        S earlier = S::pending;  // the record an earlier run left: pending when it stopped before its record
    };
    const QByteArray original = photoBytes(4096, 7);
    QByteArray foreign = original;
    // An exclusive or with a value other than zero always changes the byte, so the content differs
    // while the length stays at 4096.
    foreign[100] = char(foreign[100] ^ 0x55);  // same size, other bytes
    // The status follows from two questions. If the file proves to be the photo, it is completed
    // when no run has reported it yet and skipped when one has. If its content is foreign, the
    // record stays pending and a move keeps the original. Where the original is gone there is
    // nothing to compare with, so the size decides, even in SHA-256 mode.
    const Case cases[] = {
        // Placed by a run stopped before its record: the run that finds it is the first to report it,
        // as copied or moved, once its content is proven whatever the mode.
        {"copy, size mode, in place", SortOperationMode::safeCopy, VerificationMode::fileSize, original, true,
         S::completed, true},
        {"copy, size mode, foreign content", SortOperationMode::safeCopy, VerificationMode::fileSize, foreign, true,
         S::pending, true},
        {"copy, size mode, in place, reported before", SortOperationMode::safeCopy, VerificationMode::fileSize,
         original, true, S::skipped, true, S::completed},
        {"copy, sha256 mode, foreign content", SortOperationMode::safeCopy, VerificationMode::sha256, foreign, true,
         S::pending, true},
        {"copy, sha256 mode, source gone: size decides", SortOperationMode::safeCopy, VerificationMode::sha256, foreign,
         false, S::completed, false},
        {"move, size mode, own copy: original removed", SortOperationMode::moveOriginals, VerificationMode::fileSize,
         original, true, S::completed, false},
        {"move, size mode, own copy reported before: original removed", SortOperationMode::moveOriginals,
         VerificationMode::fileSize, original, true, S::skipped, false, S::completed},
        {"move, size mode, foreign content: original kept", SortOperationMode::moveOriginals,
         VerificationMode::fileSize, foreign, true, S::pending, true},
        {"move, source already gone", SortOperationMode::moveOriginals, VerificationMode::fileSize, original, false,
         S::completed, false},
        {"move, source already gone, reported before", SortOperationMode::moveOriginals, VerificationMode::fileSize,
         original, false, S::skipped, false, S::completed},
        {"copy, source gone, reported before", SortOperationMode::safeCopy, VerificationMode::sha256, original, false,
         S::skipped, false, S::skipped},
        {"move, sha256 mode, own copy: original removed", SortOperationMode::moveOriginals, VerificationMode::sha256,
         original, true, S::completed, false},
        {"move, sha256 mode, foreign content: original kept", SortOperationMode::moveOriginals,
         VerificationMode::sha256, foreign, true, S::pending, true},
        // A run that failed after naming the copy (its drive gone before the folder was synced) left
        // the whole copy: proven like a pending one, never copied again onto its own name.
        {"move, size mode, own copy of a failed run: original removed", SortOperationMode::moveOriginals,
         VerificationMode::fileSize, original, true, S::completed, false, S::failed},
        {"copy, sha256 mode, own copy of a failed run", SortOperationMode::safeCopy, VerificationMode::sha256, original,
         true, S::completed, true, S::failed},
        {"move, size mode, foreign content after a failed run: original kept", SortOperationMode::moveOriginals,
         VerificationMode::fileSize, foreign, true, S::pending, true, S::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString root = dir.file(QStringLiteral("dst"));
        const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, original);
        shiftMtime(item.sourceURL, 379999876);  // below the millisecond the session keeps
        const std::pair<qint64, qint64> originalTime = mtimeOf(item.sourceURL);
        // Written just now, so its modification time differs from the photo's and the run has to
        // set it.
        const QString destination = dir.write(QStringLiteral("dst/JPEG/Behalten/IMG_1.JPG"), c.atDestination);
        if (!c.sourceStillThere)
            QFile::remove(item.sourceURL);
        // Pending and failed records carry verified size 0 and completed or skipped ones 4096.
        // Only a failed record has an error text, as a run would have stored it.
        const ExecutionRecords records{
            {item.sourceURL,
             ExecutionRecord{item.sourceURL, destination, c.earlier,
                             c.earlier == S::pending || c.earlier == S::failed ? 0 : qint64(original.size()),
                             c.earlier == S::failed ? std::optional(QStringLiteral("Ein-/Ausgabefehler."))
                                                    : std::nullopt}}};
        const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root, c.mode, c.verification), records);
        // Required for each row: without the skip mark the run would try to copy, and the test
        // would check something else.
        ASSERT_TRUE(plan.actions[0].shouldSkip);
        RunCapture run;
        const SortResult& result = run(plan);
        ASSERT_EQ(result.records.size(), 1);
        EXPECT_EQ(result.records[0].status, c.status);
        if (c.status != S::pending) {
            EXPECT_EQ(result.skippedCount, c.status == S::skipped ? 1 : 0);
            EXPECT_EQ(result.organizedCount, c.status == S::completed ? 1 : 0);
            EXPECT_EQ(result.records[0].verifiedSize, original.size());
            EXPECT_TRUE(result.errors.isEmpty());
            // Written with the time of its copy by a run stopped before dating it: dated now, with
            // the original's own time where the run reads the original (to prove the copy or to
            // remove the original), else with the reviewed date.
            const bool originalRead = c.mode == SortOperationMode::moveOriginals
                                      || c.verification == VerificationMode::sha256 || c.earlier == S::pending
                                      || c.earlier == S::failed;
            // The two expectations can be told apart: the original's time has the extra 379999876
            // ns, the reviewed date has whole seconds.
            if (c.sourceStillThere && originalRead)
                EXPECT_EQ(mtimeOf(destination), originalTime);
            else
                EXPECT_EQ(mtimeMs(destination), item.modificationDate.toMSecsSinceEpoch());
        } else {
            EXPECT_EQ(result.errors,
                      QStringList{"IMG_1.JPG: Die Kopie von „IMG_1.JPG“ konnte nicht verifiziert werden."});
        }
        EXPECT_EQ(QFile::exists(item.sourceURL), c.sourceAfterwards);
        // Whatever the outcome, the file at the destination keeps its bytes. A foreign file is
        // neither overwritten nor removed.
        EXPECT_EQ(readAll(destination), c.atDestination);
    }
}

// An empty photo that has disappeared matches a missing file in its size of 0, so the size alone
// must not count as proof. Two runs in a row have to fail in the same way, the second one with the
// failed record of the first.
TEST(SortRun, VanishedEmptySourceIsNeverReportedDone)
{
    ScratchDir dir;
    const QString root = dir.file(QStringLiteral("Run"));
    const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_0.JPG"), PhotoDecision::keep, "");
    QFile::remove(item.sourceURL);
    // Carried from round to round: empty in the first, holding the failed record in the second.
    ExecutionRecords records;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root), records);
        RunCapture run;
        const SortResult& result = run(plan);
        ASSERT_EQ(result.records.size(), 1);
        EXPECT_EQ(result.records[0].status, ExecutionActionStatus::failed);
        EXPECT_EQ(result.pendingCount, 1);
        EXPECT_EQ(result.skippedCount, 0);
        EXPECT_EQ(result.errors.size(), 1);
        records.insert(item.sourceURL, result.records[0]);
    }

    // The same photo moved by a run that was interrupted before its record: the empty file at the
    // recorded destination is its own, so the resumed run completes instead of failing for ever.
    const QString moved = dir.write(QStringLiteral("Run/JPEG/Behalten/IMG_0.JPG"), "");
    // Replaces the failed record with the state an interrupted move leaves behind.
    records.insert(item.sourceURL, ExecutionRecord{item.sourceURL, moved, ExecutionActionStatus::pending, 0, {}});
    // Planned as a move this time, since a move explains why the original is gone while an empty
    // file lies at the destination.
    const SortExecutionPlan resumed = RSE::buildPlan({item}, optionsFor(root, SortOperationMode::moveOriginals), records);
    ASSERT_TRUE(resumed.actions[0].shouldSkip);
    RunCapture run;
    EXPECT_EQ(run(resumed).organizedCount, 1);
    // value(0) gives a default record when the list is empty, so a failure shows up as a mismatch
    // and not as a crash.
    EXPECT_EQ(run.result.records.value(0).status, ExecutionActionStatus::completed);
    EXPECT_TRUE(run.result.errors.isEmpty());
}

// Within one volume a move must keep the file itself, shown by its inode, and must fail when the
// destination has been taken since planning instead of replacing what lies there.
TEST(SortRun, MoveWithinOneVolumeIsARenameThatNeverReplaces)
{
    ScratchDir dir;
    const QString root = dir.file(QStringLiteral("Run"));
    const QList<PhotoItem> items{writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(5000, 1)),
                                 writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, photoBytes(5000, 2))};
    // Read before the run, since afterwards the photo is no longer found under this path.
    const ino_t inode = inodeOf(items[0].sourceURL);
    const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(root, SortOperationMode::moveOriginals), {});
    // Someone puts a file at the second destination after planning.
    dir.write(QStringLiteral("Run/JPEG/Behalten/IMG_2.JPG"), "foreign");

    RunCapture run;
    const SortResult& result = run(plan);
    EXPECT_EQ(result.organizedCount, 1);
    EXPECT_EQ(inodeOf(plan.actions[0].destinationURL), inode);  // renamed, not copied
    EXPECT_FALSE(QFile::exists(items[0].sourceURL));
    // The system's own "exists" error, reported for the second photo only; the first one, moved
    // before it, stays moved.
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_2.JPG: ") + systemErrorText(EEXIST)});
    EXPECT_EQ(readAll(plan.actions[1].destinationURL), QByteArray("foreign"));
    // The original stays where it was when the rename is refused.
    EXPECT_TRUE(QFile::exists(items[1].sourceURL));
    EXPECT_EQ(result.records.last().status, ExecutionActionStatus::failed);
}

// Uses a real second file system, so a rename between source and destination is bound to fail and
// the photo has to be copied, verified and then removed.
TEST(SortRun, MoveAcrossVolumesCopiesVerifiesAndThenRemovesTheOriginal)
{
    ScratchTmpfs sourceVolume;
    TAVELIN_REQUIRE_MOUNT(sourceVolume);
    ScratchDir dir;
    const QString root = dir.file(QStringLiteral("Run"));
    // Writes a photo to the tmpfs and describes it. The file is closed first, so that the recorded
    // size is that of the complete content.
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(sourceVolume.file(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        return photoAt(sourceVolume.path(), name, PhotoDecision::keep);
    };
    const QList<PhotoItem> items{write(QStringLiteral("IMG_1.JPG"), photoBytes(RSE::blockSize + 7, 1)),
                                 write(QStringLiteral("IMG_2.JPG"), photoBytes(300, 2))};
    // In the second round the seam claims one volume for everything. The run then tries a rename,
    // which the system refuses across file systems, and must go on to copy instead of failing.
    for (const bool claimSameVolume : {false, true}) {
        SCOPED_TRACE(claimSameVolume ? "a wrong same-volume claim falls back to the copy" : "different volumes");
        const SortExecutionPlan plan = RSE::buildPlan(
            items, optionsFor(root, SortOperationMode::moveOriginals, VerificationMode::sha256), {});
        RunCapture run;
        if (claimSameVolume)
            run.seams.volumeIdentity = [](const QString&) { return std::optional<QString>(QStringLiteral("same")); };
        // Copy the sources back afterwards for the second round.
        QList<QByteArray> contents;
        // Read before the run, because a successful move leaves no original to compare with.
        for (const PhotoItem& item : items)
            contents.append(readAll(item.sourceURL));
        const SortResult& result = run(plan);
        EXPECT_EQ(result.organizedCount, 2);
        EXPECT_TRUE(result.errors.isEmpty());
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_FALSE(QFile::exists(items[i].sourceURL));
            EXPECT_EQ(readAll(plan.actions[i].destinationURL), contents[i]);
        }
        EXPECT_TRUE(temporaryFilesBelow(root).isEmpty());
        // Restore the sources for the next round.
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Takes the result away from its destination, so the next plan finds the name free and
            // does not number it. Copying it back works because the move has emptied the source
            // path, and QFile::copy does not overwrite.
            QFile::rename(plan.actions[i].destinationURL, dir.file(QStringLiteral("tmp")));
            QFile::copy(dir.file(QStringLiteral("tmp")), items[i].sourceURL);
            QFile::remove(dir.file(QStringLiteral("tmp")));
            // The copied file has the time of its copying. Without the reviewed date put back, the
            // next run would take the photo for changed.
            struct timespec times[2] = {{0, UTIME_OMIT},
                                        {time_t(items[i].modificationDate.toSecsSinceEpoch()),
                                         long(items[i].modificationDate.time().msec()) * 1000000}};
            ::utimensat(AT_FDCWD, QFile::encodeName(items[i].sourceURL).constData(), times, 0);
        }
    }
}

// A move that copied and verified but cannot remove the original is neither done nor failed: the
// record stays pending, so a later run can prove the copy and try the removal again.
TEST(SortRun, UnremovableOriginalAfterAVerifiedCopyLeavesAPendingRecord)
{
    ScratchTmpfs sourceVolume;
    TAVELIN_REQUIRE_MOUNT(sourceVolume);
    ScratchDir dir;
    {
        // The inner scope closes the file, so that its content is complete before it is described.
        QFile f(sourceVolume.file(QStringLiteral("IMG_1.JPG")));
        f.open(QIODevice::WriteOnly);
        f.write(photoBytes(2000));
    }
    const PhotoItem item = photoAt(sourceVolume.path(), QStringLiteral("IMG_1.JPG"), PhotoDecision::keep);
    const SortExecutionPlan plan =
        RSE::buildPlan({item}, optionsFor(dir.file(QStringLiteral("Run")), SortOperationMode::moveOriginals), {});
    // Only after the photo has been written and described, because describing it also sets its
    // modification time, which a read-only drive refuses.
    ASSERT_TRUE(sourceVolume.remountReadOnly());  // reading works, removing fails (even for root)
    RunCapture run;
    const SortResult& result = run(plan);
    ASSERT_EQ(result.records.size(), 1);
    EXPECT_EQ(result.records[0].status, ExecutionActionStatus::pending);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_1.JPG: ") + systemErrorText(EROFS)});
    // The bytes count as done, because the copy itself is complete; only the removal is
    // outstanding.
    EXPECT_EQ(run.progress.last().completedBytes, 2000);
    // Both files exist with equal content, so nothing is lost whichever of them the user looks at.
    EXPECT_TRUE(QFile::exists(item.sourceURL));
    EXPECT_EQ(readAll(plan.actions[0].destinationURL), readAll(item.sourceURL));
}

// Fills a small volume in the middle of a run, then enlarges it and resumes. The photos copied
// before must not be copied again and the failed one must be tried anew.
TEST(SortRun, FullDiskFailsCleanlyAndResumesOnceThereIsRoom)
{
    ScratchTmpfs destinationVolume(QStringLiteral("size=10M"));
    TAVELIN_REQUIRE_MOUNT(destinationVolume);
    ScratchDir dir;
    QList<PhotoItem> items;
    // Three 4 MiB photos on a 10 MB volume: the third cannot fit.
    for (int i = 1; i <= 3; ++i)
        items.append(writePhoto(dir, QStringLiteral("IMG_%1.CR3").arg(i), PhotoDecision::keep, photoBytes(4 * 1024 * 1024, i)));
    const QString root = destinationVolume.file(QStringLiteral("Run"));
    const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(root), {});
    RunCapture run;
    const SortResult& result = run(plan);
    // Two photos take 8 MiB of the 10; the third would need 12.
    EXPECT_EQ(result.organizedCount, 2);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("IMG_3.CR3: ") + systemErrorText(ENOSPC)});
    ASSERT_EQ(result.records.size(), 3);
    EXPECT_EQ(result.records[2].status, ExecutionActionStatus::failed);
    // The half-written third copy must be gone, or it would go on filling the disk that is already
    // full.
    EXPECT_TRUE(temporaryFilesBelow(root).isEmpty());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readAll(plan.actions[i].destinationURL), readAll(items[i].sourceURL));

    // A remount changes the size limit of a tmpfs and keeps its files, so the two finished copies
    // are still there for the next plan.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(destinationVolume.path()).constData(), "tmpfs", MS_REMOUNT,
                      "size=20M"),
              0);
    ExecutionRecords records;
    for (const ExecutionRecord& r : result.records)
        records.insert(r.sourcePath, r);
    RunCapture resumed;
    // The third photo's failed record points to a file that does not exist, so it is planned as a
    // new copy, while the other two are found with their verified size.
    const SortResult& second = resumed(RSE::buildPlan(items, optionsFor(root), records));
    EXPECT_EQ(second.skippedCount, 2);
    EXPECT_EQ(second.organizedCount, 1);
    EXPECT_TRUE(second.errors.isEmpty());
    // The resumed photo has its plain name and no counter: the failed attempt left nothing behind
    // that would occupy it.
    EXPECT_EQ(filesBelow(root), (QStringList{".tavelin-result", "RAW/Behalten/IMG_1.CR3", "RAW/Behalten/IMG_2.CR3",
                                             "RAW/Behalten/IMG_3.CR3"}));
}

// Places one genuine leftover among entries that only resemble it. The run may remove the leftover
// and nothing else.
TEST(SortRun, RemovesOnlyTemporaryCopiesLeftBehindByAnEarlierRun)
{
    ScratchDir dir;
    const QString root = dir.file(QStringLiteral("Run"));
    const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "x");
    const QString stale = QStringLiteral("Run/JPEG/Behalten/.tavelin-0F8FAD5B-D9CB-469F-A165-70867728950E.partial");
    dir.write(stale, "half a copy");
    // Starts and ends like a temporary copy but has no identifier between, so it belongs to the
    // user.
    dir.write(QStringLiteral("Run/JPEG/Behalten/.tavelin-notes.partial"), "the user's");
    // A folder with a fully matching name, which shows that the name alone is not enough.
    dir.mkdir(QStringLiteral("Run/JPEG/Behalten/.tavelin-1F8FAD5B-D9CB-469F-A165-70867728950E.partial"));
    // A link of the name is no copy of ours: it stays, and so does what it leads to.
    const QString link = dir.file(QStringLiteral("Run/JPEG/Behalten/.tavelin-2F8FAD5B-D9CB-469F-A165-70867728950E.partial"));
    ASSERT_TRUE(QFile::link(dir.write(QStringLiteral("Notiz.txt"), "the user's"), link));
    RunCapture run;
    EXPECT_EQ(run(RSE::buildPlan({item}, optionsFor(root), {})).organizedCount, 1);
    // The genuine leftover is missing from the list, the lookalikes are still in it. The folder
    // cannot appear here, because only files and links are listed, so it is checked by itself
    // below.
    EXPECT_EQ(filesBelow(root),
              (QStringList{".tavelin-result", "JPEG/Behalten/.tavelin-2F8FAD5B-D9CB-469F-A165-70867728950E.partial",
                           "JPEG/Behalten/.tavelin-notes.partial", "JPEG/Behalten/IMG_1.JPG"}));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("Run/JPEG/Behalten/.tavelin-1F8FAD5B-D9CB-469F-A165-70867728950E.partial")))
                    .isDir());
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays";
    // The link's target is checked as well, since removing through the link would leave the link
    // itself in place.
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("Notiz.txt"))));
}

// The result folder's marker names the folder where it lies now: one an older version wrote (no
// place on its drive), or one copied here from another folder, is written anew by the next run; the
// marker as the run writes it stays as it is, and anything but a file at the marker's name is not
// the run's to replace.
TEST(SortRun, AMarkerThatNamesAnotherPlaceIsWrittenAnew)
{
    // The four states a marker can be in before the run; the last one is not a file at all.
    enum class Marker { ofAnOlderVersion, copiedFromAnotherFolder, asTheRunWritesIt, aFolder };
    const struct {
        const char* name;
        Marker marker;
    } cases[] = {
        {"a marker of an older version", Marker::ofAnOlderVersion},
        {"a marker copied from another folder", Marker::copiedFromAnotherFolder},
        {"the marker as the run writes it", Marker::asTheRunWritesIt},
        {"a folder at the marker's name", Marker::aFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString root = dir.mkdir(QStringLiteral("Run"));
        const QString marker = root + QStringLiteral("/.tavelin-result");
        // The marker names the folder by its resolved path, so the expected text has to be built
        // from that one as well.
        const QString canonical = QFileInfo(root).canonicalFilePath();
        // The exact bytes the run is expected to leave, used both to prepare the cases and to
        // judge the result.
        const QByteArray current = PhotoInventoryScanner::resultFolderMarker(canonical, std::nullopt);
        switch (c.marker) {
        case Marker::ofAnOlderVersion:
            // Keeps the first line of the present marker with its line break and adds only the
            // folder's address, which leaves out what follows in the current form.
            dir.write(QStringLiteral("Run/.tavelin-result"), current.left(current.indexOf('\n') + 1)
                                                                 + Json::fileUrlText(canonical).toLatin1() + '\n');
            break;
        case Marker::copiedFromAnotherFolder:
            dir.write(QStringLiteral("Run/.tavelin-result"),
                      PhotoInventoryScanner::resultFolderMarker(dir.mkdir(QStringLiteral("Anderswo")), std::nullopt));
            break;
        case Marker::asTheRunWritesIt: dir.write(QStringLiteral("Run/.tavelin-result"), current); break;
        case Marker::aFolder: dir.mkdir(QStringLiteral("Run/.tavelin-result")); break;
        }
        // Taken after the case is prepared and before the run, so that a change can only come from
        // the run.
        const ino_t before = inodeOf(marker);
        const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "x");
        RunCapture run;
        // None of the four states may disturb the sort itself, not even the folder in the marker's
        // place.
        EXPECT_EQ(run(RSE::buildPlan({item}, optionsFor(root), {})).errors, QStringList{});
        if (c.marker == Marker::aFolder) {
            EXPECT_TRUE(QFileInfo(marker).isDir());
            // There is no marker text to read in this case; it is enough that the folder is still
            // there.
            continue;
        }
        QFile written(marker);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), current);
        // A marker that is written anew gets another inode, so the same number proves that a
        // correct one was not rewritten, and a different one that an outdated one was replaced.
        EXPECT_EQ(inodeOf(marker) == before, c.marker == Marker::asTheRunWritesIt) << "replaced only where it differs";
    }
}

// A file, or a link to a folder elsewhere, where a folder of the plan belongs: the run ends before
// any file, and nothing is written where the link leads.
TEST(SortRun, FolderThatCannotBeCreatedEndsTheRunBeforeAnyFile)
{
    // The first two put an obstacle on disk after planning, the third changes the plan itself.
    enum class Where { aFileWhereAFolderBelongs, aLinkToAFolderElsewhere, aPlannedFileOutsideTheResultFolder };
    struct Case {
        const char* name;
        Where where;
    };
    const Case cases[] = {
        {"a file where a folder belongs", Where::aFileWhereAFolderBelongs},
        {"a link to a folder elsewhere", Where::aLinkToAFolderElsewhere},
        // A plan is made below the result folder; one that names a file elsewhere writes nothing.
        {"a planned file outside the result folder", Where::aPlannedFileOutsideTheResultFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString root = dir.file(QStringLiteral("Run"));
        const QString elsewhere = dir.mkdir(QStringLiteral("Anderswo"));
        const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "x");
        // Built while the result folder does not exist yet, so the obstacle is met by the run and
        // not by the planner. Not const, because one case alters the destination.
        SortExecutionPlan plan = RSE::buildPlan({item}, optionsFor(root), {});
        // The error for the first two cases. A link to a folder is refused with the same text as a
        // file, because the run does not follow it.
        QString refused = QStringLiteral("Ordner „%1/JPEG“: ").arg(root) + systemErrorText(ENOTDIR);
        switch (c.where) {
        case Where::aLinkToAFolderElsewhere:
            // The result folder has to exist before a link can be made in it.
            dir.mkdir(QStringLiteral("Run"));
            ASSERT_TRUE(QFile::link(elsewhere, root + QStringLiteral("/JPEG")));
            break;
        case Where::aFileWhereAFolderBelongs:
            dir.write(QStringLiteral("Run/JPEG"), "a file where a folder belongs");
            break;
        case Where::aPlannedFileOutsideTheResultFolder:
            // Points the action at a folder that exists and is writable, so only its place outside
            // the result folder can be the reason for refusing.
            plan.actions[0].destinationURL = elsewhere + QStringLiteral("/IMG_1.JPG");
            refused = QStringLiteral("Ordner „%1“: ").arg(elsewhere) + systemErrorText(EXDEV);
            break;
        }
        RunCapture run;
        const SortResult& result = run(plan);
        EXPECT_EQ(result.errors, QStringList{refused});
        // Counted as pending and not as failed: the run ended before the photo was tried, so there
        // is no record and no progress for it.
        EXPECT_EQ(result.pendingCount, 1);
        EXPECT_TRUE(run.progress.isEmpty());
        EXPECT_TRUE(run.accepted.isEmpty());
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.tavelin.lock")));
        // Nothing may have been written behind the link or at the altered destination.
        EXPECT_EQ(filesBelow(elsewhere), QStringList{});
    }
}

// A result folder whose path reaches the system's limit, itself or with the lock the run takes in
// it, made of names that each fit: the note says the path is too long, not a name.
TEST(SortRun, ResultFolderPathAboveTheLimitIsNamedAsSuch)
{
    struct Case {
        const char* name;
        int length;  // of the result folder's path, in bytes
    };
    // With PATH_MAX at 4096 the first path has 4136 bytes and is too long by itself. The second
    // has 4088 and would fit, but the lock's name and its slash add 14 and make 4102.
    const Case cases[] = {
        {"the folder's path itself", PATH_MAX + 40},
        {"the path of the lock in it", PATH_MAX - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const PhotoItem item = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "x");
        QString root = dir.path();
        // Adds pieces of 100 bytes, a slash and 99 letters, and stops while there is still room
        // for the last one. The margin of 101 leaves that last name between 1 and 100 letters, so
        // no single name exceeds its own limit.
        while (root.size() + 101 < c.length)
            root += QLatin1Char('/') + QString(99, QLatin1Char('d'));
        // Fills the path up to exactly the wanted length; the 1 taken off is the slash.
        root += QLatin1Char('/') + QString(c.length - root.size() - 1, QLatin1Char('e'));
        ASSERT_EQ(QFile::encodeName(root).size(), c.length);
        RunCapture run;
        const SortResult& result = run(RSE::buildPlan({item}, optionsFor(root), {}));
        ASSERT_EQ(result.errors.size(), 1);
        // Only the beginning and the end of the note are checked, so the test does not depend on
        // how the long path between them is shown.
        EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("Ordner „") + dir.path()))
            << result.errors[0].toStdString();
        EXPECT_TRUE(result.errors[0].endsWith(QStringLiteral("“: Der Pfad ist zu lang.")))
            << result.errors[0].toStdString();
        EXPECT_EQ(result.pendingCount, 1);
        EXPECT_TRUE(run.accepted.isEmpty());
    }
}

// Starts the run in the background and cancels it from its own record callback. The future still
// has to deliver a full result, with the first photo organized and the second one left.
TEST(SortRun, AsyncRunCanBeCancelledAndStillDeliversItsRecords)
{
    ScratchDir dir;
    const QList<PhotoItem> items{writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, "a"),
                                 writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, "b")};
    const SortExecutionPlan plan = RSE::buildPlan(items, optionsFor(dir.file(QStringLiteral("Run"))), {});
    // Shared between the test, the callback and the run, so the flag lives as long as any of them,
    // and atomic because they may be on different threads.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QFuture<SortResult> future = RSE::executeAsync(
        plan, [](const SortProgress&) {}, [cancel](const ExecutionRecord&) { cancel->store(true); }, cancel);
    // Waits for the run to end. Cancelling goes through the flag and not through the future, which
    // is why a result is still available here.
    const SortResult result = future.result();
    EXPECT_EQ(result.organizedCount, 1);
    EXPECT_EQ(result.errors, QStringList{cancelledNote});
}
