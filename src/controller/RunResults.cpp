#include "controller/RunResults.h"

#include <algorithm>

namespace tavelin::RunResults {

namespace {

bool isReady(const TrashEntry& entry)
{
    return entry.state == TrashTransactionState::stagedVerified || entry.state == TrashTransactionState::deferred;
}

qint64 countEntries(const TrashPreparation& preparation, bool (*counts)(const TrashEntry&))
{
    return std::count_if(preparation.entries.cbegin(), preparation.entries.cend(), counts);
}

bool isCleaned(const TrashEntry& entry)
{
    return entry.state == TrashTransactionState::stageCleaned;
}

bool isReceipted(const TrashEntry& entry)
{
    return entry.receipt.has_value();
}

// The organization phase's share of a commit's result: its counts and records, none without one.
SortResult carriedOver(const std::optional<SortResult>& organization)
{
    SortResult result;
    if (organization) {
        result.organizedCount = organization->organizedCount;
        result.skippedCount = organization->skippedCount;
        result.records = organization->records;
    }
    return result;
}

}  // namespace

SortResult standardRun(SortResult result, qint64 ignoredPhotoCount)
{
    result.untouchedCount += ignoredPhotoCount;
    return result;
}

SortSessionStatus statusAfter(const SortResult& shown)
{
    return shown.pendingCount == 0 && shown.errors.isEmpty() ? SortSessionStatus::completed : SortSessionStatus::paused;
}

SortResult organizationStopped(const SortResult& organization, qint64 deletionCount, qint64 ignoredPhotoCount)
{
    SortResult result;
    result.organizedCount = organization.organizedCount;
    result.skippedCount = organization.skippedCount;
    result.pendingCount = organization.pendingCount + deletionCount;
    result.untouchedCount = organization.untouchedCount + ignoredPhotoCount;
    result.errors = organization.errors;
    result.records = organization.records;
    return result;
}

SortResult nothingToTrash(const SortResult& organization, qint64 ignoredPhotoCount)
{
    SortResult result;
    result.organizedCount = organization.organizedCount;
    result.skippedCount = organization.skippedCount;
    result.untouchedCount = organization.untouchedCount + ignoredPhotoCount;
    result.records = organization.records;
    return result;
}

bool isCommittable(const std::optional<TrashPreparation>& preparation)
{
    return preparation && !preparation->entries.isEmpty() &&
           std::all_of(preparation->entries.cbegin(), preparation->entries.cend(), isReady);
}

SortProgress commitStarted(const TrashPreparation& preparation)
{
    SortProgress progress;
    progress.phase = SortPhase::verifying;
    progress.totalFiles = preparation.entries.size();
    progress.totalBytes = preparation.totalBytes();
    progress.currentFilename = QStringLiteral("Originale und Sicherheitskopien werden erneut geprüft");
    return progress;
}

SortResult commitSucceeded(const TrashPreparation& committed, const std::optional<SortResult>& organization,
                           qint64 ignoredPhotoCount)
{
    SortResult result = carriedOver(organization);
    result.pendingCount = std::max<qint64>(0, committed.entries.size() - countEntries(committed, isCleaned));
    result.trashedCount = countEntries(committed, isReceipted);
    result.untouchedCount = (organization ? organization->untouchedCount : 0) + ignoredPhotoCount;
    return result;
}

SortResult commitFailed(const TrashPreparation& reloaded, const std::optional<SortResult>& organization,
                        qint64 ignoredPhotoCount, const QString& errorDescription)
{
    SortResult result = carriedOver(organization);
    result.pendingCount = reloaded.entries.size() - countEntries(reloaded, isCleaned);
    result.trashedCount = countEntries(reloaded, isReceipted);
    // Only the files the scan set aside, not the organization's untouched files: the figure a failed
    // commit has always shown (neither the screen nor the report shows it).
    result.untouchedCount = ignoredPhotoCount;
    result.errors = {errorDescription};
    return result;
}

}  // namespace tavelin::RunResults
