#pragma once

// The crash-safe write of one safety copy. A crash or power cut at any moment leaves either no
// copy, a copy under "<name>.partial" that the next prepare removes, or a complete copy under its
// final name that was verified from the disk after it was synced; the journal says which.

#include "execution/trash/TrashModel.h"
#include "platform/HeldFolder.h"

#include <QString>
#include <QUuid>

#include <functional>

namespace tavelin {

class DurableTrashJournal;

namespace SafetyCopyStager {

// Called with the bytes of this file written so far, once per block.
using ProgressHook = std::function<void(qint64 bytesWritten)>;
// Asked before the first read and after every block; true stops the copy with OperationCancelled.
using CancelCheck = std::function<bool()>;

// Stages one entry whose state is planned, stagingIntent or failed and returns it in
// stagedVerified with its stagingIdentity. Journals stagingIntent before the copy and
// stagedVerified after it; on a failure during or after the copy journals failed (best effort),
// removes the temporary copy and rethrows. An earlier run's verified copy already under the final
// name (entry still in stagingIntent) is adopted without copying; anything else already at the
// final name is never touched (stagingCollision). The original is read only through `originals`,
// its folder held on the photo drive, never by its path. The entry's folders are made, and its copy
// written, named and removed, only below `safetyFolder`, the session's safety folder held open
// (the entry's stagingURL lies below its path).
TrashEntry stage(TrashEntry entry, const HeldFolder& originals, const HeldFolder& safetyFolder,
                 DurableTrashJournal& journal, const QUuid& sessionID, const ProgressHook& progress,
                 const CancelCheck& isCancelled);

// Copies the bytes of the file `originalName` of the held folder `originals` itself through one
// 4 MiB buffer (never a clone or reflink, so the copy shares no storage with the original) into a
// new file `name` of the held folder `folder`, created exclusively with mode 0600, syncs it and
// drops its cached pages so that the verification that follows reads what the disk holds.
void copyWithoutClone(const HeldFolder& originals, const QString& originalName, const HeldFolder& folder,
                      const QString& name, const ProgressHook& progress, const CancelCheck& isCancelled);

}  // namespace SafetyCopyStager
}  // namespace tavelin
