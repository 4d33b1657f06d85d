// The review loop on fakes: decision commit, feedback, undo and corrections, audit requests,
// arrow keys, and the guards against late results.
#include "ViewModelFixture.h"

#include "platform/DurableIO.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"

#include <Qt>

using namespace tavelin;
using namespace tavelin::test;

namespace {

class ReviewLoopTest : public ViewModelFixture {
protected:
    // What a restart would find: the newest snapshot written, with the journal replayed onto it.
    SortSession replayed() const
    {
        SortSession session = fakes.store->snapshotsWritten.last();
        QByteArray journal;
        for (const SessionEvent& event : fakes.store->journal)
            journal += event.line();
        SessionStore::replayEvents(session, journal);
        return session;
    }
    static std::optional<PhotoDecision> decisionIn(const SortSession& session, const QString& path)
    {
        for (const PhotoItem& photo : session.photos) {
            if (photo.sourceURL == path)
                return photo.decision;
        }
        return std::nullopt;
    }
    QString ioError() const { return PosixError(5, "/sessions/journal").description(); }
};

}  // namespace

TEST_F(ReviewLoopTest, OneDecisionIsWrittenBeforeTheNextMotif)
{
    review(threeJpegs());
    vm->classify(PhotoDecision::keep);
    EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::keep);
    EXPECT_EQ(vm->decisionCounts(), (QMap<PhotoDecision, qint64>{{PhotoDecision::keep, 1}}));
    ASSERT_TRUE(vm->decisionFeedback());
    EXPECT_EQ(vm->decisionFeedback()->title(), "Behalten · 1 Datei · 1 Datei");
    EXPECT_EQ(*fakes.announcements, QStringList{"Behalten, 1 Datei, 1 Datei. Nächstes Foto."});
    EXPECT_TRUE(vm->isCommittingDecision());
    EXPECT_EQ(vm->currentIndex(), 0);

    vm->classify(PhotoDecision::del);  // refused while the first is written
    EXPECT_EQ(fakes.store->appendsAsked.size(), 1);
    EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::keep);

    const GatedStore::Append& asked = fakes.store->appendsAsked.first();
    EXPECT_EQ(asked.event.kind, SessionEvent::Kind::decision);
    EXPECT_EQ(asked.event.sourcePaths, QStringList{"/p/IMG_1.JPG"});
    EXPECT_EQ(asked.event.decision, PhotoDecision::keep);
    EXPECT_EQ(asked.event.currentIndex, 1);
    EXPECT_EQ(asked.after, 0);
    EXPECT_EQ(asked.sessionID, vm->session()->id);

    fakes.store->releaseNext();
    EXPECT_TRUE(vm->isCommittingDecision());  // the result comes back as a queued call
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    EXPECT_EQ(vm->currentIndex(), 1);
    EXPECT_FALSE(vm->isPreviewReady());
    EXPECT_EQ(vm->lastEventSequence(), 1);
    EXPECT_EQ(vm->session()->currentIndex, 1);
    EXPECT_EQ(vm->lastSavedAt(), *fakes.clock);
    EXPECT_TRUE(fakes.store->journal.first().line().startsWith(
        R"({"currentIndex":1,"decision":"keep","kind":"decision","sequence":1,"sourcePaths":["\/p\/IMG_1.JPG"],"timestamp":")"));

    // The next decision continues the numbering.
    decide(PhotoDecision::maybe);
    EXPECT_EQ(fakes.store->appendsAsked.last().after, 1);
    EXPECT_EQ(fakes.store->appendsAsked.last().event.sequence, 2);
}

