// The main window's preview loading for the review: which candidates are loaded in which order,
// what reaches the view model (queued, and only for the current motif), the prefetch list, the
// clear outside the review, and the stage's guard against another motif's preview. First with a
// recording loader, then with the real loader and pipeline on fixture files.
#include "UiTestSupport.h"
#include "photo/PreviewPipeline.h"
#include "support/TestSupport.h"
#include "support/controller/ControllerFakes.h"
#include "ui/shell/MainWindowController.h"


#include <gtest/gtest.h>

using namespace tavelin;
using State = PhotoPreviewLoader::CandidateState;

namespace {

// Stands in for the preview loader and does nothing on its own: it notes each call and hands back
// whatever a test has put into the log. A test plays the loader's part by calling the stored
// callback through Fixture::report().
struct RecordingLoading final : PreviewLoading {
    struct Log {
        QList<QStringList> loads;
        QList<QStringList> prefetches;
        int clears = 0;
        PhotoPreviewLoader::CandidateCallback callback;
        QString requested;
        QImage image;
        bool loading = false;
        bool failed = false;
        std::function<void()> changed;
    };
    // Shared, because the loader itself is moved into the controller: the fixture keeps a second
    // reference and can still read and set the state from there.
    std::shared_ptr<Log> log = std::make_shared<Log>();

    void loadCandidates(const QStringList& candidates, PhotoPreviewLoader::CandidateCallback onState) override
    {
        log->loads.append(candidates);
        // Only the newest callback is kept. A test that wants to play a late report must copy it
        // before the next load.
        log->callback = std::move(onState);
    }
    void prefetch(const QStringList& paths) override { log->prefetches.append(paths); }
    void clear() override
    {
        ++log->clears;
        // After a clear there is no callback, so report() needs a load that came later than the
        // last clear.
        log->callback = nullptr;
        log->requested.clear();
        log->image = QImage();
    }
    QImage image() const override { return log->image; }
    bool isLoading() const override { return log->loading; }
    bool didFail() const override { return log->failed; }
    QString requestedPath() const override { return log->requested; }
    void setChangeHandler(std::function<void()> handler) override { log->changed = std::move(handler); }
};

// These paths serve as names only: the recording loader opens nothing, so no file has to exist
// there.
QString path(const char* name)
{
    return QStringLiteral("/p/Urlaub/") + QLatin1String(name);
}

// Four motifs: a pair, then three single JPEGs.
struct Fixture {
    // Declared before the view model, so it is destroyed after it: the view model is built on
    // these services.
    test::FakeServices fakes;
    std::shared_ptr<RecordingLoading::Log> log;
    std::unique_ptr<MainWindowController> controller;
    std::unique_ptr<TavelinViewModel> viewModel;

    // An empty list stands for the default photos, so this fixture cannot set up an empty folder.
    explicit Fixture(QList<PhotoItem> photos = {})
    {
        if (photos.isEmpty()) {
            for (const char* name : {"A.JPG", "A.DNG", "B.JPG", "C.JPG", "D.JPG"}) {
                PhotoItem photo = test::photoItem(path(name), QLatin1String(name));
                // A.JPG and A.DNG share a base name and form one motif with two candidates, the
                // JPEG first. Photos passed in by a test keep the group that photoItem() gave
                // them.
                photo.formatGroup = QString::fromLatin1(name).endsWith(QLatin1String("DNG")) ? PhotoFormatGroup::raw
                                                                                              : PhotoFormatGroup::jpeg;
                photos.append(photo);
            }
        }
        fakes.folders->insert(QStringLiteral("/p/Urlaub"), photos);
        // Saves finish without a releaseNext() from the test; otherwise decide() would wait until
        // it times out.
        fakes.store->autoRelease = true;
        auto loading = std::make_unique<RecordingLoading>();
        // Taken before the move below, which leaves `loading` empty.
        log = loading->log;
        controller = std::make_unique<MainWindowController>(std::move(loading));
        viewModel = std::make_unique<TavelinViewModel>(fakes.services());
        controller->setViewModel(viewModel.get());
    }
    // Walks the view model from the folder scan through the format and mode choices into the
    // review, which triggers the first load even without contentAppeared(). A failed ASSERT in
    // here leaves only this helper, not the calling test.
    void start()
    {
        viewModel->load(QStringLiteral("/p/Urlaub"));
        EXPECT_TRUE(test::waitFor([&] { return viewModel->route() != AppRoute::scanning; })) << "never came: viewModel->route() != AppRoute::scanning";
        viewModel->chooseFormatReview(FormatReviewChoice::both);
        viewModel->selectOperationMode(SortOperationMode::safeCopy);
        viewModel->startReviewing();
        ASSERT_EQ(viewModel->route(), AppRoute::reviewing);
    }
    // Runs the callback of the latest load at once. What it tells the view model is queued, so a
    // test calls processEvents() before it looks at isPreviewReady().
    void report(const QString& file, State state) { log->callback(file, state); }
    // Returns once the save is over, when the next motif, if there is one, has been requested. The
    // tests report a final state for the current motif first.
    void decide(PhotoDecision decision)
    {
        viewModel->classify(decision);
        ASSERT_TRUE(test::waitFor([&] { return !viewModel->isCommittingDecision(); }));
    }
};

}  // namespace

