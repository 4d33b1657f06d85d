#pragma once

#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoModel.h"

#include <QString>

#include <optional>

namespace tavelin {

// Whether the destination volume has room for a run: the bytes still to write plus a safety reserve,
// against the free bytes of the closest existing folder of the destination.
//
// A session whose earlier run made its result folder continues only in that folder, on the file
// system it was made on (SortOptions::madeResultFolder, recorded before the first file): when the
// folder is gone (moved, renamed or deleted, or its drive pulled, which leaves the empty mount
// folder on the disk beneath) or what stands at its path lies on another file system, the estimate
// is not sufficient and says why (ResumableSortError::resultFolderUnreachable), whether or not a
// file was recorded, so neither the storage check nor the run goes on and nothing is created there.
// The same holds for a session of an older version that recorded files in its result folder and
// none of them is found there any more.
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

// The refusal for options whose madeResultFolder is no longer there: no value while the folder
// is at its path, a folder, on the file system it was made on (or the options carry no place, or
// the place of another folder).
std::optional<QString> madeResultFolderRefusal(const SortOptions& options);

// What the session records before the first file of a run: the place already recorded, checked
// (throws ResumableSortError::resultFolderUnreachable when it is gone), or, for a session
// without one, the result folder made now (with its parents) and its place. Throws PosixError
// when the folder cannot be made.
ResultFolderPlace prepareResultFolder(const SortOptions& options);

// The path itself when something exists there, else its nearest existing parent ("/" at the end).
QString closestExistingAncestor(const QString& path);

}  // namespace StoragePreflight
}  // namespace tavelin
