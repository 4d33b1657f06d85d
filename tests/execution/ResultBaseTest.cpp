// A run writes only to the file system on which the result base lay when the user chose it, and,
// once its first run made the result folder, only into that folder on that file system. Each cell
// pairs what became of the drive holding the base with how far the session had come, and walks
// the storage check, what a run records before its first file and the run itself, as the view
// model calls them.
#include "SortFixture.h"
#include "trash_ops_support.h"
#include "support/BtrfsDrive.h"
#include "support/DriveTexts.h"
#include "support/ScratchTmpfs.h"
#include "execution/FileSystem.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/FileIntegrity.h"
#include "execution/trash/TrashServices.h"
#include "execution/trash/TrashStepHook.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "platform/DurableIO.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

SortResult runOf(const QList<PhotoItem>& items, const SortOptions& options, const ExecutionRecords& records)
{
    return ResumableSortExecutor::execute(ResumableSortExecutor::buildPlan(items, options, records), {},
                                          [](const ExecutionRecord&) {});
}

ExecutionRecords recordsOf(const SortResult& result)
{
    ExecutionRecords records;
    for (const ExecutionRecord& record : result.records)
        records.insert(record.sourcePath, record);
    return records;
}

// The storage check, what a run records before its first file, and the run, as the view model
// calls them: each refused with `refusal`, recording nothing and making nothing below
// `mountFolder` (which held `atThePath`); or, without one, every photo placed whole in `result`,
// each once.
void checkPrepareAndRun(const QList<PhotoItem>& items, const SortOptions& options, const ExecutionRecords& records,
                        const QString& refusal, const QString& mountFolder, const QStringList& atThePath,
                        const QString& result)
{
    const StorageEstimate estimate = StoragePreflight::estimate(items, options, records);
    EXPECT_EQ(estimate.isSufficient, refusal.isEmpty()) << estimate.message.toStdString();
    if (!refusal.isEmpty()) {
        EXPECT_EQ(estimate.message, refusal);
    }
    SortOptions run = options;
    try {
        run.madeResultFolder = StoragePreflight::prepareResultFolder(options);
        EXPECT_TRUE(refusal.isEmpty()) << "made or took " << run.madeResultFolder->folder.toStdString();
    } catch (const ResumableSortError& error) {
        EXPECT_EQ(error.description(), refusal);
    }
    const SortResult outcome = runOf(items, run, records);
    if (refusal.isEmpty()) {
        EXPECT_EQ(outcome.errors, QStringList());
        EXPECT_EQ(outcome.organizedCount + outcome.skippedCount, items.size());
        const ExecutionRecords done = recordsOf(outcome);
        for (const PhotoItem& item : items) {
            const std::optional<QString> placed = done.value(item.sourceURL).destinationPath;
            EXPECT_TRUE(placed && placed->startsWith(result + "/")) << item.sourceURL.toStdString();
            EXPECT_EQ(FileSystem::fileSize(placed.value_or(QString())), item.fileSize) << "placed whole";
        }
        EXPECT_EQ(entriesBelow(result).filter(QStringLiteral(".JPG")).size(), items.size()) << "each once";
    } else {
        EXPECT_EQ(outcome.errors, QStringList{refusal});
        EXPECT_EQ(outcome.records.size(), 0);
        EXPECT_EQ(entriesBelow(mountFolder), atThePath) << "nothing made at the path";
    }
}

// Where most rows here begin: a drive plugged in at "<home>/Stick", the base "Fotos" made on it and
// chosen (the options record its place), a photo of each decision given (two to keep unless told),
// the result folder not made yet.
struct ChosenOnADrive {
    ScratchDir photos, home;
    QString mountFolder, base, result;
    QList<PhotoItem> items;
    SortOptions options;
};

template <typename Drive>
void chooseOnADrive(Drive& drive, ChosenOnADrive& at, SortOperationMode mode = SortOperationMode::safeCopy,
                    const QList<PhotoDecision>& decisions = {PhotoDecision::keep, PhotoDecision::keep})
{
    at.mountFolder = at.home.mkdir(QStringLiteral("Stick"));
    ASSERT_TRUE(drive.plugIn(at.mountFolder));
    at.base = at.mountFolder + QStringLiteral("/Fotos");
    ASSERT_TRUE(QDir().mkpath(at.base));
    at.result = at.base + QStringLiteral("/Tavelin – Hochzeit");
    for (int i = 1; i <= decisions.size(); ++i)
        at.items.append(
            writePhoto(at.photos, QStringLiteral("IMG_%1.JPG").arg(i), decisions[i - 1], photoBytes(1000 * i, i)));
    at.options = optionsFor(at.result, mode);
    at.options.chosenBase = StoragePreflight::chosenBasePlace(at.base);
    ASSERT_TRUE(at.options.chosenBase);
}

// What a row expects of the storage check and the run once the drive has gone, come back or been
// swapped: the run kept, or refused with the text that names why.
enum class Outcome {
    kept,
    notAttached,
    unreachable,
    mountedElsewhere,
    cannotBeToldApart,
    baseCannotBeToldApart,
    baseNotMarked
};

// The base's place carries no token: none could be left at the choice, or it was recorded before
// tokens were. The way on is to choose the destination again.
QString baseNotMarkedText(const QString& base)
{
    return "Der Datenträger von „" + base
           + "“ lässt sich nicht sicher wiedererkennen: Er hat keine Kennung (UUID), seine Ordner tragen keine "
             "Entstehungszeit, und bei der Wahl des Ziels wurde dort keine Markierung hinterlassen. Wähle das "
             "Ziel erneut, während der Datenträger beschreibbar ist. Es wurde nichts geschrieben.";
}

// The refusal of an outcome, in the user's words; empty where the run is kept. `elsewhere` is where
// the drive is mounted now (mountedElsewhere).
QString refusalOf(Outcome outcome, const QString& base, const QString& result, const SortOptions& options,
                  const QString& mountFolder, const QString& elsewhere = {})
{
    switch (outcome) {
    case Outcome::kept: return {};
    case Outcome::notAttached: return baseNotAttachedText(base);
    case Outcome::unreachable: return resultFolderUnreachableText(result);
    case Outcome::cannotBeToldApart: return cannotBeToldApartText(result);
    case Outcome::baseCannotBeToldApart: return baseCannotBeToldApartText(base);
    case Outcome::baseNotMarked: return baseNotMarkedText(base);
    case Outcome::mountedElsewhere:
        return mountedElsewhereText(options.madeResultFolder ? result : base, elsewhere, mountFolder);
    }
    return {};
}

}  // namespace

