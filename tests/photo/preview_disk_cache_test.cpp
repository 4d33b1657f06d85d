/*
 * Runs PreviewDiskCache against real files in a ScratchDir made afresh for each test or case. The
 * save and load tests store a generated image, then change the file behind the cache's back, by
 * age or by content, and load it again under the same key. The prune tests lay out sparse files of
 * chosen size and age and compare the returned total and the names left over with what deleting
 * oldest first must give.
 */
#include "photo/PreviewDiskCache.h"

#include "preview_fixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using tavelin::test::ScratchDir;

namespace {

// Equal to the digest the pipeline test expects for its 720-pixel sample text; here it only has to
// serve as a file name stem.
const QString key = QStringLiteral("31fa57a7a7ebfccd7877f82c4be01e5a78d36a428929017b8278697604f0afb3");

// A sparse file of the given apparent size, modified `age` seconds ago: prunes read st_size, so
// gigabytes cost no disk space.
QString sparseFile(const QString& path, std::int64_t size, int age)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    // Set last, because truncating and resizing the file put its modification time back to now.
    const timespec when[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, name.constData(), when, AT_SYMLINK_NOFOLLOW), 0);
    return path;
}

std::int64_t mtimeAge(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return std::int64_t(::time(nullptr)) - status.st_mtim.tv_sec;
}

}  // namespace

TEST(PreviewDiskCache, SavedPreviewLoadsBackAndIsTouchedOnEveryHit)
{
    ScratchDir dir;
    const PreviewDiskCache cache(dir.file(QStringLiteral("Caches/Tavelin/Previews")));
    EXPECT_FALSE(QFileInfo::exists(*cache.directory()));  // nothing is created before the first save

    const QImage image = fixtures::photoLikeImage(300, 200, 2);
    const auto bytes = cache.save(image, key);
    ASSERT_TRUE(bytes);
    const QString file = cache.filePath(key);
    EXPECT_EQ(file, *cache.directory() + QStringLiteral("/") + key + QStringLiteral(".jpg"));
    EXPECT_EQ(QFileInfo(file).size(), *bytes);

    // Backdated by a day, so that the age of at most 5 s checked below can only come from the
    // load.
    const timespec old[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0), 0);

    const auto payload = cache.load(key);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->image.size(), image.size());
    EXPECT_EQ(payload->image.format(), QImage::Format_RGB32);
    EXPECT_EQ(payload->memoryCost, 300 * 200 * 4);
    EXPECT_LE(mtimeAge(file), 5);
    // JPEG at quality 82 stays close to the original.
    const QRgb a = image.pixel(150, 100), b = payload->image.pixel(150, 100);
    // Green here is 40 + 150 * 150 / 300 = 115 plus noise of -16 to 15, which JPEG partly smooths
    // away; the tolerance of 40 covers that.
    EXPECT_NEAR(qGreen(a), qGreen(b), 40);
}

