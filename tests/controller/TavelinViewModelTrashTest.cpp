// A trash transaction a saved session carries: its confirmation screen, the commit after the second
// confirmation, the deferral (exclusive, shown as busy) and the completed screen's way back to it.
#include "ViewModelFixture.h"

#include "controller/SortReport.h"
#include "execution/ResumableSortError.h"
#include "execution/trash/DurableTrashJournal.h"
#include "platform/DurableIO.h"
#include "support/CaseRows.h"
#include "support/TrashReceipts.h"

#include <QFile>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The alert for a commit without the second confirmation. It is shared because some tests expect
// exactly this text and another must see a different one, when the tick is given and something
// else stands in the way.
const QString confirmFirst = QStringLiteral("Bitte bestätige zuerst die zweite Sicherheitswarnung.");

// A paused session of /saved with five decided JPEGs, the three discarded ones staged as `states`.
SortSession carrying(const QList<TrashTransactionState>& states)
{
    // This file's commits count bytes: ten per entry keeps its expected totals small and exact.
    SortSession s = sessionCarryingTrash(states, 5);
    // With three entries the progress total becomes 3 × 10 = 30 bytes, the number the commit test
    // expects.
    for (TrashEntry& entry : s.trashPreparation->entries)
        entry.sourceIdentity.size = 10;
    return s;
}

// What reading a trash journal with one changed byte throws, for real.
std::exception_ptr damagedJournalError(const ScratchDir& dir, const QUuid& sessionID, QString* journalPath)
{
    {
        // The inner block ends the journal object's life before its file is read and rewritten
        // below.
        DurableTrashJournal journal(dir.path(), sessionID);
        TrashEntry entry;
        entry.id = QUuid::createUuid();
        entry.sourceURL = QStringLiteral("/saved/Hochzeit/IMG_1.JPG");
        entry.stagingURL = QStringLiteral("/saved/Ergebnis/Sicherheitsablage/x/IMG_1.JPG");
        journal.append(TrashTransactionState::planned, entry, sessionID);
        journal.append(TrashTransactionState::stagedVerified, entry, sessionID);
        *journalPath = journal.path();
    }
    QByteArray bytes = DurableIO::readFile(*journalPath);
    // Replaces one letter by its capital, so the file keeps its length and its layout. What no
    // longer fits is the content of the second record, which the journal's checksum chain covers.
    const qsizetype at = bytes.indexOf("stagedVerified");
    bytes[at] = 'S';
    QFile file(*journalPath);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    try {
        DurableTrashJournal(dir.path(), sessionID).records();
    } catch (...) {
        // Keeps the exception that the real reader threw, so that the fake can raise the same one
        // later. The test then checks the alert against a genuine message and not an invented one.
        return std::current_exception();
    }
    ADD_FAILURE() << "the changed journal was read";
    return {};
}

// Offers two ways to a trash transaction: `resume()` takes it from a saved session,
// `chooseOrganizeAndTrash()` reviews photos up to the point where `applySort()` can prepare one.
// `commit()` then gives the second confirmation and waits for the result. The helpers use fatal
// assertions, which end only the helper itself, so a test that must not go on after a failure has
// to check for it.
class TrashTest : public ViewModelFixture {
protected:
    void TearDown() override
    {
        // A test that failed early may leave the deferral waiting at its gate. Opening it lets
        // that work end, so that settling does not wait for something that cannot finish.
        if (fakes.execution->deferGate)
            fakes.execution->deferGate->open();
        fakes.settle();
    }

    // Resumes `session` at start-up and lets its journal reload answer.
    void resume(const SortSession& session)
    {
        // Set before `make()`, because the view model looks for an unfinished session when it
        // starts.
        fakes.store->latestIncomplete = session;
        fakes.store->autoRelease = true;
        make();
        ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
        vm->resumeSavedSession();
        // The saved states are provisional until the journal has been read again. Settling here
        // means that a test acts on the journal's answer, not on the snapshot's.
        fakes.settle();
    }

    // A fresh window with organize-and-trash open, three JPEGs reviewed as `decisions`, the mode
    // chosen and its storage check answered.
    void chooseOrganizeAndTrash(const QList<PhotoDecision>& decisions)
    {
        vm.reset();
        fakes = FakeServices();
        // Has to be set before the review builds the view model; the policy otherwise turns the
        // mode chosen below into safe copy.
        fakes.allowOrganizeAndTrash = true;
        review(threeJpegs(), false);
        for (PhotoDecision decision : decisions)
            decide(decision);
        vm->selectOperationMode(SortOperationMode::organizeAndTrash);
        ASSERT_EQ(vm->selectedOperationMode(), SortOperationMode::organizeAndTrash);
        vm->beginCompletionFlow();
        // `applySort()` is called by the tests that follow, so the storage check must have
        // answered before this helper returns.
        ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
    }

