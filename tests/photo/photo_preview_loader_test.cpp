/*
 * Follows preview requests from the loader through a real pipeline to a fake renderer, which
 * records what it was asked to draw. Where the order matters, the single decode slot is held while
 * the test makes its requests, and opening it lets the renders run. The tests then wait for the
 * loader or the pipeline and compare the callbacks, the loader's state and the recorded renders.
 * This shows which requests were replaced, joined, cancelled or answered from memory.
 */
#include "photo/PhotoPreviewLoader.h"

#include "preview_test_support.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tavelin;
using namespace tavelin::test;

namespace {

using Call = std::pair<QString, bool>;
using CandidateCall = std::pair<QString, PhotoPreviewLoader::CandidateState>;

// The lambda copies the three numbers, so the probe stays usable after this function has returned.
PhotoPreviewLoader::ScreenProbe screen(double width, double height, double scale)
{
    return [=] { return std::optional(PhotoPreviewLoader::ScreenMetrics{QSizeF(width, height), scale}); };
}

// A loader on a pipeline whose single decode slot is held, so that loads wait until released.
struct Harness {
    // The order of the members matters: they are destroyed from the bottom up, so the loader goes
    // before the pipeline it refers to, and the pipeline before the slot and the renderer it was
    // given.
    ScratchDir dir;
    FakeRenderer fake;
    HeldSlot held;
    PreviewPipeline pipeline{std::nullopt, fake.renderer(), &held.decodeSlots};
    PhotoPreviewLoader loader{pipeline};
    std::vector<Call> calls;

    // A known screen makes the requested size predictable: 1280 pixels, whatever display the tests
    // run on.
    Harness() { loader.setScreenProbe(screen(1280, 800, 1.0)); }
    QString path(const char* name) const { return dir.file(QString::fromLatin1(name)); }
    PhotoPreviewLoader::ReadyCallback record()
    {
        // Keeps only the file name, as the scratch directory's path is not known to the expected
        // lists. The callback holds a pointer to this harness, which must outlive it.
        return [this](const QString& p, bool ready) { calls.emplace_back(QFileInfo(p).fileName(), ready); };
    }
};

}  // namespace

TEST(PhotoPreviewLoader, ALaterLoadSupersedesTheEarlierOneAndCancelsItsRender)
{
    Harness h;
    h.loader.load(h.path("a.jpg"), h.record());
    EXPECT_TRUE(h.loader.isLoading());
    h.loader.load(h.path("b.jpg"), h.record());
    h.held.open();
    ASSERT_TRUE(waitUntil([&] { return !h.loader.isLoading(); }));
    // Once the pipeline is idle, a render of a.jpg that had not been cancelled would have been
    // recorded and would show up below.
    h.pipeline.waitForIdle();
    // Each load calls back at once with false. Only b.jpg gets its true, and the replaced request
    // hears nothing more.
    EXPECT_EQ(h.calls, (std::vector<Call>{{"a.jpg", false}, {"b.jpg", false}, {"b.jpg", true}}));
    EXPECT_EQ(h.loader.image().pixel(0, 0), FakeRenderer::colourOf(QStringLiteral("b.jpg")));
    EXPECT_EQ(h.fake.calls(), QStringList{QStringLiteral("b.jpg")});  // a.jpg's render never ran
    EXPECT_EQ(h.fake.sizes(), QList<int>{1280});
}

TEST(PhotoPreviewLoader, LoadingTheSameFileAgainJoinsItsRender)
{
    Harness h;
    h.loader.load(h.path("a.jpg"), h.record());
    h.loader.load(h.path("a.jpg"), h.record());
    h.held.open();
    ASSERT_TRUE(waitUntil([&] { return !h.loader.isLoading(); }));
    // Two immediate answers but only one true: the second load takes the place of the first, yet
    // shares its render.
    EXPECT_EQ(h.calls, (std::vector<Call>{{"a.jpg", false}, {"a.jpg", false}, {"a.jpg", true}}));
    EXPECT_FALSE(h.loader.image().isNull());
    EXPECT_EQ(h.fake.calls(), QStringList{QStringLiteral("a.jpg")});
}

