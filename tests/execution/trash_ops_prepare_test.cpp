// Prepare and the safety copies: layout, journal, progress, resuming what an earlier run left,
// and every way it must stop without touching an original.

#include "trash_ops_world.h"

#include "execution/ResumableSortError.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"
#include "platform/UuidText.h"

#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

using State = TrashTransactionState;
using Kind = TrashTransactionError::Kind;

// Thrown from a step hook: not a std::exception, so no failure path sees it, like a crash.
struct SimulatedCrash {};

// Returns raw bytes, because the contents compared here are mostly random and not text.
QByteArray contentOf(const QString& path)
{
    return DurableIO::readFile(path);
}

}  // namespace

TEST(TrashOpsPrepare, StagesVerifiedCopiesInTheSafetyFolderAndJournalsEachStep)
{
    TrashWorld world;
    // The copy reports after 4 MiB, so this file takes two blocks: 4194304 bytes and then the
    // remaining 1048593.
    const QByteArray jpeg = randomBytes(5 * 1024 * 1024 + 17, 1);  // more than one copy block
    world.addSource(QStringLiteral("IMG_1.JPG"), jpeg);
    world.addSource(QStringLiteral("IMG_1.CR2"), randomBytes(1000, 2));
    world.addSource(QStringLiteral("IMG_1.xmp"), "<xmp/>");
    // Has the same file name as a member of the first group. The copies cannot clash because each
    // entry has a folder of its own below its group's folder.
    world.addSource(QStringLiteral("Tag 2/IMG_1.JPG"), "same name, other folder");
    world.addSource(QStringLiteral("leer.JPG"), {});
    const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.xmp")},
                                                   {QStringLiteral("Tag 2/IMG_1.JPG")},
                                                   {QStringLiteral("leer.JPG")}});
    QList<SortProgress> reports;
    const TrashPreparation prepared = world.prepare(groups, &reports);

    const QString root = world.destinationRoot() + QStringLiteral("/Sicherheitsablage/") + uuidText(world.sessionID()) + QLatin1Char('/');
    EXPECT_EQ(prepared.stagingRoot, root);
    EXPECT_EQ(prepared.sessionID, world.sessionID());
    // Originals and safety copies of this world share one volume; the test with two mounted
    // volumes covers the opposite.
    EXPECT_TRUE(prepared.sameVolumeAsSource);
    ASSERT_EQ(prepared.entries.size(), 5);
    for (int i = 0; i < prepared.entries.size(); ++i) {
        const TrashEntry& entry = prepared.entries[i];
        // Maps the flat entry list back to the groups. Entries 0 to 2 are the three members of
        // group 0, entry 3 belongs to group 1 and entry 4 to group 2.
        const int groupIndex = i < 3 ? 0 : i - 2;
        SCOPED_TRACE(entry.sourceURL.toStdString());
        EXPECT_EQ(entry.groupID, groups[groupIndex].id);
        EXPECT_EQ(entry.sourceURL, groups[groupIndex].members[i < 3 ? i : 0].sourceURL);
        EXPECT_EQ(entry.stagingURL, root + uuidText(entry.groupID) + QLatin1Char('/') + uuidText(entry.id) + QLatin1Char('/')
                                        + TrashFileOps::fileName(entry.sourceURL));
        EXPECT_EQ(entry.state, State::stagedVerified);
        ASSERT_TRUE(entry.stagingIdentity);
        // The hash recorded for the copy must equal the one taken of the original; the next check
        // compares the bytes on disk as well.
        EXPECT_EQ(entry.stagingIdentity->sha256, entry.sourceIdentity.sha256);
        EXPECT_EQ(contentOf(entry.stagingURL), contentOf(entry.sourceURL));
        EXPECT_EQ(modeOf(entry.stagingURL), 0600u);
        EXPECT_FALSE(pathExists(entry.stagingURL + QStringLiteral(".partial")));
        // The order is the rule that resuming builds on: the intent is journaled before the copy
        // is made and the verified state after it. A record of stagedVerified therefore implies a
        // finished copy.
        EXPECT_EQ(world.statesOf(entry.id), (QStringList{QStringLiteral("planned"), QStringLiteral("stagingIntent"), QStringLiteral("stagedVerified")}));
    }
    // The sizes are 5242897 for the large file, 1000 for the raw file, 6 for "<xmp/>", 23 for the
    // text and 0 for the empty file, 5243926 in all.
    EXPECT_EQ(prepared.totalBytes(), jpeg.size() + 1000 + 6 + 23);
    // The lock belongs to the running operation. If it remained after a normal return, it would
    // suggest that one is still active.
    EXPECT_FALSE(pathExists(world.journalBase() + QStringLiteral("/active-trash.lock")));

    // One report per copied block, bytes growing to the total; the empty file sends none.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.front().phase, SortPhase::copying);
    EXPECT_EQ(reports.front().currentFilename, QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(reports.front().completedBytes, 4 * 1024 * 1024);
    EXPECT_EQ(reports.back().completedBytes, prepared.totalBytes());
    // The last report is sent during the fourth file, when three are complete. The empty fifth
    // file has no block and so no report that could raise the number.
    EXPECT_EQ(reports.back().completedFiles, 3);
    EXPECT_EQ(reports.back().totalFiles, 5);
    for (const SortProgress& report : reports)
        EXPECT_EQ(report.totalBytes, prepared.totalBytes());
    EXPECT_EQ(reports.size(), 5);  // 2 blocks + CR2 + xmp + Tag 2
    for (const SortProgress& report : reports)
        EXPECT_NE(report.currentFilename, QStringLiteral("leer.JPG"));
}