    void commit()
    {
        // Gives the tick each time, since the view model does not carry it over from one visit to
        // the confirmation to the next.
        vm->setTrashCommitConfirmationAccepted(true);
        vm->commitPreparedTrash();
        ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
        fakes.settle();
    }
};

}  // namespace

// Walks the whole path: the saved transaction opens its confirmation, a commit without the tick is
// refused, and one with it runs to the completed screen.
TEST_F(TrashTest, CommitFromASavedSession)
{
    // Mixes the two states in which a copy waits for its commit. Deferred entries have to be taken
    // along, so all three files are expected in the trash.
    SortSession saved = carrying({TrashTransactionState::deferred, TrashTransactionState::stagedVerified,
                                  TrashTransactionState::deferred});
    ResultFolderPlace place;
    place.folder = saved.destinationFolder.value_or(QString());
    place.device = QStringLiteral("8:17");
    saved.resultFolderPlace = place;
    resume(saved);
    ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);
    EXPECT_FALSE(vm->trashCommitConfirmationAccepted());
    EXPECT_FALSE(vm->canCommitTrash());
    EXPECT_EQ(vm->trashFileCount(), 3);

    // Asked for without the tick: the view model has to refuse by itself and say why, even if a
    // screen failed to disable its button. Neither the route nor the commit count may change.
    vm->commitPreparedTrash();
    EXPECT_EQ(vm->alertMessage(), confirmFirst);
    EXPECT_EQ(vm->route(), AppRoute::trashConfirmation);
    EXPECT_EQ(fakes.execution->commits.load(), 0);
    vm->setAlertMessage(std::nullopt);

    vm->setTrashCommitConfirmationAccepted(true);
    EXPECT_TRUE(vm->canCommitTrash());
    vm->commitPreparedTrash();
    EXPECT_EQ(vm->route(), AppRoute::executing);
    ASSERT_TRUE(vm->sortProgress().has_value());
    EXPECT_EQ(vm->sortProgress()->currentFilename, QStringLiteral("Originale und Sicherheitskopien werden erneut geprüft"));
    EXPECT_EQ(vm->sortProgress()->totalFiles, 3);
    EXPECT_EQ(vm->sortProgress()->totalBytes, 30);
    // The session is saved as running before the result is in. If the process ended now, the next
    // start would find a commit that had begun and ask the journal how far it came.
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::running);
    ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
    fakes.settle();

    EXPECT_EQ(vm->route(), AppRoute::completed);
    ASSERT_TRUE(vm->lastResult().has_value());
    EXPECT_EQ(vm->lastResult()->trashedCount, 3);
    EXPECT_EQ(vm->lastResult()->pendingCount, 0);
    EXPECT_TRUE(vm->lastResult()->errors.isEmpty());
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::completed);
    EXPECT_EQ(fakes.execution->lastJournalBase, QStringLiteral("/store"));
    // The copies are reached through the result folder held on the place the session recorded.
    EXPECT_EQ(fakes.execution->lastCommitOptions.destinationRoot, place.folder);
    EXPECT_EQ(fakes.execution->lastCommitOptions.madeResultFolder, std::optional(place));
    EXPECT_FALSE(vm->alertMessage().has_value());
}

// A commit that throws still ends on the completed screen, with the error in the result. What
// became of each file is read again from the journal, because the exception cannot tell how far
// the work came.
TEST_F(TrashTest, FailedCommitEndsPausedWithTheJournalsState)
{
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}));
    fakes.execution->commitError = std::make_exception_ptr(PosixError(5, QStringLiteral("/saved/Hochzeit/IMG_1.JPG")));
    // Installed after resuming, so only the reload that follows the failed commit sees the changed
    // entry. At the start all three were still staged.
    fakes.execution->reloaded = [](TrashPreparation p) {
        p.entries[0].state = TrashTransactionState::needsReview;
        return p;
    };
    // Resuming has already read the journal once or more, so the test counts from here and expects
    // one further reload.
    const int reloadsBefore = fakes.execution->reloads.load();
    commit();
    EXPECT_EQ(vm->route(), AppRoute::completed);
    EXPECT_EQ(fakes.execution->reloads.load(), reloadsBefore + 1);
    EXPECT_EQ(vm->trashPreparation()->entries[0].state, TrashTransactionState::needsReview);
    ASSERT_EQ(vm->lastResult()->errors.size(), 1);
    EXPECT_FALSE(vm->lastResult()->errors[0].isEmpty());
    // The entry that needs review counts as pending like the two staged ones: nothing reached the
    // trash, so 3 are left and 0 are trashed.
    EXPECT_EQ(vm->lastResult()->pendingCount, 3);
    EXPECT_EQ(vm->lastResult()->trashedCount, 0);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::paused);
    EXPECT_FALSE(vm->alertMessage().has_value());

    // The transaction is no longer committable: "Fortsetzen" leads to the storage check.
    vm->retryPendingSort();
    EXPECT_EQ(vm->route(), AppRoute::confirmation);
    EXPECT_TRUE(vm->isCheckingStorage());
}

