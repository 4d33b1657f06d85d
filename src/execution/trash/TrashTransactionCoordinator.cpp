#include "execution/trash/TrashTransactionCoordinator.h"

#include "execution/FileSystem.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashFileOps.h"
#include "execution/trash/TrashOperationLock.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"
#include "platform/FinderOrder.h"
#include "platform/HeldFolder.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::TrashTransactionCoordinator {
namespace {

using Kind = TrashTransactionError::Kind;
using State = TrashTransactionState;
using TrashFileOps::fileName;

using LatestEntries = std::map<QUuid, TrashEntry>;

// The journal's latest version of every entry. An entry whose records name another session was not
// written for this transaction: it is left out, so nothing acts on it.
struct JournalView {
    LatestEntries latest;
    std::map<QUuid, qint64> firstSequence;
};

JournalView viewOf(DurableTrashJournal& journal, const QUuid& sessionID)
{
    JournalView view;
    QSet<QUuid> foreign;
    for (const DurableTrashJournal::Record& record : journal.records()) {
        if (record.sessionID != sessionID)
            foreign.insert(record.entry.id);
        view.latest[record.entry.id] = record.entry;
        view.firstSequence.try_emplace(record.entry.id, record.sequence);
    }
    for (const QUuid& id : foreign)
        view.latest.erase(id);
    return view;
}

bool journalExists(const QString& journalBase, const QUuid& sessionID)
{
    struct stat st {};
    return ::stat(QFile::encodeName(DurableTrashJournal::journalPath(journalBase, sessionID)).constData(), &st) == 0;
}

TrashTransactionError entryError(Kind kind, const TrashEntry& entry)
{
    return {kind, fileName(entry.sourceURL)};
}

void append(DurableTrashJournal& journal, TrashEntry& entry, State state, const QUuid& sessionID)
{
    entry.state = state;
    journal.append(state, entry, sessionID);
}

// ----------------------------------------------------------------------------------------------
// prepare

FileIdentity preflightIdentity(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw TrashTransactionError(Kind::fileUnavailable, fileName(path));
    if (!S_ISREG(st.st_mode))
        throw TrashTransactionError(Kind::unsupportedItem, fileName(path));
    if (!Volumes::isLocal(path) || Volumes::isReadOnly(path))
        throw TrashTransactionError(Kind::unsupportedVolume, fileName(path));
    return FileIdentity::capture(path, true);
}

QList<SourceVolumeSummary> volumeSummaries(const QList<QString>& paths)
{
    QList<SourceVolumeSummary> summaries;
    for (const QString& path : paths) {
        const std::optional<Volumes::VolumeInfo> volume = Volumes::info(path);
        if (!volume) {
            struct stat st {};
            const int error = ::lstat(QFile::encodeName(path).constData(), &st) != 0 ? errno : EIO;
            throw PosixError(error, path);
        }
        SourceVolumeSummary summary;
        if (volume->uuid && !volume->uuid->isEmpty())
            summary.id = *volume->uuid;
        else if (!volume->mountPoint.isEmpty())
            summary.id = TrashFileOps::lexicallyNormal(volume->mountPoint);
        else
            summary.id = path;
        if (!volume->name.isEmpty())
            summary.name = volume->name;
        else if (!volume->mountPoint.isEmpty())
            summary.name = fileName(volume->mountPoint).isEmpty() ? volume->mountPoint : fileName(volume->mountPoint);
        else
            summary.name = QStringLiteral("Unbekanntes Volume");
        summary.format = volume->format.isEmpty() ? QStringLiteral("Unbekanntes Format") : volume->format;
        summary.isLocal = volume->isLocal;
        summary.isRemovable = volume->isRemovable;
        const auto same = std::find_if(summaries.begin(), summaries.end(),
                                       [&](const SourceVolumeSummary& s) { return s.id == summary.id; });
        if (same != summaries.end())
            *same = summary;
        else
            summaries.append(summary);
    }
    std::stable_sort(summaries.begin(), summaries.end(), [](const SourceVolumeSummary& a, const SourceVolumeSummary& b) {
        return FinderOrder::less(a.name, b.name);
    });
    return summaries;
}

// One source per volume (the last one of it), in the order the volumes first appear.
QList<QString> representativesByVolume(const QList<QString>& paths)
{
    QList<QString> order;
    QHash<QString, QString> last;
    for (const QString& path : paths) {
        const QString volume = Volumes::identity(path).value_or(path);
        if (!last.contains(volume))
            order.append(volume);
        last[volume] = path;
    }
    QList<QString> result;
    for (const QString& volume : order)
        result.append(last.value(volume));
    return result;
}

// ----------------------------------------------------------------------------------------------
// commit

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
    const QString expectedFolder = root + QLatin1Char('/') + uuidText(entry.groupID) + QLatin1Char('/') + uuidText(entry.id);
    return DurableIO::parentDirectory(staging) == expectedFolder && staging == entry.stagingURL;
}

// Whether the file system of an open folder still answers: a drive pulled without being unmounted
// (or shut down) fails even a sync of a folder with nothing to write, where a status read from the
// cache still succeeds.
bool answers(int folderFd)
{
    if (::fsync(folderFd) == 0)
        return true;
    return errno != EIO && errno != ENODEV && errno != ENXIO && errno != ESHUTDOWN && errno != ENOTCONN;
}

