#include "execution/trash/TrashTransactionCoordinator.h"

#include "execution/FileSystem.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashCommitJob.h"
#include "execution/trash/TrashFileOps.h"
#include "execution/trash/TrashOperationLock.h"
#include "execution/trash/TrashPreparationJob.h"
#include "execution/trash/TrashTransactionParts.h"
#include "platform/HeldFolder.h"

#include <cerrno>

namespace tavelin::TrashTransactionCoordinator {

using State = TrashTransactionState;
using TrashFileOps::fileName;

QString interruptedEntryMessage(const TrashEntry& entry)
{
    return QStringLiteral("Nach einer Unterbrechung ist unklar, ob „") + fileName(entry.sourceURL) +
           QStringLiteral("“ schon im Papierkorb liegt. Bitte prüfe den Papierkorb und den Ordner des Originals.");
}

namespace {

// Whether a result folder handed over by the run is the one a step works in (`folder`,
// standardized): a folder held for another place is not taken for it.
bool isHandedFolderOf(const StoragePreflight::HeldResultFolder* handed, const QString& folder)
{
    return handed && handed->folder.fd() >= 0 && FileSystem::standardized(handed->place.folder) == folder;
}

}  // namespace

TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                         const QString& journalBase, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled)
{
    return prepare(sessionID, groups, options, nullptr, journalBase, capabilityChecker, progress, isCancelled);
}

TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                         const StoragePreflight::HeldResultFolder* handed, const QString& journalBase,
                         const TrashCapabilityChecking& capabilityChecker, const ProgressCallback& progress,
                         const SafetyCopyStager::CancelCheck& isCancelled)
{
    // Without the run's own folder, the result folder is checked once more (on its recorded drive)
    // and held before anything of the transaction is written.
    std::optional<StoragePreflight::HeldResultFolder> heldNow;
    if (!isHandedFolderOf(handed, FileSystem::standardized(options.destinationRoot)))
        handed = &heldNow.emplace(StoragePreflight::holdResultFolder(options));
    const StoragePreflight::HeldResultFolder& held = *handed;
    const auto requireHeld = [&held] {
        if (std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(held))
            throw *gone;
    };
    // The folder handed over was checked when the run took it; whatever became of its path since is
    // seen here, before the lock is taken or anything is journaled.
    requireHeld();
    return TrashPreparationJob(sessionID, groups, held.folder, requireHeld, journalBase, capabilityChecker, progress,
                               isCancelled, options.photoFolder)
        .run();
}

TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const QString& destinationRoot,
                         const QString& journalBase, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled)
{
    const HeldFolder held = HeldFolder::open(TrashFileOps::lexicallyNormal(destinationRoot));
    const auto requireHeld = [&held] {
        if (!held.isAtPath())
            throw PosixError(ENOENT, held.path());
    };
    return TrashPreparationJob(sessionID, groups, held, requireHeld, journalBase, capabilityChecker, progress,
                               isCancelled)
        .run();
}

// The commit reaches the safety copies only through the result folder held for it; `requireHeld`
// throws the refusal that names its drive once that folder is out of reach.
TrashPreparation commit(const TrashPreparation& preparation, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress)
{
    const SafetyCopies copies = SafetyCopies::atPath(preparation);
    const auto requireHeld = [&copies] {
        if (!copies.answering())
            throw copies.unreachableError();
    };
    return TrashCommitJob(preparation, copies, requireHeld, journalBase, trashService, receiptValidator, progress)
        .run();
}

TrashPreparation commit(const TrashPreparation& preparation, const SortOptions& options, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress)
{
    return commit(preparation, options, nullptr, journalBase, trashService, receiptValidator, progress);
}