TEST(ResultBase, RunsWriteOnlyToTheDriveTheBaseWasChosenOn)
{
    enum class Drive { mounted, pulled, mountedElsewhere, pluggedInAgain, anotherDrive };
    enum class Moment { beforeFirstRun, folderMadeNotRecorded, afterFirstRecord, finished };
    struct Case {
        const char* name;
        Drive drive;
        bool withUuid;
        Moment moment;
        Outcome outcome;
    };
    using D = Drive;
    using M = Moment;
    using O = Outcome;
    const Case cases[] = {
        {"mounted, before the first run", D::mounted, true, M::beforeFirstRun, O::kept},
        {"mounted, folder made, not yet recorded", D::mounted, true, M::folderMadeNotRecorded, O::kept},
        {"mounted, after the first record", D::mounted, true, M::afterFirstRecord, O::kept},
        {"mounted, finished", D::mounted, true, M::finished, O::kept},
        {"pulled, before the first run", D::pulled, true, M::beforeFirstRun, O::notAttached},
        {"pulled, folder made, not yet recorded", D::pulled, true, M::folderMadeNotRecorded, O::notAttached},
        {"pulled, after the first record", D::pulled, true, M::afterFirstRecord, O::unreachable},
        {"pulled, finished", D::pulled, true, M::finished, O::unreachable},
        {"pulled (no UUID), before the first run", D::pulled, false, M::beforeFirstRun, O::notAttached},
        {"pulled (no UUID), folder made, not yet recorded", D::pulled, false, M::folderMadeNotRecorded, O::notAttached},
        {"pulled (no UUID), after the first record", D::pulled, false, M::afterFirstRecord, O::unreachable},
        {"mounted at another path, before the first run", D::mountedElsewhere, true, M::beforeFirstRun,
         O::mountedElsewhere},
        {"mounted at another path, folder made, not yet recorded", D::mountedElsewhere, true, M::folderMadeNotRecorded,
         O::mountedElsewhere},
        {"mounted at another path, after the first record", D::mountedElsewhere, true, M::afterFirstRecord,
         O::mountedElsewhere},
        {"mounted at another path, finished", D::mountedElsewhere, true, M::finished, O::mountedElsewhere},
        {"plugged in again, before the first run", D::pluggedInAgain, true, M::beforeFirstRun, O::kept},
        {"plugged in again, folder made, not yet recorded", D::pluggedInAgain, true, M::folderMadeNotRecorded, O::kept},
        {"plugged in again, after the first record", D::pluggedInAgain, true, M::afterFirstRecord, O::kept},
        {"plugged in again, finished", D::pluggedInAgain, true, M::finished, O::kept},
        {"plugged in again (no UUID), before the first run", D::pluggedInAgain, false, M::beforeFirstRun, O::kept},
        {"plugged in again (no UUID), folder made, not yet recorded", D::pluggedInAgain, false,
         M::folderMadeNotRecorded, O::kept},
        {"plugged in again (no UUID), after the first record", D::pluggedInAgain, false, M::afterFirstRecord, O::kept},
        {"plugged in again (no UUID), finished", D::pluggedInAgain, false, M::finished, O::kept},
        {"another drive at the same path, before the first run", D::anotherDrive, true, M::beforeFirstRun,
         O::notAttached},
        {"another drive at the same path, folder made, not yet recorded", D::anotherDrive, true,
         M::folderMadeNotRecorded, O::notAttached},
        {"another drive at the same path, after the first record", D::anotherDrive, true, M::afterFirstRecord,
         O::unreachable},
        {"another drive at the same path, finished", D::anotherDrive, true, M::finished, O::unreachable},
        {"another drive (no UUID) at the same path, before the first run", D::anotherDrive, false, M::beforeFirstRun,
         O::notAttached},
        {"another drive (no UUID) at the same path, after the first record", D::anotherDrive, false,
         M::afterFirstRecord, O::unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive(c.withUuid);
        TAVELIN_REQUIRE_DRIVE(drive);
        // What the session holds: the base's place from the choice, and the result folder's once a
        // run recorded it.
        ChosenOnADrive at;
        ASSERT_NO_FATAL_FAILURE(chooseOnADrive(drive, at));
        auto& [photos, home, mountFolder, base, result, items, options] = at;
        ExecutionRecords records;
        switch (c.moment) {
        case M::beforeFirstRun: break;
        case M::folderMadeNotRecorded: StoragePreflight::prepareResultFolder(options); break;
        case M::afterFirstRecord:
        case M::finished: {
            options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
            const SortResult first = runOf(c.moment == M::finished ? items : items.mid(0, 1), options, records);
            ASSERT_EQ(first.errors, QStringList());
            records = recordsOf(first);
            break;
        }
        }

        std::unique_ptr<LoopDrive> other;
        const QString elsewhere = home.mkdir(QStringLiteral("Stick 2"));
        ASSERT_TRUE(drive.pull());
        const QStringList beneath = entriesBelow(mountFolder);
        switch (c.drive) {
        case D::mounted:
        case D::pluggedInAgain: ASSERT_TRUE(drive.plugIn(mountFolder)); break;
        case D::pulled: break;
        case D::mountedElsewhere: ASSERT_TRUE(drive.plugIn(elsewhere)); break;
        case D::anotherDrive:
            other = std::make_unique<LoopDrive>(c.withUuid);
            ASSERT_TRUE(other->plugIn(mountFolder));
            // The same folders on it: only the drive tells them apart.
            ASSERT_TRUE(QDir().mkpath(c.moment == M::beforeFirstRun ? base : result));
            break;
        }
        const QStringList atThePath = entriesBelow(mountFolder);

        const QString refusal = refusalOf(c.outcome, base, result, options, mountFolder, elsewhere);
        checkPrepareAndRun(items, options, records, refusal, mountFolder, atThePath, result);
        ASSERT_TRUE(drive.pull() && (!other || other->pull()));
        EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";
        for (const PhotoItem& item : items)
            EXPECT_EQ(FileSystem::fileSize(item.sourceURL), item.fileSize) << "every original in place";
    }
}

// The result drive on btrfs, the base chosen in its subvolume "res" mounted at "<home>/Stick", a move
// run at each moment of the session. A snapshot of the subvolume holds the same folders with the
// same inode numbers and birth times (and whatever else was on the subvolume when it was taken) and
// can be mounted where the subvolume was; what a run moves into it is not in the subvolume, and
// with the subvolume back the photos would be on neither. So a snapshot at the subvolume's place is
// another drive, also for a place recorded before its UUID could be read (told by its path on the
// file system then); the subvolume itself is one drive wherever it is mounted, and with it back
// the run goes on into it, every photo placed once.
TEST(ResultBase, ASnapshotOfTheResultsBtrfsSubvolumeIsAnotherDrive)
{
    enum class There { subvolumeElsewhere, snapshot, snapshotOfAnOlderRecord, subvolumeBackAfterTheSnapshot };
    enum class Moment { beforeFirstRun, afterFirstRecord, finished };
    struct Case {
        const char* name;
        There there;
        Moment moment;
        Outcome outcome;
    };
    using T = There;
    using M = Moment;
    using O = Outcome;
    const Case cases[] = {
        {"the subvolume at another folder, before the first run", T::subvolumeElsewhere, M::beforeFirstRun,
         O::mountedElsewhere},
        {"the subvolume at another folder, after the first record", T::subvolumeElsewhere, M::afterFirstRecord,
         O::mountedElsewhere},
        {"a snapshot at its place, before the first run", T::snapshot, M::beforeFirstRun, O::notAttached},
        {"a snapshot at its place, after the first record", T::snapshot, M::afterFirstRecord, O::unreachable},
        {"a snapshot at its place, finished", T::snapshot, M::finished, O::unreachable},
        {"a snapshot at the place of an older record, before the first run", T::snapshotOfAnOlderRecord,
         M::beforeFirstRun, O::notAttached},
        {"a snapshot at the place of an older record, after the first record", T::snapshotOfAnOlderRecord,
         M::afterFirstRecord, O::unreachable},
        {"the subvolume back after a snapshot, before the first run", T::subvolumeBackAfterTheSnapshot,
         M::beforeFirstRun, O::kept},
        {"the subvolume back after a snapshot, after the first record", T::subvolumeBackAfterTheSnapshot,
         M::afterFirstRecord, O::kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BtrfsDrive drive;
        TAVELIN_REQUIRE_BTRFS(drive);
        ChosenOnADrive at;
        ASSERT_NO_FATAL_FAILURE(chooseOnADrive(drive, at, SortOperationMode::moveOriginals,
                                               {PhotoDecision::keep, PhotoDecision::keep, PhotoDecision::keep}));
        auto& [photos, home, mountFolder, base, result, items, options] = at;
        ExecutionRecords records;
        if (c.moment != M::beforeFirstRun) {
            options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
            const SortResult first = runOf(c.moment == M::finished ? items : items.mid(0, 1), options, records);
            ASSERT_EQ(first.errors, QStringList());
            records = recordsOf(first);
        }
        if (c.there == T::snapshotOfAnOlderRecord) {
            // As a session recorded it before the UUID of a btrfs could be read.
            options.chosenBase->fileSystemUUID.reset();
            if (options.madeResultFolder)
                options.madeResultFolder->fileSystemUUID.reset();
        }

        ASSERT_TRUE(drive.snapshot(QStringLiteral("res"), QStringLiteral("snap1")));
        const QString elsewhere = home.mkdir(QStringLiteral("Stick 2"));
        ASSERT_TRUE(drive.pull());
        const QStringList beneath = entriesBelow(mountFolder);
        ASSERT_TRUE(c.there == T::subvolumeElsewhere ? drive.plugIn(elsewhere)
                                                      : drive.plugIn(mountFolder, QStringLiteral("snap1")));
        if (c.there == T::subvolumeBackAfterTheSnapshot) {
            // What a run does with the snapshot at the place: refused, nothing moved into it.
            const QStringList onTheSnapshot = entriesBelow(mountFolder);
            const QString refusal = refusalOf(c.moment == M::beforeFirstRun ? O::notAttached : O::unreachable, base,
                                              result, options, mountFolder);
            checkPrepareAndRun(items, options, records, refusal, mountFolder, onTheSnapshot, result);
            ASSERT_TRUE(drive.pull());
            ASSERT_TRUE(drive.plugIn(mountFolder));
        }
        const QStringList atThePath = entriesBelow(mountFolder);

        const QString refusal = refusalOf(c.outcome, base, result, options, mountFolder, elsewhere);
        checkPrepareAndRun(items, options, records, refusal, mountFolder, atThePath, result);
        // With the subvolume at its place, every photo is an original still or in its result folder.
        ASSERT_TRUE(drive.pull());
        ASSERT_TRUE(drive.plugIn(mountFolder));
        for (const PhotoItem& item : items) {
            const QString name = QFileInfo(item.sourceURL).fileName();
            const bool original = FileSystem::fileSize(item.sourceURL) == item.fileSize;
            const bool inTheResult = entriesBelow(result).filter(name).size() == 1;
            EXPECT_TRUE(original != inTheResult) << name.toStdString() << " lost, or kept twice";
        }
        ASSERT_TRUE(drive.pull());
        EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";
    }
}

// One step beyond the drive's states: a base that is the drive's mount point itself (its path is
// still a folder once the drive is pulled), a base reached through a link onto the drive (the link
// dangles once it is pulled), and a base not made yet on the drive (the run makes it). Each is kept
// while its drive is there, also plugged in again, and refused, making nothing, once it is pulled.
// A base not made yet is known by the folder it is to be made in, and by nothing above that folder
// on another mount: another drive mounted since where the base is to be made is refused, although
// the folder recorded lies above it.
TEST(ResultBase, BasesThatAreAMountPointALinkOrNotYetMadeAreFoundOnlyOnTheirDrive)
{
    enum class Base { theMountPoint, throughALink, notYetMade, notYetMadeAnotherDriveMountedWhereItGoes };
    struct Case {
        const char* name;
        Base base;
        bool pulled;
    };
    const Case cases[] = {
        {"the mount point, mounted", Base::theMountPoint, false},
        {"the mount point, pulled", Base::theMountPoint, true},
        {"through a link, mounted", Base::throughALink, false},
        {"through a link, pulled", Base::throughALink, true},
        {"not yet made, mounted", Base::notYetMade, false},
        {"not yet made, pulled", Base::notYetMade, true},
        {"not yet made, another drive mounted since where it is to be made",
         Base::notYetMadeAnotherDriveMountedWhereItGoes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive(false);  // without a UUID: only the device number and the folder tell it
        TAVELIN_REQUIRE_DRIVE(drive);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
        ASSERT_TRUE(drive.plugIn(mountFolder));
        QString base;
        switch (c.base) {
        case Base::theMountPoint: base = mountFolder; break;
        case Base::throughALink:
            ASSERT_TRUE(QDir().mkpath(mountFolder + QStringLiteral("/Fotos")));
            base = home.file(QStringLiteral("Fotos"));
            ASSERT_TRUE(QFile::link(mountFolder + QStringLiteral("/Fotos"), base));
            break;
        case Base::notYetMade:
        case Base::notYetMadeAnotherDriveMountedWhereItGoes: base = mountFolder + QStringLiteral("/Neu/Fotos"); break;
        }
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};
        SortOptions options = optionsFor(result);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        ASSERT_TRUE(drive.pull());
        const QStringList beneath = entriesBelow(mountFolder);
        if (!c.pulled) {
            ASSERT_TRUE(drive.plugIn(mountFolder));
        }
        const bool another = c.base == Base::notYetMadeAnotherDriveMountedWhereItGoes;
        std::optional<ScratchTmpfs> other;
        std::optional<DriveOnFolder> otherThere;
        const QString otherFolder = mountFolder + QStringLiteral("/Neu");
        if (another) {
            other.emplace();
            TAVELIN_REQUIRE_MOUNT(*other);
            ASSERT_TRUE(QDir().mkpath(otherFolder));
            otherThere.emplace(*other, otherFolder);
            ASSERT_TRUE(otherThere->pluggedIn());
        }

        const StorageEstimate estimate = StoragePreflight::estimate(items, options, {});
        const SortResult outcome = runOf(items, options, {});
        if (c.pulled || another) {
            EXPECT_EQ(estimate.message, baseNotAttachedText(base));
            EXPECT_THROW(StoragePreflight::prepareResultFolder(options), ResumableSortError);
            EXPECT_EQ(outcome.errors, QStringList{baseNotAttachedText(base)});
            if (another) {
                EXPECT_EQ(entriesBelow(otherFolder), QStringList()) << "nothing written onto the other drive";
                ASSERT_TRUE(otherThere->pull() && drive.pull());
            } else {
                EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";
            }
        } else {
            EXPECT_TRUE(estimate.isSufficient) << estimate.message.toStdString();
            EXPECT_EQ(outcome.errors, QStringList());
            EXPECT_EQ(outcome.organizedCount, 1);
            ASSERT_TRUE(drive.pull());
        }
    }
}

// A file standing where the base's folder was is no drive gone: the run names the folder and the
// cause, with or without the base's drive recorded, and makes nothing.
TEST(ResultBase, AFileWhereTheBaseWasIsNamedAsSuchNotAsADriveGone)
{
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "the base's drive recorded" : "no drive recorded");
        ScratchDir photos, home;
        const QString base = home.mkdir(QStringLiteral("Fotos"));
        SortOptions options = optionsFor(base + QStringLiteral("/Tavelin – Hochzeit"));
        if (recorded) {
            options.chosenBase = StoragePreflight::chosenBasePlace(base);
            ASSERT_TRUE(options.chosenBase);
        }
        ASSERT_TRUE(QDir(base).removeRecursively());
        home.write(QStringLiteral("Fotos"), "kein Ordner");
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};

        const QString expected = "Ordner „" + base + "“: Ein Teil des Pfads ist kein Ordner.";
        // The storage check leaves it to the run, which names it.
        const StorageEstimate estimate = StoragePreflight::estimate(items, options, {});
        EXPECT_TRUE(estimate.isSufficient) << estimate.message.toStdString();
        EXPECT_EQ(runOf(items, options, {}).errors, QStringList{expected});
        EXPECT_EQ(entriesBelow(home.path()), QStringList{QStringLiteral("Fotos")}) << "nothing made";
        EXPECT_EQ(FileSystem::fileSize(items[0].sourceURL), items[0].fileSize);
    }
}