TEST_F(TrashTest, DeferralIsExclusiveAndLeadsToTheResumeOffer)
{
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}));
    // Holds the deferral open, so the calls below meet a view model that is really busy.
    fakes.execution->deferGate = std::make_shared<Gate>();
    vm->deferPreparedTrash();
    EXPECT_TRUE(vm->isApplying());
    // Both this second deferral and the commit below must be ignored while the first is running.
    // The counters at the end show one deferral and no commit.
    vm->deferPreparedTrash();
    // With the tick given, the running deferral is the only thing left that can keep the commit
    // locked.
    vm->setTrashCommitConfirmationAccepted(true);
    EXPECT_FALSE(vm->canCommitTrash());
    vm->commitPreparedTrash();
    EXPECT_EQ(vm->route(), AppRoute::trashConfirmation);
    fakes.execution->deferGate->open();
    ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
    fakes.settle();
    EXPECT_EQ(fakes.execution->deferrals.load(), 1);
    EXPECT_EQ(fakes.execution->commits.load(), 0);
    EXPECT_EQ(vm->route(), AppRoute::welcome);
    EXPECT_TRUE(vm->showResumeChoice());
    EXPECT_EQ(vm->resumableSessionDescription(), QStringLiteral("5 Dateien entschieden · Hochzeit"));
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::paused);
    // The session saved last must already carry the new states, since the offer to resume is made
    // from it.
    for (const TrashEntry& entry : fakes.store->snapshotsAsked.last().trashPreparation->entries)
        EXPECT_EQ(entry.state, TrashTransactionState::deferred);
}

TEST_F(TrashTest, ResumingTheDeferredSessionKeepsItsResult)
{
    resume(carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                     TrashTransactionState::stagedVerified}));
    // A failed commit whose journal still shows every entry staged: back to the confirmation.
    fakes.execution->commitError = std::make_exception_ptr(PosixError(5, QStringLiteral("/x")));
    // The fake journal still answers with three staged entries, so unlike the failed commit with
    // an entry in doubt, the transaction can be committed again and retrying leads to its
    // confirmation.
    commit();
    ASSERT_TRUE(vm->lastResult().has_value());
    vm->retryPendingSort();
    ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);
    // The tick given for the failed attempt must not count for the next one; the user confirms
    // again.
    EXPECT_FALSE(vm->trashCommitConfirmationAccepted());
    vm->deferPreparedTrash();
    ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
    vm->resumeSavedSession();
    EXPECT_EQ(vm->route(), AppRoute::trashConfirmation);
    // The result of the failed commit is still there after putting the session aside and taking it
    // up again in the same window.
    EXPECT_TRUE(vm->lastResult().has_value());
}

TEST_F(TrashTest, DeferralFailureAlertsAndStays)
{
    resume(carrying({TrashTransactionState::deferred}));
    // Makes writing the deferral fail. The session must then not be offered as put aside, because
    // its journal does not say so; the user stays on the confirmation with an alert.
    fakes.execution->deferError = std::make_exception_ptr(PosixError(5, QStringLiteral("/store/j")));
    vm->deferPreparedTrash();
    ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
    fakes.settle();
    EXPECT_TRUE(vm->alertMessage().has_value());
    EXPECT_EQ(vm->route(), AppRoute::trashConfirmation);
    EXPECT_FALSE(vm->showResumeChoice());
}

