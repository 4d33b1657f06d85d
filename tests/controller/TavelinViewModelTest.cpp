// The view model's state, folder loading, setup, derived state and capture dates, on fakes.
#include "ViewModelFixture.h"

#include "photo/DestinationPlanner.h"
#include "photo/PhotoInventoryScanner.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSignalSpy>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The tests of this suite drive one view model through the fixture: `fakes` stands in for folders,
// store, panels and clock, `make()` builds the view model on them, and `review()` and `decide()`
// bring it to a state the test starts from. Loading, date reading and saving answer later, so a
// test waits with `waitFor()` before it reads their outcome, and calls `fakes.settle()` where it
// must show that nothing more arrives. What was saved is read back from the requests the fake
// store recorded.
class TavelinViewModelTest : public ViewModelFixture {};

}  // namespace

// Runs with and without a store on the same `fakes`, so the empty request lists at the end cover
// both view models. The starting values matter to other tests here, which rely on grouping by date
// being on and on file size being the verification.
TEST_F(TavelinViewModelTest, FreshModelHasTheInitialState)
{
    for (const bool withStore : {false, true}) {
        SCOPED_TRACE(withStore ? "with store" : "without store");
        make(withStore);
        EXPECT_EQ(vm->route(), AppRoute::welcome);
        EXPECT_TRUE(vm->groupByDate());
        EXPECT_EQ(vm->verificationMode(), VerificationMode::fileSize);
        EXPECT_FALSE(vm->selectedReviewChoice());
        EXPECT_FALSE(vm->selectedOperationMode());
        // `selectedMode()` answers safe copy while the optional above is still empty. Whether a
        // mode was chosen can therefore be read only from `selectedOperationMode()`.
        EXPECT_EQ(vm->selectedMode(), SortOperationMode::safeCopy);
        EXPECT_TRUE(vm->photos().isEmpty());
        EXPECT_TRUE(vm->effectiveReviewGroups().isEmpty());
        EXPECT_TRUE(vm->decisionCounts().isEmpty());
        EXPECT_EQ(vm->openGroupCount(), 0);
        EXPECT_FALSE(vm->isApplying() || vm->isPreviewReady() || vm->isCommittingDecision() ||
                     vm->feedbackIsExiting() || vm->isReviewAuditPresented() || vm->inspectorVisible() ||
                     vm->advancedOptionsVisible() || vm->trashCommitConfirmationAccepted() ||
                     vm->destructiveConfirmationAccepted());
        EXPECT_FALSE(vm->resumableSession());
        EXPECT_FALSE(vm->currentGroup());
        EXPECT_TRUE(vm->previewCandidates().isEmpty());
        EXPECT_FALSE(vm->session());
        // Nothing started: no write, no timer.
        EXPECT_TRUE(fakes.store->appendsAsked.isEmpty() && fakes.store->snapshotsAsked.isEmpty());
        EXPECT_EQ(fakes.scheduler->activeCount(), 0);
        vm->classify(PhotoDecision::keep);  // no motif: nothing happens
        EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());
    }
}