// The drive goes (a lazy unmount: whoever holds a folder of it keeps it) at the instant before the
// result folder is made, once it is held and before the first file, or after the first file. What
// was checked is what is written into: nothing lands below the bare mount folder, every original
// stays in the photo folder or lies on the drive, and a run that did not place every photo on the
// drive never ends without an error, which names the drive.
TEST(ResultBase, ADriveGoneBetweenTheCheckAndTheWritesGetsNothingWrittenElsewhere)
{
    enum class Moment {
        beforeTheStartFolderIsChecked,
        beforeTheFolderIsMade,
        beforeTheFolderIsMadeByTheRun,
        beforeTheFirstFile,
        afterTheFirstFile
    };
    struct Case {
        const char* name;
        Moment moment;
        bool withUuid;
        SortOperationMode mode;
    };
    using M = Moment;
    const SortOperationMode copy = SortOperationMode::safeCopy;
    const SortOperationMode move = SortOperationMode::moveOriginals;
    const Case cases[] = {
        {"move, before the folder it is made in is checked", M::beforeTheStartFolderIsChecked, true, move},
        {"safe copy, before the result folder is made", M::beforeTheFolderIsMade, true, copy},
        {"move, before the result folder is made", M::beforeTheFolderIsMade, true, move},
        {"move (no UUID), before the result folder is made", M::beforeTheFolderIsMade, false, move},
        {"safe copy, before the run makes the result folder", M::beforeTheFolderIsMadeByTheRun, true, copy},
        {"move (no UUID), before the run makes the result folder", M::beforeTheFolderIsMadeByTheRun, false, move},
        {"safe copy, before the first file", M::beforeTheFirstFile, true, copy},
        {"move, before the first file", M::beforeTheFirstFile, true, move},
        {"move (no UUID), before the first file", M::beforeTheFirstFile, false, move},
        {"safe copy, after the first file", M::afterTheFirstFile, true, copy},
        {"move, after the first file", M::afterTheFirstFile, true, move},
        {"move (no UUID), after the first file", M::afterTheFirstFile, false, move},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive(c.withUuid);
        TAVELIN_REQUIRE_DRIVE(drive);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
        ASSERT_TRUE(drive.plugIn(mountFolder));
        ASSERT_TRUE(drive.pull());
        const QStringList beneath = entriesBelow(mountFolder);
        ASSERT_TRUE(drive.plugIn(mountFolder));
        const QString base = mountFolder + QStringLiteral("/Fotos");
        ASSERT_TRUE(QDir().mkpath(base));
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        QList<PhotoItem> items;
        for (int i = 1; i <= 3; ++i)
            items.append(
                writePhoto(photos, QStringLiteral("IMG_%1.JPG").arg(i), PhotoDecision::keep, photoBytes(1000 * i, i)));
        SortOptions options = optionsFor(result, c.mode);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);

        const auto pullAt = [&](std::string_view wanted) {
            return [&drive, wanted](std::string_view point) {
                if (point == wanted && drive.pluggedIn()) {
                    ASSERT_TRUE(drive.pullLazily());
                }
            };
        };
        SortOptions run = options;
        ExecutionSeams seams;
        QString expected;
        switch (c.moment) {
        case M::beforeTheStartFolderIsChecked:
            seams.checkpoint = pullAt("resultFolderOpened");
            expected = baseNotAttachedText(base);
            break;
        case M::beforeTheFolderIsMade:
            // What a run records before its first file, as the view model asks for it; the run
            // does not start then, and would be refused if it did.
            try {
                run.madeResultFolder = StoragePreflight::prepareResultFolder(options, pullAt("resultFolderMaking"));
                ADD_FAILURE() << "made or took " << run.madeResultFolder->folder.toStdString();
            } catch (const ResumableSortError& error) {
                // Made on the drive an instant before it went: said so, never "nothing written".
                EXPECT_EQ(error.description(), afterTheResultFolderWasMade(baseNotAttachedText(base)));
            }
            expected = baseNotAttachedText(base);
            break;
        case M::beforeTheFolderIsMadeByTheRun:
            seams.checkpoint = pullAt("resultFolderMaking");
            expected = afterTheResultFolderWasMade(baseNotAttachedText(base));
            break;
        case M::beforeTheFirstFile:
            // Gone before any file: the drive is the reason, no photo is named for it.
            run.madeResultFolder = StoragePreflight::prepareResultFolder(options);
            seams.checkpoint = pullAt("resultFolderHeld");
            expected = resultFolderUnreachableText(result);
            break;
        case M::afterTheFirstFile:
            run.madeResultFolder = StoragePreflight::prepareResultFolder(options);
            seams.checkpoint = pullAt("transferred");
            expected = QStringLiteral("IMG_2.JPG: ") + resultFolderUnreachableText(result);
            break;
        }
        const SortResult outcome = ResumableSortExecutor::execute(
            ResumableSortExecutor::buildPlan(items, run, {}), {}, [](const ExecutionRecord&) {}, {}, seams);
        EXPECT_EQ(outcome.errors, QStringList{expected});
        EXPECT_EQ(outcome.organizedCount, c.moment == M::afterTheFirstFile ? 1 : 0);
        EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";

        // The drive back: every photo in the photo folder or in the result folder on it, once.
        ASSERT_TRUE(drive.plugIn(mountFolder));
        if (c.moment == M::beforeTheStartFolderIsChecked) {
            EXPECT_FALSE(QFileInfo::exists(result)) << "nothing made on the drive that left its path";
        }
        for (const PhotoItem& item : items) {
            const QString name = QFileInfo(item.sourceURL).fileName();
            const bool inPhotoFolder = FileSystem::fileSize(item.sourceURL) == item.fileSize;
            const bool onTheDrive = entriesBelow(result).filter(name).size() == 1;
            EXPECT_TRUE(inPhotoFolder || onTheDrive) << name.toStdString();
            if (c.mode == move) {
                EXPECT_NE(inPhotoFolder, onTheDrive) << name.toStdString();
            }
        }
        ASSERT_TRUE(drive.pull());
    }
}

