// From the review to the result folder: the confirmation screen's storage check and the copy or
// move run on the scripted execution, its records journaled one by one, and how each run ends.
#include "ViewModelFixture.h"

#include "execution/ResumableSortError.h"
#include "execution/ResumableSortExecutor.h"
#include "controller/SortReport.h"
#include "platform/DurableIO.h"
#include "support/CaseRows.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <QSignalSpy>

using namespace tavelin;
using namespace tavelin::test;

namespace {

const QString cancelled = QStringLiteral("Die Sortierung wurde abgebrochen und kann später fortgesetzt werden.");

class SortTest : public ViewModelFixture {
protected:
    void TearDown() override
    {
        if (fakes.execution->runGate)
            fakes.execution->runGate->open();
        if (fakes.enrichGate)
            fakes.enrichGate->open();
        if (fakes.execution->chosenBaseGate)
            fakes.execution->chosenBaseGate->open();
        if (fakes.scanGate)
            fakes.scanGate->open();
        fakes.settle();
    }

    // Reviews three JPEGs, decides them all and opens the confirmation screen with its estimate.
    void confirm(PhotoDecision decision = PhotoDecision::keep)
    {
        review(threeJpegs(), false);
        for (int i = 0; i < 3; ++i)
            decide(decision);
        vm->beginCompletionFlow();
        ASSERT_EQ(vm->route(), AppRoute::confirmation);
        ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
    }

    void waitForEnd()
    {
        ASSERT_TRUE(waitFor([&] { return !vm->isApplying(); }));
        fakes.settle();
    }

    SortSessionStatus lastStatus() const { return fakes.store->snapshotsAsked.last().status; }
};

}  // namespace

TEST_F(SortTest, CompletionFlowGuardsAndOpensTheConfirmation)
{
    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    vm->beginCompletionFlow();
    EXPECT_EQ(vm->alertMessage(), QStringLiteral("Bitte entscheide zuerst alle 2 offenen Motive."));
    EXPECT_EQ(vm->route(), AppRoute::reviewing);
    vm->setAlertMessage(std::nullopt);
    decide(PhotoDecision::maybe);
    decide(PhotoDecision::del);

    fakes.execution->estimateGate = std::make_shared<Gate>();
    const qsizetype snapshots = fakes.store->snapshotsAsked.size();
    vm->beginCompletionFlow();
    EXPECT_EQ(vm->route(), AppRoute::confirmation);
    EXPECT_TRUE(vm->isCheckingStorage());
    EXPECT_FALSE(vm->canExecute());
    ASSERT_EQ(fakes.store->snapshotsAsked.size(), snapshots + 1);
    EXPECT_EQ(lastStatus(), SortSessionStatus::ready);
    fakes.execution->estimateGate->open();
    ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
    EXPECT_TRUE(vm->canExecute());
    EXPECT_TRUE(vm->storageEstimate()->isSufficient);
    // The estimate's options never carry the event name.
    EXPECT_TRUE(fakes.execution->lastOptions.eventName.isEmpty());
    EXPECT_EQ(fakes.execution->lastOptions.destinationRoot, vm->destinationFolder());

    fakes.settle();
    const qsizetype beforeReturn = fakes.store->snapshotsAsked.size();
    vm->returnToReview();
    EXPECT_EQ(vm->route(), AppRoute::reviewing);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), beforeReturn);
}

