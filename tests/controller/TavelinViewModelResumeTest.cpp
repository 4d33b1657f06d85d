// The autosave line, the flush at quit, the resume offer, and what applying a saved session
// restores: the route, the results it must not inherit, capture dates, and a carried trash
// transaction with its journal reload.
#include "ViewModelFixture.h"

#include "execution/ResumableSortError.h"
#include "platform/DurableIO.h"
#include "session/SessionStoreError.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>

#include <cstdlib>
#include <ctime>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Drives the view model against fake services whose store, scheduler, clock and journal reload the
// tests control. A session given to the store is found by the lookup that starts once the event
// loop turns, is then offered, and is applied by resumeSavedSession(); a carried trash transaction
// is afterwards reloaded from its journal in the background. Many checks therefore depend on
// order: fakes are set before the step that reads them, and settle() lets late answers arrive
// before the state is judged.
constexpr const char* legacyAlert =
    "Diese ältere Sitzung verwendete eine nicht eindeutige Verschieben-/Papierkorb-Kombination. "
    "Bitte wähle den Modus erneut.";

// Builds one entry per given state, in the same order, so tests can address entries by index. The
// entries share a source path and differ by state and a fresh id. Pass the id of the session that
// will carry the transaction.
TrashPreparation transaction(const QUuid& sessionID, QList<TrashTransactionState> states)
{
    TrashPreparation preparation;
    preparation.sessionID = sessionID;
    preparation.stagingRoot = QStringLiteral("/saved/Ziel/Hochzeit 2024/Sicherheitsablage/x");
    for (TrashTransactionState state : states) {
        TrashEntry entry;
        entry.id = QUuid::createUuid();
        entry.sourceURL = QStringLiteral("/saved/Hochzeit/IMG_3.JPG");
        entry.state = state;
        preparation.entries.append(entry);
    }
    return preparation;
}

class ResumeTest : public ViewModelFixture {
protected:
    // Offers `session` at start-up and resumes it.
    void resume(const SortSession& session)
    {
        // The start-up lookup waits for the event loop, so this also works on a view model just
        // made, as long as nothing has turned the loop since. Once that lookup has been answered,
        // a test has to call discoverResumableSession() itself.
        fakes.store->latestIncomplete = session;
        if (!vm)
            make();
        ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
        vm->resumeSavedSession();
    }
};

}  // namespace

TEST_F(ResumeTest, SavedStatusTextFollowsTheLastSave)
{
    // The time in the text depends on the default locale and the time zone, so both are pinned for
    // this test and put back at its end. A default-constructed QLocale holds the current default.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray previousTZ = qgetenv("TZ");
    qputenv("TZ", "UTC");
    ::tzset();
    // Made before resume() so that the text can be read while nothing has been saved yet.
    make();
    EXPECT_EQ(vm->savedStatusText(), QStringLiteral("Wird automatisch gesichert"));
    resume(savedSession(1));
    EXPECT_EQ(vm->savedStatusText(), QStringLiteral("Gespeichert · 14:05"));
    QLocale::setDefault(previous);
    // qgetenv() gives an empty array for an unset variable. Setting TZ to an empty value instead
    // of removing it would select UTC rather than the system's zone.
    if (previousTZ.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousTZ);
    ::tzset();
}