// Each row scans one kind of folder and checks the preset choice, the counts, the motifs and the
// first saved session. A folder without photos and one that cannot be read both lead back to the
// welcome screen, but with different alerts, and only the first is saved.
TEST_F(TavelinViewModelTest, LoadingFoldersPresetsTheChoiceAndSaves)
{
    struct Case {
        const char* name;
        std::optional<QList<PhotoItem>> scan;  // none: the folder cannot be read
        AppRoute route;
        std::optional<FormatReviewChoice> choice;
        qint64 jpegs, raws;
        // One inner list per motif, holding its files in the order the view model gives them.
        QList<QStringList> motifs;
        std::optional<QString> alert;
        bool snapshot;
    };
    const QString nothingFound = "In diesem Ordner wurden keine unterstützten JPEG- oder RAW-Dateien gefunden.";
    // In the mixed row three files make two motifs: IMG_1.JPG and IMG_1.CR2 share a name and form
    // one, IMG_2.JPG stands alone. The counts are of files, so it expects 2 JPEGs and 1 RAW, not
    // one of each per motif.
    const Case cases[] = {
        {"JPEG only", threeJpegs(), AppRoute::setup, FormatReviewChoice::jpeg, 3, 0,
         {{"/p/IMG_1.JPG"}, {"/p/IMG_2.JPG"}, {"/p/IMG_3.JPG"}}, {}, true},
        {"RAW only", QList<PhotoItem>{photoItem("/p/A.CR2")}, AppRoute::setup, FormatReviewChoice::raw, 0, 1,
         {{"/p/A.CR2"}}, {}, true},
        {"mixed: pairs JPEG first", pairAndSingle(), AppRoute::setup, FormatReviewChoice::both, 2, 1,
         {{"/p/IMG_1.JPG", "/p/IMG_1.CR2"}, {"/p/IMG_2.JPG"}}, {}, true},
        {"empty", QList<PhotoItem>{}, AppRoute::welcome, {}, 0, 0, {}, nothingFound, true},
        {"unreadable", std::nullopt, AppRoute::welcome, {}, 0, 0, {},
         PhotoScannerError::folderUnavailable().description(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes for each row keep the recorded snapshots of the row before out of
        // `snapshotsAsked.first()`. They have to be in place before `make()`, which builds the
        // view model on them.
        fakes = FakeServices();
        fakes.store->autoRelease = true;
        // Leaving "/p" out of the fake folders is what makes it unreadable. An inserted empty list
        // is a folder that can be read and holds no photos.
        if (c.scan)
            fakes.folders->insert("/p", *c.scan);
        make();
        vm->load("/p");
        // The route changes before `load()` returns, while the result comes later. The wait below
        // depends on this: if the route were still welcome here, it would end at once and the
        // checks would read the state before the scan.
        EXPECT_EQ(vm->route(), AppRoute::scanning);
        ASSERT_TRUE(waitFor([&] { return vm->route() != AppRoute::scanning; }));
        EXPECT_EQ(vm->route(), c.route);
        EXPECT_EQ(vm->selectedReviewChoice(), c.choice);
        EXPECT_EQ(vm->jpegAvailableCount(), c.jpegs);
        EXPECT_EQ(vm->rawAvailableCount(), c.raws);
        EXPECT_EQ(vm->alertMessage(), c.alert);
        QList<QStringList> motifs;
        for (const ReviewGroup& group : vm->effectiveReviewGroups())
            motifs.append(group.memberURLs);
        EXPECT_EQ(motifs, c.motifs);
        EXPECT_EQ(vm->destinationBaseFolder(), fakes.pictures);
        EXPECT_TRUE(vm->runFolderName().startsWith("Tavelin – "));
        // The base's place may come after the first snapshot and be saved in one more.
        ASSERT_EQ(!fakes.store->snapshotsAsked.isEmpty(), c.snapshot);
        // The row's scan is dereferenced in this block, which is sound because the rows that
        // expect a snapshot are the ones with a list. The assertion above also guarantees that
        // there is a first snapshot to read.
        if (c.snapshot) {
            const SortSession& saved = fakes.store->snapshotsAsked.first();
            EXPECT_EQ(saved.status, SortSessionStatus::reviewing);
            EXPECT_TRUE(saved.requiresModeSelection);
            EXPECT_EQ(saved.operationMode, SortOperationMode::safeCopy);
            EXPECT_EQ(saved.sourceFolder, "/p");
            // Photos outside the format choice are saved apart as pass-through, so only the sum
            // must match the scan. For the empty folder that is 0 + 0 = 0.
            EXPECT_EQ(saved.photos.size() + saved.passThroughPhotos.size(), c.scan->size());
            EXPECT_TRUE(waitFor([&] { return vm->lastSavedAt().has_value(); }));
        }
    }
    // The mixed pair's id is both paths, sorted, joined by "|".
    fakes = FakeServices();
    fakes.folders->insert("/p", pairAndSingle());
    make();
    vm->load("/p");
    EXPECT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; })) << "never came: vm->route() == AppRoute::setup";
    // The id puts the CR2 first because "C" sorts before "J", although the motif lists its JPEG
    // first. The id therefore does not depend on the order in which the files are shown.
    EXPECT_EQ(vm->effectiveReviewGroups().first().id, "/p/IMG_1.CR2|/p/IMG_1.JPG");
}

// Moves the view model away from its starting values, then loads a second folder. What belongs to
// the old sort has to be gone afterwards, and what the user set as an option has to stay.
TEST_F(TavelinViewModelTest, SecondFolderResetsTheSortButKeepsOptions)
{
    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    vm->updateVerificationMode(VerificationMode::sha256);
    vm->updateGroupByDate(false);
    // Forced on so that the load has something to clear; without it the check of `isApplying()`
    // below would hold even if `load()` left the flag alone.
    vm->setApplyingForTesting(true);
    fakes.folders->insert("/q", {photoItem("/q/B.JPG")});
    vm->load("/q");
    ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));
    EXPECT_FALSE(vm->isApplying());
    EXPECT_FALSE(vm->selectedOperationMode());
    EXPECT_EQ(vm->selectedReviewChoice(), FormatReviewChoice::jpeg);
    EXPECT_EQ(vm->photos().size(), 1);
    EXPECT_FALSE(vm->photos().first().decision);
    EXPECT_TRUE(vm->decisionCounts().isEmpty());
    EXPECT_TRUE(vm->destinationFolder().isEmpty());
    EXPECT_FALSE(vm->lastResult() || vm->trashPreparation() || vm->decisionFeedback());
    // Both options were set to values a fresh model does not have, so finding them here shows that
    // they were kept and not merely set to their defaults again.
    EXPECT_EQ(vm->verificationMode(), VerificationMode::sha256);
    EXPECT_FALSE(vm->groupByDate());
    EXPECT_EQ(vm->destinationBaseFolder(), fakes.pictures);
    EXPECT_EQ(vm->sourceFolder(), "/q");
}

