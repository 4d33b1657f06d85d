// The run loop of a sort: lock, folders, then one action at a time with its record.

#include "execution/FileSystem.h"
#include "execution/HeldPhotoFolder.h"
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
OpenedSource validateSource(const PhotoItem& item, const HeldPhotoFolder* photoFolder)
{
    OpenedSource source = openSource(item, photoFolder);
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
        if (sha256(*original, cancelled) != sha256(folder, lastComponent(action.destinationURL), cancelled))
            throw ResumableSortError::verificationFailed(name);
    }
}

// Copies left behind by a run that was killed mid-copy: only files with the exact temporary name
// pattern, and only regular files, in the held folders.
void removeLeftoverTemporaryCopies(const HeldFolders& folders)
{
    for (const auto& entry : folders)
        entry.second.removeLeftovers(&isTemporaryCopyName);
}

// A marker whose replacement was cut short (a drive pulled between writing its temporary file and
// renaming it) leaves that temporary file in the result folder, under a name no one else gives.
bool isTemporaryMarkerName(const QString& name)
{
    return DurableIO::isTemporaryReplacementOf(name, QLatin1String(PhotoInventoryScanner::resultFolderMarkerName));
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

// The marker is written into the held result folder only; `written` is called once a replacement's
// temporary file is synced and before it is renamed over the marker.
void writeResultMarker(const HeldFolder& root, const QByteArray& content, const std::function<void()>& written)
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
        root.replaceFile(marker, content, 0644, written);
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

// One run of a plan, as a job: made with all it is given, started once, worked through in steps
// (each a method below, in the order run() takes them). The steps before the first file return no
// value while the run goes on, else the early result the run ends with.
//
// The result folder is the job's handle: held once (given by the caller, who checked and made it,
// or opened here at the start of a resumed run, checked against its recorded place), and every
// write and every read that vouches for a file (its size, its digest, whether it is still there)
// goes through it and the folders opened below it, never through a path.
class SortJob {
public:
    SortJob(const SortExecutionPlan& plan, const ProgressCallback& progress, const RecordCallback& record,
            const CancelCheck& cancelled, const ExecutionSeams& seams,
            std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
        : m_plan(plan),
          m_record(record),
          m_cancelled(cancelled),
          m_seams(seams),
          m_held(std::move(held)),
          m_throttle(progress),
          m_actionCount(plan.actions.size()),
          m_mode(plan.options.verificationMode),
          m_volumeIdentity(seams.volumeIdentity ? seams.volumeIdentity
                                                : std::function<std::optional<QString>(const QString&)>(
                                                      &Volumes::identity))
    {
    }

    SortResult run()
    {
        for (const auto step : {&SortJob::holdPhotoFolder, &SortJob::holdResultFolder, &SortJob::refuseNamesTooLong,
                                &SortJob::takeLock, &SortJob::markResultFolder, &SortJob::openPlanFolders}) {
            if (std::optional<SortResult> early = (this->*step)()) {
                if (m_lock)
                    m_lock->release();
                return std::move(*early);
            }
        }
        removeLeftoverTemporaryCopies(m_folders);
        transferAll();
        return finish();
    }

private:
    using Clock = std::chrono::steady_clock;

    // A copy written while the next file is copied (SHA-256 mode), its read-back still running.
    struct PendingCopy {
        qint64 index = 0;
        OpenedSource source;
        std::unique_ptr<WrittenCopy> copy;
        qint64 before = 0;  // the bytes reported before this copy began
    };
    // Whether a cancellation may still end a copy's verification.
    enum class Verification { cancellable, runsToItsEnd };

    void checkpoint(std::string_view point) const
    {
        if (m_seams.checkpoint)
            m_seams.checkpoint(point);
    }

    // A failure before the first file, told by the drive when the folder is no longer at its path.
    SortResult failedEarly(const QString& folder) const
    {
        if (const std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*m_held))
            return earlyResult(m_plan, m_actionCount, gone->description());
        return earlyResult(m_plan, m_actionCount, folderFailure(std::current_exception(), folder));
    }

    // The originals are read only from the drive their photos were reviewed on, wherever it is
    // mounted now, and from nothing that stands at their paths instead (the disk beneath a card's
    // empty mount folder, another card of identical names): checked before anything is made, copied
    // or moved, and held for the whole run. A photo outside the folder recorded is not shown to lie
    // on that drive. A move takes the originals off their drive, so a drive that refuses writes is
    // refused before the first copy, not after it.
    std::optional<SortResult> holdPhotoFolder()
    {
        if (!m_plan.options.photoFolder || m_plan.actions.isEmpty())
            return std::nullopt;
        try {
            m_photos.emplace(HeldPhotoFolder::hold(*m_plan.options.photoFolder));
            bool moves = false;
            for (const PlannedAction& action : m_plan.actions) {
                if (!m_photos->namesBelow(action.item.sourceURL))
                    throw ResumableSortError::originalsOnAnotherDrive(
                        DurableIO::parentDirectory(action.item.sourceURL));
                moves = moves || action.kind == PlannedActionKind::move;
            }
            if (moves)
                m_photos->requireWritable();
        } catch (const ResumableSortError& refusal) {
            return earlyResult(m_plan, m_actionCount, refusal.description());
        } catch (...) {
            return earlyResult(m_plan, m_actionCount, folderFailure(std::current_exception()));
        }
        return std::nullopt;
    }

    const HeldPhotoFolder* photoFolder() const { return m_photos ? &*m_photos : nullptr; }

    // The result folder is held from here on: the one the caller checked and made, or, for a run
    // resumed without it, opened now and checked on the drive the base was chosen on (or the drive a
    // run of the session made it on), made below the checked folder when missing, never by its path
    // on whatever disk holds the path today.
    std::optional<SortResult> holdResultFolder()
    {
        if (!m_held) {
            try {
                m_held = std::make_shared<const StoragePreflight::HeldResultFolder>(
                    StoragePreflight::holdResultFolder(m_plan.options, m_seams.checkpoint));
            } catch (const ResumableSortError& refusal) {
                return earlyResult(m_plan, m_actionCount, refusal.description());
            } catch (...) {
                return earlyResult(m_plan, m_actionCount, folderFailure(std::current_exception()));
            }
        }
        checkpoint("resultFolderHeld");
        return std::nullopt;
    }

    // A file whose path the system cannot name could never be read back, checked or found again:
    // such a plan is refused before anything is written.
    std::optional<SortResult> refuseNamesTooLong()
    {
        try {
            const QString lockPath = m_held->folder.pathOf(QLatin1String(OperationLock::fileName));
            if (DurableIO::encodePath(lockPath).size() >= PATH_MAX)
                throw PosixError(ENAMETOOLONG, m_held->folder.path());
            for (const PlannedAction& action : m_plan.actions) {
                if (DurableIO::encodePath(action.destinationURL).size() >= PATH_MAX)
                    throw PosixError(ENAMETOOLONG, DurableIO::parentDirectory(action.destinationURL));
            }
        } catch (...) {
            return failedEarly({});
        }
        return std::nullopt;
    }

    std::optional<SortResult> takeLock()
    {
        try {
            m_lock.emplace(m_held->folder);
        } catch (...) {
            return failedEarly({});
        }
        checkpoint("locked");
        return std::nullopt;
    }

    std::optional<SortResult> markResultFolder()
    {
        try {
            // What a run cut short left in the result folder goes before anything else is written.
            m_held->folder.removeLeftovers(&isTemporaryMarkerName);
            writeResultMarker(
                m_held->folder, resultFolderMarkerContent(m_plan.options.destinationRoot, m_held->place.markerToken),
                [this] { checkpoint("markerWritten"); });
        } catch (...) {
            return failedEarly(m_plan.options.destinationRoot);
        }
        return std::nullopt;
    }

    // The date folders are made and opened relative to the held result folder, and stay open: every
    // file of the run is made, named and synced through them.
    std::optional<SortResult> openPlanFolders()
    {
        const QString root = FileSystem::standardized(m_plan.options.destinationRoot);
        try {
            for (const PlannedAction& action : m_plan.actions) {
                const QString clean = FileSystem::standardized(DurableIO::parentDirectory(action.destinationURL));
                if (m_folders.count(clean))
                    continue;
                // The plan places every file below the result folder; anything else is never written.
                if (clean != root && !FileSystem::isStrictlyInside(clean, root))
                    throw PosixError(EXDEV, clean);
                m_folders.emplace(clean, m_held->folder.makeFolders(
                                             clean.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)));
            }
        } catch (...) {
            return failedEarly({});
        }
        return std::nullopt;
    }

    // The actions in plan order, until the first that fails or a cancellation.
    void transferAll()
    {
        for (qint64 i = 0; i < m_actionCount; ++i) {
            if (!transfer(i))
                return;
        }
        finishPending(Verification::cancellable);
    }

    // One action; false when the run stops at it.
    bool transfer(qint64 i)
    {
        const PlannedAction& action = m_plan.actions[i];
        const bool copiedBeside = m_mode == VerificationMode::sha256 && !action.shouldSkip && !renames(action);
        if ((!copiedBeside && !finishPending(Verification::cancellable)) || cancelledNow())
            return false;
        if (copiedBeside)
            return copyBeside(i);
        try {
            requireHeld();
            if (action.shouldSkip) {
                proveEarlierTransfer(i);
                return true;
            }
            // Taken while the source is still there: a moved empty photo's size is no longer read.
            const qint64 expected = expectedSize(action.item);
            OpenedSource source = validateSource(action.item, photoFolder());
            if (action.kind == PlannedActionKind::move && renames(action) && renameWithinMount(i, source, expected)) {
                source.fd.reset();
                recordPlaced(i, expected, ExecutionActionStatus::completed);
                return true;
            }
            // Not one mount after all, or no move: copied, verified and recorded in one go.
            PendingCopy written = writeFrom(i, std::move(source));
            completeCopy(written, Verification::cancellable);
            return true;
        } catch (...) {
            fail(i, std::current_exception());
            return false;
        }
    }

    // Each file goes only into the folder held: a drive gone meanwhile stops the run here, named,
    // before anything of the file is written or removed.
    void requireHeld()
    {
        if (std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*m_held)) {
            m_stoppedAtCheck = true;
            throw *gone;
        }
        checkpoint("fileChecked");
    }

    // This file is copied while the one before is verified; the one before is finished first,
    // whatever happens to this one.
    bool copyBeside(qint64 i)
    {
        std::optional<PendingCopy> written;
        std::exception_ptr failure;
        try {
            requireHeld();
            written.emplace(writeFrom(i, validateSource(m_plan.actions[i].item, photoFolder())));
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever met this file (a cancellation included), the copy before runs its verification
        // to the end: it is finished as it would have been without the overlap.
        if (!finishPending(Verification::runsToItsEnd))
            return false;
        if (failure) {
            fail(i, failure);
            return false;
        }
        // Cancelled once the file before was recorded: this one was not begun as far as the records
        // tell, and its temporary copy goes.
        if (cancelledNow())
            return false;
        m_pending = std::move(written);
        return true;
    }

    // Transferred by a run stopped after placing it and before its record (this run is the first to
    // report it, as copied or moved once the destination is proven to hold the photo), or recorded
    // by an earlier run: proven again through the folder held.
    void proveEarlierTransfer(qint64 i)
    {
        const PlannedAction& action = m_plan.actions[i];
        const PhotoItem& item = action.item;
        const QString name = lastComponent(item.sourceURL);
        const HeldFolder& folder = folderOf(m_folders, action.destinationURL);
        const QString destinationName = lastComponent(action.destinationURL);
        const qint64 expected = expectedSize(item, action.destinationURL);
        const bool unrecordedTransfer = !action.doneBefore;
        // The original is looked at only where it matters: to compare digests, or to remove it once
        // its copy is proven.
        std::optional<OpenedSource> original;
        if (action.kind == PlannedActionKind::move || m_mode == VerificationMode::sha256 || unrecordedTransfer)
            original = openSourceIfPresent(item, photoFolder());
        validateExistingDestination(action, folder, m_mode, original ? &*original : nullptr, m_cancelled);
        const bool removeOriginal = action.kind == PlannedActionKind::move && original;
        // This run did not write that destination: before the only original goes, or before it is
        // reported as a copy of the original, its content must be proven equal, whatever the
        // verification mode (SHA-256 mode has just compared the digests).
        if ((removeOriginal || (unrecordedTransfer && original)) && m_mode != VerificationMode::sha256
            && sha256(*original, m_cancelled) != sha256(folder, destinationName, m_cancelled))
            throw ResumableSortError::verificationFailed(name);
        // A run stopped after naming a copy and before dating it (or one of an older version, which
        // dated after the rename) left it with the time of the copy: the photo's date goes on
        // before the original can go.
        ensureModificationDate(folder, destinationName, item.modificationDate, original ? &*original : nullptr);
        if (removeOriginal) {
            // What goes is the file whose content was just proven, never one put in its place.
            requireStillAtPath(*original, name);
            original->fd.reset();
            removeOpened(*original, m_seams);
        }
        m_completedBytes += expected;
        recordPlaced(i, expected,
                     unrecordedTransfer ? ExecutionActionStatus::completed : ExecutionActionStatus::skipped);
    }

    // A move within one mount: a rename of the validated file into the held date folder. False when
    // the system refuses it as across mounts (a bind mount, a subvolume): the file is copied then.
    bool renameWithinMount(qint64 i, const OpenedSource& source, qint64 expected)
    {
        const PlannedAction& action = m_plan.actions[i];
        const PhotoItem& item = action.item;
        const QString name = lastComponent(item.sourceURL);
        const HeldFolder& folder = folderOf(m_folders, action.destinationURL);
        const QString destinationName = lastComponent(action.destinationURL);
        // A rename moves whatever the path names: it must still be the validated file, never a link
        // or anything put there since. It lands in the held date folder.
        requireStillAtPath(source, name);
        const QByteArray destination = DurableIO::encodePath(destinationName);
        try {
            DurableIO::renameNoReplaceBetweenFolders(source.folder.get(), source.name, folder.fd(), destination,
                                                     item.sourceURL, action.destinationURL);
        } catch (const PosixError& error) {
            if (error.code() != EXDEV)
                throw;
            return false;
        }
        checkpoint("placed");
        // Swapped in the instant between the look and the rename: what was renamed goes back where
        // it came from.
        const std::optional<struct stat> moved = folder.status(destinationName);
        if (!moved || moved->st_dev != source.status.st_dev || moved->st_ino != source.status.st_ino) {
            try {
                DurableIO::renameNoReplaceBetweenFolders(folder.fd(), destination, source.folder.get(), source.name,
                                                         action.destinationURL, item.sourceURL);
            } catch (const PosixError&) {
            }
            throw ResumableSortError::sourceChanged(name);
        }
        const qint64 present = folder.fileSize(destinationName);
        if (expected < 0 || present != expected)
            throw ResumableSortError::verificationFailed(name);
        // The new name and the old one's removal are what the record vouches for.
        folder.sync();
        checkpoint("destinationSynced");
        DurableIO::syncFile(source.folder.get(), DurableIO::parentDirectory(item.sourceURL));
        m_completedBytes += expected;
        return true;
    }

    // Writes the copy of a validated source; its verification may still be running on return.
    PendingCopy writeFrom(qint64 index, OpenedSource source)
    {
        const PlannedAction& action = m_plan.actions[index];
        const QString name = lastComponent(action.item.sourceURL);
        PendingCopy written;
        written.index = index;
        written.before = std::max(m_completedBytes, m_reportedBytes);
        const qint64 before = written.before;
        // While this copy is synced, the disk can already read the next file.
        const PhotoItem* next = nextPhotoToCopy(m_plan.actions, index);
        written.copy = writeCopy(
            action.item, source, folderOf(m_folders, action.destinationURL), action.destinationURL, m_mode,
            [this, index, before, name](qint64 copied) { report(index, before + copied, name); }, m_cancelled, m_seams,
            next ? [this, next] { readAhead(*next, photoFolder()); } : std::function<void()>());
        written.source = std::move(source);
        return written;
    }

    // Names a written copy once verified, removes a moved original, and hands its record over.
    void completeCopy(PendingCopy& p, Verification verification)
    {
        const PlannedAction& action = m_plan.actions[p.index];
        const PhotoItem& item = action.item;
        const QString name = lastComponent(item.sourceURL);
        const qint64 expected = expectedSize(item);
        const qint64 index = p.index;
        const qint64 before = p.before;
        nameCopy(
            *p.copy, [&](qint64 copied) { report(index, before + copied, name); }, m_seams,
            verification == Verification::cancellable);
        checkpoint("placed");
        m_completedBytes += expected;
        OpenedSource& source = p.source;
        if (action.kind == PlannedActionKind::move) {
            // The new name survives a power cut before the old one goes: nameCopy synced its folder.
            const HeldFolder& folder = folderOf(m_folders, action.destinationURL);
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
            removeOpened(source, m_seams);
        }
        source.fd.reset();
        recordPlaced(index, expected, ExecutionActionStatus::completed);
    }

    // Ends the copy in flight, if any; false when it failed, which ends the run at that file.
    bool finishPending(Verification verification)
    {
        if (!m_pending)
            return true;
        PendingCopy p = std::move(*m_pending);
        m_pending.reset();
        try {
            completeCopy(p, verification);
        } catch (...) {
            fail(p.index, std::current_exception());
            return false;
        }
        return true;
    }

    // A move within one drive is a rename, no copy.
    bool renames(const PlannedAction& action) const
    {
        if (action.kind != PlannedActionKind::move)
            return false;
        const auto sourceVolume = m_volumeIdentity(action.item.sourceURL);
        const auto destinationVolume = m_volumeIdentity(DurableIO::parentDirectory(action.destinationURL));
        return sourceVolume && destinationVolume && *sourceVolume == *destinationVolume;
    }

    // A cancellation seen between files ends the run there, said once.
    bool cancelledNow()
    {
        if (!m_cancelled || !m_cancelled())
            return false;
        m_errors.append(cancellationNote);
        return true;
    }

    // Bytes of a copy whose verification is still running count once written, so the figure shown
    // never goes back when that copy is named after the next one started.
    void report(qint64 completedFiles, qint64 bytes, const QString& fileName)
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        m_reportedBytes = std::max(m_reportedBytes, bytes);
        SortProgress p;
        p.phase = SortPhase::copying;
        p.completedFiles = completedFiles;
        p.totalFiles = m_actionCount + m_plan.deletions.size();
        p.completedBytes = m_reportedBytes;
        p.totalBytes = m_plan.totalBytes;
        p.currentFilename = fileName;
        p.bytesPerSecond = double(m_reportedBytes) / std::max(seconds, 0.001);
        m_throttle.emitProgress(p);
    }

    // A file that fails ends the run with its record.
    void fail(qint64 index, const std::exception_ptr& failure)
    {
        const PlannedAction& action = m_plan.actions[index];
        const PhotoItem& item = action.item;
        // A file that fails because a drive went (the result's, or the originals' card) names the
        // drive, not the file's error.
        std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*m_held);
        if (!gone && m_photos)
            gone = m_photos->goneRefusal();
        // Gone before anything of any file was done: the drive alone is the reason, and no photo
        // is named for it.
        if (gone && m_stoppedAtCheck && m_records.isEmpty()) {
            m_errors.append(gone->description());
            return;
        }
        const QString description = gone ? gone->description() : describeFailure(failure);
        m_errors.append(lastComponent(item.sourceURL) + QStringLiteral(": ") + description);
        const qint64 present = folderOf(m_folders, action.destinationURL).fileSize(lastComponent(action.destinationURL));
        const qint64 expected = expectedSize(item, action.destinationURL);
        const bool inPlace = expected >= 0 && present >= 0 && present == expected;
        const ExecutionRecord failed{item.sourceURL, action.destinationURL,
                                     inPlace ? ExecutionActionStatus::pending : ExecutionActionStatus::failed, 0,
                                     description};
        m_records.append(failed);
        try {
            m_record(failed);
        } catch (...) {
        }
    }

    // Hands over the record of a file in place, its bytes counted: completed when this run is the
    // first to report it, skipped when an earlier run did.
    void recordPlaced(qint64 index, qint64 expected, ExecutionActionStatus status)
    {
        const PhotoItem& item = m_plan.actions[index].item;
        const ExecutionRecord done{item.sourceURL, m_plan.actions[index].destinationURL, status, expected,
                                   std::nullopt};
        m_records.append(done);
        checkpoint("transferred");
        m_record(done);
        if (status == ExecutionActionStatus::skipped) {
            ++m_skipped;
        } else {
            ++m_organized;
            if (item.decision == std::optional(PhotoDecision::del))
                ++m_retainedDiscards;
        }
        report(index + 1, m_completedBytes, lastComponent(item.sourceURL));
    }

    // The run's end: a copy left unfinished removes its temporary file before the lock goes; the
    // run is complete only when every file is in the folder checked (the drive gone after the last
    // file, its copy written and named, is named, not reported done).
    SortResult finish()
    {
        m_pending.reset();
        if (m_errors.isEmpty()) {
            if (const std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*m_held))
                m_errors.append(gone->description());
        }
        SortProgress finished;
        finished.phase = SortPhase::finished;
        finished.completedFiles = m_organized + m_skipped;
        finished.totalFiles = m_actionCount + m_plan.deletions.size();
        finished.completedBytes = m_completedBytes;
        finished.totalBytes = m_plan.totalBytes;
        finished.bytesPerSecond = 0;
        m_throttle.emitProgress(finished, /*force=*/true);
        m_lock->release();
        // One more sync before the run counts as complete: the result folder with the lock's and
        // the leftovers' removal, so nothing of the run stays behind once it said it was done.
        if (m_errors.isEmpty()) {
            try {
                m_held->folder.sync();
            } catch (...) {
                const std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(*m_held);
                m_errors.append(gone ? gone->description() : folderFailure(std::current_exception(), m_held->folder.path()));
            }
        }

        SortResult result;
        result.organizedCount = m_organized;
        result.skippedCount = m_skipped;
        result.pendingCount = std::max<qint64>(0, m_actionCount - m_organized - m_skipped);
        result.retainedDiscardCount = m_retainedDiscards;
        result.untouchedCount = m_plan.untouchedCount;
        result.errors = m_errors;
        result.records = m_records;
        return result;
    }

    // What the job was given.
    const SortExecutionPlan& m_plan;
    const RecordCallback& m_record;
    const CancelCheck& m_cancelled;
    const ExecutionSeams& m_seams;
    std::shared_ptr<const StoragePreflight::HeldResultFolder> m_held;

    // What it holds while it runs.
    const Clock::time_point m_start = Clock::now();
    ProgressThrottle m_throttle;
    const qint64 m_actionCount;
    const VerificationMode m_mode;
    const std::function<std::optional<QString>(const QString&)> m_volumeIdentity;
    std::optional<HeldPhotoFolder> m_photos;
    std::optional<OperationLock> m_lock;
    HeldFolders m_folders;
    std::optional<PendingCopy> m_pending;
    bool m_stoppedAtCheck = false;  // a file's check found the drive gone

    // What it has done.
    qint64 m_organized = 0;
    qint64 m_skipped = 0;
    qint64 m_retainedDiscards = 0;
    qint64 m_completedBytes = 0;
    qint64 m_reportedBytes = 0;
    QStringList m_errors;
    QList<ExecutionRecord> m_records;
};

