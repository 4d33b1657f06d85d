/*
 * Puts requests to PreviewPipeline with a FakeRenderer in place of real decoding and counts which
 * files get rendered, in what order, and what ends up in memory and on disk. Where timing matters,
 * a HeldSlot or the fake's hold keeps work back until the requests are in, so sharing, queue order
 * and cancelling can be repeated. Checks of cache files and byte counts come after waitForIdle, so
 * that saving is over too. Keys, the default folder and PreviewMemoryCache are tested on their own
 * without rendering.
 */
#include "photo/PreviewPipeline.h"

#include "preview_fixtures.h"
#include "preview_test_support.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// The access time gets the same value. ASSERT_EQ leaves only this helper when it fails, so the
// calling test goes on.
void setModified(const QString& path, timespec when)
{
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A small tmpfs of our own for the life of the object (mounting needs root or CAP_SYS_ADMIN).
class SmallVolume {
public:
    SmallVolume()
    {
        // 64 KiB fill up quickly. A refused mount is not an error here: mounted() then stays false
        // and the test skips itself.
        m_mounted = m_dir.isValid()
                    && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallVolume()
    {
        // Runs before m_dir is destroyed, so the temporary folder is removed only once the volume
        // is off it; MNT_DETACH works even while a file on it is still open.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    bool remountReadOnly()
    {
        // Keeps what is on the volume, so folders have to be made before this call.
        return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

QStringList cacheFiles(const QString& directory)
{
    // Sorted by name, so lists can be compared as they are; hidden files are left out.
    return QDir(directory).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(PreviewPipelineKey, TextNamesPathSizeModificationAndPixelSize)
{
    ScratchDir dir;
    const QString file = dir.write(QStringLiteral("DCIM/IMG_0001.JPG"), QByteArray(512, 'x'));
    setModified(file, {10, 250000000});
    const QString whole = dir.write(QStringLiteral("DCIM/IMG_0002.JPG"), QByteArray(7, 'x'));
    setModified(whole, {1718442300, 0});

    struct Case {
        const char* name;
        QString path;
        int pixels;
        QString text;
    };
    // The text joins path, byte size, modification time and pixel size with bars: 512 bytes
    // modified at 10 s and 250,000,000 ns, asked for at 720 pixels, end in |512|10.25|720. The
    // path with dots must give the text of the plain one although the test makes no folder x.
    const Case cases[] = {
        {"fractional seconds", file, 720, file + QStringLiteral("|512|10.25|720")},
        {"whole seconds keep a decimal point", whole, 2048, whole + QStringLiteral("|7|1718442300.0|2048")},
        {"dot segments are standardized", dir.path() + QStringLiteral("/DCIM/./x/../IMG_0001.JPG"), 720,
         file + QStringLiteral("|512|10.25|720")},
        {"unreadable file counts as empty and undated", dir.file(QStringLiteral("gone.jpg")), 720,
         dir.file(QStringLiteral("gone.jpg")) + QStringLiteral("|0|0.0|720")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewPipeline::cacheKeyText(c.path, c.pixels), c.text);
    }
    // Pinned digests: if the hashing changed, files saved under the old names would no longer be
    // found. The two texts differ only in the pixel size.
    EXPECT_EQ(PreviewPipeline::keyForText(QStringLiteral("/Volumes/Karte/DCIM/IMG_0001.JPG|512|10.25|720")),
              QStringLiteral("31fa57a7a7ebfccd7877f82c4be01e5a78d36a428929017b8278697604f0afb3"));
    EXPECT_EQ(PreviewPipeline::keyForText(QStringLiteral("/Volumes/Karte/DCIM/IMG_0001.JPG|512|10.25|2048")),
              QStringLiteral("e83d4056cc429660ec4f28084051fcdb35c60c8f4889eca81bd27a28290bc307"));
    EXPECT_NE(PreviewPipeline::cacheKey(file, 720), PreviewPipeline::cacheKey(file, 2048));
}

TEST(PreviewPipeline, DefaultCacheFolderFollowsTheUserCacheLocation)
{
    // Test mode redirects the standard locations for the whole process, so it is on only around
    // the two lookups being compared.
    QStandardPaths::setTestModeEnabled(true);
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Switched off before the assertion, which would otherwise return with the mode still on.
    QStandardPaths::setTestModeEnabled(false);
    ASSERT_FALSE(caches.isEmpty());
    QStandardPaths::setTestModeEnabled(true);
    EXPECT_EQ(PreviewPipeline::defaultCacheDirectory(), caches + QStringLiteral("/Tavelin/Previews"));
    QStandardPaths::setTestModeEnabled(false);
}

TEST(PreviewPipeline, ConcurrentRequestsShareOneRender)
{
    // (first request's priority, second request's priority, whether the first is already running)
    struct Case {
        const char* name;
        int first;
        int second;
        // False: both requests wait in the queue; true: the second arrives during the first's
        // render.
        bool running;
    };
    const Case cases[] = {
        {"two current previews together", 100, 100, false},
        {"a thumbnail joins the running current preview", 100, 30, true},
        {"equal prefetch priorities", 50, 50, false},
        {"the current preview joins a running prefetch", 50, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        FakeRenderer fake;
        fake.hold();
        HeldSlot held;
        // Declared after fake and held, so it is destroyed first and the slots it points to
        // outlive it.
        PreviewPipeline pipeline(dir.file(QStringLiteral("cache")), fake.renderer(), &held.decodeSlots);
        const QString photo = dir.write(QStringLiteral("a.jpg"), "a");
        auto first = pipeline.preview(photo, 512, c.first);
        // With the slot open and the render started but held, the second request can only meet a
        // running one; in the other cases neither has a slot yet.
        if (c.running) {
            held.open();
            fake.waitUntilRunning(1);
        }
        auto second = pipeline.preview(photo, 512, c.second);
        held.open();
        fake.release();
        const auto a = resultOf(first), b = resultOf(second);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->image, b->image);
        pipeline.waitForIdle();
        // One entry, so one render served both, and memory and disk hold one copy each.
        EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("a.jpg")});
        EXPECT_EQ(pipeline.memoryCount(), 1);
        EXPECT_EQ(cacheFiles(dir.file(QStringLiteral("cache"))).size(), 1);
    }
}

TEST(PreviewPipeline, UrgentRequestMovesAWaitingRenderUpTheQueue)
{
    ScratchDir dir;
    FakeRenderer fake;
    HeldSlot held;
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &held.decodeSlots);
    auto other = pipeline.preview(dir.file(QStringLiteral("b.jpg")), 512, 60);
    // At 50 this waits behind b.jpg at 60; the request at 100 for the same file and size joins it
    // and lifts it past b.jpg, without a second render.
    auto prefetched = pipeline.preview(dir.file(QStringLiteral("a.jpg")), 512, 50);
    auto current = pipeline.preview(dir.file(QStringLiteral("a.jpg")), 512, 100);
    held.open();
    ASSERT_TRUE(resultOf(current));
    ASSERT_TRUE(resultOf(prefetched));
    ASSERT_TRUE(resultOf(other));
    pipeline.waitForIdle();
    // a.jpg rendered once, and before b.jpg although it was queued later at a lower priority.
    EXPECT_EQ(fake.calls(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
}

TEST(PreviewPipeline, CancellingARenderThatWaitsForItsSlot)
{
    ScratchDir dir;
    FakeRenderer fake;
    HeldSlot held;
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &held.decodeSlots);
    const QString photo = dir.file(QStringLiteral("a.jpg"));
    const QString cached = dir.file(QStringLiteral("c.jpg"));
    held.open();
    ASSERT_TRUE(resultOf(pipeline.preview(cached, 512, 100)));
    HeldSlot heldAgain;  // a fresh single slot, held
    // A second pipeline is needed because the first one's slot is already open, and its requests
    // would start at once.
    PreviewPipeline waiting(std::nullopt, fake.renderer(), &heldAgain.decodeSlots);
    auto one = waiting.preview(photo, 512, 100);
    auto two = waiting.preview(photo, 512, 30);
    waiting.cancelPreview(dir.file(QStringLiteral("nothing.jpg")), 512);  // nothing in flight: no change
    EXPECT_FALSE(one.isFinished());
    waiting.cancelPreview(photo, 512);
    // Every waiter hears at once, without the slot being free.
    EXPECT_TRUE(one.isFinished() && two.isFinished());
    EXPECT_FALSE(resultOf(one));
    EXPECT_FALSE(resultOf(two));
    // Frees the slot only now: a cancelled render still in the queue would start here and add
    // a.jpg to the calls.
    heldAgain.open();
    waiting.waitForIdle();
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("c.jpg")});

    // Cancelling leaves the caches alone.
    pipeline.cancelPreview(cached, 512);
    EXPECT_TRUE(pipeline.memoryContains(PreviewPipeline::cacheKey(cached, 512)));
}

TEST(PreviewPipeline, CancellingARunningRenderStopsItAndForgetsIt)
{
    ScratchDir dir;
    FakeRenderer fake;
    fake.hold();
    DecodeSlots decodeSlots([](const QString&) { return false; });
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &decodeSlots);
    const QString photo = dir.file(QStringLiteral("a.jpg"));
    auto first = pipeline.preview(photo, 512, 100);
    // Without this wait the cancel might meet a render still in the queue, which is the case of
    // the test above.
    fake.waitUntilRunning(1);
    pipeline.cancelPreview(photo, 512);
    // The fake is still held here, so the empty result comes from the cancel and not from a
    // finished render.
    EXPECT_FALSE(resultOf(first));
    EXPECT_EQ(fake.stopped(), 1);
    // Nothing was cached and the entry is gone: the next request renders afresh.
    fake.release();
    EXPECT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
    EXPECT_EQ(fake.calls().size(), 2);
}

TEST(PreviewPipeline, AFailedRenderIsNotRemembered)
{
    ScratchDir dir;
    FakeRenderer fake;
    fake.fail(QStringLiteral("broken.jpg"));
    DecodeSlots decodeSlots([](const QString&) { return false; });
    PreviewPipeline pipeline(dir.file(QStringLiteral("cache")), fake.renderer(), &decodeSlots);
    const QString photo = dir.file(QStringLiteral("broken.jpg"));
    EXPECT_FALSE(resultOf(pipeline.preview(photo, 512, 100)));
    // Has to reach the renderer again: a remembered failure would leave the count at 1.
    EXPECT_FALSE(resultOf(pipeline.preview(photo, 512, 100)));
    pipeline.waitForIdle();
    EXPECT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(pipeline.memoryCount(), 0);
    // The folder is made by the first save, and a failed render has nothing to save.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("cache"))));
}

TEST(PreviewPipeline, KeysSeparateSizesAndFileVersions)
{
    ScratchDir dir;
    FakeRenderer fake;
    DecodeSlots decodeSlots([](const QString&) { return false; });
    const QString cache = dir.file(QStringLiteral("cache"));
    PreviewPipeline pipeline(cache, fake.renderer(), &decodeSlots);
    const QString photo = dir.write(QStringLiteral("a.jpg"), "version one");
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 720, 30)));
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 2048, 100)));
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 2048, 100)));  // a memory hit
    EXPECT_EQ(fake.calls().size(), 2);
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Grows the file from 11 to 12 bytes, so the key changes even if the modification time looks
    // the same.
    file.write("!");
    file.close();
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 2048, 100)));
    pipeline.waitForIdle();
    EXPECT_EQ(fake.calls().size(), 3);
    // 720 pixels, 2048 pixels and 2048 pixels of the longer file: the entries of the old version
    // stay.
    EXPECT_EQ(pipeline.memoryCount(), 3);
    EXPECT_EQ(cacheFiles(cache).size(), 3);
}