namespace {

// A folder bound onto another (mount --bind) for the life of the object.
class BindMount {
public:
    BindMount(const QString& folder, const QString& onto)
        : m_onto(QFile::encodeName(onto)),
          m_mounted(::mount(QFile::encodeName(folder).constData(), m_onto.constData(), nullptr, MS_BIND, nullptr) == 0)
    {
    }
    ~BindMount()
    {
        if (m_mounted)
            ::umount2(m_onto.constData(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_onto;
    bool m_mounted;
};

// A base reached through a bind of a folder below `driveFolder`, where drives are mounted, taken of
// the disk beneath while no drive was there.
QString folderBeneathDriveFolderText(const QString& base, const QString& driveFolder)
{
    return "Der Ordner „" + base + "“ führt über eine Einbindung unter „" + driveFolder
           + "“, wo Datenträger eingehängt werden, aber nicht auf einen Datenträger dort, sondern in den Ordner "
             "darunter. Was dort abgelegt würde, verdeckt jeder dort eingehängte Datenträger. Es wurde nichts "
             "geschrieben.";
}

}  // namespace

// A session or document without the base's recorded drive (saved before it was recorded, or
// written elsewhere) is checked and run with the drive pulled: no drive is taken from the folder
// where the drive is mounted (named in the file system table here) while it lies on the disk
// beneath, and nothing is made there, whether the base is named there, reached through a link onto
// it or through a bind mount of the bare mount folder (decided by where the folder lies on its file
// system, also once a drive is mounted over the mount folder since). With the drive there, the
// base takes its drive, through a bind of it too. A base chosen now records the drive it is on, so
// an ordinary folder below /mnt or /media on the disk is taken as chosen.
TEST(ResultBase, ABaseWithoutARecordedDriveTakesNoneFromAnEmptyMountFolder)
{
    enum class Where { aDriveFolder, belowMnt, belowMedia, aPlainFolder };
    // How the user named the base: at the mount folder, through a link to it, or through a bind
    // mount of it onto a folder of the home taken while the drive was absent (or once it was there).
    enum class Reached { atThePath, throughALink, throughABindTakenWithoutTheDrive, throughABindOfTheDrive };
    struct Case {
        const char* name;
        Where where;
        bool pulled;
        Reached reached;
        bool chosenNow;
        SortOperationMode mode;
        bool refused;
        // The place a document carries, taken where nothing told the mount folder as one (an
        // older build, another computer): recorded of the disk beneath.
        bool documentPlace = false;
    };
    const SortOperationMode copy = SortOperationMode::safeCopy;
    const SortOperationMode move = SortOperationMode::moveOriginals;
    using R = Reached;
    const Case cases[] = {
        {"pulled, safe copy", Where::aDriveFolder, true, R::atThePath, false, copy, true},
        {"pulled, move", Where::aDriveFolder, true, R::atThePath, false, move, true},
        {"pulled, safe copy, reached through a link", Where::aDriveFolder, true, R::throughALink, false, copy, true},
        {"pulled, move, reached through a link", Where::aDriveFolder, true, R::throughALink, false, move, true},
        {"mounted, move", Where::aDriveFolder, false, R::atThePath, false, move, false},
        {"mounted, move, reached through a link", Where::aDriveFolder, false, R::throughALink, false, move, false},
        {"pulled, move, reached through a bind mount", Where::aDriveFolder, true, R::throughABindTakenWithoutTheDrive,
         false, move, true},
        {"pulled, safe copy, reached through a bind mount", Where::aDriveFolder, true,
         R::throughABindTakenWithoutTheDrive, false, copy, true},
        // The bind still shows the disk beneath: the drive mounted since lies over another view of it.
        {"mounted after the bind was taken, move", Where::aDriveFolder, false, R::throughABindTakenWithoutTheDrive,
         false, move, true},
        {"mounted, move, reached through a bind mount of the drive", Where::aDriveFolder, false,
         R::throughABindOfTheDrive, false, move, false},
        {"a plain folder of the disk, not where drives are mounted", Where::aPlainFolder, true, R::atThePath, false,
         move, false},
        {"a plain folder of the disk, reached through a bind mount", Where::aPlainFolder, true,
         R::throughABindTakenWithoutTheDrive, false, move, false},
        {"a folder below /mnt on the disk, no drive recorded", Where::belowMnt, true, R::atThePath, false, move, true},
        {"a folder below /mnt on the disk, no drive recorded, reached through a bind mount", Where::belowMnt, true,
         R::throughABindTakenWithoutTheDrive, false, move, true},
        {"a folder below /mnt on the disk, chosen now", Where::belowMnt, true, R::atThePath, true, move, false},
        {"a folder below /media on the disk, chosen now, reached through a link", Where::belowMedia, true,
         R::throughALink, true, move, false},
        // Chosen now through the bind, the drive mounted after it was taken: the choice records no
        // drive of the disk beneath, and the run is refused as without a recorded one.
        {"mounted after the bind was taken, chosen now, move", Where::aDriveFolder, false,
         R::throughABindTakenWithoutTheDrive, true, move, true},
        {"pulled, chosen now through a bind mount, safe copy", Where::aDriveFolder, true,
         R::throughABindTakenWithoutTheDrive, true, copy, true},
        {"below /mnt, chosen now through a bind mount", Where::belowMnt, true, R::throughABindTakenWithoutTheDrive,
         true, move, true},
        {"mounted after the bind was taken, a document with a place, move", Where::aDriveFolder, false,
         R::throughABindTakenWithoutTheDrive, false, move, true, true},
        {"pulled, a document with a place, safe copy", Where::aDriveFolder, true, R::throughABindTakenWithoutTheDrive,
         false, copy, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive;
        TAVELIN_REQUIRE_DRIVE(drive);
        ScratchDir photos, home, etc;
        const bool onTheDisk = c.where == Where::belowMnt || c.where == Where::belowMedia;
        // Below /mnt or /media a folder of the disk stands where drives are mounted.
        const QString container = c.where == Where::belowMedia ? QStringLiteral("/media") : QStringLiteral("/mnt");
        const bool madeContainer = onTheDisk && !QFileInfo::exists(container) && QDir().mkpath(container);
        const std::shared_ptr<void> removeContainer(nullptr, [madeContainer, container](void*) {
            if (madeContainer)
                QDir().rmdir(container);
        });
        if (onTheDisk && Volumes::identity(container) != Volumes::identity(QStringLiteral("/"))) {
            ADD_FAILURE() << container.toStdString() << " is a mount of its own here: the row cannot be set up";
            continue;
        }
        std::optional<QTemporaryDir> diskFolder;
        if (onTheDisk) {
            diskFolder.emplace(container + QStringLiteral("/tavelin-XXXXXX"));
            ASSERT_TRUE(diskFolder->isValid());
        }
        const QString mountFolder = onTheDisk ? diskFolder->path() : home.mkdir(QStringLiteral("Stick"));
        const QString table =
            etc.write(QStringLiteral("fstab"),
                      c.where == Where::aDriveFolder
                          ? ("# drives\nUUID=1234 " + QFile::encodeName(mountFolder) + " ext4 noauto,user 0 2\n")
                          : QByteArray("# none\n"));
        Volumes::setFileSystemTablePathForTesting(table);
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        if (!onTheDisk) {
            ASSERT_TRUE(drive.plugIn(mountFolder));
            ASSERT_TRUE(QDir().mkpath(mountFolder + QStringLiteral("/Fotos")));
            ASSERT_TRUE(drive.pull());
        }
        // What the disk beneath holds: the mount folder, and the base made there by someone.
        ASSERT_TRUE(QDir().mkpath(mountFolder + QStringLiteral("/Fotos")));
        const QStringList beneath = entriesBelow(mountFolder);
        // The base as the user named it: at the mount folder, through a link in the home folder, or
        // through a folder of the home the mount folder is bound onto.
        const bool bound = c.reached == R::throughABindTakenWithoutTheDrive || c.reached == R::throughABindOfTheDrive;
        const QString named = c.reached == R::throughALink ? home.file(QStringLiteral("Stick-Link"))
                              : bound                      ? home.mkdir(QStringLiteral("Gebunden"))
                                                           : mountFolder;
        std::optional<BindMount> bind;
        if (c.reached == R::throughABindTakenWithoutTheDrive) {
            bind.emplace(mountFolder, named);
            TAVELIN_REQUIRE_MOUNT(*bind);
        }
        if (!c.pulled) {
            ASSERT_TRUE(drive.plugIn(mountFolder));
        }
        if (c.reached == R::throughALink) {
            ASSERT_TRUE(QFile::link(mountFolder, named));
        }
        if (c.reached == R::throughABindOfTheDrive) {
            bind.emplace(mountFolder, named);
            TAVELIN_REQUIRE_MOUNT(*bind);
        }
        const QString base = named + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};
        SortOptions options = optionsFor(result, c.mode);  // no place recorded
        if (c.documentPlace) {
            Volumes::setFileSystemTablePathForTesting(etc.write(QStringLiteral("fstab-elsewhere"), "# none\n"));
            options.chosenBase = StoragePreflight::chosenBasePlace(base);
            Volumes::setFileSystemTablePathForTesting(table);
            ASSERT_TRUE(options.chosenBase);
        }
        if (c.chosenNow) {
            options.chosenBase = StoragePreflight::chosenBasePlace(base);
            EXPECT_EQ(options.chosenBase.has_value(), c.reached != R::throughABindTakenWithoutTheDrive)
                << "a place taken of the disk beneath a mount folder";
        }

        // Through a bind of the bare mount folder the text says so, whatever is mounted there now.
        const QString refusal = c.reached == R::throughABindTakenWithoutTheDrive
                                    ? folderBeneathDriveFolderText(base, onTheDisk ? container : mountFolder)
                                    : driveFolderEmptyText(base);
        const StorageEstimate estimate = StoragePreflight::estimate(items, options, {});
        if (c.refused) {
            EXPECT_EQ(estimate.message, refusal);
            try {
                StoragePreflight::prepareResultFolder(options);
                ADD_FAILURE() << "made the result folder";
            } catch (const ResumableSortError& error) {
                EXPECT_EQ(error.description(), refusal);
            }
            const SortResult outcome = runOf(items, options, {});
            EXPECT_EQ(outcome.errors, QStringList{refusal});
            // Seen through the bind where there is one: it shows the disk beneath, a drive mounted since or not.
            EXPECT_EQ(entriesBelow(bound ? named : mountFolder), beneath) << "nothing written onto the disk beneath";
            EXPECT_EQ(FileSystem::fileSize(items[0].sourceURL), items[0].fileSize) << "the original in place";
        } else {
            EXPECT_TRUE(estimate.isSufficient) << estimate.message.toStdString();
            const SortResult outcome = runOf(items, options, {});
            EXPECT_EQ(outcome.errors, QStringList());
            EXPECT_EQ(outcome.organizedCount, 1);
            EXPECT_EQ(entriesBelow(result).filter(QStringLiteral("IMG_1.JPG")).size(), 1);
        }
        bind.reset();
        if (drive.pluggedIn()) {
            ASSERT_TRUE(drive.pull());
        }
    }
}

// The same in a home on btrfs, whose folders report their subvolume's device number, which the
// mount table lists for no mount: the home its subvolume mounted with subvol=, a folder of it bound
// there, or a snapshot of it in its place. A base reached through a bind of the bare mount folder
// in the home is refused, naming the mount folder, with nothing made beneath it, for a document
// without a recorded drive, once a drive is mounted on the mount folder since, and for a base
// chosen now through the bind (no place is taken of the disk beneath).
TEST(ResultBase, ABaseThroughABindOfABareMountFolderInABtrfsHomeTakesNoDrive)
{
    using H = HomeOnBtrfs;
    const SortOperationMode copy = SortOperationMode::safeCopy;
    const SortOperationMode move = SortOperationMode::moveOriginals;
    struct Case {
        const char* name;
        HomeOnBtrfs how;
        bool chosenNow;
        SortOperationMode mode;
        bool driveMountedSince = false;
    };
    const Case cases[] = {
        {"the subvolume, no drive recorded, move", H::subvolume, false, move},
        {"the subvolume, a drive mounted on the mount folder since, move", H::subvolume, false, move, true},
        {"the subvolume, chosen now through the bind, safe copy", H::subvolume, true, copy},
        {"a folder of it bound on the home, no drive recorded, move", H::boundFolderOfIt, false, move},
        {"a folder of it bound on the home, chosen now through the bind, safe copy", H::boundFolderOfIt, true, copy},
        {"a snapshot of it, no drive recorded, move", H::snapshotOfIt, false, move},
        {"a snapshot of it, chosen now through the bind, safe copy", H::snapshotOfIt, true, copy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir photos, dir, stick;
        const QString home = dir.mkdir(QStringLiteral("home"));
        const QString side = dir.mkdir(QStringLiteral("side"));
        const QString named = dir.mkdir(QStringLiteral("Gebunden"));
        BtrfsDrive drive;
        TAVELIN_REQUIRE_BTRFS(drive);
        std::optional<MountedFor> homeBind;
        ASSERT_NO_FATAL_FAILURE(mountHome(drive, c.how, home, side, {QStringLiteral("Stick/Fotos")}, homeBind));
        const QString mountFolder = home + QStringLiteral("/Stick");
        Volumes::setFileSystemTablePathForTesting(dir.write(
            QStringLiteral("fstab"), "UUID=1234 " + QFile::encodeName(mountFolder) + " ext4 noauto,user 0 2\n"));
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        const QStringList beneath = entriesBelow(mountFolder);
        const MountedFor bind(mountFolder, named);
        ASSERT_TRUE(bind.mounted());
        std::optional<MountedFor> driveThere;
        if (c.driveMountedSince) {
            driveThere.emplace(stick.path(), mountFolder);
            ASSERT_TRUE(driveThere->mounted());
        }
        const QString base = named + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};
        SortOptions options = optionsFor(result, c.mode);
        if (c.chosenNow) {
            options.chosenBase = StoragePreflight::chosenBasePlace(base);
            EXPECT_FALSE(options.chosenBase) << "a place taken of the disk beneath a mount folder";
        }

        const QString refusal = folderBeneathDriveFolderText(base, mountFolder);
        EXPECT_EQ(StoragePreflight::estimate(items, options, {}).message, refusal);
        try {
            StoragePreflight::prepareResultFolder(options);
            ADD_FAILURE() << "made the result folder";
        } catch (const ResumableSortError& error) {
            EXPECT_EQ(error.description(), refusal);
        }
        EXPECT_EQ(runOf(items, options, {}).errors, QStringList{refusal});
        EXPECT_EQ(entriesBelow(named), beneath) << "nothing written onto the disk beneath";
        EXPECT_EQ(FileSystem::fileSize(items[0].sourceURL), items[0].fileSize) << "the original in place";
    }
}

namespace {

// The mount table as read, with the mount on `folder` listed as another file system type and
// source: how a test puts a network share where it can only mount a local one.
std::function<QByteArray(const QByteArray&)> listedAs(const QString& folder, const QByteArray& type,
                                                      const QByteArray& source)
{
    const QByteArray point = QFile::encodeName(folder).replace(" ", "\\040");
    return [point, type, source](const QByteArray& table) {
        QList<QByteArray> lines = table.split('\n');
        for (QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype separator = fields.indexOf(QByteArray("-"));
            if (fields.size() < 5 || fields[4] != point || separator < 0 || separator + 3 > fields.size())
                continue;
            QList<QByteArray> rewritten = fields.mid(0, separator + 1);
            rewritten << type << source;
            rewritten += fields.mid(separator + 3);
            line = rewritten.join(' ');
        }
        return lines.join('\n');
    };
}

// A tmpfs mounted on a folder and unmounted again: a file system without a UUID, whose device
// number the system hands to the next one mounted.
class TmpfsOnFolder {
public:
    explicit TmpfsOnFolder(const QString& folder)
        : m_folder(QFile::encodeName(folder)),
          m_mounted(::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=2G") == 0)
    {
    }
    ~TmpfsOnFolder() { pull(); }
    TmpfsOnFolder(const TmpfsOnFolder&) = delete;
    TmpfsOnFolder& operator=(const TmpfsOnFolder&) = delete;
    bool mounted() const { return m_mounted; }
    void pull()
    {
        if (m_mounted)
            m_mounted = ::umount2(m_folder.constData(), 0) != 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted;
};

}  // namespace

// A drive without a UUID is told by its file system type and mount source together with the base
// folder's inode (and birth, where the system reports one), never by its device number alone:
// another share or another drive mounted at the base's path after the choice, the system handing
// it the same device number, is refused; the same share mounted again under another device number
// is recognised. A place recorded before the type and source were (an older session) is told by
// its device number and the folder's inode together: another drive under the device number is
// refused, the drive still there is recognised.
TEST(ResultBase, DrivesWithoutAUuidAreToldByTypeSourceAndFolderNotByDeviceNumber)
{
    enum class Then { anotherShare, anotherDrive, anotherDriveItsFoldersMadeAlike, theSameShareAgain, theShareStillThere };
    struct Case {
        const char* name;
        Then then;
        bool recordedBeforeTypeAndSource;
        bool kept;
    };
    const Case cases[] = {
        {"another share at the path", Then::anotherShare, false, false},
        {"another drive without a UUID at the path", Then::anotherDrive, false, false},
        // The base the first folder made on either: the same inode, only its birth tells them apart.
        {"another drive without a UUID at the path, its folders made alike", Then::anotherDriveItsFoldersMadeAlike,
         false, false},
        {"the same share at another device number", Then::theSameShareAgain, false, true},
        {"the share still there", Then::theShareStillThere, false, true},
        {"another drive under the recorded device number, a place of an older session", Then::anotherDrive, true,
         false},
        {"the share still there, a place of an older session", Then::theShareStillThere, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Netz"));
        const QString base = mountFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setMountTableRewriteForTesting({}); });
        // Another drive is a tmpfs as listed; the other rows a share.
        const bool aShare = c.then != Then::anotherDrive && c.then != Then::anotherDriveItsFoldersMadeAlike;
        if (aShare) {
            Volumes::setMountTableRewriteForTesting(listedAs(mountFolder, "nfs4", "server:/fotos"));
        }
        // A share whose folders carry no birth time, mounted through a new device each time.
        std::optional<LoopDrive> share;
        std::optional<TmpfsOnFolder> first;
        if (c.then == Then::theSameShareAgain) {
            share.emplace(false, false);
            TAVELIN_REQUIRE_DRIVE(*share);
            ASSERT_TRUE(share->plugIn(mountFolder));
        } else {
            first.emplace(mountFolder);
            TAVELIN_REQUIRE_MOUNT(*first);
        }
        ASSERT_TRUE(QDir().mkpath(base));
        SortOptions options = optionsFor(result);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        EXPECT_EQ(options.chosenBase->mountSource, aShare ? QStringLiteral("server:/fotos") : QStringLiteral("tmpfs"));
        EXPECT_EQ(options.chosenBase->fileSystemType, aShare ? QStringLiteral("nfs4") : QStringLiteral("tmpfs"));
        if (c.recordedBeforeTypeAndSource) {
            options.chosenBase->fileSystemType.reset();
            options.chosenBase->mountSource.reset();
        }
        const QString device = options.chosenBase->device;

        std::optional<TmpfsOnFolder> second;
        switch (c.then) {
        case Then::anotherShare:
        case Then::anotherDrive:
        case Then::anotherDriveItsFoldersMadeAlike:
            // Births are taken from a coarse clock: it must have ticked since the base was born, as
            // it has whenever a person swaps drives. Waited for on the first drive itself.
            for (bool ticked = false; !ticked;) {
                const QString probe = mountFolder + QStringLiteral("/Probe");
                ASSERT_TRUE(QDir().mkdir(probe));
                ticked = Volumes::folderIdentity(probe)->birthNanoseconds
                         != options.chosenBase->folderIdentity->birthNanoseconds;
                ASSERT_TRUE(QDir().rmdir(probe));
            }
            first->pull();
            ASSERT_FALSE(first->mounted());
            second.emplace(mountFolder);
            ASSERT_TRUE(second->mounted());
            // Its own folders: the base is not the first folder made on it, but where made alike.
            if (c.then != Then::anotherDriveItsFoldersMadeAlike) {
                ASSERT_TRUE(QDir().mkpath(mountFolder + QStringLiteral("/Musik")));
            }
            ASSERT_TRUE(QDir().mkpath(base));
            if (c.then == Then::anotherDriveItsFoldersMadeAlike) {
                ASSERT_EQ(Volumes::folderIdentity(base)->inode, options.chosenBase->folderIdentity->inode);
            }
            if (aShare) {
                Volumes::setMountTableRewriteForTesting(listedAs(mountFolder, "nfs4", "server:/andere"));
            }
            if (c.recordedBeforeTypeAndSource) {
                // The system hands the freed number to the next file system mounted, but another
                // mount on the machine may take it first: the place carries the number the drive
                // at the path has now, as if it had been handed on.
                const std::optional<Volumes::FileSystemPlace> now = Volumes::placeOf(base);
                ASSERT_TRUE(now);
                options.chosenBase->device = now->device;
            }
            break;
        case Then::theSameShareAgain: {
            ASSERT_TRUE(share->pull());
            ASSERT_TRUE(share->plugIn(mountFolder));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &st), 0);
            EXPECT_NE(QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)), device)
                << "another device number";
            break;
        }
        case Then::theShareStillThere: break;
        }
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};
        const StorageEstimate estimate = StoragePreflight::estimate(items, options, {});
        const SortResult outcome = runOf(items, options, {});
        if (c.kept) {
            EXPECT_TRUE(estimate.isSufficient) << estimate.message.toStdString();
            EXPECT_EQ(outcome.errors, QStringList());
            EXPECT_EQ(outcome.organizedCount, 1);
        } else {
            EXPECT_EQ(estimate.message, baseNotAttachedText(base));
            EXPECT_EQ(outcome.errors, QStringList{baseNotAttachedText(base)});
            EXPECT_FALSE(QFileInfo::exists(result)) << "nothing made on the other one";
        }
        if (share && share->pluggedIn()) {
            ASSERT_TRUE(share->pull());
        }
    }
}