// Throws the refusal naming the result folder's drive once the copies are out of reach (the held
// folder no longer at its path, or its drive not answering); nothing while they can be read.
using HeldFolderCheck = std::function<void()>;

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
                 std::optional<QString> failure = std::nullopt)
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

    // The result folder of a preparation: the safety folder's grandparent.
    static QString resultFolderOf(const TrashPreparation& preparation)
    {
        return DurableIO::parentDirectory(
            DurableIO::parentDirectory(TrashFileOps::lexicallyNormal(preparation.stagingRoot)));
    }

    // Whether the copies can be read at all: the result folder held, on the copies' drive, and still
    // at its path.
    bool reachable() const { return m_result && m_result->isAtPath(); }
    // The same, and its drive answering: asked where a step begins and where a read failed, not at
    // every read (a sync of a folder costs a flush on some drives).
    bool answering() const { return reachable() && answers(m_result->fd()); }

    // Why the copies cannot be reached: the drive named, or the system's reason.
    QString unreachable() const
    {
        return m_failure.value_or(ResumableSortError::resultFolderUnreachable(m_resultPath).description());
    }
    ResumableSortError unreachableError() const { return ResumableSortError::resultFolderUnreachable(m_resultPath); }

    // The identity of the entry's copy as its folder holds it now (TrashTransactionError
    // fileUnavailable when it is gone); the refusal naming the drive when the copies are out of reach.
    FileIdentity capture(const TrashEntry& entry) const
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

    // Whether anything stands at the copy's name; a copy out of reach counts as there, since nothing
    // tells that it went.
    bool exists(const TrashEntry& entry) const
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

    // Removes the entry's copy while it is still the very file that was verified (its device and
    // inode); a copy already gone, with the folders it lay in, counts as removed. Otherwise why it
    // stays: the result folder out of reach or on another drive, a link or anything but that file
    // where the copy or one of its folders was, or the removal refused.
    std::optional<QString> removeCopy(const TrashEntry& entry) const
    {
        if (!entry.stagingIdentity)
            return std::nullopt;
        if (!reachable())
            return unreachable();
        const QString name = fileName(entry.stagingURL);
        try {
            const HeldFolder folder = m_result->openFolder(entryFolder(entry));
            const std::optional<struct stat> st = folder.status(name);
            if (!st)
                return std::nullopt;
            if (S_ISDIR(st->st_mode))
                throw PosixError(EISDIR, entry.stagingURL);
            const std::optional<struct stat> drive = m_result->status(QStringLiteral("."));
            if (!S_ISREG(st->st_mode) || !drive || st->st_dev != drive->st_dev
                || std::uint64_t(st->st_ino) != entry.stagingIdentity->inode)
                throw PosixError(ESTALE, entry.stagingURL);
            folder.unlink(name);
        } catch (const PosixError& error) {
            if (error.code() != ENOENT)
                return error.description();
            return std::nullopt;
        }
        // Durability of the removal is wanted, but a copy that is gone does not stay for a failed sync.
        try {
            m_result->openFolder(entryFolder(entry)).sync();
        } catch (const PosixError&) {
        }
        return std::nullopt;
    }

    // The folders prepare made for an entry's copy go once they are empty, up to the safety folder
    // itself; a folder that still holds anything (a kept copy, something a person put there) stays.
    void removeEmptyFolders(const TrashEntry& entry) const
    {
        if (!reachable())
            return;
        const QString folders[] = {entryFolder(entry), DurableIO::parentDirectory(entryFolder(entry)), m_safety,
                                   DurableIO::parentDirectory(m_safety)};
        for (const QString& folder : folders) {
            const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
            try {
                const HeldFolder parent = m_result->openFolder(slash < 0 ? QString() : folder.left(slash));
                if (parent.removeEmptyFolder(folder.mid(slash + 1)) == HeldFolder::Removal::kept)
                    return;
            } catch (const PosixError& error) {
                if (error.code() != ENOENT)
                    return;
            }
        }
    }

private:
    QString entryFolder(const TrashEntry& entry) const
    {
        return m_safety + QLatin1Char('/') + uuidText(entry.groupID) + QLatin1Char('/') + uuidText(entry.id);
    }

    // Whether the folder held (not known otherwise) is the copies' own: see the constructor.
    bool holdsTheCopiesOf(const TrashPreparation& preparation) const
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

    QString m_resultPath;
    QString m_safety;  // relative to the result folder
    std::optional<HeldFolder> m_result;
    std::optional<QString> m_failure;
};

// The result folder of a preparation opened once at its path, for a commit that has no recorded
// place to check it against; taken only on the drive the copies were verified on (SafetyCopies).
SafetyCopies copiesAtPath(const TrashPreparation& preparation)
{
    const QString path = SafetyCopies::resultFolderOf(preparation);
    try {
        return SafetyCopies(preparation, HeldFolder::open(path), false);
    } catch (const PosixError& error) {
        std::optional<QString> failure;
        if (error.code() != ENOENT && error.code() != ENOTDIR)
            failure = error.description();
        return SafetyCopies(preparation, std::nullopt, false, failure);
    }
}

// The original has gone to the trash with a confirmed receipt; its safety copy may still be there.
bool isInTrash(const TrashEntry& entry)
{
    return entry.state == State::trashedConfirmed || entry.state == State::cleanupIntent ||
           entry.state == State::stageCleaned;
}

// The file moved into the trash is the original: a rename keeps its inode and bytes on its drive
// (whose device number may have changed with a plug since the original was reviewed).
bool receiptIdentityFits(const FileIdentity& moved, const FileIdentity& original)
{
    return moved.inode == original.inode && moved.size == original.size && moved.sha256 == original.sha256
        && moved.volumeUUID == original.volumeUUID;
}

// Without bookmarks the original is the file at the path captured when it was planned.
QString originalPath(const TrashEntry& entry)
{
    return entry.sourceIdentity.path;
}

// Whether the drive an original was reviewed on is gone from where the original lay: the folder
// there (or the closest one left of it, the bare mount folder of a drive pulled) cannot be opened,
// does not answer, or lies on another file system than the original did (told by its UUID where
// both are known; else its device number, which here only ever decides to wait for the drive,
// never to act on a file). Asked only once a check of the original failed: the original itself,
// found as it was reviewed, is all the proof of its drive a step needs.
bool photoDriveGone(const TrashEntry& entry)
{
    const QString closest = Volumes::closestExisting(DurableIO::parentDirectory(originalPath(entry)));
    const UniqueFd folder(DurableIO::tryOpenForReading(DurableIO::encodePath(closest).constData(), O_DIRECTORY));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || !answers(folder.get()))
        return true;
    if (entry.sourceIdentity.volumeUUID) {
        if (const std::optional<QString> now = Volumes::uuid(closest))
            return *now != *entry.sourceIdentity.volumeUUID;
    }
    return std::uint64_t(st.st_dev) != entry.sourceIdentity.device;
}