TEST(ReviewPreviewLoading, CandidatesInOrderEachReportedToTheViewModelAfterTheChange)
{
    Fixture f;
    f.controller->contentAppeared();
    EXPECT_TRUE(f.log->loads.isEmpty());  // on the welcome screen nothing starts
    // Outside the review the controller clears the loader instead of loading, even if nothing was
    // loaded before.
    EXPECT_EQ(f.log->clears, 1);

    f.start();
    ASSERT_EQ(f.log->loads.size(), 1);
    EXPECT_EQ(f.log->loads.last(), f.viewModel->previewCandidates());
    EXPECT_EQ(f.log->loads.last().first(), path("A.JPG"));

    f.report(path("A.JPG"), State::loading);
    f.report(path("A.JPG"), State::ready);
    EXPECT_FALSE(f.viewModel->isPreviewReady());  // queued: not yet, inside the loader's turn
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.viewModel->isPreviewReady());

    // The JPEG fails: the loader moves to the RAW, which is reported as loading, then ready.
    f.viewModel->setPreviewReady(false, path("A.JPG"));
    f.report(path("A.DNG"), State::loading);
    // The index follows the reported path, A.DNG being second in {A.JPG, A.DNG}. It is right
    // before the events are processed, unlike the ready state.
    EXPECT_EQ(f.controller->previewCandidateIndex(), 1);
    f.report(path("A.DNG"), State::ready);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.viewModel->isPreviewReady());
}

TEST(ReviewPreviewLoading, AMotifWithoutAnyPreviewCanStillBeDecided)
{
    Fixture f;
    f.start();
    f.report(path("A.JPG"), State::loading);
    f.report(path("A.DNG"), State::loading);
    f.report(path("A.DNG"), State::unavailable);
    QCoreApplication::processEvents();
    // Ready means here that there is nothing left to wait for, not that a picture exists.
    EXPECT_TRUE(f.viewModel->isPreviewReady());
    f.decide(PhotoDecision::keep);
    ASSERT_EQ(f.fakes.store->journal.size(), 1);
    // The decision covers both files of the motif, though neither gave a preview.
    EXPECT_EQ(f.fakes.store->journal.first().sourcePaths, (QStringList{path("A.JPG"), path("A.DNG")}));
    EXPECT_EQ(f.viewModel->currentIndex(), 1);
}

TEST(ReviewPreviewLoading, AReportForThePreviousMotifChangesNothing)
{
    Fixture f;
    f.start();
    // Copied now, since the load for B.JPG replaces the stored callback.
    const auto previous = f.log->callback;
    f.report(path("A.JPG"), State::ready);
    QCoreApplication::processEvents();
    f.decide(PhotoDecision::keep);
    ASSERT_EQ(f.log->loads.size(), 2);
    EXPECT_EQ(f.log->loads.last(), QStringList{path("B.JPG")});
    EXPECT_FALSE(f.viewModel->isPreviewReady());
    // Both final states are tried, as either would mark the current motif ready. B.JPG has had no
    // report of its own, so a change could only come from these two.
    previous(path("A.JPG"), State::ready);
    previous(path("A.DNG"), State::unavailable);
    // Without this turn of the event loop a wrongly queued report would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.viewModel->isPreviewReady());
}

