#pragma once

// A place in a drive's mount folder with no drive mounted there. Whatever is made or written there
// lands on the disk beneath the empty mount folder and is hidden once the drive is back, so the
// session store and a saved session document refuse such a place and name the drive it waits for.
// Decided by the mount the place lies on (Volumes::driveFolderWithoutDrive), never by its spelling.

#include <QString>

#include <optional>

namespace tavelin {

// The name of the drive the place `path` waits for, when it lies in a drive's mount folder with
// none mounted there; no value otherwise. The name is the mount folder's own: a mount point of the
// system's file system table by its last name, below /media and /run/media the folder of a user's
// drive ("/media/<user>/<name>"), below /mnt the folder one level down.
std::optional<QString> absentDriveOf(const QString& path);
// The same for the folder open at `fd`, opened at `opened` at or above where `path` leads: decided
// by the mount the descriptor was opened on, so a drive pulled or mounted after the open never
// lets what was opened on the disk beneath pass for the drive.
std::optional<QString> absentDriveOf(int fd, const QString& opened, const QString& path);

}  // namespace tavelin