// The drive an original lies on as the preparation listed it (its label, or the folder it is
// mounted on), else the closest folder left of where the original lay: the bare folder the drive
// was mounted on.
QString photoDriveName(const QList<SourceVolumeSummary>& volumes, const TrashEntry& entry)
{
    const QString& original = originalPath(entry);
    const SourceVolumeSummary* mountedAbove = nullptr;
    for (const SourceVolumeSummary& volume : volumes) {
        if (entry.sourceIdentity.volumeUUID && volume.id == *entry.sourceIdentity.volumeUUID)
            return volume.name;
        const bool above = volume.id.startsWith(QLatin1Char('/'))
                           && (volume.id == QLatin1String("/") || original.startsWith(volume.id + QLatin1Char('/')));
        if (above && (!mountedAbove || volume.id.size() > mountedAbove->id.size()))
            mountedAbove = &volume;
    }
    return mountedAbove ? mountedAbove->name : Volumes::closestExisting(DurableIO::parentDirectory(original));
}

// Throws the refusal naming the drive of an entry's original when that drive is gone: nothing
// about the original may be held in doubt for what was only its drive's absence.
void requirePhotoDrive(const QList<SourceVolumeSummary>& volumes, const TrashEntry& entry)
{
    if (photoDriveGone(entry))
        throw TrashTransactionError::photoDriveGone(photoDriveName(volumes, entry));
}
void requirePhotoDrive(const TrashPreparation& preparation, const TrashEntry& entry)
{
    requirePhotoDrive(preparation.sourceVolumes, entry);
}

// A system error of the trash's move, said of the file it was about: the drive it lies on named
// when that drive is no longer attached, else the system's reason.
TrashTransactionError namedMoveFailure(const TrashEntry& entry, const PosixError& error)
{
    if (const std::optional<QString> drive = Volumes::driveFolderWithoutDrive(originalPath(entry)))
        return TrashTransactionError::trashMoveFailed(
            fileName(entry.sourceURL), QStringLiteral("Der Datenträger „") + *drive
                                           + QStringLiteral("“ ist nicht angeschlossen."));
    return TrashTransactionError::trashMoveFailed(fileName(entry.sourceURL), error.description());
}

// A move into the trash that failed or could not be proven: the entry back to staged while its
// original is still in place and unchanged, else in doubt. With the original's drive gone nothing
// is journaled: the entry stays in its intent, settled by where its original is once the drive is
// back, and the refusal names the drive.
[[noreturn]] void rollBack(DurableTrashJournal& journal, const TrashPreparation& preparation, TrashEntry entry,
                           const std::exception& error)
{
    const QUuid& sessionID = preparation.sessionID;
    State state = State::needsReview;
    try {
        if (entry.sourceIdentity.matchesOnAnyDevice(FileIdentity::capture(originalPath(entry), true)))
            state = State::stagedVerified;
    } catch (const std::exception&) {
    }
    if (state == State::needsReview)
        requirePhotoDrive(preparation, entry);
    entry.message = TrashFileOps::describe(error);
    try {
        append(journal, entry, state, sessionID);
    } catch (const std::exception&) {
    }
    throw;
}