// Tests the commit lock as a table of entry states, tick and running work. Originals still to be
// trashed need the tick, a left-over clean-up does not, and running work locks both.
TEST_F(TrashTest, CanCommitTrash)
{
    struct Case {
        const char* name;
        // No value means that the session has no transaction at all, while an empty list is a
        // transaction without entries. Neither can be committed, but only the second has a safety
        // folder to show.
        std::optional<QList<TrashTransactionState>> states;
        bool toggle;
        bool applying;
        bool expected;
    };
    using S = TrashTransactionState;
    const Case cases[] = {
        {"no transaction", std::nullopt, true, false, false},
        {"no entries", QList<S>{}, true, false, false},
        {"one needs review", QList<S>{S::needsReview}, true, false, false},
        {"one trashed: its clean-up is left", QList<S>{S::trashedConfirmed}, true, false, true},
        // Removing the copies of originals in the trash destroys nothing: no tick is asked for.
        {"only the clean-up left, no tick", QList<S>{S::stageCleaned, S::cleanupIntent, S::trashedConfirmed}, false,
         false, true},
        {"only the clean-up left, work in flight", QList<S>{S::stageCleaned, S::trashedConfirmed}, false, true, false},
        // An entry in doubt keeps its copy; it does not hold up the clean-up of the others.
        {"the clean-up left beside an entry in doubt", QList<S>{S::needsReview, S::cleanupIntent, S::trashedConfirmed},
         false, false, true},
        {"only an entry in doubt left", QList<S>{S::needsReview, S::stageCleaned}, true, false, false},
        {"finished", QList<S>{S::stageCleaned, S::stageCleaned}, true, false, false},
        {"toggle off", QList<S>{S::stagedVerified}, false, false, false},
        {"work in flight", QList<S>{S::stagedVerified}, true, true, false},
        {"staged and deferred", QList<S>{S::stagedVerified, S::deferred}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        fakes = FakeServices();
        // The helper always creates a transaction, so the row without one removes it again
        // afterwards.
        SortSession s = carrying(c.states.value_or(QList<S>{}));
        if (!c.states)
            s.trashPreparation.reset();
        resume(s);
        vm->setTrashCommitConfirmationAccepted(c.toggle);
        // Set after resuming, which does work of its own, and taken back below so that the flag
        // cannot influence the opening of the folder.
        vm->setApplyingForTesting(c.applying);
        EXPECT_EQ(vm->canCommitTrash(), c.expected);
        vm->setApplyingForTesting(false);
        // The safety folder can be shown whenever a transaction exists.
        vm->openSafetyFolder();
        EXPECT_EQ(fakes.revealer->calls.size(), c.states ? 1 : 0);
    }
}

// Whether a mode may be chosen has one answer, the policy's: a choice made in the review and a
// session taken over at start-up both end with the mode it admits, for every mode.
TEST_F(TrashTest, OrganizeAndTrashStaysLockedUnlessThePolicyOpensIt)
{
    using M = SortOperationMode;
    struct Case {
        M mode;
        M whileLocked;
        M whenOpened;
    };
    const Case cases[] = {
        {M::safeCopy, M::safeCopy, M::safeCopy},
        {M::moveOriginals, M::moveOriginals, M::moveOriginals},
        {M::organizeAndTrash, M::safeCopy, M::organizeAndTrash},
    };
    // Fails with the names of the missing modes when a mode has been added without a row. The
    // loops below could not notice that, as they see only the rows that exist.
    ASSERT_EQ(test::valuesWithoutRow(allSortOperationModes, cases, &Case::mode), QStringList())
        << "modes without their row";
    for (const bool opened : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << toRaw(c.mode).toStdString() << (opened ? " opened" : " locked"));
            const M expected = opened ? c.whenOpened : c.whileLocked;
            // Asks the policy directly first. A mode is allowed exactly when admitting it gives
            // the same mode back; locked organize-and-trash, for example, is admitted as safe copy
            // and so not allowed.
            const ModePolicy policy{opened};
            EXPECT_EQ(policy.allows(c.mode), expected == c.mode);
            EXPECT_EQ(policy.admitted(c.mode), expected);

            vm.reset();
            fakes = FakeServices();
            fakes.allowOrganizeAndTrash = opened;
            review(threeJpegs(), false);
            // Chooses a different mode first, so that the choice under test is a real change.
            // Locked organize-and-trash, for example, has to move the selection from move
            // originals to safe copy and not simply leave it alone.
            vm->selectOperationMode(M::moveOriginals == c.mode ? M::safeCopy : M::moveOriginals);
            vm->selectOperationMode(c.mode);
            EXPECT_EQ(vm->selectedOperationMode(), expected) << "chosen";
            fakes.settle();

            vm.reset();
            fakes = FakeServices();
            fakes.allowOrganizeAndTrash = opened;
            SortSession session = savedSession(2);
            session.operationMode = c.mode;
            // Marks the mode as already chosen, so that the session's own mode is what gets taken
            // over at start-up.
            session.requiresModeSelection = false;
            resume(session);
            EXPECT_EQ(vm->selectedOperationMode(), expected) << "taken over";
        }
    }
}