TEST(TrashOpsPrepare, DecomposedNameGetsAPrecomposedSafetyCopyName)
{
    TrashWorld world;
    // The name holds a plain "e" followed by the combining accent U+0301. The copy's name must
    // hold the single character U+00E9, which is C3 A9 in UTF-8.
    const QString decomposed = QStringLiteral("Cafe\u0301.JPG");
    world.addSource(decomposed, "cafe");
    const TrashPreparation prepared = world.prepare(world.groups({{decomposed}}));
    ASSERT_EQ(prepared.entries.size(), 1);
    const QString folder = DurableIO::parentDirectory(prepared.entries[0].stagingURL);
    // Reads the name back from the folder, so the bytes on disk are compared and not the path the
    // entry claims.
    EXPECT_EQ(QFile::encodeName(QDir(folder).entryList(QDir::Files).value(0)), QByteArray("Caf\xc3\xa9.JPG"));
}

TEST(TrashOpsPrepare, SecondPrepareTakesOverWhatTheFirstLeft)
{
    // Each case crashes (or fails) the first prepare at one point, changes the disk as a person or
    // a crash might, and says what the second prepare must do.
    struct Case {
        const char* name;
        const char* crashStep;                   // nullptr: the first prepare runs through
        std::function<void(const TrashEntry&)> between;  // applied to the first entry after the first run
        const char* expectedLastState;           // of the first entry after the second prepare
        std::optional<Kind> expectedError;
        bool copyMustBeTheAdoptedOne;
        // The first prepare fails there (journaled failed) instead of crashing, as a drive pulled
        // right after the rename makes it fail.
        bool fails;
    };
    // One more byte changes both size and hash, so the copy no longer matches what was recorded
    // for the original.
    const auto changeCopy = [](const TrashEntry& e) {
        QFile f(e.stagingURL);
        (void)f.open(QIODevice::Append);
        f.write("x");
    };
    // The cases differ in how far the journal got. A copy found after stagingIntent may be the
    // transaction's own and is adopted if it matches the original. A file at the final name of an
    // entry that is merely planned cannot be, so it counts as a collision.
    const Case cases[] = {
        {"crash after the planned record", "after-planned", {}, "stagedVerified", {}, false, false},
        {"crash during the copy leaves a partial", "after-staging-intent",
         [](const TrashEntry& e) { QFile f(e.stagingURL + QStringLiteral(".partial")); (void)f.open(QIODevice::WriteOnly); f.write("half"); },
         "stagedVerified", {}, false, false},
        {"crash after the rename adopts the copy", "after-stage-rename", {}, "stagedVerified", {}, true, false},
        {"adopted copy that was changed needs review", "after-stage-rename", changeCopy, "needsReview",
         Kind::stagingCollision, false, false},
        {"failure after the rename: the transaction's own copy is taken over", "after-stage-rename", {},
         "stagedVerified", {}, true, true},
        {"failure after the rename, the copy changed since: needs review", "after-stage-rename", changeCopy,
         "needsReview", Kind::stagingCollision, false, true},
        {"foreign file at the final name of a planned entry", "after-planned",
         [](const TrashEntry& e) { QDir().mkpath(DurableIO::parentDirectory(e.stagingURL)); QFile f(e.stagingURL); (void)f.open(QIODevice::WriteOnly); f.write("foreign"); },
         "planned", Kind::stagingCollision, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        world.addSource(QStringLiteral("IMG_2.JPG"), randomBytes(3000, 3));
        const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_2.JPG")}});
        TrashEntry first;
        std::optional<TrashSteps::HookForTesting> hook;
        // Remembers the entry at each step, so after the throw "first" holds it as it was at the
        // point of the crash, with its id and staging path.
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            first = entry;
            // A PosixError takes the ordinary failure path and is journaled as failed.
            // SimulatedCrash passes that path by and leaves the journal at its last record.
            if (c.crashStep && QByteArray(step) == c.crashStep && c.fails)
                throw PosixError(EIO, entry.stagingURL);
            if (c.crashStep && QByteArray(step) == c.crashStep)
                throw SimulatedCrash{};
        });
        if (c.fails) {
            EXPECT_THROW(world.prepare(groups), PosixError);
            EXPECT_EQ(world.lastStateOf(first.id), QStringLiteral("failed"));
        } else {
            EXPECT_THROW(world.prepare(groups), SimulatedCrash);
        }
        // The hook has to go before the second prepare, which would otherwise stop at the same
        // step again.
        hook.reset();
        if (c.between)
            c.between(first);
        // Taken after the disk was changed and before the second prepare, so it identifies the
        // copy that prepare finds.
        const quint64 inodeBefore = inodeOf(first.stagingURL);
        const QByteArray atFinalName = pathExists(first.stagingURL) ? contentOf(first.stagingURL) : QByteArray();

        if (c.expectedError) {
            const auto error = trashErrorOf([&] { world.prepare(groups); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), *c.expectedError);
            EXPECT_EQ(error->payload(), QStringLiteral("IMG_2.JPG"));
            EXPECT_EQ(contentOf(first.stagingURL), atFinalName) << "what lies at the final name is never touched";
        } else {
            const TrashPreparation prepared = world.prepare(groups);
            ASSERT_EQ(prepared.entries.size(), 1);
            // The same id shows that the entry was continued from the journal instead of being
            // planned anew.
            EXPECT_EQ(prepared.entries[0].id, first.id);
            EXPECT_EQ(contentOf(first.stagingURL), contentOf(first.sourceURL));
            EXPECT_FALSE(pathExists(first.stagingURL + QStringLiteral(".partial")));
            if (c.copyMustBeTheAdoptedOne) {
                // A copy made again would be a new file with another inode, even if its content
                // were equal. The same inode proves that the existing one was taken over.
                EXPECT_EQ(inodeOf(first.stagingURL), inodeBefore);
            }
        }
        // With the foreign file the last state stays "planned": that collision stops the prepare
        // without a new record, while a changed copy is journaled as needsReview.
        EXPECT_EQ(world.lastStateOf(first.id), QString::fromLatin1(c.expectedLastState));
        if (QByteArray(c.expectedLastState) == "needsReview") {
            EXPECT_EQ(world.journalLines().back().message, QStringLiteral("Vorhandenes Stagingziel stimmt nicht mit dem Original überein."));
            // The state is sticky. A third prepare does not look at the copy again but refuses
            // because of the journaled needsReview.
            const auto again = trashErrorOf([&] { world.prepare(groups); });
            ASSERT_TRUE(again);
            EXPECT_EQ(again->kind(), Kind::transactionNeedsReview);
        }
        EXPECT_TRUE(pathExists(first.sourceURL));
    }
}

