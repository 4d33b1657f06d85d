#pragma once

// The photo folder a run reads its originals from, held on the drive its photos were reviewed on.
// A card's folder is known by the file system it lies on, not by its path: at the path may stand
// the empty mount folder of a card pulled (with a copy of the folder on the disk beneath) or another
// card of identical names, sizes and times, while the reviewed card is mounted at another folder.
// A run takes originals only from the drive the review recorded (the session's photo folder place),
// wherever that drive is mounted now, and from nothing else.

#include "execution/ResumableSortError.h"
#include "photo/PhotoModel.h"
#include "platform/HeldFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tavelin {

class HeldPhotoFolder {
public:
    // Opens the folder the place records, on the drive it records: at its path while what stands
    // there lies on that drive, else where that drive (told by its UUID) is mounted now. Throws
    // ResumableSortError::originalsOnAnotherDrive when only another drive's folder stands at the
    // path, photoDriveGone when nothing of the drive can be found, and PosixError when the folder
    // cannot be examined (an error is not an answer about the drive).
    static HeldPhotoFolder hold(const ResultFolderPlace& place);

    // The folder's path as the session records it (the photos' paths lie below it).
    const QString& recordedPath() const { return m_recordedPath; }
    const HeldFolder& folder() const { return m_folder; }
    const QString& driveName() const { return m_driveName; }

    // The names of the folders and the file below the recorded path that lead to `source`; no value
    // for a path that does not lie below it (or names "." or ".." on its way).
    std::optional<QList<QByteArray>> namesBelow(const QString& source) const;

    // No value while the folder is on the mount it was opened on and its file system answers; else
    // the refusal naming its drive as not attached.
    std::optional<ResumableSortError> goneRefusal() const;

    // A move removes the originals from their drive: it must take writes. Throws
    // photoDriveWriteProtected when the drive is mounted read-only or refuses a file made and
    // removed in the folder (a medium whose lock a driver sees only when it writes), PosixError
    // naming the folder when that file meets another failure; a refusal by the folder's own
    // permissions is left to each original's removal.
    void requireWritable() const;

private:
    QString m_recordedPath;
    HeldFolder m_folder;
    quint64 m_mountId = 0;
    QString m_driveName;
};

// The name of the drive a place was recorded on, where that drive cannot be asked: the last name
// of the folder it was mounted on (a desktop mounts a card on a folder named by its label).
QString recordedDriveName(const ResultFolderPlace& place);

}  // namespace tavelin
