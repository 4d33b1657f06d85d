// A run writes only to the file system on which the result base lay when the user chose it, and,
// once its first run made the result folder, only into that folder on that file system. Each cell
// pairs what became of the drive holding the base with how far the session had come, and walks
// the storage check, what a run records before its first file and the run itself, as the view
// model calls them.
#include "SortFixture.h"
#include "support/DriveTexts.h"
#include "support/ScratchTmpfs.h"
#include "execution/FileSystem.h"
#include "execution/StoragePreflight.h"
#include "platform/DurableIO.h"

#include <gtest/gtest.h>

#include <QDirIterator>

#include <functional>
#include <memory>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// Every entry below `root`, hidden ones included, as paths relative to it.
QStringList entriesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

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

}  // namespace

TEST(ResultBase, RunsWriteOnlyToTheDriveTheBaseWasChosenOn)
{
    enum class Drive { mounted, pulled, mountedElsewhere, pluggedInAgain, anotherDrive };
    enum class Moment { beforeFirstRun, folderMadeNotRecorded, afterFirstRecord, finished };
    enum class Outcome { kept, notAttached, unreachable, mountedElsewhere };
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
        ScratchDir photos, home;
        const QString mountFolder = home.mkdir(QStringLiteral("Stick"));
        ASSERT_TRUE(drive.plugIn(mountFolder));
        const QString base = mountFolder + QStringLiteral("/Fotos");
        ASSERT_TRUE(QDir().mkpath(base));
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        const QList<PhotoItem> items{
            writePhoto(photos, QStringLiteral("IMG_1.JPG"), PhotoDecision::keep, photoBytes(1000, 1)),
            writePhoto(photos, QStringLiteral("IMG_2.JPG"), PhotoDecision::keep, photoBytes(2000, 2))};

        // What the session holds: the base's place from the choice, and the result folder's once a
        // run recorded it.
        SortOptions options = optionsFor(result);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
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

        QString refusal;
        switch (c.outcome) {
        case O::kept: break;
        case O::notAttached: refusal = baseNotAttachedText(base); break;
        case O::unreachable: refusal = resultFolderUnreachableText(result); break;
        case O::mountedElsewhere:
            refusal = options.madeResultFolder ? mountedElsewhereText(result, elsewhere, mountFolder)
                                               : mountedElsewhereText(base, elsewhere, mountFolder);
            break;
        }

        // The storage check.
        const StorageEstimate estimate = StoragePreflight::estimate(items, options, records);
        EXPECT_EQ(estimate.isSufficient, refusal.isEmpty()) << estimate.message.toStdString();
        if (!refusal.isEmpty()) {
            EXPECT_EQ(estimate.message, refusal);
        }

        // What a run records before its first file, then the run.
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
        ASSERT_TRUE(drive.pull() && (!other || other->pull()));
        EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";
        for (const PhotoItem& item : items)
            EXPECT_EQ(FileSystem::fileSize(item.sourceURL), item.fileSize) << "every original in place";
    }
}

// One step beyond the drive's states: a base that is the drive's mount point itself (its path is
// still a folder once the drive is pulled), a base reached through a link onto the drive (the link
// dangles once it is pulled), and a base not made yet on the drive (the run makes it). Each is kept
// while its drive is there, also plugged in again, and refused, making nothing, once it is pulled.
TEST(ResultBase, BasesThatAreAMountPointALinkOrNotYetMadeAreFoundOnlyOnTheirDrive)
{
    enum class Base { theMountPoint, throughALink, notYetMade };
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
        case Base::notYetMade: base = mountFolder + QStringLiteral("/Neu/Fotos"); break;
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

        const StorageEstimate estimate = StoragePreflight::estimate(items, options, {});
        const SortResult outcome = runOf(items, options, {});
        if (c.pulled) {
            EXPECT_EQ(estimate.message, baseNotAttachedText(base));
            EXPECT_THROW(StoragePreflight::prepareResultFolder(options), ResumableSortError);
            EXPECT_EQ(outcome.errors, QStringList{baseNotAttachedText(base)});
            EXPECT_EQ(entriesBelow(mountFolder), beneath) << "nothing written onto the disk beneath";
        } else {
            EXPECT_TRUE(estimate.isSufficient) << estimate.message.toStdString();
            EXPECT_EQ(outcome.errors, QStringList());
            EXPECT_EQ(outcome.organizedCount, 1);
            ASSERT_TRUE(drive.pull());
        }
    }
}