// Proves first that a complete setup may start, then takes its parts away. The second loop also
// calls `startReviewing()` without them, which has to raise the alert and stay off the review
// screen.
TEST_F(TavelinViewModelTest, CanStartReviewNeedsEverySetupItem)
{
    make();
    fakes.folders->insert("/p", threeJpegs());
    vm->load("/p");
    EXPECT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; })) << "never came: vm->route() == AppRoute::setup";
    vm->selectOperationMode(SortOperationMode::moveOriginals);
    EXPECT_TRUE(vm->canStartReview());

    struct Case {
        const char* name;
        std::function<void(TavelinViewModel&)> change;
        bool expected;
    };
    // The rows run one after the other on the same view model, so their order matters. The second
    // name must repair the blank one for its row to expect true: separators are replaced, not
    // dropped, so "///" still leaves a name. `newSort()` comes last because it takes the whole
    // setup away.
    const Case cases[] = {
        {"blank name", [](TavelinViewModel& m) { m.updateRunFolderName("   "); }, false},
        {"name of separators", [](TavelinViewModel& m) { m.updateRunFolderName("///"); }, true},
        {"no base", [](TavelinViewModel& m) { m.newSort(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*vm);
        EXPECT_EQ(vm->canStartReview(), c.expected);
    }
    // Each missing item on its own.
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        fakes = FakeServices();
        if (missing == 1)
            fakes.pictures.clear();
        fakes.folders->insert("/p", missing == 2 ? QList<PhotoItem>{} : threeJpegs());
        make();
        if (missing != 0) {
            vm->load("/p");
            EXPECT_TRUE(waitFor([&] { return vm->route() != AppRoute::scanning; })) << "never came: vm->route() != AppRoute::scanning";
        }
        if (missing != 3)
            vm->selectOperationMode(SortOperationMode::safeCopy);
        EXPECT_FALSE(vm->canStartReview());
        // The scan of the empty folder has already raised an alert of its own. Clearing it makes
        // sure that the text read below comes from `startReviewing()`.
        vm->setAlertMessage(std::nullopt);
        vm->startReviewing();
        EXPECT_EQ(vm->alertMessage(), "Bitte wähle Format, Modus, Zielbasis und einen Namen für den Ergebnisordner.");
        EXPECT_NE(vm->route(), AppRoute::reviewing);
    }
}

// Works in a real scratch folder, because whether a name is taken is looked up on disk. It follows
// one name through cleaning, numbering, a repeated start and a retyped name.
TEST_F(TavelinViewModelTest, RunFolderIsSanitizedMadeUniqueAndKept)
{
    ScratchDir base;
    QDir(base.path()).mkdir("Shoot");
    QDir(base.path()).mkdir("Shoot 2");
    fakes.pictures = base.path();
    make();
    fakes.folders->insert("/p", threeJpegs());
    fakes.store->autoRelease = true;
    vm->load("/p");
    EXPECT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; })) << "never came: vm->route() == AppRoute::setup";
    vm->selectOperationMode(SortOperationMode::safeCopy);

    // Both separators become a hyphen, so "a/b:c" gives "a-b-c". The cleaned name is also written
    // back to `runFolderName()`, which keeps the shown name equal to the folder's.
    vm->updateRunFolderName("a/b:c");
    vm->startReviewing();
    EXPECT_EQ(vm->destinationFolder(), base.path() + "/a-b-c");
    EXPECT_EQ(vm->runFolderName(), "a-b-c");

    vm->newSort();
    vm->load("/p");
    EXPECT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; })) << "never came: vm->route() == AppRoute::setup";
    vm->selectOperationMode(SortOperationMode::safeCopy);
    // "Shoot" and "Shoot 2" were created at the start of the test, so the numbering moves on to
    // the first free name, "Shoot 3".
    vm->updateRunFolderName("Shoot");
    vm->startReviewing();
    EXPECT_EQ(vm->runFolderName(), "Shoot 3");
    // A second start with the same base and name keeps the folder, even once it exists.
    QDir(base.path()).mkdir("Shoot 3");
    // If the search for a free name ran again, it would now find "Shoot 3" taken and move on. A
    // review that is started twice would then point to two different folders.
    vm->startReviewing();
    EXPECT_EQ(vm->destinationFolder(), base.path() + "/Shoot 3");
    // A dangling link counts as taken.
    vm->updateRunFolderName("Shoot");
    // The link's target does not exist, so a check that follows links would report the name as
    // free. Retyping "Shoot" made the search start over: the plain name, 2 and 3 exist, the link
    // holds 4, and 5 is left.
    QFile::link(base.path() + "/nowhere", base.path() + "/Shoot 4");
    vm->startReviewing();
    EXPECT_EQ(vm->runFolderName(), "Shoot 5");
}

