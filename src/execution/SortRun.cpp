// The run loop of a sort: lock, folders, then one action at a time with its record.

#include "execution/FileSystem.h"
#include "execution/OperationLock.h"
#include "execution/ProgressThrottle.h"
#include "execution/ResumableSortExecutor.h"
#include "execution/SortSource.h"
#include "execution/StoragePreflight.h"
#include "photo/PhotoInventoryScanner.h"
#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrent>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::ResumableSortExecutor {

namespace {

const QString cancellationNote = QStringLiteral("Die Sortierung wurde abgebrochen und kann später fortgesetzt werden.");

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isDistantPast(const QDateTime& date)
{
    return !date.isValid() || date.date().year() <= 1;
}

// Durability of a removal is wanted but not worth failing a finished action for.
void syncFolderQuietly(const HeldFolder& folder)
{
    try {
        folder.sync();
    } catch (const PosixError&) {
    }
}

// The plan's folders, each held open below the result folder, by their standardized path.
using HeldFolders = std::map<QString, HeldFolder>;

const HeldFolder& folderOf(const HeldFolders& folders, const QString& destination)
{
    return folders.at(FileSystem::standardized(DurableIO::parentDirectory(destination)));
}

// A source is unchanged when it is a regular file (a FIFO or folder put in its place is refused
// without blocking), its size (if one was reviewed) and its modification date (within ±1 s, if
// both are known) are those of the review. The file stays open for the copy.
OpenedSource validateSource(const PhotoItem& item)
{
    OpenedSource source = openSource(item);
    const struct stat& st = source.status;
    const QString name = lastComponent(item.sourceURL);
    if (item.fileSize > 0 && qint64(st.st_size) != item.fileSize)
        throw ResumableSortError::sourceChanged(name);
    if (isDistantPast(item.modificationDate))
        return source;
    const qint64 reviewedNs = item.modificationDate.toMSecsSinceEpoch() * 1000000;
    const qint64 currentNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const qint64 difference = currentNs > reviewedNs ? currentNs - reviewedNs : reviewedNs - currentNs;
    if (difference > 1000000000)
        throw ResumableSortError::sourceChanged(name);
    return source;
}

// A destination an earlier run produced is intact when it has the expected size (a missing file
// or an unknown size never is) and, in SHA-256 mode while the source still exists, the source's
// content.
void validateExistingDestination(const PlannedAction& action, const HeldFolder& folder, VerificationMode mode,
                                 const OpenedSource* original, const CancelCheck& cancelled)
{
    const QString name = lastComponent(action.item.sourceURL);
    const qint64 expected = expectedSize(action.item, action.destinationURL);
    const qint64 present = folder.fileSize(lastComponent(action.destinationURL));
    if (expected < 0 || present < 0 || present != expected)
        throw ResumableSortError::verificationFailed(name);
    if (mode == VerificationMode::sha256 && original) {
        if (sha256(*original, cancelled) != sha256(action.destinationURL, cancelled, true))
            throw ResumableSortError::verificationFailed(name);
    }
}

// Copies left behind by a run that was killed mid-copy: only files with the exact temporary name
// pattern, and only regular files, in the held folders. The destination lock guarantees that no
// other run is writing.
void removeLeftoverTemporaryCopies(const HeldFolders& folders)
{
    for (const auto& entry : folders) {
        QStringList names;
        try {
            names = entry.second.entries();
        } catch (const PosixError&) {
            continue;
        }
        for (const QString& name : names) {
            try {
                if (isTemporaryCopyName(name))
                    entry.second.removeRegularFile(name);
            } catch (const PosixError&) {
                // Left for the next run: a copy that cannot be removed is never taken for a photo.
            }
        }
    }
}

// The result folder carries a hidden marker from its first run on, so that a scan of a folder
// holding it (a result placed inside the photo folder) never offers its copies as photos. The
// marker names the result folder as it resolves now: once the folder is moved or copied elsewhere
// it is scanned like any folder. A run into a folder that lacks it (stopped between creating the
// folder and writing the marker) adds it; one whose marker names another place (a marker of an
// older version, or a folder copied here) writes it anew, with the token the session recorded
// for the folder.
QByteArray resultFolderMarkerContent(const QString& destinationRoot, const std::optional<QString>& token)
{
    const QString root = FileSystem::standardized(destinationRoot);
    const QString resolved = QFileInfo(root).canonicalFilePath();
    return PhotoInventoryScanner::resultFolderMarker(resolved.isEmpty() ? root : resolved, token);
}

// The marker is written into the held result folder only.
void markResultFolder(const HeldFolder& root, const QByteArray& content)
{
    const QString marker = QLatin1String(PhotoInventoryScanner::resultFolderMarkerName);
    if (const std::optional<struct stat> st = root.status(marker)) {
        if (!S_ISREG(st->st_mode))
            return;  // not ours to replace; the scan takes it for no marker
        try {
            const UniqueFd present = root.openFile(marker, O_RDONLY | O_NONBLOCK);
            QByteArray found(content.size() + 1, '\0');
            found.truncate(qsizetype(DurableIO::readFully(present.get(), found.data(), size_t(found.size()))));
            if (found == content)
                return;
        } catch (const PosixError&) {
        }
        root.replaceFile(marker, content, 0644);
        return;
    }
    try {
        root.writeNewFile(marker, content, 0644);
    } catch (const PosixError& error) {
        if (error.code() != EEXIST)
            throw;
    }
}

// The photo of the next action that will be copied, none when none follows.
const PhotoItem* nextPhotoToCopy(const QList<PlannedAction>& actions, qint64 current)
{
    for (qint64 j = current + 1; j < actions.size(); ++j)
        if (!actions[j].shouldSkip)
            return &actions[j].item;
    return nullptr;
}

// A run that ends before its first file fails at a folder: the result folder, its lock or one of
// the folders below it. The system's text alone ("Der Datenträger ist schreibgeschützt.") does not
// say where, so the note names the folder: the one given, else the path the failure is about (the
// lock and the folder creation report the folder itself).
QString folderFailure(const std::exception_ptr& failure, const QString& folder = {})
{
    try {
        std::rethrow_exception(failure);
    } catch (const PosixError& error) {
        const QString where = folder.isEmpty() ? error.path() : folder;
        if (where.isEmpty())
            return error.description();
        return QStringLiteral("Ordner „%1“: %2").arg(FileSystem::standardized(where), error.folderDescription());
    } catch (...) {
        return describeFailure(std::current_exception());
    }
}

SortResult earlyResult(const SortExecutionPlan& plan, qint64 pending, const QString& error)
{
    SortResult result;
    result.pendingCount = pending;
    result.untouchedCount = plan.untouchedCount;
    result.errors.append(error);
    return result;
}

SortResult run(const SortExecutionPlan& plan, const ProgressCallback& progress, const RecordCallback& record,
               const CancelCheck& cancelled, const ExecutionSeams& seams)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    ProgressThrottle throttle(progress);
    const qint64 actionCount = plan.actions.size();
    const VerificationMode mode = plan.options.verificationMode;