TEST_F(ReviewLoopTest, RefusalsChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void(TavelinViewModel&)> arrange;
    };
    const Case cases[] = {
        {"gate closed", [](TavelinViewModel& m) { m.setPreviewReady(false, "/p/IMG_1.JPG"); }},
        {"applying", [](TavelinViewModel& m) { m.setApplyingForTesting(true); }},
        {"no current motif", [](TavelinViewModel& m) { m.newSort(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = FakeServices();
        vm.reset();
        review(threeJpegs());
        c.arrange(*vm);
        vm->classify(PhotoDecision::keep);
        EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());
        EXPECT_FALSE(vm->decisionFeedback());
        EXPECT_TRUE(vm->decisionCounts().isEmpty());
    }
}

TEST_F(ReviewLoopTest, LastMotifStaysAndCanBeDecidedAgain)
{
    review({photoItem("/p/IMG_1.JPG")});
    decide(PhotoDecision::keep);
    EXPECT_EQ(vm->currentIndex(), 0);
    EXPECT_TRUE(vm->isPreviewReady());
    // Once the audit window that opened by itself has been closed again.
    fakes.scheduler->advance(820);
    vm->setReviewAuditPresented(true);
    vm->consumeReviewAuditRequest(vm->reviewAuditRequestID());
    vm->setReviewAuditPresented(false);
    decide(PhotoDecision::del);
    EXPECT_EQ(fakes.store->journal.size(), 2);
    EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::del);
}

TEST_F(ReviewLoopTest, WithoutStoreADecisionAdvancesAtOnce)
{
    make(false);
    fakes.folders->insert("/p", threeJpegs());
    startReview(*vm, "/p");
    openGate(*vm);
    vm->classify(PhotoDecision::maybe);
    EXPECT_EQ(vm->currentIndex(), 1);
    EXPECT_FALSE(vm->isCommittingDecision());
    EXPECT_FALSE(vm->lastSavedAt());
    EXPECT_TRUE(fakes.store->appendsAsked.isEmpty() && fakes.store->snapshotsAsked.isEmpty());
}

TEST_F(ReviewLoopTest, FailedAppendPutsEverythingBack)
{
    review(pairAndSingle());
    decide(PhotoDecision::del);  // the pair: delete
    vm->undoLastDecision();      // back to the pair, undecided
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    openGate(*vm);
    fileDecision("/p/IMG_1.JPG");
    vm->classify(PhotoDecision::keep);
    fakes.store->failNext();
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    EXPECT_FALSE(fileDecision("/p/IMG_1.JPG"));
    EXPECT_FALSE(fileDecision("/p/IMG_1.CR2"));
    EXPECT_TRUE(vm->decisionCounts().isEmpty());
    EXPECT_EQ(vm->currentIndex(), 0);
    EXPECT_TRUE(vm->isPreviewReady());
    EXPECT_EQ(vm->alertMessage(), "Die Entscheidung konnte nicht sicher gespeichert werden: " + ioError());
    // The history entry stays: undo pops it and restores what is already in place.
    vm->undoLastDecision();
    EXPECT_EQ(fakes.store->appendsAsked.last().event.decision, std::nullopt);

    // An uncertain journal reaches the alert unchanged after the prefix.
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    openGate(*vm);
    vm->classify(PhotoDecision::keep);
    const JournalStateUncertainError uncertain("/sessions/x.events.jsonl", 28, 5);
    fakes.store->failNext(std::make_exception_ptr(uncertain));
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    EXPECT_EQ(vm->alertMessage(), "Die Entscheidung konnte nicht sicher gespeichert werden: " + uncertain.description());
}

// A decision whose line is in the journal stands even when the snapshot at the 100th event fails.
TEST_F(ReviewLoopTest, SnapshotAtHundredthEventIsHandedOverNotAwaited)
{
    review(threeJpegs());
    fakes.store->lastSequence[vm->session()->id] = 99;
    fakes.store->gateSnapshots = true;
    const auto snapshotsBefore = fakes.store->snapshotsAsked.size();
    vm->classify(PhotoDecision::keep);
    fakes.store->releaseNext();  // the append: sequence 100
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    EXPECT_EQ(vm->currentIndex(), 1);  // moved although the snapshot is still waiting
    // The capture-date job may hand over a snapshot of its own meanwhile; the 100th event's is there.
    QList<SortSession> atHundred;
    for (qsizetype i = snapshotsBefore; i < fakes.store->snapshotsAsked.size(); ++i)
        if (fakes.store->snapshotsAsked[i].lastEventSequence == 100)
            atHundred.append(fakes.store->snapshotsAsked[i]);
    ASSERT_FALSE(atHundred.isEmpty());
    const SortSession& snapshot = atHundred.first();
    EXPECT_EQ(snapshot.currentIndex, 1);
    EXPECT_EQ(decisionIn(snapshot, "/p/IMG_1.JPG"), PhotoDecision::keep);

    fakes.store->failNext();
    ASSERT_TRUE(waitFor([&] { return vm->alertMessage().has_value(); }));
    EXPECT_EQ(vm->alertMessage(), "Sitzung konnte nicht gespeichert werden: " + ioError());
    EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::keep);
    EXPECT_EQ(decisionIn(replayed(), "/p/IMG_1.JPG"), PhotoDecision::keep);
}

