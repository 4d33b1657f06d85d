// A drive pulled as a stick is pulled without eject, or a drive that loses power: its file system
// shut down at a system call of the run without writing out what was not synced, then mounted
// again. What a run recorded must be on the drive it came back as, and the next run goes on.

#include "SortFixture.h"
#include "execution/LockFile.h"
#include "execution/StoragePreflight.h"
#include "support/DriveTexts.h"
#include "support/ScratchTmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

namespace RSE = tavelin::ResumableSortExecutor;

constexpr int photoCount = 8;

enum class PullAt {
    afterAFilesRecord,   // the result drive, right after the third file's record
    afterCompleted,      // the result drive, right after the run reported its end
    atTheLock,           // the result drive, once the run's lock is taken
    atTheMarker,         // the result drive, while the result folder's marker is written
    atTheLastRemoval,    // the photo card, between the last original's unlink and its folder's sync
    atARenamesFirstSync, // a move within one drive: once the third photo's new folder is synced, before
                         // the folder it left is
};

struct Case {
    const char* name;
    SortOperationMode mode;
    PullAt at;
    bool photosOnTheResultDrive = false;  // a move within one drive: a rename
};

// Every photo the records call done lies at its name with its bytes; a move's original is gone.
void expectRecordsTrue(const QList<ExecutionRecord>& records, const QHash<QString, QByteArray>& contents, bool move)
{
    for (const ExecutionRecord& record : records) {
        if (record.status != ExecutionActionStatus::completed && record.status != ExecutionActionStatus::skipped)
            continue;
        SCOPED_TRACE(record.sourcePath.toStdString());
        ASSERT_TRUE(record.destinationPath);
        EXPECT_EQ(readAll(*record.destinationPath), contents.value(record.sourcePath)) << "the record vouches for it";
        if (move) {
            EXPECT_FALSE(QFile::exists(record.sourcePath)) << "a moved photo recorded done is not back at its source";
        }
    }
}

// `photoCount` photos IMG_1.JPG … decided "keep" in `folder`, the i-th holding `bytesOf(i)`: their
// items, and their bytes by path.
void writeKeptPhotos(const QString& folder, const std::function<QByteArray(int)>& bytesOf, QList<PhotoItem>& items,
                     QHash<QString, QByteArray>& contents)
{
    for (int i = 1; i <= photoCount; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i);
        const QByteArray bytes = bytesOf(i);
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        items.append(photoAt(folder, name, PhotoDecision::keep));
        contents.insert(items.last().sourceURL, bytes);
    }
}

}  // namespace