    // The result folder is held open from here on: checked on the drive the base was chosen on (or
    // the drive a run of the session made it on), made below the checked folder when missing, never
    // by its path on whatever disk holds the path today.
    auto checkpoint = [&](std::string_view point) {
        if (seams.checkpoint)
            seams.checkpoint(point);
    };
    std::optional<StoragePreflight::HeldResultFolder> held;
    try {
        held.emplace(StoragePreflight::holdResultFolder(plan.options, seams.checkpoint));
    } catch (const ResumableSortError& refusal) {
        return earlyResult(plan, actionCount, refusal.description());
    } catch (...) {
        return earlyResult(plan, actionCount, folderFailure(std::current_exception()));
    }
    checkpoint("resultFolderHeld");
    // A failure before the first file, told by the drive when the folder is no longer at its path.
    const auto failedEarly = [&](const QString& folder) {
        if (const std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*held))
            return earlyResult(plan, actionCount, gone->description());
        return earlyResult(plan, actionCount, folderFailure(std::current_exception(), folder));
    };

    // A file whose path the system cannot name could never be read back, checked or found again:
    // such a plan is refused before anything is written.
    try {
        const QString lockPath = held->folder.pathOf(QLatin1String(OperationLock::fileName));
        if (DurableIO::encodePath(lockPath).size() >= PATH_MAX)
            throw PosixError(ENAMETOOLONG, held->folder.path());
        for (const PlannedAction& action : plan.actions) {
            if (DurableIO::encodePath(action.destinationURL).size() >= PATH_MAX)
                throw PosixError(ENAMETOOLONG, DurableIO::parentDirectory(action.destinationURL));
        }
    } catch (...) {
        return failedEarly({});
    }

    std::optional<OperationLock> lock;
    try {
        lock.emplace(held->folder);
    } catch (...) {
        return failedEarly({});
    }

    try {
        markResultFolder(held->folder,
                         resultFolderMarkerContent(plan.options.destinationRoot, held->place.markerToken));
    } catch (...) {
        lock->release();
        return failedEarly(plan.options.destinationRoot);
    }

    // The date folders are made and opened relative to the held result folder, and stay open: every
    // file of the run is made, named and synced through them.
    const QString root = FileSystem::standardized(plan.options.destinationRoot);
    HeldFolders folders;
    try {
        for (const PlannedAction& action : plan.actions) {
            const QString clean = FileSystem::standardized(DurableIO::parentDirectory(action.destinationURL));
            if (folders.count(clean))
                continue;
            // The plan places every file below the result folder; anything else is never written.
            if (clean != root && !FileSystem::isStrictlyInside(clean, root))
                throw PosixError(EXDEV, clean);
            folders.emplace(clean,
                            held->folder.makeFolders(clean.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)));
        }
    } catch (...) {
        lock->release();
        return failedEarly({});
    }
    removeLeftoverTemporaryCopies(folders);

    auto volumeIdentity = seams.volumeIdentity
                              ? seams.volumeIdentity
                              : std::function<std::optional<QString>(const QString&)>(&Volumes::identity);

    qint64 organized = 0;
    qint64 skipped = 0;
    qint64 retainedDiscards = 0;
    qint64 completedBytes = 0;
    QStringList errors;
    QList<ExecutionRecord> records;

    // Bytes of a copy whose verification is still running count once written, so the figure
    // shown never goes back when that copy is named after the next one started.
    qint64 reportedBytes = 0;
    auto report = [&](qint64 completedFiles, qint64 bytes, const QString& fileName) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        reportedBytes = std::max(reportedBytes, bytes);
        SortProgress p;
        p.phase = SortPhase::copying;
        p.completedFiles = completedFiles;
        p.totalFiles = actionCount + plan.deletions.size();
        p.completedBytes = reportedBytes;
        p.totalBytes = plan.totalBytes;
        p.currentFilename = fileName;
        p.bytesPerSecond = double(reportedBytes) / std::max(seconds, 0.001);
        throttle.emitProgress(p);
    };

    // In SHA-256 mode a copy's read-back from the disk runs while the next file is copied; only the
    // naming and the record wait for it. The run's order stays that of the files: a file is named
    // only once verified, its record is handed over before anything of the next file is named or
    // recorded, and a file that fails ends the run there, its successor's temporary copy removed.
    const bool overlapping = mode == VerificationMode::sha256;
    struct PendingCopy {
        qint64 index = 0;
        OpenedSource source;
        std::unique_ptr<WrittenCopy> copy;
        qint64 before = 0;  // the bytes reported before this copy began
    };
    std::optional<PendingCopy> pending;

    // A file that fails ends the run with its record.
    auto fail = [&](qint64 index, const std::exception_ptr& failure) {
        const PlannedAction& action = plan.actions[index];
        const PhotoItem& item = action.item;
        // A file that fails because the drive went names the drive, not the file's error.
        const std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*held);
        const QString description = gone ? gone->description() : describeFailure(failure);
        errors.append(lastComponent(item.sourceURL) + QStringLiteral(": ") + description);
        const qint64 present = folderOf(folders, action.destinationURL).fileSize(lastComponent(action.destinationURL));
        const qint64 expected = expectedSize(item, action.destinationURL);
        const bool inPlace = expected >= 0 && present >= 0 && present == expected;
        const ExecutionRecord failed{item.sourceURL, action.destinationURL,
                                     inPlace ? ExecutionActionStatus::pending : ExecutionActionStatus::failed, 0,
                                     description};
        records.append(failed);
        try {
            record(failed);
        } catch (...) {
        }
    };

    // Hands over the record of a file in place, its bytes counted: completed when this run is the
    // first to report it, skipped when an earlier run did.
    auto recordPlaced = [&](qint64 index, qint64 expected, ExecutionActionStatus status) {
        const PhotoItem& item = plan.actions[index].item;
        const ExecutionRecord done{item.sourceURL, plan.actions[index].destinationURL, status, expected, std::nullopt};
        records.append(done);
        checkpoint("transferred");
        record(done);
        if (status == ExecutionActionStatus::skipped) {
            ++skipped;
        } else {
            ++organized;
            if (item.decision == std::optional(PhotoDecision::del))
                ++retainedDiscards;
        }
        report(index + 1, completedBytes, lastComponent(item.sourceURL));
    };

    // Writes the copy of a validated source; its verification may still be running on return.
    auto writeFrom = [&](qint64 index, OpenedSource source) {
        const PhotoItem& item = plan.actions[index].item;
        const QString name = lastComponent(item.sourceURL);
        PendingCopy written;
        written.index = index;
        written.before = std::max(completedBytes, reportedBytes);
        const qint64 before = written.before;
        // While this copy is synced, the disk can already read the next file.
        const PhotoItem* next = nextPhotoToCopy(plan.actions, index);
        written.copy = writeCopy(
            item, source, folderOf(folders, plan.actions[index].destinationURL), plan.actions[index].destinationURL, mode,
            [&report, index, before, name](qint64 copied) { report(index, before + copied, name); }, cancelled, seams,
            next ? [next] { readAhead(*next); } : std::function<void()>());
        written.source = std::move(source);
        return written;
    };

    // Names a written copy once verified, removes a moved original, and hands its record over.
    // `cancellable`: a cancellation may still end the copy's verification.
    auto completeCopy = [&](PendingCopy& p, bool cancellable) {
        const PlannedAction& action = plan.actions[p.index];
        const PhotoItem& item = action.item;
        const QString name = lastComponent(item.sourceURL);
        const qint64 expected = expectedSize(item);
        const qint64 index = p.index;
        const qint64 before = p.before;
        nameCopy(
            *p.copy, [&](qint64 copied) { report(index, before + copied, name); }, seams, cancellable);
        checkpoint("placed");
        completedBytes += expected;
        OpenedSource& source = p.source;
        if (action.kind == PlannedActionKind::move) {
            const HeldFolder& folder = folderOf(folders, action.destinationURL);
            // The new name must survive a power cut before the old one goes.
            folder.sync();
            try {
                // The original goes only while it is still exactly what was copied.
                requireUnchanged(source, name);
            } catch (const ResumableSortError&) {
                try {
                    folder.unlink(lastComponent(action.destinationURL));
                } catch (const PosixError&) {
                }
                syncFolderQuietly(folder);
                throw;
            }
            source.fd.reset();
            removeOpened(source);
        }
        source.fd.reset();
        recordPlaced(index, expected, ExecutionActionStatus::completed);
    };

    // Ends the copy in flight, if any; false when it failed, which ends the run at that file.
    // Once the next file's copy has been written (or has failed, cancelled or not), the copy before
    // is finished whatever: the run stops at the later file, as it would have without the overlap.
    // Where nothing else goes on meanwhile, a cancellation ends its verification.
    auto finishPending = [&](bool cancellable) {
        if (!pending)
            return true;
        PendingCopy p = std::move(*pending);
        pending.reset();
        try {
            completeCopy(p, cancellable);
        } catch (...) {
            fail(p.index, std::current_exception());
            return false;
        }
        return true;
    };

    // A move within one drive is a rename, no copy.
    auto renames = [&](const PlannedAction& action) {
        if (action.kind != PlannedActionKind::move)
            return false;
        const auto sourceVolume = volumeIdentity(action.item.sourceURL);
        const auto destinationVolume = volumeIdentity(DurableIO::parentDirectory(action.destinationURL));
        return sourceVolume && destinationVolume && *sourceVolume == *destinationVolume;
    };

    // A cancellation seen between files ends the run there, said once.
    auto cancelledNow = [&] {
        if (!cancelled || !cancelled())
            return false;
        errors.append(cancellationNote);
        return true;
    };

    bool stopped = false;
    for (qint64 i = 0; i < actionCount; ++i) {
        const PlannedAction& action = plan.actions[i];
        const PhotoItem& item = action.item;
        const QString name = lastComponent(item.sourceURL);
        const qint64 expected = action.shouldSkip ? expectedSize(item, action.destinationURL) : expectedSize(item);
        const HeldFolder& folder = folderOf(folders, action.destinationURL);
        const QString destinationName = lastComponent(action.destinationURL);
        const bool copiedBeside = overlapping && !action.shouldSkip && !renames(action);
        if ((!copiedBeside && !finishPending(true)) || cancelledNow()) {
            stopped = true;
            break;
        }
        // Each file goes only into the folder held: a drive gone meanwhile stops the run here,
        // named, before anything of the file is written or removed.
        const auto requireHeld = [&] {
            if (std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*held))
                throw *gone;
            checkpoint("fileChecked");
        };
        if (copiedBeside) {
            // This file is copied while the one before is verified; the one before is finished
            // first, whatever happens to this one.
            std::optional<PendingCopy> written;
            std::exception_ptr failure;
            try {
                requireHeld();
                written.emplace(writeFrom(i, validateSource(item)));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!finishPending(false)) {
                stopped = true;
                break;
            }
            if (failure) {
                fail(i, failure);
                stopped = true;
                break;
            }
            // Cancelled once the file before was recorded: this one was not begun as far as the
            // records tell, and its temporary copy goes.
            if (cancelledNow()) {
                stopped = true;
                break;
            }
            pending = std::move(written);
            continue;
        }
        try {
            requireHeld();
            if (action.shouldSkip) {
                // Transferred by a run stopped after placing it and before its record: this run is
                // the first to report it, and reports it as copied or moved once the destination is
                // proven to hold the photo.
                const bool unrecordedTransfer = !action.doneBefore;
                // The original is looked at only where it matters: to compare digests, or to
                // remove it once its copy is proven.
                std::optional<OpenedSource> original;
                if (action.kind == PlannedActionKind::move || mode == VerificationMode::sha256 || unrecordedTransfer)
                    original = openSourceIfPresent(item);
                validateExistingDestination(action, folder, mode, original ? &*original : nullptr, cancelled);
                const bool removeOriginal = action.kind == PlannedActionKind::move && original;
                // This run did not write that destination: before the only original goes, or before
                // it is reported as a copy of the original, its content must be proven equal,
                // whatever the verification mode (SHA-256 mode has just compared the digests).
                if ((removeOriginal || (unrecordedTransfer && original)) && mode != VerificationMode::sha256 &&
                    sha256(*original, cancelled) != sha256(action.destinationURL, cancelled, true))
                    throw ResumableSortError::verificationFailed(name);
                // A run stopped after naming a copy and before dating it (or one of an older
                // version, which dated after the rename) left it with the time of the copy: the
                // photo's date goes on before the original can go.
                ensureModificationDate(folder, destinationName, item.modificationDate);
                if (removeOriginal) {
                    // What goes is the file whose content was just proven, never one put in its place.
                    requireStillAtPath(*original, name);
                    original->fd.reset();
                    removeOpened(*original);
                }
                completedBytes += expected;
                recordPlaced(i, expected,
                             unrecordedTransfer ? ExecutionActionStatus::completed : ExecutionActionStatus::skipped);
                continue;
            }

            OpenedSource source = validateSource(item);
            bool placed = false;
            if (action.kind == PlannedActionKind::move) {
                const auto sourceVolume = volumeIdentity(item.sourceURL);
                const auto destinationVolume = volumeIdentity(DurableIO::parentDirectory(action.destinationURL));
                if (sourceVolume && destinationVolume && *sourceVolume == *destinationVolume) {
                    // A rename moves whatever the path names: it must still be the validated file,
                    // never a link or anything put there since. It lands in the held date folder.
                    requireStillAtPath(source, name);
                    const QByteArray destination = DurableIO::encodePath(destinationName);
                    try {
                        DurableIO::renameNoReplaceAt(source.folder.get(), source.name, folder.fd(), destination,
                                                     item.sourceURL, action.destinationURL);
                        placed = true;
                    } catch (const PosixError& error) {
                        if (error.code() != EXDEV)
                            throw;
                        // Not one mount after all (a bind mount, a subvolume): copy instead.
                    }
                    if (placed) {
                        checkpoint("placed");
                        // Swapped in the instant between the look and the rename: what was renamed
                        // goes back where it came from.
                        const std::optional<struct stat> moved = folder.status(destinationName);
                        if (!moved || moved->st_dev != source.status.st_dev || moved->st_ino != source.status.st_ino) {
                            try {
                                DurableIO::renameNoReplaceAt(folder.fd(), destination, source.folder.get(), source.name,
                                                             action.destinationURL, item.sourceURL);
                            } catch (const PosixError&) {
                            }
                            throw ResumableSortError::sourceChanged(name);
                        }
                        const qint64 present = folder.fileSize(destinationName);
                        if (expected < 0 || present != expected)
                            throw ResumableSortError::verificationFailed(name);
                        completedBytes += expected;
                    }
                }
            }
            if (!placed) {
                // Not one mount after all, or no move: copied, verified and recorded in one go.
                PendingCopy written = writeFrom(i, std::move(source));
                completeCopy(written, true);
                continue;
            }
            source.fd.reset();
            recordPlaced(i, expected, ExecutionActionStatus::completed);
        } catch (...) {
            fail(i, std::current_exception());
            stopped = true;
            break;
        }
    }
    if (!stopped)
        finishPending(true);
    // A copy left unfinished by a run that stopped removes its temporary file before the lock goes.
    pending.reset();

    // A run is complete only when every file is in the folder checked: the drive gone after the last
    // file (its copy written and named, the folder gone from its path) is named, not reported done.
    if (errors.isEmpty()) {
        if (const std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*held))
            errors.append(gone->description());
    }

    SortProgress finished;
    finished.phase = SortPhase::finished;
    finished.completedFiles = organized + skipped;
    finished.totalFiles = actionCount + plan.deletions.size();
    finished.completedBytes = completedBytes;
    finished.totalBytes = plan.totalBytes;
    finished.bytesPerSecond = 0;
    throttle.emitProgress(finished, /*force=*/true);
    lock->release();

    SortResult result;
    result.organizedCount = organized;
    result.skippedCount = skipped;
    result.pendingCount = std::max<qint64>(0, actionCount - organized - skipped);
    result.retainedDiscardCount = retainedDiscards;
    result.untouchedCount = plan.untouchedCount;
    result.errors = errors;
    result.records = records;
    return result;
}