// A snapshot taken while a decision is written shows the motif as it was before.
TEST_F(ReviewLoopTest, SnapshotDuringAWriteLeavesThePendingDecisionOut)
{
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "write fails" : "write succeeds");
        fakes = FakeServices();
        vm.reset();
        review(pairAndSingle());
        vm->classify(PhotoDecision::del);
        vm->showGroupInMainReview("/p/IMG_2.JPG");  // saves a snapshot now
        const SortSession& during = fakes.store->snapshotsAsked.last();
        EXPECT_FALSE(decisionIn(during, "/p/IMG_1.JPG"));
        EXPECT_FALSE(decisionIn(during, "/p/IMG_1.CR2"));
        EXPECT_EQ(during.lastEventSequence, 0);
        if (fail)
            fakes.store->failNext();
        else
            fakes.store->releaseNext();
        ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
        const SortSession restarted = replayed();
        const std::optional<PhotoDecision> expected =
            fail ? std::nullopt : std::optional<PhotoDecision>(PhotoDecision::del);
        EXPECT_EQ(decisionIn(restarted, "/p/IMG_1.JPG"), expected);
        EXPECT_EQ(decisionIn(restarted, "/p/IMG_1.CR2"), expected);
        EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), expected);
        // The jump made meanwhile wins over the commit's move.
        EXPECT_EQ(vm->currentIndex(), 1);
    }
}

TEST_F(ReviewLoopTest, FeedbackOverlayTiming)
{
    review(threeJpegs(), false);
    for (int i = 0; i < 3; ++i) {
        decide(PhotoDecision::keep);
        fakes.scheduler->advance(200);
    }
    // Three decisions within 0.5 s (200 ms apart, the last at +400): one overlay, the third's.
    ASSERT_TRUE(vm->decisionFeedback());
    EXPECT_FALSE(vm->feedbackIsExiting());
    fakes.scheduler->advance(419);  // +619 after the third
    EXPECT_FALSE(vm->feedbackIsExiting());
    fakes.scheduler->advance(1);  // +620
    EXPECT_TRUE(vm->feedbackIsExiting());
    EXPECT_TRUE(vm->decisionFeedback());
    fakes.scheduler->advance(179);
    EXPECT_TRUE(vm->decisionFeedback());
    fakes.scheduler->advance(1);  // +800
    EXPECT_FALSE(vm->decisionFeedback());
    EXPECT_FALSE(vm->feedbackIsExiting());
    EXPECT_EQ(fakes.announcements->size(), 3);

    // Without a main window the overlay runs its course but nothing is announced (the last motif
    // decided anew once the audit window has opened and been closed).
    *fakes.mainWindow = false;
    vm->setReviewAuditPresented(true);
    vm->setReviewAuditPresented(false);
    decide(PhotoDecision::maybe);
    EXPECT_TRUE(vm->decisionFeedback());
    fakes.scheduler->advance(800);
    EXPECT_FALSE(vm->decisionFeedback());
    EXPECT_EQ(fakes.announcements->size(), 3);
}