QThreadPool& runPool()
{
    // Runs get threads of their own, so a busy global pool (previews, hashing) cannot delay them.
    static QThreadPool pool;
    return pool;
}

}  // namespace

SortResult execute(const SortExecutionPlan& plan, const ProgressCallback& progress, const RecordCallback& record,
                   const CancelCheck& cancelled, const ExecutionSeams& seams,
                   std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    if (!plan.deletions.isEmpty()) {
        SortResult refused;
        refused.pendingCount = plan.actions.size() + plan.deletions.size();
        refused.untouchedCount = plan.untouchedCount;
        refused.errors.append(QStringLiteral("Der Papierkorbmodus benötigt die zweistufige Sicherheitsbestätigung."));
        return refused;
    }
    return SortJob(plan, progress, record, cancelled, seams, std::move(held)).run();
}

SortResult executeOrganizationPhase(const SortExecutionPlan& plan, const ProgressCallback& progress,
                                    const RecordCallback& record, const CancelCheck& cancelled,
                                    const ExecutionSeams& seams,
                                    std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    return SortJob(plan, progress, record, cancelled, seams, std::move(held)).run();
}

void waitForAsyncRuns()
{
    runPool().waitForDone();
}

QFuture<SortResult> executeAsync(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                 std::shared_ptr<std::atomic<bool>> cancel,
                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    return QtConcurrent::run(&runPool(), [plan, progress = std::move(progress), record = std::move(record), cancel,
                                          held = std::move(held)] {
        return execute(plan, progress, record, [cancel] { return cancel && cancel->load(); }, {}, held);
    });
}

QFuture<SortResult> executeOrganizationPhaseAsync(const SortExecutionPlan& plan, ProgressCallback progress,
                                                  RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                                  std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    return QtConcurrent::run(&runPool(), [plan, progress = std::move(progress), record = std::move(record), cancel,
                                          held = std::move(held)] {
        return executeOrganizationPhase(plan, progress, record, [cancel] { return cancel && cancel->load(); }, {},
                                        held);
    });
}

}  // namespace tavelin::ResumableSortExecutor