// Follows `applySort()` through its possible ends: no discarded files, a failed organization,
// files staged, staging refused, and too little space. Each row checks the route, the saved status
// and whether a transaction exists.
TEST_F(TrashTest, PreparationPath)
{
    struct Case {
        const char* name;
        QList<PhotoDecision> decisions;
        // Runs after the review and the first storage check have succeeded, so the fault meets
        // only what `applySort()` starts.
        std::function<void(FakeServices&)> inject;
        AppRoute route;
        SortSessionStatus status;
        QString alertPrefix;  // empty: none
        bool staged;
    };
    using D = PhotoDecision;
    const auto none = [](FakeServices&) {};
    const Case cases[] = {
        {"no deletions", {D::keep, D::maybe, D::keep}, none, AppRoute::completed, SortSessionStatus::completed, {}, false},
        {"organization error", {D::keep, D::keep, D::del},
         [](FakeServices& f) { f.store->executionError = std::make_exception_ptr(PosixError(5, QStringLiteral("/j"))); },
         AppRoute::completed, SortSessionStatus::paused, {}, false},
        {"staged", {D::keep, D::keep, D::del}, none, AppRoute::trashConfirmation, SortSessionStatus::paused, {}, true},
        {"staging refused", {D::keep, D::keep, D::del},
         [](FakeServices& f) { f.execution->prepareError = std::make_exception_ptr(PosixError(5, QStringLiteral("/v"))); },
         AppRoute::confirmation, SortSessionStatus::paused, QStringLiteral("Die Sicherheitsablage wurde nicht freigegeben: "),
         false},
        {"too little space", {D::keep, D::keep, D::del},
         [](FakeServices& f) { f.execution->nextEstimate = FakeExecution::insufficientEstimate(); },
         AppRoute::confirmation, SortSessionStatus::ready, QStringLiteral("Zu wenig Speicher: "), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(chooseOrganizeAndTrash(c.decisions));
        c.inject(fakes);
        vm->applySort();
        // The preparation screen is shown at once in every row, even where nothing was discarded,
        // because the outcome is known only after the work has ended.
        EXPECT_EQ(vm->route(), AppRoute::trashStaging);
        EXPECT_EQ(vm->sortProgress()->currentFilename, QStringLiteral("Sicherheitsablage wird vorbereitet"));
        ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
        fakes.settle();
        EXPECT_EQ(vm->route(), c.route);
        EXPECT_EQ(fakes.store->snapshotsAsked.last().status, c.status);
        if (c.alertPrefix.isEmpty())
            EXPECT_FALSE(vm->alertMessage().has_value());
        else
            EXPECT_TRUE(vm->alertMessage() && vm->alertMessage()->startsWith(c.alertPrefix));
        // The view model and the saved session have to agree on this. A transaction known only to
        // the window would be lost on a restart, with its copies left in the safety folder.
        EXPECT_EQ(vm->trashPreparation().has_value(), c.staged);
        EXPECT_EQ(fakes.store->snapshotsAsked.last().trashPreparation.has_value(), c.staged);
        if (c.staged) {
            EXPECT_FALSE(vm->trashCommitConfirmationAccepted());
            EXPECT_TRUE(vm->preparedOrganizationResult().has_value());
            // One entry for three photos: only the discarded file is staged, the two kept ones
            // belong to the organization phase.
            EXPECT_EQ(vm->trashPreparation()->entries.size(), 1);
            EXPECT_EQ(fakes.execution->lastJournalBase, QStringLiteral("/store"));
        }
        // Wrapped in a byte array to compare the text; two plain character pointers would be
        // compared by address.
        if (QByteArray(c.name) == "organization error") {
            // Nothing was staged, and the discarded file waits with the failed one.
            EXPECT_EQ(fakes.execution->preparations.load(), 0);
            // The two kept files failed and the discarded one was never staged, so 2 + 1 = 3 files
            // are still waiting.
            EXPECT_EQ(vm->lastResult()->pendingCount, 2 + 1);
        }
        if (QByteArray(c.name) == "too little space") {
            // The space is checked before anything is planned, so a refusal leaves no plan behind
            // and the session is still ready and not paused.
            EXPECT_EQ(fakes.execution->plans.load(), 0);
        }
    }
}

// The organization phase's result folder, as the storage check held it, is what the trash
// preparation and, in the same process, the commit are handed; nothing opens it again by path. It is
// let go once the transaction is over or put aside, and a commit taken up after a restart is handed
// none (it holds the folder itself, on the place the session recorded).
TEST_F(TrashTest, TheRunsResultFolderIsHandedToThePreparationAndTheCommitThenLetGo)
{
    enum class Then { commitHere, deferFirst, commitAfterARestart };
    struct Case {
        const char* name;
        Then then;
    };
    const Case cases[] = {
        {"committed in the same process", Then::commitHere},
        {"put aside before the commit", Then::deferFirst},
        {"committed after a restart", Then::commitAfterARestart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(chooseOrganizeAndTrash({PhotoDecision::keep, PhotoDecision::keep, PhotoDecision::del}));
        vm->applySort();
        ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
        fakes.settle();
        ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);

        // Watches the folder without keeping it alive, so the test can tell when the last owner
        // has let go.
        std::weak_ptr<const StoragePreflight::HeldResultFolder> runs;
        {
            // The fake's fields are also written by worker tasks, hence the lock around reading
            // and clearing them.
            std::lock_guard lock(fakes.execution->mutex);
            ASSERT_TRUE(fakes.execution->organizationHeld) << "the run was handed its folder";
            EXPECT_EQ(fakes.execution->preparationHeld, fakes.execution->organizationHeld);
            runs = fakes.execution->organizationHeld;
            // Drops the fake's own references. If the folder still exists after this, it is the
            // view model that keeps it for the commit.
            fakes.execution->organizationHeld.reset();
            fakes.execution->preparationHeld.reset();
        }
        EXPECT_FALSE(runs.expired()) << "kept while the confirmation waits";

        switch (c.then) {
        case Then::commitHere:
            commit();
            break;
        case Then::deferFirst:
            vm->deferPreparedTrash();
            ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::welcome; }));
            fakes.settle();
            break;
        case Then::commitAfterARestart: {
            // Copied, because the session has to outlive the view model and the snapshots that the
            // resumed window adds to the list.
            const SortSession saved = fakes.store->snapshotsAsked.last();
            ASSERT_TRUE(saved.trashPreparation.has_value());
            // Destroying the view model plays the restart, since the folder it held goes with it.
            // The fakes stay, so the commit counter goes on from 0 and ends at 1.
            vm.reset();
            resume(saved);
            ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);
            commit();
            break;
        }
        }
        std::shared_ptr<const StoragePreflight::HeldResultFolder> committedWith;
        {
            std::lock_guard lock(fakes.execution->mutex);
            // Takes the reference out and leaves the fake with none; a copy left behind would keep
            // the folder alive and make the last wait fail.
            committedWith = std::exchange(fakes.execution->commitHeld, nullptr);
        }
        EXPECT_EQ(fakes.execution->commits.load(), c.then == Then::deferFirst ? 0 : 1);
        if (c.then == Then::commitHere) {
            // Compares the objects themselves: the same path opened a second time would be a
            // different object and would not pass.
            EXPECT_TRUE(committedWith && committedWith == runs.lock()) << "the commit works in the run's folder";
        }
        else
            EXPECT_EQ(committedWith, nullptr);
        committedWith.reset();
        // A worker's task may still be letting go of its copy a moment after its result arrived.
        EXPECT_TRUE(waitFor([&] { return runs.expired(); })) << "still held once the transaction was over or put aside";
    }
}

