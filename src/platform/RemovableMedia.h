#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace tavelin {

// Whether a file lives on removable media (SD card, USB stick or disk, card reader). Linux
// has no single "removable volume" flag, so the answer comes from sysfs:
//   - the block device behind the file's file system is found through /sys/dev/block/MAJ:MIN;
//   - a partition is replaced by its whole disk, a device-mapper device (LUKS, LVM) by the
//     disks below it (slaves/);
//   - the disk is removable when its `removable` attribute reads 1, or when its device path
//     lies below a USB or MMC bus (card readers and built-in SD slots often report 0).
// A file system without a device number of its own (NTFS or exFAT through FUSE, btrfs) is
// traced to its block device through the source of the path's mount in /proc/self/mountinfo.
// Loop devices, virtual file systems (tmpfs, overlay, network, MTP) and everything that cannot be
// learnt count as not removable.
//
// The answer is cached per device for the life of the process. Thread-safe.
bool isOnRemovableDevice(const QString& path);

namespace RemovableMedia {

// The rule above for the block device MAJ:MIN, read below `sysfsRoot` (normally "/sys";
// tests pass a fake tree). Not cached.
bool isBlockDeviceRemovable(const QString& sysfsRoot, unsigned major, unsigned minor);

// The source of the mount with the id `mountId` in `mountinfo` (the text of
// /proc/self/mountinfo), with its octal escapes undone: "/dev/sdb1" for a USB disk mounted
// through FUSE. Empty when no mount has that id.
QString mountSource(const QByteArray& mountinfo, quint64 mountId);

// The block device behind the file system an existing path lies on: its own device number where
// that names one, else the device its mount's source names (found by the path's mount, never by
// the device number, which on a btrfs is its subvolume's and listed for no mount). No value where
// there is none (tmpfs, a network share) or it cannot be learnt.
std::optional<dev_t> blockDeviceOf(const QString& path);

}  // namespace RemovableMedia
}  // namespace tavelin