TEST_F(SortTest, StandardRunJournalsEveryRecordAndEndsCompleted)
{
    confirm();
    QSignalSpy progress(vm.get(), &TavelinViewModel::sortProgressChanged);
    vm->applySort();
    EXPECT_EQ(vm->route(), AppRoute::executing);
    EXPECT_TRUE(vm->isApplying());
    ASSERT_TRUE(vm->sortProgress().has_value());
    EXPECT_EQ(vm->sortProgress()->phase, SortPhase::preparing);
    EXPECT_EQ(vm->sortProgress()->totalFiles, 3);
    EXPECT_EQ(lastStatus(), SortSessionStatus::running);
    waitForEnd();

    EXPECT_EQ(vm->route(), AppRoute::completed);
    ASSERT_TRUE(vm->lastResult().has_value());
    EXPECT_EQ(vm->lastResult()->organizedCount, 3);
    EXPECT_TRUE(vm->lastResult()->errors.isEmpty());
    EXPECT_EQ(lastStatus(), SortSessionStatus::completed);
    // The pending plan reached the store before the first record.
    bool planSaved = false;
    for (const SortSession& s : fakes.store->snapshotsAsked) {
        if (s.status == SortSessionStatus::running && s.executionRecords.size() == 3) {
            planSaved = true;
            for (const ExecutionRecord& r : s.executionRecords)
                EXPECT_EQ(r.status, ExecutionActionStatus::pending);
            break;
        }
    }
    EXPECT_TRUE(planSaved);
    // One journal line per file, each after the previous one.
    ASSERT_EQ(fakes.store->executions.size(), 3);
    for (qsizetype i = 1; i < 3; ++i)
        EXPECT_EQ(fakes.store->executions[i].after, fakes.store->executions[i - 1].sequence);
    EXPECT_EQ(vm->lastEventSequence(), fakes.store->executions.last().sequence);
    for (const ExecutionRecord& r : fakes.store->snapshotsAsked.last().executionRecords)
        EXPECT_EQ(r.status, ExecutionActionStatus::completed);
    // The last report was published before the outcome.
    EXPECT_EQ(vm->sortProgress()->completedFiles, 3);
    EXPECT_GE(progress.count(), 2);
}

// Which photos a run places, trashes or leaves is the real run's rule, so a run on the fake
// executor journals what a real one would: a copy or a move places the discards too (into their
// own folder), organize-and-trash leaves them to the trash step. Each mode's run is checked against
// the plan the real executor builds from the same photos.
TEST_F(SortTest, EveryModeRunsThePhotosTheRealPlanPlaces)
{
    using M = SortOperationMode;
    struct Case {
        M mode;
        QStringList placed;  // the journaled records' photos, in order
        qsizetype trashed;
    };
    const QStringList all{"/p/IMG_1.JPG", "/p/IMG_2.JPG", "/p/IMG_3.JPG"};
    const Case cases[] = {
        {M::safeCopy, all, 0},
        {M::moveOriginals, all, 0},
        {M::organizeAndTrash, {"/p/IMG_1.JPG", "/p/IMG_2.JPG"}, 1},
    };
    ASSERT_EQ(valuesWithoutRow(allSortOperationModes, cases, &Case::mode), QStringList()) << "modes without their row";
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.mode).toStdString());
        vm.reset();
        fakes = FakeServices();
        fakes.allowOrganizeAndTrash = true;
        review(threeJpegs(), false);
        vm->selectOperationMode(c.mode);
        for (const PhotoDecision decision : {PhotoDecision::keep, PhotoDecision::maybe, PhotoDecision::del})
            decide(decision);
        vm->beginCompletionFlow();
        ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
        vm->applySort();
        waitForEnd();

        QStringList journaled;
        for (const auto& append : fakes.store->executions)
            journaled.append(append.record.sourcePath);
        EXPECT_EQ(journaled, c.placed);

        SortOptions options = fakes.execution->lastOptions;
        options.operationMode = c.mode;
        const SortExecutionPlan real = ResumableSortExecutor::buildPlan(fakes.execution->lastItems, options, {});
        QStringList placed;
        for (const PlannedAction& action : real.actions) {
            placed.append(action.item.sourceURL);
            EXPECT_EQ(action.kind, placement(c.mode));
        }
        EXPECT_EQ(placed, c.placed) << "the real plan";
        EXPECT_EQ(real.deletions.size(), c.trashed) << "the real plan";
        EXPECT_EQ(real.untouchedCount, 0) << "the real plan";
    }
}