// The photo folder's drive is taken as its scan begins, saved with the session and handed to the
// trash preparation, also by a window that resumes the session after a restart: the preparation
// takes originals only from the drive the photos were reviewed on.
TEST_F(TrashTest, ThePreparationIsHandedTheDriveThePhotosWereReviewedOn)
{
    for (const bool afterARestart : {false, true}) {
        SCOPED_TRACE(afterARestart ? "prepared after a restart" : "prepared in the window that reviewed");
        vm.reset();
        fakes = FakeServices();
        fakes.allowOrganizeAndTrash = true;
        ResultFolderPlace card;
        card.device = QStringLiteral("8:33");
        card.fileSystemUUID = QStringLiteral("3A5F-1C2B");
        card.folderIdentity = Volumes::FolderIdentity{12, std::nullopt};
        // Answers for whichever folder is asked about, always with the same drive. The lambda
        // holds its own copy of the place, so filling in the folder below changes only the value
        // the test expects.
        fakes.execution->photoFolderPlaceOf = [card](const QString& folder) {
            ResultFolderPlace place = card;
            place.folder = folder;
            return std::optional(place);
        };
        card.folder = QStringLiteral("/p");
        review(threeJpegs(), false);
        for (const PhotoDecision decision : {PhotoDecision::keep, PhotoDecision::keep, PhotoDecision::del})
            decide(decision);
        vm->selectOperationMode(SortOperationMode::organizeAndTrash);
        fakes.settle();
        ASSERT_FALSE(fakes.store->snapshotsAsked.isEmpty());
        EXPECT_EQ(fakes.store->snapshotsAsked.last().sourceFolderPlace, std::optional(card)) << "saved with the session";
        if (afterARestart) {
            const SortSession saved = fakes.store->snapshotsAsked.last();
            vm.reset();
            // From here no drive can be looked up any more. If the preparation still receives the
            // right one, it must come from the saved session.
            fakes.execution->photoFolderPlaceOf = {};
            resume(saved);
            // The session was saved during the review and has no transaction yet, so it returns to
            // the review screen and goes through the storage check again.
            ASSERT_EQ(vm->route(), AppRoute::reviewing);
        }
        vm->beginCompletionFlow();
        ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
        vm->applySort();
        ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
        fakes.settle();
        ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);
        std::lock_guard lock(fakes.execution->mutex);
        EXPECT_EQ(fakes.execution->lastPreparationOptions.photoFolder, std::optional(card));
    }
}

