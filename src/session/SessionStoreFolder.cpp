// The session folder's claim and place: the folder made and held on its drive, the lock that keeps
// a second process out, and the refusals when the folder went, its drive went or its lock file changed.
#include "session/SessionStoreFolder.h"

#include "session/SessionStoreFiles.h"
#include "platform/SystemErrorText.h"
#include "platform/Volumes.h"
#include "platform/UuidText.h"
#include "session/AbsentDrive.h"
#include "session/SessionFolderDriveRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>

#include <dirent.h>
#include <sys/file.h>

namespace tavelin {

using namespace sessionfiles;

namespace {

// A drive's name as the photographer knows it: its label or its mount folder's name, shown as a
// text may show it; the system's own disk, which has neither, by what it is rather than "/".
QString nameToShow(const QString& name, const QString& mountPoint)
{
    QString shown = SessionFolderDriveRecord::shownName(name);
    if (shown.isEmpty() || shown == QLatin1String("/"))
        shown = SessionFolderDriveRecord::shownName(mountPoint.section(QLatin1Char('/'), -1));
    if (shown.isEmpty())
        shown = QStringLiteral("Systemdatenträger");
    return shown;
}

// Whether the mount point `mount` is `base` or lies below it.
bool mountAtOrBelow(const QString& mount, const QString& base)
{
    return base == QLatin1String("/") || mount == base || mount.startsWith(base + QLatin1Char('/'));
}

// The closest of `path` and the folders above it that exists (its status in `status`), with the
// names below it that do not, in order, appended to `missing`. Anything but absence throws.
QString closestExistingFolder(const QString& path, QStringList& missing, struct stat& status)
{
    QString existing = path;
    while (::stat(DurableIO::encodePath(existing).constData(), &status) < 0) {
        if (errno != ENOENT || existing == QLatin1String("/"))
            throw PosixError(errno, existing);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        missing.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return existing;
}

}  // namespace

SessionStoreFolder::SessionStoreFolder(QString baseDirectory, HoldsOnlyOwnFiles holdsOnlyOwnFiles)
    : m_baseDirectory(std::move(baseDirectory)),
      m_holdsOnlyOwnFiles(std::move(holdsOnlyOwnFiles))
{
}

QString SessionStoreFolder::logURL(const QUuid& sessionID) const
{
    return m_baseDirectory + QLatin1Char('/') + uuidText(sessionID) + logSuffix;
}

QString SessionStoreFolder::snapshotPath(const QUuid& sessionID) const
{
    return m_baseDirectory + QLatin1Char('/') + uuidText(sessionID) + snapshotSuffix;
}

QString SessionStoreFolder::journalPath(const QUuid& sessionID) const
{
    return m_baseDirectory + QLatin1Char('/') + uuidText(sessionID) + journalSuffix;
}

bool SessionStoreFolder::onStoreDrive(int fd) const
{
    // Asked of the opened folder's own mount: a drive plugged in again comes under another device
    // number (another port, another stick first, a reboot) and is still the same drive, and another
    // file system may be given the device number the drive had.
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(fd);
    if (!mount)
        return false;  // detached since it was opened: its drive went
    // While the store holds its folder, the file system that folder lies on lives, and no other
    // one has its device number: the same number now, read from both descriptors, is the same file
    // system (another folder of it bound over the path too).
    struct stat opened {};
    struct stat held {};
    if (m_claim && m_claim->directory.valid() && ::fstat(m_claim->directory.fd(), &held) == 0
        && ::fstat(fd, &opened) == 0 && held.st_dev == opened.st_dev)
        return true;
    if (m_drive->uuid)
        return Volumes::uuidOf(fd) == m_drive->uuid;
    // Without one, by the folders themselves, level by level from the mount's root down to the one
    // opened (at or above the store's folder): a folder below the root, born when it was, proves
    // it. The roots of two fresh file systems of a kind share their inode and, on a coarse clock,
    // their birth, so the root alone proves nothing.
    const QList<Volumes::FolderIdentity> seen = Volumes::identitiesUpToMountRoot(fd);
    const QList<Volumes::FolderIdentity>& recorded = m_drive->folders;
    if (seen.isEmpty() || seen.size() > recorded.size())
        return false;
    const qsizetype offset = recorded.size() - seen.size();
    bool sameInodes = true;
    for (qsizetype level = seen.size() - 1; level >= 0; --level) {
        const Volumes::FolderIdentity& now = seen[level];
        const Volumes::FolderIdentity& then = recorded[offset + level];
        if (level < seen.size() - 1 && Volumes::sameFolder(now, then))
            return true;
        sameInodes = sameInodes && now.inode == then.inode
                     && (!now.birthNanoseconds || !then.birthNanoseconds || now.birthNanoseconds == then.birthNanoseconds);
    }
    // Nothing below the root left to tell it (or no birth times kept): the device number it was
    // claimed under, the one thing left, with the same folders.
    return sameInodes && ::fstat(fd, &opened) == 0 && opened.st_dev == m_drive->device;
}

std::optional<SessionStoreError> SessionStoreFolder::refusalOnDrive(int fd) const
{
    // The folder (or the folder it would be made in) on any other file system is not the store's:
    // the drive's empty mount folder, or another drive mounted there.
    if (!m_drive)
        return std::nullopt;
    if (onStoreDrive(fd)) {
        // The recorded drive found again: a change of place said before is answered.
        std::lock_guard said(m_placeChangeMutex);
        m_placeChange.reset();
        return std::nullopt;
    }
    // Another file system mounted over a folder of the store's drive hides the folder; the drive
    // itself is still there, beneath it.
    if (const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(fd);
        mount && mount->mountPoint != QLatin1String("/")) {
        const UniqueFd beneath(::open(DurableIO::encodePath(QFileInfo(mount->mountPoint).path()).constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (beneath.valid() && onStoreDrive(beneath.get()))
            return SessionStoreError::folderCovered(m_baseDirectory, Volumes::displayNameOf(*mount));
    }
    if (m_driveFromRecord) {
        // Known only from an earlier start. Where the place lies on the file system its mount folder
        // is on (the folder left bare, or gone with the drive), the drive is absent: said as such
        // and waited for. Another file system mounted there may be the drive replaced for good (a
        // dead stick swapped, a home folder restored onto a new disk): said as a change of place,
        // which the photographer can confirm. Until then nothing is made or read there.
        const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(fd);
        if (mount && (m_drive->mountPoint.isEmpty() || mountAtOrBelow(mount->mountPoint, m_drive->mountPoint))) {
            SessionStoreError change = SessionStoreError::placeChanged(m_baseDirectory, m_drive->name);
            std::lock_guard said(m_placeChangeMutex);
            m_placeChange = change;
            return change;
        }
        std::lock_guard said(m_placeChangeMutex);
        m_placeChange.reset();
    }
    return SessionStoreError::driveGone(m_baseDirectory, m_drive->name);
}

void SessionStoreFolder::acceptPlaceChange()
{
    std::lock_guard guard(m_claimMutex);
    if (m_driveFromRecord || m_driveRecordDamage) {
        // The place is taken as it is found, as at a first start, and recorded at once: the
        // confirmation holds for the next start too, whether or not anything is saved before it.
        m_drive.reset();
        m_driveFromRecord = false;
        m_driveRecordDamage.reset();
        try {
            OpenedFolder opened = openFolderOnDrive();
            recordDrive(opened.drive);
            m_drive = std::move(opened.drive);
        } catch (const std::exception&) {
            // Not there now (its drive pulled meanwhile): the next lookup or save says why, and
            // takes the place as it finds it then.
        }
    }
    std::lock_guard said(m_placeChangeMutex);
    m_placeChange.reset();
}

std::optional<QString> SessionStoreFolder::driveRecordNotice()
{
    std::lock_guard guard(m_claimMutex);
    return m_driveRecordNotice;
}

std::optional<SessionStoreError> SessionStoreFolder::placeChangeToConfirm() const
{
    std::lock_guard said(m_placeChangeMutex);
    return m_placeChange;
}

void SessionStoreFolder::knowRecordedDrive()
{
    // A drive absent at start leaves its mount folder empty on the disk beneath, and where nothing
    // names that folder as a drive's (a mount unit, autofs, a folder in the home folder) the disk
    // beneath looks like any place to make the folder: only the record of the drive tells it is not.
    if (m_drive || m_driveRecordRead || m_driveRecordPath.isEmpty())
        return;
    if (std::optional<Drive> recorded = readDriveRecord()) {
        m_drive = std::move(recorded);
        m_driveFromRecord = true;
    }
}

std::optional<SessionStoreFolder::Drive> SessionStoreFolder::readDriveRecord()
{
    m_driveRecorded.clear();
    m_driveRecordDamage.reset();
    // A record beneath a drive's bare mount folder is none of this computer's drives now: not read
    // until that drive is back (asked again at the next open).
    if (const std::optional<QString> absent = absentDriveOf(m_driveRecordPath)) {
        m_driveRecordNotice = driveRecordNotKept(m_baseDirectory, m_driveRecordPath, *absent, 0);
        return std::nullopt;
    }
    m_driveRecordRead = true;
    const auto damaged = [this](int errorNumber) {
        m_driveRecordDamage = SessionStoreError::driveRecordUnreadable(m_baseDirectory, m_driveRecordPath, errorNumber);
        return std::nullopt;
    };
    try {
        m_driveRecorded = DurableIO::readFile(m_driveRecordPath);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT) {
            // Nothing there: a first start. A link there that leads nowhere is no record.
            struct stat link {};
            if (::lstat(DurableIO::encodePath(m_driveRecordPath).constData(), &link) < 0)
                return std::nullopt;
            return damaged(kNotRegularFileError);
        }
        return damaged(error.code() == EISDIR ? kNotRegularFileError : error.code());
    }
    std::optional<SessionFolderDriveRecord> record;
    try {
        record = SessionFolderDriveRecord::decode(m_driveRecorded);
    } catch (const JsonDecodeError&) {
        return damaged(0);
    }
    // Another computer's (a settings folder synced), an earlier version's, or one of another
    // session folder: it tells nothing of this folder's drive here.
    if (!record || record->machine != SessionFolderDriveRecord::thisMachine()
        || record->folder != QDir::cleanPath(m_baseDirectory) || !record->drive)
        return std::nullopt;
    if (!record->drive->uuid && record->drive->folders.isEmpty())
        return damaged(0);
    Drive drive;
    drive.uuid = record->drive->uuid;
    drive.folders = record->drive->folders;
    drive.mountPoint = record->drive->mountPoint;
    drive.name = nameToShow(record->drive->name, drive.mountPoint);
    // The device number is not kept: it changes at every plug, and another file system may have
    // been given it since.
    return drive;
}

HeldFolder SessionStoreFolder::openDriveRecordFolder(QString& absentDrive) const
{
    // Made level by level from the closest folder that exists, held open, as the session folder is:
    // whatever is made or written lies on the file system of that folder as it was opened.
    const QString folderPath = QDir::cleanPath(QFileInfo(m_driveRecordPath).path());
    QStringList missing;
    struct stat status {};
    const QString existing = closestExistingFolder(folderPath, missing, status);
    const HeldFolder held = HeldFolder::open(existing);
    if (m_folderOpenStep)
        m_folderOpenStep("recordFolderOpened");
    // A drive pulled before the open left its bare mount folder there, which the folder held lies
    // on; one pulled after it took the folder held along.
    if (std::optional<QString> absent = absentDriveOf(held.fd(), existing, folderPath)) {
        absentDrive = *absent;
        return {};
    }
    if (std::optional<QString> absent = absentDriveOf(folderPath)) {
        absentDrive = *absent;
        return {};
    }
    return held.makeFolders(missing, 0700);
}

void SessionStoreFolder::recordDrive(const Drive& drive)
{
    if (m_driveRecordPath.isEmpty())
        return;
    // Only a drive that can be told again in another process is recorded: by its UUID, or by a
    // folder below its root born at a known moment. Of any other, the device number is all there
    // is, and the record says none: the next start knows none, as a first start, rather than
    // refusing this drive for one before it.
    const QList<Volumes::FolderIdentity> belowRoot = drive.folders.mid(0, std::max<qsizetype>(0, drive.folders.size() - 1));
    const bool toldByFolder = std::any_of(belowRoot.cbegin(), belowRoot.cend(), [](const Volumes::FolderIdentity& folder) {
        return folder.birthNanoseconds.has_value();
    });
    SessionFolderDriveRecord record;
    record.folder = QDir::cleanPath(m_baseDirectory);
    record.machine = SessionFolderDriveRecord::thisMachine();
    if (drive.uuid || toldByFolder)
        record.drive = SessionFolderDriveRecord::Drive{drive.uuid, drive.folders, drive.mountPoint, drive.name};
    const QByteArray bytes = record.encode();
    if (bytes == m_driveRecorded && m_driveRecordSwept)
        return;
    const QString name = QFileInfo(m_driveRecordPath).fileName();
    try {
        QString absent;
        const HeldFolder folder = openDriveRecordFolder(absent);
        if (!folder.valid()) {
            m_driveRecordNotice = driveRecordNotKept(m_baseDirectory, m_driveRecordPath, absent, 0);
            return;
        }
        if (bytes != m_driveRecorded) {
            // Private like the session folder: it names where the photographer's sessions are.
            folder.replaceFile(name, bytes, 0600);
            m_driveRecorded = bytes;
        }
        m_driveRecordNotice.reset();
        // A write cut short (its drive pulled at the rename or the folder's sync) can leave its
        // temporary file there, under a name only a write of the record gives.
        folder.removeLeftovers(
            [&name](const QString& entry) { return DurableIO::isTemporaryReplacementOf(entry, name); });
        m_driveRecordSwept = true;
    } catch (const PosixError& error) {
        // The decisions are saved in the session folder all the same; the lookup says that the
        // next start cannot tell this drive from another one in its place.
        const std::optional<QString> absent = absentDriveOf(m_driveRecordPath);
        m_driveRecordNotice =
            driveRecordNotKept(m_baseDirectory, m_driveRecordPath, absent.value_or(QString()), error.code());
    }
}

std::optional<SessionStoreError> SessionStoreFolder::placeRefusal()
{
    std::lock_guard guard(m_claimMutex);
    knowRecordedDrive();
    return placeRefusalLocked();
}

std::optional<SessionStoreError> SessionStoreFolder::absenceOfDrive(int held, const QString& drive)
{
    std::lock_guard guard(m_claimMutex);
    knowRecordedDrive();
    // Detached since it was opened: whatever failed or went missing there went with its drive.
    if (held >= 0 && !Volumes::mountOf(held))
        return SessionStoreError::driveGone(m_baseDirectory, m_drive ? m_drive->name : drive);
    return placeRefusalLocked();
}

std::optional<SessionStoreError> SessionStoreFolder::placeRefusalLocked() const
{
    if (!m_drive) {
        if (const std::optional<QString> drive = absentDriveOf(m_baseDirectory))
            return SessionStoreError::driveGone(m_baseDirectory, *drive);
        return std::nullopt;
    }
    const QString existing = Volumes::closestExisting(QDir::cleanPath(m_baseDirectory));
    const int fd = ::open(DurableIO::encodePath(existing).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const UniqueFd opened(fd);
    try {
        return refusalOnDrive(opened.get());
    } catch (const PosixError&) {
        return std::nullopt;
    }
}

SessionStoreFolder::OpenedFolder SessionStoreFolder::openFolderOnDrive()
{
    // Only the levels that are missing are made, with mode 0700 (the session files name the user's
    // private photos), each relative to the one above it as opened, so every level made lies on
    // the file system of the closest folder that exists: the store's drive, or nothing is made.
    // Which drive that is, is read from the folder opened, never from the path looked at before:
    // a drive pulled or mounted between the look and the open would otherwise pass the disk
    // beneath its mount folder for the drive.
    knowRecordedDrive();
    const QString clean = QDir::cleanPath(m_baseDirectory);
    QStringList missing;
    QString existing;
    UniqueFd folder;
    std::optional<Volumes::MountEntry> lookedAt;  // the mount at the path before the open, for a name
    for (int attempt = 0; !folder.valid(); ++attempt) {
        missing.clear();
        struct stat status {};
        existing = closestExistingFolder(clean, missing, status);
        if (!S_ISDIR(status.st_mode))
            throw PosixError(ENOTDIR, existing);
        lookedAt = Volumes::mountOf(existing);
        if (m_folderOpenStep)
            m_folderOpenStep("checked");
        const int fd = ::open(DurableIO::encodePath(existing).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            folder.reset(fd);
        } else if ((errno != ENOENT && errno != EINTR) || attempt >= 8) {
            // Gone between the look and the open (its drive pulled): looked up again, a few times.
            throw PosixError(errno, existing);
        }
    }
    if (m_folderOpenStep)
        m_folderOpenStep("opened");
    const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(folder.get());
    if (!m_drive) {
        // Before the store knows its drive, a folder opened in a drive's mount folder with no drive
        // mounted there is never made or taken: it would land on the disk beneath and hide there
        // what is saved once the drive is back. Nor is one whose drive went since it was opened.
        std::optional<QString> absent = absentDriveOf(folder.get(), existing, m_baseDirectory);
        if (!absent && !mount) {
            absent = absentDriveOf(m_baseDirectory);
            if (!absent)
                absent = lookedAt ? Volumes::displayNameOf(*lookedAt) : QFileInfo(existing).fileName();
        }
        if (absent)
            throw SessionStoreError::driveGone(m_baseDirectory, *absent);
        // The record is there but cannot be read: which drive belongs here is unknown, so the
        // drive here is not taken as at a first start until the photographer confirmed it.
        if (m_driveRecordDamage) {
            std::lock_guard said(m_placeChangeMutex);
            m_placeChange = m_driveRecordDamage;
            throw *m_driveRecordDamage;
        }
    } else if (std::optional<SessionStoreError> refusal = refusalOnDrive(folder.get())) {
        throw *refusal;
    }
    struct statx opened {};
    if (::statx(folder.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &opened) < 0)
        throw PosixError(errno, existing);
    QString path = existing;
    for (const QString& name : std::as_const(missing)) {
        const QString above = path;
        path = path == QLatin1String("/") ? path + name : path + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(name);
        if (::mkdirat(folder.get(), native.constData(), 0700) < 0 && errno != EEXIST)
            throw PosixError(errno, path);
        DurableIO::syncFile(folder.get(), above);
        int fd;
        do
            fd = ::openat(folder.get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw PosixError(errno, path);
        folder.reset(fd);
        // Made below the folder checked, it lies on its mount unless another file system was
        // mounted over it in the moment since (it existed already then): that one is checked.
        struct statx made {};
        if (::statx(folder.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &made) < 0)
            throw PosixError(errno, path);
        if (made.stx_mnt_id != opened.stx_mnt_id) {
            if (std::optional<SessionStoreError> refusal = refusalOnDrive(folder.get()))
                throw *refusal;
            if (!m_drive)
                throw SessionStoreError::folderCovered(m_baseDirectory, Volumes::displayName(path));
        }
    }
    Drive drive;
    struct stat status {};
    if (::fstat(folder.get(), &status) < 0)
        throw PosixError(errno, m_baseDirectory);
    drive.device = status.st_dev;
    drive.folders = Volumes::identitiesUpToMountRoot(folder.get());
    if (mount) {
        drive.uuid = Volumes::uuidOf(folder.get());
        drive.mountPoint = mount->mountPoint;
        drive.name = nameToShow(Volumes::displayNameOf(*mount), mount->mountPoint);
    }
    return OpenedFolder{HeldFolder(std::move(folder), m_baseDirectory), std::move(drive)};
}

HeldFolder SessionStoreFolder::openForLookup(const std::function<void()>& claimLetGo, QString& driveName)
{
    // Read, not written: the folder is made where it is missing (on the store's drive), not
    // claimed.
    std::lock_guard guard(m_claimMutex);
    HeldFolder listed;
    // Named either way: a folder there that cannot be opened cannot be read, one that cannot be
    // made cannot be written.
    try {
        OpenedFolder opened = openFolderOnDrive();
        listed = std::move(opened.folder);
        // Recorded from the first start on, so that the next start knows the drive even where
        // nothing is saved before it ends; and said here (the lookup's notice) where it cannot be.
        recordDrive(m_drive && !m_driveFromRecord ? *m_drive : opened.drive);
        driveName = std::move(opened.drive.name);
    } catch (const PosixError& error) {
        // Its drive pulled while the path was followed: named as gone, not by what it left.
        if (std::optional<SessionStoreError> refusal = placeRefusalLocked())
            throw *refusal;
        const int code = error.code();
        if (code != EACCES && code != EPERM && code != EROFS)
            throw;
        struct stat there {};
        if (code != EROFS && ::stat(DurableIO::encodePath(m_baseDirectory).constData(), &there) == 0)
            throw SessionStoreError::folderUnreadable(m_baseDirectory, code);
        throw SessionStoreError::folderNotWritable(m_baseDirectory, code);
    }
    // The sessions are read anew from disk: what this process offers from here on is what the
    // folder holds, so it may claim the folder again (and is refused while another holds it).
    if (m_claimLost) {
        m_claimLost = false;
        m_claim.reset();
        claimLetGo();
    }
    return listed;
}

std::shared_ptr<SessionStoreFolder::Claim> SessionStoreFolder::claimFolder(HeldFolder directory)
{
    const QString folder = directory.path();
    static std::mutex registryMutex;
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Claim>> registry;

    struct stat folderStatus {};
    if (::fstat(directory.fd(), &folderStatus) < 0)
        throw PosixError(errno, folder);
    const QString lockPath = folder + QLatin1Char('/') + QLatin1String(folderLockName);
    // Close-on-exec: a program started from here must not keep the folder after this process ends.
    // Read-only: the lock is taken with flock and never written, and a file held open for writing
    // would keep the drive from being made read-only under a running review, whose writes are then
    // refused naming the folder.
    int fd;
    do
        fd = ::openat(directory.fd(), folderLockName, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw SessionStoreError::notRegularFile(lockPath);
        if (error == EISDIR)
            throw SessionStoreError::folderInTheWay(lockPath);
        // A socket or a device there cannot be opened as a file: named as what it is, not by the
        // system's word for the failed open ("not available").
        struct stat there {};
        if (::fstatat(directory.fd(), folderLockName, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode))
            throw SessionStoreError::notRegularFile(lockPath);
        throw PosixError(error, lockPath);
    }
    UniqueFd lock(fd);
    struct stat status {};
    if (::fstat(lock.get(), &status) < 0)
        throw PosixError(errno, lockPath);
    if (!S_ISREG(status.st_mode))
        throw SessionStoreError::notRegularFile(lockPath);

    std::lock_guard guard(registryMutex);
    const std::pair<dev_t, ino_t> key{status.st_dev, status.st_ino};
    if (auto held = registry[key].lock())
        return held;
    int result;
    do
        result = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno == EWOULDBLOCK)
            throw SessionStoreError::storeInUse();
        throw PosixError(errno, lockPath);
    }
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    auto claim = std::make_shared<Claim>();
    claim->lock = std::move(lock);
    claim->lockFile = sessionfiles::FileIdentity{status.st_dev, status.st_ino};
    claim->directory = std::move(directory);
    registry[key] = claim;
    return claim;
}

std::shared_ptr<SessionStoreFolder::Claim> SessionStoreFolder::prepareClaimedDirectory()
{
    std::lock_guard guard(m_claimMutex);
    const QByteArray native = DurableIO::encodePath(m_baseDirectory);
    struct stat status {};
    // The one look at the path of every write: it still leads to the folder held, whose lock file
    // is still the one held (its inode cannot pass to another file while it is open). Only when it
    // does not is the path followed level by level.
    if (m_claim && m_claim->directory.isAtPath()) {
        if (m_folderOpenStep)
            m_folderOpenStep("held");
        struct stat lock {};
        if (::fstatat(m_claim->directory.fd(), folderLockName, &lock, AT_SYMLINK_NOFOLLOW) == 0
            && sessionfiles::FileIdentity{lock.st_dev, lock.st_ino} == m_claim->lockFile)
            return m_claim;
        // The lock file went from the very folder this store claimed. Whether another process
        // took the folder meanwhile, worked on these sessions and ended cannot be told from a free
        // lock: the folder is taken back only where it holds nothing but this store's own files as
        // it left them. A process that took it would have left its lock file or its own writes;
        // and a removal that a write of this store outran (a file made after the removal listed
        // the folder keeps the folder from going) would otherwise stop all saving, the acknowledged
        // decisions in a folder a restart may not read whole.
        if (std::shared_ptr<Claim> taken = retakeOwnFolder(m_claim->directory))
            return m_claim = std::move(taken);
        loseClaim();
        throw lostClaimRefusal();
    }
    if (m_claimLost) {
        // A folder removed whole loses its lock file before the folder itself (a removal goes entry
        // by entry), and a write that fell between the two found the folder without its lock:
        // refused, as another process might have taken it. Once nothing at all stands at the
        // folder's path, nothing of any process is left there to overwrite and none holds it: the
        // folder is made and claimed anew as after any removal, so the acknowledged decisions reach
        // a snapshot again. Anything at the path (another folder, a copy moved back) keeps the refusal.
        if (::lstat(native.constData(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            // The folder still there, left without its lock, holding only this store's files: the
            // same as above, found by a later write.
            if (S_ISDIR(status.st_mode)) {
                const HeldFolder there = openFolderOnDrive().folder;
                if (std::shared_ptr<Claim> taken = retakeOwnFolder(there)) {
                    m_claimLost = false;
                    m_everClaimed = true;
                    return m_claim = std::move(taken);
                }
            }
            throw lostClaimRefusal();
        }
        m_claimLost = false;
    }
    OpenedFolder opened = openFolderOnDrive();
    try {
        m_claim = claimFolder(std::move(opened.folder));
    } catch (const SessionStoreError& error) {
        // This process held the folder, which was removed or replaced meanwhile, and another
        // process holds the one now at the path: it was started since, not there first.
        if (m_everClaimed && error.kind() == SessionStoreError::Kind::storeInUse) {
            loseClaim();
            throw SessionStoreError::storeTakenOver();
        }
        throw;
    }
    m_everClaimed = true;
    if (!m_drive || m_driveFromRecord) {
        // The recorded drive, found again, is known from here on as read from the folder held
        // (its device number too, the last resort while it stays plugged in).
        m_drive = std::move(opened.drive);
        m_driveFromRecord = false;
        recordDrive(*m_drive);
    }
    return m_claim;
}

std::shared_ptr<SessionStoreFolder::Claim> SessionStoreFolder::retakeOwnFolder(const HeldFolder& directory)
{
    if (!m_holdsOnlyOwnFiles(directory.fd()))
        return nullptr;
    try {
        return claimFolder(directory.duplicate());
    } catch (const SessionStoreError& error) {
        // Another process made its lock there in the meantime: it holds the folder now.
        if (error.kind() == SessionStoreError::Kind::storeInUse) {
            loseClaim();
            throw SessionStoreError::storeTakenOver();
        }
        throw;
    }
}

void SessionStoreFolder::loseClaim()
{
    // The refusal stands on its own from here on. The old folder is let go: nothing of it is used
    // any more, and held open it would outlive its removal (its own watch would tell that only once
    // nothing holds it; the folder above tells it at once), after which the folder is made anew.
    m_claimLost = true;
    m_claim.reset();
}

SessionStoreError SessionStoreFolder::lostClaimRefusal() const
{
    // What stands at the lock file's path now is the true cause: a lock another process holds, or
    // a lock file gone or replaced with no one holding the folder. The probe's shared lock lasts
    // a moment; a process started in that moment is refused as beside a running one, which it is.
    const QString lockPath = m_baseDirectory + QLatin1Char('/') + QLatin1String(folderLockName);
    const QByteArray native = DurableIO::encodePath(lockPath);
    struct stat status {};
    if (::lstat(native.constData(), &status) < 0)
        return SessionStoreError::lockFileRemoved(lockPath);
    if (!S_ISREG(status.st_mode))
        return SessionStoreError::lockFileReplaced(lockPath);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SessionStoreError::lockFileReplaced(lockPath);
    const UniqueFd probe(fd);
    int result;
    do
        result = ::flock(probe.get(), LOCK_SH | LOCK_NB);
    while (result < 0 && errno == EINTR);
    if (result < 0 && errno == EWOULDBLOCK)
        return SessionStoreError::storeTakenOver();
    return SessionStoreError::lockFileReplaced(lockPath);
}

}  // namespace tavelin