TEST(RealPull, WhatARunRecordedIsOnTheDriveThatComesBackAndTheNextRunGoesOn)
{
    const SortOperationMode copy = SortOperationMode::safeCopy;
    const SortOperationMode move = SortOperationMode::moveOriginals;
    const Case cases[] = {
        {"safe copy, after a file's record", copy, PullAt::afterAFilesRecord},
        {"move, after a file's record", move, PullAt::afterAFilesRecord},
        {"move within the drive, after a file's record", move, PullAt::afterAFilesRecord, true},
        {"safe copy, right after completed", copy, PullAt::afterCompleted},
        {"move, right after completed", move, PullAt::afterCompleted},
        {"safe copy, at the lock", copy, PullAt::atTheLock},
        {"move, at the lock", move, PullAt::atTheLock},
        {"safe copy, at the marker", copy, PullAt::atTheMarker},
        {"move, at the marker", move, PullAt::atTheMarker},
        {"move, the card at the last original's removal", move, PullAt::atTheLastRemoval},
        {"move within the drive, between a rename's two syncs", move, PullAt::atARenamesFirstSync, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir home;  // before the drives, which are pulled from its folders first
        LoopDrive stick(true, true, /*withJournal=*/true);
        LoopDrive card(true, true, /*withJournal=*/true);
        TAVELIN_REQUIRE_DRIVE(stick);
        TAVELIN_REQUIRE_DRIVE(card);
        const QString stickFolder = home.mkdir(QStringLiteral("Stick"));
        const QString cardFolder = home.mkdir(QStringLiteral("Karte"));
        if (!stick.plugIn(stickFolder) || !card.plugIn(cardFolder))
            GTEST_SKIP() << "cannot mount an ext4 image through a loop device here; skipping this scenario";
        const QString photoFolder = (c.photosOnTheResultDrive ? stickFolder : cardFolder) + QStringLiteral("/DCIM");
        const QString base = stickFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        ASSERT_TRUE(QDir().mkpath(photoFolder));
        ASSERT_TRUE(QDir().mkpath(base));
        QList<PhotoItem> items;
        QHash<QString, QByteArray> contents;
        ASSERT_NO_FATAL_FAILURE(writeKeptPhotos(
            photoFolder, [](int i) { return photoBytes(i % 3 == 0 ? RSE::blockSize + 7 * i : 1000 * i, i); }, items,
            contents));
        // The photos and the base are on both drives before anything is pulled.
        for (const QString& folder : {stickFolder, cardFolder}) {
            const UniqueFd drive(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_EQ(::syncfs(drive.get()), 0);
        }
        SortOptions options = optionsFor(result, c.mode);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);

        LoopDrive& pulled = c.at == PullAt::atTheLastRemoval ? card : stick;
        const QString pulledFolder = c.at == PullAt::atTheLastRemoval ? cardFolder : stickFolder;
        const auto pull = [&] {
            if (pulled.pluggedIn()) {
                ASSERT_TRUE(pulled.pullLosingWhatWasNotSynced());
            }
        };

        // The result folder made and its marker left as the view model does before the run: a
        // refusal there ends the attempt; any other failure lets the run start and say why.
        QStringList errors;
        bool refusedBeforeTheRun = false;
        try {
            options.madeResultFolder = StoragePreflight::prepareResultFolder(options, [&](std::string_view point) {
                if (c.at == PullAt::atTheMarker && point == "markerWritten")
                    pull();
            });
        } catch (const ResumableSortError& refusal) {
            errors.append(refusal.description());
            refusedBeforeTheRun = true;
        } catch (const PosixError&) {
        }

        // Where each photo goes, planned while the result folder holds none.
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        QList<ExecutionRecord> records;
        int unlinked = 0;
        int renamesSynced = 0;
        QList<PlannedAction> placedWhenPulled;
        ExecutionSeams seams;
        seams.checkpoint = [&](std::string_view point) {
            if ((c.at == PullAt::atTheLock && point == "locked")
                || (c.at == PullAt::atTheLastRemoval && point == "originalUnlinked" && ++unlinked == photoCount)
                || (c.at == PullAt::atARenamesFirstSync && point == "destinationSynced" && ++renamesSynced == 3)) {
                for (const PlannedAction& action : plan.actions) {
                    if (QFile::exists(action.destinationURL))
                        placedWhenPulled.append(action);
                }
                pull();
            }
        };
        if (!refusedBeforeTheRun) {
            const SortResult outcome = RSE::execute(
                plan, {},
                [&](const ExecutionRecord& record) {
                    records.append(record);
                    if (c.at == PullAt::afterAFilesRecord && records.size() == 3)
                        pull();
                },
                {}, seams);
            errors = outcome.errors;
        }
        if (c.at == PullAt::afterCompleted) {
            EXPECT_EQ(errors, QStringList{});
            pull();
        }
        ASSERT_FALSE(pulled.pluggedIn()) << "pulled at its moment";
        if (c.at == PullAt::atTheLock) {
            // Gone before the first file: the drive is the reason, named as such.
            EXPECT_EQ(errors, QStringList{resultFolderUnreachableText(result)});
        }
        for (const QString& error : errors) {
            EXPECT_FALSE(error.contains(QStringLiteral("Es wurde nichts geschrieben.")))
                << "something was written: " << error.toStdString();
        }
        if (c.at != PullAt::afterCompleted) {
            EXPECT_FALSE(errors.isEmpty()) << "a run whose drive went is not complete";
        }

        // The drive back, as a stick plugged in again.
        ASSERT_TRUE(pulled.plugIn(pulledFolder));
        expectRecordsTrue(records, contents, c.mode == move);
        QStringList complete{QStringLiteral(".tavelin-result")};
        for (const PlannedAction& action : plan.actions)
            complete.append(action.destinationURL.mid(result.size() + 1));
        complete.sort();
        if (c.at == PullAt::afterCompleted) {
            EXPECT_EQ(filesBelow(result), complete) << "a run that said it was done left nothing else behind";
        }
        if (c.at == PullAt::atARenamesFirstSync) {
            // Each photo renamed so far had the folder it went into synced, the last one just now:
            // it is there, whatever became of the folder it left.
            EXPECT_EQ(placedWhenPulled.size(), 3);
            for (const PlannedAction& action : placedWhenPulled) {
                EXPECT_EQ(readAll(action.destinationURL), contents.value(action.item.sourceURL))
                    << "a rename whose new folder was synced is lost: " << action.destinationURL.toStdString();
            }
        }
        if (c.at == PullAt::atTheLock) {
            EXPECT_EQ(LockFile::readPID(result + QStringLiteral("/.tavelin.lock")), qint32(::getpid()))
                << "the lock counted once its owner was on the drive";
        }

        // The next run (the resume with what was recorded) goes on to the end.
        ExecutionRecords recorded;
        for (const ExecutionRecord& record : records)
            recorded.insert(record.sourcePath, record);
        const SortResult resumed =
            RSE::execute(RSE::buildPlan(items, options, recorded), {}, [](const ExecutionRecord&) {});
        EXPECT_EQ(resumed.errors, QStringList{});
        EXPECT_EQ(resumed.organizedCount + resumed.skippedCount, photoCount);

        // Every photo once, whole, at its name; nothing else of Tavelin's but the marker.
        for (const PlannedAction& action : plan.actions) {
            EXPECT_EQ(readAll(action.destinationURL), contents.value(action.item.sourceURL))
                << action.destinationURL.toStdString();
            EXPECT_EQ(QFile::exists(action.item.sourceURL), c.mode == copy) << action.item.sourceURL.toStdString();
        }
        EXPECT_EQ(filesBelow(result), complete) << "no lock, no temporary file left";
        EXPECT_EQ(filesBelow(photoFolder).size(), c.mode == copy ? photoCount : 0) << "no leftover beside the photos";
    }
}

// A move within one drive renames each original into its date folder and syncs both folders. On
// a drive where each folder reaches the medium only on its own sync (a card's FAT; here an ext4
// without a journal), a power cut after the first sync keeps the photo in its new folder, and one
// after "completed" finds each photo in its new folder only.
TEST(RealPull, AMoveWithinADriveWhoseFoldersReachTheMediumEachOnItsOwnSyncLeavesEachPhotoOnceWhereItWent)
{
    struct Row {
        const char* name;
        int pullAtRename;  // pulled once this rename's new folder is synced; 0: right after "completed"
    };
    for (const Row& row : {Row{"between the third rename's two syncs", 3}, Row{"right after completed", 0}}) {
        SCOPED_TRACE(row.name);
        ScratchDir home;
        LoopDrive stick(true, true, /*withJournal=*/false);
        TAVELIN_REQUIRE_DRIVE(stick);
        const QString stickFolder = home.mkdir(QStringLiteral("Stick"));
        if (!stick.plugIn(stickFolder))
            GTEST_SKIP() << "cannot mount an ext4 image through a loop device here; skipping this scenario";
        const QString photoFolder = stickFolder + QStringLiteral("/DCIM");
        const QString base = stickFolder + QStringLiteral("/Fotos");
        const QString result = base + QStringLiteral("/Tavelin – Hochzeit");
        ASSERT_TRUE(QDir().mkpath(photoFolder));
        ASSERT_TRUE(QDir().mkpath(base));
        QList<PhotoItem> items;
        QHash<QString, QByteArray> contents;
        ASSERT_NO_FATAL_FAILURE(
            writeKeptPhotos(photoFolder, [](int i) { return photoBytes(1000 * i, i); }, items, contents));
        {
            const UniqueFd drive(
                ::open(QFile::encodeName(stickFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_EQ(::syncfs(drive.get()), 0);
        }
        SortOptions options = optionsFor(result, SortOperationMode::moveOriginals);
        options.chosenBase = StoragePreflight::chosenBasePlace(base);
        ASSERT_TRUE(options.chosenBase);
        options.madeResultFolder = StoragePreflight::prepareResultFolder(options);

        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        QList<PlannedAction> placed;
        int renamesSynced = 0;
        ExecutionSeams seams;
        seams.checkpoint = [&](std::string_view point) {
            if (point == "destinationSynced" && ++renamesSynced == row.pullAtRename) {
                for (const PlannedAction& action : plan.actions) {
                    if (QFile::exists(action.destinationURL))
                        placed.append(action);
                }
                ASSERT_TRUE(stick.pullLosingWhatWasNotSynced());
            }
        };
        const SortResult outcome = RSE::execute(plan, {}, [](const ExecutionRecord&) {}, {}, seams);
        if (row.pullAtRename == 0) {
            ASSERT_EQ(outcome.errors, QStringList{});
            placed = plan.actions;
            ASSERT_TRUE(stick.pullLosingWhatWasNotSynced());
        }
        ASSERT_EQ(placed.size(), row.pullAtRename == 0 ? photoCount : row.pullAtRename);

        ASSERT_TRUE(stick.plugIn(stickFolder));
        for (const PlannedAction& action : placed) {
            SCOPED_TRACE(action.item.sourceURL.toStdString());
            EXPECT_EQ(readAll(action.destinationURL), contents.value(action.item.sourceURL))
                << "a photo renamed into a synced folder is lost";
            if (row.pullAtRename == 0) {
                EXPECT_FALSE(QFile::exists(action.item.sourceURL)) << "a moved photo is back at its source";
            }
        }
    }
}