// A commit that a crash stopped partway: the journal shows the first original in the trash. The
// screen goes back to the confirmation, the rest can be committed, and nothing says otherwise.
TEST_F(TrashTest, InterruptedCommitCanBeFinished)
{
    SortSession session = carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                    TrashTransactionState::stagedVerified});
    session.status = SortSessionStatus::running;  // saved as the commit began
    // The snapshot still shows all three entries as staged, while the journal already has the
    // first in the trash. The journal must win, or a commit would try to move that original a
    // second time.
    fakes.execution->reloaded = [](TrashPreparation p) {
        p.entries[0].state = TrashTransactionState::trashedConfirmed;
        giveReceipt(p.entries[0], QStringLiteral("/t/files/IMG_1.JPG"));
        return p;
    };
    resume(session);
    ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);
    EXPECT_EQ(vm->trashPreparation()->entries[0].state, TrashTransactionState::trashedConfirmed);
    // Two originals are still to be moved, so the tick is required although one entry has only its
    // clean-up left.
    EXPECT_FALSE(vm->canCommitTrash());
    vm->commitPreparedTrash();
    EXPECT_EQ(vm->alertMessage(), confirmFirst);  // the real reason: the tick is missing
    vm->setAlertMessage(std::nullopt);
    commit();
    EXPECT_EQ(fakes.execution->commits.load(), 1);
    EXPECT_EQ(vm->route(), AppRoute::completed);
    // Counts the file that was moved before the crash along with the two moved now, so the result
    // describes the whole transaction.
    EXPECT_EQ(vm->lastResult()->trashedCount, 3);
    EXPECT_EQ(vm->lastResult()->pendingCount, 0);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::completed);
}

// Until the journal has answered, the snapshot's states are not acted on.
TEST_F(TrashTest, NothingIsCommittedBeforeTheJournalAnswers)
{
    // Holds back the journal's answer, which leaves the view model with the snapshot's states for
    // as long as the test needs. It has to be set before the session is resumed.
    fakes.execution->reloadGate = std::make_shared<Gate>();
    fakes.store->latestIncomplete = carrying({TrashTransactionState::stagedVerified});
    fakes.store->autoRelease = true;
    make();
    ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
    vm->resumeSavedSession();
    ASSERT_TRUE(waitFor([&] { return fakes.execution->reloadGate->isWaiting(); }));
    // With the tick in place, a refusal cannot be about the missing confirmation, and the alert
    // below must give another reason.
    vm->setTrashCommitConfirmationAccepted(true);
    EXPECT_FALSE(vm->canCommitTrash());
    vm->commitPreparedTrash();
    EXPECT_EQ(fakes.execution->commits.load(), 0);
    EXPECT_TRUE(vm->alertMessage().has_value());
    EXPECT_NE(vm->alertMessage(), confirmFirst);
    fakes.execution->reloadGate->open();
    // The tick given during the wait still counts: the commit unlocks as soon as the journal has
    // answered, without being confirmed again.
    ASSERT_TRUE(waitFor([&] { return vm->canCommitTrash(); }));
    EXPECT_EQ(vm->route(), AppRoute::trashConfirmation);
}