TEST_F(SortTest, RunEndings)
{
    struct Case {
        const char* name;
        std::function<void(FakeServices&)> inject;
        AppRoute route;
        SortSessionStatus status;
        QString alertPrefix;   // empty: no alert; else one alert on the way starts with it
        QString errorPrefix;   // empty: no error in the result
    };
    const Case cases[] = {
        {"estimate now too small",
         [](FakeServices& f) { f.execution->nextEstimate = FakeExecution::insufficientEstimate(); },
         AppRoute::confirmation, SortSessionStatus::ready, QStringLiteral("Zu wenig Speicher: "), {}},
        {"plan not saved",
         [](FakeServices& f) {
             f.store->snapshotError = std::make_exception_ptr(PosixError(21, QStringLiteral("/store/x.session.json")));
         },
         AppRoute::confirmation, SortSessionStatus::paused,
         QStringLiteral("Der fortsetzbare Plan konnte nicht gespeichert werden: "), {}},
        {"journal fails on a record",
         [](FakeServices& f) {
             f.store->executionError = std::make_exception_ptr(PosixError(21, QStringLiteral("/store/events.jsonl")));
         },
         AppRoute::completed, SortSessionStatus::paused, {}, QStringLiteral("IMG_1.JPG: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        fakes = FakeServices();
        confirm();
        c.inject(fakes);
        QStringList alerts;
        QObject::connect(vm.get(), &TavelinViewModel::alertMessageChanged, vm.get(), [&] {
            if (vm->alertMessage())
                alerts.append(*vm->alertMessage());
        });
        vm->applySort();
        waitForEnd();
        EXPECT_EQ(vm->route(), c.route);
        EXPECT_EQ(lastStatus(), c.status);
        if (c.alertPrefix.isEmpty())
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(" | ").toStdString();
        else
            EXPECT_TRUE(std::any_of(alerts.cbegin(), alerts.cend(),
                                    [&](const QString& a) { return a.startsWith(c.alertPrefix); }))
                << alerts.join(" | ").toStdString();
        if (!c.errorPrefix.isEmpty()) {
            ASSERT_TRUE(vm->lastResult().has_value());
            ASSERT_EQ(vm->lastResult()->errors.size(), 1);
            EXPECT_TRUE(vm->lastResult()->errors[0].startsWith(c.errorPrefix));
        }
    }
}

TEST_F(SortTest, ARefusedRunKeepsItsMessageWhenItsSnapshotCannotBeSavedEither)
{
    // The photographer's press asked for the run's message, "OK" taking the keys. The snapshot's
    // failure comes unasked a moment later: said below that message while it is up, alone once
    // it was dismissed.
    const QString unsaved = QStringLiteral("Sitzung konnte nicht gespeichert werden: ");
    const std::exception_ptr error = std::make_exception_ptr(PosixError(21, QStringLiteral("/store/x.session.json")));
    struct Case {
        const char* name;
        bool planNotSaved;  // else too little space
        bool dismissedFirst;
        QString runPrefix;
    };
    const Case cases[] = {
        {"too little space, its message up", false, false, QStringLiteral("Zu wenig Speicher: ")},
        {"too little space, its message dismissed", false, true, {}},
        {"the plan not saved, its message up", true, false,
         QStringLiteral("Der fortsetzbare Plan konnte nicht gespeichert werden: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        fakes = FakeServices();
        confirm();
        if (!c.planNotSaved)
            fakes.execution->nextEstimate = FakeExecution::insufficientEstimate();
        fakes.store->autoRelease = false;
        fakes.store->gateSnapshots = true;
        vm->applySort();
        // The snapshots on the run's way: kept, or failing (the plan's among them).
        ASSERT_TRUE(waitFor([&] {
            if (!vm->isApplying())
                return true;
            if (fakes.store->pendingCount() > 0) {
                if (c.planNotSaved)
                    fakes.store->failNext(error);
                else
                    fakes.store->releaseNext();
            }
            return false;
        }));
        ASSERT_EQ(vm->route(), AppRoute::confirmation);
        ASSERT_TRUE(vm->alertMessage());
        const QString runMessage = *vm->alertMessage();
        if (!c.runPrefix.isEmpty()) {
            EXPECT_TRUE(runMessage.startsWith(c.runPrefix)) << runMessage.toStdString();
        }
        EXPECT_TRUE(vm->alertAnswersPress());
        if (c.dismissedFirst)
            vm->setAlertMessage(std::nullopt);
        ASSERT_GT(fakes.store->pendingCount(), 0);  // the snapshot of the refused run
        while (fakes.store->pendingCount() > 0)
            fakes.store->failNext(error);
        ASSERT_TRUE(waitFor([&] { return vm->alertMessage() && vm->alertMessage()->contains(unsaved); }));
        fakes.settle();
        const QString shown = *vm->alertMessage();
        EXPECT_EQ(shown.count(unsaved), 1) << shown.toStdString();
        if (c.dismissedFirst) {
            EXPECT_TRUE(shown.startsWith(unsaved)) << shown.toStdString();
            EXPECT_FALSE(vm->alertAnswersPress());
        } else {
            EXPECT_TRUE(shown.startsWith(runMessage + QStringLiteral("\n\n") + unsaved)) << shown.toStdString();
            EXPECT_TRUE(vm->alertAnswersPress());
        }
    }
}

TEST_F(SortTest, GuardRefusesWithoutASufficientEstimate)
{
    confirm();
    fakes.execution->nextEstimate = FakeExecution::insufficientEstimate();
    vm->refreshStorageEstimate();
    ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
    vm->applySort();
    EXPECT_EQ(vm->alertMessage(), FakeExecution::insufficientEstimate().message);
    EXPECT_EQ(vm->route(), AppRoute::confirmation);
    EXPECT_EQ(fakes.execution->plans.load(), 0);
}

TEST_F(SortTest, CancelBeforeTheFirstFileLeavesEverythingPending)
{
    confirm();
    vm->applySort();
    vm->cancelExecution();
    waitForEnd();
    EXPECT_EQ(vm->route(), AppRoute::completed);
    EXPECT_EQ(vm->lastResult()->errors, QStringList{cancelled});
    EXPECT_EQ(vm->lastResult()->pendingCount, 3);
    EXPECT_EQ(lastStatus(), SortSessionStatus::paused);
    // The estimate, the plan and its persistence still ran to their end.
    EXPECT_EQ(fakes.execution->plans.load(), 1);
}

// The executor closes a cancelled run with a report in phase finished; the execution screen never
// shows "Fertig" for it on the way to the completed screen.
TEST_F(SortTest, CancelledRunNeverShowsTheFinishedPhase)
{
    confirm();
    fakes.execution->runGate = std::make_shared<Gate>();
    fakes.execution->holdAfterRecords = 1;
    QList<SortPhase> shown;
    QObject::connect(vm.get(), &TavelinViewModel::sortProgressChanged, [&] {
        if (vm->sortProgress())
            shown.append(vm->sortProgress()->phase);
    });
    vm->applySort();
    ASSERT_TRUE(waitFor([&] {
        return fakes.execution->runGate->isWaiting() && vm->sortProgress() &&
               vm->sortProgress()->phase == SortPhase::copying && vm->sortProgress()->completedFiles == 1;
    }));
    vm->cancelExecution();
    fakes.execution->runGate->open();
    waitForEnd();
    EXPECT_EQ(vm->route(), AppRoute::completed);
    EXPECT_EQ(vm->lastResult()->errors, QStringList{cancelled});
    EXPECT_FALSE(shown.contains(SortPhase::finished));
    ASSERT_TRUE(vm->sortProgress().has_value());
    EXPECT_EQ(vm->sortProgress()->phase, SortPhase::copying);
    EXPECT_EQ(vm->sortProgress()->completedFiles, 2);  // the closing report's figures
}

TEST_F(SortTest, NoSecondRunAndNoConfirmationWhileARunIsInProgress)
{
    confirm();
    fakes.execution->runGate = std::make_shared<Gate>();
    fakes.execution->holdAfterRecords = 1;
    vm->applySort();
    vm->applySort();
    ASSERT_TRUE(waitFor([&] { return fakes.execution->runGate->isWaiting(); }));
    const qsizetype snapshots = fakes.store->snapshotsAsked.size();
    vm->beginCompletionFlow();
    EXPECT_EQ(vm->route(), AppRoute::executing);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots);
    vm->applySort();
    fakes.execution->runGate->open();
    waitForEnd();
    EXPECT_EQ(fakes.execution->plans.load(), 1);
    EXPECT_EQ(fakes.execution->runs.load(), 1);
    EXPECT_EQ(vm->route(), AppRoute::completed);
    EXPECT_EQ(vm->lastResult()->organizedCount, 3);
}

TEST_F(SortTest, RunWaitsForCaptureDatesStillBeingRead)
{
    // The dates are still being read when the run is asked for.
    const QDateTime real(QDate(2019, 7, 6), QTime(12, 0), Qt::UTC);
    fakes.captureDates->insert(QStringLiteral("/p/IMG_2.JPG"), real);
    fakes.enrichGate = std::make_shared<Gate>();
    confirm();
    ASSERT_TRUE(vm->canExecute());
    vm->applySort();
    ASSERT_TRUE(waitFor([&] { return fakes.enrichGate->isWaiting(); }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(fakes.execution->plans.load(), 0);
    EXPECT_EQ(vm->route(), AppRoute::executing);
    fakes.enrichGate->open();
    waitForEnd();
    ASSERT_EQ(fakes.execution->plans.load(), 1);
    EXPECT_EQ(fakes.execution->lastItems[1].captureDate, real);
}

TEST_F(SortTest, ItemsAndFigures)
{
    make();
    QList<PhotoItem> photos = {photoItem("/p/IMG_1.JPG"), photoItem("/p/IMG_1.CR2"), photoItem("/p/IMG_2.CR2")};
    photos[0].fileSize = 100;
    photos[1].fileSize = -5;
    photos[2].fileSize = 7;
    photos[2].decision = PhotoDecision::del;
    fakes.folders->insert(QStringLiteral("/p"), photos);
    fakes.store->autoRelease = true;
    vm->load(QStringLiteral("/p"));
    ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));
    vm->chooseFormatReview(FormatReviewChoice::jpeg);
    const QList<PhotoItem> items = vm->itemsForExecution();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].sourceURL, "/p/IMG_1.JPG");
    EXPECT_FALSE(items[0].decision.has_value());
    // Pass-through files follow; an undecided one is kept.
    EXPECT_EQ(items[1].decision, PhotoDecision::keep);
    EXPECT_EQ(items[2].decision, PhotoDecision::del);
    EXPECT_EQ(vm->executionFileCount(), 3);
    EXPECT_EQ(vm->sourceBytes(), 107);
    EXPECT_EQ(vm->trashFileCount(), 1);
    // A motif whose RAW is not under review counts only its JPEG.
    EXPECT_EQ(vm->totalBytes(vm->effectiveReviewGroups()[0]), 100);
}

TEST_F(SortTest, CompletedScreenActions)
{
    ScratchDir scratch;
    fakes.store->base = scratch.path();
    confirm();
    // Before any run: no report to save, no log to show.
    vm->saveReport();
    vm->showExecutionLog();
    fakes.settle();
    EXPECT_TRUE(fakes.panels->requests().isEmpty());
    EXPECT_EQ(vm->alertMessage(), QStringLiteral("Für diese Sitzung wurde noch kein Ausführungslog angelegt."));
    EXPECT_TRUE(fakes.revealer->calls.isEmpty());
    vm->setAlertMessage(std::nullopt);

    vm->applySort();
    waitForEnd();
    const QString report = scratch.file(QStringLiteral("Tavelin-Bericht.txt"));
    fakes.panels->answer(report);
    vm->saveReport();
    ASSERT_TRUE(waitFor([&] { return fakes.panels->requests().size() == 1; }));
    fakes.settle();
    const FilePanelRequest& request = fakes.panels->requests()[0];
    EXPECT_EQ(request.title, QStringLiteral("Bericht speichern"));
    EXPECT_EQ(request.proposedFileName, QStringLiteral("Tavelin-Bericht.txt"));
    EXPECT_EQ(request.nameFilters, QStringList{QStringLiteral("Textdateien (*.txt)")});
    QFile written(report);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), SortReport::bytes(*vm->lastResult(), vm->selectedMode(), vm->sourceFolder(),
                                                   vm->destinationFolder()));

    // A report that cannot be written says why.
    fakes.panels->answer(scratch.write(QStringLiteral("datei")) + QStringLiteral("/x.txt"));
    vm->saveReport();
    ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
    EXPECT_FALSE(vm->alertMessage()->isEmpty());

    scratch.write(QFileInfo(fakes.store->logURL(vm->session()->id)).fileName(), "log");
    vm->showExecutionLog();
    vm->openResultInFinder();
    ASSERT_EQ(fakes.revealer->calls.size(), 2);
    EXPECT_EQ(fakes.revealer->calls[0], QStringList{fakes.store->logURL(vm->session()->id)});
    EXPECT_EQ(fakes.revealer->calls[1], QStringList{vm->destinationFolder()});
    // Without a transaction there is no safety folder to show.
    vm->openSafetyFolder();
    EXPECT_EQ(fakes.revealer->calls.size(), 2);
}

