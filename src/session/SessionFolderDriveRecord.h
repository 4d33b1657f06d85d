#pragma once

// The record, kept outside the session folder from one start to the next, of the drive that folder
// was last used on: a drive absent at a start leaves its mount folder bare on the disk beneath, and
// only the record tells that what lies there now is not the session folder's drive. A stored format
// like the session files (JsonWriter, Json::parse): it may come from outside (a settings folder
// synced between computers, a file edited by hand), so it is read strictly and a damaged one is
// said, never taken for none.

#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "platform/Volumes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tavelin {

struct SessionFolderDriveRecord {
    // The drive, by what tells it again in another process: its file system's UUID, else the
    // folders from the session folder up to its root by inode and birth; where it was mounted, so
    // that a start can tell the drive absent (its mount folder bare) from another drive in its
    // place; and its name for the photographer, as read then.
    struct Drive {
        std::optional<QString> uuid;
        QList<Volumes::FolderIdentity> folders;
        QString mountPoint;
        QString name;
        bool operator==(const Drive&) const = default;
    };

    QString folder;  // the session folder, as a clean absolute path
    // The computer that wrote it (thisMachine()): a settings folder carried over from another
    // computer brings that computer's drive, which says nothing about this one's.
    QString machine;
    // None: the folder lay on a drive that cannot be told again (no UUID, no birth times), so the
    // next start knows none, as a first start.
    std::optional<Drive> drive;

    void write(JsonWriter& json) const;
    QByteArray encode() const;
    // Throws JsonDecodeError for a text that is no record: cut, garbage, a missing or mistyped field.
    static SessionFolderDriveRecord read(const Json::Object& object);
    // The record of a file's bytes; no value for a record of an earlier version, which named no
    // computer and so cannot be taken as this one's. Throws JsonDecodeError as read().
    static std::optional<SessionFolderDriveRecord> decode(const QByteArray& bytes);

    // This computer, as records name it: a digest of its machine ID under a key of Tavelin's own
    // (the machine ID itself is not to leave the computer, and a settings folder may be synced);
    // empty where the system keeps none.
    static QString thisMachine();

    // A drive's name as a text shows it: control, format and separator characters (a line break, a
    // change of writing direction) each as a space, blanks at either end dropped, and at most
    // maxNameLength characters, cut with "…". A name comes from the drive or the record, either of
    // which anyone may have written.
    static QString shownName(const QString& name);
    static constexpr qsizetype maxNameLength = 64;
};

}  // namespace tavelin
