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

// Every entry staged and verified or deferred, and at least one: the transaction may be committed
// (the screen also needs the second confirmation and no work in flight).
bool isCommittable(const std::optional<TrashPreparation>& preparation);

// The execution screen while a commit starts: verifying, 0 of the entries and their bytes.
SortProgress commitStarted(const TrashPreparation& preparation);

// After a commit that succeeded, from the transaction it returned.
SortResult commitSucceeded(const TrashPreparation& committed, const std::optional<SortResult>& organization,
                           qint64 ignoredPhotoCount);
// After a commit that failed, from the transaction as the journal shows it afterwards (or as it was
// handed to the commit when the journal cannot be read).
SortResult commitFailed(const TrashPreparation& reloaded, const std::optional<SortResult>& organization,
                        qint64 ignoredPhotoCount, const QString& errorDescription);

}  // namespace tavelin::RunResults