// An entry left in trashIntent: the original still in place and unchanged means the move never
// happened; the very file found in the trash with a receipt that validates means it did. Anything
// else cannot be decided here.
std::optional<TrashEntry> settleInterrupted(TrashEntry entry, const TrashService* lookup,
                                            const TrashReceiptValidating* validator)
{
    try {
        if (entry.sourceIdentity.matchesOnAnyDevice(FileIdentity::capture(originalPath(entry), true))) {
            entry.state = State::stagedVerified;
            return entry;
        }
    } catch (const std::exception&) {
    }
    if (!lookup || !validator)
        return std::nullopt;
    try {
        const std::optional<TrashReceipt> receipt = lookup->findTrashed(originalPath(entry), entry.sourceIdentity);
        if (!receipt || !receiptIdentityFits(receipt->identity, entry.sourceIdentity))
            return std::nullopt;
        validator->validate(*receipt, entry.sourceIdentity.sha256);
        entry.receipt = *receipt;
        entry.state = State::trashedConfirmed;
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isStillToMove(const TrashEntry& entry)
{
    return entry.state == State::stagedVerified || entry.state == State::deferred;
}

QString quotedPath(const QString& path)
{
    return QStringLiteral("„") + path + QStringLiteral("“");
}

// The original's place in the trash is not proven: why, and what became of its safety copy.
QString notProvenInTrash(const SafetyCopies& copies, const TrashEntry& entry, const QString& cause)
{
    return QStringLiteral("Es ist nicht belegt, dass das Original unverändert im Papierkorb liegt: ") + cause +
           (copies.exists(entry)
                ? QStringLiteral(" Die Sicherheitskopie ") + quotedPath(entry.stagingURL) + QStringLiteral(" bleibt erhalten.")
                : QStringLiteral(" Auch die Sicherheitskopie ") + quotedPath(entry.stagingURL) +
                      QStringLiteral(" ist nicht mehr da."));
}

// Why a receipt does not hold, as its validator says it.
QString receiptDoubt(const std::exception& error)
{
    const auto* known = dynamic_cast<const TrashTransactionError*>(&error);
    return known && !known->cause().isEmpty() ? known->cause() : TrashFileOps::describe(error);
}

// Why the safety copy of an entry whose original went to the trash may not be removed now, or
// nothing when it may: its original must be proven in the trash again (the trashed file unchanged
// and its info file naming the original), and a copy still there must be the very file that was
// verified. A copy already gone loses nothing once its original is proven. A drive gone is no
// reason about the files: the refusal naming it is thrown instead.
std::optional<QString> cleanupDoubt(const TrashPreparation& preparation, const SafetyCopies& copies,
                                    const HeldFolderCheck& requireHeld, const TrashEntry& entry,
                                    const TrashReceiptValidating& validator)
{
    requireHeld();
    if (!entry.receipt)
        return notProvenInTrash(copies, entry, QStringLiteral("Für das Original gibt es keinen Papierkorb-Nachweis."));
    try {
        validator.validate(*entry.receipt, entry.sourceIdentity.sha256);
    } catch (const std::exception& error) {
        requirePhotoDrive(preparation, entry);
        requireHeld();
        return notProvenInTrash(copies, entry, receiptDoubt(error));
    }
    if (!copies.exists(entry))
        return std::nullopt;
    try {
        if (entry.stagingIdentity && entry.stagingIdentity->matchesOnAnyDevice(copies.capture(entry)))
            return std::nullopt;
    } catch (const std::exception&) {
    }
    requireHeld();
    return QStringLiteral("Die Sicherheitskopie ") + quotedPath(entry.stagingURL) +
           QStringLiteral(" wurde nach ihrer Prüfung verändert und bleibt, wie sie ist. Das Original liegt "
                          "unverändert im Papierkorb.");
}

// What a person reads about an entry that already waited for one before this clean-up.
TrashDoubt waitingDoubt(const TrashEntry& entry)
{
    TrashDoubt doubt = doubtOf(entry);
    if (entry.state == State::trashIntent && !entry.message)
        doubt.cause = interruptedEntryMessage(entry);
    return doubt;
}

// An entry in doubt as it goes on, when everything it vouched for reads as verified now: with a
// receipt, its original proven in the trash again and its copy, if still there, the very file
// verified (back to trashedConfirmed); without one, its original in place and its copy both as
// verified (back to stagedVerified). No value when anything differs or cannot be read.
std::optional<TrashEntry> examinedAgain(const TrashEntry& entry, const SafetyCopies& copies,
                                        const TrashReceiptValidating& validator)
{
    if (!entry.stagingIdentity || !copies.reachable())
        return std::nullopt;
    TrashEntry clear = entry;
    try {
        if (entry.receipt) {
            validator.validate(*entry.receipt, entry.sourceIdentity.sha256);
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

// First pass of a commit that still moves originals: everything is verified and nothing moves. Any
// doubt stops the whole commit here; an original already in the trash whose copy is gone passes once
// its receipt validates again (the clean-up records it removed). A check that fails because a drive
// is gone (the photos' or the copies') journals nothing and throws the refusal naming the drive:
// only what was read of a file itself is a doubt.
void verifyBeforeMoving(DurableTrashJournal& journal, const TrashPreparation& working, const QList<bool>& journaled,
                        const SafetyCopies& copies, const HeldFolderCheck& requireHeld,
                        const TrashReceiptValidating& receiptValidator)
{
    const QUuid& sessionID = working.sessionID;
    for (qsizetype i = 0; i < working.entries.size(); ++i) {
        const TrashEntry& entry = working.entries[i];
        const bool accepted = isStillToMove(entry) || entry.state == State::trashedConfirmed;
        if (!accepted || !journaled[i] || !stagingPathIsSound(working, entry))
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
                reason = QStringLiteral("Original ist vor der Papierkorbaktion nicht mehr eindeutig erreichbar.");
                failure = Kind::sourceChanged;
            }
        } else if (!copies.exists(entry)) {
            try {
                if (!entry.receipt)
                    throw entryError(Kind::receiptInvalid, entry);
                receiptValidator.validate(*entry.receipt, entry.sourceIdentity.sha256);
                continue;
            } catch (const std::exception& error) {
                requirePhotoDrive(working, entry);
                TrashEntry failed = entry;
                failed.message = notProvenInTrash(copies, entry, receiptDoubt(error));
                append(journal, failed, State::needsReview, sessionID);
                throw;
            }
        }
        if (!failure) {
            bool copyFits = false;
            try {
                const FileIdentity fresh = copies.capture(entry);
                copyFits = entry.stagingIdentity && entry.stagingIdentity->matchesOnAnyDevice(fresh);
            } catch (const std::exception&) {
            }
            if (!copyFits) {
                requireHeld();
                reason = QStringLiteral("Sicherheitskopie hat sich vor der Papierkorbaktion geändert.");
                failure = Kind::stagingChanged;
            }
        }
        if (failure == Kind::sourceChanged)
            requirePhotoDrive(working, entry);
        if (failure) {
            TrashEntry failed = entry;
            failed.message = reason;
            append(journal, failed, State::needsReview, sessionID);
            throw entryError(*failure, entry);
        }
    }
}

// A commit with no original left to move only cleans up. It still acts only on what the journal
// records, in the preparation's own safety folder, and only on a transaction that went through its
// moves: anything else stops it before any copy is touched.
void checkCleanupOnly(const TrashPreparation& working, const QList<bool>& journaled)
{
    if (!working.entries.isEmpty() &&
        std::all_of(working.entries.cbegin(), working.entries.cend(),
                    [](const TrashEntry& entry) { return entry.state == State::stageCleaned; }))
        throw entryError(Kind::transactionNeedsReview, working.entries.front());
    for (qsizetype i = 0; i < working.entries.size(); ++i) {
        const TrashEntry& entry = working.entries[i];
        const bool known = isInTrash(entry) || entry.state == State::needsReview || entry.state == State::trashIntent;
        if (!known || !journaled[i] || !stagingPathIsSound(working, entry))
            throw entryError(Kind::transactionNeedsReview, entry);
    }
}

}  // namespace

QString interruptedEntryMessage(const TrashEntry& entry)
{
    return QStringLiteral("Nach einer Unterbrechung ist unklar, ob „") + fileName(entry.sourceURL) +
           QStringLiteral("“ schon im Papierkorb liegt. Bitte prüfe den Papierkorb und den Ordner des Originals.");
}

namespace {

// Whether a result folder handed over by the run is the one a step works in (`folder`,
// standardized): a folder held for another place is not taken for it.
bool isHandedFolderOf(const StoragePreflight::HeldResultFolder* handed, const QString& folder)
{
    return handed && handed->folder.fd() >= 0 && FileSystem::standardized(handed->place.folder) == folder;
}

TrashPreparation stageIn(const QUuid& sessionID, QList<TrashEntry>& entries, LatestEntries& latest,
                         QList<SourceVolumeSummary>& summaries, const QString& stagingRoot,
                         const HeldFolder& resultFolder, const HeldFolderCheck& requireHeld,
                         DurableTrashJournal& journal, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled);

TrashPreparation prepareIn(const QUuid& sessionID, const QList<TrashGroup>& groups, const HeldFolder& resultFolder,
                           const HeldFolderCheck& requireHeld, const QString& journalBase,
                           const TrashCapabilityChecking& capabilityChecker, const ProgressCallback& progress,
                           const SafetyCopyStager::CancelCheck& isCancelled)
{
    TrashOperationLock lock(journalBase);
    DurableTrashJournal journal(journalBase, sessionID);

    const QString root = TrashFileOps::lexicallyNormal(resultFolder.path());
    if (root.isEmpty())
        throw PosixError(EINVAL, resultFolder.path());
    const QString stagingRoot =
        (root == QLatin1String("/") ? QString() : root) + QStringLiteral("/Sicherheitsablage/") + uuidText(sessionID);

    const JournalView view = viewOf(journal, sessionID);
    LatestEntries latest = view.latest;
    // The journal's entry for each source path. Should an old journal hold two entries for one path,
    // the one journaled first is kept; planning itself never makes a second one.
    QHash<QString, QUuid> existingByPath;
    for (const auto& [id, entry] : latest) {
        const QString path = TrashFileOps::lexicallyNormal(entry.sourceURL);
        const auto known = existingByPath.constFind(path);
        if (known == existingByPath.constEnd() || view.firstSequence.at(id) < view.firstSequence.at(*known))
            existingByPath.insert(path, id);
    }

    // Names the transaction cannot carry to its end are refused before anything is journaled or
    // copied: the safety copy is staged as "<NFC name>.partial" and the trash keeps
    // "<name>.trashinfo", and neither may exceed the 255-byte file-name limit.
    for (const TrashGroup& group : groups) {
        for (const TrashSourceItem& member : group.members) {
            const QString name = fileName(member.sourceURL);
            if (name.toUtf8().size() > 255 - 10
                || name.normalized(QString::NormalizationForm_C).toUtf8().size() > 255 - 8)
                throw TrashTransactionError(Kind::unsupportedItem, name);
        }
    }

    QList<TrashEntry> entries;
    QSet<QUuid> taken;  // one path, one entry: a member listed twice is staged once
    for (const TrashGroup& group : groups) {
        if (group.validationError)
            throw TrashTransactionError(Kind::unsupportedItem, *group.validationError);
        for (const TrashSourceItem& member : group.members) {
            const QString path = TrashFileOps::lexicallyNormal(member.sourceURL);
            if (const auto known = existingByPath.constFind(path); known != existingByPath.constEnd()) {
                if (!taken.contains(*known)) {
                    taken.insert(*known);
                    entries.append(latest.at(*known));
                }
                continue;
            }
            TrashEntry entry;
            entry.id = QUuid::createUuid();
            entry.groupID = group.id;
            entry.sourceURL = member.sourceURL;
            entry.stagingURL = stagingRoot + QLatin1Char('/') + uuidText(group.id) + QLatin1Char('/') + uuidText(entry.id)
                + QLatin1Char('/') + fileName(member.sourceURL).normalized(QString::NormalizationForm_C);
            entry.sourceIdentity = preflightIdentity(member.sourceURL);
            append(journal, entry, State::planned, sessionID);
            TrashSteps::reached("after-planned", entry);
            latest[entry.id] = entry;
            existingByPath.insert(path, entry.id);
            taken.insert(entry.id);
            entries.append(entry);
        }
    }

    // From here on the originals are read on their drive: a failure there while that drive is gone
    // (the capability check's probe, a copy's read) says so, naming it, not what the failure was.
    QList<SourceVolumeSummary> summaries;
    const auto requirePhotoDrives = [&] {
        for (const TrashEntry& entry : entries) {
            if (!entry.sourceIdentity.path.isEmpty())
                requirePhotoDrive(summaries, entry);
        }
    };
    try {
        return stageIn(sessionID, entries, latest, summaries, stagingRoot, resultFolder, requireHeld, journal,
                       capabilityChecker, progress, isCancelled);
    } catch (...) {
        requirePhotoDrives();
        throw;
    }
}

// The rest of a preparation, its entries planned: the drives checked, the space, and a verified
// safety copy of each original below the held result folder.
TrashPreparation stageIn(const QUuid& sessionID, QList<TrashEntry>& entries, LatestEntries& latest,
                         QList<SourceVolumeSummary>& summaries, const QString& stagingRoot,
                         const HeldFolder& resultFolder, const HeldFolderCheck& requireHeld,
                         DurableTrashJournal& journal, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled)
{
    QList<QString> sources;
    for (const TrashEntry& entry : entries)
        sources.append(entry.sourceURL);
    summaries = volumeSummaries(sources);
    for (const SourceVolumeSummary& summary : summaries) {
        if (!summary.isLocal)
            throw TrashTransactionError(Kind::unsupportedVolume, summary.name);
    }
    for (const QString& representative : representativesByVolume(sources))
        capabilityChecker.check(representative);

    qint64 requiredBytes = 0;
    for (const TrashEntry& entry : entries)
        requiredBytes += entry.sourceIdentity.size;
    const StorageEstimate estimate = StoragePreflight::evaluate(
        requiredBytes, StoragePreflight::availableCapacity(stagingRoot), false);
    if (!estimate.isSufficient)
        throw TrashTransactionError(Kind::insufficientStorage, estimate.message);

    // Made below the held result folder only, never by path with its missing parents: a drive gone
    // meanwhile gets nothing of the transaction written onto the disk beneath its mount folder.
    TrashSteps::reached("before-safety-folder", TrashEntry{});
    const HeldFolder safetyFolder =
        resultFolder.makeFolders({QStringLiteral("Sicherheitsablage"), uuidText(sessionID)});

    qint64 completedBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const auto current = latest.find(entries[position].id);
        TrashEntry entry = current != latest.end() ? current->second : entries[position];
        switch (entry.state) {
        case State::stagedVerified:
        case State::deferred:
            completedBytes += entry.sourceIdentity.size;
            break;
        case State::trashedConfirmed:
        case State::stageCleaned:
            break;
        case State::trashIntent:
        case State::cleanupIntent:
        case State::needsReview:
            throw entryError(Kind::transactionNeedsReview, entry);
        case State::planned:
        case State::stagingIntent:
        case State::failed: {
            const qint64 before = completedBytes;
            const auto hook = [&, position](qint64 written) {
                if (!progress)
                    return;
                SortProgress report;
                report.phase = SortPhase::copying;
                report.completedFiles = position;
                report.totalFiles = entries.size();
                report.completedBytes = before + written;
                report.totalBytes = requiredBytes;
                report.currentFilename = fileName(entries[position].sourceURL);
                const double seconds = std::max(
                    0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                report.bytesPerSecond = double(report.completedBytes) / seconds;
                progress(report);
            };
            // Each copy goes only into the folder checked: a drive gone meanwhile is named as such.
            requireHeld();
            try {
                entry = SafetyCopyStager::stage(entry, safetyFolder, journal, sessionID, hook, isCancelled);
            } catch (...) {
                requireHeld();
                throw;
            }
            latest[entry.id] = entry;
            completedBytes += entry.stagingIdentity ? entry.stagingIdentity->size : entry.sourceIdentity.size;
            break;
        }
        }
        entries[position] = entry;
    }
    // Once more after the last copy: a copy read back through the folder held lies on its drive,
    // but a drive gone by now leaves only the disk beneath at the copies' paths, and nothing may
    // be offered for the trash on the strength of copies nobody can reach there.
    requireHeld();

    TrashPreparation preparation;
    preparation.sessionID = sessionID;
    preparation.stagingRoot = stagingRoot + QLatin1Char('/');
    preparation.entries = entries;
    preparation.sourceVolumes = summaries;
    const std::optional<QString> stagingVolume = Volumes::identity(stagingRoot);
    preparation.sameVolumeAsSource = std::all_of(entries.begin(), entries.end(), [&](const TrashEntry& entry) {
        const std::optional<QString> volume = Volumes::identity(entry.sourceURL);
        return volume && stagingVolume && *volume == *stagingVolume;
    });
    return preparation;
}

}  // namespace

TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                         const QString& journalBase, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled)
{
    return prepare(sessionID, groups, options, nullptr, journalBase, capabilityChecker, progress, isCancelled);
}

TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                         const StoragePreflight::HeldResultFolder* handed, const QString& journalBase,
                         const TrashCapabilityChecking& capabilityChecker, const ProgressCallback& progress,
                         const SafetyCopyStager::CancelCheck& isCancelled)
{
    // Without the run's own folder, the result folder is checked once more (on its recorded drive)
    // and held before anything of the transaction is written.
    std::optional<StoragePreflight::HeldResultFolder> heldNow;
    if (!isHandedFolderOf(handed, FileSystem::standardized(options.destinationRoot)))
        handed = &heldNow.emplace(StoragePreflight::holdResultFolder(options));
    const StoragePreflight::HeldResultFolder& held = *handed;
    const auto requireHeld = [&held] {
        if (std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(held))
            throw *gone;
    };
    // The folder handed over was checked when the run took it; whatever became of its path since is
    // seen here, before the lock is taken or anything is journaled.
    requireHeld();
    return prepareIn(sessionID, groups, held.folder, requireHeld, journalBase, capabilityChecker, progress,
                     isCancelled);
}