TEST(PreviewPipeline, MemoryHitChargesWidthTimesHeightTimesFour)
{
    ScratchDir dir;
    FakeRenderer fake;
    fake.setSize(QSize(2048, 1365));
    DecodeSlots decodeSlots([](const QString&) { return false; });
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &decodeSlots);
    const QString photo = dir.file(QStringLiteral("a.jpg"));
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 2048, 100)));
    auto hit = pipeline.preview(photo, 2048, 100);
    EXPECT_TRUE(hit.isFinished());  // answered on the spot
    const auto payload = resultOf(hit);
    ASSERT_TRUE(payload);
    // 2048 * 1365 * 4 = 11,182,080 bytes.
    EXPECT_EQ(payload->memoryCost, 11182080);
    EXPECT_EQ(fake.calls().size(), 1);
}

TEST(PreviewMemoryCache, KeepsWithinCountAndCostDroppingTheLeastRecentlyUsed)
{
    // The cost is set by hand on a 1 × 1 image, so the limits are tested against memoryCost and
    // not against real pixels.
    auto payload = [](std::int64_t cost) {
        PreviewPayload p;
        p.image = QImage(1, 1, QImage::Format_RGB32);
        p.memoryCost = cost;
        return p;
    };
    PreviewMemoryCache byCount;
    // One more than the 32 that fit. Looking up 0 once 0 to 31 are in makes 1 the least recently
    // used, so inserting 32 drops 1.
    for (int i = 0; i < 33; ++i) {
        byCount.insert(QString::number(i), payload(1000));
        if (i == 31)
            byCount.find(QStringLiteral("0"));  // used lately: survives
    }
    EXPECT_EQ(byCount.count(), 32);
    EXPECT_TRUE(byCount.contains(QStringLiteral("0")));
    EXPECT_FALSE(byCount.contains(QStringLiteral("1")));

    PreviewMemoryCache byCost;
    for (int i = 0; i < 25; ++i) {
        byCost.insert(QString::number(i), payload(11182080));
        EXPECT_LE(byCost.totalCost(), PreviewMemoryCache::defaultCostLimit);
    }
    EXPECT_EQ(byCost.count(), 24);  // 24 × 11,182,080 fit in 256 MiB, 25 do not
    EXPECT_FALSE(byCost.contains(QStringLiteral("0")));

    // One byte more than the whole limit: no amount of dropping makes room, so it must not stay.
    byCost.insert(QStringLiteral("huge"), payload(PreviewMemoryCache::defaultCostLimit + 1));
    EXPECT_FALSE(byCost.contains(QStringLiteral("huge")));
    EXPECT_LE(byCost.totalCost(), PreviewMemoryCache::defaultCostLimit);
}

