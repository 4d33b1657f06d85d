#pragma once

// What the completed screen shows after a run, a staging or a trash commit, and when a prepared
// transaction may be committed: pure functions of the outcome and the values captured for it.

#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"
#include "session/SortSession.h"

#include <optional>

namespace tavelin::RunResults {

// A copy or move run: the executor's result, with the scanned files that are neither JPEG nor RAW
// counted as untouched.
SortResult standardRun(SortResult result, qint64 ignoredPhotoCount);

// The status a finished run or organization phase is saved with: completed only when nothing is
// pending and nothing failed.
SortSessionStatus statusAfter(const SortResult& shown);

// The organization phase left errors or pending files: nothing is staged, and the deletions count
// as pending.
SortResult organizationStopped(const SortResult& organization, qint64 deletionCount, qint64 ignoredPhotoCount);
// The organization phase succeeded and nothing was decided for deletion.
SortResult nothingToTrash(const SortResult& organization, qint64 ignoredPhotoCount);

// No original is left to move and at least one safety copy of an original confirmed in the trash is
// still to be removed (a commit interrupted after its last confirmation or while it cleaned up, also
// with entries waiting for a person): committing finishes the clean-up, which destroys nothing and
// leaves the entries in doubt as they are.
bool finishesCleanup(const std::optional<TrashPreparation>& preparation);

// Every entry staged and verified, deferred or already confirmed in the trash (by a commit that was
// interrupted), and at least one still to move, or a clean-up still to finish: the transaction may
// be committed (the screen also needs no work in flight and, while an original is still to move, the
// second confirmation).
bool isCommittable(const std::optional<TrashPreparation>& preparation);

// Whether a transaction a resumed session carries opens its confirmation screen: it can be
// committed, or a commit went on partway (an original in the trash, an entry between intent and
// confirmation) and the transaction is not finished.
bool leadsToConfirmation(const std::optional<TrashPreparation>& preparation);

// Why the commit cannot go on now, or nothing when it can: work in flight, no transaction, a
// finished one, an entry in doubt (named), or the missing second confirmation (not asked for when
// only the clean-up is left), in this order.
std::optional<QString> commitRefusal(const std::optional<TrashPreparation>& preparation, bool confirmationAccepted,
                                     bool applying);

// A run's progress report as the execution screen shows it. The executor closes every run with a
// report in phase finished, also one stopped by a cancel; a cancelled run keeps the phase it was
// in (the one shown), so its screen never reads "Fertig" before the completed screen says what
// happened.
SortProgress shownRunProgress(SortProgress report, const std::optional<SortProgress>& shown, bool cancelled);

// The execution screen while a commit starts: verifying, 0 of the entries and their bytes.
SortProgress commitStarted(const TrashPreparation& preparation);

// The deletions of a commit's result are counted once each: trashed when the journal has the
// original confirmed in the trash (its safety copy removed or not), pending otherwise (still to move,
// or waiting for a person), so the two add up to the transaction's files.

// After a commit that succeeded, from the transaction it returned.
SortResult commitSucceeded(const TrashPreparation& committed, const std::optional<SortResult>& organization,
                           qint64 ignoredPhotoCount);
// After a commit that failed, from the transaction as the journal shows it afterwards (or as it was
// handed to the commit when the journal cannot be read).
SortResult commitFailed(const TrashPreparation& reloaded, const std::optional<SortResult>& organization,
                        qint64 ignoredPhotoCount, const QString& errorDescription);

}  // namespace tavelin::RunResults