TEST(PhotoPreviewLoader, ClearEndsTheRequestAtOnce)
{
    Harness h;
    // Watches from before the load, so the count of two below is loading going on with the load
    // and off with the clear.
    QSignalSpy loading(&h.loader, &PhotoPreviewLoader::isLoadingChanged);
    h.loader.load(h.path("a.jpg"), h.record());
    h.loader.clear();
    EXPECT_FALSE(h.loader.isLoading());
    EXPECT_FALSE(h.loader.didFail());
    EXPECT_TRUE(h.loader.image().isNull());
    EXPECT_EQ(loading.count(), 2);
    h.held.open();
    h.pipeline.waitForIdle();
    // Delivers whatever is still queued for this thread, so that a late callback would arrive
    // before the calls are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.calls, (std::vector<Call>{{"a.jpg", false}}));
    EXPECT_TRUE(h.fake.calls().isEmpty());  // the render was cancelled before it ran
}

TEST(PhotoPreviewLoader, AFileWithoutPreviewIsReportedAsFailed)
{
    Harness h;
    h.fake.fail(QStringLiteral("broken.jpg"));
    h.held.open();
    QSignalSpy failed(&h.loader, &PhotoPreviewLoader::didFailChanged);
    h.loader.load(h.path("broken.jpg"), h.record());
    ASSERT_TRUE(waitUntil([&] { return !h.loader.isLoading(); }));
    EXPECT_TRUE(h.loader.didFail());
    EXPECT_TRUE(h.loader.image().isNull());
    EXPECT_EQ(failed.count(), 1);
    // The second false is the end of the request. To the callback it looks like the first one;
    // only didFail tells them apart.
    EXPECT_EQ(h.calls, (std::vector<Call>{{"broken.jpg", false}, {"broken.jpg", false}}));
}

TEST(PhotoPreviewLoader, CandidatesFallBackAndTheLastFailureIsReportedDistinctly)
{
    using State = PhotoPreviewLoader::CandidateState;
    struct Case {
        const char* name;
        QStringList failing;
        std::vector<CandidateCall> expected;
        bool didFail;
    };
    // Every candidate is announced as loading. When the JPEG fails, the RAW's loading follows
    // directly, with no report of the failure; unavailable comes once, for the last file in the
    // list.
    const Case cases[] = {
        {"the JPEG renders", {}, {{"m.jpg", State::loading}, {"m.jpg", State::ready}}, false},
        {"the JPEG fails, the RAW renders",
         {"m.jpg"},
         {{"m.jpg", State::loading}, {"m.cr2", State::loading}, {"m.cr2", State::ready}},
         false},
        {"both fail: the motif has no preview",
         {"m.jpg", "m.cr2"},
         {{"m.jpg", State::loading}, {"m.cr2", State::loading}, {"m.cr2", State::unavailable}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so neither previews in memory nor failing names carry over
        // from the case before.
        Harness h;
        for (const QString& name : c.failing)
            h.fake.fail(name);
        h.held.open();
        std::vector<CandidateCall> calls;
        h.loader.loadCandidates({h.path("m.jpg"), h.path("m.cr2")}, [&](const QString& p, State state) {
            calls.emplace_back(QFileInfo(p).fileName(), state);
        });
        // Waiting for the full number of calls as well makes a case with a missing callback fail
        // here.
        ASSERT_TRUE(waitUntil([&] { return calls.size() == c.expected.size() && !h.loader.isLoading(); }));
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(h.loader.didFail(), c.didFail);
        EXPECT_EQ(h.loader.image().isNull(), c.didFail);
    }
}

TEST(PhotoPreviewLoader, DestroyedMidLoadItNeverCallsBack)
{
    // Built by hand instead of with the harness, because the loader must die while the pipeline
    // lives on.
    ScratchDir dir;
    FakeRenderer fake;
    HeldSlot held;
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &held.decodeSlots);
    int callbacks = 0;
    {
        PhotoPreviewLoader loader(pipeline);
        loader.load(dir.file(QStringLiteral("a.jpg")), [&](const QString&, bool) { ++callbacks; });
    }
    // The slot opens only after the loader is gone, so a render that still ran would finish with
    // nobody left to answer.
    held.open();
    pipeline.waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(callbacks, 1);  // only the immediate "not ready yet"
}

TEST(PhotoPreviewLoader, TargetSizeFollowsTheScreenWithinBounds)
{
    struct Case {
        const char* name;
        std::optional<PhotoPreviewLoader::ScreenMetrics> metrics;
        int expected;
    };
    // The longer side times the scale, kept between 1024 and 2048: 1512 x 2 = 3024 is cut to 2048,
    // 800 is raised to 1024, and 1400 x 1.25 = 1750 stays. The portrait case shows that the height
    // counts when it is the longer side. Without a screen the upper bound is used.
    const Case cases[] = {
        {"no screen", std::nullopt, 2048},
        {"laptop at 2x", PhotoPreviewLoader::ScreenMetrics{QSizeF(1512, 944), 2.0}, 2048},
        {"5K display", PhotoPreviewLoader::ScreenMetrics{QSizeF(2560, 1440), 2.0}, 2048},
        {"1280 at 1x", PhotoPreviewLoader::ScreenMetrics{QSizeF(1280, 800), 1.0}, 1280},
        {"small screen", PhotoPreviewLoader::ScreenMetrics{QSizeF(1024, 600), 1.0}, 1024},
        {"tiny screen", PhotoPreviewLoader::ScreenMetrics{QSizeF(800, 600), 1.0}, 1024},
        {"portrait at fractional scale", PhotoPreviewLoader::ScreenMetrics{QSizeF(900, 1400), 1.25}, 1750},
    };
    DecodeSlots decodeSlots([](const QString&) { return false; });
    // Only the size is asked for and nothing is loaded, so the pipeline needs no renderer.
    PreviewPipeline pipeline(std::nullopt, {}, &decodeSlots);
    PhotoPreviewLoader loader(pipeline);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same loader gets a new probe each time, so the size must be worked out afresh and
        // not kept from the first case.
        loader.setScreenProbe([m = c.metrics] { return m; });
        EXPECT_EQ(loader.targetPixelSize(), c.expected);
    }
}