QThreadPool& runPool()
{
    // Runs get threads of their own, so a busy global pool (previews, hashing) cannot delay them.
    static QThreadPool pool;
    return pool;
}

}  // namespace

SortResult execute(const SortExecutionPlan& plan, const ProgressCallback& progress, const RecordCallback& record,
                   const CancelCheck& cancelled, const ExecutionSeams& seams)
{
    if (!plan.deletions.isEmpty()) {
        SortResult refused;
        refused.pendingCount = plan.actions.size() + plan.deletions.size();
        refused.untouchedCount = plan.untouchedCount;
        refused.errors.append(QStringLiteral("Der Papierkorbmodus benötigt die zweistufige Sicherheitsbestätigung."));
        return refused;
    }
    return run(plan, progress, record, cancelled, seams);
}

SortResult executeOrganizationPhase(const SortExecutionPlan& plan, const ProgressCallback& progress,
                                    const RecordCallback& record, const CancelCheck& cancelled,
                                    const ExecutionSeams& seams)
{
    return run(plan, progress, record, cancelled, seams);
}

void waitForAsyncRuns()
{
    runPool().waitForDone();
}

QFuture<SortResult> executeAsync(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                 std::shared_ptr<std::atomic<bool>> cancel)
{
    return QtConcurrent::run(&runPool(), [plan, progress = std::move(progress), record = std::move(record), cancel] {
        return execute(plan, progress, record, [cancel] { return cancel && cancel->load(); });
    });
}

QFuture<SortResult> executeOrganizationPhaseAsync(const SortExecutionPlan& plan, ProgressCallback progress,
                                                  RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel)
{
    return QtConcurrent::run(&runPool(), [plan, progress = std::move(progress), record = std::move(record), cancel] {
        return executeOrganizationPhase(plan, progress, record, [cancel] { return cancel && cancel->load(); });
    });
}

}  // namespace tavelin::ResumableSortExecutor
