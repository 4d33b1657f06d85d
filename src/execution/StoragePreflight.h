#pragma once

#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoModel.h"

#include <QString>

#include <optional>

namespace tavelin {

// Whether the destination volume has room for a run: the bytes still to write plus a safety reserve,
// against the free bytes of the closest existing folder of the destination.
//
// A session whose earlier runs recorded files in its result folder continues only in that folder:
// when none of those files is found there any more (the folder was moved or deleted, its drive was
// pulled, or another folder of that name stands in its place), the estimate is not sufficient and
// says "Der Ergebnisordner „<folder>“ ist nicht mehr erreichbar. Ist der Datenträger angeschlossen?",
// so neither the storage check nor the run goes on and nothing is created there.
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

// The refusal's text for a result folder that earlier runs put files in and that cannot be found.
QString resultFolderUnreachableMessage(const QString& folder);

// The path itself when something exists there, else its nearest existing parent ("/" at the end).
QString closestExistingAncestor(const QString& path);

}  // namespace StoragePreflight
}  // namespace tavelin