// A drive with neither a UUID nor birth times (a share listed by its type and source, whose folders
// carry no birth time) cannot prove itself: two fresh such drives made alike give their folders the
// same inodes. Before the first run the base is known again only by the token Tavelin left in it
// when it was chosen; the result folder only by the token its marker was written with when it was
// made, compared before the first file. Where it is not there, or the session's place carries none
// (recorded before tokens were), the run is refused as a drive that cannot be told apart. A share
// of another source holding a folder of the same inode is refused by its source.
TEST(ResultBase, ADriveThatCannotProveItselfIsKnownAgainOnlyByTheMarkersToken)
{
    enum class Then { theSameDriveAgain, anotherDriveOfTheShare, anotherShare };
    enum class Moment { beforeTheFirstRun, afterTheFirstRecord };
    struct Case {
        const char* name;
        Then then;
        Moment moment;
        bool placeWithoutToken;
        Outcome outcome;
        // Listed as a share, its source the same at every plug; else as the drive it is, its source
        // the loop device it is plugged in through, another at every plug.
        bool listedAsShare = true;
    };
    using T = Then;
    using M = Moment;
    using O = Outcome;
    const Case cases[] = {
        {"the same drive again under another device name, before the first run", T::theSameDriveAgain,
         M::beforeTheFirstRun, false, O::kept, false},
        {"the same drive again under another device name, after the first record", T::theSameDriveAgain,
         M::afterTheFirstRecord, false, O::kept, false},
        {"the same drive again, before the first run", T::theSameDriveAgain, M::beforeTheFirstRun, false, O::kept},
        {"the same drive again, before the first run, its base chosen before tokens were", T::theSameDriveAgain,
         M::beforeTheFirstRun, true, O::baseNotMarked},
        {"another drive of the share, its folders made alike, before the first run", T::anotherDriveOfTheShare,
         M::beforeTheFirstRun, false, O::baseCannotBeToldApart},
        {"the same drive again, after the first record", T::theSameDriveAgain, M::afterTheFirstRecord, false, O::kept},
        {"the same drive again, its place recorded before tokens were", T::theSameDriveAgain, M::afterTheFirstRecord,
         true, O::cannotBeToldApart},
        {"another drive of the share, its folders made alike, after the first record", T::anotherDriveOfTheShare,
         M::afterTheFirstRecord, false, O::cannotBeToldApart},
        {"another share, a folder of the base's inode, before the first run", T::anotherShare, M::beforeTheFirstRun,
         false, O::notAttached},
        {"another share, a folder of the result's inode, after the first record", T::anotherShare,
         M::afterTheFirstRecord, false, O::unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive(false, false);
        TAVELIN_REQUIRE_DRIVE(drive);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Netz"));
        const QString base = mountFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setMountTableRewriteForTesting({}); });
        if (c.listedAsShare) {
            Volumes::setMountTableRewriteForTesting(listedAs(mountFolder, "nfs4", "server:/fotos"));
        }
        ASSERT_TRUE(drive.plugIn(mountFolder));
        ASSERT_TRUE(QDir().mkpath(base));
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1)),
            writePhoto(photos, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, photoBytes(2000, 2))};
        SortOptions options = optionsFor(result);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        ASSERT_FALSE(options.chosenBase->fileSystemUUID);
        ASSERT_TRUE(options.chosenBase->folderIdentity);
        ASSERT_FALSE(options.chosenBase->folderIdentity->birthNanoseconds) << "a drive without birth times";
        ASSERT_TRUE(options.chosenBase->markerToken) << "a token left at the choice";
        if (c.moment == M::beforeTheFirstRun && c.placeWithoutToken) {
            options.chosenBase->markerToken.reset();
        }
        ExecutionRecords records;
        if (c.moment == M::afterTheFirstRecord) {
            options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
            ASSERT_TRUE(options.madeResultFolder->markerToken);
            const SortResult first = runOf(items.mid(0, 1), options, records);
            ASSERT_EQ(first.errors, QStringList());
            records = recordsOf(first);
            if (c.placeWithoutToken) {
                // As an older version left them: no token in the place, none in the marker.
                options.madeResultFolder->markerToken.reset();
                const QString marker = result + QStringLiteral("/.tavelin-result");
                QFile file(marker);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                QList<QByteArray> lines = file.readAll().split('\n');
                file.close();
                lines.removeIf([](const QByteArray& line) { return line.startsWith("token: "); });
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_GT(file.write(lines.join('\n')), 0);
            }
        }
        ASSERT_TRUE(drive.pull());

        LoopDrive other(false, false);
        switch (c.then) {
        case T::theSameDriveAgain: ASSERT_TRUE(drive.plugIn(mountFolder)); break;
        case T::anotherDriveOfTheShare:
        case T::anotherShare:
            ASSERT_TRUE(other.plugIn(mountFolder));
            // The same folders, made in the same order: the same inodes. After the first record the
            // base's file of the choice is made alike too (a token of its own), then the result folder.
            ASSERT_TRUE(QDir().mkpath(base));
            if (c.moment == M::afterTheFirstRecord) {
                QFile alike(base + QStringLiteral("/.tavelin-base"));
                ASSERT_TRUE(alike.open(QIODevice::WriteOnly));
                ASSERT_GT(alike.write("token: 0123456789abcdef0123456789abcdef\n"), 0);
                alike.close();
                ASSERT_TRUE(QDir().mkpath(result));
            }
            if (c.then == T::anotherShare) {
                Volumes::setMountTableRewriteForTesting(listedAs(mountFolder, "nfs4", "server:/andere"));
            }
            break;
        }
        const QStringList atThePath = entriesBelow(mountFolder);
        const QString refusal = refusalOf(c.outcome, base, result, options, mountFolder);
        checkPrepareAndRun(items, options, records, refusal, mountFolder, atThePath, result);
        ASSERT_TRUE(drive.pull() && other.pull());
    }
}