TrashPreparation prepare(const QUuid& sessionID, const QList<TrashGroup>& groups, const QString& destinationRoot,
                         const QString& journalBase, const TrashCapabilityChecking& capabilityChecker,
                         const ProgressCallback& progress, const SafetyCopyStager::CancelCheck& isCancelled)
{
    const HeldFolder held = HeldFolder::open(TrashFileOps::lexicallyNormal(destinationRoot));
    const auto requireHeld = [&held] {
        if (!held.isAtPath())
            throw PosixError(ENOENT, held.path());
    };
    return prepareIn(sessionID, groups, held, requireHeld, journalBase, capabilityChecker, progress, isCancelled);
}

namespace {

// The commit, with the safety copies reached only through the result folder held for it, and
// `requireHeld` throwing the refusal that names its drive once that folder is out of reach.
TrashPreparation commitIn(const TrashPreparation& preparation, const SafetyCopies& copies,
                          const HeldFolderCheck& requireHeld, const QString& journalBase,
                          const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                          const ProgressCallback& progress)
{
    TrashOperationLock lock(journalBase);
    // A preparation whose journal is gone (or that was never journaled here) is not acted on; the
    // journal is not created for it either.
    if (!preparation.entries.isEmpty() && !journalExists(journalBase, preparation.sessionID))
        throw entryError(Kind::transactionNeedsReview, preparation.entries.front());
    DurableTrashJournal journal(journalBase, preparation.sessionID);
    const LatestEntries latest = viewOf(journal, preparation.sessionID).latest;
    const QUuid& sessionID = preparation.sessionID;

    TrashPreparation working = preparation;
    QList<bool> journaled;
    for (TrashEntry& entry : working.entries) {
        const auto found = latest.find(entry.id);
        journaled.append(found != latest.end());
        if (found != latest.end())
            entry = found->second;
    }

    // An earlier commit that was interrupted between an intent and its confirmation: each such entry
    // is settled by where its original is now, and the outcome journaled, before anything else.
    std::optional<qsizetype> firstUnsettled;
    for (qsizetype i = 0; i < working.entries.size(); ++i) {
        TrashEntry& entry = working.entries[i];
        if (entry.state != State::trashIntent || !journaled[i])
            continue;
        if (std::optional<TrashEntry> settled = settleInterrupted(entry, &trashService, &receiptValidator)) {
            append(journal, *settled, settled->state, sessionID);
            entry = *settled;
        } else {
            // Neither in place nor in the trash may only mean that its drive is not there to look.
            requirePhotoDrive(preparation, entry);
            if (!firstUnsettled)
                firstUnsettled = i;
        }
    }

    // An entry held in doubt whose files read now exactly as they were verified was held for what
    // could not be read then (a drive gone), not for anything about the files: a file changed since
    // cannot read so again, its status-change time alone tells. It goes on from where it was.
    for (qsizetype i = 0; i < working.entries.size(); ++i) {
        TrashEntry& entry = working.entries[i];
        if (entry.state != State::needsReview || !journaled[i] || !stagingPathIsSound(working, entry))
            continue;
        if (std::optional<TrashEntry> clear = examinedAgain(entry, copies, receiptValidator)) {
            append(journal, *clear, clear->state, sessionID);
            entry = *clear;
        }
    }

    // With an original still to move, every doubt stops the whole commit before anything moves. With
    // none left, only the clean-up remains, which destroys nothing: each entry is taken on its own
    // there, as below.
    const bool movesLeft = std::any_of(working.entries.cbegin(), working.entries.cend(), isStillToMove);
    if (movesLeft && firstUnsettled)
        throw entryError(Kind::transactionNeedsReview, working.entries[*firstUnsettled]);
    // Copies on a drive that is gone are not "changed": nothing is journaled, and the drive is named.
    if (movesLeft)
        requireHeld();
    if (movesLeft)
        verifyBeforeMoving(journal, working, journaled, copies, requireHeld, receiptValidator);
    else
        checkCleanupOnly(working, journaled);

    // Second pass: the originals, group by group in the order the groups first appear.
    QList<QUuid> groupOrder;
    QHash<QUuid, QList<qsizetype>> groupIndex;
    for (qsizetype i = 0; i < working.entries.size(); ++i) {
        const QUuid group = working.entries[i].groupID;
        if (!groupIndex.contains(group))
            groupOrder.append(group);
        groupIndex[group].append(i);
    }
    qint64 moved = 0;
    for (const QUuid& group : groupOrder) {
        if (!movesLeft)
            break;
        for (const qsizetype position : groupIndex.value(group)) {
            TrashEntry entry = working.entries[position];
            if (isInTrash(entry))
                continue;
            // Each original goes only while its copy's drive is still there to hold the copy: one
            // gone by now is named, and nothing about this entry is journaled.
            requireHeld();
            const QString original = originalPath(entry);
            FileIdentity freshOriginal;
            FileIdentity freshCopy;
            try {
                freshOriginal = FileIdentity::capture(original, true);
            } catch (const std::exception& error) {
                requirePhotoDrive(working, entry);
                entry.message = TrashFileOps::describe(error);
                append(journal, entry, State::needsReview, sessionID);
                throw entryError(Kind::transactionNeedsReview, entry);
            }
            TrashSteps::reached("before-copy-read", entry);
            try {
                freshCopy = copies.capture(entry);
            } catch (const std::exception& error) {
                requireHeld();
                entry.message = TrashFileOps::describe(error);
                append(journal, entry, State::needsReview, sessionID);
                throw entryError(Kind::transactionNeedsReview, entry);
            }
            if (!entry.sourceIdentity.matchesOnAnyDevice(freshOriginal)) {
                requirePhotoDrive(working, entry);
                append(journal, entry, State::needsReview, sessionID);
                throw entryError(Kind::sourceChanged, entry);
            }
            if (!entry.stagingIdentity || !entry.stagingIdentity->matchesOnAnyDevice(freshCopy)) {
                requireHeld();
                append(journal, entry, State::needsReview, sessionID);
                throw entryError(Kind::stagingChanged, entry);
            }

            append(journal, entry, State::trashIntent, sessionID);
            TrashSteps::reached("after-trash-intent", entry);
            try {
                TrashReceipt receipt;
                try {
                    receipt = trashService.trash(original);
                } catch (const PosixError& error) {
                    throw namedMoveFailure(entry, error);
                }
                TrashSteps::reached("after-trash-move", entry);
                if (!receiptIdentityFits(receipt.identity, entry.sourceIdentity))
                    throw entryError(Kind::receiptInvalid, entry);
                receiptValidator.validate(receipt, entry.sourceIdentity.sha256);
                entry.receipt = receipt;
                append(journal, entry, State::trashedConfirmed, sessionID);
            } catch (const std::exception& error) {
                rollBack(journal, working, entry, error);
            }
            TrashSteps::reached("after-trash-confirmed", entry);
            working.entries[position] = entry;
            ++moved;
            if (progress) {
                SortProgress report;
                report.phase = SortPhase::trashing;
                report.completedFiles = moved;
                report.totalFiles = working.entries.size();
                report.completedBytes = moved;
                report.totalBytes = working.entries.size();
                report.currentFilename = fileName(entry.sourceURL);
                report.bytesPerSecond = 0;
                progress(report);
            }
        }
    }

    // Third pass: the safety copies go only once no original is left to move. Each copy goes only
    // when its own original is proven in the trash again and the copy is still the very file that was
    // verified; an entry that cannot be proven keeps what it has for a person to look at, and the
    // others are still cleaned up, since removing a copy whose original is proven in the trash loses
    // nothing. Every entry in doubt is named at the end.
    if (movesLeft) {
        for (const TrashEntry& entry : working.entries) {
            if (!isInTrash(entry))
                throw TrashTransactionError(Kind::transactionNeedsReview, QStringLiteral("Gruppe"));
        }
    }

    QList<TrashDoubt> doubts;
    for (TrashEntry& entry : working.entries) {
        // Whatever happens to the entry, a folder of its that holds nothing any more goes.
        const auto tidy = qScopeGuard([&] { copies.removeEmptyFolders(entry); });
        if (entry.state == State::stageCleaned)
            continue;
        if (!isInTrash(entry)) {
            // Waiting for a person already (needsReview, or an interrupted move nobody can settle):
            // its journal stays as it is.
            doubts.append(waitingDoubt(entry));
            continue;
        }
        if (std::optional<QString> reason = cleanupDoubt(working, copies, requireHeld, entry, receiptValidator)) {
            entry.message = reason;
            append(journal, entry, State::needsReview, sessionID);
            doubts.append({fileName(entry.sourceURL), *reason});
            continue;
        }
        if (entry.state != State::cleanupIntent) {
            append(journal, entry, State::cleanupIntent, sessionID);
            TrashSteps::reached("after-cleanup-intent", entry);
        }
        // Only the very file that was verified is removed, and never a folder in its place; a copy
        // already gone (an interrupted commit's, or one removed by hand) counts as removed.
        if (const std::optional<QString> kept = copies.removeCopy(entry)) {
            requireHeld();  // a drive gone keeps the copy, and says so; it is no doubt about the copy
            entry.message = QStringLiteral("Die Sicherheitskopie ") + quotedPath(entry.stagingURL)
                            + QStringLiteral(" ließ sich nicht entfernen: ") + *kept
                            + QStringLiteral(" Das Original liegt unverändert im Papierkorb.");
            append(journal, entry, State::needsReview, sessionID);
            doubts.append({fileName(entry.sourceURL), *entry.message});
            continue;
        }
        TrashSteps::reached("after-stage-removed", entry);
        copies.removeEmptyFolders(entry);
        append(journal, entry, State::stageCleaned, sessionID);
    }
    if (!doubts.isEmpty())
        throw TrashTransactionError::keptForReview(doubts);
    return working;
}

}  // namespace

