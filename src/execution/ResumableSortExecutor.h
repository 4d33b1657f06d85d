#pragma once

#include "execution/ResumableSortError.h"
#include "execution/trash/TrashGroupPlanner.h"
#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavelin {

namespace StoragePreflight {
struct HeldResultFolder;
}

enum class PlannedActionKind { copy, move };
QString toRaw(PlannedActionKind kind);
std::optional<PlannedActionKind> plannedActionKindFromRaw(const QString& raw);

// What a run in a mode does with one photo. The one answer to "which photos go into a run": the
// plan (its actions, deletions and untouched count) and the storage check both ask it.
enum class RunShare {
    placed,     // copied or moved into the result folder (placement says which)
    trashed,    // given to the trash once the placed photos are organized
    untouched,  // left where it is: it has no decision
};
// Every decided photo is placed, except a discard in a mode that hands its discards to the trash.
RunShare runShare(const PhotoItem& item, SortOperationMode mode);
// How a mode places its photos: safe copy copies (the originals stay), every other mode moves.
PlannedActionKind placement(SortOperationMode mode);

// One photo to transfer: its final, collision-free destination file, and whether an earlier run of
// the session already produced that file (then the run re-verifies it instead of transferring).
struct PlannedAction {
    QString id;  // the photo's source path
    PhotoItem item;
    QString destinationURL;  // absolute path of the final destination file
    PlannedActionKind kind = PlannedActionKind::copy;
    bool shouldSkip = false;
    // An earlier run's record already reports this photo done (completed or skipped). A skipped
    // action without it belongs to a run stopped after the transfer and before its record.
    bool doneBefore = false;

    bool operator==(const PlannedAction&) const = default;
};

// What a run will do, in plan order.
struct SortExecutionPlan {
    QList<PlannedAction> actions;
    QList<PhotoItem> deletions;  // organize-and-trash only: the photos decided delete, in plan order
    // The trash groups of all photos decided delete, in every mode; only the trash transaction's
    // preparation reads them.
    QList<TrashGroup> deletionGroups;
    qint64 untouchedCount = 0;   // photos without a decision
    qint64 totalBytes = 0;       // expected sizes of all actions, those to skip included
    SortOptions options;
};

using ExecutionRecords = QHash<QString, ExecutionRecord>;  // by source path
using ProgressCallback = std::function<void(const SortProgress&)>;
// Receives every record before the run touches the next file; throws to refuse it (the record could
// not be saved), which ends the run.
using RecordCallback = std::function<void(const ExecutionRecord&)>;

// Test seams of a run; production code passes none.
struct ExecutionSeams {
    // The volume identity used to decide whether a move can be a rename.
    std::function<std::optional<QString>(const QString& path)> volumeIdentity;
    // Called at named points of the run ("resultFolderOpened" once the folder a missing result
    // folder is made in is open and before its drive is checked, "resultFolderMaking" once the result folder's drive is
    // checked and before a missing result folder is made, "resultFolderHeld" once the result folder
    // is held and before anything is written into it, "locked" once the destination lock is taken,
    // "markerWritten" once a replaced result marker's temporary file is synced and before it is
    // renamed, "fileChecked" once a file's folder is checked and before anything of it is written,
    // "block" after every written copy block, "synced" after the temporary copy is on disk, "renamed"
    // right after a copy got its final name and before its folder is synced, "placed" after the file
    // reached its final name, "destinationSynced" once a move within one mount synced the folder the
    // file was renamed into and before the folder it left, "originalUnlinked" once a moved original
    // is unlinked and before its folder is synced, "transferred" before the record is handed over);
    // a crash test may end the process there, a drive test pull the drive.
    std::function<void(std::string_view point)> checkpoint;
};