TEST_F(SortTest, RecordOfARunWhoseSessionWasLeftStaysInItsOwnSession)
{
    confirm();
    fakes.execution->runGate = std::make_shared<Gate>();
    fakes.execution->holdAfterRecords = 1;
    vm->applySort();
    ASSERT_TRUE(waitFor([&] { return fakes.execution->runGate->isWaiting(); }));
    const QUuid runSession = vm->session()->id;
    ASSERT_EQ(fakes.store->executions.size(), 1);

    // A new sort while the second file's record is on its way.
    vm->newSort();
    fakes.execution->runGate->open();
    ASSERT_TRUE(waitFor([&] { return fakes.store->executions.size() == 2; }));
    fakes.settle();
    const GatedStore::ExecutionAppend& late = fakes.store->executions[1];
    EXPECT_EQ(late.sessionID, runSession);
    EXPECT_EQ(late.after, 0);  // the store numbers it after that session's own journal
    EXPECT_GT(late.sequence, fakes.store->executions[0].sequence);
    // Nothing of the old run reaches the sort now shown; the run stopped at its next check.
    EXPECT_EQ(vm->route(), AppRoute::welcome);
    if (vm->session()) {
        EXPECT_EQ(vm->session()->executionRecords.value(late.record.sourcePath).status,
                  ExecutionActionStatus::pending);
    }
    EXPECT_FALSE(vm->lastResult().has_value());
    EXPECT_FALSE(vm->isApplying());
    EXPECT_EQ(fakes.store->executions.size(), 2);
}

