#include "execution/trash/TrashPreparationJob.h"

#include "execution/FileSystem.h"
#include "execution/HeldPhotoFolder.h"
#include "execution/StoragePreflight.h"
#include "execution/trash/TrashFileOps.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"
#include "platform/FinderOrder.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tavelin::TrashTransactionCoordinator {
namespace {

using Kind = TrashTransactionError::Kind;
using State = TrashTransactionState;
using TrashFileOps::fileName;

// The original `path` as it lies in `folder`, its folder held on the photo drive, read only
// through that folder: whatever is mounted at the path by now, this is the file on the drive held.
FileIdentity preflightIdentity(const HeldFolder& folder, const std::optional<QString>& driveUUID, const QString& path)
{
    const QString name = fileName(path);
    std::optional<struct stat> st;
    try {
        st = folder.status(name);
    } catch (const PosixError&) {
        throw TrashTransactionError(Kind::fileUnavailable, name);
    }
    if (!st)
        throw TrashTransactionError(Kind::fileUnavailable, name);
    if (!S_ISREG(st->st_mode))
        throw TrashTransactionError(Kind::unsupportedItem, name);
    // Asked of the drive the folder held lies on, and said of that drive, by its name.
    const std::optional<Volumes::MountEntry> drive = Volumes::mountOf(folder.fd());
    struct statvfs fileSystem {};
    const bool readOnly = ::fstatvfs(folder.fd(), &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0;
    if (!drive || !Volumes::isLocalFileSystemType(drive->fsType) || readOnly)
        throw TrashTransactionError(Kind::unsupportedVolume,
                                    drive ? Volumes::displayNameOf(*drive) : Volumes::displayName(path));
    FileIdentity identity = FileIdentity::captureIn(folder, name, true);
    identity.volumeUUID = driveUUID;
    return identity;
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
    std::stable_sort(
        summaries.begin(), summaries.end(),
        [](const SourceVolumeSummary& a, const SourceVolumeSummary& b) { return FinderOrder::less(a.name, b.name); });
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

QList<QString> sourcesOf(const QList<TrashEntry>& entries)
{
    QList<QString> sources;
    for (const TrashEntry& entry : entries)
        sources.append(entry.sourceURL);
    return sources;
}

}  // namespace

TrashPreparationJob::TrashPreparationJob(const QUuid& sessionID, QList<TrashGroup> groups,
                                         const HeldFolder& resultFolder, HeldFolderCheck requireHeld,
                                         QString journalBase, const TrashCapabilityChecking& capabilityChecker,
                                         ProgressCallback progress, SafetyCopyStager::CancelCheck isCancelled,
                                         std::optional<ResultFolderPlace> photoFolder)
    : m_sessionID(sessionID),
      m_groups(std::move(groups)),
      m_resultFolder(resultFolder),
      m_requireHeld(std::move(requireHeld)),
      m_journalBase(std::move(journalBase)),
      m_capabilityChecker(capabilityChecker),
      m_progress(std::move(progress)),
      m_isCancelled(std::move(isCancelled)),
      m_photoFolder(std::move(photoFolder))
{
}

TrashPreparation TrashPreparationJob::run()
{
    lockJournal();
    readJournal();
    refuseNamesTooLong();
    // Before anything is read there: every folder of originals that can be opened is held and lies on
    // the drive its photos were reviewed on. Said as such, not as a drive gone that is not.
    requireReviewedDrive();
    // From here on the originals are read on their drive: a failure there while that drive is gone
    // (an original's planning, the capability check's probe, a copy's read) says so, naming it, not
    // what the failure was.
    try {
        planEntries();
        checkDrives();
        checkSpace();
        makeSafetyFolder();
        stageCopies();
        return preparation();
    } catch (...) {
        // The staging is over: its folder is closed before the photo drives are asked.
        m_safetyFolder.reset();
        requireOriginalsHeld();
        requirePhotoDrives();
        throw;
    }
}

void TrashPreparationJob::lockJournal()
{
    m_lock.emplace(m_journalBase);
    m_journal.emplace(m_journalBase, m_sessionID);
}

// The safety folder's path below the result folder, and what the journal knows already.
void TrashPreparationJob::readJournal()
{
    const QString root = TrashFileOps::lexicallyNormal(m_resultFolder.path());
    if (root.isEmpty())
        throw PosixError(EINVAL, m_resultFolder.path());
    m_stagingRoot =
        (root == QLatin1String("/") ? QString() : root) + QStringLiteral("/Sicherheitsablage/") + uuidText(m_sessionID);

    const JournalView view = viewOf(*m_journal, m_sessionID);
    m_latest = view.latest;
    // Should an old journal hold two entries for one path, the one journaled first is kept; planning
    // itself never makes a second one.
    for (const auto& [id, entry] : m_latest) {
        const QString path = TrashFileOps::lexicallyNormal(entry.sourceURL);
        const auto known = m_existingByPath.constFind(path);
        if (known == m_existingByPath.constEnd() || view.firstSequence.at(id) < view.firstSequence.at(*known))
            m_existingByPath.insert(path, id);
    }
}

// Names the transaction cannot carry to its end are refused before anything is journaled or
// copied: the safety copy is staged as "<NFC name>.partial" and the trash keeps
// "<name>.trashinfo", and neither may exceed the 255-byte file-name limit.
void TrashPreparationJob::refuseNamesTooLong() const
{
    for (const TrashGroup& group : m_groups) {
        for (const TrashSourceItem& member : group.members) {
            const QString name = fileName(member.sourceURL);
            if (name.toUtf8().size() > 255 - 10
                || name.normalized(QString::NormalizationForm_C).toUtf8().size() > 255 - 8)
                throw TrashTransactionError(Kind::unsupportedItem, name);
        }
    }
}

// An entry for every member, the journal's own where it knows the path, else a new one journaled
// planned.
void TrashPreparationJob::planEntries()
{
    QSet<QUuid> taken;  // one path, one entry: a member listed twice is staged once
    for (const TrashGroup& group : m_groups) {
        if (group.validationError)
            throw TrashTransactionError(Kind::unsupportedItem, *group.validationError);
        for (const TrashSourceItem& member : group.members) {
            const QString path = TrashFileOps::lexicallyNormal(member.sourceURL);
            if (const auto known = m_existingByPath.constFind(path); known != m_existingByPath.constEnd()) {
                if (!taken.contains(*known)) {
                    taken.insert(*known);
                    m_entries.append(m_latest.at(*known));
                }
                continue;
            }
            TrashEntry entry;
            entry.id = QUuid::createUuid();
            entry.groupID = group.id;
            entry.sourceURL = member.sourceURL;
            entry.stagingURL = m_stagingRoot + QLatin1Char('/') + uuidText(group.id) + QLatin1Char('/')
                               + uuidText(entry.id) + QLatin1Char('/')
                               + fileName(member.sourceURL).normalized(QString::NormalizationForm_C);
            const OpenOriginals originals = originalsFolderOf(member.sourceURL);
            entry.sourceIdentity = preflightIdentity(originals.folder, originals.uuid, member.sourceURL);
            append(*m_journal, entry, State::planned, m_sessionID);
            TrashSteps::reached("after-planned", entry);
            m_latest[entry.id] = entry;
            m_existingByPath.insert(path, entry.id);
            taken.insert(entry.id);
            m_entries.append(entry);
        }
    }
}

// Every photo drive local, and its trash able to take the originals (a real probe move).
void TrashPreparationJob::checkDrives()
{
    const QList<QString> sources = sourcesOf(m_entries);
    m_summaries = volumeSummaries(sources);
    for (const SourceVolumeSummary& summary : m_summaries) {
        if (!summary.isLocal)
            throw TrashTransactionError(Kind::unsupportedVolume, summary.name);
    }
    // Each probe is made beside the originals in their folder held: a drive gone before it begins
    // is named, and one gone while it works gets nothing of it on the disk beneath.
    requireOriginalsHeld();
    for (const QString& representative : representativesByVolume(sources))
        m_capabilityChecker.checkIn(originalsFolderOf(representative).folder, representative);
    requireOriginalsHeld();
}

void TrashPreparationJob::checkSpace()
{
    for (const TrashEntry& entry : m_entries)
        m_requiredBytes += entry.sourceIdentity.size;
    const StorageEstimate estimate =
        StoragePreflight::evaluate(m_requiredBytes, StoragePreflight::availableCapacity(m_stagingRoot), false);
    if (!estimate.isSufficient)
        throw TrashTransactionError(Kind::insufficientStorage, estimate.message);
}

// Made below the held result folder only, never by path with its missing parents: a drive gone
// meanwhile gets nothing of the transaction written onto the disk beneath its mount folder.
void TrashPreparationJob::makeSafetyFolder()
{
    TrashSteps::reached("before-safety-folder", TrashEntry{});
    m_safetyFolder.emplace(m_resultFolder.makeFolders({QStringLiteral("Sicherheitsablage"), uuidText(m_sessionID)}));
}

void TrashPreparationJob::stageCopies()
{
    m_start = std::chrono::steady_clock::now();
    for (qsizetype position = 0; position < m_entries.size(); ++position)
        stageEntry(position);
    // Once more after the last copy: a copy read back through the folder held lies on its drive,
    // but a drive gone by now leaves only the disk beneath at the copies' paths, and nothing may
    // be offered for the trash on the strength of copies nobody can reach there. The same for the
    // originals the copies were read from.
    m_requireHeld();
    requireOriginalsHeld();
}

// One entry as the journal has it now: a verified copy made where it has none yet; one already
// verified (or its original already in the trash) is counted; one waiting for a person refuses the
// preparation.
void TrashPreparationJob::stageEntry(qsizetype position)
{
    const auto current = m_latest.find(m_entries[position].id);
    TrashEntry entry = current != m_latest.end() ? current->second : m_entries[position];
    switch (entry.state) {
    case State::stagedVerified:
    case State::deferred: m_completedBytes += entry.sourceIdentity.size; break;
    case State::trashedConfirmed:
    case State::stageCleaned: break;
    case State::trashIntent:
    case State::cleanupIntent:
    case State::needsReview: throw entryError(Kind::transactionNeedsReview, entry);
    case State::planned:
    case State::stagingIntent:
    case State::failed: {
        const qint64 before = m_completedBytes;
        const auto hook = [this, position, before](qint64 written) { reportCopied(position, before, written); };
        // Each copy goes only into the folder checked, read only from the originals' folder checked:
        // a drive gone meanwhile is named as such.
        m_requireHeld();
        requireOriginalsHeld();
        try {
            entry = SafetyCopyStager::stage(entry, originalsFolderOf(entry.sourceURL).folder, *m_safetyFolder,
                                            *m_journal, m_sessionID, hook, m_isCancelled);
        } catch (...) {
            m_requireHeld();
            throw;
        }
        m_latest[entry.id] = entry;
        m_completedBytes += entry.stagingIdentity ? entry.stagingIdentity->size : entry.sourceIdentity.size;
        break;
    }
    }
    m_entries[position] = entry;
}

void TrashPreparationJob::reportCopied(qsizetype position, qint64 before, qint64 written) const
{
    if (!m_progress)
        return;
    SortProgress report;
    report.phase = SortPhase::copying;
    report.completedFiles = position;
    report.totalFiles = m_entries.size();
    report.completedBytes = before + written;
    report.totalBytes = m_requiredBytes;
    report.currentFilename = fileName(m_entries[position].sourceURL);
    const double seconds =
        std::max(0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
    report.bytesPerSecond = double(report.completedBytes) / seconds;
    m_progress(report);
}

TrashPreparation TrashPreparationJob::preparation() const
{
    TrashPreparation preparation;
    preparation.sessionID = m_sessionID;
    preparation.stagingRoot = m_stagingRoot + QLatin1Char('/');
    preparation.entries = m_entries;
    preparation.sourceVolumes = m_summaries;
    const std::optional<QString> stagingVolume = Volumes::identity(m_stagingRoot);
    preparation.sameVolumeAsSource = std::all_of(m_entries.begin(), m_entries.end(), [&](const TrashEntry& entry) {
        const std::optional<QString> volume = Volumes::identity(entry.sourceURL);
        return volume && stagingVolume && *volume == *stagingVolume;
    });
    return preparation;
}

// The folder of the originals beside `source`, opened for the step that reads it: the very folder
// found on its drive (on first use now, checked), on the mount held since. Whatever stands at its
// path otherwise is not read: its drive is named as gone.
TrashPreparationJob::OpenOriginals TrashPreparationJob::originalsFolderOf(const QString& source)
{
    const QString path = DurableIO::parentDirectory(TrashFileOps::lexicallyNormal(source));
    std::optional<HeldFolder> opened = openOriginals(path);
    if (!opened)
        throw TrashTransactionError(Kind::fileUnavailable, fileName(source));
    auto known = m_originals.find(path);
    if (known == m_originals.end()) {
        keepOriginals(path, opened->duplicate());
        known = m_originals.find(path);
    }
    const OriginalsFolder& originals = known->second;
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(opened->fd());
    struct stat st {};
    if (!mount || mount->mountId != originals.mountId || ::fstat(opened->fd(), &st) != 0
        || st.st_dev != originals.device || st.st_ino != originals.inode) {
        requireOriginalsHeld();
        throw TrashTransactionError::originalsOnAnotherDrive(path);
    }
    return {std::move(*opened), originals.uuid};
}

// The folder at `path`, or no value when nothing (or no folder) stands there. Any other failure
// (too many open files, a drive not answering) is said as what it is: it tells nothing of which
// drive is there.
std::optional<HeldFolder> TrashPreparationJob::openOriginals(const QString& path) const
{
    try {
        return HeldFolder::open(path);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            return std::nullopt;
        throw;
    }
}

// Known from now on, once it is known to lie on the drive the photos were reviewed on; its drive
// held from its first folder on.
void TrashPreparationJob::keepOriginals(const QString& path, HeldFolder folder)
{
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(folder.fd());
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0)
        throw PosixError(errno, path);
    OriginalsFolder originals;
    originals.device = st.st_dev;
    originals.inode = st.st_ino;
    const bool newDrive = mount && m_drives.find(mount->mountId) == m_drives.end();
    // A folder whose mount cannot be told (its drive no longer listed, or not answering) is no
    // folder of a drive attached: named by the drive the session recorded where it did.
    if (!mount || (newDrive && !answers(folder.fd())))
        throw TrashTransactionError::photoDriveGone(
            m_photoFolder ? recordedDriveName(*m_photoFolder) : Volumes::closestExisting(path));
    originals.mountId = mount->mountId;
    originals.uuid = Volumes::uuidOf(folder.fd());
    requireOnReviewedDrive(path, folder, originals.uuid);
    if (newDrive)
        m_drives.emplace(originals.mountId, HeldDrive{std::move(folder), Volumes::displayNameOf(*mount)});
    m_originals.emplace(path, originals);
}

// Every folder of the originals to plan or to copy again, found and checked at once, one folder
// open at a time. One that is not there now is left to the step that needs it, which says why.
void TrashPreparationJob::requireReviewedDrive()
{
    const auto take = [this](const QString& source) {
        const QString path = DurableIO::parentDirectory(TrashFileOps::lexicallyNormal(source));
        if (m_originals.find(path) != m_originals.end())
            return;
        if (std::optional<HeldFolder> opened = openOriginals(path))
            keepOriginals(path, std::move(*opened));
    };
    for (const TrashGroup& group : m_groups) {
        for (const TrashSourceItem& member : group.members)
            take(member.sourceURL);
    }
    for (const auto& [id, entry] : m_latest)
        take(entry.sourceURL);
}

// A folder of originals on another drive than the photos were reviewed on (the session's photo
// folder recorded on another file system, or an entry planned from a drive of another UUID) is
// not theirs, however alike its files: the drive they lie on is not here. What was planned from
// it is told by the UUID the plan recorded (a folder that shows none now is not shown to be on
// that drive); the photo folder by everything its place recorded. A folder outside the photo
// folder the session recorded is not shown to lie on that drive either.
void TrashPreparationJob::requireOnReviewedDrive(const QString& path, const HeldFolder& folder,
                                                 const std::optional<QString>& uuid) const
{
    if (m_photoFolder) {
        const QString reviewed = FileSystem::standardized(m_photoFolder->folder);
        const bool inside = path == reviewed || FileSystem::isStrictlyInside(path, reviewed);
        if (!inside || !StoragePreflight::liesOnRecordedDrive(*m_photoFolder, folder.fd(), path))
            throw TrashTransactionError::originalsOnAnotherDrive(path);
    }
    for (const auto& [id, entry] : m_latest) {
        const std::optional<QString>& planned = entry.sourceIdentity.volumeUUID;
        if (planned && planned != uuid
            && DurableIO::parentDirectory(TrashFileOps::lexicallyNormal(entry.sourceURL)) == path)
            throw TrashTransactionError::originalsOnAnotherDrive(path);
    }
}

// Throws the refusal naming a photo drive once a folder of originals held is no longer on the
// mount it was opened on: that mount detached (the drive pulled, or unmounted lazily while the
// folder was held) or its file system not answering. A mount's number is not handed on while the
// folder holds it, so the same number still listed is that very mount.
void TrashPreparationJob::requireOriginalsHeld() const
{
    for (const auto& [mountId, drive] : m_drives) {
        const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(drive.folder.fd());
        if (!mount || mount->mountId != mountId || !answers(drive.folder.fd()))
            throw TrashTransactionError::photoDriveGone(drive.name);
    }
}

void TrashPreparationJob::requirePhotoDrives() const
{
    for (const TrashEntry& entry : m_entries) {
        if (!entry.sourceIdentity.path.isEmpty())
            requirePhotoDrive(m_summaries, entry);
    }
}

}  // namespace tavelin::TrashTransactionCoordinator