TEST_F(ReviewLoopTest, CompletionRequestsTheAuditAfterTheLastOpenMotif)
{
    review(pairAndSingle(), false);
    decide(PhotoDecision::keep);
    openGate(*vm);
    vm->classify(PhotoDecision::del);
    EXPECT_EQ(fakes.announcements->last(),
              "Aussortiert, 1 Datei, 1 Datei. Auswahl vollständig. Prüfliste wird geöffnet.");
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    fakes.scheduler->advance(819);
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
    fakes.scheduler->advance(1);
    const QString request = vm->reviewAuditRequestID();
    EXPECT_FALSE(request.isEmpty());

    // An older id does not clear a newer request; the current one does.
    vm->consumeReviewAuditRequest("00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(vm->reviewAuditRequestID(), request);
    vm->setReviewAuditPresented(true);
    vm->consumeReviewAuditRequest(request);
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
    vm->setReviewAuditPresented(false);  // closed again: the last motif may be decided anew

    // Withdrawn by an undo or by leaving the review within 820 ms.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        openGate(*vm);
        vm->classify(PhotoDecision::maybe);  // the last motif, decided again: no new completion
        EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
        fakes.scheduler->advance(900);
        EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
    }
    for (int i = 0; i < 3; ++i) {  // IMG_2: maybe, delete, undecided
        vm->undoLastDecision();
        EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    }
    ASSERT_EQ(vm->openGroupCount(), 1);
    openGate(*vm);
    vm->classify(PhotoDecision::keep);
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    vm->undoLastDecision();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    fakes.scheduler->advance(900);
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());

    openGate(*vm);
    vm->classify(PhotoDecision::keep);
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    vm->newSort();
    fakes.scheduler->advance(900);
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
}

TEST_F(ReviewLoopTest, NothingDecidesAgainUntilTheAuditWindowHasOpened)
{
    // Space tapped on in the rhythm that decided the last open motif: each tap would decide it
    // again, one journal line each, while the audit window is on its way.
    enum class Moment { duringTheWait, requestedNotYetOpen, openedAndClosed, undone };
    struct Case {
        const char* name;
        Moment moment;
        bool decides;
    };
    const Case cases[] = {
        {"taps 0.3 s apart while the request waits", Moment::duringTheWait, false},
        {"a tap after the request, before the window opened", Moment::requestedNotYetOpen, false},
        {"a tap after the window opened and was closed", Moment::openedAndClosed, true},
        {"a tap after the last decision was undone", Moment::undone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = FakeServices();
        vm.reset();
        review(pairAndSingle(), false);
        decide(PhotoDecision::keep);
        decide(PhotoDecision::del);  // the last open motif
        ASSERT_EQ(vm->openGroupCount(), 0);
        const qsizetype lines = fakes.store->journal.size();
        switch (c.moment) {
        case Moment::duringTheWait:
            for (int tap = 0; tap < 3; ++tap) {
                decide(PhotoDecision::keep);
                fakes.scheduler->advance(300);
            }
            // The request came on time (at 820 ms) all the same.
            EXPECT_FALSE(vm->reviewAuditRequestID().isEmpty());
            break;
        case Moment::requestedNotYetOpen:
            fakes.scheduler->advance(820);
            ASSERT_FALSE(vm->reviewAuditRequestID().isEmpty());
            decide(PhotoDecision::keep);
            break;
        case Moment::openedAndClosed:
            fakes.scheduler->advance(820);
            vm->setReviewAuditPresented(true);
            vm->consumeReviewAuditRequest(vm->reviewAuditRequestID());
            vm->setReviewAuditPresented(false);
            decide(PhotoDecision::keep);
            break;
        case Moment::undone:
            vm->undoLastDecision();
            ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
            decide(PhotoDecision::keep);
            break;
        }
        const qsizetype written = c.moment == Moment::undone ? 2 : 1;  // an undo writes a line of its own
        EXPECT_EQ(fakes.store->journal.size(), lines + (c.decides ? written : 0));
        EXPECT_EQ(fileDecision("/p/IMG_2.JPG"), c.decides ? PhotoDecision::keep : PhotoDecision::del);
    }
}

TEST_F(ReviewLoopTest, AnAuditRequestIsMadeAgainAfterAWriteWhileItIsAwaited)
{
    // The undo of the last decision withdraws the waiting request; its write fails, so the motif
    // is decided again as the journal says. The audit window is awaited once more, and nothing
    // else would ask for it: every decision is refused until it has opened.
    review(pairAndSingle(), false);
    decide(PhotoDecision::keep);
    decide(PhotoDecision::del);
    fakes.store->autoRelease = false;
    vm->undoLastDecision();
    EXPECT_EQ(vm->openGroupCount(), 1);
    fakes.store->failNext();
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    ASSERT_EQ(vm->openGroupCount(), 0);
    EXPECT_TRUE(vm->alertMessage());
    fakes.scheduler->advance(819);
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
    fakes.scheduler->advance(1);
    EXPECT_FALSE(vm->reviewAuditRequestID().isEmpty());
}

TEST_F(ReviewLoopTest, MotifOpenOnlyBecauseItsFilesDisagreeSchedulesNothing)
{
    review(pairAndSingle(), false);
    QList<PhotoItem> mixed = vm->photos();
    mixed[0].decision = PhotoDecision::del;   // the RAW
    mixed[1].decision = PhotoDecision::keep;  // the JPEG
    mixed[2].decision = PhotoDecision::keep;
    vm->replacePhotosForTesting(mixed);
    ASSERT_EQ(vm->openGroupCount(), 1);
    decide(PhotoDecision::keep);
    EXPECT_EQ(vm->openGroupCount(), 0);
    fakes.scheduler->advance(900);
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
}

TEST_F(ReviewLoopTest, AuditRequestByHand)
{
    review(threeJpegs());
    vm->requestReviewAudit();
    EXPECT_EQ(vm->alertMessage(), "Bitte entscheide zuerst alle 3 offenen Motive.");
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());

    fakes.store->autoRelease = true;
    decide(PhotoDecision::keep);
    decide(PhotoDecision::keep);
    fakes.store->autoRelease = false;
    openGate(*vm);
    vm->classify(PhotoDecision::keep);
    vm->setAlertMessage(std::nullopt);
    vm->requestReviewAudit();  // during the write: nothing at all
    EXPECT_TRUE(vm->reviewAuditRequestID().isEmpty());
    EXPECT_FALSE(vm->alertMessage());
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    vm->requestReviewAudit();
    EXPECT_FALSE(vm->reviewAuditRequestID().isEmpty());
    fakes.scheduler->advance(900);  // the delayed request was cancelled by the manual one
}