TEST_F(ResumeTest, SaveFailureAlertsAndKeepsTheLastSaveTime)
{
    review(threeJpegs(), false);
    const auto savedBefore = vm->lastSavedAt();
    // From here each snapshot the store is asked for fails, until the pointer is cleared again.
    fakes.store->snapshotError = std::make_exception_ptr(PosixError(21, QStringLiteral("/store/x.session.json")));
    *fakes.clock = fakes.clock->addSecs(60);
    // The change is made while saving is broken; it has to survive in memory until a later save
    // succeeds.
    vm->updateRunFolderName(QStringLiteral("Neu"));
    vm->saveSessionNow();
    ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
    EXPECT_TRUE(vm->alertMessage()->startsWith(QStringLiteral("Sitzung konnte nicht gespeichert werden: ")));
    // The clock has moved on by 60 seconds, so a failed save that wrongly counted as one would
    // show up here as a different time.
    EXPECT_EQ(vm->lastSavedAt(), savedBefore);

    // After the repair, the next save holds the change made while saving failed.
    fakes.store->snapshotError = nullptr;
    vm->saveSessionNow();
    // Waiting for a new time works only because the clock was moved: at an unchanged clock the
    // successful save would carry the old time and the wait would run out.
    ASSERT_TRUE(waitFor([&] { return vm->lastSavedAt() != savedBefore; }));
    // Checks what was written, not merely what was asked for, since the failed save was asked for
    // as well.
    EXPECT_EQ(fakes.store->snapshotsWritten.last().runFolderName, QStringLiteral("Neu"));
}

TEST_F(ResumeTest, FlushHandsTheSnapshotOverAndWaitsBoundedWithoutChangingState)
{
    review(threeJpegs());
    vm->updateRunFolderName(QStringLiteral("Vor dem Beenden"));
    // The store now holds the snapshot back, so the flush has to return although its write has not
    // finished.
    fakes.store->gateSnapshots = true;
    // Counted after the rename, so the one additional snapshot is the one the flush hands over.
    const qsizetype asked = fakes.store->snapshotsAsked.size();
    const auto savedBefore = vm->lastSavedAt();
    QSignalSpy alerts(vm.get(), &TavelinViewModel::alertMessageChanged);
    vm->flushSessionBeforeTermination();
    ASSERT_EQ(fakes.store->snapshotsAsked.size(), asked + 1);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().runFolderName, QStringLiteral("Vor dem Beenden"));
    // Comparing the whole list proves two things: the flush waited exactly once, and with a limit
    // of 3000.
    EXPECT_EQ(fakes.store->waitIdleCalls, QList<int>{3000});
    // The write completes after the flush has returned. Its late answer must move neither the last
    // save time nor the alert.
    fakes.store->releaseAll();
    fakes.settle();
    EXPECT_EQ(vm->lastSavedAt(), savedBefore);
    EXPECT_EQ(alerts.count(), 0);
}

