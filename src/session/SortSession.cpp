/*
 * Turns a sort session into its JSON document and back. Encoding goes from encode to write, which
 * emits the fields in sorted key order. Decoding goes from decode to read, which refuses a newer
 * version first, then fills a default session field by field, sends folder paths through one
 * shared check, and settles the operation mode and the migration last, because these overwrite
 * values read earlier. Bad input is reported by throwing, so a caller gets a whole session or
 * none. The revision counter stands apart from the document and is shared by the process.
 */
#include "session/SortSession.h"

#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "platform/UuidText.h"
#include "session/ParallelSlices.h"
#include "session/SessionStoreError.h"

#include <atomic>
#include <limits>

namespace tavelin {

namespace {

// Indexed by the enum's numeric value, so the order must match SortSessionStatus: ready has the
// value 1 and finds the second entry. A new status needs its text at the same position and a
// larger loop bound in fromRaw. The texts are stored in documents, so a changed one no longer
// matches what was written before.
const QString statusRaw[] = {QStringLiteral("reviewing"), QStringLiteral("ready"), QStringLiteral("running"),
                             QStringLiteral("paused"), QStringLiteral("completed")};

[[noreturn]] void fail(const QString& key, const QString& what)
{
    throw JsonDecodeError(QStringLiteral("Feld „%1“: %2").arg(key, what));
}

// Strips every closing slash but keeps a lone root: "/a/b//" becomes "/a/b" and "//" becomes "/".
// parentOf and lastComponent depend on this, since "/a/b/" would give them "/a/b" as the parent
// and an empty name.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString checkedPath(const QString& path, const QString& key)
{
    if (!isNormalAbsolutePath(path))
        fail(key, QStringLiteral("enthält einen Pfad mit „.“ oder „..“"));
    return path;
}

// An empty result means that no text was found under the key. Text that is not an absolute file
// URL throws instead of passing for an absent folder.
std::optional<QString> optionalFolder(const Json::Object& object, const char* key)
{
    const auto text = Json::optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto path = Json::parseFileUrl(*text);
    if (!path)
        fail(QString::fromLatin1(key), QStringLiteral("ist keine absolute Datei-URL"));
    return checkedPath(withoutTrailingSlash(*path), QString::fromLatin1(key));
}

std::optional<ResultFolderPlace> optionalPlace(const Json::Object& object, const char* key)
{
    const Json::Value* value = Json::optional(object, key);
    if (!value)
        return std::nullopt;
    if (!value->object())
        fail(QString::fromLatin1(key), QStringLiteral("ist kein Objekt"));
    ResultFolderPlace place = ResultFolderPlace::read(*value->object());
    // Same treatment as in optionalFolder, so a place and a plain folder are held in the same
    // form.
    place.folder = checkedPath(withoutTrailingSlash(place.folder), QString::fromLatin1(key));
    return place;
}

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" has its last slash at 2 and gives "/a". For "/a" the slash is at 0, where left(0)
    // would give an empty string, so the root is returned explicitly.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QList<PhotoItem> photoList(const Json::Object& object, const char* key)
{
    // A missing list reads as an empty one, while a value of another kind is an error.
    const Json::Value* value = Json::optional(object, key);
    if (!value)
        return {};
    const Json::Array* array = value->array();
    if (!array)
        fail(QString::fromLatin1(key), QStringLiteral("ist keine Liste"));
    // Large sessions decode their photos in parallel; each slice fills its own entries.
    const qsizetype count = qsizetype(array->size());
    QList<PhotoItem> photos(count);
    // The list has its full size before the slices start, and data() is called once here so that
    // any detaching happens before them. Each slice then writes through the plain pointer to
    // indexes no other slice has, which needs no lock as long as nothing resizes or copies the
    // list meanwhile.
    PhotoItem* const target = photos.data();
    forSlices(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const Json::Object* element = (*array)[size_t(i)].object();
            if (!element)
                fail(QString::fromLatin1(key), QStringLiteral("enthält einen Eintrag, der kein Objekt ist"));
            PhotoItem item = PhotoItem::read(*element);
            // Called only for its exception: the returned path is dropped and the item keeps its
            // source path as read.
            checkedPath(item.sourceURL, QString::fromLatin1(key));
            target[i] = std::move(item);
        }
    });
    return photos;
}