TEST_F(ReviewLoopTest, ShowGroupInMainReview)
{
    review(threeJpegs(), false);
    const auto snapshots = fakes.store->snapshotsAsked.size();
    vm->showGroupInMainReview("/p/unknown.JPG");
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots);

    vm->setReviewAuditPresented(true);
    vm->showGroupInMainReview("/p/IMG_1.JPG");  // the current motif: the gate stays open
    EXPECT_TRUE(vm->isPreviewReady());
    EXPECT_FALSE(vm->isReviewAuditPresented());
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::reviewing);

    vm->showGroupInMainReview("/p/IMG_3.JPG");
    EXPECT_EQ(vm->currentIndex(), 2);
    EXPECT_FALSE(vm->isPreviewReady());

    // During a run it does nothing: the running sort stays on its screen and nothing is saved.
    const auto before = fakes.store->snapshotsAsked.size();
    vm->setApplyingForTesting(true);
    vm->showGroupInMainReview("/p/IMG_1.JPG");
    EXPECT_EQ(vm->currentIndex(), 2);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), before);
}

TEST_F(ReviewLoopTest, UndoEdgeCases)
{
    review(threeJpegs(), false);
    // First motif, empty history: only a pending request is withdrawn.
    vm->undoLastDecision();
    EXPECT_EQ(vm->currentIndex(), 0);
    EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());

    // Further along with an empty history: one back, a snapshot, no event.
    vm->showGroupInMainReview("/p/IMG_3.JPG");
    const auto snapshots = fakes.store->snapshotsAsked.size();
    vm->undoLastDecision();
    EXPECT_EQ(vm->currentIndex(), 1);
    EXPECT_FALSE(vm->isPreviewReady());
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots + 1);
    EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());

    // Undo of a pair's first decision: both undecided, one event without a decision.
    fakes = FakeServices();
    vm.reset();
    review(pairAndSingle(), false);
    decide(PhotoDecision::keep);
    vm->undoLastDecision();
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    EXPECT_EQ(vm->currentIndex(), 0);
    EXPECT_FALSE(fileDecision("/p/IMG_1.JPG") || fileDecision("/p/IMG_1.CR2"));
    const SessionEvent& undo = fakes.store->journal.last();
    EXPECT_EQ(undo.sourcePaths, (QStringList{"/p/IMG_1.JPG", "/p/IMG_1.CR2"}));
    EXPECT_FALSE(undo.decision);
    EXPECT_EQ(undo.currentIndex, 0);
    EXPECT_TRUE(vm->decisionCounts().isEmpty());
}