// Counts snapshots from a base taken after the first decision, because loading and deciding save
// as well. From there each setup change must add exactly one.
TEST_F(TavelinViewModelTest, SetupChangesSaveAndReset)
{
    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    ASSERT_EQ(vm->currentIndex(), 1);
    ASSERT_FALSE(vm->destinationFolder().isEmpty());
    const auto snapshots = fakes.store->snapshotsAsked.size();

    // Choosing the format that is already set is not ignored: it rebuilds the review, with the
    // index back at 0 and the decision and result folder gone.
    vm->chooseFormatReview(FormatReviewChoice::jpeg);  // the same choice again
    EXPECT_EQ(vm->currentIndex(), 0);
    EXPECT_TRUE(vm->destinationFolder().isEmpty());
    EXPECT_FALSE(fileDecision("/p/IMG_1.JPG"));
    vm->undoLastDecision();  // the history is gone: nothing to take back
    // The one append is the decision made at the start of the test. An undo that still found
    // history would have asked the store for another.
    EXPECT_TRUE(fakes.store->appendsAsked.size() == 1);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots + 1);

    // These fakes do not open organize-and-trash, so the policy admits safe copy in its place. The
    // request still counts as a change and is saved, which is the second snapshot after the base.
    vm->selectOperationMode(SortOperationMode::organizeAndTrash);
    EXPECT_EQ(vm->selectedOperationMode(), SortOperationMode::safeCopy);
    EXPECT_FALSE(vm->storageEstimate());
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots + 2);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().status, SortSessionStatus::reviewing);

    // Each keystroke in the name saves.
    vm->updateRunFolderName("A");
    vm->updateRunFolderName("Ab");
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots + 4);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().runFolderName, "Ab");
}

// Answers the fake panel in turn with a cancel, a source folder and a destination. The answer is
// set before each request because the panel is asked from the event loop, after the call has
// returned.
TEST_F(TavelinViewModelTest, FolderPanelsAreAskedAndCancelChangesNothing)
{
    make();
    fakes.folders->insert("/p", threeJpegs());
    fakes.panels->answer(std::nullopt);
    vm->chooseSourceFolder();
    EXPECT_TRUE(fakes.panels->requests().isEmpty());  // queued: the caller returns first
    EXPECT_TRUE(waitFor([&] { return fakes.panels->requests().size() == 1; })) << "never came: fakes.panels->requests().size() == 1";
    EXPECT_EQ(fakes.panels->requests().first().title, "Fotos auswählen");
    EXPECT_EQ(fakes.panels->requests().first().prompt, "Ordner verwenden");
    EXPECT_EQ(vm->route(), AppRoute::welcome);

    fakes.panels->answer(QStringLiteral("/p"));
    vm->chooseSourceFolder();
    ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));

    fakes.panels->answer(QStringLiteral("/ziel"));
    vm->chooseDestinationFolder();
    EXPECT_TRUE(waitFor([&] { return vm->destinationBaseFolder() == "/ziel"; })) << "never came: vm->destinationBaseFolder() == \"/ziel\"";
    const FilePanelRequest& asked = fakes.panels->requests().last();
    EXPECT_EQ(asked.title, "Basis für den Ergebnisordner");
    EXPECT_EQ(asked.prompt, "Hier ablegen");
    EXPECT_TRUE(asked.canCreateFolders);
    // The panel opened at the base that was set when it was asked. That is still the pictures
    // folder, since "/ziel" arrived only with this panel's answer.
    EXPECT_EQ(asked.startFolder, fakes.pictures);
}