// A drive with neither a UUID nor birth times chosen while it was read-only: no token could be left
// at the choice, so the run is refused saying just that and naming the way on, and writes nothing;
// the destination chosen again with the drive writable, the run goes on.
TEST(ResultBase, ABaseChosenWhereNoTokenCouldBeLeftNamesTheWayOn)
{
    LoopDrive drive(false, false);
    TAVELIN_REQUIRE_DRIVE(drive);
    ScratchDir photos, home;
    const QString mountFolder = home.mkdir(QStringLiteral("Netz"));
    const QString base = mountFolder + QStringLiteral("/Fotos");
    const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
    const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setMountTableRewriteForTesting({}); });
    Volumes::setMountTableRewriteForTesting(listedAs(mountFolder, "nfs4", "server:/fotos"));
    ASSERT_TRUE(drive.plugIn(mountFolder));
    ASSERT_TRUE(QDir().mkpath(base));
    const QList<PhotoItem> items{
        writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};
    const QByteArray point = QFile::encodeName(mountFolder);
    ASSERT_EQ(::mount("", point.constData(), "", MS_REMOUNT | MS_RDONLY, ""), 0);
    SortOptions options = optionsFor(result);
    options.chosenBase = StoragePreflight::chosenBasePlace(base);
    ASSERT_TRUE(options.chosenBase);
    EXPECT_FALSE(options.chosenBase->markerToken) << "a token left on a read-only drive";
    ASSERT_EQ(::mount("", point.constData(), "", MS_REMOUNT, ""), 0);
    checkPrepareAndRun(items, options, {}, baseNotMarkedText(base), mountFolder, entriesBelow(mountFolder), result);

    options.chosenBase = StoragePreflight::chosenBasePlace(base);
    ASSERT_TRUE(options.chosenBase && options.chosenBase->markerToken);
    checkPrepareAndRun(items, options, {}, {}, mountFolder, {}, result);
    ASSERT_TRUE(drive.pull());
}

// The result folder found at its path on its drive does not stand for its base: once the drive is
// mounted elsewhere and only the result folder is bound back at its path (onto the bare mount
// folder's tree), the base lies on the disk beneath and the run is refused, naming where the
// drive is, and writes nothing.
TEST(ResultBase, AResultFolderFoundAtItsPathIsTakenOnlyWhileItsBaseIsOnItsDriveToo)
{
    LoopDrive drive;
    TAVELIN_REQUIRE_DRIVE(drive);
    ChosenOnADrive at;
    ASSERT_NO_FATAL_FAILURE(chooseOnADrive(drive, at));
    auto& [photos, home, mountFolder, base, result, items, options] = at;
    const QString elsewhere = home.mkdir(QStringLiteral("Stick 2"));
    options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
    const SortResult first = runOf(items.mid(0, 1), options, {});
    ASSERT_EQ(first.errors, QStringList());
    const ExecutionRecords records = recordsOf(first);

    ASSERT_TRUE(drive.pull());
    ASSERT_TRUE(drive.plugIn(elsewhere));
    ASSERT_TRUE(QDir().mkpath(result));  // on the disk beneath
    const QByteArray bound = QFile::encodeName(result);
    ASSERT_EQ(::mount(QFile::encodeName(elsewhere + QStringLiteral("/Fotos/Tavelin – Hochzeit")).constData(),
                      bound.constData(), nullptr, MS_BIND, nullptr),
              0);
    const std::shared_ptr<void> unbind(nullptr, [bound](void*) { ::umount2(bound.constData(), 0); });
    const QStringList onTheDrive = entriesBelow(result);

    const QString expected = mountedElsewhereText(base, elsewhere, mountFolder);
    EXPECT_EQ(StoragePreflight::estimate(items, options, records).message, expected);
    EXPECT_EQ(runOf(items, options, records).errors, QStringList{expected});
    EXPECT_EQ(entriesBelow(result), onTheDrive) << "nothing written into the bound folder";
    ASSERT_EQ(::umount2(bound.constData(), 0), 0);
    ASSERT_TRUE(drive.pull());
}

// A base reached through a bind mount of a folder of its drive: once the bind is gone and the drive
// is at its own mount point, the refusal says where the folder is now.
TEST(ResultBase, ABoundBaseWhoseBindIsGoneIsNamedWhereItsDriveIsMounted)
{
    LoopDrive drive;
    TAVELIN_REQUIRE_DRIVE(drive);
    ScratchDir photos, home;
    const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
    const QString base = home.mkdir(QStringLiteral("Bilder"));
    ASSERT_TRUE(drive.plugIn(mountFolder));
    const QString onTheDrive = mountFolder + QStringLiteral("/Fotos");
    ASSERT_TRUE(QDir().mkpath(onTheDrive));
    ASSERT_EQ(::mount(QFile::encodeName(onTheDrive).constData(), QFile::encodeName(base).constData(), nullptr, MS_BIND,
                      nullptr),
              0);
    SortOptions options = optionsFor(base + QStringLiteral("/Tavelin – Hochzeit"));
    options.chosenBase = StoragePreflight::chosenBasePlace(base);
    ASSERT_EQ(::umount2(QFile::encodeName(base).constData(), 0), 0);
    ASSERT_TRUE(options.chosenBase);
    const QList<PhotoItem> items{
        writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1))};

    const QString expected = reachableElsewhereText(base, mountFolder, onTheDrive);
    EXPECT_EQ(StoragePreflight::estimate(items, options, {}).message, expected);
    EXPECT_EQ(runOf(items, options, {}).errors, QStringList{expected});
    EXPECT_EQ(entriesBelow(base), QStringList()) << "nothing made at the bind's folder";
    ASSERT_TRUE(drive.pull());
}

namespace {

// The folders of `result` the plan writes into, remade below the bare mount folder (the drive
// pulled) as an earlier build left them there, or as another drive at that place holds them, each
// with the temporary copy of a run stopped there.
void plantTreeBeneath(const QString& mountFolder, const QString& result, const SortExecutionPlan& plan)
{
    QDir().mkpath(result + QStringLiteral("/Sicherheitsablage"));
    for (const PlannedAction& action : plan.actions) {
        const QString folder = DurableIO::parentDirectory(action.destinationURL);
        QDir().mkpath(folder);
        QFile leftover(folder + QStringLiteral("/.tavelin-") + newUuidText() + QStringLiteral(".partial"));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFileInfo(mountFolder).isDir());
}

}  // namespace

