/*
 * Checks the rules that turn the state of a trash transaction and the outcome of a run into what
 * the user is shown. Helpers build transactions from entry states and a fixed organization result,
 * and tables then run them through the functions of RunResults. One group decides whether a
 * transaction can be committed and with which words it is refused, another forms the counts and
 * session status after a run or commit, and the last picks the progress shown for a cancelled run.
 * The tests work on values alone and touch no files, so a state left by a crash is simply written
 * down as a list of entries.
 */
#include "controller/RunResults.h"

#include <gtest/gtest.h>

using namespace tavelin;

namespace {

using State = TrashTransactionState;

// Gives each entry a fresh id and a path made from it, so entries of one transaction never share a
// source. Tests that check a file name in a message set sourceURL themselves afterwards.
TrashEntry entry(State state, qint64 size = 100, bool receipted = false)
{
    TrashEntry e;
    e.id = QUuid::createUuid();
    e.sourceURL = QStringLiteral("/p/%1.JPG").arg(e.id.toString(QUuid::Id128));
    e.sourceIdentity.size = size;
    e.state = state;
    // The receipt is set apart from the state on purpose: an entry can carry one and still be in
    // doubt, as the needsReview row with a receipt further down does.
    if (receipted)
        e.receipt = TrashReceipt{e.sourceURL, QStringLiteral("/home/a/.local/share/Trash/files/x"), 0, e.sourceIdentity};
    return e;
}

TrashPreparation preparation(QList<TrashEntry> entries)
{
    TrashPreparation p;
    p.sessionID = QUuid::createUuid();
    p.stagingRoot = QStringLiteral("/r/Sicherheitsablage/s");
    p.entries = std::move(entries);
    return p;
}

// The fixed starting point of the count checks. Its 3 untouched files plus the 5 passed in by the
// tests make the 8 they expect; pendingCount and errors stay at their defaults.
SortResult organization()
{
    SortResult r;
    r.organizedCount = 4;
    r.skippedCount = 2;
    r.untouchedCount = 3;
    r.records = {ExecutionRecord{"/p/a.jpg", "/r/a.jpg", ExecutionActionStatus::completed, 9, std::nullopt}};
    return r;
}

// Also requires retainedDiscardCount to be 0 for every outcome checked here. The name goes into
// each message because the callers set no trace of their own.
void expectCounts(const SortResult& r, qint64 organized, qint64 skipped, qint64 pending, qint64 trashed, qint64 untouched,
                  const QStringList& errors, qsizetype records, const char* name)
{
    EXPECT_EQ(r.organizedCount, organized) << name;
    EXPECT_EQ(r.skippedCount, skipped) << name;
    EXPECT_EQ(r.pendingCount, pending) << name;
    EXPECT_EQ(r.trashedCount, trashed) << name;
    EXPECT_EQ(r.retainedDiscardCount, 0) << name;
    EXPECT_EQ(r.untouchedCount, untouched) << name;
    EXPECT_EQ(r.errors, errors) << name;
    EXPECT_EQ(r.records.size(), records) << name;
}

}  // namespace

