#pragma once

// The two-step trash transaction of one sort session.
//
// prepare: under the trash lock, plans an entry for every member of the deletion groups (reusing
// what the session's journal already knows), checks every source volume (local, and a real probe
// move to the trash), checks the space, and writes a verified safety copy of every file into
// <destinationRoot>/Sicherheitsablage/<session>/<group>/<entry>/<name>. Originals are only read.
// Before anything else it refuses names the transaction cannot carry (unsupportedItem): over 245
// bytes, or over 247 in NFC, since "<name>.trashinfo" and the staging's "<name>.partial" must fit
// the 255-byte file-name limit.
//
// commit: under the trash lock, after the user's second confirmation, verifies every original and
// every safety copy, then moves the originals to the trash one journaled step at a time, each with
// a checked and validated receipt, and only when no original is left to move removes the safety
// copies. While an original is still to move, any doubt stops the whole commit; the clean-up takes
// each entry on its own (see commit). Nothing is retried or undone automatically.
//
// reload brings a preparation up to date with the journal; markDeferred postpones the staged
// entries. Both read the journal; neither creates one.
//
// prepare and commit each build and run one job over the folders they hold (TrashPreparationJob,
// TrashCommitJob), one method per step.
//
// All four block and must run on a worker thread; progress callbacks are called on that thread.
// Only what the session's journal records is ever acted on: an entry of a preparation (which may
// come from a session document opened from anywhere) that the journal does not know, or whose
// safety copy lies outside the preparation's safety folder, stops commit before anything moves.

#include "execution/trash/SafetyCopyStager.h"
#include "execution/trash/TrashGroupPlanner.h"
#include "execution/trash/TrashModel.h"
#include "execution/trash/TrashServices.h"
#include "photo/PhotoModel.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace tavelin::StoragePreflight {
struct HeldResultFolder;
}

namespace tavelin::TrashTransactionCoordinator {

using ProgressCallback = std::function<void(const SortProgress&)>;

// Throws the first failure: the lock's, the journal's, TrashTransactionError (unsupportedItem,
// multipleHardLinks, unsupportedVolume, insufficientStorage, transactionNeedsReview,
// stagingCollision, stagingChanged, ...), PosixError or OperationCancelled.
// The result folder is held open (StoragePreflight::holdResultFolder: checked on the drive the
// session recorded) and everything prepare writes is made below it through that descriptor; a drive
// gone before the transaction, or before any safety copy, throws the refusal naming it
// (ResumableSortError).
TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                         const QString& journalBase, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled = {});
// The same in the result folder the run was handed (StoragePreflight::prepareHeldResultFolder),
// when `handed` is that of options.destinationRoot: nothing opens the folder again by path, and it is
// checked still to stand at its path (and so on its drive) before anything is journaled, before each
// safety copy and after the last one, refused otherwise naming the drive (ResumableSortError).
// Without one, as above.
TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                         const StoragePreflight::HeldResultFolder* handed, const QString& journalBase,
                         const TrashCapabilityChecking& capabilityChecker, const ProgressCallback& progress,
                         const SafetyCopyStager::CancelCheck& isCancelled = {});
// The same for a result folder without a recorded place: the existing folder at destinationRoot
// is held (nothing is made by path; a missing folder is PosixError).
TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const QString& destinationRoot,
                         const QString& journalBase, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress,
                         const SafetyCopyStager::CancelCheck& isCancelled = {});

// Returns the preparation with every entry stageCleaned, or throws; the journal then tells how far
// it got (see reload). Entries an earlier commit confirmed are not moved again; an entry it left in
// trashIntent is settled first (see reload) and the outcome journaled. While an original is still to
// move, an entry that cannot be settled, or any other doubt, refuses the commit before anything
// moves. Once none is left (now, or after an interrupted commit) only the clean-up remains, and it
// takes each entry on its own: a copy goes once its original's receipt validates again and the copy
// is still the verified file, one already gone is recorded as removed, and the folders prepare made
// for it go when empty; all of it only through the result folder opened once and taken on the drive
// the copies were verified on, and the folders below it opened without following a link (a result
// folder out of reach keeps every copy, in doubt). An entry in doubt (a receipt that no longer validates, a copy changed or
// replaced, an entry already waiting for a person or an interrupted move nobody can settle) keeps
// what it has; the others are still cleaned up, and every entry in doubt is named at the end
// (TrashTransactionError::keptForReview).
// Every read of a safety copy (is it there, is it still the verified file) goes through that one
// result folder too. While originals are still to move, a result folder out of reach (its drive
// gone, or another drive or the disk beneath at its path) refuses the commit before anything is
// journaled, and before each original's move, naming the drive (ResumableSortError).
// This form opens the result folder once at the preparation's path, for a session that recorded no
// place for it.
TrashPreparation commit(const TrashPreparation& preparation, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress);
// The same with the result folder held once and checked against the place the session recorded
// for it (StoragePreflight::holdResultFolder), when options name the preparation's result folder
// and record its place; otherwise as above.
TrashPreparation commit(const TrashPreparation& preparation, const SortOptions& options, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress);
// The same in the result folder handed over from the run that prepared the transaction, when
// `handed` is the preparation's result folder: the commit and its clean-up read and remove the copies
// only through it, checked as above; never the folder opened again by path. Without one (a
// transaction taken up after a restart), as above.
TrashPreparation commit(const TrashPreparation& preparation, const SortOptions& options,
                        const StoragePreflight::HeldResultFolder* handed, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress);

// Each entry replaced by the journal's latest version of it; nothing is written. A preparation with
// entries whose journal is missing is reported (journalCorrupt), never answered with an empty one.
// An entry an interruption left in trashIntent is shown as where its original is now: back in
// stagedVerified when the original is still in place and unchanged, trashedConfirmed with the
// receipt lookup's validated receipt when it is in the trash; otherwise it stays trashIntent with
// a message that names the file and asks for a look. (commit settles such entries the same way
// and journals the outcome.)
TrashPreparation reload(const TrashPreparation& preparation, const QString& journalBase,
                        const TrashService* receiptLookup = nullptr,
                        const TrashReceiptValidating* receiptValidator = nullptr);

// The message of an interrupted entry whose original can be found neither in place nor in the trash.
QString interruptedEntryMessage(const TrashEntry& entry);

// Under the trash lock, journals deferred for every entry whose journaled state is stagedVerified
// and returns the preparation overlaid with the journal's states. An entry the journal holds in
// another state (a concurrent commit's trashedConfirmed, say) is left exactly as the journal has it.
TrashPreparation markDeferred(const TrashPreparation& preparation, const QString& journalBase);

}  // namespace tavelin::TrashTransactionCoordinator
