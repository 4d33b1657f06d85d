// Capture dates. Every test runs with the system time zone set to Europe/Berlin.
#include "photo/MetadataPipeline.h"

#include "photo/DecodeSlots.h"
#include "photo/PhotoInventoryScanner.h"
#include "support/TestSupport.h"
#include "tools/DatedPhotoFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFutureSynchronizer>
#include <QMap>
#include <QtConcurrent>

#include <latch>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace tavelin;
using test::DngDates;


namespace {

// The text has no offset and is parsed as local time; setTimeSpec then relabels the same digits as
// UTC. Converting with toUTC instead would shift them, turning 16:30:05 in a Berlin summer into
// 14:30:05.
QDateTime utc(const char* iso)
{
    QDateTime value = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    value.setTimeSpec(Qt::UTC);
    return value;
}

// The tag writer works on a path, so the picture goes through a scratch file and is read back as
// bytes. With no tags the writer is skipped and the plain tiny JPEG comes back.
QByteArray jpegWithTags(const QList<QPair<QString, QString>>& tags)
{
    test::ScratchDir scratch;
    const QString path = scratch.write("x.jpg", test::tinyJpeg());
    if (!tags.isEmpty())
        test::writeExifTags(path, tags);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The dates are positional: the tests below fill just the third one to get a file with only the
// TIFF date, and just the first for a RAW with an original date.
QByteArray dng(const DngDates& dates)
{
    return test::minimalDng(dates, test::tinyJpeg(160, 120), 160, 120, 6);
}

// Returns void because ASSERT_ macros need that. A failure ends this helper but not the test that
// called it.
void setModificationTime(const QString& path, const QDateTime& time)
{
    const qint64 seconds = time.toSecsSinceEpoch();
    // Access and modification time are both set, with zero nanoseconds, so the file's time equals
    // a QDateTime given in whole seconds.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A reader that counts how often each file (by name below the scanned folder) is read.
class CountingReader {
public:
    explicit CountingReader(QString root = {}) : m_root(std::move(root)) {}
    // The returned function keeps a pointer to this object, so the counter must outlive the
    // pipeline using it; the tests declare it first.
    MetadataPipeline::DateReader reader()
    {
        return [this](const QString& path) {
            {
                // The lock covers the bookkeeping only and is released before the file is parsed,
                // so counting does not force parallel reads into single file.
                std::lock_guard lock(m_mutex);
                ++m_reads[QDir(m_root).relativeFilePath(path)];
                // One read outside a decode thread turns this false for good. It also stays true
                // if nothing was read, so it means something only next to the read counts.
                m_allOnDecodeThreads = m_allOnDecodeThreads && DecodeSlots::isDecodeThread();
            }
            return MetadataPipeline::metadataDate(path);
        };
    }
    int reads(const QString& relativePath)
    {
        std::lock_guard lock(m_mutex);
        // A path that was never read gives 0, and so does a misspelt one.
        return m_reads.value(relativePath);
    }
    int total()
    {
        std::lock_guard lock(m_mutex);
        int sum = 0;
        for (int n : m_reads)
            sum += n;
        return sum;
    }
    bool allOnDecodeThreads()
    {
        std::lock_guard lock(m_mutex);
        return m_allOnDecodeThreads;
    }

private:
    QString m_root;
    std::mutex m_mutex;
    QMap<QString, int> m_reads;
    bool m_allOnDecodeThreads = true;
};

// Converts to UTC so that a failed comparison prints its times in one zone. A relative path that
// occurs twice would keep the later photo's date.
QMap<QString, QDateTime> datesByPath(const QList<PhotoItem>& photos)
{
    QMap<QString, QDateTime> dates;
    for (const PhotoItem& photo : photos)
        dates.insert(photo.relativePath, photo.captureDate.toUTC());
    return dates;
}

// Changes the directory of the whole process, so nothing that relies on relative paths may run
// beside it. The old path is saved before the change and restored at the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : m_previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// Sets the process's time zone for one test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
    {
        // tzset makes the C library read the variable again; without it conversions could go on
        // using the previous zone.
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ must be unset again rather than restored as an empty string: unset means the
        // system's zone, empty means UTC.
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had;
    QByteArray m_previous;
};

// The zone is a member, so it is set before each test body and restored after it. Berlin is two
// hours ahead of UTC in summer and one in winter, which makes a wrong or missing conversion
// visible.
class MetadataPipelineTest : public testing::Test {
    ScopedTimeZone m_zone{"Europe/Berlin"};
};

}  // namespace

TEST_F(MetadataPipelineTest, ReadsTheFirstDateThatParsesOrNothing)
{
    const QString dto = "Exif.Photo.DateTimeOriginal", dtd = "Exif.Photo.DateTimeDigitized", dt = "Exif.Image.DateTime";
    // Cut to 40 bytes, it keeps its opening signature and so still gets the RAW suffix below, but
    // the date is expected to be lost.
    QByteArray truncatedDng = dng({"2019:09:09 09:09:09", {}, {}});
    truncatedDng.truncate(40);
    // Expected values are Berlin wall times turned into UTC: 18:30:05 in July is 16:30:05,
    // 03:04:05 in January is 02:04:05. On 2024-03-31 there is no 02:30; the winter offset applies
    // and gives 01:30 UTC, which the clocks show as 03:30. On 2024-10-27 there are two, at 00:30
    // and 01:30 UTC, and the second is wanted.
    const struct {
        const char* what;
        QByteArray content;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"original date, summer time", jpegWithTags({{dto, "2023:07:14 18:30:05"}}), utc("2023-07-14T16:30:05")},
        {"original before digitized before TIFF",
         jpegWithTags({{dt, "2021:02:03 04:05:06"}, {dtd, "2022:05:06 07:08:09"}, {dto, "2023:01:02 03:04:05"}}),
         utc("2023-01-02T02:04:05")},
        {"malformed original lets digitized through",
         jpegWithTags({{dto, "2023-07-14T18:30:05"}, {dtd, "2022:05:06 07:08:09"}}), utc("2022-05-06T05:08:09")},
        {"camera without clock, TIFF date used", jpegWithTags({{dto, "0000:00:00 00:00:00"}, {dt, "2021:02:03 04:05:06"}}),
         utc("2021-02-03T03:05:06")},
        {"only the TIFF date", jpegWithTags({{dt, "2021:02:03 04:05:06"}}), utc("2021-02-03T03:05:06")},
        {"wall time skipped by spring forward", jpegWithTags({{dto, "2024:03:31 02:30:00"}}), utc("2024-03-31T01:30:00")},
        {"repeated wall time in autumn: the later one", jpegWithTags({{dto, "2024:10:27 02:30:00"}}),
         utc("2024-10-27T01:30:00")},
        {"blank date of a camera without clock", jpegWithTags({{dto, "    :  :     :  :  "}}), std::nullopt},
        {"no dates at all", jpegWithTags({}), std::nullopt},
        {"DNG with all three", dng({"2019:09:09 09:09:09", "2019:09:09 09:09:10", "2019:09:09 09:09:11"}),
         utc("2019-09-09T07:09:09")},
        {"DNG with only the TIFF date", dng({{}, {}, "2018:12:24 18:00:00"}), utc("2018-12-24T17:00:00")},
        {"DNG without dates", dng({}), std::nullopt},
        {"truncated DNG", truncatedDng, std::nullopt},
        {"empty file", QByteArray(), std::nullopt},
        {"text in a photo's name", QByteArray("not a photo\n"), std::nullopt},
    };
    test::ScratchDir dir;
    for (const auto& c : cases) {
        // A DNG under a CR2 name: exiv2 goes by content, as the cameras' own formats demand.
        const QString path = dir.write(QString::fromLatin1(c.what) + (c.content.startsWith("II*") ? ".CR2" : ".jpg"), c.content);
        EXPECT_EQ(MetadataPipeline::metadataDate(path), c.expected) << c.what;
    }
    // A path with no file and a folder named like a photo must give no date as well, rather than
    // an error.
    EXPECT_EQ(MetadataPipeline::metadataDate(dir.file("missing.jpg")), std::nullopt);
    EXPECT_EQ(MetadataPipeline::metadataDate(dir.mkdir("folder.jpg")), std::nullopt);
}

TEST_F(MetadataPipelineTest, DateTextMustMatchTheFormatExactly)
{
    // The rejected texts fail in different ways: wrong length, missing zero, wrong separators, or
    // the right shape with an impossible value such as February 30 or hour 24. "+023" has the
    // right length too, but a lenient number parser would take the sign and read the year 23.
    const struct {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2023:07:14 18:30:05", utc("2023-07-14T16:30:05")},
        {"2023:01:14 18:30:05", utc("2023-01-14T17:30:05")},
        {"2023:07:14 18:30:05 ", std::nullopt},
        {"2023:07:14 18:30", std::nullopt},
        {"2023:7:14 18:30:05", std::nullopt},
        {"2023-07-14 18:30:05", std::nullopt},
        {"2023:02:30 10:00:00", std::nullopt},
        {"2023:07:14 24:00:00", std::nullopt},
        {"+023:07:14 18:30:05", std::nullopt},
        {"", std::nullopt},
    };
    // The view is as long as the text up to its terminator, so the trailing space in the third
    // case is part of what gets parsed.
    for (const auto& c : cases)
        EXPECT_EQ(MetadataPipeline::parseExifDate(QByteArrayView(c.text)), c.expected) << c.text;
}

TEST_F(MetadataPipelineTest, PairingKeyIgnoresFormatFoldersAndCaseButNotTheWorkingDirectory)
{
    // A format folder drops out together with its leading slash, whatever its case, and only the
    // last suffix goes: "Shoot/RAW/IMG_1.CR2" becomes "/shoot/img_1". A file at the top has an
    // empty folder and gets two slashes, so IMG_2.jpg there does not pair with RAW/IMG_2.CR2. The
    // format name is also cut from the front of a longer one, which leaves "-export" of
    // "JPEG-Export".
    const struct {
        const char* relativePath;
        const char* key;
    } cases[] = {
        {"Shoot/JPEG/IMG_1.jpg", "/shoot/img_1"},
        {"Shoot/RAW/IMG_1.CR2", "/shoot/img_1"},
        {"Shoot/img_1.CR2", "/shoot/img_1"},
        {"IMG_2.jpg", "//img_2"},
        {"RAW/IMG_2.CR2", "/img_2"},
        {"JPEG-Export/a.b.jpg", "-export/a.b"},
        {"Trip/jpeg/Raw/X.JPG", "/trip/x"},
        {"Über/Ärger.JPG", "/über/ärger"},
        // Decomposed (u + combining diaeresis), as names written on some systems are: the same key.
        {"U\u0308ber/RAW/A\u0308rger.CR2", "/über/ärger"},
    };
    // The keys look like absolute paths. If they were resolved against the current directory, the
    // round in /tmp would give different ones.
    for (const char* workingDirectory : {"/", "/tmp"}) {
        WorkingDirectory cwd(QString::fromLatin1(workingDirectory));
        for (const auto& c : cases) {
            PhotoItem photo;
            photo.relativePath = QString::fromUtf8(c.relativePath);
            // No part of this prefix appears in the expected keys, so the key must come from the
            // relative path alone.
            photo.sourceURL = "/media/card/" + photo.relativePath;
            EXPECT_EQ(MetadataPipeline::pairingKey(photo), QString::fromUtf8(c.key)) << c.relativePath << " in " << workingDirectory;
        }
    }
}

// A whole folder as the review sees it: scanned, then enriched.
TEST_F(MetadataPipelineTest, EnrichDatesJpegsThenRawsWithPartnersAndFallbacks)
{
    test::ScratchDir dir;
    const QString dto = "Exif.Photo.DateTimeOriginal";
    dir.write("Shoot/JPEG/IMG_1.jpg", jpegWithTags({{dto, "2023:07:14 18:30:05"}}));
    // RAWs dated 2001 are decoys: each has a JPEG partner, so a 2001 in the result means that the
    // RAW's own date was used.
    dir.write("Shoot/RAW/IMG_1.CR2", dng({"2001:01:01 01:01:01", {}, {}}));
    dir.write("IMG_2.jpg", jpegWithTags({{dto, "2022:02:02 12:00:00"}}));
    // One minute before the JPEG of the same name, so that the result shows whether the two were
    // wrongly paired.
    dir.write("RAW/IMG_2.CR2", dng({"2022:02:02 11:59:00", {}, {}}));
    // Two JPEGs compete for one RAW; their dates lie a month apart, which shows whose date a.CR2
    // was given.
    dir.write("a.jpg", jpegWithTags({{dto, "2020:05:05 05:05:05"}}));
    dir.write("a.jpeg", jpegWithTags({{dto, "2020:06:06 06:06:06"}}));
    dir.write("a.CR2", dng({"2001:01:01 01:01:01", {}, {}}));
    dir.write("same/img_5.JPG", jpegWithTags({{dto, "2019:03:03 03:03:03"}}));
    dir.write("same/IMG_5.dng", dng({"2001:01:01 01:01:01", {}, {}}));
    // The JPEG's name composed, the RAW's decomposed: one name all the same.
    dir.write("M\u00FCller.jpg", jpegWithTags({{dto, "2016:06:16 16:16:16"}}));
    dir.write("Mu\u0308ller.NEF", dng({"2001:01:01 01:01:01", {}, {}}));
    // An exported or stripped JPEG: no metadata, so its RAW must speak for itself.
    const QString exported = dir.write("Export/JPEG/IMG_3.jpg", jpegWithTags({}));
    dir.write("Export/RAW/IMG_3.NEF", dng({"2018:08:08 08:08:08", {}, {}}));
    const QString noDate = dir.write("nodate.jpg", jpegWithTags({}));
    dir.write("alone.ARW", dng({"2017:07:07 07:07:07", {}, {}}));
    dir.write("broken.jpg", "garbage");
    // Years after the RAW's own 2018 date, so an IMG_3.NEF that inherited the export's fallback
    // would stand out.
    const QDateTime exportTime(QDate(2024, 1, 15), QTime(9, 0), Qt::LocalTime);
    setModificationTime(exported, exportTime);
    const QDateTime touched(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::LocalTime);  // touch -d "2020-01-02 03:04:05"
    setModificationTime(noDate, touched);

    // Scanned after the file times were set, because the items carry those times and the fallback
    // dates are taken from them.
    QList<PhotoItem> photos = PhotoInventoryScanner::scan(dir.path());
    // Added by hand and never written to disk. It is neither JPEG nor RAW, so it must pass through
    // unread with the date it came with.
    PhotoItem other;
    other.sourceURL = dir.file("notes.txt");
    other.relativePath = "notes.txt";
    other.captureDate = utc("2000-01-01T00:00:00");
    photos.append(other);

    DecodeSlots decodeSlots;
    CountingReader counter(dir.path());
    MetadataPipeline pipeline(decodeSlots, counter.reader());
    const QList<PhotoItem> enriched = pipeline.enrich(photos);

    ASSERT_EQ(enriched.size(), photos.size());
    for (int i = 0; i < photos.size(); ++i) {
        // Takes the scanned item and copies over just the new capture date, so comparing whole
        // items covers their other fields and, index by index, the order.
        PhotoItem expectedRest = photos[i];
        expectedRest.captureDate = enriched[i].captureDate;
        EXPECT_EQ(enriched[i], expectedRest) << "only the capture date may change, order kept";
    }
    const QMap<QString, QDateTime> dates = datesByPath(enriched);
    // This file's time was not set by the test, so its expected fallback has to be looked up in
    // the scan.
    QDateTime brokenFileDate;  // whatever the disk gave it
    for (const PhotoItem& photo : photos)
        if (photo.relativePath == "broken.jpg")
            brokenFileDate = photo.modificationDate.toUTC();
    ASSERT_TRUE(brokenFileDate.isValid());
    // The two IMG_2 files show that unpaired names keep their own dates: 12:00 and 11:59 in a
    // Berlin February become 11:00 and 10:59 UTC.
    const QMap<QString, QDateTime> expected{
        {"Shoot/JPEG/IMG_1.jpg", utc("2023-07-14T16:30:05")},
        {"Shoot/RAW/IMG_1.CR2", utc("2023-07-14T16:30:05")},  // partner's date, not its own
        {"IMG_2.jpg", utc("2022-02-02T11:00:00")},
        {"RAW/IMG_2.CR2", utc("2022-02-02T10:59:00")},  // keys //img_2 and /img_2 differ
        {"a.jpg", utc("2020-05-05T03:05:05")},
        {"a.jpeg", utc("2020-06-06T04:06:06")},
        {"a.CR2", utc("2020-05-05T03:05:05")},  // a.jpg: the later JPEG in Finder order (a.jpeg, a.jpg)
        {"same/img_5.JPG", utc("2019-03-03T02:03:03")},
        {"same/IMG_5.dng", utc("2019-03-03T02:03:03")},
        {"M\u00FCller.jpg", utc("2016-06-16T14:16:16")},
        {"Mu\u0308ller.NEF", utc("2016-06-16T14:16:16")},
        {"Export/JPEG/IMG_3.jpg", exportTime.toUTC()},
        {"Export/RAW/IMG_3.NEF", utc("2018-08-08T06:08:08")},  // not the export's file date
        {"nodate.jpg", touched.toUTC()},
        {"alone.ARW", utc("2017-07-07T05:07:07")},
        {"broken.jpg", brokenFileDate},
        {"notes.txt", utc("2000-01-01T00:00:00")},
    };
    EXPECT_EQ(dates, expected);

    // The four RAWs take a partner's date and the text file is no photo, so opening any of them
    // would be wasted work.
    for (const char* taken : {"Shoot/RAW/IMG_1.CR2", "a.CR2", "same/IMG_5.dng", "Mu\u0308ller.NEF", "notes.txt"})
        EXPECT_EQ(counter.reads(taken), 0) << taken;
    // These have no partner with a date or are JPEGs themselves, so each needs its own read, even
    // where that read finds nothing.
    for (const char* read : {"RAW/IMG_2.CR2", "Export/RAW/IMG_3.NEF", "alone.ARW", "broken.jpg", "nodate.jpg"})
        EXPECT_EQ(counter.reads(read), 1) << read;
    EXPECT_TRUE(counter.allOnDecodeThreads()) << "every read must hold a decode slot";

    // Everything is remembered, fallbacks included: a second pass reads no file.
    const int readsBefore = counter.total();
    // The scanned items are passed again, not the enriched ones, so the dates have to come from
    // what the pipeline remembers.
    EXPECT_EQ(pipeline.enrich(photos), enriched);
    EXPECT_EQ(counter.total(), readsBefore);
    EXPECT_EQ(pipeline.readCount(), readsBefore);
}

TEST_F(MetadataPipelineTest, CancellationReturnsWhatWasDoneSoFar)
{
    QList<PhotoItem> photos;
    // RAWs and JPEGs are mixed on purpose: the work goes a.jpg, c.jpg, b.CR2, a.CR2, while the
    // results keep the order of this list.
    for (const char* name : {"b.CR2", "a.jpg", "c.jpg", "a.CR2"}) {
        PhotoItem photo;
        photo.relativePath = name;
        photo.sourceURL = QStringLiteral("/photos/") + name;
        photo.formatGroup = PhotoFormat::classify(name);
        photo.modificationDate = utc("2010-01-01T00:00:00");
        // Differs from the modification date, so an item that was not reached (1999) can be told
        // from one that got the fallback (2010).
        photo.captureDate = utc("1999-01-01T00:00:00");
        photos.append(photo);
    }
    const QDateTime read = utc("2024-04-04T04:04:04");
    // One check comes before each photo. With three allowed, both JPEGs and b.CR2 are dated; with
    // four, a.CR2 follows with its partner's date, so the reads stay at three.
    const struct {
        int allowedChecks;  // the check after this many says "cancelled"
        QList<QDateTime> expected;
        int reads;
    } cases[] = {
        {0, {photos[0].captureDate, photos[1].captureDate, photos[2].captureDate, photos[3].captureDate}, 0},
        {1, {photos[0].captureDate, read, photos[2].captureDate, photos[3].captureDate}, 1},
        // Both JPEGs done; the RAWs are not reached, not even a.CR2 whose partner is known.
        {2, {photos[0].captureDate, read, read, photos[3].captureDate}, 2},
        {3, {read, read, read, photos[3].captureDate}, 3},
        {4, {read, read, read, read}, 3},
    };
    for (const auto& c : cases) {
        // A new pipeline for each case, since dates remembered from the case before would make the
        // read counts too low.
        DecodeSlots decodeSlots;
        int reads = 0;
        MetadataPipeline pipeline(decodeSlots, [&](const QString&) {
            ++reads;
            return std::optional<QDateTime>(read);
        });
        int checks = 0;
        // The counter is compared before it is raised: with one check allowed, the first sees 0 >=
        // 1 and goes on, the second sees 1 >= 1 and cancels.
        const QList<PhotoItem> result = pipeline.enrich(photos, [&] { return checks++ >= c.allowedChecks; });
        QList<QDateTime> dates;
        for (const PhotoItem& photo : result)
            dates.append(photo.captureDate);
        EXPECT_EQ(dates, c.expected) << "cancelled after " << c.allowedChecks << " checks";
        EXPECT_EQ(reads, c.reads) << "cancelled after " << c.allowedChecks << " checks";
    }
}

TEST_F(MetadataPipelineTest, CacheIsKeyedByFingerprintAndKeepsItsInstantWhenTheZoneChanges)
{
    test::ScratchDir dir;
    const QString path = dir.write("IMG_1.jpg", jpegWithTags({{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}}));
    // value(0) gives a default item if the scan found nothing; the check on its path below then
    // stops the test.
    PhotoItem photo = PhotoInventoryScanner::scan(dir.path()).value(0);
    ASSERT_EQ(photo.sourceURL, path);

    DecodeSlots decodeSlots;
    CountingReader counter(dir.path());
    MetadataPipeline pipeline(decodeSlots, counter.reader());
    EXPECT_EQ(pipeline.enrich({photo}).value(0).captureDate, utc("2023-07-14T16:30:05"));

    // Another zone later in the process: the remembered instant stays.
    QDateTime later;
    {
        ScopedTimeZone newYork("America/New_York");
        // Proves that the switch of zone took effect: the same text, four hours behind UTC, now
        // gives 22:30:05. Without this the next check could pass with Berlin still set.
        ASSERT_EQ(MetadataPipeline::parseExifDate("2023:07:14 18:30:05"), utc("2023-07-14T22:30:05"));
        later = pipeline.enrich({photo}).value(0).captureDate;
    }
    EXPECT_EQ(later, utc("2023-07-14T16:30:05"));
    EXPECT_EQ(counter.total(), 1);

    // Same relative path, size and date seen from another folder: the same entry.
    PhotoItem copy = photo;
    // There is no such file in the test folder, so the right date can only come from memory.
    copy.sourceURL = "/elsewhere/IMG_1.jpg";
    EXPECT_EQ(pipeline.enrich({copy}).value(0).captureDate, utc("2023-07-14T16:30:05"));
    EXPECT_EQ(counter.total(), 1);

    // A changed file is a new fingerprint and is read again.
    PhotoItem changed = photo;
    // Only the item changes, not the file on disk: the fingerprint is built from what the item
    // says.
    changed.fileSize += 1;
    pipeline.enrich({changed});
    // Starts from the original again, so that this time the modification date alone differs. Each
    // change costs one read, which makes three with the first.
    changed = photo;
    changed.modificationDate = changed.modificationDate.addSecs(1);
    pipeline.enrich({changed});
    EXPECT_EQ(counter.total(), 3);
}

TEST_F(MetadataPipelineTest, ParallelEnrichmentsAgree)
{
    QList<PhotoItem> photos;
    for (int i = 0; i < 200; ++i) {
        PhotoItem photo;
        // Neighbours form a pair: items 6 and 7 are IMG_3.JPG and IMG_3.NEF. The 200 items make
        // 100 pairs.
        photo.relativePath = QStringLiteral("IMG_%1.%2").arg(i / 2).arg(i % 2 ? "NEF" : "JPG");
        photo.sourceURL = "/photos/" + photo.relativePath;
        photo.formatGroup = PhotoFormat::classify(photo.relativePath);
        photo.fileSize = i;
        photo.modificationDate = utc("2010-01-01T00:00:00");
        photos.append(photo);
    }
    DecodeSlots decodeSlots;
    // Atomic because two enrichments call the reader, possibly at the same moment.
    std::atomic<int> reads{0};
    MetadataPipeline pipeline(decodeSlots, [&](const QString& path) -> std::optional<QDateTime> {
        ++reads;
        // Takes the number out of the name: "/photos/IMG_12.JPG" gives "12.JPG" after the
        // underscore, then "12" before the dot.
        const int number = path.section('_', -1).section('.', 0, 0).toInt();
        // The 34 numbers from 0 to 99 divisible by three have no date in either file, so those
        // RAWs cannot borrow one and are read too.
        if (number % 3 == 0)
            return std::nullopt;
        return utc("2020-01-01T00:00:00").addSecs(number);
    });
    // Declared after the photos and the pipeline that its tasks use by reference; its destructor
    // waits for those tasks before the others are destroyed.
    QThreadPool callers;
    QFuture<QList<PhotoItem>> first = QtConcurrent::run(&callers, [&] { return pipeline.enrich(photos); });
    QFuture<QList<PhotoItem>> second = QtConcurrent::run(&callers, [&] { return pipeline.enrich(photos); });
    const QList<PhotoItem> a = first.result(), b = second.result();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[2].captureDate, utc("2020-01-01T00:00:01"));
    EXPECT_EQ(a[3].captureDate, utc("2020-01-01T00:00:01")) << "RAW takes its partner's date";
    EXPECT_EQ(a[0].captureDate, utc("2010-01-01T00:00:00")) << "fallback";
    EXPECT_EQ(a[1].captureDate, utc("2010-01-01T00:00:00")) << "RAW of a JPEG without date is read itself";

