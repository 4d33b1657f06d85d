/*
 * Turns the photos marked for deletion into groups of files that are trashed together, and reads
 * and writes those groups as JSON. build first indexes all photos by key, then walks the deleted
 * ones in name order, pairs a JPEG with its RAW where that is unambiguous, and looks on disk for
 * an XMP sidecar. Two sets carry what earlier turns have taken, so the order of the walk decides
 * which group gets a shared sidecar. Text is compared only in its folded form, while the paths
 * stored in a group stay as they were given.
 */
#include "execution/trash/TrashGroupPlanner.h"

#include "platform/DurableIO.h"
#include "platform/FinderOrder.h"
#include "platform/UuidText.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavelin {

using Json::Object;
using Json::Value;

void TrashSourceItem::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("displayName");
    json.string(displayName);
    json.key("sourceURL");
    json.fileUrl(sourceURL);
    json.endObject();
}

TrashSourceItem TrashSourceItem::read(const Value& value)
{
    const Object& object = Json::asObject(value, "TrashSourceItem");
    return TrashSourceItem{Json::requireFileUrl(object, "sourceURL"), Json::requireString(object, "displayName")};
}

void TrashGroup::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("id");
    json.uuid(id);
    json.key("members");
    json.beginArray();
    for (const TrashSourceItem& member : members)
        member.write(json);
    json.endArray();
    // The key is left out when there is no error, and read takes it as optional.
    if (validationError) {
        json.key("validationError");
        json.string(*validationError);
    }
    json.endObject();
}

TrashGroup TrashGroup::read(const Value& value)
{
    const Object& object = Json::asObject(value, "TrashGroup");
    TrashGroup group;
    // The id is stored as text, so a string that is no UUID is refused here instead of becoming a
    // null id.
    const auto id = parseUuid(Json::requireString(object, "id"));
    if (!id)
        throw JsonDecodeError(QStringLiteral("Feld „id“: ist keine UUID"));
    group.id = *id;
    for (const Value& member : Json::requireArray(object, "members"))
        group.members.append(TrashSourceItem::read(member));
    group.validationError = Json::optionalString(object, "validationError");
    return group;
}