// Undoing a decision on a pair whose files disagreed gives each file its own value back, on
// disk too.
TEST_F(ReviewLoopTest, UndoOfMixedMotifJournalsEachEarlierDecision)
{
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "second event fails" : "all written");
        fakes = FakeServices();
        vm.reset();
        review(pairAndSingle());
        QList<PhotoItem> mixed = vm->photos();
        mixed[1].decision = PhotoDecision::del;  // the JPEG; the RAW stays undecided
        vm->replacePhotosForTesting(mixed);
        vm->saveSessionSnapshot(std::nullopt);  // what a restart starts from
        decide(PhotoDecision::keep);
        vm->undoLastDecision();
        EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::del);
        EXPECT_FALSE(fileDecision("/p/IMG_1.CR2"));
        fakes.store->releaseNext();
        // The second event is asked for only once the first is written.
        ASSERT_TRUE(waitFor([&] { return fakes.store->appendsAsked.size() == 3; }));
        EXPECT_TRUE(vm->isCommittingDecision());
        if (secondFails)
            fakes.store->failNext();
        else
            fakes.store->releaseNext();
        ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
        ASSERT_EQ(fakes.store->appendsAsked.size(), 3);
        EXPECT_EQ(fakes.store->appendsAsked[1].event.sourcePaths, QStringList{"/p/IMG_1.JPG"});
        EXPECT_EQ(fakes.store->appendsAsked[1].event.decision, PhotoDecision::del);
        EXPECT_EQ(fakes.store->appendsAsked[2].event.sourcePaths, QStringList{"/p/IMG_1.CR2"});
        EXPECT_FALSE(fakes.store->appendsAsked[2].event.decision);
        const SortSession restarted = replayed();
        EXPECT_EQ(decisionIn(restarted, "/p/IMG_1.JPG"), PhotoDecision::del);
        EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::del);
        if (secondFails) {
            // The RAW's event is not in the journal: it keeps the decision from before the undo.
            EXPECT_EQ(fileDecision("/p/IMG_1.CR2"), PhotoDecision::keep);
            EXPECT_EQ(decisionIn(restarted, "/p/IMG_1.CR2"), PhotoDecision::keep);
            EXPECT_EQ(vm->alertMessage(), ioError());
        } else {
            EXPECT_FALSE(fileDecision("/p/IMG_1.CR2"));
            EXPECT_FALSE(decisionIn(restarted, "/p/IMG_1.CR2"));
            EXPECT_FALSE(vm->alertMessage());
        }
    }
}