// Records the run's thread has journaled but the view model has not yet taken in (held back in a
// batch) are in the session before the outcome is merged and saved, however the run ends.
TEST_F(SortTest, RecordsStillWaitingInABatchAreInTheSessionWhenTheRunEnds)
{
    enum class Ending { allDone, cancelledAfterTwo, storeRefusesTheThird };
    struct Case {
        const char* name;
        Ending ending;
        int heldAfter;  // records handed over when the run is held (the next file done)
        int journaled;  // records the store accepted
        SortSessionStatus status;
    };
    const Case cases[] = {
        {"every file done", Ending::allDone, -1, 3, SortSessionStatus::completed},
        {"cancelled between two files", Ending::cancelledAfterTwo, 1, 2, SortSessionStatus::paused},
        {"the third record cannot be written", Ending::storeRefusesTheThird, 2, 2, SortSessionStatus::paused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        fakes = FakeServices();
        fakes.recordPacing = RecordPacing{std::chrono::hours(1), 1'000'000};
        confirm();
        const qint64 before = vm->lastEventSequence();
        if (c.ending != Ending::allDone) {
            fakes.execution->runGate = std::make_shared<Gate>();
            fakes.execution->holdAfterRecords = c.heldAfter;
        }
        vm->applySort();
        if (c.ending != Ending::allDone) {
            ASSERT_TRUE(waitFor([&] { return fakes.execution->runGate->isWaiting(); }));
            // The records handed over are journaled and still on their way to the session.
            ASSERT_EQ(fakes.store->executions.size(), c.heldAfter);
            ASSERT_EQ(vm->lastEventSequence(), before);
            if (c.ending == Ending::cancelledAfterTwo)
                vm->cancelExecution();
            else
                fakes.store->executionError = std::make_exception_ptr(PosixError(5, QStringLiteral("/store/j")));
            fakes.execution->runGate->open();
        }
        waitForEnd();

        ASSERT_GE(fakes.store->executions.size(), c.journaled);
        const qint64 lastJournaled = fakes.store->executions[c.journaled - 1].sequence;
        EXPECT_EQ(vm->lastEventSequence(), lastJournaled);
        const SortSession& saved = fakes.store->snapshotsAsked.last();
        EXPECT_EQ(saved.status, c.status);
        EXPECT_EQ(saved.lastEventSequence, lastJournaled);
        ASSERT_TRUE(vm->session().has_value());
        const SortSession shown = *vm->session();
        for (const SortSession* session : {&shown, &saved}) {
            ASSERT_EQ(session->executionRecords.size(), 3);
            for (int i = 0; i < 3; ++i) {
                const QString path = QStringLiteral("/p/IMG_%1.JPG").arg(i + 1);
                EXPECT_EQ(session->executionRecords.value(path).status,
                          i < c.journaled ? ExecutionActionStatus::completed : ExecutionActionStatus::pending)
                    << qPrintable(path);
            }
        }
        if (fakes.execution->runGate)
            fakes.execution->runGate->open();
        fakes.settle();
    }
}

// The base of the result folder is taken with its file system when it is set: the Pictures folder a
// new sort starts with, a base chosen anew (which replaces the place taken before), and, for a
// session saved before bases were recorded, its base at the storage check. The session keeps the
// place, and the storage check and the run are given it, so they refuse a base now on another drive.
TEST_F(SortTest, TheBaseIsRecordedWhenSetAndGivenToTheCheckAndTheRun)
{
    enum class Base { picturesAtTheStart, chosenAnew, olderSessionAtTheCheck };
    struct Case {
        const char* name;
        Base base;
        QString expected;
    };
    const Case cases[] = {
        {"the Pictures folder a sort starts with", Base::picturesAtTheStart, {}},
        {"a base chosen anew", Base::chosenAnew, QStringLiteral("/ziel")},
        {"an older session's base, at its storage check", Base::olderSessionAtTheCheck, QStringLiteral("/saved/Ziel")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (vm) {
            fakes.settle();
            vm.reset();
        }
        const qsizetype earlier = fakes.store->snapshotsAsked.size();
        const QString expected = c.expected.isEmpty() ? fakes.pictures : c.expected;
        switch (c.base) {
        case Base::picturesAtTheStart: confirm(); break;
        case Base::chosenAnew:
            make();
            fakes.folders->insert(QStringLiteral("/p"), threeJpegs());
            fakes.store->autoRelease = true;
            vm->load(QStringLiteral("/p"));
            ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));
            ASSERT_TRUE(waitFor([&] { return vm->session() && vm->session()->resultBasePlace; }));
            EXPECT_EQ(vm->session()->resultBasePlace->folder, fakes.pictures);
            fakes.panels->answer(expected);
            vm->chooseDestinationFolder();
            ASSERT_TRUE(waitFor([&] { return vm->destinationBaseFolder() == expected; }));
            ASSERT_TRUE(waitFor([&] { return vm->session()->resultBasePlace.has_value(); }));
            fakes.store->autoRelease = false;
            vm->selectOperationMode(SortOperationMode::safeCopy);
            vm->startReviewing();
            openGate(*vm);
            for (int i = 0; i < 3; ++i)
                decide(PhotoDecision::keep);
            vm->beginCompletionFlow();
            ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
            break;
        case Base::olderSessionAtTheCheck:
            fakes.store->latestIncomplete = savedSession(3);
            fakes.store->autoRelease = true;
            make();
            ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
            vm->resumeSavedSession();
            ASSERT_TRUE(waitFor([&] { return vm->route() != AppRoute::welcome; }));
            ASSERT_FALSE(vm->session()->resultBasePlace);
            vm->beginCompletionFlow();
            ASSERT_EQ(vm->route(), AppRoute::confirmation);
            ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage(); }));
            break;
        }
        ASSERT_TRUE(vm->session() && vm->session()->resultBasePlace);
        EXPECT_EQ(vm->session()->resultBasePlace->folder, expected);
        // An older session's check is made as for a base without a recorded drive, which it is.
        if (c.base != Base::olderSessionAtTheCheck) {
            ASSERT_TRUE(fakes.execution->lastOptions.chosenBase);
            EXPECT_EQ(fakes.execution->lastOptions.chosenBase->folder, expected) << "the check is given it";
        }
        fakes.store->autoRelease = true;
        vm->applySort();
        waitForEnd();
        EXPECT_EQ(vm->route(), AppRoute::completed);
        ASSERT_TRUE(fakes.execution->lastOptions.chosenBase);
        EXPECT_EQ(fakes.execution->lastOptions.chosenBase->folder, expected) << "the run is given it";
        for (const SortSession& saved : fakes.store->snapshotsAsked.mid(earlier)) {
            if (saved.status != SortSessionStatus::running)
                continue;
            ASSERT_TRUE(saved.resultBasePlace) << "saved before the run makes a folder";
            EXPECT_EQ(saved.resultBasePlace->folder, expected);
        }
    }
}