TEST_F(ResumeTest, StartUpLookupOffersTheNewestUnfinishedSession)
{
    struct Case {
        const char* name;
        std::optional<SortSession> found;
        bool fails;
        bool offered;
        QString description;
    };
    // With one decided file the offer reads "1 Dateien entschieden": the count comes from the
    // decisions in the session, the name from its folder.
    SortSession one = savedSession(1);
    const Case cases[] = {
        {"none", std::nullopt, false, false, {}},
        {"one decided", one, false, true, QStringLiteral("1 Dateien entschieden · Hochzeit")},
        {"lookup fails", std::nullopt, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes for each case keep the lookup count starting at zero. They are declared
        // before the model, so they are destroyed after it.
        FakeServices local;
        local.store->latestIncomplete = c.found;
        if (c.fails)
            local.store->lookupError = std::make_exception_ptr(PosixError(13, QStringLiteral("/store")));
        TavelinViewModel model(local.services());
        // Connected before the loop turns, so an offer made by the first lookup is counted.
        QSignalSpy offers(&model, &TavelinViewModel::resumeChoiceChanged);
        // Nothing before the event loop turns: the screens connect first.
        EXPECT_EQ(local.store->lookups, 0);
        ASSERT_TRUE(waitFor([&] { return local.store->lookups == 1; }));
        // The store counts a lookup when it is asked; its answer still has to reach the model.
        local.settle();
        EXPECT_EQ(model.showResumeChoice(), c.offered);
        EXPECT_EQ(model.resumableSessionDescription(), c.description);
        EXPECT_EQ(offers.count(), c.offered ? 1 : 0);
        // Finding nothing and failing to look both leave the offer away; the alert is what tells
        // them apart.
        EXPECT_EQ(model.alertMessage().has_value(), c.fails);
    }
}

// What the start-up lookup has to say comes without anybody's press, while the photographer may
// already be tapping on: the alert opens with the keys on its message, not on "OK", whatever it
// says (the lookup failed, or it read the sessions and names what it could not read or keep).
TEST_F(ResumeTest, WhatTheStartUpLookupSaysKeepsTheKeysOffItsOK)
{
    const QString folder = QStringLiteral("/media/u/stick/Tavelin/Sessions");
    const QString record = QStringLiteral("/home/u/.config/Tavelin/session-folder-drive.json");
    UnreadableSession unreadable;
    unreadable.path = folder + QStringLiteral("/a.session.json");
    unreadable.errorNumber = EIO;
    // The expected text is built by the program's own function, so the case checks that the notice
    // is passed on unchanged, not how it is worded.
    const QString notKept = driveRecordNotKept(folder, record, QStringLiteral("conf"), 0);
    // There are two ways to an alert: a set failure makes the lookup throw, while a null one lets
    // it succeed and leaves the unreadable sessions or the notice to speak.
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QList<UnreadableSession> unreadable;
        std::optional<QString> notice;
        QString said;
    };
    // Each error is kept as an object so that the exception thrown and the text expected come from
    // the same value.
    const SessionStoreError placeChanged = SessionStoreError::placeChanged(folder, QStringLiteral("stick"));
    const SessionStoreError driveGone = SessionStoreError::driveGone(folder, QStringLiteral("stick"));
    const SessionStoreError damaged = SessionStoreError::driveRecordUnreadable(folder, record, 0);
    const Case cases[] = {
        {"a change of place", std::make_exception_ptr(placeChanged), {}, {}, placeChanged.description()},
        {"the drive not attached", std::make_exception_ptr(driveGone), {}, {}, driveGone.description()},
        {"a damaged record of the drive", std::make_exception_ptr(damaged), {}, {}, damaged.description()},
        {"a session that cannot be read", nullptr, {unreadable}, {}, unreadable.description()},
        {"a record of the drive that cannot be kept", nullptr, {}, notKept, notKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices local;
        local.store->lookupError = c.failure;
        local.store->unreadableSessions = c.unreadable;
        local.store->driveRecordNotice = c.notice;
        TavelinViewModel model(local.services());
        ASSERT_TRUE(waitFor([&] { return local.store->lookups == 1; }));
        local.settle();
        EXPECT_EQ(model.alertMessage(), c.said);
        // The alert came without a press, so it must not claim to answer one; that property is
        // what keeps the keys off OK.
        EXPECT_FALSE(model.alertAnswersPress()) << "the keys are on OK";
    }
}

// The session folder's drive not attached at the start: its sessions are unknown, not absent. The
// lookup is asked again until the drive comes, naming the drive once; then the drive's unfinished
// session is offered, and nothing is asked any more.
TEST_F(ResumeTest, TheLookupIsAskedAgainUntilTheSessionFoldersDriveComes)
{
    FakeServices local;
    const QString folder = QStringLiteral("/media/u/stick/Tavelin/Sessions");
    local.store->lookupError = std::make_exception_ptr(SessionStoreError::driveGone(folder, QStringLiteral("stick")));
    TavelinViewModel model(local.services());
    // Created before the first lookup runs, so it counts the first alert and would also count a
    // repeated one.
    QSignalSpy alerts(&model, &TavelinViewModel::alertMessageChanged);
    ASSERT_TRUE(waitFor([&] { return local.store->lookups == 1; }));
    local.settle();
    EXPECT_EQ(model.alertMessage(), SessionStoreError::driveGone(folder, QStringLiteral("stick")).description());
    EXPECT_FALSE(model.showResumeChoice());

    // The fake scheduler moves by one retry interval at once, without real waiting. The error is
    // still set, so this second lookup fails like the first.
    local.scheduler->advance(1000);
    ASSERT_TRUE(waitFor([&] { return local.store->lookups == 2; }));
    local.settle();
    EXPECT_EQ(alerts.count(), 1) << "the drive is named once";

    // Both values change before the next interval, so the third lookup already finds the drive and
    // its session.
    local.store->lookupError = nullptr;
    local.store->latestIncomplete = savedSession(1);
    local.scheduler->advance(1000);
    ASSERT_TRUE(waitFor([&] { return model.showResumeChoice(); }));
    EXPECT_EQ(local.store->lookups, 3);
    // Ten intervals' worth of time: a retry still scheduled would raise the count above 3.
    local.scheduler->advance(10000);
    local.settle();
    EXPECT_EQ(local.store->lookups, 3) << "asked again with the drive there";
}

// A review begun while the lookup waits for the session folder's drive: nothing is looked up any
// more while its session is open. A lookup reads every session anew, and the store would forget
// what it knew of this one's journal (a continuation elsewhere it had refused included).
TEST_F(ResumeTest, TheLookupWaitsNoLongerOnceAReviewIsOpen)
{
    FakeServices local;
    local.store->lookupError = std::make_exception_ptr(
        SessionStoreError::driveGone(QStringLiteral("/media/u/stick/Tavelin/Sessions"), QStringLiteral("stick")));
    TavelinViewModel model(local.services());
    ASSERT_TRUE(waitFor([&] { return local.store->lookups == 1; }));
    local.settle();
    model.setAlertMessage(std::nullopt);
    ScratchDir photos;
    // The review needs a real folder with a photo in it, otherwise no session would open.
    photos.write("IMG_1.JPG");
    model.updateGroupByDate(false);
    startReview(model, photos.path());
    // The open session is what should stop the retries, so without it the count at the end would
    // say nothing.
    ASSERT_TRUE(model.session());
    // With the error gone, a retry that did run would find the drive, and the count would rise to
    // 2.
    local.store->lookupError = nullptr;
    // Three times the interval after which the lookup is repeated while no session is open.
    for (int round = 0; round < 3; ++round) {
        local.scheduler->advance(1000);
        local.settle();
    }
    EXPECT_EQ(local.store->lookups, 1);
}

TEST_F(ResumeTest, IgnoringTheOfferClearsIt)
{
    fakes.store->latestIncomplete = savedSession(2);
    make();
    ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
    vm->ignoreSavedSession();
    EXPECT_FALSE(vm->showResumeChoice());
    EXPECT_EQ(vm->route(), AppRoute::welcome);
    // Declining the offer writes nothing: the saved session is not changed through a snapshot.
    EXPECT_TRUE(fakes.store->snapshotsAsked.isEmpty());
}

TEST_F(ResumeTest, ResumingChoosesTheRouteFromTheSession)
{
    struct Case {
        const char* name;
        SortSession session;
        AppRoute route;
        bool legacyAlert;
    };
    // The number passed to savedSession() is how many files are decided; a false second argument
    // leaves out the destination.
    SortSession completed = savedSession(3);
    completed.status = SortSessionStatus::completed;
    SortSession noDestination = savedSession(2, false);
    SortSession legacy = savedSession(2);
    legacy.requiresModeSelection = true;
    // The transaction is committable, yet the missing mode choice takes precedence: the route is
    // setup and the journal is not read.
    legacy.trashPreparation = transaction(legacy.id, {TrashTransactionState::deferred});
    SortSession deferred = savedSession(2);
    deferred.trashPreparation = transaction(deferred.id, {TrashTransactionState::deferred,
                                                          TrashTransactionState::stagedVerified});
    // A completed session with a transaction that can still be committed goes to the confirmation,
    // not to the completed page.
    SortSession deferredCompleted = deferred;
    deferredCompleted.status = SortSessionStatus::completed;
    // An entry needing review is not committable, so the route follows the destination and the
    // decision as it would without a transaction. The journal is reloaded all the same.
    SortSession reviewed = savedSession(1);
    reviewed.trashPreparation = transaction(reviewed.id, {TrashTransactionState::needsReview});
    const Case cases[] = {
        {"completed", completed, AppRoute::completed, false},
        {"destination and decisions", savedSession(1), AppRoute::reviewing, false},
        {"nothing decided", savedSession(0), AppRoute::setup, false},
        {"no destination", noDestination, AppRoute::setup, false},
        {"legacy mode choice", legacy, AppRoute::setup, true},
        {"committable transaction", deferred, AppRoute::trashConfirmation, false},
        {"committable transaction, completed", deferredCompleted, AppRoute::trashConfirmation, false},
        {"transaction needing review", reviewed, AppRoute::reviewing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view model goes before the fakes it was built on. New fakes set the reload count and
        // the journal folder back, so each case is judged alone.
        vm.reset();
        fakes = FakeServices();
        resume(c.session);
        // The journal reload runs in the background and can still change the route, so it has to
        // finish before the checks.
        fakes.settle();
        EXPECT_EQ(vm->route(), c.route);
        EXPECT_FALSE(vm->showResumeChoice());
        EXPECT_EQ(vm->alertMessage(), c.legacyAlert ? std::optional<QString>(QString::fromUtf8(legacyAlert))
                                                    : std::nullopt);
        // The old mode is dropped only where it has to be chosen again.
        EXPECT_EQ(vm->selectedOperationMode().has_value(), !c.legacyAlert);
        // The confirmation is not carried over: whoever resumes has to accept it again before the
        // trash is committed.
        EXPECT_FALSE(vm->trashCommitConfirmationAccepted());
        // Only a session that can go on to its transaction reloads the journal.
        EXPECT_EQ(fakes.execution->reloads.load(), c.session.trashPreparation && !c.legacyAlert ? 1 : 0);
        EXPECT_EQ(fakes.execution->lastJournalBase,
                  c.session.trashPreparation && !c.legacyAlert ? QStringLiteral("/store") : QString());
        // The session comes back as it was saved.
        EXPECT_EQ(vm->session()->id, c.session.id);
        EXPECT_EQ(vm->lastEventSequence(), 7);
        EXPECT_EQ(vm->photos(), c.session.photos);
        EXPECT_EQ(vm->currentIndex(), 1);
        EXPECT_EQ(vm->lastSavedAt(), c.session.updatedAt);
        EXPECT_EQ(vm->destinationFolder(), c.session.destinationFolder.value_or(QString()));
        // Applying a session saves nothing by itself, which also leaves its stored save time as it
        // was.
        EXPECT_TRUE(fakes.store->snapshotsAsked.isEmpty());
    }
}

TEST_F(ResumeTest, ResumedSessionReadsItsCaptureDatesAgain)
{
    SortSession session = savedSession(1);
    // Grouping by date is switched on, so the session has a use for its capture dates.
    session.groupByDate = true;
    const QDateTime real(QDate(2019, 7, 6), QTime(12, 0), Qt::UTC);
    // Set before resuming, because the read starts when the session is applied.
    fakes.captureDates->insert(QStringLiteral("/saved/Hochzeit/IMG_2.JPG"), real);
    resume(session);
    ASSERT_TRUE(waitFor([&] { return vm->metadataWasEnriched(); }));
    EXPECT_EQ(fakes.enrichCalls->load(), 1);
    // Index 1 is IMG_2.JPG, the file the date was entered for.
    EXPECT_EQ(vm->photos()[1].captureDate, real);

    // A completed session is not read again.
    SortSession completed = savedSession(3);
    completed.groupByDate = true;
    completed.status = SortSessionStatus::completed;
    // Separate fakes give this half its own read count, starting at zero.
    FakeServices other;
    other.store->latestIncomplete = completed;
    TavelinViewModel second(other.services());
    ASSERT_TRUE(waitFor([&] { return second.showResumeChoice(); }));
    second.resumeSavedSession();
    // There is no event to wait for when something should not happen, so all pending work is run
    // down before the count is checked.
    other.settle();
    EXPECT_EQ(other.enrichCalls->load(), 0);
}

TEST_F(ResumeTest, ApplyingAnotherSessionDropsTheOldResultsAndUndoSteps)
{
    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    // There has to be an undo step to lose, otherwise the zero below would hold without the
    // session being replaced.
    ASSERT_EQ(vm->historyCount(), 1);
    // Resumed straight from the review (the welcome card is one way; the lookup may answer late).
    fakes.store->latestIncomplete = savedSession(2);
    // The lookup at start-up is already over, so the new session is found only when asked for.
    vm->discoverResumableSession();
    ASSERT_TRUE(waitFor([&] { return vm->resumableSession().has_value(); }));
    vm->resumeSavedSession();
    EXPECT_EQ(vm->session()->id, fakes.store->latestIncomplete->id);
    // An undo step refers to the photos of the session it was made in and has no meaning in
    // another one.
    EXPECT_EQ(vm->historyCount(), 0);
    EXPECT_FALSE(vm->lastResult().has_value());
    EXPECT_FALSE(vm->preparedOrganizationResult().has_value());
    EXPECT_FALSE(vm->sortProgress().has_value());
}

TEST_F(ResumeTest, ReloadReplacesTheTransactionOrMarksItForReview)
{
    struct Case {
        const char* name;
        bool fails;
        AppRoute route;
        TrashTransactionState state;
        bool alert;
    };
    const Case cases[] = {
        {"journal agrees", false, AppRoute::trashConfirmation, TrashTransactionState::stagedVerified, false},
        {"journal unreadable", true, AppRoute::trashConfirmation, TrashTransactionState::needsReview, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        fakes = FakeServices();
        // Having no destination, the session starts on setup, so a later change of route can only
        // come from the reload.
        SortSession session = savedSession(2, false);  // without the transaction: setup
        session.trashPreparation =
            transaction(session.id, {TrashTransactionState::needsReview, TrashTransactionState::stageCleaned});
        // The journal's answer changes the first entry alone. The second has to keep stageCleaned
        // in both cases.
        fakes.execution->reloaded = [](TrashPreparation p) {
            p.entries[0].state = TrashTransactionState::stagedVerified;
            return p;
        };
        if (c.fails)
            fakes.execution->reloadError =
                std::make_exception_ptr(PosixError(5, QStringLiteral("/store/x.trash-journal.jsonl")));
        resume(session);
        // Checked before settle(): resuming does not wait for the journal.
        EXPECT_EQ(vm->route(), AppRoute::setup);
        fakes.settle();
        ASSERT_TRUE(vm->trashPreparation().has_value());
        // A journal that loads leaves the photographer on setup; one that cannot be read leads to
        // the confirmation, where the transaction is shown.
        EXPECT_EQ(vm->route(), c.fails ? c.route : AppRoute::setup);
        EXPECT_EQ(vm->trashPreparation()->entries[0].state, c.state);
        // A cleaned entry is done whatever the journal says.
        EXPECT_EQ(vm->trashPreparation()->entries[1].state, TrashTransactionState::stageCleaned);
        EXPECT_EQ(vm->alertMessage().has_value(), c.alert);
        if (c.alert) {
            const QString prefix = QStringLiteral("Das Papierkorb-Journal konnte nicht sicher fortgesetzt werden: ");
            EXPECT_TRUE(vm->alertMessage()->startsWith(prefix));
            // The entry carries the bare reason, which is the alert's text without its prefix.
            EXPECT_EQ(vm->trashPreparation()->entries[0].message, vm->alertMessage()->mid(prefix.size()));
        }
    }
}

TEST_F(ResumeTest, LateReloadOfAReplacedSessionChangesNothing)
{
    SortSession first = savedSession(2);
    first.trashPreparation = transaction(first.id, {TrashTransactionState::deferred});
    // Holds the reload back until the test opens the gate, so the order of the two sessions is
    // fixed and not left to timing.
    fakes.execution->reloadGate = std::make_shared<Gate>();
    // The late answer is a failure on purpose: applied to the wrong session, it would raise an
    // alert and could not go unnoticed.
    fakes.execution->reloadError = std::make_exception_ptr(PosixError(5, QStringLiteral("/store/j")));
    resume(first);
    // Makes sure the reload is really under way. Replacing the session earlier would test a reload
    // that had not begun.
    ASSERT_TRUE(waitFor([&] { return fakes.execution->reloadGate->isWaiting(); }));

    // Another session replaces it before the reload answers.
    SortSession second = savedSession(1);
    // The start-up lookup has been answered already, so the second session has to be looked up
    // explicitly below.
    fakes.store->latestIncomplete = second;
    vm->newSort();
    vm->discoverResumableSession();
    ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
    vm->resumeSavedSession();
    fakes.execution->reloadGate->open();
    fakes.settle();
    // The second session has no transaction of its own, so one found here, or an alert, could only
    // stem from the first.
    EXPECT_EQ(vm->session()->id, second.id);
    EXPECT_FALSE(vm->trashPreparation().has_value());
    EXPECT_EQ(vm->route(), AppRoute::reviewing);
    EXPECT_FALSE(vm->alertMessage().has_value());
}

TEST_F(ResumeTest, ResumedOrOpenedSessionComesBackWithItsMotifsCountsAndLookups)
{
    // Pairs whose names differ in case (in the folder too), a pair whose files were decided
    // differently, a RAW whose JPEG is a pass-through file, a RAW without a JPEG, and pass-through
    // files that count as available.
    ScratchDir scratch;
    // A real folder, because the session is also opened from a document on disk.
    const QString folder = scratch.mkdir(QStringLiteral("Hochzeit"));
    auto file = [&](const char* relative, std::optional<PhotoDecision> decision) {
        PhotoItem photo = photoItem(folder + QLatin1Char('/') + QLatin1String(relative), QLatin1String(relative));
        photo.decision = decision;
        return photo;
    };
    SortSession session = savedSession(0);
    session.sourceFolder = folder;
    session.selectedReviewChoice = FormatReviewChoice::both;
    // The order is mixed on purpose: img_1 and IMG_1 are not neighbours, and the RAW of IMG_2
    // comes before its JPEG. Grouping therefore has to go by folder and stem without regard to
    // case, and cannot rely on adjacent entries.
    session.photos = {file("Tag 1/img_1.jpg", PhotoDecision::keep), file("Tag 1/IMG_2.CR2", PhotoDecision::maybe),
                      file("TAG 1/IMG_1.CR2", PhotoDecision::keep), file("Tag 1/IMG_2.JPG", PhotoDecision::del),
                      file("Tag 1/IMG_3.NEF", std::nullopt), file("Tag 1/IMG_4.ORF", PhotoDecision::del),
                      file("Tag 1/IMG_5.JPG", std::nullopt), file("Tag 1/img_5.nef", std::nullopt)};
    // Pass-through files join no motif, so IMG_3.NEF stays alone although its JPEG is here, and
    // IMG_6.DNG gets no motif at all.
    session.passThroughPhotos = {file("Tag 1/IMG_3.JPG", PhotoDecision::keep), file("Tag 1/IMG_6.DNG", std::nullopt)};
    // Counts motifs, not files: index 4 is the IMG_5 pair, the last of five.
    session.currentIndex = 4;
    const QString path = scratch.write(QStringLiteral("Hochzeit.tavelin"), session.encode());
    auto at = [&](const char* relative) { return folder + QLatin1Char('/') + QLatin1String(relative); };
    // Motifs stand in the order their first file appears, and within a pair the JPEG comes first
    // even where the RAW was listed first.
    const QList<QStringList> motifs = {{at("Tag 1/img_1.jpg"), at("TAG 1/IMG_1.CR2")},
                                       {at("Tag 1/IMG_2.JPG"), at("Tag 1/IMG_2.CR2")},
                                       {at("Tag 1/IMG_3.NEF")},
                                       {at("Tag 1/IMG_4.ORF")},
                                       {at("Tag 1/IMG_5.JPG"), at("Tag 1/img_5.nef")}};

    struct Case {
        const char* name;
        bool asDocument;
    };
    const Case cases[] = {{"resumed at start-up", false}, {"opened as a document", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        fakes = FakeServices();
        // Lets the store's writes finish by themselves, so the decision made further down can be
        // committed.
        fakes.store->autoRelease = true;
        if (c.asDocument) {
            make();
            // Lets the start-up lookup finish first, so it cannot mix with opening the document.
            fakes.settle();
            fakes.panels->answer(path);
            vm->chooseSessionDocument();
            // Opening a document ends in an alert, which serves as the sign that it is done.
            ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
        } else {
            resume(session);
        }
        ASSERT_EQ(vm->route(), AppRoute::reviewing);
        QList<QStringList> members;
        for (const ReviewGroup& group : vm->reviewGroups())
            members.append(group.memberURLs);
        EXPECT_EQ(members, motifs);
        EXPECT_EQ(vm->currentIndex(), 4);
        // One byte per motif: 1 for keep, 3 for del, 0 for open. IMG_2 is 0 because its files
        // disagree (maybe and del). The length is given because the bytes contain zeros, at which
        // a plain C string would end.
        EXPECT_EQ(vm->decisionTimeline(), QByteArray("\x01\x00\x00\x03\x00", 5));
        EXPECT_EQ(vm->decisionCounts(), (QMap<PhotoDecision, qint64>{{PhotoDecision::keep, 1}, {PhotoDecision::del, 1}}));
        // Open are IMG_2 with its conflicting decisions, IMG_3 and IMG_5; together with one keep
        // and one del that makes five motifs.
        EXPECT_EQ(vm->openGroupCount(), 3);
        // Three JPEGs under review plus the pass-through IMG_3.JPG make 4; five RAW files plus the
        // pass-through IMG_6.DNG make 6.
        EXPECT_EQ(vm->jpegAvailableCount(), 4);
        EXPECT_EQ(vm->rawAvailableCount(), 6);
        MotifListModel* rows = vm->motifs();
        ASSERT_EQ(rows->rowCount(), 5);
        // A motif whose files disagree shows as undecided, the same as one without a decision.
        EXPECT_EQ(rows->data(rows->index(1), MotifListModel::DecisionRole).toInt(), -1);
        EXPECT_EQ(rows->data(rows->index(3), MotifListModel::DecisionRole).toInt(), int(PhotoDecision::del));

        // The lookups came with the motifs: a motif is found by its id, and deciding it counts.
        vm->showGroupInMainReview(vm->reviewGroups()[1].id);
        // The session came back at index 4, so arriving at 1 shows that the id was really looked
        // up.
        ASSERT_EQ(vm->currentIndex(), 1);
        openGate(*vm);
        vm->classify(PhotoDecision::maybe);
        // A decision is committed asynchronously; the timeline and the counts are read once that
        // is over.
        ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
        // The second byte goes from 0 to 2: the new decision settles the conflict for the whole
        // pair, and the other motifs keep theirs.
        EXPECT_EQ(vm->decisionTimeline(), QByteArray("\x01\x02\x00\x03\x00", 5));
        EXPECT_EQ(vm->decisionCounts(), (QMap<PhotoDecision, qint64>{
                                    {PhotoDecision::keep, 1}, {PhotoDecision::maybe, 1}, {PhotoDecision::del, 1}}));
        EXPECT_EQ(rows->data(rows->index(1), MotifListModel::DecisionRole).toInt(), int(PhotoDecision::maybe));
        // One motif fewer is open than before, 2 instead of 3.
        EXPECT_EQ(vm->openGroupCount(), 2);
    }
}