TEST_F(TavelinViewModelTest, DerivedStateEdgeCases)
{
    make();
    // No motifs: nothing current, nothing crashes.
    vm->setPreviewReady(true, "/p/IMG_1.JPG");
    EXPECT_FALSE(vm->isPreviewReady());
    EXPECT_TRUE(vm->prefetchPreviewURLs().isEmpty());
    EXPECT_FALSE(vm->decision(qsizetype(0)));
    EXPECT_FALSE(vm->photo(qsizetype(3)));

    review(pairAndSingle());
    // The JPEG leads the candidates of a pair, and the current photo is the first of them. The
    // three files make two motifs, hence the two open groups below.
    EXPECT_EQ(vm->previewCandidates(), (QStringList{"/p/IMG_1.JPG", "/p/IMG_1.CR2"}));
    EXPECT_EQ(vm->currentPhoto()->sourceURL, "/p/IMG_1.JPG");
    EXPECT_EQ(vm->openGroupCount(), 2);
    EXPECT_TRUE(vm->acceptsReviewShortcuts());
    vm->setReviewAuditPresented(true);
    EXPECT_FALSE(vm->acceptsReviewShortcuts());
    vm->setReviewAuditPresented(false);

    // The gate opens only for a file of the current motif; the RAW counts.
    vm->setPreviewReady(false, "/p/IMG_1.JPG");
    vm->setPreviewReady(true, "/p/IMG_2.JPG");
    EXPECT_FALSE(vm->isPreviewReady());
    vm->setPreviewReady(true, "/p/IMG_1.CR2");
    EXPECT_TRUE(vm->isPreviewReady());
    // With the first motif current, the file to fetch ahead is that of the next motif, not the
    // other file of the same pair.
    EXPECT_EQ(vm->prefetchPreviewURLs(), QStringList{"/p/IMG_2.JPG"});
}

// A motif whose every preview fails can still be decided once the loader says so.
TEST_F(TavelinViewModelTest, UnavailablePreviewOpensTheGate)
{
    review(pairAndSingle());
    vm->setPreviewReady(false, "/p/IMG_1.JPG");
    vm->setPreviewReady(false, "/p/IMG_1.CR2");
    vm->setPreviewUnavailable("/p/IMG_2.JPG");  // another motif: nothing
    EXPECT_FALSE(vm->isPreviewReady());
    // Both files of the motif have reported that they are not ready, yet that alone does not open
    // the gate: it may just mean that they are still loading. The decision is dropped and no write
    // is asked for.
    vm->classify(PhotoDecision::keep);
    EXPECT_TRUE(fakes.store->appendsAsked.isEmpty());

    // One report for a file of the current motif is enough, although the JPEG of the pair has had
    // none.
    vm->setPreviewUnavailable("/p/IMG_1.CR2");
    EXPECT_TRUE(vm->isPreviewReady());
    vm->classify(PhotoDecision::keep);
    ASSERT_EQ(fakes.store->appendsAsked.size(), 1);
    // The store holds the append until it is released, and the wait that follows sees the view
    // model move to the next motif. The journal entry names both files because one decision covers
    // the whole pair.
    fakes.store->releaseNext();
    EXPECT_TRUE(waitFor([&] { return vm->currentIndex() == 1; }));
    EXPECT_EQ(fakes.store->journal.first().sourcePaths, (QStringList{"/p/IMG_1.JPG", "/p/IMG_1.CR2"}));
}

// Counts how often dates are read, first with grouping on and then with it switched off before the
// review starts. The counter is read after `settle()` where a reading that should not happen could
// still be under way.
TEST_F(TavelinViewModelTest, CaptureDatesAreReadOnceAndKeptAcrossFormatChoices)
{
    const QDateTime shot(QDate(2019, 3, 2), QTime(10, 0), Qt::UTC);
    fakes.captureDates->insert("/p/IMG_1.JPG", shot);
    fakes.captureDates->insert("/p/IMG_1.CR2", shot);
    fakes.store->autoRelease = true;
    make();
    fakes.folders->insert("/p", pairAndSingle());
    vm->load("/p");
    EXPECT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; })) << "never came: vm->route() == AppRoute::setup";
    // A fresh model already groups by date, and loading alone reads nothing, as the last part of
    // this test shows with its count of 0. Setting the same value again is thus what starts the
    // reading here.
    vm->updateGroupByDate(true);
    ASSERT_TRUE(waitFor([&] { return vm->photos().first().captureDate == shot; }));
    EXPECT_EQ(*fakes.enrichCalls, 1);
    // The format choice rebuilds the lists from the scan, which carries the read dates.
    vm->chooseFormatReview(FormatReviewChoice::jpeg);
    EXPECT_EQ(vm->photos().first().captureDate, shot);
    // With JPEG chosen, the RAW of the pair moves to the pass-through list. Its date has to
    // survive there too, or a later return to both formats would lose it.
    EXPECT_EQ(fakes.store->snapshotsAsked.last().photos.first().captureDate, shot);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().passThroughPhotos.first().captureDate, shot);
    vm->selectOperationMode(SortOperationMode::safeCopy);
    vm->startReviewing();  // already read: not again
    fakes.settle();
    EXPECT_EQ(*fakes.enrichCalls, 1);

    // Date grouping off: nothing is read; no photos: nothing is read.
    fakes = FakeServices();
    make();
    fakes.folders->insert("/p", threeJpegs());
    vm->updateGroupByDate(true);  // nothing loaded
    vm->load("/p");
    EXPECT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; })) << "never came: vm->route() == AppRoute::setup";
    vm->updateGroupByDate(false);
    fakes.settle();
    EXPECT_EQ(*fakes.enrichCalls, 0);
}