void writePhotoList(JsonWriter& json, const QList<PhotoItem>& photos)
{
    json.beginArray();
    for (const PhotoItem& photo : photos)
        photo.write(json);
    json.endArray();
}

std::atomic<quint64> revisionCounter{0};

}  // namespace

QString toRaw(SortSessionStatus value)
{
    return statusRaw[int(value)];
}

// Text that matches no status gives nullopt, which leaves the reaction to the caller.
template <> std::optional<SortSessionStatus> fromRaw<SortSessionStatus>(const QString& raw)
{
    for (int i = 0; i < 5; ++i) {
        if (statusRaw[i] == raw)
            return SortSessionStatus(i);
    }
    return std::nullopt;
}

bool isNormalAbsolutePath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    // Whole components are compared, so "/a/../b" is refused while "/a/..b" passes. Empty
    // components are accepted, which lets "/" and "/a//b" through.
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part == u"." || part == u"..")
            return false;
    }
    return true;
}

qint64 SortSession::decidedCount() const
{
    qint64 count = 0;
    // has_value() counts as 0 or 1: three decided photos and one decided pass-through photo give
    // 4.
    for (const PhotoItem& photo : photos)
        count += photo.decision.has_value();
    for (const PhotoItem& photo : passThroughPhotos)
        count += photo.decision.has_value();
    return count;
}

void SortSession::stampRevision()
{
    // fetch_add returns the value before the addition, so the first stamp is 1 and 0 stays
    // reserved for unstamped snapshots. Relaxed ordering is enough because only the number itself
    // must be unique and rising; it does not publish other data between threads.
    revision = revisionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The sorted order comes from the sequence of these calls, so a new field must be added at its
// alphabetical place. Optional fields without a value leave out their key entirely, which read
// takes as absent.
void SortSession::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("createdAt");
    json.isoDate(createdAt);
    json.key("currentIndex");
    json.integer(std::int64_t(currentIndex));
    if (destinationBaseFolder) {
        json.key("destinationBaseFolder");
        json.fileUrl(*destinationBaseFolder);
    }
    if (destinationFolder) {
        json.key("destinationFolder");
        json.fileUrl(*destinationFolder);
    }
    json.key("eventName");
    json.string(eventName);
    json.key("executionRecords");
    json.beginObject();
    // QMap iterates in key order, the order the records are stored in.
    for (auto it = executionRecords.cbegin(); it != executionRecords.cend(); ++it) {
        json.key(QStringView(it.key()));
        it.value().write(json);
    }
    json.endObject();
    json.key("groupByDate");
    json.boolean(groupByDate);
    json.key("id");
    json.uuid(id);
    json.key("ignoredPhotoCount");
    json.integer(std::int64_t(ignoredPhotoCount));
    json.key("lastEventSequence");
    json.integer(std::int64_t(lastEventSequence));
    json.key("operationMode");
    json.string(toRaw(operationMode));
    json.key("pairingChoiceResolved");
    json.boolean(pairingChoiceResolved);
    json.key("pairingWasTransferred");
    json.boolean(pairingWasTransferred);
    json.key("passThroughPhotos");
    writePhotoList(json, passThroughPhotos);
    json.key("photos");
    writePhotoList(json, photos);
    json.key("requiresModeSelection");
    json.boolean(requiresModeSelection);
    if (resultBasePlace) {
        json.key("resultBasePlace");
        resultBasePlace->write(json);
    }
    if (resultFolderPlace) {
        json.key("resultFolderPlace");
        resultFolderPlace->write(json);
    }
    json.key("runFolderName");
    json.string(runFolderName);
    if (selectedReviewChoice) {
        json.key("selectedReviewChoice");
        json.string(toRaw(*selectedReviewChoice));
    }
    json.key("sourceFolder");
    json.fileUrl(sourceFolder);
    if (sourceFolderPlace) {
        json.key("sourceFolderPlace");
        sourceFolderPlace->write(json);
    }
    json.key("status");
    json.string(toRaw(status));
    if (trashPreparation) {
        json.key("trashPreparation");
        trashPreparation->write(json, TrashDateCoding::isoText);
    }
    json.key("updatedAt");
    json.isoDate(updatedAt);
    json.key("verificationMode");
    json.string(toRaw(verificationMode));
    json.key("version");
    // The constant is written rather than the version member, because the layout produced here is
    // the current one whatever the member holds.
    json.integer(std::int64_t(currentVersion));
    json.endObject();
}

