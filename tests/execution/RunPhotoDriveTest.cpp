// A run takes its originals from the card they were reviewed on, and from nothing else: not from the
// disk beneath the card's empty mount folder, not from another card of identical names, sizes and
// times mounted there; from the reviewed card wherever it is mounted now. A card pulled in the
// middle of a run is named, and a card that refuses writes is refused for a move before anything
// lands in the result.

#include "SortFixture.h"
#include "support/BtrfsDrive.h"
#include "support/CardDrive.h"
#include "support/ScratchTmpfs.h"
#include "execution/StoragePreflight.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace tavelin;
using namespace tavelin::test;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

constexpr int photoCount = 4;

const RecordCallback ignore = [](const ExecutionRecord&) {};

QString photoName(int i)
{
    return QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
}

// Writes the camera's folder with its photos below `mount`, every file at one fixed time (a second
// card written by the same camera has the very names, sizes and times). `seed` makes the bytes.
void writeCameraFolder(const QString& mount, int seed, qint64 size = 64 * 1024)
{
    for (int i = 1; i <= photoCount; ++i) {
        const QString path = mount + QStringLiteral("/DCIM/100CANON/") + photoName(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(photoBytes(size, seed * 100 + i)), size);
        file.close();
        const struct timespec times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

QList<PhotoItem> reviewedPhotos(const QString& mount)
{
    QList<PhotoItem> items;
    for (int i = 1; i <= photoCount; ++i)
        items.append(
            photoAt(mount + QStringLiteral("/DCIM"), QStringLiteral("100CANON/") + photoName(i), PhotoDecision::keep));
    return items;
}

// The bytes of every photo below `mount`'s camera folder, by name; a missing one has none.
QMap<QString, QByteArray> cameraFolderBytes(const QString& mount)
{
    QMap<QString, QByteArray> bytes;
    for (int i = 1; i <= photoCount; ++i) {
        const QString path = mount + QStringLiteral("/DCIM/100CANON/") + photoName(i);
        if (QFileInfo::exists(path))
            bytes.insert(photoName(i), readAll(path));
    }
    return bytes;
}

QMap<QString, QByteArray> expectedBytes(int seed, qint64 size = 64 * 1024)
{
    QMap<QString, QByteArray> bytes;
    for (int i = 1; i <= photoCount; ++i)
        bytes.insert(photoName(i), photoBytes(size, seed * 100 + i));
    return bytes;
}

// The photos in the result folder, by name, with their bytes.
QMap<QString, QByteArray> resultBytes(const QString& result)
{
    QMap<QString, QByteArray> bytes;
    QDirIterator it(result, {QStringLiteral("*.JPG")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        bytes.insert(QFileInfo(path).fileName(), readAll(path));
    }
    return bytes;
}

SortResult run(const QList<PhotoItem>& items, const QString& result, SortOperationMode mode,
               const std::optional<ResultFolderPlace>& photoFolder, QList<ExecutionRecord>* records = nullptr,
               const ExecutionSeams& seams = {})
{
    SortOptions options = optionsFor(result, mode);
    options.photoFolder = photoFolder;
    const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
    return RSE::execute(
        plan, {},
        [records](const ExecutionRecord& record) {
            if (records)
                records->append(record);
        },
        {}, seams);
}

}  // namespace

// Reviewed on the card; the card unmounted; at its mount folder now the disk beneath with a copy of
// the camera's folder, or another card of identical names, sizes and times, or nothing while the
// card is mounted at another folder. Nothing is read from, nor moved off, a drive that was never
// reviewed; the reviewed card, back at its folder or mounted at another one, completes the run.
TEST(RunPhotoDrive, OriginalsComeOnlyFromTheReviewedCardWhereverItIsMounted)
{
    enum class AtTheFolder { diskBeneath, anotherCard, nothingCardElsewhere };
    struct Case {
        const char* name;
        SortOperationMode mode;
        AtTheFolder there;
    };
    const Case cases[] = {
        {"safe copy, a copy of the folder on the disk beneath", SortOperationMode::safeCopy, AtTheFolder::diskBeneath},
        {"move, a copy of the folder on the disk beneath", SortOperationMode::moveOriginals, AtTheFolder::diskBeneath},
        {"safe copy, another card", SortOperationMode::safeCopy, AtTheFolder::anotherCard},
        {"move, another card", SortOperationMode::moveOriginals, AtTheFolder::anotherCard},
        {"safe copy, the card at another folder", SortOperationMode::safeCopy, AtTheFolder::nothingCardElsewhere},
        {"move, the card at another folder", SortOperationMode::moveOriginals, AtTheFolder::nothingCardElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const QString mount = work.mkdir(QStringLiteral("EOS_DIGITAL"));
        const QString result = work.file(QStringLiteral("Ergebnis"));
        LoopDrive card;
        TAVELIN_REQUIRE_DRIVE(card);
        ASSERT_TRUE(card.plugIn(mount));
        writeCameraFolder(mount, 1);
        const QList<PhotoItem> items = reviewedPhotos(mount);
        const std::optional<ResultFolderPlace> place =
            StoragePreflight::photoFolderPlace(mount + QStringLiteral("/DCIM"));
        ASSERT_TRUE(place);
        ASSERT_TRUE(card.pull());

        LoopDrive other;
        if (c.there == AtTheFolder::diskBeneath) {
            writeCameraFolder(mount, 2);
        } else if (c.there == AtTheFolder::anotherCard) {
            ASSERT_TRUE(other.plugIn(mount));
            writeCameraFolder(mount, 2);
        }

        QList<ExecutionRecord> records;
        if (c.there != AtTheFolder::nothingCardElsewhere) {
            const SortResult refused = run(items, result, c.mode, place, &records);
            EXPECT_EQ(refused.errors,
                      QStringList{QStringLiteral("Der Ordner „%1/DCIM“ liegt nicht mehr auf dem Datenträger, auf dem "
                                                 "die Fotos gesichtet wurden. Ist dieser Datenträger wieder "
                                                 "angeschlossen, kann es weitergehen.")
                                      .arg(mount)});
            EXPECT_EQ(refused.organizedCount, 0);
            EXPECT_EQ(refused.pendingCount, photoCount);
            EXPECT_TRUE(records.isEmpty());
            EXPECT_TRUE(resultBytes(result).isEmpty());
            EXPECT_EQ(cameraFolderBytes(mount), expectedBytes(2)) << "the drive never reviewed keeps its files";
            if (c.there == AtTheFolder::anotherCard) {
                ASSERT_TRUE(other.pull());
            }
        }

        // The reviewed card back: at its folder, or at another one.
        const QString back =
            c.there == AtTheFolder::nothingCardElsewhere ? work.mkdir(QStringLiteral("EOS_DIGITAL1")) : mount;
        if (c.there == AtTheFolder::nothingCardElsewhere) {
            writeCameraFolder(mount, 2);  // and the disk beneath its old folder holds a copy
        }
        ASSERT_TRUE(card.plugIn(back));
        const SortResult done = run(items, result, c.mode, place, &records);
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(done.organizedCount, photoCount);
        EXPECT_EQ(resultBytes(result), expectedBytes(1)) << "the reviewed card's photos";
        const QMap<QString, QByteArray> none;
        EXPECT_EQ(cameraFolderBytes(back), c.mode == SortOperationMode::moveOriginals ? none : expectedBytes(1));
        ASSERT_TRUE(card.pull());
        EXPECT_EQ(cameraFolderBytes(mount), c.there == AtTheFolder::anotherCard ? none : expectedBytes(2))
            << "the disk beneath keeps its copy";
    }
}

// A card pulled in the middle of a run (its second photo half copied) is named as the drive with
// the originals that is not attached, never by the error its last read met ("Systemfehler 107.",
// an input/output error): pulled for real (an ext4 shut down at once), and an exFAT card whose
// FUSE driver ends with it, in a copy, a move and the organize phase of a run that trashes.
TEST(RunPhotoDrive, ACardPulledDuringARunIsNamed)
{
    enum class Card { ext4, exfatFuse };
    struct Case {
        const char* name;
        Card card;
        SortOperationMode mode;
    };
    const Case cases[] = {
        {"ext4, safe copy", Card::ext4, SortOperationMode::safeCopy},
        {"ext4, move", Card::ext4, SortOperationMode::moveOriginals},
        {"ext4, organize phase", Card::ext4, SortOperationMode::organizeAndTrash},
        {"exFAT through FUSE, safe copy", Card::exfatFuse, SortOperationMode::safeCopy},
        {"exFAT through FUSE, move", Card::exfatFuse, SortOperationMode::moveOriginals},
        {"exFAT through FUSE, organize phase", Card::exfatFuse, SortOperationMode::organizeAndTrash},
    };
    const qint64 size = 3 * RSE::blockSize / 2 + 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        // The ext4 card has no label: it is named by the folder it is mounted on. The exFAT card
        // is named by its label, whatever folder it is mounted on.
        const QString mount = work.mkdir(c.card == Card::ext4 ? QStringLiteral("EOS_DIGITAL") : QStringLiteral("sdc1"));
        const QString result = work.file(QStringLiteral("Ergebnis"));
        LoopDrive ext4(true, true, /*withJournal=*/true);
        CardDrive exfat(CardFileSystem::exFat);
        if (c.card == Card::ext4) {
            TAVELIN_REQUIRE_DRIVE(ext4);
            ASSERT_TRUE(ext4.plugIn(mount));
        } else {
            if (!exfat.ready())
                GTEST_SKIP() << "cannot make an exFAT card here (needs root and mkfs.exfat); skipping this scenario";
            ASSERT_TRUE(exfat.plugIn(mount));
        }
        writeCameraFolder(mount, 1, size);
        QList<PhotoItem> items = reviewedPhotos(mount);
        const std::optional<ResultFolderPlace> place =
            StoragePreflight::photoFolderPlace(mount + QStringLiteral("/DCIM"));
        ASSERT_TRUE(place);

        bool pulled = false;
        int placed = 0;
        ExecutionSeams seams;
        seams.checkpoint = [&](std::string_view point) {
            if (point == "placed")
                ++placed;
            if (point != "block" || placed != 1 || pulled)
                return;
            pulled = true;
            if (c.card == Card::ext4) {
                ASSERT_TRUE(ext4.pullLosingWhatWasNotSynced());
            } else {
                ASSERT_TRUE(exfat.pullWithoutEject());
            }
        };
        SortOptions options = optionsFor(result, c.mode);
        options.photoFolder = place;
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        const SortResult outcome = c.mode == SortOperationMode::organizeAndTrash
                                       ? RSE::executeOrganizationPhase(plan, {}, ignore, {}, seams)
                                       : RSE::execute(plan, {}, ignore, {}, seams);
        EXPECT_TRUE(pulled);
        EXPECT_EQ(outcome.organizedCount, 1);
        EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("IMG_0002.JPG: Der Datenträger „EOS_DIGITAL“ mit den "
                                                             "Originalen ist nicht angeschlossen. Ist er wieder "
                                                             "angeschlossen, kann es weitergehen.")});
        if (c.card == Card::exfatFuse)
            exfat.pull();
    }
}