// A session saved before bases were recorded takes its base's drive only from a storage check that
// reached the drive: one refused before it could (the result folder an earlier run filled gone, its
// drive pulled) leaves the base without a drive, so the disk beneath is never recorded as its drive.
TEST_F(SortTest, AnOlderSessionTakesNoBaseFromACheckThatDidNotReachTheDrive)
{
    StorageEstimate refused;
    refused.message = QStringLiteral("Der Ergebnisordner „/saved/Ziel/Tavelin“ ist nicht mehr erreichbar.");
    fakes.execution->nextEstimate = refused;
    fakes.store->latestIncomplete = savedSession(3);
    fakes.store->autoRelease = true;
    make();
    ASSERT_TRUE(waitFor([&] { return vm->showResumeChoice(); }));
    vm->resumeSavedSession();
    ASSERT_TRUE(waitFor([&] { return vm->route() != AppRoute::welcome; }));
    ASSERT_FALSE(vm->session()->resultBasePlace);
    vm->beginCompletionFlow();
    ASSERT_EQ(vm->route(), AppRoute::confirmation);
    ASSERT_TRUE(waitFor([&] { return !vm->isCheckingStorage() && fakes.execution->estimates > 0; }));
    EXPECT_FALSE(fakes.execution->lastOptions.chosenBase) << "checked as a base without a recorded drive";
    EXPECT_FALSE(vm->session()->resultBasePlace) << "not taken";
    EXPECT_FALSE(vm->canExecute());
}