    const int afterTwo = reads.load();
    // A lower bound, because both runs may read a file before either has remembered it. Once both
    // are finished, the third pass below must add no read.
    EXPECT_GE(afterTwo, 134);  // each file at least once: 100 JPEGs + the 34 RAWs whose JPEG has no date
    EXPECT_EQ(pipeline.enrich(photos), a);
    EXPECT_EQ(reads.load(), afterTwo);
}

TEST_F(MetadataPipelineTest, EnrichRunsAsACancellableConcurrentTask)
{
    QList<PhotoItem> photos;
    for (int i = 0; i < 50; ++i) {
        PhotoItem photo;
        photo.relativePath = QStringLiteral("IMG_%1.JPG").arg(i);
        photo.sourceURL = "/photos/" + photo.relativePath;
        photo.formatGroup = PhotoFormatGroup::jpeg;
        photos.append(photo);
    }
    DecodeSlots decodeSlots;
    // `firstRead` tells the test that a read is under way; `proceed` keeps that read inside the
    // reader until the cancellation has been made.
    std::latch firstRead{1}, proceed{1};
    std::atomic<int> reads{0};
    MetadataPipeline pipeline(decodeSlots, [&](const QString&) -> std::optional<QDateTime> {
        // fetch_add returns the old value, so just the first read sees 0 and blocks. Any later one
        // would run through and raise the count checked at the end.
        if (reads.fetch_add(1) == 0) {
            firstRead.count_down();
            proceed.wait();
        }
        return utc("2020-01-01T00:00:00");
    });
    QThreadPool callers;
    // QtConcurrent hands the task its own promise, and a cancel on the future shows up there;
    // enrich gets the promise so that it can look for it between photos.
    QFuture<QList<PhotoItem>> future = QtConcurrent::run(&callers, [&](QPromise<QList<PhotoItem>>& promise) {
        promise.addResult(pipeline.enrich(promise, photos));
    });
    firstRead.wait();
    // Must come after the first read has begun and before it may go on. Any earlier and no file
    // might be read; any later and a second read could slip in.
    future.cancel();
    proceed.count_down();
    future.waitForFinished();
    // Waits until the pool's thread has left the task, so the count below is final.
    callers.waitForDone();
    EXPECT_EQ(reads.load(), 1) << "the read under way completes; no further file is read";
}