TEST_F(TavelinViewModelTest, DecisionDuringEnrichmentIsKeptAndSwitchingOffDoesNotStopIt)
{
    const QDateTime shot(QDate(2019, 3, 2), QTime(10, 0), Qt::UTC);
    fakes.captureDates->insert("/p/IMG_1.JPG", shot);
    // The gate stops the reading partway, which gives the test time to decide and to switch
    // grouping off while it runs.
    fakes.enrichGate = std::make_shared<Gate>();
    review(threeJpegs(), false);
    ASSERT_TRUE(waitFor([&] { return fakes.enrichGate->isWaiting(); }));
    decide(PhotoDecision::del);
    vm->updateGroupByDate(false);
    // Taken before the gate opens. Otherwise the snapshot the dates cause could already be part of
    // the count, and the wait would look for one more that never comes.
    const auto snapshots = fakes.store->snapshotsAsked.size();
    fakes.enrichGate->open();
    ASSERT_TRUE(waitFor([&] { return fakes.store->snapshotsAsked.size() > snapshots; }));
    EXPECT_EQ(vm->photos().first().captureDate, shot);
    // The date has been added to the photo as it is now. Replacing the list with the copy the
    // reading started from would have brought back the undecided photo.
    EXPECT_EQ(vm->photos().first().decision, PhotoDecision::del);
    EXPECT_EQ(fakes.store->snapshotsAsked.last().photos.first().captureDate, shot);
}

// Late results of a sort that has been left change nothing of the current one.
TEST_F(TavelinViewModelTest, LateScanAndEnrichmentResultsAreDropped)
{
    // A scan of A overtaken by a load of B.
    fakes.scanGate = std::make_shared<Gate>();
    fakes.folders->insert("/a", {photoItem("/a/A.JPG")});
    fakes.folders->insert("/b", {photoItem("/b/B.JPG")});
    fakes.store->autoRelease = true;
    make();
    vm->load("/a");
    // Waits until the scan of "/a" has really begun; only then is it a running scan that the load
    // of "/b" overtakes.
    ASSERT_TRUE(waitFor([&] { return fakes.scanGate->isWaiting(); }));
    vm->load("/b");
    fakes.scanGate->open();
    ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));
    // Gives the result of "/a" the chance to arrive, so that the checks below prove it was dropped
    // and not just that it was late.
    fakes.settle();
    ASSERT_EQ(vm->photos().size(), 1);
    EXPECT_EQ(vm->photos().first().sourceURL, "/b/B.JPG");
    for (const SortSession& snapshot : fakes.store->snapshotsAsked)
        EXPECT_EQ(snapshot.sourceFolder, "/b");

    // An enrichment overtaken by a load of the same folder.
    fakes = FakeServices();
    const QDateTime shot(QDate(2019, 3, 2), QTime(10, 0), Qt::UTC);
    fakes.captureDates->insert("/p/IMG_1.JPG", shot);
    fakes.enrichGate = std::make_shared<Gate>();
    // Lets go of the first part's view model, so that the review below runs on one built with the
    // new fakes and their gate.
    vm.reset();
    review(threeJpegs(), false);
    ASSERT_TRUE(waitFor([&] { return fakes.enrichGate->isWaiting(); }));
    // Loads the same folder again on purpose: the late dates name paths that exist in the new
    // list, so comparing paths would not be enough to tell that they belong to the sort before.
    vm->load("/p");
    ASSERT_TRUE(waitFor([&] { return vm->route() == AppRoute::setup; }));
    const auto snapshots = fakes.store->snapshotsAsked.size();
    fakes.enrichGate->open();
    fakes.settle();
    EXPECT_NE(vm->photos().first().captureDate, shot);
    EXPECT_EQ(fakes.store->snapshotsAsked.size(), snapshots);
}

