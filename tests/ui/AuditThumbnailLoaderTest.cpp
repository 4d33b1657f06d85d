// The audit thumbnail's loading runs on a fake source answered by hand: the order of candidates,
// failures, tiles that leave or change their motif while a request waits, cached answers, the
// withdrawal of unanswered requests, and the wait of a tile while the list moves.
#include "FakeAuditServices.h"
#include "support/TestSupport.h"
#include "ui/audit/AuditThumbnailLoader.h"
#include "UiTestSupport.h"
#include "ui/design/RoundedImageItem.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;
using Status = AuditThumbnailLoader::Status;

namespace {

struct LoaderFixture {
    std::shared_ptr<FakeThumbnailSource> source = std::make_shared<FakeThumbnailSource>();
    AuditWindowServices services{std::make_shared<RecordingWindowOps>(), source};
    std::unique_ptr<AuditThumbnailLoader> loader = std::make_unique<AuditThumbnailLoader>();

    void start(const QStringList& candidates)
    {
        loader->setServices(&services);
        loader->setCandidates(candidates);
    }
    // Lets the watchers report what the test answered.
    void deliver() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }
};

}  // namespace

TEST(AuditThumbnailLoaderTest, CandidatesInOrderUntilOneGivesAPicture)
{
    {
        SCOPED_TRACE("one file that cannot be rendered");
        LoaderFixture f;
        f.start({"/p/broken.jpg"});
        ASSERT_EQ(f.source->requests.size(), 1);
        EXPECT_EQ(f.source->requests[0].maxPixelSize, 720);
        EXPECT_EQ(f.source->requests[0].priority, 30);
        EXPECT_EQ(f.loader->status(), Status::Loading);
        f.source->answer(0, QImage());
        ASSERT_EVENTUALLY(f.loader->status() == Status::Failed);
        EXPECT_EQ(f.source->requests.size(), 1);
        EXPECT_TRUE(f.loader->image().isNull());
    }
    {
        SCOPED_TRACE("a pair whose JPEG gives none and whose RAW gives a picture");
        LoaderFixture f;
        f.start({"/p/b.JPG", "/p/b.NEF"});
        f.source->answer(0, QImage());
        ASSERT_EVENTUALLY(f.source->requests.size() == 2);
        EXPECT_EQ(f.source->askedPaths(), QStringList({"/p/b.JPG", "/p/b.NEF"}));
        EXPECT_EQ(f.loader->status(), Status::Loading);
        f.source->answer(1, FakeThumbnailSource::picture());
        ASSERT_EVENTUALLY(f.loader->status() == Status::Loaded);
        EXPECT_EQ(f.loader->image().size(), QSize(72, 48));
    }
    {
        SCOPED_TRACE("a pair whose JPEG renders: the RAW is never asked");
        LoaderFixture f;
        f.start({"/p/b.JPG", "/p/b.NEF"});
        f.source->answer(0, FakeThumbnailSource::picture());
        ASSERT_EVENTUALLY(f.loader->status() == Status::Loaded);
        f.deliver();
        EXPECT_EQ(f.source->requests.size(), 1);
    }
    {
        SCOPED_TRACE("an answer already there when asked (a memory-cache hit) is taken at once");
        LoaderFixture f;
        f.source->autoAnswer = [](const QString&) { return FakeThumbnailSource::picture(); };
        f.start({"/p/a.jpg"});
        EXPECT_EQ(f.loader->status(), Status::Loaded);  // no event loop turn in between
    }
}

TEST(AuditThumbnailLoaderTest, ATileThatLeavesWithdrawsItsRequestAndNeverFails)
{
    {
        SCOPED_TRACE("left while waiting, then none: still loading, not failed");
        LoaderFixture f;
        f.start({"/p/a.jpg", "/p/a.nef"});
        f.loader->setActive(false);
        ASSERT_EQ(f.source->cancels.size(), 1);
        EXPECT_EQ(f.source->cancels[0], qMakePair(QStringLiteral("/p/a.jpg"), 720));
        f.source->answer(0, QImage());
        f.deliver();
        EXPECT_EQ(f.loader->status(), Status::Loading);
        EXPECT_EQ(f.source->requests.size(), 1);  // the next candidate is not asked
        EXPECT_EQ(f.source->cancels.size(), 1);

        // Shown again: a new run from the spinner.
        f.loader->setActive(true);
        ASSERT_EQ(f.source->requests.size(), 2);
        EXPECT_EQ(f.loader->status(), Status::Loading);
    }
    {
        SCOPED_TRACE("left while waiting, then a picture: the picture is taken");
        LoaderFixture f;
        f.start({"/p/a.jpg"});
        f.loader->setActive(false);
        f.source->answer(0, FakeThumbnailSource::picture());
        ASSERT_EVENTUALLY(f.loader->status() == Status::Loaded);
    }
    {
        SCOPED_TRACE("a loaded tile that leaves drops its picture and withdraws nothing");
        LoaderFixture f;
        f.start({"/p/a.jpg"});
        f.source->answer(0, FakeThumbnailSource::picture());
        ASSERT_EVENTUALLY(f.loader->status() == Status::Loaded);
        f.loader->setActive(false);
        EXPECT_TRUE(f.loader->image().isNull());
        EXPECT_TRUE(f.source->cancels.isEmpty());
    }
    {
        SCOPED_TRACE("the motif changes mid-flight: the old answer is ignored");
        LoaderFixture f;
        f.start({"/p/a.jpg"});
        f.loader->setCandidates({"/p/b.jpg"});
        EXPECT_EQ(f.source->cancels.size(), 1);
        f.source->answer(0, FakeThumbnailSource::picture());
        f.deliver();
        EXPECT_EQ(f.loader->status(), Status::Loading);
        EXPECT_TRUE(f.loader->image().isNull());
        ASSERT_EQ(f.source->requests.size(), 2);
        f.source->answer(1, QImage());
        ASSERT_EVENTUALLY(f.loader->status() == Status::Failed);
    }
    {
        SCOPED_TRACE("the loader is gone before the answer");
        LoaderFixture f;
        f.start({"/p/a.jpg"});
        f.loader.reset();
        f.source->answer(0, FakeThumbnailSource::picture());
        f.deliver();
        EXPECT_EQ(f.source->cancels.size(), 1);
    }
}