// Turns a run's photos into a plan and executes it: copies or moves every photo into the result
// folder, each verified, under the destination lock, resumable after any interruption from the
// records it hands out. Paths are absolute local paths.
//
// The plan takes over destinations an earlier run recorded only when they lie strictly inside
// the result folder (and, while still pending, in the photo's current folder), reserves them
// before it chooses fresh collision-free names, and shortens the base of a numbered name
// ("<base> N.<ext>") at a user-perceived character to stay within 255 bytes.
// A run whose options carry the place an earlier run made the result folder at, or the place of
// the base chosen for it, refuses before it creates anything when the folder is no longer there on
// that file system, or the base lies on another one (StoragePreflight::placeRefusal). The run is
// handed the result folder held by the storage check before the first file, or holds it open itself
// (StoragePreflight::holdResultFolder: made below the checked base when missing), makes the plan's
// folders relative to it and keeps them open, writes everything (lock, marker, each copy, its name,
// the folder's sync) and reads back what vouches for a file through them, never by path, and before
// each file and once more after the last checks that it is still what stands at its path: a drive
// gone meanwhile stops the run at that file (or after the last one, never reported complete) with
// a text naming the result folder's drive, also when a file fails because of it; gone before any
// file was done, the text names the drive alone. A plan with a
// path the system cannot name (PATH_MAX) is refused before anything is written. A run takes ".tavelin.lock", removes leftover temporary copies, writes the result marker
// (PhotoInventoryScanner's resultFolderMarkerName) into the result folder before any folder of the
// plan, and handles one action at a time, handing each record over before it touches the next
// file; it stops at the first failure or on cancellation. In SHA-256 mode alone the next file's
// copy is written while the one before is read back and hashed: that one is still named and
// recorded before anything of the next is named or recorded, and when it fails the run ends there
// with the next one's temporary copy removed. The source's digest is taken on a thread of its own
// from the bytes copied, so neither hash holds the copy up (CopyHashing.h). The note of a run that ends early on a
// system error names the folder it happened at ("Ordner „<folder>“: " before the error's text).
// Every source is opened from its photo folder one folder at a time, never through a link, and a
// move renames or removes it through the folder so opened (SortSource.h). Where the options record
// the photo folder's place, that folder is held on the drive its photos were reviewed on, wherever
// that drive is mounted now, before anything is made, and every source is opened below it; a
// drive that is not that one, a move from a drive that refuses writes, and a card pulled during
// the run are named (HeldPhotoFolder.h).
// A copy gets the source's permission bits (less the umask, as cp does); while it is synced the
// start of the next source is read ahead. A move within one mount is a rename of the file still
// at the opened source's path (a file swapped in at the last instant is renamed back); across
// mounts it is a verified copy, the destination folder synced, the source checked again, then the
// original removed (a source changed meanwhile keeps the original and removes the copy). A resumed
// move proves equal content by SHA-256 before an original is removed. A photo an interrupted run
// placed without recording it (a copy or a move stopped before its record) is recorded as completed
// by the run that finds it, and counted as organized, not as skipped, once its destination is
// proven: by SHA-256 against the original while that is still there, by its size once it is gone.
namespace ResumableSortExecutor {

// The block a copy is read and written in. Each block's write-back is started as soon as it is
// written, so a moderate block keeps reading and writing overlapped, where a large one makes the next
// write wait for the device and the disk alternates between long reads and long writes. Measured on a
// cold 2 GB run of 80 files against cp -r + sync (bench_sort_run, quiet machine, 5 rounds each):
// 4 MiB 3.3x, 1 MiB 1.21x, 512 KiB 1.04-1.05x, 256 KiB 1.23x, 128 KiB 1.18x; the SHA-256 mode against
// cp -r + sync + openssl dgst was 0.67x at 512 KiB, 0.65-0.73x for the others.
inline constexpr qint64 blockSize = 512 * 1024;
// The block a file is hashed in, the copy's read-back included: pure reads, which keep pace with
// openssl's own hashing at 4 MiB and gain nothing from the small copy block.
inline constexpr qint64 hashBlockSize = 4 * 1024 * 1024;

// Builds the plan. Reads the file system (existence, sizes) and changes nothing; never fails.
SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                            const ExecutionRecords& existingRecords);

// Size of the file at path, -1 when it cannot be read. -1 never counts as equal to anything.
qint64 fileSize(const QString& path);

// A photo's expected size: its recorded fileSize when above 0, otherwise the source's current size.
qint64 expectedSize(const PhotoItem& item);
// The same, judged for a destination an earlier run may have produced: an empty photo whose source is
// gone (it was moved there) expects an empty file at that destination, so an interrupted move of an
// empty photo can still be completed. A missing destination still never matches.
qint64 expectedSize(const PhotoItem& item, const QString& destination);

// The standard run (safe copy or move of the originals). Refuses a plan with deletions. Blocking;
// never throws. `cancelled` is asked before each action and between copy blocks. `held`: the
// result folder as the storage check held it (StoragePreflight::prepareResultFolder), the one
// folder everything of the run goes into and is read back from; without it (a run resumed in a new
// process) the run holds it once at its start, checked against the place the options record.
SortResult execute(const SortExecutionPlan& plan, const ProgressCallback& progress, const RecordCallback& record,
                   const CancelCheck& cancelled = {}, const ExecutionSeams& seams = {},
                   std::shared_ptr<const StoragePreflight::HeldResultFolder> held = {});
// The first phase of an organize-and-trash run: the same run, with the deletions only counted.
SortResult executeOrganizationPhase(const SortExecutionPlan& plan, const ProgressCallback& progress,
                                    const RecordCallback& record, const CancelCheck& cancelled = {},
                                    const ExecutionSeams& seams = {},
                                    std::shared_ptr<const StoragePreflight::HeldResultFolder> held = {});

// The same runs on a thread of their own. Setting *cancel cancels the run cooperatively; the future
// still delivers the result (with the records made so far), which a cancelled QFuture could not.
QFuture<SortResult> executeAsync(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                 std::shared_ptr<std::atomic<bool>> cancel = {},
                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held = {});
QFuture<SortResult> executeOrganizationPhaseAsync(const SortExecutionPlan& plan, ProgressCallback progress,
                                                  RecordCallback record,
                                                  std::shared_ptr<std::atomic<bool>> cancel = {},
                                                  std::shared_ptr<const StoragePreflight::HeldResultFolder> held = {});
// Waits until every run started by the two above has ended. A program waits here before it ends,
// once nothing can start a run any more: a run still going at exit would outlive the libraries it uses.
void waitForAsyncRuns();

// SHA-256 of a regular file (never blocking on a FIFO), streamed in hashBlockSize blocks (32 raw bytes). With dropCache the file's cached pages
// are dropped first, so the digest reflects what the disk holds. Throws PosixError or
// OperationCancelled.
QByteArray sha256(const QString& path, const CancelCheck& cancelled = {}, bool dropCache = false);

// Is name one of the temporary copy names (".tavelin-<upper-case UUID>.partial")?
bool isTemporaryCopyName(const QString& name);

}  // namespace ResumableSortExecutor
}  // namespace tavelin