// Each setter is called with an equal and with a new value, since a binding must not be told of a
// change that did not happen. The end of the test goes through the property system, as QML does.
TEST_F(TavelinViewModelTest, PublishedPropertiesNotifyOnChangeOnly)
{
    make();
    QSignalSpy setup(vm.get(), &TavelinViewModel::setupChanged);
    QSignalSpy inspector(vm.get(), &TavelinViewModel::inspectorVisibleChanged);
    vm->setInspectorVisible(true);
    vm->setInspectorVisible(true);
    EXPECT_EQ(inspector.count(), 1);
    // File size is what a fresh model starts with, so this call changes nothing and must stay
    // silent.
    vm->updateVerificationMode(VerificationMode::fileSize);
    EXPECT_EQ(setup.count(), 0);
    vm->updateVerificationMode(VerificationMode::sha256);
    EXPECT_EQ(setup.count(), 1);
    EXPECT_EQ(vm->property("verificationMode").value<TavelinViewModel::Verification>(),
              TavelinViewModel::Verification::Sha256);
    EXPECT_FALSE(vm->property("alertMessage").isValid());
    vm->setProperty("alertMessage", QStringLiteral("x"));
    EXPECT_EQ(vm->alertMessage(), "x");
    // An absent alert is an invalid variant in both directions: reading gives one, and writing one
    // clears the text.
    vm->setProperty("alertMessage", QVariant());
    EXPECT_FALSE(vm->alertMessage());
}

// A decision or a category must reach the list as a change of its own row. A reset is accepted
// only where the motifs themselves are rebuilt.
TEST_F(TavelinViewModelTest, MotifListModelChangesRowByRow)
{
    review(pairAndSingle(), false);
    // The capture dates arrive as one reset of every row; they must be in before the spies start.
    fakes.settle();
    MotifListModel* model = vm->motifs();
    ASSERT_EQ(model->rowCount(), 2);
    const QModelIndex first = model->index(0);
    EXPECT_EQ(model->data(first, MotifListModel::GroupIDRole).toString(), "/p/IMG_1.CR2|/p/IMG_1.JPG");
    EXPECT_EQ(model->data(first, MotifListModel::FileCountRole).toInt(), 2);
    // -1 stands for a motif without a decision; it is the negative key that the QML enumeration
    // has and the core one lacks.
    EXPECT_EQ(model->data(first, MotifListModel::DecisionRole).toInt(), -1);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    decide(PhotoDecision::del);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 0);
    EXPECT_EQ(model->data(first, MotifListModel::DecisionRole).toInt(), int(PhotoDecision::del));
    // The decision moved the review on to the second motif, so the category lands in row 1 while
    // the decision changed row 0.
    vm->updateCurrentCategory("Details");
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(model->data(model->index(1), MotifListModel::CategoryRole).toString(), "Details");
    EXPECT_EQ(reset.count(), 0);

    vm->chooseFormatReview(FormatReviewChoice::jpeg);
    EXPECT_GE(reset.count(), 1);
    // Both motifs contain a JPEG, so leaving out the RAW still gives two rows. The first has lost
    // its decision, because a format choice starts the review over.
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(first, MotifListModel::DecisionRole).toInt(), -1);
}