TrashPreparation commit(const TrashPreparation& preparation, const SortOptions& options,
                        const StoragePreflight::HeldResultFolder* handed, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress)
{
    const QString resultFolder = SafetyCopies::resultFolderOf(preparation);
    std::optional<StoragePreflight::HeldResultFolder> heldNow;
    if (preparation.entries.isEmpty() || !isHandedFolderOf(handed, resultFolder)) {
        const bool recorded = options.madeResultFolder && !preparation.entries.isEmpty()
                              && FileSystem::standardized(options.destinationRoot) == resultFolder
                              && FileSystem::standardized(options.madeResultFolder->folder) == resultFolder;
        if (!recorded)
            return commit(preparation, journalBase, trashService, receiptValidator, progress);
        // Opened once, checked on the drive the session recorded for it; a drive gone or another in
        // its place is refused here, naming it, before anything is journaled.
        handed = &heldNow.emplace(StoragePreflight::holdResultFolder(options));
    }
    // The run's own folder, or the one just held: the copies are read and removed only through it.
    const StoragePreflight::HeldResultFolder& held = *handed;
    const SafetyCopies copies(preparation, held.folder.duplicate(), true);
    const auto requireHeld = [&] {
        if (std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(held))
            throw *gone;
        if (!copies.answering())
            throw copies.unreachableError();
    };
    return TrashCommitJob(preparation, copies, requireHeld, journalBase, trashService, receiptValidator, progress)
        .run();
}

TrashPreparation reload(const TrashPreparation& preparation, const QString& journalBase,
                        const TrashService* receiptLookup, const TrashReceiptValidating* receiptValidator)
{
    if (!journalExists(journalBase, preparation.sessionID)) {
        if (preparation.entries.isEmpty())
            return preparation;
        throw TrashTransactionError::journalCorrupt(DurableTrashJournal::journalPath(journalBase, preparation.sessionID),
                                                    QStringLiteral("die Datei fehlt"));
    }
    DurableTrashJournal journal(journalBase, preparation.sessionID);
    const LatestEntries latest = viewOf(journal, preparation.sessionID).latest;
    TrashPreparation result = preparation;
    // Opened only when an entry waits for a person: read, never written.
    std::optional<SafetyCopies> copies;
    for (TrashEntry& entry : result.entries) {
        if (const auto found = latest.find(entry.id); found != latest.end())
            entry = found->second;
        // An entry in doubt whose files read now as verified is shown as it will go on, so that its
        // confirmation is offered again (the commit journals it so when it takes it up).
        if (entry.state == State::needsReview && latest.count(entry.id) != 0) {
            if (!copies)
                copies.emplace(SafetyCopies::atPath(result));
            if (std::optional<TrashEntry> clear = examinedAgainNow(result, entry, *copies, receiptValidator))
                entry = *clear;
            continue;
        }
        if (entry.state != State::trashIntent)
            continue;
        if (std::optional<TrashEntry> settled = settleInterrupted(entry, receiptLookup, receiptValidator)) {
            entry = *settled;
        } else if (const std::optional<TrashTransactionError> absence =
                       receiptLookup ? absenceOfUntrashedOriginal(entry, *receiptLookup) : std::nullopt) {
            // Its original simply missing at its place, and not in the trash: shown as it will go
            // on, so that its confirmation is offered again; the commit settles the intent once the
            // original is back, and until then names what is missing.
            entry.state = State::stagedVerified;
            entry.message = absence->description();
        } else {
            entry.message = interruptedEntryMessage(entry);
        }
    }
    return result;
}

TrashPreparation markDeferred(const TrashPreparation& preparation, const QString& journalBase)
{
    TrashOperationLock lock(journalBase);
    if (!journalExists(journalBase, preparation.sessionID)) {
        if (preparation.entries.isEmpty())
            return preparation;
        throw TrashTransactionError::journalCorrupt(DurableTrashJournal::journalPath(journalBase, preparation.sessionID),
                                                    QStringLiteral("die Datei fehlt"));
    }
    DurableTrashJournal journal(journalBase, preparation.sessionID);
    const LatestEntries latest = viewOf(journal, preparation.sessionID).latest;
    TrashPreparation result = preparation;
    for (TrashEntry& entry : result.entries) {
        const auto found = latest.find(entry.id);
        if (found == latest.end())
            continue;
        entry = found->second;
        if (entry.state == State::stagedVerified)
            append(journal, entry, State::deferred, preparation.sessionID);
    }
    return result;
}

}  // namespace tavelin::TrashTransactionCoordinator