// Damaged files of every kind: never a crash, never a hang; a date, if any, is a valid one.
TEST_F(MetadataPipelineTest, DamagedFilesGiveNoDateAndNoCrash)
{
    const QList<QByteArray> seeds{
        jpegWithTags({{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}, {"Exif.Image.DateTime", "2021:02:03 04:05:06"}}),
        dng({"2019:09:09 09:09:09", "2019:09:09 09:09:10", "2019:09:09 09:09:11"}),
    };
    test::ScratchDir dir;
    const QString path = dir.file("fuzz.jpg");
    // Overwrites the same file each time. Damage may leave a date readable or altered, so no
    // particular one is expected; a crash or a hang shows by itself.
    auto check = [&](const QByteArray& bytes, const std::string& what) {
        dir.write("fuzz.jpg", bytes);
        const std::optional<QDateTime> date = MetadataPipeline::metadataDate(path);
        if (date) {
            EXPECT_TRUE(date->isValid()) << what;
        }
    };
    for (int s = 0; s < seeds.size(); ++s) {
        const QByteArray& seed = seeds[s];
        // Aims at about 300 cuts: a seed of 900 bytes is cut every 3. The minimum of 1 matters for
        // seeds under 300 bytes, where the division gives 0 and the loop would not advance.
        const int step = std::max<int>(1, seed.size() / 300);
        for (int cut = 0; cut < seed.size(); cut += step)
            check(seed.left(cut), "seed " + std::to_string(s) + " cut at " + std::to_string(cut));
        // Fixed seeds make a failure repeatable: the seed and round in the message lead back to
        // the same bytes.
        std::mt19937 random(1234 + s);
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = seed;
            for (int flips = 1 + int(random() % 4); flips > 0; --flips)
                bytes[int(random() % bytes.size())] = char(random());
            check(bytes, "seed " + std::to_string(s) + " flip round " + std::to_string(round));
        }
    }

    // Hand-made TIFF structures: an IFD chain that loops, an EXIF pointer to itself, and an entry
    // claiming four billion values.
    auto le16 = [](uint16_t v) {
        QByteArray out;
        test::detail::TiffIfd::appendLe(out, v, 2);
        return out;
    };
    auto le32 = [](uint32_t v) {
        QByteArray out;
        test::detail::TiffIfd::appendLe(out, v, 4);
        return out;
    };
    // One TIFF directory entry, 12 bytes in little-endian order: tag, type, count, then the value
    // or its offset.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return le16(tag) + le16(type) + le32(count) + le32(value);
    };
    // The length is given because the signature ends in a zero byte, where a plain C string would
    // stop. The header is 8 bytes, so offset 8 points right behind it, at the directory each case
    // appends.
    const QByteArray header = QByteArray("II*\0", 4) + le32(8);
    // The closing offset names the next directory; 8 is this one again, so a reader that follows
    // the chain without a check would not end.
    const QByteArray loopingChain = header + le16(1) + entry(274, 3, 1, 1) + le32(8);
    const QByteArray selfExif = header + le16(1) + entry(34665, 4, 1, 8) + le32(0);
    // The count is the largest 32-bit value. Added to the offset 26 in 32 bits it wraps round to
    // 25, so a careless bounds check would accept it.
    const QByteArray hugeCount = header + le16(2) + entry(306, 2, 0xffffffffu, 26) + entry(34665, 4, 1, 8) + le32(0)
        + QByteArray("2023:07:14 18:30:05", 20);
    for (const QByteArray& bytes : {loopingChain, selfExif, hugeCount}) {
        dir.write("structure.tif", bytes);
        const std::optional<QDateTime> date = MetadataPipeline::metadataDate(dir.file("structure.tif"));
        if (date) {
            EXPECT_TRUE(date->isValid());
        }
    }
}
