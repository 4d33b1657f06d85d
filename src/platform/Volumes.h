#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tavelin {

// What the application needs to know about the volume a path lies on.
//
// Identity: the mount, not the file system UUID. A rename succeeds only within one mount (Linux
// refuses it across bind mounts and btrfs subvolumes, which share their UUID), so "same volume"
// means the same mount. The mount is found with statx(STATX_MNT_ID) and matched to a line of
// /proc/self/mountinfo. The identity text is "<mount id>:<major>:<minor>"; it is only meaningful
// while the process runs and is never stored.
//
// UUID: the file system's UUID, for stored identities. From /dev/disk/by-uuid where udev keeps it,
// else a libblkid probe of the mount's source device (needs read access to the device), else absent:
// everything must work without one. Upper case; FAT serials ("ABCD-1234") as they are. A btrfs is
// asked itself (its subvolumes have device numbers of their own that name no device), and its UUID
// names the subvolume too, "<file system UUID>:<subvolume UUID>": a snapshot of a subvolume holds
// the same folders with the same inode numbers and birth times and may be mounted where the
// subvolume was, yet what is written into it is not in the subvolume. It is another volume.
namespace Volumes {

// One line of /proc/self/mountinfo.
struct MountEntry {
    quint64 mountId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    QString root;        // the mounted folder inside its file system
    QString mountPoint;  // where it is mounted, escapes (\040 …) decoded
    QString fsType;      // "ext4", "fuse.sshfs", …
    QString source;      // "/dev/sda1", "tmpfs", "server:/share", …
    QString superOptions;
};

// Parses one mountinfo line; no value for a line that does not have the documented fields.
std::optional<MountEntry> parseMountInfoLine(const QByteArray& line);

// The mount of an existing path (symbolic links followed). No value when the path cannot be
// examined or its mount is not listed.
std::optional<MountEntry> mountOf(const QString& path);

// The mount of an open file or folder, read from the descriptor (statx's mount id), so it is the
// mount the descriptor was opened on whatever is mounted at its path since. No value when the
// descriptor's mount is no longer listed: it was detached (its drive pulled) after the open.
std::optional<MountEntry> mountOf(int fd);

// The file system UUID of a mount (on btrfs, with the subvolume at the mount's root, while no
// other mount covers it), or no value when it is unknown.
std::optional<QString> uuidOf(const MountEntry& mount);
// The UUID of the volume an open file or folder lies on (on btrfs, with its own subvolume), or no
// value when it is unknown.
std::optional<QString> uuidOf(int fd);
// The file system's label of a mount, else the last name of its mount point, "/" for the root. A
// btrfs is asked its label itself, else through the block device its source names: the device
// number the mount table lists for a btrfs is an anonymous one that no device carries.
QString displayNameOf(const MountEntry& mount);

// "<mount id>:<major>:<minor>" of an existing path, or no value when unknown. Two paths are on the
// same volume exactly when both have an identity and the texts are equal.
std::optional<QString> identity(const QString& path);

// The file system UUID of the volume of an existing path (on btrfs, with the path's subvolume), or
// no value when it is unknown.
std::optional<QString> uuid(const QString& path);

// Where a folder lies on its file system, told apart from where that file system is mounted today:
// the same drive mounted at /media/u/DISK1 instead of /media/u/DISK (or bound a second time
// elsewhere) gives the same place, a folder moved or copied elsewhere another one. Stored (in the
// session and in a result folder's marker), so it names the file system by what outlives a mount.
struct FileSystemPlace {
    QString device;               // st_dev of the folder, "<major>:<minor>"
    std::optional<QString> uuid;  // the file system's UUID (with the subvolume on btrfs), when it can be told
    // The folder's path from the root of its file system: the mount's root inside the file system
    // (mountinfo's fourth field; "/" unless it is a bind mount of a sub-folder) joined with the
    // path below the mount point.
    QString pathInFileSystem;
    // The file system's type and what is mounted ("ext4", "/dev/sdb1"; "nfs4", "server:/share"), as
    // the mount table lists them: what tells a drive without a UUID, with the folder's identity,
    // where a device number alone is handed to the next drive or share mounted.
    QString fsType{};
    QString source{};

    bool operator==(const FileSystemPlace&) const = default;
};

// One file system: the same UUID when both sides know one (device numbers change when a drive is
// plugged in again), else the same device number.
bool sameFileSystem(const FileSystemPlace& a, const FileSystemPlace& b);

// The place of an existing folder, symbolic links resolved; no value when it cannot be told.
std::optional<FileSystemPlace> placeOf(const QString& path);
// The same for an open folder whose resolved absolute path is `resolvedPath`.
std::optional<FileSystemPlace> placeOf(int folderFd, const QString& resolvedPath);

// A folder told apart from any other, on any file system, by what a drive keeps when it is plugged
// in again (its device number changes) or mounted elsewhere: its inode number and birth time.
struct FolderIdentity {
    quint64 inode = 0;
    std::optional<qint64> birthNanoseconds;  // since the epoch; absent where the file system keeps none

