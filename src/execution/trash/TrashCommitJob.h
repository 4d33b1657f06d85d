#pragma once

// The commit of a trash transaction (TrashTransactionCoordinator::commit) as one job over the safety
// copies as the result folder held for it reaches them, and the check that the folder is still
// there: under the trash lock it brings the preparation up to date with the journal, settles an
// interrupted move, examines again an entry held in doubt, verifies every original and every copy,
// moves the originals to the trash one journaled step at a time, each with a validated receipt, and
// then cleans up the copies. One method per step; run lists them.

#include "execution/ResumableSortError.h"
#include "execution/trash/TrashOperationLock.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "execution/trash/TrashTransactionParts.h"
#include "platform/HeldFolder.h"

#include <optional>

namespace tavelin::TrashTransactionCoordinator {

// The session's safety copies as the commit reaches them: only through the result folder held once
// for the whole commit, and taken only on the drive the copies were verified on; the safety folder
// and an entry's folders below it are opened one name at a time, never through a link. Every read
// that vouches for a copy (is it there, is it still the verified file) and every removal goes
// relative to them, so another drive (or the disk beneath a drive gone) at the result folder's path,
// or a link put where one of those folders was, is never read as a copy and gets nothing removed.
class SafetyCopies {
public:
    // `result` is the result folder held (none when it could not be opened: `failure` says why,
    // where the drive is not simply gone). `known`: it was held through the place the session
    // recorded for it, or handed over by the run, and so is known to be on the copies' drive
    // whatever device number that drive has now. Otherwise it is taken only where it holds one of
    // the copies as verified (its inode and status-change time, which no copy made since shares),
    // or else where it lies on the device they were verified on.
    SafetyCopies(const TrashPreparation& preparation, std::optional<HeldFolder> result, bool known,
                 std::optional<QString> failure = std::nullopt);

    // The result folder of a preparation opened once at its path, for a commit that has no recorded
    // place to check it against; taken only on the drive the copies were verified on.
    static SafetyCopies atPath(const TrashPreparation& preparation);

    // The result folder of a preparation: the safety folder's grandparent.
    static QString resultFolderOf(const TrashPreparation& preparation);

    // Whether the copies can be read at all: the result folder held, on the copies' drive, and still
    // at its path.
    bool reachable() const;
    // The same, and its drive answering: asked where a step begins and where a read failed, not at
    // every read (a sync of a folder costs a flush on some drives).
    bool answering() const;

    // Why the copies cannot be reached: the drive named, or the system's reason.
    QString unreachable() const;
    ResumableSortError unreachableError() const;

    // The identity of the entry's copy as its folder holds it now (TrashTransactionError
    // fileUnavailable when it is gone); the refusal naming the drive when the copies are out of reach.
    FileIdentity capture(const TrashEntry& entry) const;

    // Whether anything stands at the copy's name; a copy out of reach counts as there, since nothing
    // tells that it went.
    bool exists(const TrashEntry& entry) const;

    // Removes the entry's copy while it is still the very file that was verified (its device and
    // inode), and syncs its folder: the copy counts as removed once the removal is durable. A copy
    // already gone counts as removed (its folder synced too), and so does one whose folder is gone.
    // Otherwise why it stays: the result folder out of reach or on another drive, a link or
    // anything but that file where the copy or one of its folders was, or the removal or its sync
    // refused.
    std::optional<QString> removeCopy(const TrashEntry& entry) const;

    // The folders prepare made for an entry's copy go once they are empty, up to the safety folder
    // itself, each removal synced in the folder it was in (one found gone too); a folder that still
    // holds anything (a kept copy, something a person put there) stays. Throws the refusal naming
    // the drive when the copies are out of reach, and PosixError when a removal or its sync fails.
    void removeEmptyFolders(const TrashEntry& entry) const;

private:
    QString entryFolder(const TrashEntry& entry) const;
    bool holdsTheCopiesOf(const TrashPreparation& preparation) const;

    QString m_resultPath;
    QString m_safety;  // relative to the result folder
    std::optional<HeldFolder> m_result;
    std::optional<QString> m_failure;
};

// An entry in doubt as it stands now, when everything it vouched for reads as verified: with a
// receipt, its original proven in the trash again (by `receiptValidator`; none proves nothing) and
// its copy, if still there, the very file verified (trashedConfirmed); without one, its original in
// place and its copy both as verified (stagedVerified). No value when anything differs or cannot be
// read, or its copy's path is not where the preparation puts it. Reads only; the commit journals what it finds, a reload only shows it.
std::optional<TrashEntry> examinedAgainNow(const TrashPreparation& preparation, const TrashEntry& entry,
                                           const SafetyCopies& copies, const TrashReceiptValidating* receiptValidator);

class TrashCommitJob {
public:
    // The copies are reached only through `copies`; `requireHeld` throws the refusal that names the
    // result folder's drive once that folder is out of reach. `preparation`, `copies` and the two
    // services are the caller's and outlive the job; everything else is the job's own copy.
    TrashCommitJob(const TrashPreparation& preparation, const SafetyCopies& copies, HeldFolderCheck requireHeld,
                   QString journalBase, const TrashService& trashService,
                   const TrashReceiptValidating& receiptValidator, ProgressCallback progress);

    TrashPreparation run();

private:
    void lockJournal();
    void readJournal();
    void settleInterruptedMoves();
    void examineDoubtsAgain();
    void checkBeforeMoving();
    void verifyBeforeMoving();
    void verifyEntry(qsizetype position);
    void checkCleanupOnly() const;
    void moveOriginals();
    void moveOriginal(qsizetype position);
    void checkOriginalAndCopy(TrashEntry& entry);
    void moveToTrash(TrashEntry& entry);
    [[noreturn]] void rollBack(TrashEntry entry, const std::exception& error);
    void reportMoved(const TrashEntry& entry) const;
    void requireEveryOriginalMoved() const;
    void cleanUp();
    std::optional<TrashDoubt> cleanUpEntry(TrashEntry& entry);
    std::optional<QString> cleanupDoubt(const TrashEntry& entry) const;
    std::optional<TrashEntry> examinedAgain(const TrashEntry& entry) const;
    QString notProvenInTrash(const TrashEntry& entry, const QString& cause) const;

    const TrashPreparation& m_preparation;
    const SafetyCopies& m_copies;
    const HeldFolderCheck m_requireHeld;
    const QString m_journalBase;
    const TrashService& m_trashService;
    const TrashReceiptValidating& m_receiptValidator;
    const ProgressCallback m_progress;
    const QUuid m_sessionID;

    std::optional<TrashOperationLock> m_lock;
    std::optional<DurableTrashJournal> m_journal;
    // The preparation with each entry as the journal has it, and whether the journal knows it.
    TrashPreparation m_working;
    QList<bool> m_journaled;
    std::optional<qsizetype> m_firstUnsettled;  // an interrupted move nobody can settle
    bool m_movesLeft = false;
    qint64 m_moved = 0;
};

}  // namespace tavelin::TrashTransactionCoordinator