// The drive goes (a lazy unmount) right after a file's folder was checked, while a tree of the
// result folder's name stands below the bare mount folder, on the first, a middle or the last file.
// Everything of the file goes where the folder was checked, through the folders held open: the
// bare mount folder keeps what it had, the run is never reported complete (also after the last
// file) and names the drive, and every resume with the drive back goes on to the end.
TEST(ResultBase, ATreeOfTheResultFolderBeneathTheDriveGetsNothingOfARun)
{
    enum class FileAt { beforeTheLock, first, middle, last };
    enum class Then { nothing, anIoError, aRenameAsOneVolume };
    struct Case {
        const char* name;
        FileAt at;
        SortOperationMode mode;
        Then then = Then::nothing;
    };
    const SortOperationMode copy = SortOperationMode::safeCopy;
    const SortOperationMode move = SortOperationMode::moveOriginals;
    const Case cases[] = {
        {"safe copy, first file", FileAt::first, copy},
        {"move, first file", FileAt::first, move},
        {"safe copy, middle file", FileAt::middle, copy},
        {"move, middle file", FileAt::middle, move},
        {"safe copy, last file", FileAt::last, copy},
        {"move, last file", FileAt::last, move},
        // Gone once the folder is held, before the lock, the marker and the date folders.
        {"safe copy, before the lock", FileAt::beforeTheLock, copy},
        // The copy fails once the drive is gone: the failure is told as the drive's.
        {"move, middle file, an I/O error", FileAt::middle, move, Then::anIoError},
        // A move the volume check takes for a rename: it never lands where the path leads now.
        {"move, middle file, taken for one volume", FileAt::middle, move, Then::aRenameAsOneVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive;
        TAVELIN_REQUIRE_DRIVE(drive);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
        const QString base = mountFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        QList<PhotoItem> items;
        for (int i = 1; i <= 3; ++i)
            items.append(
                writePhoto(photos, QStringLiteral("IMG_%1.JPG").arg(i), PhotoDecision::keep, photoBytes(1000 * i, i)));
        SortOptions options = optionsFor(result, c.mode);
        plantTreeBeneath(mountFolder, result, ResumableSortExecutor::buildPlan(items, options, {}));
        const QStringList beneath = entriesBelow(mountFolder);
        ASSERT_TRUE(drive.plugIn(mountFolder));
        ASSERT_TRUE(QDir().mkpath(base));
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        options.madeResultFolder = StoragePreflight::prepareResultFolder(options);

        const int pullAtFile = c.at == FileAt::beforeTheLock ? 0
                               : c.at == FileAt::first       ? 1
                               : c.at == FileAt::middle      ? 2
                                                             : 3;
        int checked = 0;
        ExecutionSeams seams;
        seams.checkpoint = [&](std::string_view point) {
            if (point == "resultFolderHeld" && pullAtFile == 0) {
                ASSERT_TRUE(drive.pullLazily());
            }
            if (point == "fileChecked" && ++checked == pullAtFile && drive.pluggedIn()) {
                ASSERT_TRUE(drive.pullLazily());
            }
            if (point == "synced" && c.then == Then::anIoError && !drive.pluggedIn())
                throw PosixError(EIO, result);
        };
        if (c.then == Then::aRenameAsOneVolume)
            seams.volumeIdentity = [](const QString&) { return std::optional(QStringLiteral("one volume")); };
        // Looked at while the run holds its lock, which goes with the run.
        QStringList beneathWhileLocked;
        const SortResult outcome = ResumableSortExecutor::execute(
            ResumableSortExecutor::buildPlan(items, options, {}), {},
            [&](const ExecutionRecord& record) {
                if (record.status != ExecutionActionStatus::completed)
                    beneathWhileLocked = entriesBelow(mountFolder);
            },
            {}, seams);
        const QString gone = resultFolderUnreachableText(result);
        // The file the drive went at lies on it, unless its copy failed.
        const int placed = c.then == Then::anIoError ? pullAtFile - 1 : pullAtFile;
        // Gone before any file, or after the last: the drive alone is named.
        const bool beforeOrAfterEveryFile = c.at == FileAt::last || c.at == FileAt::beforeTheLock;
        const QStringList expected{beforeOrAfterEveryFile ? gone : QStringLiteral("IMG_%1.JPG: ").arg(placed + 1) + gone};
        EXPECT_EQ(outcome.errors, expected) << "never complete, the drive named";
        EXPECT_EQ(outcome.organizedCount, placed) << "the file checked lies on the drive";
        EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";
        if (!beforeOrAfterEveryFile) {
            EXPECT_EQ(beneathWhileLocked, beneath) << "no lock taken on the disk beneath";
        }

        // The drive back: the resume goes on to the end, every photo once on the drive.
        ASSERT_TRUE(drive.plugIn(mountFolder));
        const SortResult resumed = runOf(items, options, recordsOf(outcome));
        EXPECT_EQ(resumed.errors, QStringList{});
        EXPECT_EQ(resumed.organizedCount + resumed.skippedCount, items.size());
        for (const PhotoItem& item : items) {
            const QString name = QFileInfo(item.sourceURL).fileName();
            EXPECT_EQ(entriesBelow(result).filter(name).size(), 1) << name.toStdString();
            EXPECT_EQ(QFile::exists(item.sourceURL), c.mode == copy) << name.toStdString();
        }
        ASSERT_TRUE(drive.pull());
        EXPECT_EQ(entriesBelow(mountFolder), beneath);
    }
}

// A resumed move proves the copy an interrupted run left on the drive before the original goes:
// by its digest, read through the folder held on the drive. The drive goes (a lazy unmount) right
// after the file's folder was checked; the copy on the drive was damaged meanwhile, and a copy
// equal to the original stands at its path below the bare mount folder. The damaged copy is not
// proven, the original stays, and the refusal names the drive.
TEST(ResultBase, AResumedMoveProvesTheCopyOnTheDriveNotWhatStandsAtItsPathNow)
{
    LoopDrive drive;
    TAVELIN_REQUIRE_DRIVE(drive);
    ChosenOnADrive at;
    ASSERT_NO_FATAL_FAILURE(chooseOnADrive(drive, at, SortOperationMode::moveOriginals, {PhotoDecision::keep}));
    auto& [photos, home, mountFolder, base, result, items, options] = at;
    const QByteArray bytes = photoBytes(1000, 1);
    options.madeResultFolder = StoragePreflight::prepareResultFolder(options);

    // The first run stops once the copy has its name, before the original goes.
    ExecutionSeams stopOnceNamed;
    stopOnceNamed.checkpoint = [](std::string_view point) {
        if (point == "placed")
            throw PosixError(EIO, QStringLiteral("/"));
    };
    const SortResult first = ResumableSortExecutor::execute(ResumableSortExecutor::buildPlan(items, options, {}), {},
                                                            [](const ExecutionRecord&) {}, {}, stopOnceNamed);
    const ExecutionRecords records = recordsOf(first);
    ASSERT_EQ(records.value(items[0].sourceURL).status, ExecutionActionStatus::pending);
    const QString copy = *records.value(items[0].sourceURL).destinationPath;
    ASSERT_TRUE(QFile::exists(items[0].sourceURL));
    {
        QFile damaged(copy);
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        ASSERT_TRUE(damaged.seek(100));
        ASSERT_EQ(damaged.write("XXXX"), 4);
    }
    ASSERT_TRUE(drive.pull());
    {
        // The same tree below the bare mount folder, holding a copy equal to the original.
        ASSERT_TRUE(QDir().mkpath(DurableIO::parentDirectory(copy)));
        QFile equal(copy);
        ASSERT_TRUE(equal.open(QIODevice::WriteOnly));
        ASSERT_EQ(equal.write(bytes), bytes.size());
    }
    const QStringList beneath = entriesBelow(mountFolder);
    ASSERT_TRUE(drive.plugIn(mountFolder));

    ExecutionSeams pullOnceChecked;
    pullOnceChecked.checkpoint = [&](std::string_view point) {
        if (point == "fileChecked" && drive.pluggedIn()) {
            ASSERT_TRUE(drive.pullLazily());
        }
    };
    const SortResult resumed = ResumableSortExecutor::execute(
        ResumableSortExecutor::buildPlan(items, options, records), {}, [](const ExecutionRecord&) {}, {},
        pullOnceChecked);
    EXPECT_FALSE(drive.pluggedIn());
    EXPECT_EQ(resumed.errors, QStringList{QStringLiteral("IMG_1.JPG: ") + resultFolderUnreachableText(result)});
    EXPECT_EQ(resumed.organizedCount, 0);
    EXPECT_EQ(FileSystem::fileSize(items[0].sourceURL), bytes.size()) << "the original stays";
    EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing of the run beneath the drive";
}

// An organize-and-trash run whose drive goes (a lazy unmount) as its trash transaction is
// prepared, a tree of the result folder's name below the bare mount folder: before the safety
// folder is made, before a safety copy, or right after a copy's rename with a byte-identical file
// at the copy's path beneath (the first of two, or the last). No safety folder and no copy land on
// the disk beneath, no copy is begun once the drive is gone, and no copy is vouched for by the file
// beneath: the preparation is refused with the drive named, and prepared again with the drive back
// it stages (or takes over) every copy on the drive. Both when the preparation holds the folder
// itself and when it is handed the run's folder.
TEST(ResultBase, ADriveGoneAsTheTrashIsPreparedGetsNoSafetyCopyElsewhere)
{
    struct Case {
        const char* name;
        const char* step;  // none: gone before the preparation starts
        int atEntry;       // the entry whose step it is; -1: the first step of that name
        bool identicalBeneath;
        bool handed = false;  // the run's held folder handed to the preparation
    };
    const Case cases[] = {
        {"before the preparation", nullptr, -1, false},
        {"before the safety folder is made", "before-safety-folder", -1, false},
        {"before a safety copy", "after-staging-intent", -1, false},
        {"right after the first copy's rename, the same bytes beneath", "after-stage-rename", 0, true},
        {"right after the last copy's rename, the same bytes beneath", "after-stage-rename", 1, true},
        {"before the preparation, the run's folder handed", nullptr, -1, false, true},
        {"before a safety copy, the run's folder handed", "after-staging-intent", -1, false, true},
        {"right after the last copy's rename, the run's folder handed", "after-stage-rename", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive;
        TAVELIN_REQUIRE_DRIVE(drive);
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
        const QString journalBase = home.mkdir(QStringLiteral("Sitzungen"));
        const QString base = mountFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1)),
            writePhoto(photos, QStringLiteral("IMG_2.JPG"), PhotoDecision::del, photoBytes(2000, 2)),
            writePhoto(photos, QStringLiteral("IMG_3.JPG"), PhotoDecision::del, photoBytes(3000, 3)),
        };
        SortOptions options = optionsFor(result, SortOperationMode::organizeAndTrash);
        plantTreeBeneath(mountFolder, result, ResumableSortExecutor::buildPlan(items, options, {}));
        const QStringList beneath = entriesBelow(mountFolder);
        ASSERT_TRUE(drive.plugIn(mountFolder));
        ASSERT_TRUE(QDir().mkpath(base));
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        auto held = std::make_shared<const StoragePreflight::HeldResultFolder>(
            StoragePreflight::prepareHeldResultFolder(options));
        options.madeResultFolder = held->place;
        const SortExecutionPlan plan = ResumableSortExecutor::buildPlan(items, options, {});
        ASSERT_FALSE(plan.deletionGroups.isEmpty());
        const SortResult organized =
            ResumableSortExecutor::executeOrganizationPhase(plan, {}, [](const ExecutionRecord&) {}, {}, {}, held);
        ASSERT_EQ(organized.errors, QStringList{});

        const QUuid session = QUuid::createUuid();
        QStringList beneathNow = beneath;
        if (!c.step) {
            ASSERT_TRUE(drive.pullLazily());
        }
        struct stat onTheDrive {};
        ASSERT_EQ(::stat(QFile::encodeName(result).constData(), &onTheDrive), 0);
        int entriesSeen = 0;
        QUuid lastBegun;
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            if (QByteArray(step) == "after-staging-intent")
                ++entriesSeen;
            const bool atEntry = c.atEntry < 0 || entriesSeen == c.atEntry + 1;
            if (c.step && QByteArray(step) == c.step && atEntry && drive.pluggedIn()) {
                ASSERT_TRUE(drive.pullLazily());
                lastBegun = entry.id;
                // The copy's own folder stands beneath too, as another drive there might hold it,
                // with the very bytes of the copy where a row says so.
                if (!entry.stagingURL.isEmpty()) {
                    QDir().mkpath(DurableIO::parentDirectory(entry.stagingURL));
                    if (c.identicalBeneath) {
                        ASSERT_TRUE(QFile::copy(entry.sourceURL, entry.stagingURL));
                    }
                    beneathNow = entriesBelow(mountFolder);
                }
            }
        });
        try {
            TrashTransactionCoordinator::prepare(session, plan.deletionGroups, options,
                                                 c.handed ? held.get() : nullptr, journalBase, AcceptingChecker(), {});
            ADD_FAILURE() << "prepared with the drive gone";
        } catch (const ResumableSortError& error) {
            EXPECT_EQ(error.description(), resultFolderUnreachableText(result));
        }
        hook.reset();
        EXPECT_FALSE(drive.pluggedIn());
        EXPECT_EQ(entriesBelow(mountFolder), beneathNow) << "nothing written onto the disk beneath";
        // No copy begun once the drive was gone: no entry after the one it went at has an intent.
        {
            DurableTrashJournal journal(journalBase, session);
            bool afterTheMoment = lastBegun.isNull() && c.step && QByteArray(c.step) != "after-staging-intent";
            for (const DurableTrashJournal::Record& record : journal.records()) {
                if (record.state == TrashTransactionState::stagingIntent) {
                    EXPECT_FALSE(afterTheMoment) << "a copy begun on a drive gone: "
                                                 << record.entry.sourceURL.toStdString();
                    afterTheMoment = afterTheMoment || record.entry.id == lastBegun;
                }
                // A copy is vouched for only as read on the drive it was written on.
                if (record.state == TrashTransactionState::stagedVerified) {
                    EXPECT_EQ(record.entry.stagingIdentity.value_or(FileIdentity{}).device,
                              std::uint64_t(onTheDrive.st_dev))
                        << "vouched for by another file: " << record.entry.sourceURL.toStdString();
                }
            }
        }

        // The drive back (the pulled one let go first): prepared again, every copy verified on it.
        held.reset();
        ASSERT_TRUE(drive.plugIn(mountFolder));
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(session, plan.deletionGroups, options,
                                                                               journalBase, AcceptingChecker(), {});
        ASSERT_EQ(prepared.entries.size(), 2);
        for (const TrashEntry& entry : prepared.entries) {
            EXPECT_EQ(entry.state, TrashTransactionState::stagedVerified);
            EXPECT_TRUE(FileSystem::isStrictlyInside(entry.stagingURL, result + QStringLiteral("/Sicherheitsablage")));
            EXPECT_EQ(readAll(entry.stagingURL), readAll(entry.sourceURL));
        }
        ASSERT_TRUE(drive.pull());
        EXPECT_EQ(entriesBelow(mountFolder), beneathNow);
    }
}

