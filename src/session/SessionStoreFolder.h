#pragma once

// The session store's folder and its claim: the folder opened (made where missing) on its drive,
// the drive it lies on as read from the folder held, the lock that keeps a second process out, and
// the refusals when the folder went, its drive went or its lock file changed. Internal to
// src/session; SessionStore owns one and orders the locks (see SessionStore.h).

#include "platform/HeldFolder.h"
#include "platform/Volumes.h"
#include "session/SessionStoreError.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace tavelin {

namespace sessionfiles {
// A file by its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
}  // namespace sessionfiles

class SessionStoreFolder {
public:
    // The folder lock file of one process; shared by every store of the process on that folder,
    // because a second flock on another descriptor of the same file would refuse the process itself.
    struct Claim;
    // Whether the folder open at the descriptor holds nothing except the store's own files as it
    // left them (asked of the writer, which knows them).
    using HoldsOnlyOwnFiles = std::function<bool(int directory)>;

    SessionStoreFolder(QString baseDirectory, HoldsOnlyOwnFiles holdsOnlyOwnFiles);

    const QString& baseDirectory() const { return m_baseDirectory; }
    QString logURL(const QUuid& sessionID) const;
    QString snapshotPath(const QUuid& sessionID) const;
    QString journalPath(const QUuid& sessionID) const;

    // This process's claim on the folder now at the path: the held one while the path still leads to
    // it and its lock file is the one held (one status each); else taken again (the folder was
    // removed or replaced), or refused. Takes m_claimMutex.
    std::shared_ptr<Claim> prepareClaimedDirectory();
    // The refusal of the folder's path as it is now, made nothing; before the store knows its drive,
    // the refusal of a place in a drive's mount folder with no drive mounted. Takes m_claimMutex.
    std::optional<SessionStoreError> placeRefusal();
    // Why a read of the folder failed or found something missing, when it is that the folder's
    // drive went (driveGone, named `drive` where the store knows none yet) or is covered: the folder
    // held at `held` (-1: none) detached from its mount, or its path no longer on the store's drive.
    // None where the drive is there: the failure is the folder's or the file's own. Takes m_claimMutex.
    std::optional<SessionStoreError> absenceOfDrive(int held, const QString& drive = {});
    // The folder opened on its drive for the resume lookup to list, made where missing but not
    // claimed; a PosixError of permission or a read-only drive named as the folder that cannot be
    // read or made. A claim lost is let go here: the lookup reads the sessions anew, so the
    // process may claim the folder again, and `claimLetGo` runs (under m_claimMutex) to forget
    // what the lost claim numbered. Sets `driveName` to the name of the drive it lies on. Takes
    // m_claimMutex; a drive pulled while the path was followed is named as gone.
    HeldFolder openForLookup(const std::function<void()>& claimLetGo, QString& driveName);

    // See SessionStore::setDriveRecordPath. Set before the store is used.
    void setDriveRecordPath(QString path) { m_driveRecordPath = std::move(path); }
    // See SessionStore::acceptPlaceChange and placeChangeToConfirm. Takes m_claimMutex.
    void acceptPlaceChange();
    std::optional<SessionStoreError> placeChangeToConfirm() const;
    // Why the drive record could not be kept when it was last read or written (driveRecordNotKept);
    // none once it was written. Takes m_claimMutex.
    std::optional<QString> driveRecordNotice();

    // Test seam, see SessionStore::setFolderOpenStepForTesting.
    void setFolderOpenStepForTesting(std::function<void(const char* step)> hook) { m_folderOpenStep = std::move(hook); }

private:
    std::optional<SessionStoreError> placeRefusalLocked() const;
    // The file system the folder lay on when it was first claimed, read from the folder held then
    // (its mount), never from its path: its UUID where it has one; else the identities of the
    // folder and of those above it on its mount, told by inode and birth. Only where the file
    // system keeps neither is the device number all there is, which holds while it stays plugged in.
    struct Drive {
        std::optional<QString> uuid;
        QList<Volumes::FolderIdentity> folders;
        dev_t device = 0;
        // Where it was mounted: another file system mounted there (or below it on the way to the
        // folder) is another drive in its place; the place on the file system above it, the drive
        // absent. Empty where unknown.
        QString mountPoint;
        QString name;
    };
    // The folder at the path, opened (made where missing), and the drive read from it.
    struct OpenedFolder {
        HeldFolder folder;
        Drive drive;
    };

