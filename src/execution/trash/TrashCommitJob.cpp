#include "execution/trash/TrashCommitJob.h"

#include "execution/trash/TrashFileOps.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <sys/stat.h>

namespace tavelin::TrashTransactionCoordinator {
namespace {

using Kind = TrashTransactionError::Kind;
using State = TrashTransactionState;
using TrashFileOps::fileName;

// The safety copy must lie where prepare puts it, strictly inside this session's safety folder:
// a document edited or written elsewhere must not be able to point the final removal anywhere.
bool stagingPathIsSound(const TrashPreparation& preparation, const TrashEntry& entry)
{
    const QString root = TrashFileOps::lexicallyNormal(preparation.stagingRoot);
    const QString staging = TrashFileOps::lexicallyNormal(entry.stagingURL);
    if (root.isEmpty() || staging.isEmpty())
        return false;
    if (!root.endsWith(QStringLiteral("/Sicherheitsablage/") + uuidText(preparation.sessionID)))
        return false;
    const QString expectedFolder =
        root + QLatin1Char('/') + uuidText(entry.groupID) + QLatin1Char('/') + uuidText(entry.id);
    return DurableIO::parentDirectory(staging) == expectedFolder && staging == entry.stagingURL;
}

// A system error of the trash's move, said of the file it was about: the drive it lies on named
// when that drive is no longer attached, or as full when it has no room for its trash's info file
// (the move itself needs none, and the safety storage lies on another drive), else the system's
// reason.
TrashTransactionError namedMoveFailure(const TrashPreparation& preparation, const TrashEntry& entry,
                                       const PosixError& error)
{
    if (const std::optional<QString> drive = Volumes::driveFolderWithoutDrive(originalPath(entry)))
        return TrashTransactionError::trashMoveFailed(fileName(entry.sourceURL),
                                                      QStringLiteral("Der Datenträger „") + *drive
                                                          + QStringLiteral("“ ist nicht angeschlossen."));
    if (TrashTransactionError::isDriveFull(error.code()))
        return TrashTransactionError::trashDriveFull(photoDriveName(preparation.sourceVolumes, entry));
    return TrashTransactionError::trashMoveFailed(fileName(entry.sourceURL), error.description());
}

QString quotedPath(const QString& path)
{
    return QStringLiteral("„") + path + QStringLiteral("“");
}

// Why a receipt does not hold, as its validator says it.
QString receiptDoubt(const std::exception& error)
{
    const auto* known = dynamic_cast<const TrashTransactionError*>(&error);
    return known && !known->cause().isEmpty() ? known->cause() : TrashFileOps::describe(error);
}

// What a person reads about an entry that already waited for one before this clean-up.
TrashDoubt waitingDoubt(const TrashEntry& entry)
{
    TrashDoubt doubt = doubtOf(entry);
    if (entry.state == State::trashIntent && !entry.message)
        doubt.cause = interruptedEntryMessage(entry);
    return doubt;
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// SafetyCopies

SafetyCopies::SafetyCopies(const TrashPreparation& preparation, std::optional<HeldFolder> result, bool known,
                           std::optional<QString> failure)
    : m_resultPath(resultFolderOf(preparation)),
      m_safety(QStringLiteral("Sicherheitsablage/") + uuidText(preparation.sessionID)),
      m_failure(std::move(failure))
{
    if (!result)
        return;
    m_result = std::move(result);
    if (!known && !holdsTheCopiesOf(preparation))
        m_result.reset();
}

SafetyCopies SafetyCopies::atPath(const TrashPreparation& preparation)
{
    const QString path = resultFolderOf(preparation);
    try {
        return SafetyCopies(preparation, HeldFolder::open(path), false);
    } catch (const PosixError& error) {
        std::optional<QString> failure;
        if (error.code() != ENOENT && error.code() != ENOTDIR)
            failure = error.description();
        return SafetyCopies(preparation, std::nullopt, false, failure);
    }
}

QString SafetyCopies::resultFolderOf(const TrashPreparation& preparation)
{
    return DurableIO::parentDirectory(
        DurableIO::parentDirectory(TrashFileOps::lexicallyNormal(preparation.stagingRoot)));
}

bool SafetyCopies::reachable() const
{
    return m_result && m_result->isAtPath();
}

bool SafetyCopies::answering() const
{
    return reachable() && answers(m_result->fd());
}

QString SafetyCopies::unreachable() const
{
    return m_failure.value_or(ResumableSortError::resultFolderUnreachable(m_resultPath).description());
}

ResumableSortError SafetyCopies::unreachableError() const
{
    return ResumableSortError::resultFolderUnreachable(m_resultPath);
}

FileIdentity SafetyCopies::capture(const TrashEntry& entry) const
{
    if (!reachable())
        throw unreachableError();
    HeldFolder folder;
    try {
        folder = m_result->openFolder(entryFolder(entry));
    } catch (const PosixError&) {
        throw TrashTransactionError::fileUnavailable(fileName(entry.stagingURL));
    }
    return FileIdentity::captureIn(folder, fileName(entry.stagingURL), false);
}

bool SafetyCopies::exists(const TrashEntry& entry) const
{
    if (!reachable())
        return true;
    try {
        return m_result->openFolder(entryFolder(entry)).status(fileName(entry.stagingURL)).has_value();
    } catch (const PosixError& error) {
        // Only a folder that is not there tells that the copy went; a read that failed tells nothing.
        return error.code() != ENOENT && error.code() != ENOTDIR;
    }
}

std::optional<QString> SafetyCopies::removeCopy(const TrashEntry& entry) const
{
    if (!entry.stagingIdentity)
        return std::nullopt;
    if (!reachable())
        return unreachable();
    const QString name = fileName(entry.stagingURL);
    try {
        const HeldFolder folder = m_result->openFolder(entryFolder(entry));
        if (const std::optional<struct stat> st = folder.status(name)) {
            if (S_ISDIR(st->st_mode))
                throw PosixError(EISDIR, entry.stagingURL);
            const std::optional<struct stat> drive = m_result->status(QStringLiteral("."));
            if (!S_ISREG(st->st_mode) || !drive || st->st_dev != drive->st_dev
                || std::uint64_t(st->st_ino) != entry.stagingIdentity->inode)
                throw PosixError(ESTALE, entry.stagingURL);
            folder.unlink(name);
            TrashSteps::reached("after-stage-unlinked", entry);
        }
        // The copy is removed once its removal is durable, a removal found done too (a commit cut
        // short may have left it unsynced): one that comes back after a pull would be a copy the
        // journal says is gone. A sync the drive refuses keeps it.
        folder.sync();
    } catch (const PosixError& error) {
        // Its folder gone: the copy with it; the folder's removal is made durable with the others'.
        if (error.code() != ENOENT)
            return error.description();
    }
    return std::nullopt;
}

void SafetyCopies::removeEmptyFolders(const TrashEntry& entry) const
{
    if (!reachable())
        throw unreachableError();
    const QString folders[] = {entryFolder(entry), DurableIO::parentDirectory(entryFolder(entry)), m_safety,
                               DurableIO::parentDirectory(m_safety)};
    for (const QString& folder : folders) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        HeldFolder parent;
        try {
            parent = m_result->openFolder(slash < 0 ? QString() : folder.left(slash));
        } catch (const PosixError& error) {
            if (error.code() == ENOENT)
                continue;  // gone with its parent, whose own removal comes next
            if (error.code() == ENOTDIR)
                return;  // something else stands in a folder's place: it stays
            throw;
        }
        switch (parent.removeEmptyFolder(folder.mid(slash + 1))) {
        case HeldFolder::Removal::kept: return;
        case HeldFolder::Removal::removed: TrashSteps::reached("after-safety-folder-removed", entry); break;
        case HeldFolder::Removal::absent:
            // Found gone, perhaps by a commit cut short before the removal was synced: durable now.
            parent.sync();
            break;
        }
    }
}

QString SafetyCopies::entryFolder(const TrashEntry& entry) const
{
    return m_safety + QLatin1Char('/') + uuidText(entry.groupID) + QLatin1Char('/') + uuidText(entry.id);
}

// Whether the folder held (not known otherwise) is the copies' own: see the constructor.
bool SafetyCopies::holdsTheCopiesOf(const TrashPreparation& preparation) const
{
    std::optional<std::uint64_t> device;
    for (const TrashEntry& entry : preparation.entries) {
        if (!entry.stagingIdentity)
            continue;
        device = device.value_or(entry.stagingIdentity->device);
        std::optional<struct stat> st;
        try {
            st = m_result->openFolder(entryFolder(entry)).status(fileName(entry.stagingURL));
        } catch (const PosixError&) {
        }
        if (st && std::uint64_t(st->st_ino) == entry.stagingIdentity->inode
            && std::int64_t(st->st_ctim.tv_sec) == entry.stagingIdentity->statusChangeSeconds
            && std::int64_t(st->st_ctim.tv_nsec) == entry.stagingIdentity->statusChangeNanoseconds)
            return true;
    }
    const std::optional<struct stat> held = m_result->status(QStringLiteral("."));
    return device && held && std::uint64_t(held->st_dev) == *device;
}

std::optional<TrashEntry> examinedAgainNow(const TrashPreparation& preparation, const TrashEntry& entry,
                                           const SafetyCopies& copies, const TrashReceiptValidating* receiptValidator)
{
    if (!entry.stagingIdentity || !stagingPathIsSound(preparation, entry) || !copies.reachable())
        return std::nullopt;
    TrashEntry clear = entry;
    try {
        if (entry.receipt) {
            if (!receiptValidator)
                return std::nullopt;
            receiptValidator->validate(*entry.receipt, entry.sourceIdentity.sha256);
            if (copies.exists(entry) && !entry.stagingIdentity->matchesOnAnyDevice(copies.capture(entry)))
                return std::nullopt;
            clear.state = State::trashedConfirmed;
        } else {
            if (!entry.sourceIdentity.matchesOnAnyDevice(FileIdentity::capture(originalPath(entry), true))
                || !entry.stagingIdentity->matchesOnAnyDevice(copies.capture(entry)))
                return std::nullopt;
            clear.state = State::stagedVerified;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    clear.message.reset();
    return clear;
}

// ----------------------------------------------------------------------------------------------
// TrashCommitJob

TrashCommitJob::TrashCommitJob(const TrashPreparation& preparation, const SafetyCopies& copies,
                               HeldFolderCheck requireHeld, QString journalBase, const TrashService& trashService,
                               const TrashReceiptValidating& receiptValidator, ProgressCallback progress)
    : m_preparation(preparation),
      m_copies(copies),
      m_requireHeld(std::move(requireHeld)),
      m_journalBase(std::move(journalBase)),
      m_trashService(trashService),
      m_receiptValidator(receiptValidator),
      m_progress(std::move(progress)),
      m_sessionID(preparation.sessionID)
{
}

TrashPreparation TrashCommitJob::run()
{
    lockJournal();
    readJournal();
    settleInterruptedMoves();
    examineDoubtsAgain();
    checkBeforeMoving();
    moveOriginals();
    requireEveryOriginalMoved();
    cleanUp();
    return m_working;
}

// A preparation whose journal is gone (or that was never journaled here) is not acted on; the
// journal is not created for it either.
void TrashCommitJob::lockJournal()
{
    m_lock.emplace(m_journalBase);
    if (!m_preparation.entries.isEmpty() && !journalExists(m_journalBase, m_sessionID))
        throw entryError(Kind::transactionNeedsReview, m_preparation.entries.front());
    m_journal.emplace(m_journalBase, m_sessionID);
}

// Each entry as the journal has it now.
void TrashCommitJob::readJournal()
{
    const LatestEntries latest = viewOf(*m_journal, m_sessionID).latest;
    m_working = m_preparation;
    for (TrashEntry& entry : m_working.entries) {
        const auto found = latest.find(entry.id);
        m_journaled.append(found != latest.end());
        if (found != latest.end())
            entry = found->second;
    }
}

// An earlier commit that was interrupted between an intent and its confirmation: each such entry
// is settled by where its original is now, and the outcome journaled, before anything else.
void TrashCommitJob::settleInterruptedMoves()
{
    for (qsizetype i = 0; i < m_working.entries.size(); ++i) {
        TrashEntry& entry = m_working.entries[i];
        if (entry.state != State::trashIntent || !m_journaled[i])
            continue;
        if (std::optional<TrashEntry> settled = settleInterrupted(entry, &m_trashService, &m_receiptValidator)) {
            append(*m_journal, *settled, settled->state, m_sessionID);
            entry = *settled;
        } else {
            // Neither in place nor in the trash may only mean that its drive is not there to look,
            // or that the original (or a folder on its way) was moved away meanwhile: both are
            // absence, said as such, and the intent stays for the next look.
            requirePhotoDrive(m_preparation, entry);
            if (std::optional<TrashTransactionError> absence = absenceOfUntrashedOriginal(entry, m_trashService))
                throw *absence;
            if (!m_firstUnsettled)
                m_firstUnsettled = i;
        }
    }
}

// An entry held in doubt whose files read now exactly as they were verified was held for what
// could not be read then (a drive gone, a file moved away and back), not for anything about the
// files: a file changed since cannot read so again, its bytes and modification time tell. It goes
// on from where it was.
void TrashCommitJob::examineDoubtsAgain()
{
    for (qsizetype i = 0; i < m_working.entries.size(); ++i) {
        TrashEntry& entry = m_working.entries[i];
        if (entry.state != State::needsReview || !m_journaled[i] || !stagingPathIsSound(m_working, entry))
            continue;
        if (std::optional<TrashEntry> clear = examinedAgain(entry)) {
            append(*m_journal, *clear, clear->state, m_sessionID);
            entry = *clear;
        }
    }
}

// See examinedAgainNow.
std::optional<TrashEntry> TrashCommitJob::examinedAgain(const TrashEntry& entry) const
{
    return examinedAgainNow(m_working, entry, m_copies, &m_receiptValidator);
}

// With an original still to move, every doubt stops the whole commit before anything moves. With
// none left, only the clean-up remains, which destroys nothing: each entry is taken on its own
// there (cleanUp).
void TrashCommitJob::checkBeforeMoving()
{
    m_movesLeft = std::any_of(m_working.entries.cbegin(), m_working.entries.cend(), isStillToMove);
    if (m_movesLeft && m_firstUnsettled)
        throw entryError(Kind::transactionNeedsReview, m_working.entries[*m_firstUnsettled]);
    // Copies on a drive that is gone are not "changed": nothing is journaled, and the drive is named.
    if (m_movesLeft)
        m_requireHeld();
    if (m_movesLeft)
        verifyBeforeMoving();
    else
        checkCleanupOnly();
}

// First pass of a commit that still moves originals: everything is verified and nothing moves. Any
// doubt stops the whole commit here; an original already in the trash whose copy is gone passes once
// its receipt validates again (the clean-up records it removed). A check that fails because a drive
// is gone (the photos' or the copies') journals nothing and throws the refusal naming the drive:
// only what was read of a file itself is a doubt.
void TrashCommitJob::verifyBeforeMoving()
{
    for (qsizetype i = 0; i < m_working.entries.size(); ++i)
        verifyEntry(i);
}

void TrashCommitJob::verifyEntry(qsizetype position)
{
    const TrashEntry& entry = m_working.entries[position];
    const bool accepted = isStillToMove(entry) || entry.state == State::trashedConfirmed;
    if (!accepted || !m_journaled[position] || !stagingPathIsSound(m_working, entry))
        throw entryError(Kind::transactionNeedsReview, entry);
    TrashSteps::reached("before-check", entry);

    std::optional<QString> reason;
    std::optional<Kind> failure;
    if (isStillToMove(entry)) {
        try {
            const FileIdentity fresh = FileIdentity::capture(originalPath(entry), true);
            if (!entry.sourceIdentity.matchesOnAnyDevice(fresh)) {
                reason = QStringLiteral("Originalidentität hat sich vor der Papierkorbaktion geändert.");
                failure = Kind::sourceChanged;
            }
        } catch (const std::exception&) {
            // Gone with its drive, or missing at its place (its folder renamed, the file moved):
            // absence, said as such, and nothing journaled; it goes on once the original is back.
            requirePhotoDrive(m_working, entry);
            requireOriginalPresent(entry);
            reason = QStringLiteral("Original ist vor der Papierkorbaktion nicht mehr eindeutig erreichbar.");
            failure = Kind::sourceChanged;
        }
    } else if (!m_copies.exists(entry)) {
        try {
            if (!entry.receipt)
                throw entryError(Kind::receiptInvalid, entry);
            m_receiptValidator.validate(*entry.receipt, entry.sourceIdentity.sha256);
            return;
        } catch (const std::exception& error) {
            requirePhotoDrive(m_working, entry);
            TrashEntry failed = entry;
            failed.message = notProvenInTrash(entry, receiptDoubt(error));
            append(*m_journal, failed, State::needsReview, m_sessionID);
            throw;
        }
    }
    if (!failure) {
        bool copyFits = false;
        try {
            const FileIdentity fresh = m_copies.capture(entry);
            copyFits = entry.stagingIdentity && entry.stagingIdentity->matchesOnAnyDevice(fresh);
        } catch (const std::exception&) {
        }
        if (!copyFits) {
            m_requireHeld();
            reason = QStringLiteral("Sicherheitskopie hat sich vor der Papierkorbaktion geändert.");
            failure = Kind::stagingChanged;
        }
    }
    if (failure == Kind::sourceChanged)
        requirePhotoDrive(m_working, entry);
    if (failure) {
        TrashEntry failed = entry;
        failed.message = reason;
        append(*m_journal, failed, State::needsReview, m_sessionID);
        throw entryError(*failure, entry);
    }
}

// A commit with no original left to move only cleans up. It still acts only on what the journal
// records, in the preparation's own safety folder, and only on a transaction that went through its
// moves: anything else stops it before any copy is touched.
void TrashCommitJob::checkCleanupOnly() const
{
    if (!m_working.entries.isEmpty()
        && std::all_of(m_working.entries.cbegin(), m_working.entries.cend(),
                       [](const TrashEntry& entry) { return entry.state == State::stageCleaned; }))
        throw entryError(Kind::transactionNeedsReview, m_working.entries.front());
    for (qsizetype i = 0; i < m_working.entries.size(); ++i) {
        const TrashEntry& entry = m_working.entries[i];
        const bool known = isInTrash(entry) || entry.state == State::needsReview || entry.state == State::trashIntent;
        if (!known || !m_journaled[i] || !stagingPathIsSound(m_working, entry))
            throw entryError(Kind::transactionNeedsReview, entry);
    }
}

// Second pass: the originals, group by group in the order the groups first appear.
void TrashCommitJob::moveOriginals()
{
    QList<QUuid> groupOrder;
    QHash<QUuid, QList<qsizetype>> groupIndex;
    for (qsizetype i = 0; i < m_working.entries.size(); ++i) {
        const QUuid group = m_working.entries[i].groupID;
        if (!groupIndex.contains(group))
            groupOrder.append(group);
        groupIndex[group].append(i);
    }
    if (!m_movesLeft)
        return;
    for (const QUuid& group : groupOrder) {
        for (const qsizetype position : groupIndex.value(group)) {
            if (!isInTrash(m_working.entries[position]))
                moveOriginal(position);
        }
    }
}

void TrashCommitJob::moveOriginal(qsizetype position)
{
    TrashEntry entry = m_working.entries[position];
    // Each original goes only while its copy's drive is still there to hold the copy: one gone by
    // now is named, and nothing about this entry is journaled.
    m_requireHeld();
    checkOriginalAndCopy(entry);
    append(*m_journal, entry, State::trashIntent, m_sessionID);
    TrashSteps::reached("after-trash-intent", entry);
    moveToTrash(entry);
    TrashSteps::reached("after-trash-confirmed", entry);
    m_working.entries[position] = entry;
    ++m_moved;
    reportMoved(entry);
}

// The original and its copy read once more, right before the move: each still the file verified.
void TrashCommitJob::checkOriginalAndCopy(TrashEntry& entry)
{
    FileIdentity freshOriginal;
    FileIdentity freshCopy;
    try {
        freshOriginal = FileIdentity::capture(originalPath(entry), true);
    } catch (const std::exception& error) {
        requirePhotoDrive(m_working, entry);
        requireOriginalPresent(entry);
        entry.message = TrashFileOps::describe(error);
        append(*m_journal, entry, State::needsReview, m_sessionID);
        throw entryError(Kind::transactionNeedsReview, entry);
    }
    TrashSteps::reached("before-copy-read", entry);
    try {
        freshCopy = m_copies.capture(entry);
    } catch (const std::exception& error) {
        m_requireHeld();
        entry.message = TrashFileOps::describe(error);
        append(*m_journal, entry, State::needsReview, m_sessionID);
        throw entryError(Kind::transactionNeedsReview, entry);
    }
    if (!entry.sourceIdentity.matchesOnAnyDevice(freshOriginal)) {
        requirePhotoDrive(m_working, entry);
        append(*m_journal, entry, State::needsReview, m_sessionID);
        throw entryError(Kind::sourceChanged, entry);
    }
    if (!entry.stagingIdentity || !entry.stagingIdentity->matchesOnAnyDevice(freshCopy)) {
        m_requireHeld();
        append(*m_journal, entry, State::needsReview, m_sessionID);
        throw entryError(Kind::stagingChanged, entry);
    }
}

// The move into the trash and its receipt, checked and validated before the entry is confirmed.
void TrashCommitJob::moveToTrash(TrashEntry& entry)
{
    try {
        TrashReceipt receipt;
        try {
            receipt = m_trashService.trash(originalPath(entry));
        } catch (const PosixError& error) {
            throw namedMoveFailure(m_working, entry, error);
        }
        TrashSteps::reached("after-trash-move", entry);
        if (!receiptIdentityFits(receipt.identity, entry.sourceIdentity))
            throw entryError(Kind::receiptInvalid, entry);
        m_receiptValidator.validate(receipt, entry.sourceIdentity.sha256);
        entry.receipt = receipt;
        append(*m_journal, entry, State::trashedConfirmed, m_sessionID);
    } catch (const std::exception& error) {
        rollBack(entry, error);
    }
}

// A move into the trash that failed or could not be proven: the entry back to staged while its
// original is still in place and unchanged, else in doubt. With the original's drive gone, or the
// original (or a folder on its way) simply missing at its place and not in the trash, nothing is
// journaled: the entry stays in its intent, settled by where its original is once it is back, and
// the refusal names the drive or what is missing. Called while the failure is handled; throws it
// on.
void TrashCommitJob::rollBack(TrashEntry entry, const std::exception& error)
{
    State state = State::needsReview;
    try {
        if (entry.sourceIdentity.matchesOnAnyDevice(FileIdentity::capture(originalPath(entry), true)))
            state = State::stagedVerified;
    } catch (const std::exception&) {
    }
    if (state == State::needsReview) {
        requirePhotoDrive(m_working, entry);
        if (std::optional<TrashTransactionError> absence = absenceOfUntrashedOriginal(entry, m_trashService))
            throw *absence;
    }
    entry.message = TrashFileOps::describe(error);
    try {
        append(*m_journal, entry, state, m_sessionID);
    } catch (const std::exception&) {
    }
    throw;
}

void TrashCommitJob::reportMoved(const TrashEntry& entry) const
{
    if (!m_progress)
        return;
    SortProgress report;
    report.phase = SortPhase::trashing;
    report.completedFiles = m_moved;
    report.totalFiles = m_working.entries.size();
    report.completedBytes = m_moved;
    report.totalBytes = m_working.entries.size();
    report.currentFilename = fileName(entry.sourceURL);
    report.bytesPerSecond = 0;
    m_progress(report);
}

// The safety copies go only once no original is left to move.
void TrashCommitJob::requireEveryOriginalMoved() const
{
    if (!m_movesLeft)
        return;
    for (const TrashEntry& entry : m_working.entries) {
        if (!isInTrash(entry))
            throw TrashTransactionError(Kind::transactionNeedsReview, QStringLiteral("Gruppe"));
    }
}

// Third pass: each copy goes only when its own original is proven in the trash again and the copy
// is still the very file that was verified; an entry that cannot be proven keeps what it has for a
// person to look at, and the others are still cleaned up, since removing a copy whose original is
// proven in the trash loses nothing. Every entry in doubt is named at the end.
void TrashCommitJob::cleanUp()
{
    QList<TrashDoubt> doubts;
    for (TrashEntry& entry : m_working.entries) {
        if (std::optional<TrashDoubt> doubt = cleanUpEntry(entry))
            doubts.append(*doubt);
    }
    if (!doubts.isEmpty())
        throw TrashTransactionError::keptForReview(doubts);
}

// One entry's clean-up: what keeps it waiting for a person, or nothing once its copy is gone.
std::optional<TrashDoubt> TrashCommitJob::cleanUpEntry(TrashEntry& entry)
{
    // Whatever happens to the entry, a folder of its that holds nothing any more goes, as far as it
    // can now; what stays goes the next time.
    auto tidy = qScopeGuard([&] {
        try {
            m_copies.removeEmptyFolders(entry);
        } catch (const std::exception&) {
        }
    });
    if (entry.state == State::stageCleaned)
        return std::nullopt;
    if (!isInTrash(entry)) {
        // Waiting for a person already (needsReview, or an interrupted move nobody can settle):
        // its journal stays as it is.
        return waitingDoubt(entry);
    }
    if (std::optional<QString> reason = cleanupDoubt(entry)) {
        entry.message = reason;
        append(*m_journal, entry, State::needsReview, m_sessionID);
        return TrashDoubt{fileName(entry.sourceURL), *reason};
    }
    if (entry.state != State::cleanupIntent) {
        append(*m_journal, entry, State::cleanupIntent, m_sessionID);
        TrashSteps::reached("after-cleanup-intent", entry);
    }
    // Only the very file that was verified is removed, and never a folder in its place; a copy
    // already gone (an interrupted commit's, or one removed by hand) counts as removed.
    if (const std::optional<QString> kept = m_copies.removeCopy(entry)) {
        m_requireHeld();  // a drive gone keeps the copy, and says so; it is no doubt about the copy
        entry.message = QStringLiteral("Die Sicherheitskopie ") + quotedPath(entry.stagingURL)
                        + QStringLiteral(" ließ sich nicht entfernen: ") + *kept
                        + QStringLiteral(" Das Original liegt unverändert im Papierkorb.");
        append(*m_journal, entry, State::needsReview, m_sessionID);
        return TrashDoubt{fileName(entry.sourceURL), *entry.message};
    }
    TrashSteps::reached("after-stage-removed", entry);
    // Cleaned only once the copy's removal and its folders' are durable. A removal or a sync the
    // drive refuses keeps the entry in its intent, named as the drive's refusal; the next commit
    // removes whatever came back.
    try {
        m_copies.removeEmptyFolders(entry);
    } catch (const PosixError&) {
        m_requireHeld();
        throw;
    }
    tidy.dismiss();
    append(*m_journal, entry, State::stageCleaned, m_sessionID);
    return std::nullopt;
}

// Why the safety copy of an entry whose original went to the trash may not be removed now, or
// nothing when it may: its original must be proven in the trash again (the trashed file unchanged
// and its info file naming the original), and a copy still there must be the very file that was
// verified. A copy already gone loses nothing once its original is proven. A drive gone is no
// reason about the files: the refusal naming it is thrown instead.
std::optional<QString> TrashCommitJob::cleanupDoubt(const TrashEntry& entry) const
{
    m_requireHeld();
    if (!entry.receipt)
        return notProvenInTrash(entry, QStringLiteral("Für das Original gibt es keinen Papierkorb-Nachweis."));
    try {
        m_receiptValidator.validate(*entry.receipt, entry.sourceIdentity.sha256);
    } catch (const std::exception& error) {
        requirePhotoDrive(m_working, entry);
        m_requireHeld();
        return notProvenInTrash(entry, receiptDoubt(error));
    }
    if (!m_copies.exists(entry))
        return std::nullopt;
    try {
        if (entry.stagingIdentity && entry.stagingIdentity->matchesOnAnyDevice(m_copies.capture(entry)))
            return std::nullopt;
    } catch (const std::exception&) {
    }
    m_requireHeld();
    return QStringLiteral("Die Sicherheitskopie ") + quotedPath(entry.stagingURL)
           + QStringLiteral(" wurde nach ihrer Prüfung verändert und bleibt, wie sie ist. Das Original liegt "
                            "unverändert im Papierkorb.");
}

// The original's place in the trash is not proven: why, and what became of its safety copy.
QString TrashCommitJob::notProvenInTrash(const TrashEntry& entry, const QString& cause) const
{
    return QStringLiteral("Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: ") + cause
           + (m_copies.exists(entry) ? QStringLiteral(" Die Sicherheitskopie ") + quotedPath(entry.stagingURL)
                                           + QStringLiteral(" bleibt erhalten.")
                                     : QStringLiteral(" Auch die Sicherheitskopie ") + quotedPath(entry.stagingURL)
                                           + QStringLiteral(" ist nicht mehr da."));
}

}  // namespace tavelin::TrashTransactionCoordinator
