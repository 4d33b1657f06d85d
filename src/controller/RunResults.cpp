/*
 * Turns the outcome of an organization phase and the entry states of a trash transaction into the
 * counts to show, and decides whether a commit may go on. Small predicates sort the states;
 * finishesCleanup builds on them, isCommittable on that, and leadsToConfirmation and commitRefusal
 * on both. A new transaction state therefore has to be placed in the predicates first, or every
 * decision above them treats it as out of place.
 */
#include "controller/RunResults.h"

#include <algorithm>

namespace tavelin::RunResults {

namespace {

// Ready means the original is still to be moved; a deferred entry counts the same as a freshly
// verified one.
bool isReady(const TrashEntry& entry)
{
    return entry.state == TrashTransactionState::stagedVerified || entry.state == TrashTransactionState::deferred;
}

// An interrupted commit leaves originals it already moved confirmed: the next commit checks their
// copies again and skips the move.
bool isReadyOrTrashed(const TrashEntry& entry)
{
    return isReady(entry) || entry.state == TrashTransactionState::trashedConfirmed;
}

// The original is confirmed in the trash; its safety copy may still be there.
bool isInTrash(const TrashEntry& entry)
{
    // Overlaps isReadyOrTrashed only in trashedConfirmed: entries in cleanupIntent or stageCleaned
    // are in the trash but no longer fit a commit that moves originals.
    return entry.state == TrashTransactionState::trashedConfirmed ||
           entry.state == TrashTransactionState::cleanupIntent || entry.state == TrashTransactionState::stageCleaned;
}

qint64 countEntries(const TrashPreparation& preparation, bool (*counts)(const TrashEntry&))
{
    return std::count_if(preparation.entries.cbegin(), preparation.entries.cend(), counts);
}

bool isCleaned(const TrashEntry& entry)
{
    return entry.state == TrashTransactionState::stageCleaned;
}

// The organization phase's share of a commit's result: its counts and records, none without one.
SortResult carriedOver(const std::optional<SortResult>& organization)
{
    // Pending, untouched and trashed counts and the errors stay at their defaults; the caller sets
    // those it needs.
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
    // With 3 files pending and 4 deletions decided, 7 are shown as pending.
    result.pendingCount = organization.pendingCount + deletionCount;
    result.untouchedCount = organization.untouchedCount + ignoredPhotoCount;
    result.errors = organization.errors;
    result.records = organization.records;
    return result;
}

SortResult nothingToTrash(const SortResult& organization, qint64 ignoredPhotoCount)
{
    // Pending count and errors are not copied, so a result that has either must go through
    // organizationStopped or they would vanish from the screen.
    SortResult result;
    result.organizedCount = organization.organizedCount;
    result.skippedCount = organization.skippedCount;
    result.untouchedCount = organization.untouchedCount + ignoredPhotoCount;
    result.records = organization.records;
    return result;
}

bool finishesCleanup(const std::optional<TrashPreparation>& preparation)
{
    if (!preparation)
        return false;
    const auto& entries = preparation->entries;
    // An entry waiting for a person keeps its copy; it does not hold up the others' clean-up.
    const auto finishedOrInDoubt = [](const TrashEntry& entry) {
        return isInTrash(entry) || entry.state == TrashTransactionState::needsReview ||
               entry.state == TrashTransactionState::trashIntent;
    };
    const auto copyToRemove = [](const TrashEntry& entry) { return isInTrash(entry) && !isCleaned(entry); };
    // An empty list passes all_of but fails any_of, so it gives false. Entries in stageCleaned,
    // cleanupIntent and needsReview give true; one more in stagedVerified gives false, because an
    // original is still to move.
    return std::all_of(entries.cbegin(), entries.cend(), finishedOrInDoubt) &&
           std::any_of(entries.cbegin(), entries.cend(), copyToRemove);
}

bool isCommittable(const std::optional<TrashPreparation>& preparation)
{
    // Asked first because a clean-up may contain cleanupIntent or needsReview entries, which the
    // rule below rejects. Deferred with trashedConfirmed passes below; stagedVerified with
    // cleanupIntent passes neither.
    if (finishesCleanup(preparation))
        return true;
    return preparation && std::any_of(preparation->entries.cbegin(), preparation->entries.cend(), isReady) &&
           std::all_of(preparation->entries.cbegin(), preparation->entries.cend(), isReadyOrTrashed);
}

bool leadsToConfirmation(const std::optional<TrashPreparation>& preparation)
{
    if (isCommittable(preparation))
        return true;
    // all_of is true for an empty list, so a transaction without entries ends here like a finished
    // one.
    if (!preparation || std::all_of(preparation->entries.cbegin(), preparation->entries.cend(), isCleaned))
        return false;
    // One sign of a begun commit is enough, and a receipt counts in whatever state its entry is.
    // Thus stagedVerified with cleanupIntent opens the screen although it can't be committed, and
    // commitRefusal then gives the reason.
    return std::any_of(preparation->entries.cbegin(), preparation->entries.cend(), [](const TrashEntry& entry) {
        return entry.receipt.has_value() || entry.state == TrashTransactionState::trashIntent ||
               entry.state == TrashTransactionState::trashedConfirmed ||
               entry.state == TrashTransactionState::cleanupIntent;
    });
}

std::optional<QString> commitRefusal(const std::optional<TrashPreparation>& preparation, bool confirmationAccepted,
                                     bool applying)
{
    if (applying)
        return QStringLiteral("Bitte warte, bis der laufende Vorgang beendet ist.");
    if (!preparation || preparation->entries.isEmpty())
        return QStringLiteral("Es gibt keine vorbereitete Papierkorb-Aktion.");
    // Has to come before the doubt check: a fully cleaned transaction is neither a clean-up to
    // finish nor committable, so it would otherwise be reported as needing review under the name
    // of a finished file. The empty list is handled above because all_of would accept it here.
    if (std::all_of(preparation->entries.cbegin(), preparation->entries.cend(), isCleaned))
        return QStringLiteral("Diese Papierkorb-Aktion ist bereits abgeschlossen.");
    // Removing the safety copies of originals already in the trash destroys nothing: no second
    // confirmation is asked for.
    if (finishesCleanup(preparation))
        return std::nullopt;
    if (!isCommittable(preparation)) {
        // The entry in doubt is named, never one that is already cleaned up (unless nothing else is
        // out of place).
        const auto& entries = preparation->entries;
        // For stagedVerified, stageCleaned and needsReview this names the third entry. Without the
        // third it finds nothing, and the second search names the cleaned one.
        auto doubtful = std::find_if(entries.cbegin(), entries.cend(), [](const TrashEntry& entry) {
            return !isReadyOrTrashed(entry) && !isInTrash(entry);
        });
        if (doubtful == entries.cend())
            doubtful = std::find_if(entries.cbegin(), entries.cend(),
                                    [](const TrashEntry& entry) { return !isReadyOrTrashed(entry); });
        // The iterator is valid here: if every entry were ready or trashed, the list would either
        // hold a ready one and be committable, or be all trashedConfirmed and have returned as a
        // clean-up. The name is what follows the last slash; without a slash lastIndexOf gives -1
        // and the whole path is used.
        return TrashTransactionError(TrashTransactionError::Kind::transactionNeedsReview,
                                     doubtful->sourceURL.mid(doubtful->sourceURL.lastIndexOf(QLatin1Char('/')) + 1))
            .description();
    }
    if (!confirmationAccepted)
        return QStringLiteral("Bitte bestätige zuerst die zweite Sicherheitswarnung.");
    return std::nullopt;
}

SortProgress shownRunProgress(SortProgress report, const std::optional<SortProgress>& shown, bool cancelled)
{
    // Only the phase is replaced, the report's counts stay. When nothing was shown yet, or the
    // shown phase is itself finished, preparing is the fallback.
    if (cancelled && report.phase == SortPhase::finished)
        report.phase = shown && shown->phase != SortPhase::finished ? shown->phase : SortPhase::preparing;
    return report;
}

SortProgress commitStarted(const TrashPreparation& preparation)
{
    SortProgress progress;
    progress.phase = SortPhase::verifying;
    progress.totalFiles = preparation.entries.size();
    progress.totalBytes = preparation.totalBytes();
    // The filename field carries a status text here, as no single file is being worked on yet.
    progress.currentFilename = QStringLiteral("Originale und Sicherheitskopien werden erneut geprüft");
    return progress;
}

SortResult commitSucceeded(const TrashPreparation& committed, const std::optional<SortResult>& organization,
                           qint64 ignoredPhotoCount)
{
    SortResult result = carriedOver(organization);
    result.trashedCount = countEntries(committed, isInTrash);
    // Derived by subtraction so that no state is missed: of 5 entries with 3 in stageCleaned, 1 in
    // cleanupIntent and 1 in needsReview, 4 are trashed and 1 is pending.
    result.pendingCount = committed.entries.size() - result.trashedCount;
    result.untouchedCount = (organization ? organization->untouchedCount : 0) + ignoredPhotoCount;
    return result;
}

SortResult commitFailed(const TrashPreparation& reloaded, const std::optional<SortResult>& organization,
                        qint64 ignoredPhotoCount, const QString& errorDescription)
{
    SortResult result = carriedOver(organization);
    // Counted from the entries' states rather than taken as zero, so originals moved before the
    // failure still show as trashed.
    result.trashedCount = countEntries(reloaded, isInTrash);
    result.pendingCount = reloaded.entries.size() - result.trashedCount;
    // Only the files the scan set aside, not the organization's untouched files: the figure a failed
    // commit has always shown (neither the screen nor the report shows it).
    result.untouchedCount = ignoredPhotoCount;
    // The commit's error is the only one listed; carriedOver brings none from the organization
    // phase.
    result.errors = {errorDescription};
    return result;
}

}  // namespace tavelin::RunResults