TrashPreparation commit(const TrashPreparation& preparation, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress)
{
    const SafetyCopies copies = copiesAtPath(preparation);
    const auto requireHeld = [&copies] {
        if (!copies.answering())
            throw copies.unreachableError();
    };
    return commitIn(preparation, copies, requireHeld, journalBase, trashService, receiptValidator, progress);
}

TrashPreparation commit(const TrashPreparation& preparation, const SortOptions& options, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress)
{
    return commit(preparation, options, nullptr, journalBase, trashService, receiptValidator, progress);
}

TrashPreparation commit(const TrashPreparation& preparation, const SortOptions& options,
                        const StoragePreflight::HeldResultFolder* handed, const QString& journalBase,
                        const TrashService& trashService, const TrashReceiptValidating& receiptValidator,
                        const ProgressCallback& progress)
{
    const QString resultFolder = SafetyCopies::resultFolderOf(preparation);
    std::optional<StoragePreflight::HeldResultFolder> heldNow;
    if (preparation.entries.isEmpty() || !isHandedFolderOf(handed, resultFolder)) {
        const bool recorded = options.madeResultFolder && !preparation.entries.isEmpty()
                              && FileSystem::standardized(options.destinationRoot) == resultFolder
                              && FileSystem::standardized(options.madeResultFolder->folder) == resultFolder;
        if (!recorded)
            return commit(preparation, journalBase, trashService, receiptValidator, progress);
        // Opened once, checked on the drive the session recorded for it; a drive gone or another in
        // its place is refused here, naming it, before anything is journaled.
        handed = &heldNow.emplace(StoragePreflight::holdResultFolder(options));
    }
    // The run's own folder, or the one just held: the copies are read and removed only through it.
    const StoragePreflight::HeldResultFolder& held = *handed;
    const SafetyCopies copies(preparation, held.folder.duplicate(), true);
    const auto requireHeld = [&] {
        if (std::optional<ResumableSortError> gone = StoragePreflight::heldFolderRefusal(held))
            throw *gone;
        if (!copies.answering())
            throw copies.unreachableError();
    };
    return commitIn(preparation, copies, requireHeld, journalBase, trashService, receiptValidator, progress);
}