// Shows in which order the obstacles are found. In each case the journal may hold planned records
// at most, so nothing has been copied, and the lock must be released again.
TEST(TrashOpsPrepare, StopsBeforeCopyingWhatCannotSafelyGoToTheTrash)
{
    struct Case {
        const char* name;
        std::function<QList<QStringList>(TrashWorld&)> setUp;
        Kind expected;
        QString payload;
        int expectedPlanned;  // entries journaled before the stop
    };
    const Case cases[] = {
        {"group with a validation error after a good group",
         [](TrashWorld& w) {
             // The empty second list becomes a group without members. Its validation error is
             // filled in further down, and the good group before it has been journaled by the time
             // the error stops the run.
             w.addSource(QStringLiteral("IMG_3.JPG"), "3");
             return QList<QStringList>{{QStringLiteral("IMG_3.JPG")}, {}};
         },
         Kind::unsupportedItem, QStringLiteral("Mehrere XMP-Sidecars für IMG_4.CR2"), 1},
        {"symbolic link",
         [](TrashWorld& w) {
             w.addSource(QStringLiteral("real.JPG"), "r");
             QFile::link(w.source(QStringLiteral("real.JPG")), w.source(QStringLiteral("link.JPG")));
             return QList<QStringList>{{QStringLiteral("link.JPG")}};
         },
         Kind::unsupportedItem, QStringLiteral("link.JPG"), 0},
        {"second hard link",
         [](TrashWorld& w) {
             // The photo itself is an ordinary file. What counts is its link count of 2, since
             // another name would keep the content alive after trashing.
             w.addSource(QStringLiteral("a.JPG"), "a");
             ::link(QFile::encodeName(w.source(QStringLiteral("a.JPG"))).constData(),
                    QFile::encodeName(w.source(QStringLiteral("b.JPG"))).constData());
             return QList<QStringList>{{QStringLiteral("a.JPG")}};
         },
         Kind::multipleHardLinks, QStringLiteral("a.JPG"), 0},
        {"folder", [](TrashWorld& w) { QDir().mkpath(w.source(QStringLiteral("Album.JPG"))); return QList<QStringList>{{QStringLiteral("Album.JPG")}}; },
         Kind::unsupportedItem, QStringLiteral("Album.JPG"), 0},
        {"missing file", [](TrashWorld&) { return QList<QStringList>{{QStringLiteral("weg.JPG")}}; },
         Kind::fileUnavailable, QStringLiteral("weg.JPG"), 0},
        {"name too long for the safety copy and the trash, after a good group",
         [](TrashWorld& w) {
             // The name has 244 + 4 = 248 characters and is itself allowed. With ".partial" it
             // would reach 256 and with ".trashinfo" 258, both above the usual limit of 255. This
             // is found before anything is journaled, so even the good group leaves no record.
             w.addSource(QStringLiteral("IMG_3.JPG"), "3");
             w.addSource(QString(244, QLatin1Char('x')) + QStringLiteral(".JPG"), "x");
             return QList<QStringList>{{QStringLiteral("IMG_3.JPG")}, {QString(244, QLatin1Char('x')) + QStringLiteral(".JPG")}};
         },
         Kind::unsupportedItem, QString(244, QLatin1Char('x')) + QStringLiteral(".JPG"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        QList<TrashGroup> groups = world.groups(c.setUp(world));
        // Picks out the one case that needs the error by the beginning of its name, so renaming
        // that case would silently drop the error.
        if (QByteArray(c.name).startsWith("group with"))
            groups[1].validationError = QStringLiteral("Mehrere XMP-Sidecars für IMG_4.CR2");
        const auto error = trashErrorOf([&] { world.prepare(groups); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.expected);
        EXPECT_EQ(error->payload(), c.payload);
        EXPECT_EQ(world.journalLines().size(), c.expectedPlanned);
        // No record beyond "planned" means that no copy was begun.
        for (const auto& line : world.journalLines())
            EXPECT_EQ(line.state, QStringLiteral("planned"));
        EXPECT_FALSE(pathExists(world.journalBase() + QStringLiteral("/active-trash.lock")));
    }
}

TEST(TrashOpsPrepare, FailedCopyIsJournaledLeavesNoPartialAndIsRestagedLater)
{
    TrashWorld world;
    world.addSource(QStringLiteral("IMG_5.JPG"), "original");
    world.addSource(QStringLiteral("IMG_6.JPG"), "six");
    // IMG_6.JPG comes first, so it is already verified when the copy of IMG_5.JPG fails. That
    // makes it possible to check below that a failure leaves finished entries alone.
    const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_6.JPG")}, {QStringLiteral("IMG_5.JPG")}});

    // The original changes after it was planned: its copy can never match what was planned.
    std::optional<TrashSteps::HookForTesting> hook;
    hook.emplace([&](const char* step, const TrashEntry& entry) {
        // At this step the original's identity has been recorded but its bytes have not been
        // copied, so the copy takes in the changed content and fails the comparison with the plan.
        if (QByteArray(step) == "after-staging-intent" && entry.sourceURL.endsWith(QStringLiteral("IMG_5.JPG"))) {
            QFile f(entry.sourceURL);
            (void)f.open(QIODevice::Append);
            f.write(" changed");
        }
    });
    const auto error = trashErrorOf([&] { world.prepare(groups); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::stagingChanged);
    EXPECT_EQ(error->description(), QStringLiteral("Die Sicherheitskopie von „IMG_5.JPG“ fehlt oder wurde verändert."));
    const auto lines = world.journalLines();
    EXPECT_EQ(lines.back().state, QStringLiteral("failed"));
    // The journal keeps the same text the caller gets, so the reason can still be read after a
    // restart.
    EXPECT_EQ(lines.back().message, error->description());
    const QString stagingFolder = world.destinationRoot() + QStringLiteral("/Sicherheitsablage/") + uuidText(world.sessionID());
    QStringList leftovers;
    QDirIterator it(stagingFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        leftovers.append(TrashFileOps::fileName(it.next()));
    EXPECT_EQ(leftovers, QStringList{QStringLiteral("IMG_6.JPG")}) << "no partial, no copy of the changed file";

    // Once the original is as planned again, the next prepare stages the failed entry and keeps
    // the verified one.
    hook.reset();
    // "original" has 8 bytes, so cutting the file to that length removes " changed" and restores
    // the planned content exactly.
    QFile::resize(world.source(QStringLiteral("IMG_5.JPG")), 8);
    const TrashPreparation prepared = world.prepare(groups);
    ASSERT_EQ(prepared.entries.size(), 2);
    EXPECT_EQ(prepared.entries[0].state, State::stagedVerified);
    EXPECT_EQ(prepared.entries[1].state, State::stagedVerified);
    // The three records are planned, stagingIntent and stagedVerified from the first run. Copying
    // again would have added more.
    EXPECT_EQ(world.statesOf(prepared.entries[0].id).size(), 3) << "the verified entry is not copied again";
}

TEST(TrashOpsPrepare, PartialNameTakenByAFolderFailsAndKeepsTheFolder)
{
    TrashWorld world;
    world.addSource(QStringLiteral("IMG_8.JPG"), "8");
    const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_8.JPG")}});
    TrashEntry planned;
    std::optional<TrashSteps::HookForTesting> hook;
    // Throws at whatever step comes first, which leaves the entry journaled as planned and its
    // staging path known to the test.
    hook.emplace([&](const char*, const TrashEntry& entry) {
        planned = entry;
        throw SimulatedCrash{};
    });
    EXPECT_THROW(world.prepare(groups), SimulatedCrash);
    hook.reset();
    const QString partial = planned.stagingURL + QStringLiteral(".partial");
    // A partial left by a crash is a file and may be replaced. A folder with something in it is
    // not the transaction's own and must not be cleared away.
    QDir().mkpath(partial);
    QFile inside(partial + QStringLiteral("/keep.JPG"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    EXPECT_THROW(world.prepare(groups), PosixError);
    EXPECT_TRUE(pathExists(partial + QStringLiteral("/keep.JPG")));
    // The obstacle is met before the intent is written, and no failed record is added either, so
    // the entry can be resumed once the folder is gone.
    EXPECT_EQ(world.lastStateOf(planned.id), QStringLiteral("planned"));
}

TEST(TrashOpsPrepare, VolumeChecksAndSpaceStopPrepareBeforeAnyCopy)
{
    // A probe that fails names the representing source; nothing is staged.
    {
        TrashWorld world;
        world.addSource(QStringLiteral("IMG_9.JPG"), "9");
        // Stands in for the real probe and refuses whatever path it gets. Using the path's file
        // name as payload shows which source was chosen to represent the volume.
        struct Refusing final : TrashCapabilityChecking {
            void check(const QString& path) const override
            {
                throw TrashTransactionError(Kind::unsupportedVolume, TrashFileOps::fileName(path));
            }
        };
        const auto error = trashErrorOf([&] {
            TrashTransactionCoordinator::prepare(world.sessionID(), world.groups({{QStringLiteral("IMG_9.JPG")}}),
                                                 world.destinationRoot(), world.journalBase(), Refusing(), {});
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::unsupportedVolume);
        // The one planned record shows that the check comes after planning and before the first
        // copy.
        EXPECT_EQ(world.journalLines().size(), 1);
        EXPECT_EQ(world.journalLines().front().state, QStringLiteral("planned"));
    }
    // The safety copies need their size plus the reserve on the result volume.
    {
        TrashWorld world;
        TAVELIN_REQUIRE_TMPFS(small, QStringLiteral("size=8m"));
        world.addSource(QStringLiteral("IMG_10.JPG"), "10");
        // The photo has 2 bytes and the volume 8 MiB, so the copy alone would fit easily. It is
        // the reserve added to the need that stops the prepare.
        const auto error = trashErrorOf([&] {
            TrashTransactionCoordinator::prepare(world.sessionID(), world.groups({{QStringLiteral("IMG_10.JPG")}}),
                                                 small->path(), world.journalBase(), AcceptingChecker(), {});
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::insufficientStorage);
        EXPECT_TRUE(error->payload().contains(QStringLiteral("1,07 GB"))) << "the reserve is part of the need: " << error->payload().toStdString();
        EXPECT_TRUE(QDir(small->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST(TrashOpsPrepare, RealCapabilityCheckPassesOnTheMachineDiskAndLeavesNothing)
{
    TrashWorld world;
    world.addSource(QStringLiteral("Shoot/IMG_11.JPG"), "11");
    // Calls the coordinator directly in order to pass the real checker, which tries out the trash
    // beside the photo.
    const TrashPreparation prepared = TrashTransactionCoordinator::prepare(
        world.sessionID(), world.groups({{QStringLiteral("Shoot/IMG_11.JPG")}}), world.destinationRoot(), world.journalBase(),
        FreedesktopTrashCapabilityChecker(), {});
    EXPECT_EQ(prepared.entries.size(), 1);
    // Hidden names are listed too, because the probe's temporary folder begins with a dot and
    // would otherwise escape the check.
    EXPECT_EQ(QDir(world.source(QStringLiteral("Shoot"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("IMG_11.JPG")});
    EXPECT_TRUE(QDir(world.trash() + QStringLiteral("/files")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    ASSERT_EQ(prepared.sourceVolumes.size(), 1);
    EXPECT_TRUE(prepared.sourceVolumes[0].isLocal);
}

TEST(TrashOpsPrepare, CapabilityCheckerRefusesReadOnlyVolumeByName)
{
    TrashWorld world;
    TAVELIN_REQUIRE_TMPFS(card, QStringLiteral("size=4m"));
    // The photo has to be written first, since the card takes no more files once it is read-only.
    const QString photo = card->write(QStringLiteral("IMG_12.JPG"), "12");
    ASSERT_TRUE(card->remountReadOnly());
    const auto error = trashErrorOf([&] { FreedesktopTrashCapabilityChecker().check(photo); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::unsupportedVolume);
    // The message names the volume by the last part of its mount path, not by the photo, because
    // all photos on it are affected alike.
    EXPECT_EQ(error->payload(), TrashFileOps::fileName(card->path()));
}

TEST(TrashOpsPrepare, FullDiskWhileCopyingLeavesNoHalfCopy)
{
    TrashWorld world;
    QString reason;
    // The volume must hold the reserve on top of the copy, or the space check would stop the run
    // before the copy that is to fail.
    auto disk = LoopExt4Mount::mount(1200, &reason);
    if (!disk)
        GTEST_SKIP() << "a size-limited volume is needed and cannot be made here: " << reason.toStdString();
    world.addSource(QStringLiteral("IMG_13.JPG"), randomBytes(12 * 1024 * 1024, 13));
    const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_13.JPG")}});
    // The space check passes; then something else takes the room the copy needed.
    std::optional<TrashSteps::HookForTesting> hook;
    // The step lies after the space check and before the first copied byte. With 4 MiB left, a
    // copy of 12 MiB runs out of room part of the way through.
    hook.emplace([&](const char* step, const TrashEntry&) {
        if (QByteArray(step) == "after-staging-intent")
            disk->fillLeaving(4 * 1024 * 1024);
    });
    try {
        TrashTransactionCoordinator::prepare(world.sessionID(), groups, disk->path(), world.journalBase(), AcceptingChecker(), {});
        ADD_FAILURE() << "the copy cannot fit";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
        EXPECT_EQ(error.description(), QStringLiteral("Auf dem Datenträger ist nicht genügend Speicherplatz frei."));
    }
    const auto lines = world.journalLines();
    ASSERT_FALSE(lines.isEmpty());
    // Even with the result volume full the failure can be recorded, because the journal lies in
    // the world's own folder and not on that volume.
    EXPECT_EQ(lines.back().state, QStringLiteral("failed"));
    QDirIterator it(disk->path() + QStringLiteral("/Sicherheitsablage"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << "left behind: " << (it.hasNext() ? it.next().toStdString() : std::string());
    EXPECT_TRUE(pathExists(world.source(QStringLiteral("IMG_13.JPG"))));
}

TEST(TrashOpsPrepare, SourceVolumesAreListedOnceEachInNameOrder)
{
    TrashWorld world;
    QString reason;
    auto ten = LoopExt4Mount::mount(16, &reason, QStringLiteral("Volume 10"));
    // The second mount is tried only after the first has worked, so "reason" still explains the
    // first failure when the test is skipped.
    auto two = ten ? LoopExt4Mount::mount(16, &reason, QStringLiteral("Volume 2")) : nullptr;
    if (!ten || !two)
        GTEST_SKIP() << "two labelled volumes are needed and cannot be made here: " << reason.toStdString();
    QList<TrashGroup> groups = world.groups({});
    const auto member = [](const QString& path) { return TrashSourceItem{path, TrashFileOps::fileName(path)}; };
    TrashGroup group;
    group.id = QUuid::createUuid();
    // The first volume is visited twice and ahead of the other. Neither repeating it nor keeping
    // the order of discovery would give the expected list.
    for (const auto* volume : {ten.get(), two.get(), ten.get()}) {
        // The member count serves as the number, which gives IMG_0, IMG_1 and IMG_2 and so a
        // distinct name for each file.
        const QString path = volume->path() + QStringLiteral("/IMG_") + QString::number(group.members.size()) + QStringLiteral(".JPG");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        group.members.append(member(path));
    }
    groups.append(group);
    const TrashPreparation prepared = world.prepare(groups);
    ASSERT_EQ(prepared.sourceVolumes.size(), 2);
    // Names are ordered by the value of their numbers. Compared character by character, "Volume
    // 10" would come first, because "1" sorts before "2".
    EXPECT_EQ(prepared.sourceVolumes[0].name, QStringLiteral("Volume 2"));
    EXPECT_EQ(prepared.sourceVolumes[1].name, QStringLiteral("Volume 10"));
    EXPECT_EQ(prepared.sourceVolumes[0].format, QStringLiteral("ext4"));
    // The result folder is on neither of the two mounted volumes.
    EXPECT_FALSE(prepared.sameVolumeAsSource);
    EXPECT_EQ(prepared.entries.size(), 3);
}

TEST(TrashOpsPrepare, OnePathIsOneEntryEvenWhenTwoGroupsListIt)
{
    // A sidecar listed in two groups must be staged and trashed once; two entries for one file
    // would leave the second one unable ever to find its original, and the commit could not end.
    TrashWorld world;
    world.addSource(QStringLiteral("IMG_7.jpg"), "jpg");
    world.addSource(QStringLiteral("IMG_7.jpeg"), "jpeg");
    world.addSource(QStringLiteral("IMG_7.xmp"), "xmp");
    // The groups list four members but three different paths, so three entries are expected.
    const TrashPreparation prepared = world.prepare(world.groups(
        {{QStringLiteral("IMG_7.jpg"), QStringLiteral("IMG_7.xmp")}, {QStringLiteral("IMG_7.jpeg"), QStringLiteral("IMG_7.xmp")}}));
    ASSERT_EQ(prepared.entries.size(), 3);
    QStringList names;
    for (const TrashEntry& entry : prepared.entries)
        names.append(TrashFileOps::fileName(entry.sourceURL));
    // The sidecar stays where it was listed first, right after IMG_7.jpg, and is left out of the
    // second group.
    EXPECT_EQ(names, (QStringList{QStringLiteral("IMG_7.jpg"), QStringLiteral("IMG_7.xmp"), QStringLiteral("IMG_7.jpeg")}));
    // Running the commit shows the purpose of the rule: with one entry per file, each can find its
    // original and reach the final state.
    for (const TrashEntry& entry : world.commit(prepared).entries)
        EXPECT_EQ(entry.state, State::stageCleaned);
}

TEST(TrashOpsPrepare, CancelledCopyFailsTheEntryAndLeavesNoPartial)
{
    TrashWorld world;
    // At 6 MiB the file needs two blocks, which leaves a point between them where the copy can be
    // stopped.
    world.addSource(QStringLiteral("IMG_14.JPG"), randomBytes(6 * 1024 * 1024, 14));
    const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_14.JPG")}});
    // The first question is answered with no and the second with yes, so the run gets under way
    // before it is cancelled.
    int asked = 0;
    EXPECT_THROW(TrashTransactionCoordinator::prepare(world.sessionID(), groups, world.destinationRoot(), world.journalBase(),
                                                      AcceptingChecker(), {}, [&] { return ++asked > 1; }),
                 OperationCancelled);
    const auto lines = world.journalLines();
    // The records are planned, stagingIntent and failed. A cancelled copy therefore ends like any
    // other failed one and can be staged again later.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.back().state, QStringLiteral("failed"));
    EXPECT_EQ(lines.back().message, QStringLiteral("Der Vorgang wurde abgebrochen."));
    QDirIterator it(world.destinationRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The whole result folder is searched, so neither a partial nor a finished copy may remain
    // anywhere in it.
    EXPECT_FALSE(it.hasNext());
    EXPECT_FALSE(pathExists(world.journalBase() + QStringLiteral("/active-trash.lock")));

    // Not cancelled, the next prepare stages it.
    EXPECT_EQ(world.prepare(groups).entries[0].state, State::stagedVerified);
}

// A journal may be edited or written by something else: a safety copy whose recorded place lies
// outside this session's safety folder is never made, neither where its path leads nor anywhere
// below the safety folder; the entry stops the prepare as a staging collision.
TEST(TrashOpsPrepare, ACopyWhoseRecordedPlaceLiesOutsideTheSafetyFolderIsNeverMade)
{
    struct Case {
        const char* name;
        std::function<QString(const TrashWorld&, const TrashEntry&)> place;
    };
    const Case cases[] = {
        {"in the result folder itself",
         [](const TrashWorld& world, const TrashEntry&) { return world.destinationRoot() + QStringLiteral("/IMG_9.JPG"); }},
        {"in another session's safety folder",
         [](const TrashWorld& world, const TrashEntry& entry) {
             // The path has the usual layout of group and entry folders, and just the session part
             // is foreign. Looking for the name of the safety folder in it would not be enough to
             // reject it.
             return world.destinationRoot() + QStringLiteral("/Sicherheitsablage/") + uuidText(QUuid::createUuid())
                    + QLatin1Char('/') + uuidText(entry.groupID) + QLatin1Char('/') + uuidText(entry.id)
                    + QStringLiteral("/IMG_9.JPG");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        world.addSource(QStringLiteral("IMG_9.JPG"), randomBytes(2000, 9));
        const QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_9.JPG")}});
        TrashEntry planned;
        {
            // The crash at the first step leaves a genuine planned record, whose entry is then
            // altered. The block ends the hook's life before the second prepare.
            const TrashSteps::HookForTesting hook([&](const char*, const TrashEntry& entry) {
                planned = entry;
                throw SimulatedCrash{};
            });
            EXPECT_THROW(world.prepare(groups), SimulatedCrash);
        }
        planned.stagingURL = c.place(world, planned);
        // Appends a second planned record with the same entry id. The journal is read in order, so
        // this later record with the altered place is the one the next prepare works from.
        DurableTrashJournal(world.journalBase(), world.sessionID()).append(State::planned, planned, world.sessionID());

        const auto error = trashErrorOf([&] { world.prepare(groups); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::stagingCollision);
        EXPECT_EQ(error->payload(), QStringLiteral("IMG_9.JPG"));
        EXPECT_FALSE(pathExists(planned.stagingURL));
        QStringList copies;
        // Searches the whole result folder, so a copy quietly placed at the regular path instead
        // of the recorded one would be found too.
        for (QDirIterator it(world.destinationRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            copies.append(it.next());
        EXPECT_EQ(copies, QStringList()) << "no copy made anywhere";
        // The refusal leaves the entry as planned, without a failed or needsReview record.
        EXPECT_EQ(world.lastStateOf(planned.id), QStringLiteral("planned"));
    }
}