TEST(AuditThumbnailLoaderTest, WhileTheListMovesATileAsksOnlyAfterStaying150Ms)
{
    LoaderFixture f;
    f.loader->setListMoving(true);
    f.start({"/p/a.jpg"});
    f.source->clock.advance(100);
    EXPECT_TRUE(f.source->requests.isEmpty());
    f.loader->setCandidates({"/p/b.jpg"});  // reused for another row after 100 ms: the wait starts again
    f.source->clock.advance(100);
    EXPECT_TRUE(f.source->requests.isEmpty());
    f.source->clock.advance(100);
    EXPECT_EQ(f.source->askedPaths(), QStringList({"/p/b.jpg"}));
    f.source->clock.advance(1000);
    EXPECT_EQ(f.source->requests.size(), 1);

    // A tile that leaves before its wait is over asks nothing and withdraws nothing.
    LoaderFixture flown;
    flown.loader->setListMoving(true);
    flown.start({"/p/c.jpg"});
    flown.loader->setActive(false);
    flown.source->clock.advance(500);
    EXPECT_TRUE(flown.source->requests.isEmpty());
    EXPECT_TRUE(flown.source->cancels.isEmpty());

    // The list comes to rest: a waiting tile asks at once; at rest a new tile asks at once.
    LoaderFixture resting;
    resting.loader->setListMoving(true);
    resting.start({"/p/d.jpg"});
    resting.loader->setListMoving(false);
    EXPECT_EQ(resting.source->requests.size(), 1);
    resting.loader->setCandidates({"/p/e.jpg"});
    EXPECT_EQ(resting.source->requests.size(), 2);
}

TEST(RoundedImageItemTest, APictureIsFittedWholeAndCentred)
{
    const QRectF tile(0, 0, 280, 176);
    EXPECT_EQ(RoundedImageItem::fittedRect({720, 480}, tile), QRectF(8, 0, 264, 176));      // 3:2 → bands beside
    EXPECT_EQ(RoundedImageItem::fittedRect({1400, 200}, tile), QRectF(0, 68, 280, 40));    // panorama → above and below
    EXPECT_EQ(RoundedImageItem::fittedRect({200, 400}, tile), QRectF(96, 0, 88, 176));     // portrait → beside
    EXPECT_TRUE(RoundedImageItem::fittedRect({0, 0}, tile).isEmpty());
}

TEST(AuditThumbnailLoaderTest, AFlingThroughAThousandRowsAsksOnlyForTheRowsWhereItStops)
{
    // A list of 50,000 tiles of the audit list's geometry. The test moves it 200 px per frame, its
    // clock 16 ms per frame, and says when it moves; the fake source counts the requests.
    QmlScene scene(R"(
        Item {
            id: scene
            property AuditWindowServices services
            property bool moving: false
            width: 1180
            height: 560
            ListView {
                objectName: "list"
                anchors.fill: parent
                model: 50000
                reuseItems: true
                spacing: 12
                cacheBuffer: 0
                displayMarginBeginning: 212
                displayMarginEnd: 212
                currentIndex: -1
                delegate: AuditThumbnail {
                    required property int index
                    width: 280
                    height: 200
                    services: scene.services
                    candidates: ["/p/" + index + ".jpg"]
                    listMoving: scene.moving
                    ListView.onPooled: shown = false
                    ListView.onReused: shown = true
                }
            }
        })",
                   {1180, 560});
    auto source = std::make_shared<FakeThumbnailSource>();
    AuditWindowServices services(std::make_shared<RecordingWindowOps>(), source);
    QQuickItem* root = scene.root();
    QQuickItem* list = scene.find(QStringLiteral("list"));
    ASSERT_TRUE(root && list);
    root->setProperty("moving", true);
    root->setProperty("services", QVariant::fromValue(&services));
    const qsizetype atRest = source->requests.size();
    for (int frame = 0; frame < 1000 * 212 / 200; ++frame) {
        list->setProperty("contentY", list->property("contentY").toReal() + 200);
        list->ensurePolished();
        source->clock.advance(16);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(source->requests.size(), atRest);  // no row flown past asked
    root->setProperty("moving", false);
    list->ensurePolished();
    QCoreApplication::processEvents();
    // The rows the view holds where it stopped: visible plus one above and below.
    const int held = (560 + 2 * 212) / 212 + 2;
    EXPECT_GT(source->requests.size(), 0);
    EXPECT_LE(source->requests.size(), 2 * held);
    // Asked where it stopped, not at the top.
    const int lastRow = source->requests.last().path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).toInt();
    EXPECT_GE(lastRow, 990);
}