// A missing transaction and one without entries are both refused, so "no entry is in the way" is
// not enough by itself. A deferred entry can be committed beside a staged one, but not beside one
// already cleaned.
TEST(RunResults, CommittableOnlyWhenEveryEntryIsReady)
{
    struct Case {
        const char* name;
        std::optional<TrashPreparation> preparation;
        bool committable;
    };
    const Case cases[] = {
        {"no transaction", std::nullopt, false},
        {"no entries", preparation({}), false},
        {"one needs review", preparation({entry(State::stagedVerified), entry(State::needsReview)}), false},
        {"one trashed after an interrupted commit: only its clean-up is left",
         preparation({entry(State::trashedConfirmed, 1, true)}), true},
        {"one already cleaned", preparation({entry(State::deferred), entry(State::stageCleaned)}), false},
        {"staged and deferred", preparation({entry(State::stagedVerified), entry(State::deferred)}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunResults::isCommittable(c.preparation), c.committable) << c.name;

    // Progress starts with nothing done out of 2 files, deferred ones included, and the byte total
    // is the sum of the source sizes: 1000 + 24 = 1024.
    const SortProgress start = RunResults::commitStarted(preparation({entry(State::stagedVerified, 1000), entry(State::deferred, 24)}));
    EXPECT_EQ(start, (SortProgress{SortPhase::verifying, 0, 2, 0, 1024,
                                   QStringLiteral("Originale und Sicherheitskopien werden erneut geprüft"), 0}));
}

TEST(RunResults, ShownResultsByOutcome)
{
    // A run that broke off: one file pending and one error. That is what makes the status paused
    // below, while the same counts with nothing pending and no error give completed.
    SortResult run = organization();
    run.pendingCount = 1;
    run.errors = {"b.jpg: Der Vorgang wurde abgebrochen."};
    expectCounts(RunResults::standardRun(run, 5), 4, 2, 1, 0, 8, run.errors, 1, "standard run");
    EXPECT_EQ(RunResults::statusAfter(RunResults::standardRun(run, 5)), SortSessionStatus::paused);
    EXPECT_EQ(RunResults::statusAfter(RunResults::standardRun(organization(), 5)), SortSessionStatus::completed);

    // The 3 deletions that were not reached join the file already pending, 1 + 3 = 4, and the
    // run's own error is kept.
    const SortResult stopped = RunResults::organizationStopped(run, 3, 5);
    expectCounts(stopped, 4, 2, 4, 0, 8, run.errors, 1, "organization stopped: the deletions stay pending");
    EXPECT_EQ(RunResults::statusAfter(stopped), SortSessionStatus::paused);
    const SortResult nothing = RunResults::nothingToTrash(organization(), 5);
    expectCounts(nothing, 4, 2, 0, 0, 8, {}, 1, "nothing to trash");
    EXPECT_EQ(RunResults::statusAfter(nothing), SortSessionStatus::completed);

    const TrashPreparation done = preparation({entry(State::stageCleaned, 1, true), entry(State::stageCleaned, 1, true)});
    expectCounts(RunResults::commitSucceeded(done, organization(), 5), 4, 2, 0, 2, 8, {}, 1, "commit after a run");
    // After a restart there is no organization result to build on: organized, skipped and records
    // are empty, untouched is just the 5 passed in, and the 2 trashed files come from the entries
    // alone.
    expectCounts(RunResults::commitSucceeded(done, std::nullopt, 5), 0, 0, 0, 2, 5, {}, 0, "commit after a restart");

    // Each deletion counts once: trashed while its original is confirmed in the trash (copy removed
    // or not), pending otherwise, so the two add up to the files.
    const TrashPreparation partway = preparation({entry(State::stageCleaned, 1, true), entry(State::trashedConfirmed, 1, true),
                                                  entry(State::needsReview)});
    const QString error = QStringLiteral("Das Original „c.JPG“ wurde seit der Sicherheitskopie verändert.");
    // Two of the three originals are in the trash, one with its copy removed and one without, so
    // trashed is 2 and the entry needing review is the 1 pending. The message passed in becomes
    // the only error.
    const SortResult failed = RunResults::commitFailed(partway, organization(), 5, error);
    expectCounts(failed, 4, 2, 1, 2, 5, {error}, 1, "commit failed partway");
    EXPECT_EQ(RunResults::statusAfter(failed), SortSessionStatus::paused);
    struct Case {
        const char* name;
        QList<TrashEntry> entries;
        qint64 trashed;
    };
    // The state decides and not the receipt: the needsReview entry has a receipt and still counts
    // as pending. A clean-up intent counts as trashed, since it follows the confirmation, whereas
    // a trash intent does not.
    const Case cases[] = {
        {"every original in the trash, no copy removed yet",
         {entry(State::trashedConfirmed, 1, true), entry(State::trashedConfirmed, 1, true),
          entry(State::cleanupIntent, 1, true)},
         3},
        {"one original in doubt after its move",
         {entry(State::stageCleaned, 1, true), entry(State::needsReview, 1, true), entry(State::stageCleaned, 1, true)}, 2},
        {"nothing moved", {entry(State::stagedVerified), entry(State::deferred), entry(State::trashIntent)}, 0},
    };
    for (const Case& c : cases) {
        const SortResult shown = RunResults::commitFailed(preparation(c.entries), std::nullopt, 0, error);
        EXPECT_EQ(shown.trashedCount, c.trashed) << c.name;
        // Guards against an entry being counted twice or dropped when a state is added: 2 trashed
        // and 1 pending must again make 3 entries.
        EXPECT_EQ(shown.trashedCount + shown.pendingCount, c.entries.size()) << c.name;
    }
}

// A commit stopped partway (a crash, a power cut) leaves some originals confirmed in the trash: the
// rest can still be committed, and what cannot be says why.
TEST(RunResults, CommittableRuleOverMixedEntryStates)
{
    // The end shared by the refusals that name a file; each row puts the quoted file name in
    // front.
    const QString needsReviewOf = QStringLiteral(" benötigt eine manuelle Prüfung. Es wird nichts automatisch fortgesetzt.");
    struct Case {
        const char* name;
        QList<TrashEntry> entries;
        bool committable;
        bool opensConfirmation;  // when a resumed session carries it
        QString refusal;         // with the second confirmation ticked; empty: none
    };
    // Two entries in doubt with fixed names, one stopped between intent and confirmation and one
    // marked for review. The different names show which entry a refusal picked.
    TrashEntry doubtful = entry(State::trashIntent);
    doubtful.sourceURL = QStringLiteral("/p/IMG_7.JPG");
    TrashEntry reviewed = entry(State::needsReview);
    reviewed.sourceURL = QStringLiteral("/p/IMG_8.JPG");
    // In these rows a doubt blocks the commit while a staged original still waits, but not when
    // only copies of confirmed originals are left to remove. Opening the confirmation is a
    // separate question: two rows open it although the commit is refused, and both have an
    // original already in the trash, unlike the row "one needs review", which does not open it.
    const Case cases[] = {
        {"staged and deferred", {entry(State::stagedVerified), entry(State::deferred)}, true, true, {}},
        {"first confirmed, the rest staged",
         {entry(State::trashedConfirmed, 1, true), entry(State::stagedVerified), entry(State::stagedVerified)}, true, true,
         {}},
        {"confirmed and deferred", {entry(State::deferred), entry(State::trashedConfirmed, 1, true)}, true, true, {}},
        // Every original is in the trash: what is left removes safety copies only and can be finished.
        {"killed after the last confirmation",
         {entry(State::trashedConfirmed, 1, true), entry(State::trashedConfirmed, 1, true)}, true, true, {}},
        {"killed after a clean-up intent",
         {entry(State::stageCleaned, 1, true), entry(State::cleanupIntent, 1, true), entry(State::trashedConfirmed, 1, true)},
         true, true, {}},
        {"killed after a removed copy",
         {entry(State::stageCleaned, 1, true), entry(State::stageCleaned, 1, true), entry(State::cleanupIntent, 1, true)},
         true, true, {}},
        // The clean-up stopped at an original it could not prove in the trash (and was interrupted,
        // or a copy could not go): the other copies can still go, the doubt keeps its copy.
        {"clean-up stopped at a doubt",
         {entry(State::stageCleaned, 1, true), reviewed, entry(State::trashedConfirmed, 1, true)}, true, true, {}},
        {"clean-up stopped at an interrupted move nobody can settle",
         {doubtful, entry(State::cleanupIntent, 1, true)}, true, true, {}},
        // Only the doubt is left: nothing can be committed, and the file is named, not the first one
        // already cleaned up.
        {"only the doubt left", {entry(State::stageCleaned, 1, true), reviewed}, false, true,
         QStringLiteral("„IMG_8.JPG“") + needsReviewOf},
        {"left between intent and confirmation",
         {entry(State::trashedConfirmed, 1, true), doubtful, entry(State::stagedVerified)}, false, true,
         QStringLiteral("„IMG_7.JPG“") + needsReviewOf},
        {"one needs review", {entry(State::stagedVerified), reviewed}, false, false,
         QStringLiteral("„IMG_8.JPG“") + needsReviewOf},
        {"finished", {entry(State::stageCleaned, 1, true), entry(State::stageCleaned, 1, true)}, false, false,
         QStringLiteral("Diese Papierkorb-Aktion ist bereits abgeschlossen.")},
        {"no entries", {}, false, false, QStringLiteral("Es gibt keine vorbereitete Papierkorb-Aktion.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrashPreparation p = preparation(c.entries);
        EXPECT_EQ(RunResults::isCommittable(p), c.committable);
        EXPECT_EQ(RunResults::leadsToConfirmation(p), c.opensConfirmation);
        EXPECT_EQ(RunResults::commitRefusal(p, true, false).value_or(QString()), c.refusal);
        // The line above reads a missing refusal and an empty one alike. This one tells them apart
        // and ties the two functions together: there is a refusal exactly when the transaction is
        // not committable.
        EXPECT_EQ(RunResults::commitRefusal(p, true, false).has_value(), !c.committable);
    }

    // A committable transaction waits for the tick and for work in flight, and says which.
    const TrashPreparation ready = preparation({entry(State::trashedConfirmed, 1, true), entry(State::stagedVerified)});
    // The second argument is the tick on the confirmation and the third says whether work is in
    // flight. A staged entry is still to be moved, so the tick is required here.
    EXPECT_EQ(RunResults::commitRefusal(ready, false, false),
              QStringLiteral("Bitte bestätige zuerst die zweite Sicherheitswarnung."));
    EXPECT_EQ(RunResults::commitRefusal(ready, true, true),
              QStringLiteral("Bitte warte, bis der laufende Vorgang beendet ist."));
    // No transaction at all gets the same words as one without entries in the table above.
    EXPECT_EQ(RunResults::commitRefusal(std::nullopt, true, false),
              QStringLiteral("Es gibt keine vorbereitete Papierkorb-Aktion."));
    // Finishing the clean-up destroys nothing: it asks for no second confirmation, but still waits
    // for work in flight.
    const TrashPreparation cleanup = preparation({entry(State::stageCleaned, 1, true), entry(State::cleanupIntent, 1, true)});
    EXPECT_EQ(RunResults::commitRefusal(cleanup, false, false), std::nullopt);
    EXPECT_EQ(RunResults::commitRefusal(cleanup, false, true),
              QStringLiteral("Bitte warte, bis der laufende Vorgang beendet ist."));
}

// The executor ends every run with a report in phase finished, a cancelled one too; the execution
// screen of a cancelled run keeps the phase it showed.
TEST(RunResults, CancelledRunNeverShowsFinished)
{
    struct Case {
        const char* name;
        SortPhase reported;
        std::optional<SortPhase> shown;
        bool cancelled;
        SortPhase expected;
    };
    const Case cases[] = {
        {"finished run", SortPhase::finished, SortPhase::copying, false, SortPhase::finished},
        {"cancelled while copying", SortPhase::finished, SortPhase::copying, true, SortPhase::copying},
        {"cancelled while moving", SortPhase::finished, SortPhase::moving, true, SortPhase::moving},
        {"cancelled before anything was shown", SortPhase::finished, std::nullopt, true, SortPhase::preparing},
        {"a copy report after the cancel", SortPhase::copying, SortPhase::copying, true, SortPhase::copying},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report is ahead of what was shown: 3 files and 300 bytes against 2 and 250, and 0
        // against 10 in the last field. A result that took any of these figures from the old
        // progress would differ.
        SortProgress report{c.reported, 3, 6, 300, 600, QStringLiteral("IMG_3.JPG"), 0};
        std::optional<SortProgress> shown;
        if (c.shown)
            shown = SortProgress{*c.shown, 2, 6, 250, 600, QStringLiteral("IMG_3.JPG"), 10};
        const SortProgress result = RunResults::shownRunProgress(report, shown, c.cancelled);
        EXPECT_EQ(result.phase, c.expected);
        // Only the phase may differ from the report, so the expected phase is put into it and the
        // two are compared whole.
        report.phase = c.expected;
        EXPECT_EQ(result, report);  // the figures are the report's
    }
}