// The base's place is taken on a worker and may come after the session's first snapshot. It is saved
// the moment it comes, so a session killed before its first run still knows the drive it was given;
// but only a session that is saved at all: one still being scanned carries it in its first snapshot,
// and one whose folder could not be read writes no snapshot because of it.
TEST_F(SortTest, ABasePlaceTakenLateIsSavedAtOnceOnlyForASavedSession)
{
    enum class Comes { afterTheFirstSnapshot, whileScanning, afterAFailedLoad };
    struct Case {
        const char* name;
        Comes comes;
    };
    const Case cases[] = {
        {"after the scanned folder's first snapshot", Comes::afterTheFirstSnapshot},
        {"while the folder is still being scanned", Comes::whileScanning},
        {"after the folder could not be read", Comes::afterAFailedLoad},
    };
    // The scan and the place share a pool; a held place must not hold the scan.
    fakes.interactivePool->setMaxThreadCount(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (vm) {
            fakes.settle();
            vm.reset();
        }
        fakes.scanGate = c.comes == Comes::whileScanning ? std::make_shared<Gate>() : nullptr;
        make();  // the scanner takes its gate here
        fakes.folders->remove(QStringLiteral("/p"));
        if (c.comes != Comes::afterAFailedLoad)
            fakes.folders->insert(QStringLiteral("/p"), threeJpegs());
        fakes.store->autoRelease = true;
        const auto gate = std::make_shared<Gate>();
        fakes.execution->chosenBaseGate = gate;
        const qsizetype earlier = fakes.store->snapshotsAsked.size();
        vm->load(QStringLiteral("/p"));
        if (c.comes == Comes::whileScanning) {
            gate->open();
            ASSERT_TRUE(waitFor([&] { return !vm->isTakingChosenBase(); }));
            EXPECT_EQ(fakes.store->snapshotsAsked.size(), earlier) << "nothing saved while scanning";
            fakes.scanGate->open();
        }
        ASSERT_TRUE(waitFor([&] { return vm->route() != AppRoute::scanning; }));
        const qsizetype afterLoad = fakes.store->snapshotsAsked.size();
        gate->open();
        ASSERT_TRUE(waitFor([&] { return !vm->isTakingChosenBase(); }));
        fakes.settle();

        const QList<SortSession> asked = fakes.store->snapshotsAsked.mid(earlier);
        if (c.comes == Comes::afterAFailedLoad) {
            EXPECT_NE(vm->route(), AppRoute::setup);
            EXPECT_TRUE(asked.isEmpty()) << "a session whose folder could not be read is never saved";
            continue;
        }
        ASSERT_EQ(vm->route(), AppRoute::setup);
        ASSERT_FALSE(asked.isEmpty());
        ASSERT_TRUE(asked.last().resultBasePlace) << "the newest snapshot knows the drive";
        EXPECT_EQ(asked.last().resultBasePlace->folder, fakes.pictures);
        EXPECT_EQ(asked.last().photos.size(), 3);
        if (c.comes == Comes::afterTheFirstSnapshot) {
            EXPECT_FALSE(asked.first().resultBasePlace) << "the first snapshot went before the place came";
            EXPECT_EQ(asked.size(), afterLoad - earlier + 1) << "saved once more, at once";
        } else {
            EXPECT_EQ(asked.size(), afterLoad - earlier) << "the first snapshot carried it";
        }
    }
}