QByteArray SortSession::encode() const
{
    std::string text;
    // A size estimate that saves repeated reallocation: 1000 photos and 10 records reserve 512 +
    // 320000 + 4000 = 324512 bytes. Longer text still fits, as the string grows.
    text.reserve(size_t(512 + (photos.size() + passThroughPhotos.size()) * 320 + executionRecords.size() * 400));
    JsonWriter json(text);
    write(json);
    return QByteArray(text.data(), qsizetype(text.size()));
}

SortSession SortSession::read(const Json::Object& o)
{
    // A document without a version counts as version 1 and so goes through the migration below.
    // The check comes before any other field, so a newer layout is reported as unsupported and not
    // as malformed.
    const qint64 storedVersion = Json::optionalIntegral(o, "version").value_or(1);
    if (storedVersion > currentVersion)
        throw SessionStoreError::unsupportedVersion(storedVersion);

    // A field the document leaves out keeps the value it is declared with (SortSession.h).
    SortSession s;
    const QString idText = Json::requireString(o, "id");
    const auto id = parseUuid(idText);
    if (!id)
        fail(QStringLiteral("id"), QStringLiteral("ist keine UUID"));
    s.id = *id;
    s.createdAt = Json::requireIsoDate(o, "createdAt");
    s.updatedAt = Json::requireIsoDate(o, "updatedAt");
    s.status = optionalRaw<SortSessionStatus>(o, "status").value_or(s.status);

    const auto source = optionalFolder(o, "sourceFolder");
    if (!source)
        fail(QStringLiteral("sourceFolder"), QStringLiteral("fehlt"));
    s.sourceFolder = *source;
    s.destinationFolder = optionalFolder(o, "destinationFolder");
    s.destinationBaseFolder = optionalFolder(o, "destinationBaseFolder");
    // With only "/photos/out" stored as the destination, the base becomes "/photos" and the run
    // folder name below becomes "out". A stored base or name takes precedence, even an empty name.
    if (!s.destinationBaseFolder && s.destinationFolder)
        s.destinationBaseFolder = parentOf(*s.destinationFolder);
    const auto runFolderName = Json::optionalString(o, "runFolderName");
    s.runFolderName = runFolderName ? *runFolderName
                                    : (s.destinationFolder ? lastComponent(*s.destinationFolder) : QString());
    s.resultBasePlace = optionalPlace(o, "resultBasePlace");
    s.resultFolderPlace = optionalPlace(o, "resultFolderPlace");
    s.sourceFolderPlace = optionalPlace(o, "sourceFolderPlace");

    s.photos = photoList(o, "photos");
    s.passThroughPhotos = photoList(o, "passThroughPhotos");
    s.ignoredPhotoCount = Json::optionalIntegral(o, "ignoredPhotoCount").value_or(s.ignoredPhotoCount);
    s.selectedReviewChoice = optionalRaw<FormatReviewChoice>(o, "selectedReviewChoice");
    s.pairingWasTransferred = Json::optionalBool(o, "pairingWasTransferred").value_or(s.pairingWasTransferred);
    s.pairingChoiceResolved = Json::optionalBool(o, "pairingChoiceResolved").value_or(s.pairingChoiceResolved);
    s.currentIndex = Json::optionalIntegral(o, "currentIndex").value_or(s.currentIndex);
    s.eventName = Json::optionalString(o, "eventName").value_or(s.eventName);
    s.groupByDate = Json::optionalBool(o, "groupByDate").value_or(s.groupByDate);
    s.verificationMode = optionalRaw<VerificationMode>(o, "verificationMode").value_or(s.verificationMode);

    if (const Json::Value* recordsValue = Json::optional(o, "executionRecords")) {
        const Json::Object* records = recordsValue->object();
        if (!records)
            fail(QStringLiteral("executionRecords"), QStringLiteral("ist kein Objekt"));
        for (const auto& [path, record] : *records) {
            if (!record.object())
                fail(QStringLiteral("executionRecords"), QStringLiteral("enthält einen Eintrag, der kein Objekt ist"));
            // Inserting under a key that is already present replaces the earlier record.
            s.executionRecords.insert(Json::textOf(path), ExecutionRecord::read(*record.object()));
        }
    }

    if (const Json::Value* trash = Json::optional(o, "trashPreparation")) {
        if (!trash->object())
            fail(QStringLiteral("trashPreparation"), QStringLiteral("ist kein Objekt"));
        s.trashPreparation = TrashPreparation::read(*trash, TrashDateCoding::isoText);
    }
    s.lastEventSequence = Json::optionalIntegral(o, "lastEventSequence").value_or(s.lastEventSequence);
    // The next event takes the next number: one that has none after it would make numbering wrap.
    if (s.lastEventSequence == std::numeric_limits<qint64>::max())
        fail(QStringLiteral("lastEventSequence"), QStringLiteral("lässt keine weitere Nummer zu"));

    // A document without operationMode describes the mode by two separate settings, transferMode
    // and discardHandling, which are translated in the else branch. The choice depends on the
    // missing key, not on the version number.
    const auto mode = optionalRaw<SortOperationMode>(o, "operationMode");
    if (mode) {
        s.operationMode = *mode;
        s.requiresModeSelection = Json::optionalBool(o, "requiresModeSelection").value_or(false);
    } else {
        const TransferMode transfer =
            optionalRaw<TransferMode>(o, "transferMode").value_or(TransferMode::copy);
        const DiscardHandling discard =
            optionalRaw<DiscardHandling>(o, "discardHandling").value_or(DiscardHandling::keepInFolder);
        // Discard handling is tested first and wins: move combined with moveToTrash becomes
        // organizeAndTrash, not moveOriginals. It is also the one translated mode that the user
        // must confirm again.
        if (discard == DiscardHandling::moveToTrash) {
            s.operationMode = SortOperationMode::organizeAndTrash;
            s.requiresModeSelection = true;
        } else if (transfer == TransferMode::move) {
            s.operationMode = SortOperationMode::moveOriginals;
            s.requiresModeSelection = false;
        } else {
            s.operationMode = SortOperationMode::safeCopy;
            s.requiresModeSelection = false;
        }
    }

    // Must stay after the mode, status and trash preparation have been read, since it overrides
    // all three kinds of result. A version 2 document with organizeAndTrash ends up paused and
    // without a preparation, even if it stored requiresModeSelection as false.
    if (storedVersion <= 2 && s.operationMode == SortOperationMode::organizeAndTrash) {
        // Trash transactions of older versions were not journaled the way they are now: ask
        // for the mode again and never offer an old preparation for committing.
        s.requiresModeSelection = true;
        s.trashPreparation.reset();
        s.status = SortSessionStatus::paused;
    }
    // From here on the session is in the current form, whatever version it was read from.
    s.version = currentVersion;
    return s;
}

SortSession SortSession::decode(const QByteArray& bytes)
{
    // A leading byte order mark is skipped before parsing, and a top-level value that is not an
    // object does not reach read.
    const Json::Value document = Json::parse(Json::afterByteOrderMark(std::string_view(bytes.constData(), size_t(bytes.size()))));
    return read(Json::asObject(document, "Das Sitzungsdokument"));
}

}  // namespace tavelin
