#pragma once

// What the trash transaction's jobs (TrashPreparationJob, TrashCommitJob) and the coordinator's other
// steps share: the journal's view of the entries, an entry's journaled step, and the checks of an
// original and of the drive it lies on. Private to the trash transaction.

#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashModel.h"
#include "execution/trash/TrashServices.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

namespace tavelin::TrashTransactionCoordinator {

using LatestEntries = std::map<QUuid, TrashEntry>;

// The journal's latest version of every entry. An entry whose records name another session was not
// written for this transaction: it is left out, so nothing acts on it.
struct JournalView {
    LatestEntries latest;
    std::map<QUuid, qint64> firstSequence;
};

JournalView viewOf(DurableTrashJournal& journal, const QUuid& sessionID);

bool journalExists(const QString& journalBase, const QUuid& sessionID);

TrashTransactionError entryError(TrashTransactionError::Kind kind, const TrashEntry& entry);

// The entry in its new state, journaled.
void append(DurableTrashJournal& journal, TrashEntry& entry, TrashTransactionState state, const QUuid& sessionID);

// Throws the refusal naming the result folder's drive once the copies are out of reach (the held
// folder no longer at its path, or its drive not answering); nothing while they can be read.
using HeldFolderCheck = std::function<void()>;

// Whether the file system of an open folder still answers: a drive pulled without being unmounted
// (or shut down) fails even a sync of a folder with nothing to write, where a status read from the
// cache still succeeds.
bool answers(int folderFd);

// Without bookmarks the original is the file at the path captured when it was planned.
QString originalPath(const TrashEntry& entry);

// The original has gone to the trash with a confirmed receipt; its safety copy may still be there.
bool isInTrash(const TrashEntry& entry);

bool isStillToMove(const TrashEntry& entry);

// The file moved into the trash is the original: a rename keeps its bytes, and its inode where the
// file system keeps inode numbers across mounts, on its drive (whose device number may have changed
// with a plug since the original was reviewed).
bool receiptIdentityFits(const FileIdentity& moved, const FileIdentity& original);

// The drive an original lies on as the preparation listed it (its label, or the folder it is
// mounted on), else the closest folder left of where the original lay: the bare folder the drive
// was mounted on.
QString photoDriveName(const QList<SourceVolumeSummary>& volumes, const TrashEntry& entry);

// Throws the refusal naming the drive of an entry's original when that drive is gone: nothing
// about the original may be held in doubt for what was only its drive's absence.
void requirePhotoDrive(const QList<SourceVolumeSummary>& volumes, const TrashEntry& entry);
void requirePhotoDrive(const TrashPreparation& preparation, const TrashEntry& entry);

// Throws the refusal naming what is missing of an entry's original on a drive that is there: the
// file at its place, or the first folder on its way that is gone (renamed, moved, deleted). Its
// absence is no doubt about the file: nothing is journaled, and once it is back it goes on. Returns
// when the original's path leads to anything.
void requireOriginalPresent(const TrashEntry& entry);
// The refusal requireOriginalPresent throws, or no value when the original's path leads to anything.
std::optional<TrashTransactionError> originalAbsence(const TrashEntry& entry);

// For an original not at its place as verified after a move into the trash that failed or was cut
// short: the refusal naming what is missing when its drive is there, its path leads to nothing,
// and the trash (`lookup`) holds nothing that came from there. That is absence, not doubt: the entry keeps its
// intent, nothing is journaled, and once the original is back where it was the move is settled by
// what is found then and goes on. No value when anything of it is there (at its path or in the
// trash) or its drive is not: that is for the caller to settle or to hold in doubt.
std::optional<TrashTransactionError> absenceOfUntrashedOriginal(const TrashEntry& entry, const TrashService& lookup);

// An entry left in trashIntent: the original still in place and unchanged means the move never
// happened; the very file found in the trash with a receipt that validates means it did. Anything
// else cannot be decided here.
std::optional<TrashEntry> settleInterrupted(TrashEntry entry, const TrashService* lookup,
                                            const TrashReceiptValidating* validator);

}  // namespace tavelin::TrashTransactionCoordinator
