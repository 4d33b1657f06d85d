/*
 * Exercises the storage check that precedes a sort, from its arithmetic up to its verdict on real
 * mounted volumes. StoragePreflight::evaluate is fed bare numbers first, to pin the reserve, the
 * verdict and the German message. The later tests go through StoragePreflight::estimate, which
 * works out the bytes still to write from photos, options and execution records and takes the free
 * space from the destination's volume. Scratch tmpfs mounts act as drives of known size, so
 * mounting has to work before those tests can say anything. Expected messages are compared as
 * literal text, so a change of wording or rounding shows up here.
 */
#include "SortFixture.h"
#include "support/DriveTexts.h"
#include "support/ScratchTmpfs.h"
#include "execution/StoragePreflight.h"
#include "platform/DurableIO.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {
// Sizes are set in binary units while the messages print decimal ones, which is why 1 GiB appears
// as 1,07 GB in the expected texts.
constexpr qint64 GiB = 1'073'741'824;
}

TEST(StoragePreflight, ReserveAndSufficiency)
{
    struct Case {
        qint64 required;
        std::optional<qint64> available;
        // The expected values fit five percent of the required bytes with a floor of 1 GiB: 40 GiB
        // gives 2 GiB, while 0 and 5 bytes both give 1 GiB.
        qint64 reserve;
        bool sufficient;
        const char* message;
    };
    // Pairs of cases sit on either side of the limit. Required plus reserve may equal the free
    // space exactly: 40 + 2 GiB fits into 42 GiB, and one byte less is refused, although both
    // amounts still print as 45,1 GB. The 25 GiB + 7 case pins rounding down: 26,843,545,607 / 20
    // is 1,342,177,280.35, and the reserve is 1,342,177,280.
    const Case cases[] = {
        {0, GiB, GiB, true, "Benötigt einschließlich Reserve: 1,07 GB · Frei: 1,07 GB"},
        {0, GiB - 1, GiB, false,
         "Zu wenig Speicher: benötigt 1,07 GB, verfügbar 1,07 GB. Bitte wähle ein anderes Ziel."},
        {40 * GiB, 100 * GiB, 2 * GiB, true, "Benötigt einschließlich Reserve: 45,1 GB · Frei: 107 GB"},
        {40 * GiB, 42 * GiB, 2 * GiB, true, "Benötigt einschließlich Reserve: 45,1 GB · Frei: 45,1 GB"},
        {40 * GiB, 42 * GiB - 1, 2 * GiB, false,
         "Zu wenig Speicher: benötigt 45,1 GB, verfügbar 45,1 GB. Bitte wähle ein anderes Ziel."},
        {25 * GiB + 7, 0, 1'342'177'280, false,
         "Zu wenig Speicher: benötigt 28,2 GB, verfügbar 0 Byte. Bitte wähle ein anderes Ziel."},
        {5, std::nullopt, GiB, false, "Der freie Speicher des Zielvolumes konnte nicht ermittelt werden."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required);
        const StorageEstimate e = StoragePreflight::evaluate(c.required, c.available, true);
        EXPECT_EQ(e.requiredBytes, c.required);
        EXPECT_EQ(e.reserveBytes, c.reserve);
        // Compares optionals, so an unknown capacity has to stay empty and not turn into 0. The
        // two lead to different messages: 0 is reported as a full volume, an empty value as one
        // whose free space could not be determined.
        EXPECT_EQ(e.availableBytes, c.available);
        // The flag passed in comes back unchanged, even when bytes are required or the verdict is
        // a refusal.
        EXPECT_TRUE(e.sameVolumeMove);
        EXPECT_EQ(e.isSufficient, c.sufficient);
        EXPECT_EQ(e.message, QString::fromUtf8(c.message));
    }
}