// Qt's model tester watches every change the list sends (its warnings fail the test) while the
// review changes the motifs in each way it can; after each step the rows are the view model's motifs.
TEST_F(TavelinViewModelTest, MotifListModelStaysConsistentThroughTheReview)
{
    make();
    // Attached before the first step, so it sees the list grow from empty as well. It watches this
    // one list object, which is why the steps work on the same view model throughout.
    QAbstractItemModelTester tester(vm->motifs(), QAbstractItemModelTester::FailureReportingMode::Warning);
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // Each step starts from what the one before it left: taking a decision back needs the
    // decision, and the final review fills a list that the new sort has emptied.
    const Step steps[] = {
        {"the review starts", [&] { review(pairAndSingle(), false); }},
        {"the capture dates arrive", [&] { fakes.settle(); }},
        {"a decision", [&] { decide(PhotoDecision::del); }},
        {"a category", [&] { vm->updateCurrentCategory(QStringLiteral("Details")); }},
        {"a decision taken back", [&] { vm->undoLastDecision(); }},
        {"JPEG only", [&] { vm->chooseFormatReview(FormatReviewChoice::jpeg); }},
        {"both formats again", [&] { vm->chooseFormatReview(FormatReviewChoice::both); }},
        {"a shorter list", [&] { vm->replacePhotosForTesting({photoItem("/p/IMG_2.JPG")}); }},
        {"a new sort empties it", [&] { vm->newSort(); }},
        {"another review", [&] { review(threeJpegs(), false); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        fakes.settle();
        MotifListModel* model = vm->motifs();
        // Stops the test on a mismatch, because the loop below uses the list's row numbers to
        // index the view model's groups.
        ASSERT_EQ(model->rowCount(), vm->effectiveReviewGroups().size());
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto decision = vm->decision(qsizetype(row));
            EXPECT_EQ(model->data(model->index(row), MotifListModel::GroupIDRole).toString(),
                      vm->effectiveReviewGroups()[row].id);
            EXPECT_EQ(model->data(model->index(row), MotifListModel::DecisionRole).toInt(),
                      decision ? int(*decision) : -1);
        }
    }
}

TEST_F(TavelinViewModelTest, ListenersOfAChangedPhotoListReadTheNewList)
{
    // A screen that reads the current photo whenever the list changes must see the new list, never
    // a lookup still built for the old one (which pointed past its end).
    review(threeJpegs(), false);
    decide(PhotoDecision::keep);
    // The second decision brings the index to 2, the end of the three photos. That position no
    // longer exists once the list is emptied, so a lookup left over from the old list would show.
    decide(PhotoDecision::keep);
    QStringList seen;
    auto record = [&] {
        const auto photo = vm->currentPhoto();
        seen << (photo ? QFileInfo(photo->sourceURL).fileName() : QStringLiteral("none"));
    };
    // Listens to all three signals, since a screen may refresh on whichever of them comes first.
    for (auto signal : {&TavelinViewModel::photosChanged, &TavelinViewModel::reviewGroupsChanged,
                        &TavelinViewModel::currentIndexChanged})
        QObject::connect(vm.get(), signal, vm.get(), record);

    struct Step {
        const char* name;
        std::function<void()> act;
        QString last;
    };
    const Step steps[] = {
        {"a format choice rebuilds the list", [&] { vm->chooseFormatReview(FormatReviewChoice::both); },
         QStringLiteral("IMG_1.JPG")},
        {"a new sort empties it", [&] { vm->newSort(); }, QStringLiteral("none")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        seen.clear();
        step.act();
        ASSERT_FALSE(seen.isEmpty());
        // One step may send several signals, and the view model can still be partway through its
        // change at the earlier ones. Those readings must merely succeed; the last must show the
        // finished state.
        EXPECT_EQ(seen.last(), step.last);
    }
}

namespace {

// A QML enumeration mirrors its core one when each key, first letter lowered, is the raw name of
// the core value with the same number, and every core value has its key: the view model and the
// screens convert between the two by number, so a reorder, a gap or a missing value on either side
// would turn one choice into another. Negative keys are QML's own (Decision's "no decision yet").
template <typename Mirror, typename Core>
void expectMirrors()
{
    const QMetaEnum mirror = QMetaEnum::fromType<Mirror>();
    for (int i = 0; i < mirror.keyCount(); ++i) {
        const int value = mirror.value(i);
        if (value < 0)
            continue;
        // Only the first letter differs between the two spellings: OrganizeAndTrash has to become
        // organizeAndTrash, the raw name of the core value with the same number.
        QString name = QString::fromLatin1(mirror.key(i));
        name[0] = name[0].toLower();
        EXPECT_EQ(toRaw(Core(value)), name) << mirror.name() << "::" << mirror.key(i) << " = " << value;
    }
    // Every case of the enumeration itself (its exhaustive isCase), not of a hand-written table that
    // could lack the same value as the mirror, has its key; a case without one is named.
    for (const Core value : everyCase<Core>)
        EXPECT_NE(mirror.valueToKey(int(value)), nullptr)
            << mirror.name() << " has no key for " << toRaw(value).toStdString() << " (" << int(value) << ")";
}

}  // namespace

// Checks each pair of enumerations that the view model exposes to QML. A newly exposed enumeration
// needs its own line here, as nothing in the test finds it by itself.
TEST(TavelinViewModelEnumerations, MirrorTheCoreValueForValue)
{
    expectMirrors<TavelinViewModel::Route, AppRoute>();
    expectMirrors<TavelinViewModel::Decision, PhotoDecision>();
    expectMirrors<TavelinViewModel::ReviewChoice, FormatReviewChoice>();
    expectMirrors<TavelinViewModel::OperationMode, SortOperationMode>();
    expectMirrors<TavelinViewModel::Verification, VerificationMode>();
    // The decision's conversions both ways, and QML's "no decision yet".
    for (const PhotoDecision decision : allPhotoDecisions)
        EXPECT_EQ(TavelinViewModel::photoDecision(int(TavelinViewModel::qmlDecision(decision))), decision);
    // The missing decision has no core value, so it is checked apart: an empty optional becomes
    // Undecided, and Undecided becomes an empty optional again.
    EXPECT_EQ(TavelinViewModel::qmlDecision(std::nullopt), TavelinViewModel::Decision::Undecided);
    EXPECT_EQ(TavelinViewModel::photoDecision(int(TavelinViewModel::Decision::Undecided)), std::nullopt);
}
