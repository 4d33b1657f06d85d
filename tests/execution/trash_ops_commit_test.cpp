// Commit, reload and defer: originals go to the trash only when provably unchanged, every step is
// journaled, any doubt stops everything, and only what the journal records is ever acted on.

#include "trash_ops_world.h"

#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashOperationLock.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"
#include "platform/FreedesktopTrash.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tavelin;
using namespace tavelin::test;

namespace {

using State = TrashTransactionState;
using Kind = TrashTransactionError::Kind;

// A missing files folder gives an empty list too, so an isEmpty() check also holds when no trash
// folder was created. Sorting by name lets callers compare against a fixed list.
QStringList trashFiles(const TrashWorld& world)
{
    return QDir(world.trash() + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A pair with its sidecar, and a single photo.
TrashPreparation preparedFour(TrashWorld& world)
{
    // Tests compare kept copies with randomBytes(2000, 1) and randomBytes(1000, 3) directly, so a
    // size or seed changed here must be changed there as well.
    world.addSource(QStringLiteral("IMG_1.JPG"), randomBytes(2000, 1));
    world.addSource(QStringLiteral("IMG_1.CR2"), randomBytes(3000, 2));
    world.addSource(QStringLiteral("IMG_1.xmp"), "<xmp/>");
    world.addSource(QStringLiteral("IMG_2.JPG"), randomBytes(1000, 3));
    // The two groups come back as one flat list of four entries. Tests address them by index, with
    // 0 as IMG_1.JPG and 3 as IMG_2.JPG, so reordering or adding files shifts the target of each
    // table row below.
    return world.prepare(world.groups({{QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.xmp")},
                                       {QStringLiteral("IMG_2.JPG")}}));
}

// Every folder at or below root that holds nothing.
QStringList emptyFoldersBelow(const QString& root)
{
    // A root that does not exist gives the same empty list as a root without empty folders;
    // callers that care about the difference must check the root's existence themselves.
    QStringList empty;
    if (!QFileInfo(root).isDir())
        return empty;
    // The iterator yields only what lies below root, so root is put in by hand to be examined as
    // well.
    QStringList folders{root};
    // Links to folders are left out, so the walk stays inside the tree and does not report folders
    // that lie elsewhere.
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(it.next());
    for (const QString& folder : folders) {
        // QDir::System makes dangling links and special files count as content, so a folder that
        // holds nothing else is not reported as empty.
        if (QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            empty.append(folder);
    }
    return empty;
}

void setModificationTime(const QString& path, long seconds)
{
    // utimes takes the access time first and the modification time second. Both get the same whole
    // second, with zero microseconds. The bytes of the file stay as they were, so a check that
    // notices this change has to look beyond the content.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
}

// A trash that refuses before it has moved anything. The original is still in place when the error
// arrives, which is what allows the entry to go back to staged.
class ThrowingService final : public TrashService {
public:
    explicit ThrowingService(int code = EBUSY) : m_code(code) {}
    // No receipt is made on this path. The chosen errno value travels in the PosixError, so a test
    // can predict the system text that ends up in the message.
    TrashReceipt trash(const QString& path) const override { throw PosixError(m_code, path); }

private:
    int m_code;
};

// Used together with the real trash service: the file really is moved and only the proof of it is
// rejected. That separates a move that was refused from a move that happened but cannot be
// confirmed.
class RefusingValidator final : public TrashReceiptValidating {
public:
    void validate(const TrashReceipt& receipt, const QString&) const override
    {
        // The error carries the bare file name, not the path, which is how the message expected in
        // the receipt test can quote „IMG_1.JPG“.
        throw TrashTransactionError(Kind::receiptInvalid, TrashFileOps::fileName(receipt.sourceURL));
    }
};

}  // namespace

TEST(TrashOpsCommit, MovesEveryOriginalWithAValidReceiptThenRemovesTheCopies)
{
    TrashWorld world;
    const TrashPreparation prepared = preparedFour(world);
    QList<SortProgress> reports;
    const TrashPreparation done = world.commit(prepared, &reports);

    // ASSERT instead of EXPECT, because the checks further down index up to four entries and would
    // read past the end of a shorter list.
    ASSERT_EQ(done.entries.size(), 4);
    for (const TrashEntry& entry : done.entries) {
        SCOPED_TRACE(entry.sourceURL.toStdString());
        EXPECT_EQ(entry.state, State::stageCleaned);
        EXPECT_FALSE(pathExists(entry.sourceURL));
        ASSERT_TRUE(entry.receipt);
        EXPECT_EQ(entry.receipt->sourceURL, entry.sourceURL);
        // The trash of a new world is empty and the four names differ, so each file can keep its
        // own name there.
        EXPECT_EQ(entry.receipt->resultingURL, world.trash() + QStringLiteral("/files/") + TrashFileOps::fileName(entry.sourceURL));
        // The same inode shows that the original itself was moved. A copy followed by a deletion
        // would have produced a new inode.
        EXPECT_EQ(entry.receipt->identity.inode, entry.sourceIdentity.inode);
        EXPECT_TRUE(FreedesktopTrash::isInTrash(entry.receipt->resultingURL));
        EXPECT_FALSE(pathExists(entry.stagingURL));
        // The first three records come from prepare, the other four from commit. An intent record
        // goes before the act and a confirming record after it, so the last record tells a later
        // run which step may have been cut off.
        EXPECT_EQ(world.statesOf(entry.id),
                  (QStringList{QStringLiteral("planned"), QStringLiteral("stagingIntent"), QStringLiteral("stagedVerified"),
                               QStringLiteral("trashIntent"), QStringLiteral("trashedConfirmed"), QStringLiteral("cleanupIntent"),
                               QStringLiteral("stageCleaned")}));
    }
    // Four reports for four files: moving an original reports progress, removing its copy does
    // not.
    ASSERT_EQ(reports.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reports[i].phase, SortPhase::trashing);
        EXPECT_EQ(reports[i].completedFiles, i + 1);
        EXPECT_EQ(reports[i].totalFiles, 4);
        // In this phase the byte fields count files. They run from 1 to 4 out of 4, although the
        // first file alone has 2000 bytes.
        EXPECT_EQ(reports[i].completedBytes, i + 1);
        EXPECT_EQ(reports[i].totalBytes, 4);
        EXPECT_EQ(reports[i].currentFilename, TrashFileOps::fileName(prepared.entries[i].sourceURL));
    }
    for (const auto& line : world.journalLines())
        EXPECT_EQ(line.sessionID, uuidText(world.sessionID()));
    // The lock file must be gone once commit has returned, not merely unlocked.
    EXPECT_FALSE(pathExists(world.journalBase() + QStringLiteral("/active-trash.lock")));
    // The folders prepare made for the copies go with them: the result folder is left as the run made it.
    EXPECT_FALSE(pathExists(world.destinationRoot() + QStringLiteral("/Sicherheitsablage")));

    // A finished transaction is never worked on again.
    const auto again = trashErrorOf([&] { world.commit(done); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), Kind::transactionNeedsReview);
    // All four entries are finished, yet the refusal names one file, the first in the list.
    EXPECT_EQ(again->payload(), QStringLiteral("IMG_1.JPG"));
}

TEST(TrashOpsCommit, AnyDoubtBeforeTheMovesStopsEverythingAndIsJournaled)
{
    struct Case {
        const char* name;
        int target;  // entry the doubt concerns
        // Runs after prepare and before commit, so it changes the disk behind a preparation that
        // was complete and verified.
        std::function<void(const TrashEntry&)> disturb;
        Kind expected;
        const char* journaledMessage;  // nullptr: nothing journaled for it
    };
    // Targets late in the list carry the weight here. With a doubt about entry 3, a commit that
    // checked and moved file by file would already have put entries 0 to 2 in the trash; the empty
    // trash expected below shows that the checks for all entries come before the first move.
    const Case cases[] = {
        {"original touched", 3, [](const TrashEntry& e) { setModificationTime(e.sourceURL, 1000000); },
         Kind::sourceChanged, "Originalidentität hat sich vor der Papierkorbaktion geändert."},
        {"original gained a hard link", 1,
         [](const TrashEntry& e) { ::link(QFile::encodeName(e.sourceURL).constData(), QFile::encodeName(e.sourceURL + QStringLiteral(".bak")).constData()); },
         Kind::sourceChanged, "Original ist vor der Papierkorbaktion nicht mehr eindeutig erreichbar."},
        // Absence, not doubt: said naming what is missing, nothing journaled, and so again.
        {"original gone", 2, [](const TrashEntry& e) { QFile::remove(e.sourceURL); }, Kind::fileUnavailable,
         nullptr},
        {"safety copy deleted", 3, [](const TrashEntry& e) { QFile::remove(e.stagingURL); },
         Kind::stagingChanged, "Sicherheitskopie hat sich vor der Papierkorbaktion geändert."},
        {"safety copy replaced by a folder", 0,
         [](const TrashEntry& e) { QFile::remove(e.stagingURL); QDir().mkpath(e.stagingURL + QStringLiteral("/inside")); },
         Kind::stagingChanged, "Sicherheitskopie hat sich vor der Papierkorbaktion geändert."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        const TrashPreparation prepared = preparedFour(world);
        // A reference into the list, not a copy: the address comparison further down relies on it.
        const TrashEntry& target = prepared.entries[c.target];
        c.disturb(target);
        const auto error = trashErrorOf([&] { world.commit(prepared); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.expected);
        // The file named must be the one that was disturbed, not simply the first of the
        // preparation.
        EXPECT_EQ(error->payload(), TrashFileOps::fileName(target.sourceURL));
        // A missing original takes a path of its own. It may come back, for example with its
        // drive, so nothing permanent is recorded about it.
        if (!c.journaledMessage) {
            EXPECT_EQ(error->description(), "Das Original „" + TrashFileOps::fileName(target.sourceURL)
                                                + "“ liegt nicht mehr im Ordner „"
                                                + DurableIO::parentDirectory(target.sourceURL)
                                                + "“. Liegt es wieder dort, kann es weitergehen.");
            // The last record is still the one prepare wrote, so the entry can be committed once
            // the file is back in its folder.
            EXPECT_EQ(world.lastStateOf(target.id), QStringLiteral("stagedVerified"));
            const auto again = trashErrorOf([&] { world.commit(prepared); });
            ASSERT_TRUE(again);
            // The second attempt gives the same message as the first. Had the absence been
            // journaled as a doubt, it would be refused as transactionNeedsReview instead.
            EXPECT_EQ(again->description(), error->description());
            EXPECT_TRUE(trashFiles(world).isEmpty()) << "nothing may have been moved";
            continue;
        }
        EXPECT_EQ(world.lastStateOf(target.id), QStringLiteral("needsReview"));
        // The doubt is the last journal line, so nothing else was recorded after it.
        EXPECT_EQ(world.journalLines().back().message, QString::fromUtf8(c.journaledMessage));
        EXPECT_TRUE(trashFiles(world).isEmpty()) << "nothing may have been moved";
        for (const TrashEntry& entry : prepared.entries) {
            // Comparing addresses works because target refers into this same list, and the list is
            // const, so looping over it does not detach it into a copy.
            if (&entry != &target) {
                EXPECT_TRUE(pathExists(entry.sourceURL));
            }
        }
        // The doubt is permanent: the next commit refuses at once.
        const auto again = trashErrorOf([&] { world.commit(prepared); });
        ASSERT_TRUE(again);
        // The preparation passed in is unchanged and the disk is still disturbed as before, yet
        // the kind differs from the first attempt. The refusal therefore comes from the
        // needsReview record in the journal and not from a new look at the file.
        EXPECT_EQ(again->kind(), Kind::transactionNeedsReview);
        EXPECT_EQ(again->payload(), TrashFileOps::fileName(target.sourceURL));
    }
}

// A move the trash refuses rolls the entry back to staged and says which file it was about and why:
// the drive it lies on named when that drive is no longer attached, never a bare system text.
TEST(TrashOpsCommit, FailedTrashCallRollsBackToStagedNamesTheFileAndALaterCommitSucceeds)
{
    struct Case {
        const char* name;
        int code;
        // When true, the file system table lists the photo folder itself as a mount point although
        // nothing is mounted on it, which is how the folder of a detached drive looks.
        bool originalsFolderIsAnEmptyDriveFolder;
        const char* cause;  // after "„IMG_1.JPG“ konnte nicht in den Papierkorb verschoben werden: "
    };
    // The last two rows use the same error code and differ only in the file system table, so the
    // different message has to come from the table lookup. A null cause means that the plain
    // system text is expected.
    const Case cases[] = {
        {"busy", EBUSY, false, nullptr},
        {"gone", ENOENT, false, nullptr},
        {"gone with its drive", ENOENT, true, "Der Datenträger „%1“ ist nicht angeschlossen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        const TrashPreparation prepared = preparedFour(world);
        const QString photos = DurableIO::parentDirectory(prepared.entries[0].sourceURL);
        // Holds the replacement table. It is declared before the guard below, so the guard runs
        // first on leaving the scope and the table path is reset while the folder still exists.
        ScratchDir etc;
        // The originals' folder listed where a drive is mounted, with none mounted there.
        Volumes::setFileSystemTablePathForTesting(etc.write(
            QStringLiteral("fstab"), c.originalsFolderIsAnEmptyDriveFolder
                                         ? "UUID=1234 " + QFile::encodeName(photos) + " ext4 noauto,user 0 2\n"
                                         : QByteArray("# none\n")));
        // A shared_ptr built with a deleter calls it even for a null pointer, so this acts as a
        // scope guard. The table path is a static setting, and a failing ASSERT leaves the test
        // early; without the guard the replaced path would reach later tests.
        const std::shared_ptr<void> restore(nullptr, [](void*) { Volumes::setFileSystemTablePathForTesting({}); });
        // For a drive that is not attached, %1 becomes the photo folder. Otherwise the text is
        // built from the same error code with an empty path, so the expectation does not depend on
        // the wording of the system's messages.
        const QString expected = QStringLiteral("„IMG_1.JPG“ konnte nicht in den Papierkorb verschoben werden: ")
                                 + (c.cause ? QString::fromUtf8(c.cause).arg(photos) : PosixError(c.code, {}).description());
        // The service throws on its first call, so the error concerns entry 0.
        const auto error = trashErrorOf(
            [&] { world.commitWith(prepared, ThrowingService(c.code), FreedesktopTrashReceiptValidator()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), expected);
        const TrashEntry& first = prepared.entries[0];
        // mid(3) skips the records prepare wrote. What remains is the attempt and its rollback:
        // trashIntent followed by a new stagedVerified. If the rollback record were missing, a
        // later run would find an open intent and could not tell that no move took place.
        EXPECT_EQ(world.statesOf(first.id).mid(3),
                  (QStringList{QStringLiteral("trashIntent"), QStringLiteral("stagedVerified")}));
        // The rollback record keeps the very text the caller gets, so the reason can still be read
        // from the journal afterwards.
        EXPECT_EQ(world.journalLines().back().message, expected);
        EXPECT_TRUE(pathExists(first.sourceURL));

        // The retry has to see the ordinary table again, otherwise the last row would still
        // describe the photo folder as a drive that is not attached.
        Volumes::setFileSystemTablePathForTesting({});
        // Reloading takes the entry states from the journal before the retry. All four files then
        // finish, including the one whose move was refused.
        const TrashPreparation done = world.commit(TrashTransactionCoordinator::reload(prepared, world.journalBase()));
        for (const TrashEntry& entry : done.entries)
            EXPECT_EQ(entry.state, State::stageCleaned);
    }
}

TEST(TrashOpsCommit, MovedItemWhoseReceiptDoesNotHoldNeedsReviewAndKeepsItsCopy)
{
    struct Case {
        const char* name;
        // Empty in the row where only the validator refuses, so the hook tests it before calling;
        // calling an empty std::function would throw.
        std::function<void(const TrashEntry&)> afterMove;  // what happens to the trashed item
        bool refusingValidator;
        // The entry's state after the refusal: in doubt, or back to staged where its original is in
        // place again with the bytes and modification time it was verified with (moved back, only
        // its status-change time is new).
        const char* stateAfter = "needsReview";
    };
    // Rows that leave out the last value take the default, needsReview.
    const Case cases[] = {
        {"validator refuses", {}, true},
        {"item put back before validation",
         [](const TrashEntry& e) {
             // The table is built before any world exists, so the trash folder is looked up when
             // the lambda runs. A rename keeps inode, bytes and modification time, which is why
             // this row may return to stagedVerified.
             QFile::rename(FreedesktopTrash::homeTrashDirectory() + QStringLiteral("/files/") + TrashFileOps::fileName(e.sourceURL), e.sourceURL);
         },
         false, "stagedVerified"},
        {"item changed before validation",
         [](const TrashEntry& e) {
             // One appended byte changes size and modification time while the inode stays the
             // same. The file is closed at the end of the lambda, so the change is on disk before
             // the commit goes on to validate.
             QFile f(FreedesktopTrash::homeTrashDirectory() + QStringLiteral("/files/") + TrashFileOps::fileName(e.sourceURL));
             (void)f.open(QIODevice::Append);
             f.write("!");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        const TrashPreparation prepared = preparedFour(world);
        const TrashEntry& first = prepared.entries[0];
        // Kept in an optional so that the hook can be taken away at a chosen point, before the
        // results are examined.
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            // The step is reached after the move and before the receipt is validated. It comes up
            // for each entry moved, so the id limits the disturbance to the first one.
            if (c.afterMove && QByteArray(step) == "after-trash-move" && entry.id == first.id)
                c.afterMove(entry);
        });
        // The row with the refusing validator still uses the real trash service, so in all three
        // rows the file has been moved by the time the receipt is judged.
        const auto error = trashErrorOf([&] {
            if (c.refusingValidator)
                world.commitWith(prepared, FreedesktopTrashService(), RefusingValidator());
            else
                world.commit(prepared);
        });
        hook.reset();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::receiptInvalid);
        EXPECT_EQ(error->description(), QStringLiteral("Der Papierkorb-Nachweis für „IMG_1.JPG“ konnte nicht verifiziert werden."));
        // Where the file was put back unchanged, it can be matched with what was verified, so the
        // entry is staged again. In the other two rows the journal has to keep the doubt.
        EXPECT_EQ(world.lastStateOf(first.id), QString::fromUtf8(c.stateAfter));
        // Entry 0 is IMG_1.JPG with 2000 bytes from seed 1. Its copy must survive even in the row
        // where the entry is staged again, because the next attempt needs it.
        EXPECT_EQ(DurableIO::readFile(first.stagingURL), randomBytes(2000, 1)) << "the safety copy stays";
        for (int i = 1; i < prepared.entries.size(); ++i)
            EXPECT_TRUE(pathExists(prepared.entries[i].sourceURL)) << "nothing after the doubt moves";
    }
}

TEST(TrashOpsCommit, OnlyEntriesTheJournalRecordsAreActedOn)
{
    struct Case {
        const char* name;
        // Takes the preparation by value and returns the altered one. It may also change the
        // journal on disk. Each row breaks one tie between the preparation, the journal and the
        // safety folder and leaves the rest as prepared.
        std::function<TrashPreparation(const TrashWorld&, TrashPreparation)> forge;
    };
    const Case cases[] = {
        {"entry unknown to the journal",
         [](const TrashWorld&, TrashPreparation p) {
             // The paths still match a journaled entry and only the id is new, so a match by path
             // alone would wrongly let this entry through.
             p.entries[1].id = QUuid::createUuid();
             return p;
         }},
        {"journal missing",
         [](const TrashWorld& w, TrashPreparation p) {
             QFile::remove(w.journalPath());
             return p;
         }},
        {"safety copy path escaping the safety folder",
         [](const TrashWorld&, TrashPreparation p) {
             // With a root of the form Sicherheitsablage/<session>/, the two added steps climb out
             // of both folders and arrive at the destination root. The entries keep their real
             // copy paths.
             p.stagingRoot += QStringLiteral("../../");
             return p;
         }},
        {"journal record written for another session",
         [](const TrashWorld& w, TrashPreparation p) {
             // The record goes into the right journal file but carries a random session id. Its
             // state is the one the entry already had, so the foreign id is the only thing to
             // object to.
             DurableTrashJournal(w.journalBase(), w.sessionID()).append(State::stagedVerified, p.entries[2], QUuid::createUuid());
             return p;
         }},
        {"safety folder of another session",
         [](const TrashWorld&, TrashPreparation p) {
             // Only the id changes; stagingRoot still names the folder of the session that made
             // the copies.
             p.sessionID = QUuid::createUuid();
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        // The journal exists and is complete before forge runs, because preparedFour is evaluated
        // as its argument.
        const TrashPreparation prepared = c.forge(world, preparedFour(world));
        // Measured after forge, so the foreign record added by one row is already included. For
        // the missing journal the size is 0.
        const qint64 journalSize = QFileInfo(world.journalPath()).size();
        const auto error = trashErrorOf([&] { world.commit(prepared); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::transactionNeedsReview);
        EXPECT_TRUE(trashFiles(world).isEmpty());
        for (const TrashEntry& entry : prepared.entries) {
            EXPECT_TRUE(pathExists(entry.sourceURL));
            // Neither side may be touched: a refusal must not tidy up copies that the journal does
            // not vouch for.
            EXPECT_TRUE(pathExists(entry.stagingURL));
        }
        EXPECT_EQ(QFileInfo(world.journalPath()).size(), journalSize) << "nothing journaled, no journal created";
    }
}

TEST(TrashOpsCommit, StagingPathTurnedIntoAFolderBeforeCleanupIsNeverRemoved)
{
    TrashWorld world;
    const TrashPreparation prepared = preparedFour(world);
    const TrashEntry& last = prepared.entries.back();
    std::optional<TrashSteps::HookForTesting> hook;
    hook.emplace([&](const char* step, const TrashEntry& entry) {
        // Confirmation of the last entry is the latest point before the clean-up begins: all
        // originals are in the trash and all copies are still there.
        if (QByteArray(step) == "after-trash-confirmed" && entry.id == last.id) {
            QFile::remove(entry.stagingURL);
            QDir().mkpath(entry.stagingURL);
            // The file inside makes the check meaningful. Removing the path recursively would lose
            // keep.JPG, which the test looks for afterwards.
            QFile inside(entry.stagingURL + QStringLiteral("/keep.JPG"));
            (void)inside.open(QIODevice::WriteOnly);
        }
    });
    const auto error = trashErrorOf([&] { world.commit(prepared); });
    ASSERT_TRUE(error);
    // The originals were moved successfully, so the error is about the clean-up of this one entry,
    // and its payload names that file.
    EXPECT_EQ(error->kind(), Kind::transactionNeedsReview);
    EXPECT_EQ(error->payload(), QStringLiteral("IMG_2.JPG"));
    EXPECT_TRUE(pathExists(last.stagingURL + QStringLiteral("/keep.JPG")));
    EXPECT_EQ(world.lastStateOf(last.id), QStringLiteral("needsReview"));
    // Runs over all entries but the last. A doubt about one copy must not hold back the removal of
    // the others.
    for (int i = 0; i + 1 < prepared.entries.size(); ++i) {
        EXPECT_EQ(world.lastStateOf(prepared.entries[i].id), QStringLiteral("stageCleaned"));
        EXPECT_FALSE(pathExists(prepared.entries[i].stagingURL));
    }
}

// A commit stopped after its originals went to the trash, with one entry in doubt by the time it is
// taken up again: the clean-up takes each entry on its own. Every copy whose original is proven in
// the trash goes (one already gone is recorded as removed); each entry in doubt keeps what it has and
// is named; no emptied folder stays in the safety folder.
TEST(TrashOpsCommit, CleanupResumedWithOneEntryInDoubt)
{
    // Not derived from any exception class, so handlers for the program's own errors or for
    // std::exception do not catch it. It leaves the commit where a crash would, without a rollback
    // record for that step.
    struct Interrupted {};
    using Setup = std::function<void(const TrashWorld&, const TrashPreparation&)>;
    // Puts the trashed file back at its original path and leaves its info file behind. A failing
    // ASSERT returns from this lambda only, not from the test.
    const auto takeOutOfTheTrash = [](const TrashWorld& w, const TrashEntry& e) {
        ASSERT_TRUE(QFile::rename(w.trash() + QStringLiteral("/files/") + TrashFileOps::fileName(e.sourceURL), e.sourceURL));
    };
    struct Case {
        const char* name;
        const char* stopStep;
        // Together with stopStep this fixes the moment of the stop. The step name alone would
        // match the first entry that reaches it.
        int stopEntry;
        Setup duringFirstCommit;  // called at every step of the first commit, before the stop
        Setup beforeResume;
        // Indices of the entries that must end in doubt. An empty list means that the second
        // commit has to finish everything without an error.
        QList<int> doubtful;
        // Compared for doubtful entries only, so rows without any leave it empty.
        const char* lastStateOfDoubt;
    };
    // In the first row all four originals are confirmed in the trash. A copy deleted by hand is no
    // loss there: what the clean-up wanted is already done, so the entry ends as stageCleaned.
    const Case cases[] = {
        {"copy removed by hand while trashedConfirmed", "after-trash-confirmed", 3, {},
         [](const TrashWorld&, const TrashPreparation& p) { ASSERT_TRUE(QFile::remove(p.entries[1].stagingURL)); },
         {}, ""},
        {"copy removed by hand while originals are still to move", "after-trash-confirmed", 0, {},
         [](const TrashWorld&, const TrashPreparation& p) { ASSERT_TRUE(QFile::remove(p.entries[0].stagingURL)); },
         {}, ""},
        {"copy removed by hand and its original taken out of the trash", "after-trash-confirmed", 3, {},
         [&](const TrashWorld& w, const TrashPreparation& p) {
             // Neither the copy nor the trashed file is left afterwards. A missing copy counts as
             // finished work only while the original is proven in the trash, so this entry has to
             // end in doubt.
             ASSERT_TRUE(QFile::remove(p.entries[1].stagingURL));
             takeOutOfTheTrash(w, p.entries[1]);
         },
         {1}, "needsReview"},
        {"doubt journaled, then a crash", "after-cleanup-intent", 2,
         [&](const TrashWorld& w, const TrashPreparation& p) {
             // Before the clean-up looks at it, the first original leaves the trash: its doubt is
             // journaled, the commit goes on and is stopped two copies later.
             if (w.lastStateOf(p.entries[3].id) == QStringLiteral("trashedConfirmed") &&
                 pathExists(w.trash() + QStringLiteral("/files/IMG_1.JPG")) &&
                 w.lastStateOf(p.entries[0].id) == QStringLiteral("trashedConfirmed"))
                 takeOutOfTheTrash(w, p.entries[0]);
         },
         {}, {0}, "needsReview"},
        {"a folder at a copy's path", "after-trash-confirmed", 3, {},
         [](const TrashWorld&, const TrashPreparation& p) {
             // Swaps the copy for a folder with content, which must survive the resumed clean-up
             // just as it does within a single commit.
             ASSERT_TRUE(QFile::remove(p.entries[2].stagingURL));
             ASSERT_TRUE(QDir().mkpath(p.entries[2].stagingURL));
             QFile inside(p.entries[2].stagingURL + QStringLiteral("/keep.JPG"));
             ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
         },
         {2}, "needsReview"},
        {"an interrupted move found neither in place nor in the trash", "after-trash-move", 3, {},
         [](const TrashWorld& w, const TrashPreparation&) {
             // The stop came right after the move, before its confirmation, so the last record is
             // trashIntent. With the file gone from both places neither outcome can be shown, and
             // the journal entry stays at that intent.
             ASSERT_TRUE(QFile::remove(w.trash() + QStringLiteral("/files/IMG_2.JPG")));
         },
         {3}, "trashIntent"},
        {"two entries in doubt", "after-trash-confirmed", 3, {},
         [&](const TrashWorld& w, const TrashPreparation& p) {
             // Takes out the first and the last entry, so the clean-up has to go on past a doubt
             // at the start and still report the one at the end.
             takeOutOfTheTrash(w, p.entries[0]);
             takeOutOfTheTrash(w, p.entries[3]);
         },
         {0, 3}, "needsReview"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        const TrashPreparation prepared = preparedFour(world);
        const QUuid stopAt = prepared.entries[c.stopEntry].id;
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            // Called at every step, so a row's function has to limit itself. The one that takes
            // IMG_1.JPG out requires the file to be in the trash, which no longer holds once it
            // has acted.
            if (c.duringFirstCommit)
                c.duringFirstCommit(world, prepared);
            // Checked after the row's function, so a disturbance due at this same step still
            // happens before the stop.
            if (QByteArray(step) == c.stopStep && entry.id == stopAt)
                throw Interrupted{};
        });
        EXPECT_THROW(world.commit(prepared), Interrupted);
        // The second commit may pass the same step for the same entry, and the hook would then
        // interrupt it again.
        hook.reset();
        if (c.beforeResume)
            c.beforeResume(world, prepared);
        // Recorded after the disturbance and before the second commit, since some doubtful entries
        // have nothing left at their copy path. A folder lying there counts as present.
        QMap<int, bool> copyThere;
        for (const int i : c.doubtful)
            copyThere[i] = pathExists(prepared.entries[i].stagingURL);

        // Taken up again as the application does: reloaded, then committed.
        const FreedesktopTrashService lookup;
        const FreedesktopTrashReceiptValidator validator;
        // This call also hands over the trash service and the validator, which the other reload
        // calls in these tests leave out.
        const TrashPreparation reloaded = TrashTransactionCoordinator::reload(prepared, world.journalBase(), &lookup, &validator);
        if (c.doubtful.isEmpty()) {
            const TrashPreparation done = world.commit(reloaded);
            for (const TrashEntry& entry : done.entries)
                EXPECT_EQ(entry.state, State::stageCleaned);
        } else {
            const auto error = trashErrorOf([&] { world.commit(reloaded); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), Kind::transactionNeedsReview);
            // One error covers all entries in doubt. In the row with entries 0 and 3, both
            // IMG_1.JPG and IMG_2.JPG must appear in the same text.
            for (const int i : c.doubtful) {
                const QString name = TrashFileOps::fileName(prepared.entries[i].sourceURL);
                EXPECT_TRUE(error->description().contains(QStringLiteral("„") + name + QStringLiteral("“")))
                    << error->description().toStdString();
            }
            EXPECT_TRUE(error->description().contains(QStringLiteral("Bitte prüfe den Papierkorb")))
                << "it says what the user can do: " << error->description().toStdString();
        }
        for (int i = 0; i < prepared.entries.size(); ++i) {
            const TrashEntry& entry = prepared.entries[i];
            SCOPED_TRACE(entry.sourceURL.toStdString());
            if (c.doubtful.contains(i)) {
                EXPECT_EQ(world.lastStateOf(entry.id), QString::fromLatin1(c.lastStateOfDoubt));
                // Whatever was at the copy path before the second commit must be there after it,
                // and nothing may appear where the copy was already gone.
                EXPECT_EQ(pathExists(entry.stagingURL), copyThere.value(i)) << "what the entry in doubt has stays";
                continue;
            }
            EXPECT_EQ(world.lastStateOf(entry.id), QStringLiteral("stageCleaned"));
            EXPECT_FALSE(pathExists(entry.stagingURL));
            // Each copy lies in a folder of its own. In the row with entry 2 in doubt, that entry
            // keeps its folder while the ones for entries 0 and 1 have to be gone, although all
            // three belong to one group.
            EXPECT_FALSE(pathExists(DurableIO::parentDirectory(entry.stagingURL)));
            EXPECT_FALSE(pathExists(entry.sourceURL)) << "its original stays in the trash";
        }
        const QString safetyFolder = world.destinationRoot() + QStringLiteral("/Sicherheitsablage");
        EXPECT_EQ(emptyFoldersBelow(safetyFolder), QStringList());
        // The safety folder may remain only if some doubtful entry still has something in it. For
        // a copy removed by hand with its original taken back, the map is {1: false}, so the
        // folder must go even though the session stays open. An empty map gives false as well.
        EXPECT_EQ(pathExists(safetyFolder), std::any_of(copyThere.cbegin(), copyThere.cend(), [](bool kept) { return kept; }));
    }
}

// A commit stopped once every original was in the trash (before or while the copies were removed)
// is finished by the next commit: a copy still there goes once its original is proven in the trash
// again, one already removed is recorded as removed. An original no longer in the trash keeps its
// copy and is the file named; the other copies still go.
TEST(TrashOpsCommit, CleanupLeftByAnInterruptionIsFinishedForOriginalsProvenInTheTrash)
{
    struct Interrupted {};
    struct Case {
        const char* name;
        const char* stopStep;
        int stopEntry;
        int takenOutOfTheTrash;  // the entry whose original is put back before the next commit, or -1
    };
    // The third row stops after the copy is gone but before that is journaled, so the next commit
    // finds an intent without a copy and has to record the removal. In the last row the commit
    // stops at entry 0 and the doubt concerns entry 3.
    const Case cases[] = {
        {"stopped after the last confirmation", "after-trash-confirmed", 3, -1},
        {"stopped after a clean-up intent", "after-cleanup-intent", 1, -1},
        {"stopped after a removed copy", "after-stage-removed", 1, -1},
        {"an original taken back out of the trash", "after-cleanup-intent", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashWorld world;
        const TrashPreparation prepared = preparedFour(world);
        const QUuid stopAt = prepared.entries[c.stopEntry].id;
        std::optional<TrashSteps::HookForTesting> hook;
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            if (QByteArray(step) == c.stopStep && entry.id == stopAt)
                throw Interrupted{};
        });
        EXPECT_THROW(world.commit(prepared), Interrupted);
        hook.reset();
        if (c.takenOutOfTheTrash >= 0) {
            // The move back happens between the two commits, so the earlier confirmation in the
            // journal is out of date and cannot be relied on for removing the copy.
            const TrashEntry& back = prepared.entries[c.takenOutOfTheTrash];
            ASSERT_TRUE(QFile::rename(world.trash() + QStringLiteral("/files/") + TrashFileOps::fileName(back.sourceURL),
                                      back.sourceURL));
        }

        const TrashPreparation reloaded = TrashTransactionCoordinator::reload(prepared, world.journalBase());
        if (c.takenOutOfTheTrash < 0) {
            QList<SortProgress> reports;
            const TrashPreparation done = world.commit(reloaded, &reports);
            // Progress reports belong to moving originals, and this commit has only copies to
            // remove.
            EXPECT_TRUE(reports.isEmpty()) << "no original is moved again";
            for (const TrashEntry& entry : done.entries) {
                SCOPED_TRACE(entry.sourceURL.toStdString());
                EXPECT_EQ(entry.state, State::stageCleaned);
                EXPECT_EQ(world.lastStateOf(entry.id), QStringLiteral("stageCleaned"));
                EXPECT_FALSE(pathExists(entry.stagingURL));
                // Exactly one intent in the whole history shows that the second commit did not try
                // to move a file that was already in the trash.
                EXPECT_EQ(world.statesOf(entry.id).count(QStringLiteral("trashIntent")), 1);
            }
            // The order follows QDir::Name, in which upper case sorts before lower case: CR2, JPG,
            // then xmp.
            EXPECT_EQ(trashFiles(world),
                      (QStringList{QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_1.xmp"),
                                   QStringLiteral("IMG_2.JPG")}));
            continue;
        }
        const auto error = trashErrorOf([&] { world.commit(reloaded); });
        ASSERT_TRUE(error);
        // The file name appears twice on purpose: first in the headline of the error, then at the
        // start of the detail for that file. The rest gives the cause, the fate of the copy and
        // what the user can do.
        EXPECT_EQ(error->description(),
                  QStringLiteral("„IMG_2.JPG“ benötigt eine manuelle Prüfung. „IMG_2.JPG“: Es ist nicht belegt, dass "
                                 "das Original unverändert im Papierkorb liegt: Im Papierkorb fehlt „") +
                      world.trash() + QStringLiteral("/files/IMG_2.JPG“. Die Sicherheitskopie „") +
                      prepared.entries[3].stagingURL +
                      QStringLiteral("“ bleibt erhalten. Bitte prüfe den Papierkorb und den Ordner des Originals. Die "
                                     "Sitzung bleibt offen und wartet auf dich: Bei dieser Datei setzt Tavelin nichts "
                                     "automatisch fort, auch nicht, nachdem du sie geprüft hast. Beim nächsten Start "
                                     "bietet Tavelin die Sitzung wieder an; „Nicht jetzt“ lässt sie, wie sie ist."));
        for (int i = 0; i < prepared.entries.size(); ++i) {
            const TrashEntry& entry = prepared.entries[i];
            SCOPED_TRACE(entry.sourceURL.toStdString());
            const bool doubtful = i == c.takenOutOfTheTrash;
            EXPECT_EQ(world.lastStateOf(entry.id), doubtful ? QStringLiteral("needsReview") : QStringLiteral("stageCleaned"));
            // With entry 3 taken out, its copy must still exist, while those of entries 0 to 2
            // must be gone.
            EXPECT_EQ(pathExists(entry.stagingURL), doubtful);
        }
        EXPECT_EQ(DurableIO::readFile(prepared.entries[3].stagingURL), randomBytes(1000, 3)) << "its copy stays";
    }
}

namespace {

// The receipt and the copy of one entry whose original is in the trash, as the clean-up finds them.
enum class Trashed { present, absent, changed };
// State of the info file that belongs to the trashed file. anotherPath means that it can be read
// but names a different origin; unreadable is produced by putting a folder in its place.
enum class Info { present, removed, anotherPath, unreadable };
// State of the copy in the safety folder. changed means other bytes of the same length.
enum class Copy { intact, changed, removed };
// How the photo folder was reached: by its own path, or through a link that is gone or points to
// another folder by the time the clean-up looks (the info file names the folder the link led to).
enum class Reach { direct, linkRemoved, linkElsewhere };
// atCleanup changes things inside the running commit, right after the target was confirmed.
// afterStopAtCleanupIntent changes them after the removal was announced in the journal, when an
// earlier check had already succeeded.
enum class Moment { atCleanup, afterStopAtCleanupIntent };
struct CleanupCase {
    Trashed trashed;
    Info info;
    Copy copy;
    // The entry's text with %0 (not proven in the trash), %R (the trashed file), %I (its info file),
    // %S (the original) and %C (the copy); empty when the copy goes and the entry is finished.
    const char* text;
    // Rows that leave this out reach the photo folder by its own path.
    Reach reach = Reach::direct;
};

// Combined rows fix which cause is reported. A missing or changed trashed file comes before
// anything about the info file, and both come before a changed copy: absent with a removed info
// file reports only the missing file. A changed copy gets a text of its own only where the
// original is proven to be in the trash.
const CleanupCase cleanupCases[] = {
    {Trashed::present, Info::present, Copy::intact, ""},
    {Trashed::present, Info::present, Copy::removed, ""},
    {Trashed::present, Info::present, Copy::changed,
     "Die Sicherheitskopie „%C“ wurde nach ihrer Prüfung verändert und bleibt, wie sie ist. Das Original liegt "
     "unverändert im Papierkorb."},
    {Trashed::present, Info::removed, Copy::intact, "%0Die Papierkorb-Information „%I“ fehlt. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::present, Info::removed, Copy::changed, "%0Die Papierkorb-Information „%I“ fehlt. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::present, Info::removed, Copy::removed,
     "%0Die Papierkorb-Information „%I“ fehlt. Auch die Sicherheitskopie „%C“ ist nicht mehr da."},
    {Trashed::present, Info::anotherPath, Copy::intact,
     "%0Die Papierkorb-Information „%I“ nennt nicht „%S“ als Herkunft. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::present, Info::unreadable, Copy::intact,
     "%0Die Papierkorb-Information „%I“ lässt sich nicht lesen: Der Pfad ist ein Ordner, keine Datei. Die "
     "Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::absent, Info::present, Copy::intact, "%0Im Papierkorb fehlt „%R“. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::absent, Info::removed, Copy::intact, "%0Im Papierkorb fehlt „%R“. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::absent, Info::present, Copy::removed, "%0Im Papierkorb fehlt „%R“. Auch die Sicherheitskopie „%C“ ist nicht mehr da."},
    {Trashed::changed, Info::present, Copy::intact,
     "%0Die Datei „%R“ im Papierkorb wurde verändert. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::changed, Info::present, Copy::changed,
     "%0Die Datei „%R“ im Papierkorb wurde verändert. Die Sicherheitskopie „%C“ bleibt erhalten."},
    {Trashed::present, Info::present, Copy::intact, "", Reach::linkRemoved},
    {Trashed::present, Info::present, Copy::intact, "", Reach::linkElsewhere},
    {Trashed::present, Info::anotherPath, Copy::intact,
     "%0Die Papierkorb-Information „%I“ nennt nicht „%S“ als Herkunft. Die Sicherheitskopie „%C“ bleibt erhalten.",
     Reach::linkRemoved},
    {Trashed::present, Info::anotherPath, Copy::intact,
     "%0Die Papierkorb-Information „%I“ nennt nicht „%S“ als Herkunft. Die Sicherheitskopie „%C“ bleibt erhalten.",
     Reach::linkElsewhere},
};

// The link through which the photo folder is reached in the rows that use one.
QString linkToPhotos(const TrashWorld& world)
{
    // Gives only the path. The caller creates the link, beside the real folder Fotos, and only for
    // rows that need it.
    return world.dir().file(QStringLiteral("Fotoordner"));
}

// Brings the disk into the state one row describes. In one mode it runs inside the commit through
// the hook, in the other between two commits, so it relies on nothing but paths. A failing ASSERT
// ends this function, not its caller.
void disturb(const CleanupCase& c, const TrashWorld& world, const TrashEntry& entry, const QString& trashed)
{
    const QString info = FreedesktopTrash::infoPathOf(trashed);
    // Both link rows begin by removing the link. linkElsewhere then needs the name to be free,
    // because QFile::link does not replace an existing file.
    if (c.reach != Reach::direct) {
        ASSERT_TRUE(QFile::remove(linkToPhotos(world)));
    }
    if (c.reach == Reach::linkElsewhere) {
        // The new target is an empty folder, so the recorded source path still leads to a folder,
        // but not to the one the photo came from.
        ASSERT_TRUE(QDir().mkpath(world.dir().file(QStringLiteral("Andere"))));
        ASSERT_TRUE(QFile::link(world.dir().file(QStringLiteral("Andere")), linkToPhotos(world)));
    }
    // The rename goes to the recorded source path. It works because no row combines absent with a
    // link, which would already be gone or redirected at this point.
    if (c.trashed == Trashed::absent) {
        ASSERT_TRUE(QFile::rename(trashed, entry.sourceURL));
    }
    if (c.trashed == Trashed::changed) {
        QFile file(trashed);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("!");
    }
    // The unreadable rows need the removal too, because a folder can only be made once the name is
    // free.
    if (c.info == Info::removed || c.info == Info::unreadable) {
        ASSERT_TRUE(QFile::remove(info));
    }
    if (c.info == Info::unreadable) {
        ASSERT_TRUE(QDir().mkdir(info));
    }
    // The false origin ends in the same file name, IMG_2.JPG, and only the folder differs. A check
    // of the name alone would accept it.
    if (c.info == Info::anotherPath)
        rewriteTrashInfo(trashed, QStringLiteral("/home/anna/Fotos/IMG_2.JPG"));
    if (c.copy == Copy::removed) {
        ASSERT_TRUE(QFile::remove(entry.stagingURL));
    }
    if (c.copy == Copy::changed) {
        QFile file(entry.stagingURL);
        // Overwrites the copy in place with 1000 bytes from another seed. Length and path match
        // the verified copy, so a comparison of sizes would not notice the change.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(randomBytes(1000, 99));
    }
}

// One row: two originals in the trash, the second one's receipt and copy disturbed at the moment
// given, then the clean-up.
void expectCleanup(const CleanupCase& c, Moment moment)
{
    struct Interrupted {};
    // The trace prints the enum values as numbers counted from 0, so "info 1" stands for
    // Info::removed and "reach 2" for Reach::linkElsewhere.
    SCOPED_TRACE(testing::Message() << "trashed " << int(c.trashed) << ", info " << int(c.info) << ", copy "
                                    << int(c.copy) << ", reach " << int(c.reach));
    TrashWorld world;
    world.addSource(QStringLiteral("IMG_1.JPG"), randomBytes(2000, 1));
    world.addSource(QStringLiteral("IMG_2.JPG"), randomBytes(1000, 3));
    QList<TrashGroup> groups = world.groups({{QStringLiteral("IMG_1.JPG")}, {QStringLiteral("IMG_2.JPG")}});
    if (c.reach != Reach::direct) {
        ASSERT_TRUE(QFile::link(world.dir().file(QStringLiteral("Fotos")), linkToPhotos(world)));
        // The members are redirected before prepare, so the path through the link is what the
        // preparation and the journal record as the source.
        for (TrashGroup& group : groups) {
            for (TrashSourceItem& member : group.members)
                member.sourceURL = linkToPhotos(world) + QLatin1Char('/') + member.displayName;
        }
    }
    const TrashPreparation prepared = world.prepare(groups);
    // Left undisturbed in every row. It shows that a doubt about the target does not stop the
    // clean-up of other entries.
    const TrashEntry& other = prepared.entries[0];
    const TrashEntry& target = prepared.entries[1];
    const QString trashed = world.trash() + QStringLiteral("/files/IMG_2.JPG");
    // Read before any disturbance, so that an intact copy can be compared byte for byte at the
    // end.
    const QByteArray copyBefore = DurableIO::readFile(target.stagingURL);
    TrashPreparation toCommit = prepared;
    std::optional<TrashSteps::HookForTesting> hook;
    if (moment == Moment::atCleanup) {
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            // The receipt has been validated and the confirmation journaled by now. A clean-up
            // that trusted that earlier result would delete the copy regardless of what disturb
            // does here.
            if (QByteArray(step) == "after-trash-confirmed" && entry.id == target.id)
                disturb(c, world, target, trashed);
        });
    } else {
        hook.emplace([&](const char* step, const TrashEntry& entry) {
            // Stops between the clean-up's check and the removal. The journal then ends with an
            // intent for the target while its copy still exists.
            if (QByteArray(step) == "after-cleanup-intent" && entry.id == target.id)
                throw Interrupted{};
        });
        EXPECT_THROW(world.commit(prepared), Interrupted);
        // Taken away before the second commit, which has to get past this step for the rows that
        // finish.
        hook.reset();
        disturb(c, world, target, trashed);
        toCommit = TrashTransactionCoordinator::reload(prepared, world.journalBase());
    }
    std::optional<TrashTransactionError> error;
    // The text also decides the outcome: an empty one means that the commit must succeed, any
    // other that it must end with an error.
    if (*c.text) {
        error = trashErrorOf([&] { world.commit(toCommit); });
    } else {
        EXPECT_NO_THROW(world.commit(toCommit));
    }
    hook.reset();

    EXPECT_EQ(world.lastStateOf(other.id), QStringLiteral("stageCleaned"));
    EXPECT_FALSE(pathExists(other.stagingURL)) << "the other copy still goes";
    if (!*c.text) {
        EXPECT_EQ(world.lastStateOf(target.id), QStringLiteral("stageCleaned"));
        EXPECT_FALSE(pathExists(target.stagingURL));
        return;
    }
    EXPECT_EQ(world.lastStateOf(target.id), QStringLiteral("needsReview"));
    if (c.copy != Copy::removed) {
        ASSERT_TRUE(pathExists(target.stagingURL)) << "the last copy whose origin is recorded stays";
        // A changed copy is expected to hold the bytes disturb wrote. It may be neither deleted
        // nor made anew from another source.
        EXPECT_EQ(DurableIO::readFile(target.stagingURL), c.copy == Copy::intact ? copyBefore : randomBytes(1000, 99))
            << "the copy stays as it is";
    }
    const QString text =
        QString::fromUtf8(c.text)
            .replace(QStringLiteral("%0"),
                     QStringLiteral("Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: "))
            .replace(QStringLiteral("%R"), trashed)
            .replace(QStringLiteral("%I"), FreedesktopTrash::infoPathOf(trashed))
            .replace(QStringLiteral("%S"), target.sourceURL)
            .replace(QStringLiteral("%C"), target.stagingURL);
    // The journal stores just this text. The error shown to the user puts the headline in front of
    // it and the advice behind it, so one wording serves both places.
    EXPECT_EQ(world.journalLines().back().message, text);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::transactionNeedsReview);
    EXPECT_EQ(error->description(),
              QStringLiteral("„IMG_2.JPG“ benötigt eine manuelle Prüfung. „IMG_2.JPG“: ") + text +
                  QStringLiteral(" Bitte prüfe den Papierkorb und den Ordner des Originals. Die Sitzung bleibt offen und "
                                 "wartet auf dich: Bei dieser Datei setzt Tavelin nichts automatisch fort, auch nicht, "
                                 "nachdem du sie geprüft hast. Beim nächsten Start bietet Tavelin die Sitzung wieder "
                                 "an; „Nicht jetzt“ lässt sie, wie sie ist."));
}

}  // namespace

// The last copy whose origin is recorded goes only while the receipt proves the original in the
// trash: the trashed file unchanged AND its info file naming the original. One table over the
// receipt and the copy at clean-up time, met in the clean-up itself and after a stop between the
// clean-up's check and the copy's removal: the copy is kept or removed, and an entry in doubt says
// why, naming the copy, and what happens next.
TEST(TrashOpsCommit, CleanupRemovesACopyOnlyWhileItsReceiptProvesTheOriginalInTheTrash)
{
    // Each row runs in its own function call, so an ASSERT that fails in one row returns from that
    // call and the remaining rows still run.
    for (const CleanupCase& c : cleanupCases)
        expectCleanup(c, Moment::atCleanup);
}

TEST(TrashOpsCommit, CleanupTakenUpAfterAStopBeforeTheRemovalProvesTheReceiptAgain)
{
    // An intent left in the journal is not a permission to delete. Both moments share one table,
    // so they have to give the same result and the same text.
    for (const CleanupCase& c : cleanupCases)
        expectCleanup(c, Moment::afterStopAtCleanupIntent);
}

TEST(TrashOpsCommit, EmptyPreparationTakesTheLockAndDoesNothing)
{
    TrashWorld world;
    TrashPreparation empty;
    empty.sessionID = world.sessionID();
    // Built by hand because prepare is not run here. The trailing slash belongs to the form of a
    // staging root.
    empty.stagingRoot = world.destinationRoot() + QStringLiteral("/Sicherheitsablage/") + uuidText(world.sessionID()) + QLatin1Char('/');
    QList<SortProgress> reports;
    // The returned preparation equals the one passed in, so a commit without entries changes
    // neither its session nor its root.
    EXPECT_EQ(world.commit(empty, &reports), empty);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(pathExists(world.journalBase() + QStringLiteral("/active-trash.lock")));
}

TEST(TrashOpsReload, ReplacesKnownEntriesWritesNothingAndReportsAMissingJournal)
{
    TrashWorld world;
    TrashPreparation prepared = preparedFour(world);
    TrashPreparation stale = prepared;
    // Makes the caller's copy out of date while the journal still holds the later states, so the
    // reload has something to correct.
    for (TrashEntry& entry : stale.entries)
        entry.state = State::planned;
    // Has the paths of entry 0 but an id of its own and a state the journal does not hold for it,
    // so a lookup by path would wrongly overwrite it.
    const TrashEntry stranger = [&] {
        TrashEntry e = prepared.entries[0];
        e.id = QUuid::createUuid();
        e.state = State::deferred;
        return e;
    }();
    // Placed in the middle so that a reload which dropped, moved or appended unknown entries would
    // show. The old entries 2 and 3 move to 3 and 4, hence the comparison of index 4 with index 3
    // below.
    stale.entries.insert(2, stranger);
    const QByteArray before = DurableIO::readFile(world.journalPath());

    const TrashPreparation reloaded = TrashTransactionCoordinator::reload(stale, world.journalBase());
    ASSERT_EQ(reloaded.entries.size(), 5);
    EXPECT_EQ(reloaded.entries[2], stranger) << "an entry the journal does not know stays as given";
    EXPECT_EQ(reloaded.entries[0], prepared.entries[0]);
    EXPECT_EQ(reloaded.entries[4], prepared.entries[3]);
    // Compares the bytes, not just the number of records, so a rewrite with the same content of
    // records would have to be identical as well.
    EXPECT_EQ(DurableIO::readFile(world.journalPath()), before);

    QFile::remove(world.journalPath());
    const auto error = trashErrorOf([&] { TrashTransactionCoordinator::reload(prepared, world.journalBase()); });
    ASSERT_TRUE(error);
    // Reload reports a missing journal as journalCorrupt, while commit answers the same situation
    // with transactionNeedsReview.
    EXPECT_EQ(error->kind(), Kind::journalCorrupt);
    EXPECT_FALSE(pathExists(world.journalPath())) << "reload must not invent an empty journal";
}

TEST(TrashOpsDefer, DefersOnlyWhatTheJournalHoldsAsStaged)
{
    TrashWorld world;
    world.addSource(QStringLiteral("ok.JPG"), "ok");
    world.addSource(QStringLiteral("review.JPG"), "review");
    world.addSource(QStringLiteral("done.JPG"), "done");
    const TrashPreparation prepared =
        world.prepare(world.groups({{QStringLiteral("ok.JPG")}, {QStringLiteral("review.JPG")}, {QStringLiteral("done.JPG")}}));

    // Meanwhile another instance confirmed "done.JPG" in the trash, and "review.JPG" needs review.
    setModificationTime(prepared.entries[1].sourceURL, 1000);
    // The old modification time puts "review.JPG" in doubt. The commit stops before any move, so
    // "ok.JPG" and "done.JPG" are still staged afterwards.
    EXPECT_THROW(world.commit(prepared), TrashTransactionError);
    TrashPreparation onlyDone = prepared;
    // Leaves out the entry in doubt, which would otherwise make this commit refuse at once.
    onlyDone.entries = {prepared.entries[2]};
    const TrashPreparation doneCommitted = world.commit(onlyDone);
    ASSERT_EQ(doneCommitted.entries[0].state, State::stageCleaned);
    const int linesBefore = world.journalLines().size();

    // The preparation passed in is out of date on purpose: it knows nothing of the doubt or of the
    // finished file. The states that come back have to be taken from the journal.
    const TrashPreparation deferred = TrashTransactionCoordinator::markDeferred(prepared, world.journalBase());
    EXPECT_EQ(deferred.entries[0].state, State::deferred);
    EXPECT_EQ(deferred.entries[1].state, State::needsReview);
    // The whole entry is compared, so the receipt recorded by the other commit must come back as
    // well, not only its state.
    EXPECT_EQ(deferred.entries[2], doneCommitted.entries[0]) << "the other instance's records stand";
    // Exactly one new line, for "ok.JPG". The other two entries get no record, so their last state
    // stands.
    EXPECT_EQ(world.journalLines().size(), linesBefore + 1);
    EXPECT_EQ(world.lastStateOf(prepared.entries[0].id), QStringLiteral("deferred"));

    // A second defer finds nothing left to defer; a defer while a commit holds the lock is refused.
    EXPECT_EQ(TrashTransactionCoordinator::markDeferred(prepared, world.journalBase()), deferred);
    EXPECT_EQ(world.journalLines().size(), linesBefore + 1);
    {
        // Held for this block only. It has to be released before the commit at the end of the
        // test, which needs the same lock.
        TrashOperationLock held(world.journalBase());
        const auto error = trashErrorOf([&] { TrashTransactionCoordinator::markDeferred(prepared, world.journalBase()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::transactionAlreadyRunning);
    }

    // Deferred entries commit like staged ones.
    TrashPreparation rest = deferred;
    // Reduced to the deferred entry, because the doubt about "review.JPG" would still block a
    // commit that includes it.
    rest.entries = {deferred.entries[0]};
    EXPECT_EQ(world.commit(rest).entries[0].state, State::stageCleaned);
}