TEST(PhotoPreviewLoader, PrefetchRendersNeighboursAtTheScreenSize)
{
    Harness h;
    h.loader.setScreenProbe(screen(1024, 768, 1.5));
    h.loader.prefetch({h.path("p.jpg"), h.path("n1.jpg"), h.path("n2.jpg")});
    h.loader.prefetch({h.path("n1.jpg")});  // the earlier prefetch's renders go on
    h.held.open();
    h.pipeline.waitForIdle();
    // n1.jpg was asked for twice but is drawn once, and the second, shorter list does not drop
    // p.jpg or n2.jpg.
    EXPECT_EQ(h.fake.calls(), (QStringList{"p.jpg", "n1.jpg", "n2.jpg"}));
    // 1024 x 1.5 = 1536, which lies within the bounds.
    EXPECT_EQ(h.fake.sizes(), (QList<int>{1536, 1536, 1536}));
    // Prefetching only fills the pipeline; the loader's own request and image stay as they were.
    EXPECT_FALSE(h.loader.isLoading());
    EXPECT_TRUE(h.loader.image().isNull());
}

TEST(PhotoPreviewLoader, APreviewInMemoryIsPublishedBeforeLoadReturns)
{
    Harness h;
    h.held.open();
    // Uses the size the loader itself will ask for, so that the load below finds its preview
    // ready.
    h.pipeline.prefetch({h.path("a.jpg")}, h.loader.targetPixelSize());
    h.pipeline.waitForIdle();

    // The order a listener sees: the request, then loading off with the image, then the callback.
    QStringList order;
    QObject::connect(&h.loader, &PhotoPreviewLoader::requestedPathChanged, [&] { order << "path"; });
    QObject::connect(&h.loader, &PhotoPreviewLoader::imageChanged, [&] {
        order << (h.loader.image().isNull() ? "no image" : "image");
    });
    // Nothing waits between this call and the checks, so all that they see must have happened
    // inside load.
    h.loader.load(h.path("a.jpg"), [&](const QString&, bool ready) { order << (ready ? "ready" : "not ready"); });

    EXPECT_FALSE(h.loader.isLoading());
    EXPECT_FALSE(h.loader.didFail());
    EXPECT_EQ(h.loader.image().pixel(0, 0), FakeRenderer::colourOf(QStringLiteral("a.jpg")));
    // Even a preview that is already there is first reported as not ready, so listeners get the
    // same sequence as with a slow one.
    EXPECT_EQ(order, (QStringList{"path", "not ready", "image", "ready"}));

    // A load without a callback is allowed.
    h.loader.load(h.path("b.jpg"), {});
    EXPECT_EQ(h.loader.requestedPath(), h.path("b.jpg"));
    h.loader.clear();
    EXPECT_EQ(h.loader.requestedPath(), QString());
    // One change each for the load of a.jpg, the load of b.jpg and the clear, which empties the
    // path.
    EXPECT_EQ(order.count("path"), 3);
}
