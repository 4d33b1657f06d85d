#pragma once

// The only places where the trash transaction meets the desktop trash: moving one original,
// proving later that a moved item is still in the trash and unchanged, and proving before any
// safety copy is made that a source volume can trash at all. Each comes in as a parameter, so
// tests can put faults exactly where they want them.

#include "execution/trash/TrashModel.h"

#include <QString>

#include <optional>

namespace tavelin {

class HeldFolder;

class TrashService {
public:
    virtual ~TrashService() = default;
    // Moves the file to the trash and returns where it went with the identity captured there.
    // Throws PosixError (the move), TrashTransactionError (receiptInvalid, or the capture's error).
    virtual TrashReceipt trash(const QString& path) const = 0;
    // After an interruption between the intent and its confirmation: the receipt of an item in the
    // trash that came from originalPath and is the very file described by original (device, inode,
    // size and hash), or nothing when none is found. The default finds nothing.
    virtual std::optional<TrashReceipt> findTrashed(const QString& originalPath, const FileIdentity& original) const;
    // Whether the trash holds any trace of a file that came from originalPath (its item, changed
    // or not, or only the information kept to put it back): an original missing at its path of
    // which the trash holds nothing was moved away, not trashed. The default cannot tell and says
    // there may be.
    virtual bool recordsAnythingFrom(const QString& originalPath) const;
};

class TrashReceiptValidating {
public:
    virtual ~TrashReceiptValidating() = default;
    // Returns normally only when the receipt's item exists directly inside a trash folder, still
    // matches the receipt's identity and has the expected SHA-256. Throws receiptInvalid (naming
    // the receipt's source file) or the capture's error.
    virtual void validate(const TrashReceipt& receipt, const QString& expectedSHA256) const = 0;
};

class TrashCapabilityChecking {
public:
    virtual ~TrashCapabilityChecking() = default;
    // Returns normally when a file on the volume of the given source can really be trashed and
    // cleaned up again. Throws unsupportedVolume, or PosixError when the volume cannot be examined
    // or the temporary folder cannot be made.
    virtual void check(const QString& sourceVolumeRepresentedBy) const = 0;
    // The same for a source of `folder`, the folder of originals the preparation holds on the photo
    // drive: whatever the check makes or moves there is made in that very folder, so a drive gone
    // meanwhile gets nothing of it on the disk beneath its mount folder. By default the path's check.
    virtual void checkIn(const HeldFolder& folder, const QString& sourceVolumeRepresentedBy) const;
};

// The freedesktop.org trash of the desktop (see platform/FreedesktopTrash.h for which trash
// directory a file goes to and how the move is made durable).
class FreedesktopTrashService final : public TrashService {
public:
    TrashReceipt trash(const QString& path) const override;
    std::optional<TrashReceipt> findTrashed(const QString& originalPath, const FileIdentity& original) const override;
    bool recordsAnythingFrom(const QString& originalPath) const override;
};

// "Inside a trash folder" means a direct entry of the files/ folder of a trash directory that
// applies to the item's own mount: the home trash for the mount of $XDG_DATA_HOME, otherwise
// $topdir/.Trash/$uid or $topdir/.Trash-$uid. Our items are always such entries. The item's info
// file must be there, readable, and name the receipt's original as where it came from. Each refusal
// is receiptInvalid with its cause (TrashTransactionError::cause()).
class FreedesktopTrashReceiptValidator final : public TrashReceiptValidating {
public:
    void validate(const TrashReceipt& receipt, const QString& expectedSHA256) const override;
};

// The volume must be local and writable; then an empty ".tavelin-trash-probe-<UUID>" made in a
// hidden temporary folder beside the source (same mount, and proof that the folder is writable,
// which the real move needs) is trashed, found in the trash and removed with its info file. The
// temporary folder is always removed.
class FreedesktopTrashCapabilityChecker final : public TrashCapabilityChecking {
public:
    void check(const QString& sourceVolumeRepresentedBy) const override;
    void checkIn(const HeldFolder& folder, const QString& sourceVolumeRepresentedBy) const override;
};

}  // namespace tavelin