TEST_F(ReviewLoopTest, CorrectionsFromTheAuditWindow)
{
    review(pairAndSingle());
    const QString pair = "/p/IMG_1.CR2|/p/IMG_1.JPG";
    decide(PhotoDecision::keep);
    const auto appends = fakes.store->appendsAsked.size();
    vm->reclassify(PhotoDecision::keep, pair);  // already keep: nothing
    EXPECT_EQ(fakes.store->appendsAsked.size(), appends);
    EXPECT_TRUE(vm->pendingDecisionGroupID().isEmpty());

    vm->undoLastDecision();  // a history entry for another motif stays after a failed change
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    decide(PhotoDecision::keep);  // the pair again: history [pair]
    vm->reclassify(PhotoDecision::maybe, "/p/IMG_2.JPG");
    EXPECT_EQ(vm->pendingDecisionGroupID(), "/p/IMG_2.JPG");
    EXPECT_TRUE(vm->isCommittingDecision());
    vm->reclassify(PhotoDecision::del, pair);  // refused while pending
    EXPECT_EQ(fileDecision("/p/IMG_1.JPG"), PhotoDecision::keep);
    EXPECT_EQ(fakes.store->appendsAsked.last().event.currentIndex, vm->currentIndex());
    fakes.store->failNext();
    ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
    EXPECT_FALSE(fileDecision("/p/IMG_2.JPG"));
    EXPECT_TRUE(vm->pendingDecisionGroupID().isEmpty());
    EXPECT_EQ(vm->alertMessage(), "Die Änderung konnte nicht sicher gespeichert werden: " + ioError());
    // The earlier entry (the pair) is still there for undo.
    vm->undoLastDecision();
    EXPECT_FALSE(fileDecision("/p/IMG_1.JPG"));
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";

    // A pair with JPEG keep and RAW undecided, corrected to keep: both paths written.
    vm->reclassify(PhotoDecision::keep, pair);
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    EXPECT_EQ(fakes.store->journal.last().sourcePaths, (QStringList{"/p/IMG_1.JPG", "/p/IMG_1.CR2"}));
    EXPECT_EQ(vm->decision(vm->effectiveReviewGroups().first()), PhotoDecision::keep);

    // No store: the change lives in memory, nothing pending.
    fakes = FakeServices();
    vm.reset();
    make(false);
    fakes.folders->insert("/p", threeJpegs());
    startReview(*vm, "/p");
    vm->reclassify(PhotoDecision::del, "/p/IMG_2.JPG");
    EXPECT_EQ(fileDecision("/p/IMG_2.JPG"), PhotoDecision::del);
    EXPECT_TRUE(vm->pendingDecisionGroupID().isEmpty());
    EXPECT_FALSE(vm->isCommittingDecision());
}

TEST_F(ReviewLoopTest, CategoryEditsAreJournaledAndKeptOnFailure)
{
    review(pairAndSingle());
    vm->updateCurrentCategory("");
    vm->updateCurrentCategory(" Details ");
    EXPECT_FALSE(vm->isCommittingDecision());
    ASSERT_EQ(fakes.store->appendsAsked.size(), 2);
    EXPECT_EQ(fakes.store->appendsAsked[0].event.category, "");
    EXPECT_EQ(fakes.store->appendsAsked[1].event.kind, SessionEvent::Kind::category);
    EXPECT_EQ(fakes.store->appendsAsked[1].event.sourcePaths, (QStringList{"/p/IMG_1.JPG", "/p/IMG_1.CR2"}));
    fakes.store->releaseNext();
    fakes.store->failNext();
    fakes.settle();
    EXPECT_TRUE(waitFor([&] { return vm->lastEventSequence() == 1; })) << "never came: vm->lastEventSequence() == 1";
    EXPECT_FALSE(vm->alertMessage());
    EXPECT_EQ(vm->photos()[0].category, " Details ");
    EXPECT_EQ(vm->photos()[1].category, " Details ");
}

// A write that returns after another folder was loaded touches nothing of the new session.
TEST_F(ReviewLoopTest, LateWriteOfAnEarlierSessionIsIgnored)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "write fails" : "write succeeds");
        fakes = FakeServices();
        vm.reset();
        review(threeJpegs());
        fakes.store->lastSequence[vm->session()->id] = 300;
        vm->classify(PhotoDecision::keep);
        fakes.store->autoRelease = true;
        vm->load("/p");  // the same folder, a new session
        ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));
        fakes.store->autoRelease = false;
        EXPECT_FALSE(vm->isCommittingDecision());
        const QUuid newID = vm->session()->id;
        fakes.store->autoRelease = false;
        if (fail)
            fakes.store->failNext();
        else
            fakes.store->releaseNext();
        fakes.settle();
        EXPECT_EQ(vm->session()->id, newID);
        EXPECT_EQ(vm->lastEventSequence(), 0);
        EXPECT_EQ(vm->currentIndex(), 0);
        EXPECT_FALSE(fileDecision("/p/IMG_1.JPG"));
        EXPECT_FALSE(vm->alertMessage());
        EXPECT_FALSE(vm->isCommittingDecision());
    }
}