TEST(ReviewPreviewLoading, PrefetchIsTheViewModelsBoundedListAtEveryPosition)
{
    Fixture f;
    f.start();
    EXPECT_EQ(f.log->prefetches.last(), (QStringList{path("B.JPG"), path("C.JPG"), path("D.JPG")}));  // first: ahead only
    for (const auto decision : {PhotoDecision::keep, PhotoDecision::maybe, PhotoDecision::del}) {
        f.report(f.viewModel->previewCandidates().first(), State::ready);
        QCoreApplication::processEvents();
        f.decide(decision);
        EXPECT_EQ(f.log->prefetches.last(), f.viewModel->prefetchPreviewURLs());
    }
    // One list for each load: after the start and three decisions that makes four of each, with
    // D.JPG as the current motif.
    EXPECT_EQ(f.log->prefetches.size(), f.log->loads.size());
    // From B.JPG: the motif behind comes first, then those ahead. A is represented by its JPEG
    // alone, not by its DNG.
    EXPECT_EQ(f.log->prefetches.at(1), (QStringList{path("A.JPG"), path("C.JPG"), path("D.JPG")}));  // middle
    EXPECT_EQ(f.log->prefetches.last(), QStringList{path("C.JPG")});  // last: only the one behind

    Fixture single({test::photoItem(path("S.JPG"), QStringLiteral("S.JPG"))});
    single.start();
    ASSERT_EQ(single.log->prefetches.size(), 1);
    EXPECT_TRUE(single.log->prefetches.last().isEmpty());  // still passed: it cancels the previous one
}

TEST(ReviewPreviewLoading, EnteringTheReviewAgainReloadsAndLeavingItClears)
{
    Fixture f({test::photoItem(path("S.JPG"), QStringLiteral("S.JPG"))});
    f.start();
    f.report(path("S.JPG"), State::ready);
    QCoreApplication::processEvents();
    f.decide(PhotoDecision::keep);
    // Compared as a difference, so clears from before the review do not matter.
    const int clearsBefore = f.log->clears;
    f.viewModel->beginCompletionFlow();
    ASSERT_NE(f.viewModel->route(), AppRoute::reviewing);
    EXPECT_EQ(f.log->clears, clearsBefore + 1);
    f.viewModel->returnToReview();
    ASSERT_EQ(f.viewModel->route(), AppRoute::reviewing);
    // One load from start() and one from the return. Deciding the only motif starts none, and the
    // same path is requested again because the clear dropped it.
    EXPECT_EQ(f.log->loads.size(), 2);
    EXPECT_EQ(f.log->loads.last(), QStringList{path("S.JPG")});
    EXPECT_EQ(f.controller->previewCandidateIndex(), 0);
}

TEST(ReviewPreviewLoading, TheStageShowsOnlyAPreviewOfTheCurrentMotif)
{
    Fixture f;
    f.start();
    // The loader still holds the previous request: nothing of it reaches the stage.
    f.log->requested = path("Z.JPG");
    f.log->image = QImage(4, 4, QImage::Format_RGB32);
    f.log->loading = false;
    EXPECT_TRUE(f.controller->stageImage().isNull());
    // The loader itself says it is idle, but its request is for a path outside this motif, so the
    // stage reports loading rather than an empty result.
    EXPECT_TRUE(f.controller->stageIsLoading());  // a load for this motif is due
    EXPECT_FALSE(f.controller->stageDidFail());

    // The second candidate counts as well: the guard accepts a file of the current motif, not just
    // its first one.
    f.log->requested = path("A.DNG");
    EXPECT_FALSE(f.controller->stageImage().isNull());
    EXPECT_EQ(f.controller->stageImagePath(), path("A.DNG"));
    EXPECT_FALSE(f.controller->stageIsLoading());
    f.log->image = QImage();
    f.log->failed = true;
    EXPECT_TRUE(f.controller->stageDidFail());
}
