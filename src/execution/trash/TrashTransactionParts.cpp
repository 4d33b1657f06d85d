#include "execution/trash/TrashTransactionParts.h"

#include "execution/trash/TrashFileOps.h"
#include "platform/DurableIO.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::TrashTransactionCoordinator {

using Kind = TrashTransactionError::Kind;
using State = TrashTransactionState;
using TrashFileOps::fileName;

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

bool answers(int folderFd)
{
    if (::fsync(folderFd) == 0)
        return true;
    return errno != EIO && errno != ENODEV && errno != ENXIO && errno != ESHUTDOWN && errno != ENOTCONN;
}

QString originalPath(const TrashEntry& entry)
{
    return entry.sourceIdentity.path;
}

bool isInTrash(const TrashEntry& entry)
{
    return entry.state == State::trashedConfirmed || entry.state == State::cleanupIntent
           || entry.state == State::stageCleaned;
}

bool receiptIdentityFits(const FileIdentity& moved, const FileIdentity& original)
{
    return moved.sameInodeWhereKept(original) && moved.size == original.size && moved.sha256 == original.sha256
           && moved.volumeUUID == original.volumeUUID;
}

bool isStillToMove(const TrashEntry& entry)
{
    return entry.state == State::stagedVerified || entry.state == State::deferred;
}

namespace {

// Whether the drive an original was reviewed on is gone from where the original lay: the folder
// there (or the closest one left of it, the bare mount folder of a drive pulled) cannot be opened,
// does not answer, or lies on another file system than the original did (told by its UUID where
// both are known; else its device number, which here only ever decides to wait for the drive,
// never to act on a file). Asked only once a check of the original failed: the original itself,
// found as it was reviewed, is all the proof of its drive a step needs.
bool photoDriveGone(const TrashEntry& entry)
{
    const QString closest = Volumes::closestExisting(DurableIO::parentDirectory(originalPath(entry)));
    const UniqueFd folder(
        DurableIO::tryOpenForReading(DurableIO::encodePath(closest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || !answers(folder.get()))
        return true;
    if (entry.sourceIdentity.volumeUUID) {
        if (const std::optional<QString> now = Volumes::uuid(closest))
            return *now != *entry.sourceIdentity.volumeUUID;
    }
    return std::uint64_t(st.st_dev) != entry.sourceIdentity.device;
}

}  // namespace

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

namespace {

// Where the drive an original lay on is mounted now, when it is attached at another folder than
// the one it was reviewed under: found by its UUID among the mounts (a drive has none of its own
// at any folder), the original's folder reached there by the longest end of its old path, the part
// before that end being the folder it was mounted on then. No value for a drive without a UUID,
// one not mounted anywhere, or one whose folder of the original is not on it any more.
struct MountedElsewhere {
    QString now;
    QString former;
};
std::optional<MountedElsewhere> photoDriveMountedElsewhere(const TrashEntry& entry)
{
    if (!entry.sourceIdentity.volumeUUID)
        return std::nullopt;
    const QString folder = DurableIO::parentDirectory(originalPath(entry));
    // Each way to split the folder into a mount point and a path on the drive, the longest path
    // on the drive first.
    QList<qsizetype> splits;
    for (qsizetype at = folder.indexOf(QLatin1Char('/'), 1); at > 0; at = folder.indexOf(QLatin1Char('/'), at + 1))
        splits.append(at);
    splits.append(folder.size());
    for (const qsizetype at : splits) {
        const QString former = folder.left(at);
        const QString inFileSystem = at == folder.size() ? QStringLiteral("/") : folder.mid(at);
        Volumes::FileSystemPlace place;
        place.uuid = entry.sourceIdentity.volumeUUID;
        place.pathInFileSystem = inFileSystem;
        const std::optional<Volumes::MountedNow> mounted = Volumes::whereMountedNow(place);
        if (mounted && mounted->mountPoint != former)
            return MountedElsewhere{mounted->mountPoint, former};
    }
    return std::nullopt;
}

}  // namespace

void requirePhotoDrive(const QList<SourceVolumeSummary>& volumes, const TrashEntry& entry)
{
    if (!photoDriveGone(entry))
        return;
    const QString drive = photoDriveName(volumes, entry);
    if (const std::optional<MountedElsewhere> elsewhere = photoDriveMountedElsewhere(entry))
        throw TrashTransactionError::photoDriveMountedElsewhere(drive, elsewhere->now, elsewhere->former);
    throw TrashTransactionError::photoDriveGone(drive);
}
void requirePhotoDrive(const TrashPreparation& preparation, const TrashEntry& entry)
{
    requirePhotoDrive(preparation.sourceVolumes, entry);
}

std::optional<TrashTransactionError> originalAbsence(const TrashEntry& entry)
{
    const auto present = [](const QString& path) {
        struct stat st {};
        return ::lstat(DurableIO::encodePath(path).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    };
    QString missing = originalPath(entry);
    if (present(missing))
        return std::nullopt;
    for (QString folder = DurableIO::parentDirectory(missing); folder.size() > 1 && !present(folder);
         folder = DurableIO::parentDirectory(folder))
        missing = folder;
    if (missing == originalPath(entry))
        return TrashTransactionError::originalMissing(TrashFileOps::fileName(missing),
                                                      DurableIO::parentDirectory(missing));
    return TrashTransactionError::originalsFolderMissing(missing, TrashFileOps::fileName(originalPath(entry)));
}

void requireOriginalPresent(const TrashEntry& entry)
{
    if (std::optional<TrashTransactionError> absence = originalAbsence(entry))
        throw *absence;
}

std::optional<TrashTransactionError> absenceOfUntrashedOriginal(const TrashEntry& entry, const TrashService& lookup)
{
    if (photoDriveGone(entry))
        return std::nullopt;
    std::optional<TrashTransactionError> absence = originalAbsence(entry);
    if (!absence)
        return std::nullopt;
    // Anything of it in the trash (the item, changed or not, or only its information) is for the
    // caller to settle or to hold in doubt; a trash that cannot be read tells nothing either.
    try {
        if (lookup.recordsAnythingFrom(originalPath(entry)))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return absence;
}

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

}  // namespace tavelin::TrashTransactionCoordinator
