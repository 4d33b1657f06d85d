#pragma once

// Which files leave together when discarded photos are moved to the trash: a JPEG and its RAW
// partner form one group, every other discarded photo a group of its own, and an XMP sidecar that
// belongs to a group's photos goes with it. Reads the file system only to list sidecar candidates.

#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "photo/PhotoModel.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavelin {

// One file of a group.
struct TrashSourceItem {
    QString sourceURL;    // absolute path
    QString displayName;  // its last path component

    bool operator==(const TrashSourceItem&) const = default;
    void write(JsonWriter& json) const;
    static TrashSourceItem read(const Json::Value& value);  // throws JsonDecodeError
};

// Files that go to the trash together. A group with a validation error cannot be trashed.
struct TrashGroup {
    QUuid id;
    QList<TrashSourceItem> members;  // the photos (JPEG before RAW), then the sidecar if one
    std::optional<QString> validationError;

    bool operator==(const TrashGroup&) const = default;
    void write(JsonWriter& json) const;
    static TrashGroup read(const Json::Value& value);  // throws JsonDecodeError
};

namespace TrashGroupPlanner {

// Groups the photos decided "delete", in name order of their relative paths. All photos count as
// peers for pairing and sidecar decisions, whatever their decision. Every group gets a new UUID.
//
// Rules:
// - The key of a photo is the folder of its relative path and its name without the last
//   extension, each in Unicode NFC and lower case. When a key holds exactly one deleted JPEG and
//   one deleted RAW, and the photo whose turn it is is one of them, those two form the group;
//   otherwise the photo is alone.
// - An XMP sidecar beside the photo (same base name in NFC and lower case, extension "xmp" in any
//   case, a regular file, not hidden) follows the RAW: it is attached when the group holds a RAW,
//   or when no peer of the key is a RAW. Two or more candidates give the validation error
//   "Mehrere XMP-Sidecars für <file name>" and no sidecar.
// - A sidecar is attached to one group only, the first one formed, so that no path is ever
//   planned twice (trashing it with one group would leave the other unable to finish).
QList<TrashGroup> build(const QList<PhotoItem>& photos);

// The grouping key (exposed for tests).
QString key(const PhotoItem& photo);

}  // namespace TrashGroupPlanner
}  // namespace tavelin
