#pragma once

#include "execution/ResumableSortError.h"
#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoModel.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"

#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace tavelin {

// Whether the destination volume has room for a run: the bytes still to write plus a safety reserve,
// against the free bytes of the closest existing folder of the destination.
//
// A run writes only to the file system on which the result base lay when the user chose it
// (SortOptions::chosenBase), and, once a run made the result folder, only into that folder on that
// file system (SortOptions::madeResultFolder, recorded before the first file). When the base now
// lies elsewhere (its drive pulled, which leaves the empty mount folder on the disk beneath, or
// another drive at its path), or the folder is gone (moved, renamed or deleted) or what stands at
// its path lies on another file system, the estimate is not sufficient and says why
// (ResumableSortError), so neither the storage check nor the run goes on and nothing is created
// there. A drive attached at another path is named with where it is mounted now. The same holds for
// a session of an older version that recorded files in its result folder and none of them is
// found there any more. A destination where no folder can be made is refused before any run and
// named as such, not as a lack of space: one on a file system of the system's own (/proc, /sys),
// or one this user cannot write in (a read-only drive, "/" for anyone but the administrator).
namespace StoragePreflight {

inline constexpr double reserveFraction = 0.05;
inline constexpr qint64 minimumReserve = 1'073'741'824;  // 1 GiB

StorageEstimate estimate(const QList<PhotoItem>& items, const SortOptions& options,
                         const ExecutionRecords& existingRecords);

StorageEstimate evaluate(qint64 requiredBytes, std::optional<qint64> availableBytes, bool sameVolumeMove);

// Free bytes (f_bavail × f_frsize) of the volume of path's closest existing ancestor.
std::optional<qint64> availableCapacity(const QString& path);

// The mount identity of path's closest existing ancestor; no value when it cannot be told. Two paths
// are on one volume exactly when both have an identity and they are equal.
std::optional<QString> volumeIdentity(const QString& path);

// The refusal's text for a result folder that an earlier run made and that cannot be found.
QString resultFolderUnreachableMessage(const QString& folder);

// The place of a base chosen for the result folder, as the session records it with the choice:
// the file system of the closest existing folder of where the base leads (links followed; a base
// not made yet is made there), whatever folder that is. No value when not even that can be
// examined.
std::optional<ResultFolderPlace> chosenBasePlace(const QString& base);

// The place of the photo folder as its review begins: the file system it lies on and the folder's
// identity, read through the folder opened. Nothing is written there (a card is only read). No
// value when it cannot be examined.
std::optional<ResultFolderPlace> photoFolderPlace(const QString& folder);

// Whether the folder open at `fd` (at `path`, resolved) lies on the file system a place was
// recorded on: false only where something contradicts it (another UUID, another kind of file
// system, another folder on a drive not told by its device, source and kind); a drive that cannot
// prove itself and shows nothing against it passes, and so does the folder made anew on the very
// device it was recorded on. Throws PosixError when the folder cannot be examined.
bool liesOnRecordedDrive(const ResultFolderPlace& recorded, int fd, const QString& path);

// The refusal for options whose recorded places no longer hold: the result folder a run made (when
// it is destinationRoot) no longer at its path on its file system, or, where nothing tells its
// drive from another of its kind, not carrying the token of its marker; or the base chosen for it
// (when destinationRoot lies in it) on another file system. With neither place recorded for this
// folder, the base's drive not attached when the folder leads into a folder where a drive is
// mounted and none is there. Every check is of where the path leads, never of how it is written.
// No value while they hold.
std::optional<ResumableSortError> placeRefusal(const SortOptions& options);

// The result folder held open for a run, with its place: everything the run makes below it is
// made relative to the descriptor, and heldFolderRefusal tells whether it is still what stands at
// its path.
struct HeldResultFolder {
    HeldFolder folder;
    ResultFolderPlace place;
};

// The result folder's place already recorded, checked through the folder opened once; or, for a
// session without one, the result folder made now, with its parents, below the chosen base's
// closest existing folder: that folder is opened once, its drive checked through the descriptor,
// the folders made relative to it, and what was made checked (at its path, on that drive) before
// anything is written into it. `checkpoint` ("resultFolderMaking": checked, nothing made yet) is
// a test seam. Throws the refusal of placeRefusal (also when the drive goes meanwhile), or
// PosixError when the folder cannot be made.
HeldResultFolder holdResultFolder(const SortOptions& options,
                                  const std::function<void(std::string_view)>& checkpoint = {});

// No value while the held folder is what stands at its path; else the refusal naming its drive
// (gone, or mounted elsewhere).
std::optional<ResumableSortError> heldFolderRefusal(const HeldResultFolder& held);

// What the session records before the first file of a run: the place of holdResultFolder; for a
// folder made (or taken) now, with a new token that the folder's result marker, written now
// through the held folder, carries too.
ResultFolderPlace prepareResultFolder(const SortOptions& options,
                                      const std::function<void(std::string_view)>& checkpoint = {});
// The same, the folder kept held: the job's handle on its result folder, which the run is handed
// and which nothing opens again by path.
HeldResultFolder prepareHeldResultFolder(const SortOptions& options,
                                         const std::function<void(std::string_view)>& checkpoint = {});

// The path itself when something exists there, else its nearest existing parent ("/" at the end).
QString closestExistingAncestor(const QString& path);

}  // namespace StoragePreflight
}  // namespace tavelin