// The safety copies of an organize-and-trash run go once every original is in the trash, and only
// through the result folder held on the copies' drive and the folders below it, one name at a time:
// the drive gone by then (a lazy unmount, a tree of the result folder's name with the copies'
// folders below the bare mount folder), or a link where the session's safety folder or an entry's
// folder was, gets nothing removed where the paths lead now. Each copy stays for a person, named,
// and its original stays in the trash.
TEST(ResultBase, ADriveGoneOrALinkInAFoldersPlaceGetsNothingOfTheTrashCleanupRemovedElsewhere)
{
    enum class Then { theDriveGone, aLinkForTheSafetyFolder, aLinkForAnEntrysFolder };
    struct Case {
        const char* name;
        Then then;
    };
    const Case cases[] = {
        {"the drive gone", Then::theDriveGone},
        {"a link where the session's safety folder was", Then::aLinkForTheSafetyFolder},
        {"a link where an entry's folder was", Then::aLinkForAnEntrysFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive;
        TAVELIN_REQUIRE_DRIVE(drive);
        const PrivateTrashEnvironment trash;
        ChosenOnADrive at;
        ASSERT_NO_FATAL_FAILURE(chooseOnADrive(drive, at, SortOperationMode::organizeAndTrash,
                                               {PhotoDecision::keep, PhotoDecision::del, PhotoDecision::del}));
        const QString journalBase = at.home.mkdir(QStringLiteral("Sitzungen"));
        const QString elsewhere = at.mountFolder + QStringLiteral("/Anderswo");
        SortOptions& options = at.options;
        options.madeResultFolder = StoragePreflight::prepareResultFolder(options);
        const SortExecutionPlan plan = ResumableSortExecutor::buildPlan(at.items, options, {});
        ASSERT_EQ(ResumableSortExecutor::executeOrganizationPhase(plan, {}, [](const ExecutionRecord&) {}).errors,
                  QStringList{});
        const QUuid session = QUuid::createUuid();
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(session, plan.deletionGroups, options,
                                                                               journalBase, AcceptingChecker(), {});
        ASSERT_EQ(prepared.entries.size(), 2);
        const QString safetyFolder = at.result + QStringLiteral("/Sicherheitsablage/") + uuidText(session);
        const QString firstEntrysFolder = DurableIO::parentDirectory(prepared.entries.front().stagingURL);
        QList<TrashEntry> kept = prepared.entries;

        // Once the last original is in the trash, before the clean-up: what the paths lead to then.
        QString watched;
        QStringList watchedBefore;
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            if (QByteArray(step) != "after-trash-confirmed" || entry.id != prepared.entries.back().id)
                return;
            switch (c.then) {
            case Then::theDriveGone:
                ASSERT_TRUE(drive.pullLazily());
                for (const TrashEntry& each : prepared.entries)
                    ASSERT_TRUE(QDir().mkpath(DurableIO::parentDirectory(each.stagingURL)));
                watched = at.mountFolder;
                break;
            case Then::aLinkForTheSafetyFolder:
                ASSERT_TRUE(QDir().rename(safetyFolder, elsewhere));
                ASSERT_TRUE(QFile::link(elsewhere, safetyFolder));
                watched = elsewhere;
                break;
            case Then::aLinkForAnEntrysFolder:
                ASSERT_TRUE(QDir().rename(firstEntrysFolder, elsewhere));
                ASSERT_TRUE(QFile::link(elsewhere, firstEntrysFolder));
                watched = elsewhere;
                kept = {prepared.entries.front()};
                break;
            }
            watchedBefore = entriesBelow(watched);
        });
        // A link where a folder was keeps the copy below it for a person; the drive gone only stops
        // the clean-up naming it, nothing held in doubt.
        std::optional<TrashTransactionError> refusal;
        std::optional<ResumableSortError> driveGone;
        try {
            TrashTransactionCoordinator::commit(prepared, journalBase, FreedesktopTrashService(),
                                                FreedesktopTrashReceiptValidator(), {});
        } catch (const TrashTransactionError& error) {
            refusal = error;
        } catch (const ResumableSortError& error) {
            driveGone = error;
        }
        hook.reset();
        ASSERT_FALSE(watched.isEmpty()) << "the clean-up was reached";
        EXPECT_EQ(entriesBelow(watched), watchedBefore) << "nothing removed where the paths lead now";
        if (c.then == Then::theDriveGone) {
            EXPECT_EQ(driveGone ? driveGone->description() : QString(), resultFolderUnreachableText(at.result));
            for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, journalBase).entries)
                EXPECT_EQ(entry.state, TrashTransactionState::trashedConfirmed) << "no doubt journaled";
        } else {
            EXPECT_TRUE(refusal) << "committed with copies out of reach";
            if (refusal) {
                EXPECT_EQ(refusal->kind(), TrashTransactionError::Kind::transactionNeedsReview);
                EXPECT_EQ(refusal->payload(), QFileInfo(kept.front().sourceURL).fileName());
            }
        }

        // With the drive back (or through the link), every copy kept is there whole, its original in
        // the trash.
        if (!drive.pluggedIn()) {
            for (const TrashEntry& each : prepared.entries)
                ASSERT_TRUE(QDir(DurableIO::parentDirectory(each.stagingURL)).removeRecursively());
            ASSERT_TRUE(drive.plugIn(at.mountFolder));
        }
        for (const TrashEntry& entry : kept) {
            const QString name = QFileInfo(entry.sourceURL).fileName();
            EXPECT_EQ(FileIntegrity::sha256Hex(readAll(entry.stagingURL)), entry.sourceIdentity.sha256)
                << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(trash.trash() + QStringLiteral("/files/") + name)) << name.toStdString();
        }
        // The drive back (through another device): the clean-up goes on and ends.
        if (c.then == Then::theDriveGone) {
            EXPECT_NO_THROW(TrashTransactionCoordinator::commit(prepared, journalBase, FreedesktopTrashService(),
                                                                FreedesktopTrashReceiptValidator(), {}));
            for (const TrashEntry& entry : prepared.entries)
                EXPECT_FALSE(QFileInfo::exists(entry.stagingURL)) << entry.sourceURL.toStdString();
        }
        ASSERT_TRUE(drive.pull());
    }
}

// The trash commit reads the safety copies only through the result folder held on their drive. The
// drive gone (a lazy unmount, the very bytes of every copy at their paths below the bare mount
// folder) before the commit, or after the first original went to the trash: the commit is refused
// naming the drive, before anything (more) is journaled or moved, never blaming a copy as changed;
// the copies beneath are never read as the copies nor removed, and with the drive back every copy
// is on it whole. With the place the session recorded for the result folder, without one, and
// with the run's held folder handed to the commit.
TEST(ResultBase, ADriveGoneAsTheTrashIsCommittedMovesNothingMoreAndIsNamed)
{
    enum class Held { recordedPlace, preparationsPath, handed };
    struct Case {
        const char* name;
        Held held;
        bool afterTheFirstMove;
    };
    const Case cases[] = {
        {"before the commit, with the recorded place", Held::recordedPlace, false},
        {"before the commit, by the preparation's path", Held::preparationsPath, false},
        {"before the commit, the run's folder handed", Held::handed, false},
        {"after the first original's move, with the recorded place", Held::recordedPlace, true},
        {"after the first original's move, by the preparation's path", Held::preparationsPath, true},
        {"after the first original's move, the run's folder handed", Held::handed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDrive drive;
        TAVELIN_REQUIRE_DRIVE(drive);
        const PrivateTrashEnvironment trash;
        ChosenOnADrive at;
        ASSERT_NO_FATAL_FAILURE(chooseOnADrive(drive, at, SortOperationMode::organizeAndTrash,
                                               {PhotoDecision::keep, PhotoDecision::del, PhotoDecision::del}));
        const QString journalBase = at.home.mkdir(QStringLiteral("Sitzungen"));
        SortOptions& options = at.options;
        std::optional<StoragePreflight::HeldResultFolder> held = StoragePreflight::prepareHeldResultFolder(options);
        options.madeResultFolder = held->place;
        const SortExecutionPlan plan = ResumableSortExecutor::buildPlan(at.items, options, {});
        ASSERT_EQ(ResumableSortExecutor::executeOrganizationPhase(plan, {}, [](const ExecutionRecord&) {}).errors,
                  QStringList{});
        const QUuid session = QUuid::createUuid();
        const TrashPreparation prepared = TrashTransactionCoordinator::prepare(session, plan.deletionGroups, options,
                                                                               journalBase, AcceptingChecker(), {});
        ASSERT_EQ(prepared.entries.size(), 2);

        QStringList beneath;
        QList<QByteArray> copyBytes;
        for (const TrashEntry& entry : prepared.entries)
            copyBytes.append(readAll(entry.stagingURL));
        const auto pullWithCopiesBeneath = [&] {
            ASSERT_TRUE(drive.pullLazily());
            for (qsizetype i = 0; i < prepared.entries.size(); ++i) {
                const QString copy = prepared.entries[i].stagingURL;
                ASSERT_TRUE(QDir().mkpath(DurableIO::parentDirectory(copy)));
                QFile file(copy);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                ASSERT_EQ(file.write(copyBytes[i]), copyBytes[i].size());
            }
            beneath = entriesBelow(at.mountFolder);
        };
        if (!c.afterTheFirstMove) {
            ASSERT_NO_FATAL_FAILURE(pullWithCopiesBeneath());
        }
        const auto commit = [&] {
            switch (c.held) {
            case Held::recordedPlace:
                return TrashTransactionCoordinator::commit(prepared, options, journalBase, FreedesktopTrashService(),
                                                           FreedesktopTrashReceiptValidator(), {});
            case Held::preparationsPath:
                return TrashTransactionCoordinator::commit(prepared, journalBase, FreedesktopTrashService(),
                                                           FreedesktopTrashReceiptValidator(), {});
            case Held::handed:
                break;
            }
            return TrashTransactionCoordinator::commit(prepared, options, &*held, journalBase, FreedesktopTrashService(),
                                                       FreedesktopTrashReceiptValidator(), {});
        };
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            if (c.afterTheFirstMove && QByteArray(step) == "after-trash-confirmed"
                && entry.id == prepared.entries.front().id)
                pullWithCopiesBeneath();
        });
        try {
            commit();
            ADD_FAILURE() << "committed with the drive gone";
        } catch (const ResumableSortError& error) {
            EXPECT_EQ(error.description(), resultFolderUnreachableText(at.result));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused otherwise: " << error.what();
        }
        hook.reset();
        EXPECT_EQ(entriesBelow(at.mountFolder), beneath) << "nothing removed beneath";
        const TrashPreparation now = TrashTransactionCoordinator::reload(prepared, journalBase);
        EXPECT_EQ(now.entries[0].state,
                  c.afterTheFirstMove ? TrashTransactionState::trashedConfirmed : TrashTransactionState::stagedVerified);
        EXPECT_EQ(now.entries[1].state, TrashTransactionState::stagedVerified) << "no doubt journaled";
        EXPECT_EQ(QFileInfo::exists(prepared.entries[0].sourceURL), !c.afterTheFirstMove);
        EXPECT_TRUE(QFileInfo::exists(prepared.entries[1].sourceURL)) << "no original moved with its drive gone";

        // The drive back (the pulled one let go first): every copy still on it whole, for the commit
        // to go on from.
        held.reset();
        for (const TrashEntry& entry : prepared.entries)
            ASSERT_TRUE(QFile::remove(entry.stagingURL));
        ASSERT_TRUE(drive.plugIn(at.mountFolder));
        for (const TrashEntry& entry : prepared.entries) {
            EXPECT_EQ(FileIntegrity::sha256Hex(readAll(entry.stagingURL)), entry.sourceIdentity.sha256)
                << entry.sourceURL.toStdString();
        }
        // Back under another device number, the commit goes on and ends: every original in the
        // trash, every copy gone.
        try {
            if (c.held == Held::preparationsPath)
                TrashTransactionCoordinator::commit(prepared, journalBase, FreedesktopTrashService(),
                                                    FreedesktopTrashReceiptValidator(), {});
            else
                TrashTransactionCoordinator::commit(prepared, options, journalBase, FreedesktopTrashService(),
                                                    FreedesktopTrashReceiptValidator(), {});
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not taken up with the drive back: " << error.what();
        }
        for (const TrashEntry& entry : TrashTransactionCoordinator::reload(prepared, journalBase).entries) {
            EXPECT_EQ(entry.state, TrashTransactionState::stageCleaned) << entry.sourceURL.toStdString();
            EXPECT_FALSE(QFileInfo::exists(entry.sourceURL)) << entry.sourceURL.toStdString();
            EXPECT_FALSE(QFileInfo::exists(entry.stagingURL)) << entry.stagingURL.toStdString();
        }
        ASSERT_TRUE(drive.pull());
    }
}