// One byte of the trash journal changed: the alert says which file and what is wrong, the commit
// stays locked with its real reason, and deciding later puts the session aside without touching
// the journal or any file; the safety folder can still be shown.
TEST_F(TrashTest, DamagedJournalNamesItselfAndCanBeDecidedLater)
{
    ScratchDir dir;
    SortSession session = carrying({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                    TrashTransactionState::deferred});
    QString journalPath;
    fakes.execution->reloadError = damagedJournalError(dir, session.id, &journalPath);
    // Kept to compare with the file at the end, which shows that no step of the test wrote to the
    // journal.
    const QByteArray damaged = DurableIO::readFile(journalPath);
    resume(session);

    ASSERT_EQ(vm->route(), AppRoute::trashConfirmation);
    ASSERT_TRUE(vm->alertMessage().has_value());
    const QString alert = *vm->alertMessage();
    EXPECT_TRUE(alert.startsWith(QStringLiteral("Das Papierkorb-Journal konnte nicht sicher fortgesetzt werden: ")));
    EXPECT_TRUE(alert.contains(QStringLiteral("„") + journalPath + QStringLiteral("“"))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(QStringLiteral("Prüfsummenkette"))) << alert.toStdString();
    EXPECT_FALSE(alert.contains(QStringLiteral("unerwarteter Fehler")));
    // No entry's state can be relied on once the journal cannot be read, so all three are marked
    // for review, the deferred one included. This is what keeps the commit locked.
    EXPECT_EQ(vm->trashPreparation()->needsReviewCount(), 3);
    vm->setAlertMessage(std::nullopt);

    vm->setTrashCommitConfirmationAccepted(true);
    EXPECT_FALSE(vm->canCommitTrash());
    vm->commitPreparedTrash();
    // The alert names the first entry that needs review. The tick was given above, so asking for
    // it again would send the user the wrong way.
    EXPECT_EQ(vm->alertMessage(), QStringLiteral("„IMG_1.JPG“ benötigt eine manuelle Prüfung. Es wird nichts "
                                                 "automatisch fortgesetzt."));
    vm->setAlertMessage(std::nullopt);

    vm->openSafetyFolder();
    ASSERT_EQ(fakes.revealer->calls.size(), 1);
    EXPECT_EQ(fakes.revealer->calls[0], QStringList{session.trashPreparation->stagingRoot});

    vm->deferPreparedTrash();
    // Settles before reading the counter, so that a deferral sent to the worker by mistake would
    // be counted.
    fakes.settle();
    EXPECT_FALSE(vm->alertMessage().has_value()) << vm->alertMessage().value_or(QString()).toStdString();
    EXPECT_EQ(vm->route(), AppRoute::welcome);
    EXPECT_TRUE(vm->showResumeChoice());
    EXPECT_EQ(fakes.execution->deferrals.load(), 0);  // the journal was not touched
    EXPECT_EQ(fakes.execution->commits.load(), 0);
    EXPECT_EQ(DurableIO::readFile(journalPath), damaged);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::paused);
    for (const TrashEntry& entry : fakes.store->snapshotsAsked.last().trashPreparation->entries)
        EXPECT_EQ(entry.state, TrashTransactionState::needsReview);
}

// The transaction was prepared to organize and trash; a resumed session turns the mode into safe
// copy for what comes later, but what the commit did is named as it was.
TEST_F(TrashTest, CommittedTransactionIsReportedInItsOwnMode)
{
    ScratchDir scratch;
    SortSession session = carrying({TrashTransactionState::stagedVerified, TrashTransactionState::deferred,
                                    TrashTransactionState::stagedVerified});
    session.operationMode = SortOperationMode::organizeAndTrash;
    resume(session);
    // These fakes keep organize-and-trash locked, so taking the session over turns its mode into
    // safe copy. The transaction it carries can be finished all the same.
    EXPECT_EQ(vm->selectedOperationMode(), SortOperationMode::safeCopy);
    commit();
    ASSERT_EQ(vm->route(), AppRoute::completed);
    // The result keeps the mode of the work that was done, apart from the mode that is selected
    // now. Naming the selected one would report a safe copy although three originals went to the
    // trash.
    EXPECT_EQ(vm->resultMode(), SortOperationMode::organizeAndTrash);
    EXPECT_EQ(vm->property("resultOperationMode").value<TavelinViewModel::OperationMode>(),
              TavelinViewModel::OperationMode::OrganizeAndTrash);

    const QString report = scratch.file(QStringLiteral("Tavelin-Bericht.txt"));
    fakes.panels->answer(report);
    vm->saveReport();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(report); }));
    fakes.settle();
    const QList<QByteArray> lines = DurableIO::readFile(report).split('\n');
    // Makes sure that the fixed line numbers used below exist before they are read.
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[1], QByteArray("Modus: Aufräumen & Papierkorb"));
    EXPECT_EQ(lines[6], QByteArray("Papierkorb: 3"));

    // What comes later is still a safe copy, and the snapshot stores the mode as selected.
    EXPECT_EQ(fakes.store->snapshotsAsked.last().operationMode, SortOperationMode::safeCopy);
    EXPECT_EQ(vm->selectedOperationMode(), SortOperationMode::safeCopy);
    vm->retryPendingSort();
    ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
    // The retry checks storage for a safe copy, which shows that the mode kept for the report does
    // not leak into new work.
    EXPECT_EQ(fakes.execution->lastOptions.operationMode, SortOperationMode::safeCopy);
}