TEST(PreviewPipeline, PrefetchAsksForFiveAtFallingPriorities)
{
    ScratchDir dir;
    FakeRenderer fake;
    HeldSlot held;
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &held.decodeSlots);
    // An empty list gives a future that is finished at once, so waiting on it cannot hang.
    EXPECT_TRUE(pipeline.prefetch({}, 512).isFinished());

    // Asked for before the prefetch at a priority the prefetch also uses; equal priorities run in
    // the order of asking.
    auto queuedEarlier = pipeline.preview(dir.file(QStringLiteral("x.jpg")), 512, 48);
    QStringList paths;
    for (int i = 0; i < 7; ++i)
        paths << dir.file(QStringLiteral("p%1.jpg").arg(i));
    auto done = pipeline.prefetch(paths, 512);
    EXPECT_FALSE(done.isFinished());
    held.open();
    done.waitForFinished();
    pipeline.waitForIdle();
    // 50, 49, then the earlier 48 before the prefetch's own 48, then 47, 46; p5 and p6 never.
    EXPECT_EQ(fake.calls(), (QStringList{"p0.jpg", "p1.jpg", "x.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
}

TEST(PreviewPipeline, DiskCacheServesAColdMemoryAndRepairsDamage)
{
    ScratchDir dir;
    FakeRenderer fake;
    DecodeSlots decodeSlots([](const QString&) { return false; });
    const QString cache = dir.file(QStringLiteral("Caches/Tavelin/Previews"));
    const QString photo = dir.write(QStringLiteral("a.jpg"), "a");
    // The key depends on the photo's size and modification time, so the photo must stay as it is
    // from here on.
    const QString key = PreviewPipeline::cacheKey(photo, 512);
    const QString cacheFile = cache + QStringLiteral("/") + key + QStringLiteral(".jpg");
    {
        // Goes out of scope with its memory cache, so later pipelines start with only the folder.
        PreviewPipeline first(cache, fake.renderer(), &decodeSlots);
        ASSERT_TRUE(resultOf(first.preview(photo, 512, 100)));
        first.waitForIdle();
    }
    ASSERT_TRUE(QFileInfo::exists(cacheFile));  // the folder was made at the first save
    setModified(cacheFile, {::time(nullptr) - 86400, 0});

    // A new process: the preview comes from disk, the file is touched, memory is filled.
    PreviewPipeline second(cache, fake.renderer(), &decodeSlots);
    const auto fromDisk = resultOf(second.preview(photo, 512, 100));
    ASSERT_TRUE(fromDisk);
    // The size the fake drew for the first pipeline; the unchanged call count below shows the
    // image came from the folder.
    EXPECT_EQ(fromDisk->image.size(), QSize(64, 48));
    EXPECT_EQ(fake.calls().size(), 1);
    EXPECT_TRUE(second.memoryContains(key));
    EXPECT_GE(QFileInfo(cacheFile).lastModified().toSecsSinceEpoch(), ::time(nullptr) - 5);

    // A damaged file is a miss: rendered again and replaced by a sound one.
    QFile damaged(cacheFile);
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    const QByteArray half = damaged.read(damaged.size() / 2);
    damaged.close();
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(half);
    damaged.close();
    // Starts with empty memory, as second would answer from its own and never read the damaged
    // file.
    PreviewPipeline third(cache, fake.renderer(), &decodeSlots);
    ASSERT_TRUE(resultOf(third.preview(photo, 512, 100)));
    third.waitForIdle();
    EXPECT_EQ(fake.calls().size(), 2);
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    // A file left at half length would not pass the strict decode, so it must have been replaced.
    EXPECT_TRUE(PreviewDiskCache::decodeStrict(damaged.readAll()));
}

TEST(PreviewPipeline, WithoutACacheFolderOnlyMemoryServes)
{
    ScratchDir dir;
    FakeRenderer fake;
    DecodeSlots decodeSlots([](const QString&) { return false; });
    PreviewPipeline pipeline(std::nullopt, fake.renderer(), &decodeSlots);
    const QString photo = dir.write(QStringLiteral("a.jpg"), "a");
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
    pipeline.waitForIdle();
    EXPECT_EQ(fake.calls().size(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"a.jpg"});
}

TEST(PreviewPipeline, FirstSaveIsPrecededByAPruneAndTheEstimateFollowsTheFolder)
{
    constexpr std::int64_t GiB = 1LL << 30;
    struct Case {
        const char* name;
        std::int64_t newerSize;
        bool newerSurvives;  // else the save pushed the estimate past the cap and a second prune took it
    };
    // Case one: GiB + 1.5 GiB is over the cap of 2 GiB, so the first prune drops old.jpg, and 1.5
    // GiB plus the save fits. Case two: 3 GiB shrink to 2 GiB, which is just allowed, but the save
    // goes over, and newer.jpg, now the oldest, follows.
    const Case cases[] = {
        {"prune before the first save only", GiB + GiB / 2, true},
        {"the save passes the cap: prune again", 2 * GiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const QString cache = dir.mkdir(QStringLiteral("cache"));
        auto sparse = [&](const QString& name, std::int64_t size, int age) {
            const QString path = cache + QStringLiteral("/") + name;
            const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
            // Has to come after the resize, which sets the modification time to now.
            setModified(path, {::time(nullptr) - age, 0});
        };
        sparse(QStringLiteral("old.jpg"), GiB, 900);
        sparse(QStringLiteral("newer.jpg"), c.newerSize, 600);
        FakeRenderer fake;
        DecodeSlots decodeSlots([](const QString&) { return false; });
        PreviewPipeline pipeline(cache, fake.renderer(), &decodeSlots);
        const QString photo = dir.file(QStringLiteral("a.jpg"));
        ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
        pipeline.waitForIdle();
        const QString saved = PreviewPipeline::cacheKey(photo, 512) + QStringLiteral(".jpg");
        const std::int64_t savedSize = QFileInfo(cache + QStringLiteral("/") + saved).size();
        ASSERT_GT(savedSize, 0);
        // The saved name starts with a hex digit, which sorts before the n of newer.jpg.
        EXPECT_EQ(cacheFiles(cache), c.newerSurvives ? (QStringList{saved, QStringLiteral("newer.jpg")}) : QStringList{saved});
        EXPECT_EQ(pipeline.diskCacheBytes(), (c.newerSurvives ? c.newerSize : 0) + savedSize);
    }
}

TEST(PreviewPipeline, UnusableCacheFolderStillGivesPreviews)
{
    ScratchDir dir;
    FakeRenderer fake;
    DecodeSlots decodeSlots([](const QString&) { return false; });
    const QString occupied = dir.write(QStringLiteral("cache"), "a file where the folder should be");
    PreviewPipeline pipeline(occupied, fake.renderer(), &decodeSlots);
    const QString photo = dir.file(QStringLiteral("a.jpg"));
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
    ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
    pipeline.waitForIdle();
    EXPECT_EQ(fake.calls().size(), 1);
    EXPECT_EQ(pipeline.diskCacheBytes(), 0);
}

TEST(PreviewPipeline, FullOrReadOnlyCacheVolumeStillGivesPreviewsAndLeavesNoDebris)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        SmallVolume volume;
        // GTEST_SKIP returns from the whole test, so the read-only round does not run either.
        if (!volume.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root); skipping the full-volume case";
        const QString cache = volume.file(QStringLiteral("Tavelin/Previews"));
        // Made while the volume is still empty and writable.
        ASSERT_TRUE(QDir().mkpath(cache));
        if (readOnly) {
            ASSERT_TRUE(volume.remountReadOnly());
        } else {
            const int fd = ::open(QFile::encodeName(volume.file(QStringLiteral("filler"))).constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            const char byte = 'x';
            // Ends at the first write that cannot store its byte, so not even a partly used page
            // has room left.
            while (::write(fd, &byte, 1) == 1) {
            }
            ::close(fd);
        }
        ScratchDir dir;
        FakeRenderer fake;
        fake.setSize(QSize(400, 300));
        DecodeSlots decodeSlots([](const QString&) { return false; });
        PreviewPipeline pipeline(cache, fake.renderer(), &decodeSlots);
        const QString photo = dir.file(QStringLiteral("a.jpg"));
        ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
        pipeline.waitForIdle();
        ASSERT_TRUE(resultOf(pipeline.preview(photo, 512, 100)));
        EXPECT_EQ(fake.calls().size(), 1);
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // show up.
        EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
        EXPECT_EQ(pipeline.diskCacheBytes(), 0);
    }
}