TEST(StoragePreflight, CountsWhatIsStillToWriteOnTheDestinationVolume)
{
    ScratchTmpfs destination(QStringLiteral("size=1100M"));  // 1,153,433,600 bytes, nothing used
    TAVELIN_REQUIRE_MOUNT(destination);
    ScratchDir dir;
    // Neither the folder nor its parents exist at this point, so the capacity has to be read from
    // the nearest folder above that does, here the mount itself.
    const QString root = destination.file(QStringLiteral("a/b/Run"));  // not there yet
    const QByteArray content = photoBytes(1000);
    const PhotoItem done = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, content);
    const PhotoItem todo = writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::maybe, photoBytes(3000));
    const PhotoItem undecided = writePhoto(dir, QStringLiteral("IMG_3.JPG"), std::nullopt, photoBytes(500));
    // The four sizes differ so that a wrong total reveals which photo was counted or missed: 1000
    // + 3000 + 700 is 4700, and the undecided 500 would make it 5200.
    PhotoItem discard = writePhoto(dir, QStringLiteral("IMG_4.JPG"), PhotoDecision::del, photoBytes(700));
    const QList<PhotoItem> items{done, todo, undecided, discard};

    // With nothing to write, the 1,073,741,824 byte reserve still fits into 1,153,433,600. Asking
    // for 104,857,600 more raises the need to 1,178,599,424, which is too much.
    EXPECT_EQ(StoragePreflight::evaluate(0, StoragePreflight::availableCapacity(root), false).message,
              QStringLiteral("Benötigt einschließlich Reserve: 1,07 GB · Frei: 1,15 GB"));
    EXPECT_EQ(StoragePreflight::evaluate(104'857'600, StoragePreflight::availableCapacity(root), false).message,
              QStringLiteral("Zu wenig Speicher: benötigt 1,18 GB, verfügbar 1,15 GB. Bitte wähle ein anderes Ziel."));

    QDir().mkpath(destination.file(QStringLiteral("a/b/Run/JPEG/Behalten")));
    // A sibling whose path begins with the same characters as the result folder. A plain prefix
    // comparison would take "Run 2" for something inside "Run"; the last case below relies on
    // this.
    QDir().mkpath(destination.file(QStringLiteral("a/b/Run 2/JPEG/Behalten")));
    const QString placed = root + QStringLiteral("/JPEG/Behalten/IMG_1.JPG");
    QFile f(placed);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    // Closing flushes the 1000 bytes to the file, so that the copy made next is complete.
    f.close();
    QFile::copy(placed, destination.file(QStringLiteral("a/b/Run 2/JPEG/Behalten/IMG_1.JPG")));

    using S = ExecutionActionStatus;
    struct Case {
        const char* name;
        std::optional<ExecutionRecord> record;
        qint64 required;  // safe copy: the undecided photo never counts, the discarded one does
    };
    // IMG_1.JPG lies in the result folder in each case, and the record decides whether its 1000
    // bytes are saved. A completed or pending record pointing at the file takes them off, leaving
    // 3700. With no record, a failed one, a verified size of 999 against 1000 bytes on disk, or a
    // path outside the result folder, the photo counts in full again.
    const Case cases[] = {
        {"no record", std::nullopt, 1000 + 3000 + 700},
        {"completed in place", ExecutionRecord{done.sourceURL, placed, S::completed, 1000, {}}, 3000 + 700},
        {"pending in place", ExecutionRecord{done.sourceURL, placed, S::pending, 0, {}}, 3000 + 700},
        {"failed in place", ExecutionRecord{done.sourceURL, placed, S::failed, 0, {}}, 1000 + 3000 + 700},
        {"completed, other verified size", ExecutionRecord{done.sourceURL, placed, S::completed, 999, {}},
         1000 + 3000 + 700},
        {"outside the result folder",
         ExecutionRecord{done.sourceURL, destination.file(QStringLiteral("a/b/Run 2/JPEG/Behalten/IMG_1.JPG")),
                         S::completed, 1000, {}},
         1000 + 3000 + 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutionRecords records;
        if (c.record)
            records.insert(c.record->sourcePath, *c.record);
        const StorageEstimate e = StoragePreflight::estimate(items, optionsFor(root), records);
        EXPECT_EQ(e.requiredBytes, c.required);
        EXPECT_FALSE(e.sameVolumeMove);
        EXPECT_TRUE(e.isSufficient);
        // Asked of the volume anew instead of compared with a constant, because the files and
        // folders made above already take some of the tmpfs.
        EXPECT_EQ(e.availableBytes, Volumes::availableBytes(destination.path()));
    }
}