    // Why the folder (or the folder it would be made in) open at fd is not on the
    // store's drive: gone (driveGone) or covered by another file system mounted over it
    // (folderCovered); none where it is, or before the store knows its drive.
    std::optional<SessionStoreError> refusalOnDrive(int fd) const;
    // Whether the folder open at fd lies on the store's drive (by the drive's UUID, else by the
    // identity of a folder of it); false once its mount was detached.
    bool onStoreDrive(int fd) const;
    // The folder at the path, opened, made level by level (mode 0700) relative to the closest folder
    // that exists, all on the store's drive once it knows one (else driveGone).
    // Before the store knows its drive, the folder opened on the disk beneath a drive's empty mount
    // folder, or on a drive pulled since it was opened, is refused (driveGone).
    OpenedFolder openFolderOnDrive();
    // The claim on the folder held at `directory` taken anew, where its lock file went but it holds
    // nothing except this store's own files as it left them; else none. Under m_claimMutex.
    std::shared_ptr<Claim> retakeOwnFolder(const HeldFolder& directory);
    // Before the store knows its drive: the drive recorded for its folder (by an earlier process),
    // taken as the store's drive, so the first open already refuses a folder on any other file
    // system. Under m_claimMutex.
    void knowRecordedDrive();
    // The drive the record holds for this folder (its bytes kept in m_driveRecorded); none where
    // there is no record, it is another computer's, an earlier version's or for another folder.
    // A record that is there but cannot be read is kept in m_driveRecordDamage; one that lies on a
    // drive not attached is not read (m_driveRecordNotice).
    std::optional<Drive> readDriveRecord();
    // Writes the record of the drive the folder lies on where it differs from the one on disk,
    // through the folder it lies in held open, never on the disk beneath a drive's bare mount
    // folder; a failure is kept in m_driveRecordNotice. Under m_claimMutex.
    void recordDrive(const Drive& drive);
    // The folder the record lies in, held, made where missing; throws PosixError, or names the
    // drive it waits for in `absentDrive` and returns none where that drive's mount folder is bare.
    HeldFolder openDriveRecordFolder(QString& absentDrive) const;
    // Marks the claim lost and lets go of the folder it held (under m_claimMutex).
    void loseClaim();
    static std::shared_ptr<Claim> claimFolder(HeldFolder directory);
    // Why a store whose claim was lost refuses to write: another process holds the folder now
    // (storeTakenOver), or the lock file was removed or replaced (lockFileRemoved, lockFileReplaced).
    SessionStoreError lostClaimRefusal() const;

    const QString m_baseDirectory;
    const HoldsOnlyOwnFiles m_holdsOnlyOwnFiles;

    std::mutex m_claimMutex;  // everything below
    std::shared_ptr<Claim> m_claim;
    bool m_everClaimed = false;
    std::optional<Drive> m_drive;
    // Where the drive of the folder is remembered from one process to the next (a file outside the
    // folder); empty: not remembered. Its content as last read or written, and whether m_drive was
    // taken from it (then it is replaced by the drive read at the claim).
    QString m_driveRecordPath;
    QByteArray m_driveRecorded;
    bool m_driveRecordRead = false;
    bool m_driveFromRecord = false;
    // The record is there but cannot be read (driveRecordUnreadable): until the place is confirmed,
    // the folder is neither made nor read where no drive is known.
    std::optional<SessionStoreError> m_driveRecordDamage;
    std::optional<QString> m_driveRecordNotice;
    // The leftovers of a record write cut short (its temporary files) were looked for in this process.
    bool m_driveRecordSwept = false;
    // The change of place last said while the drive was known only from the record (cleared once
    // that drive is claimed again or the new place confirmed); a mutex of its own, so that the
    // window asks without waiting for a claim on a slow drive.
    mutable std::mutex m_placeChangeMutex;
    mutable std::optional<SessionStoreError> m_placeChange;
    // The lock file went from the claimed folder: no write until a lookup, or until nothing is left
    // at the folder's path.
    bool m_claimLost = false;

    std::function<void(const char* step)> m_folderOpenStep;
};

struct SessionStoreFolder::Claim {
    UniqueFd lock;
    sessionfiles::FileIdentity lockFile;
    // The folder it lies in, held open so that its inode cannot pass to a folder made in its place:
    // the same folder at the path (isAtPath) means the folder whose lock this was. Every session
    // file is written through it.
    HeldFolder directory;
};

}  // namespace tavelin
