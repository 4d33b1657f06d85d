#pragma once

#include <QString>

namespace tavelin {

// Whether a file lives on removable media (SD card, USB stick or disk, card reader). Linux
// has no single "removable volume" flag, so the answer comes from sysfs:
//   - the block device behind the file's file system is found through /sys/dev/block/MAJ:MIN;
//   - a partition is replaced by its whole disk, a device-mapper device (LUKS, LVM) by the
//     disks below it (slaves/);
//   - the disk is removable when its `removable` attribute reads 1, or when its device path
//     lies below a USB or MMC bus (card readers and built-in SD slots often report 0).
// Loop devices, virtual devices (tmpfs, overlay, btrfs subvolumes without a block device of
// their own) and everything that cannot be learnt count as not removable.
//
// The answer is cached per device for the life of the process. Thread-safe.
bool isOnRemovableDevice(const QString& path);

namespace RemovableMedia {

// The rule above for the block device MAJ:MIN, read below `sysfsRoot` (normally "/sys";
// tests pass a fake tree). Not cached.
bool isBlockDeviceRemovable(const QString& sysfsRoot, unsigned major, unsigned minor);

}  // namespace RemovableMedia
}  // namespace tavelin