// A move takes the originals off their card: a card that refuses writes is refused before the
// first photo is copied, named, and nothing lands in the result. A safe copy only reads it.
TEST(RunPhotoDrive, AWriteProtectedCardIsRefusedForAMoveBeforeAnythingIsCopied)
{
    enum class Card { ext4MountedReadOnly, exfatOnAWriteProtectedDevice, btrfsMountedReadOnly };
    struct Case {
        const char* name;
        Card card;
        SortOperationMode mode;
        bool refused;
    };
    const Case cases[] = {
        {"ext4 mounted read-only, move", Card::ext4MountedReadOnly, SortOperationMode::moveOriginals, true},
        {"ext4 mounted read-only, organize phase", Card::ext4MountedReadOnly, SortOperationMode::organizeAndTrash,
         true},
        {"ext4 mounted read-only, safe copy", Card::ext4MountedReadOnly, SortOperationMode::safeCopy, false},
        {"exFAT on a write-protected device, move", Card::exfatOnAWriteProtectedDevice,
         SortOperationMode::moveOriginals, true},
        {"exFAT on a write-protected device, safe copy", Card::exfatOnAWriteProtectedDevice,
         SortOperationMode::safeCopy, false},
        // Named by its label, not by the folder it is mounted on.
        {"btrfs subvolume mounted read-only, move", Card::btrfsMountedReadOnly, SortOperationMode::moveOriginals,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const QString mount =
            work.mkdir(c.card == Card::btrfsMountedReadOnly ? QStringLiteral("sdc1") : QStringLiteral("EOS_DIGITAL"));
        const QString result = work.file(QStringLiteral("Ergebnis"));
        LoopDrive ext4;
        CardDrive exfat(CardFileSystem::exFat);
        std::optional<BtrfsDrive> btrfs;
        if (c.card == Card::btrfsMountedReadOnly) {
            btrfs.emplace(CardDrive::label());
            TAVELIN_REQUIRE_BTRFS(*btrfs);
            ASSERT_TRUE(btrfs->plugIn(mount));
            writeCameraFolder(mount, 1);
            ASSERT_EQ(::mount(nullptr, QFile::encodeName(mount).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                      0);
        } else if (c.card == Card::ext4MountedReadOnly) {
            TAVELIN_REQUIRE_DRIVE(ext4);
            ASSERT_TRUE(ext4.plugIn(mount));
            writeCameraFolder(mount, 1);
            ASSERT_EQ(::mount(nullptr, QFile::encodeName(mount).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                      0);
        } else {
            if (!exfat.ready())
                GTEST_SKIP() << "cannot make an exFAT card here (needs root and mkfs.exfat); skipping this scenario";
            ASSERT_TRUE(exfat.plugIn(mount));
            writeCameraFolder(mount, 1);
            exfat.pull();
            exfat.setDeviceWriteProtected(true);
            ASSERT_TRUE(exfat.plugIn(mount));
        }
        const QList<PhotoItem> items = reviewedPhotos(mount);
        const std::optional<ResultFolderPlace> place =
            StoragePreflight::photoFolderPlace(mount + QStringLiteral("/DCIM"));
        ASSERT_TRUE(place);
        SortOptions options = optionsFor(result, c.mode);
        options.photoFolder = place;
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        const SortResult outcome = c.mode == SortOperationMode::organizeAndTrash
                                       ? RSE::executeOrganizationPhase(plan, {}, ignore)
                                       : RSE::execute(plan, {}, ignore);
        if (c.refused) {
            EXPECT_EQ(outcome.errors,
                      QStringList{QStringLiteral("Der Datenträger „EOS_DIGITAL“ mit den Originalen ist "
                                                 "schreibgeschützt: Beim Verschieben entfernt Tavelin die Originale "
                                                 "dort, und das lässt er nicht zu. Es wurde nichts kopiert oder "
                                                 "verschoben.")});
            EXPECT_EQ(outcome.organizedCount, 0);
            EXPECT_TRUE(resultBytes(result).isEmpty());
        } else {
            EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join('\n').toStdString();
            EXPECT_EQ(resultBytes(result), expectedBytes(1));
        }
        EXPECT_EQ(cameraFolderBytes(mount), expectedBytes(1));
        if (c.card == Card::exfatOnAWriteProtectedDevice)
            exfat.pull();
    }
}