TEST(PreviewDiskCache, DamagedCacheFilesAreMissesAndAreRemoved)
{
    ScratchDir dir;
    const PreviewDiskCache cache(dir.path());
    ASSERT_TRUE(cache.save(fixtures::photoLikeImage(400, 300, 6), key));
    QFile file(cache.filePath(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();

    struct Case {
        const char* name;
        QByteArray content;
    };
    // Only 64 bytes in the middle change, so the start and the end marker stay intact and the
    // damage shows up only in decoding.
    QByteArray flipped = whole;
    for (qsizetype i = whole.size() / 2; i < whole.size() / 2 + 64; ++i)
        flipped[i] = char(0xFF);
    const Case cases[] = {
        {"cut in half", whole.left(whole.size() / 2)},  // Qt's own reader calls this a success
        {"end marker missing", whole.left(whole.size() - 2)},
        {"zero bytes", {}},
        {"not a JPEG", QByteArray("GIF89a, surely not")},
        {"damaged entropy data", flipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The load of the case before has removed the file, so each case puts one back under the
        // name that the key maps to.
        dir.write(QFileInfo(cache.filePath(key)).fileName(), c.content);
        EXPECT_FALSE(cache.load(key));
        EXPECT_FALSE(QFileInfo::exists(cache.filePath(key)));
    }
    EXPECT_FALSE(cache.load(QStringLiteral("0000")));  // a plain miss
}

TEST(PreviewDiskCache, WithoutAUsableFolderNothingIsWrittenAndNothingFails)
{
    const QImage image = fixtures::photoLikeImage(64, 48);
    const PreviewDiskCache off(std::nullopt);
    EXPECT_FALSE(off.save(image, key));
    EXPECT_FALSE(off.load(key));
    EXPECT_FALSE(off.prune());

    ScratchDir dir;
    // A plain file holds the folder's name, so the folder cannot be made; save, load and prune
    // must report this by a result that tests false.
    const QString occupied = dir.write(QStringLiteral("Previews"), "a file where the folder should be");
    const PreviewDiskCache blocked(occupied);
    EXPECT_FALSE(blocked.save(image, key));
    EXPECT_FALSE(blocked.load(key));
    EXPECT_FALSE(blocked.prune());

    const PreviewDiskCache missing(dir.file(QStringLiteral("not/yet")));
    EXPECT_FALSE(missing.prune());
}

TEST(PreviewDiskCache, PruneDeletesTheOldestUntilWithinTwoGibibytes)
{
    constexpr std::int64_t GiB = 1LL << 30;
    struct Item {
        const char* name;
        std::int64_t size;
        int age;
        bool folder = false;
    };
    struct Case {
        const char* name;
        std::vector<Item> items;
        // Names that must be gone afterwards; every other item must still exist.
        std::vector<const char*> deleted;
        std::int64_t total;
    };
    // In the second case the sizes add up to 2 GiB + 11; a.jpg, the oldest at 300 s, goes, and
    // with GiB + 11 left c.jpg stays although it is older than b.jpg. In the last case the visible
    // files make 2 GiB + 5; the folder is oldest and goes first but frees nothing in the count, so
    // a.jpg has to follow.
    const Case cases[] = {
        {"exactly at the limit", {{"a.jpg", GiB, 300}, {"b.jpg", GiB, 200}}, {}, 2 * GiB},
        {"one byte over: only the oldest goes", {{"a.jpg", GiB, 300}, {"b.jpg", GiB + 1, 100}, {"c.jpg", 10, 200}}, {"a.jpg"}, GiB + 11},
        {"hidden items neither count nor go", {{".hidden.jpg", 3 * GiB, 900}, {"a.jpg", GiB, 300}}, {}, GiB},
        {"an old folder counts nothing but goes with its content",
         {{"old", 0, 900, true}, {"a.jpg", GiB, 300}, {"b.jpg", GiB, 200}, {"c.jpg", 5, 100}},
         {"old", "a.jpg"},
         GiB + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& item : c.items) {
            const QString path = dir.file(QString::fromLatin1(item.name));
            if (item.folder) {
                sparseFile(path + QStringLiteral("/inner.jpg"), GiB, 0);
                // Needed after the inner file exists, since adding an entry sets the folder's own
                // modification time to now.
                const timespec when[2] = {{::time(nullptr) - item.age, 0}, {::time(nullptr) - item.age, 0}};
                ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), when, 0);
            } else {
                sparseFile(path, item.size, item.age);
            }
        }
        const PreviewDiskCache cache(dir.path());
        EXPECT_EQ(cache.prune(), c.total);
        for (const auto& item : c.items) {
            const bool deleted = std::find_if(c.deleted.begin(), c.deleted.end(), [&](const char* n) {
                                     return QLatin1String(n) == QLatin1String(item.name);
                                 }) != c.deleted.end();
            EXPECT_EQ(QFileInfo::exists(dir.file(QString::fromLatin1(item.name))), !deleted) << item.name;
        }
    }
}

TEST(PreviewDiskCache, AFailedDeletionCountsAsFreedAndIsCountedAgainNextTime)
{
    constexpr std::int64_t GiB = 1LL << 30;
    ScratchDir dir;
    const QString locked = sparseFile(dir.file(QStringLiteral("locked.jpg")), GiB, 300);
    sparseFile(dir.file(QStringLiteral("b.jpg")), GiB, 200);
    sparseFile(dir.file(QStringLiteral("c.jpg")), 100, 100);
    QStringList attempts;
    const PreviewDiskCache cache(dir.path(), [&](const QString& path) {
        attempts << QFileInfo(path).fileName();
        return false;  // like a file the system refuses to delete
    });
    // Of 2 GiB + 100, the GiB of locked.jpg is subtracted though it stays on disk; that meets the
    // limit, so b.jpg is never tried.
    EXPECT_EQ(cache.prune(), GiB + 100);
    EXPECT_EQ(attempts, QStringList{QStringLiteral("locked.jpg")});
    EXPECT_TRUE(QFileInfo::exists(locked));
    // A new prune measures the folder afresh, finds locked.jpg again and tries it once more.
    EXPECT_EQ(cache.prune(), GiB + 100);
    EXPECT_EQ(attempts.size(), 2);
}