TrashPreparation reload(const TrashPreparation& preparation, const QString& journalBase,
                        const TrashService* receiptLookup, const TrashReceiptValidating* receiptValidator)
{
    if (!journalExists(journalBase, preparation.sessionID)) {
        if (preparation.entries.isEmpty())
            return preparation;
        throw TrashTransactionError::journalCorrupt(DurableTrashJournal::journalPath(journalBase, preparation.sessionID),
                                                    QStringLiteral("die Datei fehlt"));
    }
    DurableTrashJournal journal(journalBase, preparation.sessionID);
    const LatestEntries latest = viewOf(journal, preparation.sessionID).latest;
    TrashPreparation result = preparation;
    for (TrashEntry& entry : result.entries) {
        if (const auto found = latest.find(entry.id); found != latest.end())
            entry = found->second;
        if (entry.state != State::trashIntent)
            continue;
        if (std::optional<TrashEntry> settled = settleInterrupted(entry, receiptLookup, receiptValidator))
            entry = *settled;
        else
            entry.message = interruptedEntryMessage(entry);
    }
    return result;
}

TrashPreparation markDeferred(const TrashPreparation& preparation, const QString& journalBase)
{
    TrashOperationLock lock(journalBase);
    if (!journalExists(journalBase, preparation.sessionID)) {
        if (preparation.entries.isEmpty())
            return preparation;
        throw TrashTransactionError::journalCorrupt(DurableTrashJournal::journalPath(journalBase, preparation.sessionID),
                                                    QStringLiteral("die Datei fehlt"));
    }
    DurableTrashJournal journal(journalBase, preparation.sessionID);
    const LatestEntries latest = viewOf(journal, preparation.sessionID).latest;
    TrashPreparation result = preparation;
    for (TrashEntry& entry : result.entries) {
        const auto found = latest.find(entry.id);
        if (found == latest.end())
            continue;
        entry = found->second;
        if (entry.state == State::stagedVerified)
            append(journal, entry, State::deferred, preparation.sessionID);
    }
    return result;
}

}  // namespace tavelin::TrashTransactionCoordinator