TEST(StoragePreflight, MoveWithinTheDestinationVolumeNeedsNoBytes)
{
    ScratchTmpfs other;
    TAVELIN_REQUIRE_MOUNT(other);
    ScratchDir dir;
    const QString root = dir.file(QStringLiteral("Run"));
    const PhotoItem a = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000));
    const PhotoItem b = writePhoto(dir, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, photoBytes(2000));
    const PhotoItem discard = writePhoto(dir, QStringLiteral("IMG_3.JPG"), PhotoDecision::del, photoBytes(300));
    {
        QFile f(other.file(QStringLiteral("IMG_9.JPG")));
        f.open(QIODevice::WriteOnly);
        f.write(photoBytes(4000));
    }
    const PhotoItem elsewhere = photoAt(other.path(), QStringLiteral("IMG_9.JPG"), PhotoDecision::keep);

    struct Case {
        const char* name;
        QList<PhotoItem> items;
        SortOperationMode mode;
        qint64 required;
        bool sameVolume;
    };
    // One photo on another volume makes the whole set count, not just itself: 1000 + 2000 + 4000
    // is 7000, with the same-volume flag off. An empty set needs no bytes either, yet is not
    // reported as a same-volume move. In the last case the two kept photos cost nothing and the
    // 300 bytes are the discarded photo's safety copy.
    const Case cases[] = {
        {"move on one volume", {a, b}, SortOperationMode::moveOriginals, 0, true},
        {"safe copy is never a move", {a, b}, SortOperationMode::safeCopy, 3000, false},
        {"one photo on another volume", {a, b, elsewhere}, SortOperationMode::moveOriginals, 7000, false},
        {"no planned photo", {}, SortOperationMode::moveOriginals, 0, false},
        {"organize and trash adds the safety copies", {a, b, discard}, SortOperationMode::organizeAndTrash, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sufficiency is left unchecked here, since the destination is an ordinary scratch folder
        // whose free space the test does not control.
        const StorageEstimate e = StoragePreflight::estimate(c.items, optionsFor(root, c.mode), {});
        EXPECT_EQ(e.requiredBytes, c.required);
        EXPECT_EQ(e.sameVolumeMove, c.sameVolume);
    }
    EXPECT_EQ(StoragePreflight::closestExistingAncestor(dir.file(QStringLiteral("x/y/z"))), dir.path());
    // A path that does not exist yet takes the identity of the volume its nearest existing
    // ancestor lies on, so a destination can be compared with the photos before it is made.
    EXPECT_EQ(StoragePreflight::volumeIdentity(dir.file(QStringLiteral("x/y"))), Volumes::identity(dir.path()));
}