namespace TrashGroupPlanner {

namespace {

QString folded(const QString& text)
{
    // Composing first makes the two spellings of "é" (one code point, or "e" plus a combining
    // accent) equal; lowering the case then makes "IMG_1" and "img_1" equal.
    return text.normalized(QString::NormalizationForm_C).toLower();
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The name without its last extension; a name whose only dot leads it has no extension.
QString withoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString extensionOf(const QString& name)
{
    // Splits at the same dot as withoutExtension: "a.b.xmp" gives "xmp" here and "a.b" there,
    // while ".xmp" has an empty extension and keeps its full name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

TrashSourceItem itemFor(const QString& path)
{
    return TrashSourceItem{path, lastComponent(path)};
}

// The peers are looked at whatever their decision. If a JPEG is deleted while its RAW is kept, the
// RAW peer makes this false and the sidecar stays with the RAW.
bool shouldAttachSidecar(const QList<const PhotoItem*>& groupPhotos, const QList<const PhotoItem*>& peers)
{
    for (const PhotoItem* photo : groupPhotos) {
        if (photo->formatGroup == PhotoFormatGroup::raw)
            return true;
    }
    for (const PhotoItem* peer : peers) {
        if (peer->formatGroup == PhotoFormatGroup::raw)
            return false;
    }
    return true;
}

// Regular, non-hidden files beside the photo named like it with the extension "xmp" in any case.
// A folder that cannot be listed has no sidecars.
QStringList sidecars(const QString& photoPath)
{
    const QString folder = DurableIO::parentDirectory(photoPath);
    const QString base = folded(withoutExtension(lastComponent(photoPath)));
    QStringList found;
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return found;
    // The descriptor belongs to the directory stream and is closed with it by closedir, so it must
    // not be closed separately.
    const int folderFd = ::dirfd(directory);
    while (const dirent* item = ::readdir(directory)) {
        if (item->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(item->d_name);
        // The cheap name tests come first, so fstatat is asked only about entries that already
        // match.
        if (extensionOf(name).toLower() != QLatin1String("xmp") || folded(withoutExtension(name)) != base)
            continue;
        // d_type is only a hint; ask without following a link.
        struct stat status {};
        if (::fstatat(folderFd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(status.st_mode))
            continue;
        // Built from the folder as the photo's path spells it, so the same sidecar found from two
        // photos of one folder gives the same text, which attachedSidecars in build relies on.
        found.append(folder + QLatin1Char('/') + name);
    }
    ::closedir(directory);
    return found;
}

}  // namespace

QString key(const PhotoItem& photo)
{
    // "Trip/IMG_1.JPG" and "trip/img_1.cr2" both give "trip|img_1". A photo directly at the root
    // has no slash: the folder is empty, mid(0) takes the whole path, and the key starts with the
    // bar.
    const QString& path = photo.relativePath;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    return folded(folder) + QLatin1Char('|') + folded(withoutExtension(name));
}

QList<TrashGroup> build(const QList<PhotoItem>& photos)
{
    // These pointers, and those in peersByKey, point into photos, which must stay unchanged until
    // the groups are built.
    QList<const PhotoItem*> deleted;
    QHash<QString, QList<const PhotoItem*>> peersByKey;
    for (const PhotoItem& photo : photos) {
        peersByKey[key(photo)].append(&photo);
        if (photo.decision == PhotoDecision::del)
            deleted.append(&photo);
    }
    // Stable, so photos that compare equal keep their input order and the grouping does not vary
    // between runs.
    std::stable_sort(deleted.begin(), deleted.end(), [](const PhotoItem* a, const PhotoItem* b) {
        return FinderOrder::less(a->relativePath, b->relativePath);
    });

    QList<TrashGroup> groups;
    QSet<QString> grouped;
    QSet<QString> attachedSidecars;
    for (const PhotoItem* photo : deleted) {
        // The second photo of a pair was already taken at the turn of the first.
        if (grouped.contains(photo->sourceURL))
            continue;
        const QList<const PhotoItem*>& peers = peersByKey[key(*photo)];
        // Both pointers hold the last match seen and mean something only when their count is
        // exactly 1. With two deleted JPEGs and one deleted RAW no pair forms: there are three
        // groups, and the sidecar goes to the RAW's.
        const PhotoItem* jpeg = nullptr;
        const PhotoItem* raw = nullptr;
        int jpegCount = 0;
        int rawCount = 0;
        for (const PhotoItem* peer : peers) {
            if (peer->decision != PhotoDecision::del)
                continue;
            if (peer->formatGroup == PhotoFormatGroup::jpeg) {
                jpeg = peer;
                ++jpegCount;
            } else if (peer->formatGroup == PhotoFormatGroup::raw) {
                raw = peer;
                ++rawCount;
            }
        }
        QList<const PhotoItem*> groupPhotos;
        // A pair only forms at the turn of one of its two photos; any other photo of the key
        // (an "other" format) stays a group of its own, so no photo is grouped twice or left out.
        if (jpegCount == 1 && rawCount == 1 && (photo == jpeg || photo == raw) && !grouped.contains(jpeg->sourceURL)
            && !grouped.contains(raw->sourceURL))
            groupPhotos = {jpeg, raw};
        else
            groupPhotos = {photo};

        TrashGroup group;
        group.id = QUuid::createUuid();
        for (const PhotoItem* member : groupPhotos)
            group.members.append(itemFor(member->sourceURL));
        if (shouldAttachSidecar(groupPhotos, peers)) {
            const QStringList candidates = sidecars(photo->sourceURL);
            if (candidates.size() == 1) {
                // Deleted "a.jpg" and "a.jpeg" without a RAW form two groups that both find
                // "a.xmp"; the first one gets it and the second goes without, with no error.
                if (!attachedSidecars.contains(candidates.first())) {
                    attachedSidecars.insert(candidates.first());
                    group.members.append(itemFor(candidates.first()));
                }
            } else if (candidates.size() > 1) {
                // The group is still returned and its photos still count as grouped, so the caller
                // sees the refusal instead of missing photos.
                group.validationError = QStringLiteral("Mehrere XMP-Sidecars für ") + lastComponent(photo->sourceURL);
            }
        }
        // Marks both photos of a pair, which is what makes the partner's later turn end at the
        // check above.
        for (const PhotoItem* member : groupPhotos)
            grouped.insert(member->sourceURL);
        groups.append(std::move(group));
    }
    return groups;
}

}  // namespace TrashGroupPlanner
}  // namespace tavelin