    bool operator==(const FolderIdentity&) const = default;
};

// The identity of an existing folder (symbolic links followed); no value for anything else.
std::optional<FolderIdentity> folderIdentity(const QString& path);
// The same for an open folder.
std::optional<FolderIdentity> folderIdentity(int folderFd);

// The identities of the open folder and of every folder above it on its mount, up to the mount's
// root, the open folder first: each found as ".." of the one below, never by a path looked up
// again. Empty when the open folder is no folder.
QList<FolderIdentity> identitiesUpToMountRoot(int folderFd);

// The same folder: the same inode born at the same moment. Without a birth time on both sides
// nothing is the same: inode numbers alone repeat from one file system to the next.
bool sameFolder(const FolderIdentity& a, const FolderIdentity& b);
// The recorded folder is one of `seen`, by sameFolder: proof that it is the very folder.
bool sameFolderAmong(const FolderIdentity& recorded, const QList<FolderIdentity>& seen);
// One of `seen` has the recorded inode and, where both sides know one, its birth: no proof (the
// first folders of two fresh file systems share their inode numbers), only no contradiction.
bool sameInodeAmong(const FolderIdentity& recorded, const QList<FolderIdentity>& seen);

// Where a place's file system is mounted now so that the place can be reached.
struct MountedNow {
    QString mountPoint;
    QString path;  // the place's folder as reached through that mount
};

// The first mount through which the folder at `place` (its file system found by UUID where known,
// else by device number) is reached now; no value when none reaches it.
std::optional<MountedNow> whereMountedNow(const FileSystemPlace& place);

// The path itself when anything is there (a dangling link too), else its nearest parent that is
// ("/" at the end). No link on it is followed.
QString closestExisting(const QString& path);

// Where an absolute path leads: every symbolic link on it followed, also one that dangles (a link
// onto a drive that is gone leads into the folder it was mounted on), the components below the
// last existing one kept as written, "." and ".." applied to what they stand in. A loop of links
// ends the resolution where it was found.
QString whereLeads(const QString& path);

// Where drives are mounted that the place `path` leads to (whereLeads) lies at or below, when no
// drive is mounted there now: a mount point named in the system's file system table (never "/")
// or /media, /run/media, /mnt (a drive is mounted on a folder below them), while the closest
// existing folder of that place lies on the mount of the folder above it. What is written there
// then lands on the disk beneath the empty mount folder. Returns that mount point or /media,
// /run/media, /mnt; no value otherwise.
std::optional<QString> driveFolderWithoutDrive(const QString& path);

// The same for the folder open at `fd`, opened at `opened` (the closest existing folder of where
// `written` leads, as it was then): decided by the mount the descriptor was opened on, not by the one at the path now, so a
// drive mounted or pulled after the open does not change the answer about what was opened.
std::optional<QString> driveFolderWithoutDrive(int fd, const QString& opened, const QString& written);

// Test seams: the file system table read instead of /etc/fstab, and a rewrite of the mount table
// as read from /proc/self/mountinfo (a test plants a share's type and source on a mount of its
// own). Empty values restore the system's.
void setFileSystemTablePathForTesting(const QString& path);
void setMountTableRewriteForTesting(std::function<QByteArray(const QByteArray&)> rewrite);

// False for network and remote file systems (nfs, cifs, sshfs, …), true for every other type.
bool isLocalFileSystemType(const QString& fsType);

// True when the path's volume is local (see isLocalFileSystemType). False when it cannot be examined.
bool isLocal(const QString& path);

// statvfs reports the volume mounted read-only. False when it cannot be examined.
bool isReadOnly(const QString& path);

// True when the volume lies on a removable device (USB, SD card, …). Loop devices and anything that
// cannot be told count as not removable.
bool isRemovable(const QString& path);

// Bytes an unprivileged writer can still use: f_bavail × f_frsize. No value when unknown.
std::optional<qint64> availableBytes(const QString& path);

// The file system's label, else the last component of the mount point, "/" for the root.
QString displayName(const QString& path);

// Everything at once, for one existing path.
struct VolumeInfo {
    QString identity;
    std::optional<QString> uuid;
    QString mountPoint;
    QString format;  // the file system type
    QString name;
    bool isLocal = true;
    bool isReadOnly = false;
    bool isRemovable = false;
    std::optional<qint64> availableBytes;
};
std::optional<VolumeInfo> info(const QString& path);

}  // namespace Volumes
}  // namespace tavelin