// A session whose earlier run made its result folder on a drive mounted on a folder of the user's.
// The drive pulled leaves the mount folder behind on the disk beneath: the check must neither pass
// there nor let a run make the result folder anew, whether that disk holds nothing, the folder's
// parent or a folder of the same name, and whether or not a file was recorded in it (the session
// recorded where it made the folder before the first file). Renamed or moved on the drive attached
// today, it is refused alike. A session of an older version, which recorded no place, is refused
// once files it recorded there are missing; before any was recorded its folder may be made.
TEST(StoragePreflight, ResultFolderThatCannotBeFoundAgainIsNeverMadeAnew)
{
    enum class Folder { present, vanished, parentMissing, renamed };
    struct Case {
        const char* name;
        Folder folder;
        bool onTheDrive;  // false: the drive is pulled and its mount folder lies on the disk beneath
        ExecutionActionStatus recorded;
        bool placeRecorded;  // the session recorded where its first run made the folder
        bool refused;
    };
    using S = ExecutionActionStatus;
    const Case cases[] = {
        {"present, on the drive", Folder::present, true, S::completed, true, false},
        {"present, on the drive, before the first record", Folder::present, true, S::pending, true, false},
        {"present, on the disk beneath", Folder::present, false, S::completed, true, true},
        {"present, on the disk beneath, before the first record", Folder::present, false, S::pending, true, true},
        {"vanished, parent present, on the drive", Folder::vanished, true, S::completed, true, true},
        {"vanished, parent present, on the disk beneath", Folder::vanished, false, S::skipped, true, true},
        {"vanished before the first record", Folder::vanished, false, S::pending, true, true},
        {"parent missing, on the drive", Folder::parentMissing, true, S::completed, true, true},
        {"parent missing, on the disk beneath", Folder::parentMissing, false, S::completed, true, true},
        {"parent missing before the first record", Folder::parentMissing, false, S::pending, true, true},
        {"renamed on the drive before the first record", Folder::renamed, true, S::pending, true, true},
        {"older session: present, on the disk beneath", Folder::present, false, S::completed, false, true},
        {"older session: vanished before any file was recorded in it", Folder::vanished, false, S::pending, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchTmpfs drive(QStringLiteral("size=2G"));  // room for the 1 GiB reserve
        TAVELIN_REQUIRE_MOUNT(drive);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
        // Declared after the drive and the home folder, so it is destroyed before both of them.
        DriveOnFolder stick(drive, mountFolder);
        ASSERT_TRUE(stick.pluggedIn());
        const QString base = mountFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QByteArray content = photoBytes(1000);
        const PhotoItem placed = writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, content);
        const PhotoItem todo = writePhoto(photos, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, photoBytes(2000));
        SortOptions options = optionsFor(result);
        // Has to happen while the drive is attached, because the place recorded is the one the
        // later check compares with. Cases of an older session skip it and leave the field unset.
        if (c.placeRecorded) {
            options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
            ASSERT_EQ(options.madeResultFolder->folder, result);
        }
        const QString destination = result + QStringLiteral("/JPEG/Behalten/IMG_1.JPG");
        // Makes the folders in both kinds of session. For a pending record the file itself stays
        // absent, so the folder exists with nothing placed in it.
        QDir().mkpath(DurableIO::parentDirectory(destination));
        if (c.recorded != S::pending) {
            QFile f(destination);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const ExecutionRecords records{
            {placed.sourceURL, ExecutionRecord{placed.sourceURL, destination, c.recorded,
                                               c.recorded == S::pending ? 0 : qint64(content.size()), {}}}};

        // Pulled after the writes above, so the folders and the file stay on the drive and the
        // mount folder beneath is bare.
        if (!c.onTheDrive) {
            ASSERT_TRUE(stick.pull());
        }
        switch (c.folder) {
        case Folder::present:
            if (!c.onTheDrive)
                QDir().mkpath(result);  // a folder of the same name on the disk beneath
            break;
        case Folder::vanished:
            if (c.onTheDrive)
                QDir(result).removeRecursively();
            else
                QDir().mkpath(base);
            break;
        // Off the drive nothing needs doing: the bare mount folder already lacks the parent.
        case Folder::parentMissing:
            if (c.onTheDrive)
                QDir(base).removeRecursively();
            break;
        case Folder::renamed: ASSERT_TRUE(QDir().rename(result, base + QStringLiteral("/Hochzeit"))); break;
        }
        // Taken after the folder has been brought into its state and before the check, so that a
        // folder made by the check itself would show as a difference.
        const bool resultThere = QFileInfo(result).isDir();

        const StorageEstimate e = StoragePreflight::estimate({placed, todo}, options, records);
        EXPECT_EQ(e.isSufficient, !c.refused);
        if (c.refused) {
            EXPECT_EQ(e.message, resultFolderUnreachableText(result));
        } else {
            // Just the beginning is compared, as the amounts depend on the volume. The older
            // session's accepted case is measured on the disk beneath the mount folder, which
            // therefore needs a little over 1 GiB free.
            EXPECT_TRUE(e.message.startsWith(QStringLiteral("Benötigt einschließlich Reserve: "))) << e.message.toStdString();
        }
        EXPECT_EQ(QFileInfo(result).isDir(), resultThere) << "the check writes nothing";
        // Nor does what a run records before its first file make it anew.
        if (c.placeRecorded && c.refused) {
            EXPECT_THROW(StoragePreflight::prepareResultFolder(options), ResumableSortError);
            EXPECT_EQ(QFileInfo(result).isDir(), resultThere);
        }
    }
}

// A destination where no result folder can be made is refused before the run, as what it is: a
// file system of the system's own reports no free space but is no full drive, and a drive mounted
// read-only reports free space it never takes. A writable drive of the same size passes.
TEST(StoragePreflight, ADestinationNoFolderCanBeMadeInIsRefusedAsSuchBeforeTheRun)
{
    // At 4 GiB, both drives hold far more than the 1000 bytes plus the 1 GiB reserve, so a refusal
    // of the read-only one cannot come from lack of space.
    ScratchTmpfs readOnly(QStringLiteral("size=4G"));
    ScratchTmpfs writable(QStringLiteral("size=4G"));
    TAVELIN_REQUIRE_MOUNT(readOnly);
    TAVELIN_REQUIRE_MOUNT(writable);
    ASSERT_TRUE(readOnly.remountReadOnly());
    ScratchDir dir;
    const PhotoItem photo = writePhoto(dir, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000));
    struct Case {
        const char* name;
        QString root;
        bool sufficient;
        QString message;
    };
    // The two refusals name different folders: the first repeats the requested destination, the
    // second names the read-only drive's own folder, not the "Tavelin" folder asked for in it.
    const Case cases[] = {
        {"the processes' file system", QStringLiteral("/proc/Tavelin"), false,
         QStringLiteral("„/proc/Tavelin“ ist kein Ort für Dateien: Der Ordner gehört zu einem Dateisystem, in dem das "
                        "System nur über sich selbst Auskunft gibt („proc“). Wähle ein anderes Ziel.")},
        {"a drive mounted read-only", readOnly.file(QStringLiteral("Tavelin")), false,
         QStringLiteral("Ordner „%1“: Der Datenträger ist schreibgeschützt.").arg(readOnly.path())},
        {"a writable drive", writable.file(QStringLiteral("Tavelin")), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StorageEstimate e = StoragePreflight::estimate({photo}, optionsFor(c.root), {});
        EXPECT_EQ(e.isSufficient, c.sufficient);
        // The writable case carries an empty message as a filler, so the text is compared for
        // refusals alone.
        if (!c.sufficient) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}