TEST_F(ReviewLoopTest, ArrowKeysThroughTheHost)
{
    review(threeJpegs());
    vm->installArrowKeyMonitor();
    vm->installArrowKeyMonitor();
    EXPECT_EQ(fakes.keyHost->installedCount(), 1);

    EXPECT_TRUE(fakes.keyHost->press(Qt::Key_Down));
    EXPECT_EQ(fakes.store->appendsAsked.size(), 1);
    // Held down: the repeats pass and decide nothing; a fresh press while writing is consumed
    // and refused.
    EXPECT_FALSE(fakes.keyHost->press(Qt::Key_Down, 0, true));
    EXPECT_TRUE(fakes.keyHost->press(Qt::Key_Down));
    EXPECT_EQ(fakes.store->appendsAsked.size(), 1);
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); })) << "never came: !vm->isCommittingDecision()";
    // Gate closed on the new motif: consumed, nothing decided.
    EXPECT_TRUE(fakes.keyHost->press(Qt::Key_Up));
    EXPECT_EQ(fakes.store->appendsAsked.size(), 1);
    EXPECT_FALSE(fakes.keyHost->press(Qt::Key_Return));
    EXPECT_TRUE(fakes.keyHost->press(Qt::Key_Left));  // undo
    EXPECT_EQ(fakes.store->appendsAsked.size(), 2);

    vm->removeArrowKeyMonitor();
    vm->removeArrowKeyMonitor();
    EXPECT_EQ(fakes.keyHost->installedCount(), 0);
    EXPECT_FALSE(fakes.keyHost->press(Qt::Key_Up));

    // A handler that outlives its view model passes everything.
    vm->installArrowKeyMonitor();
    vm.reset();
    EXPECT_FALSE(fakes.keyHost->press(Qt::Key_Up));
}

// A journal line is replayed onto a snapshot: no event is written before the session's first
// snapshot is on disk, or a restart right after an acknowledged decision would find nothing.
TEST_F(ReviewLoopTest, NoEventBeforeTheSessionHasASnapshotOnDisk)
{
    for (const bool snapshotFails : {false, true}) {
        SCOPED_TRACE(snapshotFails ? "snapshot fails" : "snapshot written");
        fakes = FakeServices();
        make();
        fakes.folders->insert("/p", threeJpegs());
        fakes.store->gateSnapshots = true;
        fakes.store->autoRelease = false;
        vm->updateGroupByDate(false);  // no capture-date snapshot in between
        startReview(*vm, "/p");
        openGate(*vm);
        vm->classify(PhotoDecision::keep);
        fakes.settle();
        EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());
        EXPECT_TRUE(vm->isCommittingDecision());
        // The snapshots of the scan, the setup and the start wait; the decision adds its own.
        while (fakes.store->pendingCount() > 1)
            fakes.store->releaseNext();
        ASSERT_TRUE(fakes.store->nextIsSnapshot());
        EXPECT_FALSE(decisionIn(fakes.store->snapshotsAsked.last(), "/p/IMG_1.JPG"));
        if (snapshotFails) {
            fakes.store->failNext();
            ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
            EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());
            EXPECT_FALSE(fileDecision("/p/IMG_1.JPG"));
            EXPECT_EQ(vm->alertMessage(), "Die Entscheidung konnte nicht sicher gespeichert werden: " + ioError());
        } else {
            fakes.store->releaseNext();
            ASSERT_TRUE(waitFor([&] { return fakes.store->appendsAsked.size() == 1; }));
            fakes.store->releaseNext();
            ASSERT_TRUE(waitFor([&] { return !vm->isCommittingDecision(); }));
            EXPECT_EQ(vm->currentIndex(), 1);
            EXPECT_EQ(decisionIn(replayed(), "/p/IMG_1.JPG"), PhotoDecision::keep);
        }
    }
}
