#include "session/SortSession.h"

#include "platform/Json.h"
#include "platform/UuidText.h"
#include "session/SessionJson.h"
#include "session/SessionStoreError.h"

#include <QJsonArray>
#include <QJsonValue>

#include <atomic>
#include <limits>

namespace tavelin {

namespace {

const QString statusRaw[] = {QStringLiteral("reviewing"), QStringLiteral("ready"), QStringLiteral("running"),
                             QStringLiteral("paused"), QStringLiteral("completed")};

[[noreturn]] void fail(const QString& key, const QString& what)
{
    throw JsonDecodeError(QStringLiteral("Feld „%1“: %2").arg(key, what));
}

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

std::optional<QString> optionalFolder(const QJsonObject& object, const QString& key)
{
    const auto text = Json::optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto path = Json::parseFileUrl(*text);
    if (!path)
        fail(key, QStringLiteral("ist keine absolute Datei-URL"));
    return checkedPath(withoutTrailingSlash(*path), key);
}

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QList<PhotoItem> photoList(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        fail(key, QStringLiteral("ist keine Liste"));
    const QJsonArray array = value.toArray();
    // Large sessions decode their photos in parallel; each slice fills its own entries.
    QList<PhotoItem> photos(array.size());
    PhotoItem* const target = photos.data();
    SessionJson::forSlices(array.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const QJsonValue element = array.at(i);
            if (!element.isObject())
                fail(key, QStringLiteral("enthält einen Eintrag, der kein Objekt ist"));
            PhotoItem item = SessionJson::decodePhoto(element.toObject());
            checkedPath(item.sourceURL, key);
            target[i] = std::move(item);
        }
    });
    return photos;
}

QJsonArray photoArray(const QList<PhotoItem>& photos)
{
    QJsonArray array;
    for (const PhotoItem& photo : photos)
        array.append(photo.toJson());
    return array;
}

std::atomic<quint64> revisionCounter{0};

}  // namespace

QString toRaw(SortSessionStatus value)
{
    return statusRaw[int(value)];
}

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
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part == u"." || part == u"..")
            return false;
    }
    return true;
}

qint64 SortSession::decidedCount() const
{
    qint64 count = 0;
    for (const PhotoItem& photo : photos)
        count += photo.decision.has_value();
    for (const PhotoItem& photo : passThroughPhotos)
        count += photo.decision.has_value();
    return count;
}

void SortSession::stampRevision()
{
    revision = revisionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

QJsonObject SortSession::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), currentVersion);
    o.insert(QStringLiteral("id"), uuidText(id));
    o.insert(QStringLiteral("createdAt"), Json::isoDateText(createdAt));
    o.insert(QStringLiteral("updatedAt"), Json::isoDateText(updatedAt));
    o.insert(QStringLiteral("status"), toRaw(status));
    o.insert(QStringLiteral("sourceFolder"), Json::fileUrlText(sourceFolder));
    if (destinationBaseFolder)
        o.insert(QStringLiteral("destinationBaseFolder"), Json::fileUrlText(*destinationBaseFolder));
    if (destinationFolder)
        o.insert(QStringLiteral("destinationFolder"), Json::fileUrlText(*destinationFolder));
    o.insert(QStringLiteral("runFolderName"), runFolderName);
    o.insert(QStringLiteral("photos"), photoArray(photos));
    o.insert(QStringLiteral("passThroughPhotos"), photoArray(passThroughPhotos));
    o.insert(QStringLiteral("ignoredPhotoCount"), ignoredPhotoCount);
    if (selectedReviewChoice)
        o.insert(QStringLiteral("selectedReviewChoice"), toRaw(*selectedReviewChoice));
    o.insert(QStringLiteral("pairingWasTransferred"), pairingWasTransferred);
    o.insert(QStringLiteral("pairingChoiceResolved"), pairingChoiceResolved);
    o.insert(QStringLiteral("currentIndex"), currentIndex);
    o.insert(QStringLiteral("eventName"), eventName);
    o.insert(QStringLiteral("groupByDate"), groupByDate);
    o.insert(QStringLiteral("operationMode"), toRaw(operationMode));
    o.insert(QStringLiteral("requiresModeSelection"), requiresModeSelection);
    o.insert(QStringLiteral("verificationMode"), toRaw(verificationMode));
    QJsonObject records;
    // QMap iterates in key order, so every insert lands at the end of the sorted object.
    for (auto it = executionRecords.cbegin(); it != executionRecords.cend(); ++it)
        records.insert(it.key(), it.value().toJson());
    o.insert(QStringLiteral("executionRecords"), records);
    if (trashPreparation)
        o.insert(QStringLiteral("trashPreparation"), trashPreparation->toJson());
    o.insert(QStringLiteral("lastEventSequence"), lastEventSequence);
    return o;
}

QByteArray SortSession::encode() const
{
    // Written directly, keys in sorted order; toJson() is the same document as a QJsonObject.
    using namespace SessionJson;
    QByteArray out;
    out.reserve(512 + (photos.size() + passThroughPhotos.size()) * 320 + executionRecords.size() * 400);
    const auto key = [&out](const char* name) {
        out.append('"');
        out.append(name);
        out.append("\":", 2);
    };
    const auto photoList = [&out](const QList<PhotoItem>& list) {
        out.append('[');
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i)
                out.append(',');
            appendPhoto(out, list[i]);
        }
        out.append(']');
    };
    const auto flag = [&out](bool value) { out.append(value ? "true" : "false"); };
    out.append('{');
    key("createdAt");
    appendDate(out, createdAt);
    out.append(',');
    key("currentIndex");
    appendInteger(out, currentIndex);
    out.append(',');
    if (destinationBaseFolder) {
        key("destinationBaseFolder");
        appendFileUrl(out, *destinationBaseFolder);
        out.append(',');
    }
    if (destinationFolder) {
        key("destinationFolder");
        appendFileUrl(out, *destinationFolder);
        out.append(',');
    }
    key("eventName");
    appendString(out, eventName);
    out.append(',');
    key("executionRecords");
    out.append('{');
    for (auto it = executionRecords.cbegin(); it != executionRecords.cend(); ++it) {
        if (it != executionRecords.cbegin())
            out.append(',');
        appendString(out, it.key());
        out.append(':');
        appendRecord(out, it.value());
    }
    out.append("},");
    key("groupByDate");
    flag(groupByDate);
    out.append(',');
    key("id");
    appendString(out, uuidText(id));
    out.append(',');
    key("ignoredPhotoCount");
    appendInteger(out, ignoredPhotoCount);
    out.append(',');
    key("lastEventSequence");
    appendInteger(out, lastEventSequence);
    out.append(',');
    key("operationMode");
    appendString(out, toRaw(operationMode));
    out.append(',');
    key("pairingChoiceResolved");
    flag(pairingChoiceResolved);
    out.append(',');
    key("pairingWasTransferred");
    flag(pairingWasTransferred);
    out.append(',');
    key("passThroughPhotos");
    photoList(passThroughPhotos);
    out.append(',');
    key("photos");
    photoList(photos);
    out.append(',');
    key("requiresModeSelection");
    flag(requiresModeSelection);
    out.append(',');
    key("runFolderName");
    appendString(out, runFolderName);
    out.append(',');
    if (selectedReviewChoice) {
        key("selectedReviewChoice");
        appendString(out, toRaw(*selectedReviewChoice));
        out.append(',');
    }
    key("sourceFolder");
    appendFileUrl(out, sourceFolder);
    out.append(',');
    key("status");
    appendString(out, toRaw(status));
    out.append(',');
    if (trashPreparation) {
        // The trash values' own canonical writer keeps 64-bit device and inode numbers exact.
        key("trashPreparation");
        std::string text;
        TrashJson::write(trashPreparation->toJsonValue(TrashDateCoding::isoText), text);
        // The trash coding keeps U+FEFF raw (its journal's hash chain is over those bytes); in the
        // session it is escaped like every other text here (see Json::write).
        const QByteArray trash = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
        if (trash.contains("\xEF\xBB\xBF"))
            out.append(QByteArray(trash).replace("\xEF\xBB\xBF", "\\ufeff"));
        else
            out.append(trash);
        out.append(',');
    }
    key("updatedAt");
    appendDate(out, updatedAt);
    out.append(',');
    key("verificationMode");
    appendString(out, toRaw(verificationMode));
    out.append(',');
    key("version");
    appendInteger(out, currentVersion);
    out.append('}');
    return out;
}

SortSession SortSession::fromJson(const QJsonObject& o)
{
    const qint64 storedVersion = Json::optionalInt64(o, QStringLiteral("version")).value_or(1);
    if (storedVersion > currentVersion)
        throw SessionStoreError::unsupportedVersion(storedVersion);

    SortSession s;
    const QString idText = Json::requireString(o, QStringLiteral("id"));
    const auto id = parseUuid(idText);
    if (!id)
        fail(QStringLiteral("id"), QStringLiteral("ist keine UUID"));
    s.id = *id;
    s.createdAt = SessionJson::requireDate(o, QStringLiteral("createdAt"));
    s.updatedAt = SessionJson::requireDate(o, QStringLiteral("updatedAt"));
    s.status = optionalRaw<SortSessionStatus>(o, QStringLiteral("status")).value_or(SortSessionStatus::reviewing);

    const auto source = optionalFolder(o, QStringLiteral("sourceFolder"));
    if (!source)
        fail(QStringLiteral("sourceFolder"), QStringLiteral("fehlt"));
    s.sourceFolder = *source;
    s.destinationFolder = optionalFolder(o, QStringLiteral("destinationFolder"));
    s.destinationBaseFolder = optionalFolder(o, QStringLiteral("destinationBaseFolder"));
    if (!s.destinationBaseFolder && s.destinationFolder)
        s.destinationBaseFolder = parentOf(*s.destinationFolder);
    const auto runFolderName = Json::optionalString(o, QStringLiteral("runFolderName"));
    s.runFolderName = runFolderName ? *runFolderName
                                    : (s.destinationFolder ? lastComponent(*s.destinationFolder) : QString());

    s.photos = photoList(o, QStringLiteral("photos"));
    s.passThroughPhotos = photoList(o, QStringLiteral("passThroughPhotos"));
    s.ignoredPhotoCount = Json::optionalInt64(o, QStringLiteral("ignoredPhotoCount")).value_or(0);
    s.selectedReviewChoice = optionalRaw<FormatReviewChoice>(o, QStringLiteral("selectedReviewChoice"));
    s.pairingWasTransferred = Json::optionalBool(o, QStringLiteral("pairingWasTransferred")).value_or(false);
    s.pairingChoiceResolved = Json::optionalBool(o, QStringLiteral("pairingChoiceResolved")).value_or(true);
    s.currentIndex = Json::optionalInt64(o, QStringLiteral("currentIndex")).value_or(0);
    s.eventName = Json::optionalString(o, QStringLiteral("eventName")).value_or(QString());
    s.groupByDate = Json::optionalBool(o, QStringLiteral("groupByDate")).value_or(true);
    s.verificationMode =
        optionalRaw<VerificationMode>(o, QStringLiteral("verificationMode")).value_or(VerificationMode::fileSize);

    const QJsonValue recordsValue = o.value(QStringLiteral("executionRecords"));
    if (!recordsValue.isUndefined() && !recordsValue.isNull()) {
        if (!recordsValue.isObject())
            fail(QStringLiteral("executionRecords"), QStringLiteral("ist kein Objekt"));
        const QJsonObject records = recordsValue.toObject();
        for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
            if (!it.value().isObject())
                fail(QStringLiteral("executionRecords"), QStringLiteral("enthält einen Eintrag, der kein Objekt ist"));
            s.executionRecords.insert(it.key(), ExecutionRecord::fromJson(it.value().toObject()));
        }
    }

    const QJsonValue trash = o.value(QStringLiteral("trashPreparation"));
    if (!trash.isUndefined() && !trash.isNull()) {
        if (!trash.isObject())
            fail(QStringLiteral("trashPreparation"), QStringLiteral("ist kein Objekt"));
        s.trashPreparation = TrashPreparation::fromJson(trash.toObject());
    }
    s.lastEventSequence = Json::optionalInt64(o, QStringLiteral("lastEventSequence")).value_or(0);
    // The next event takes the next number: one that has none after it would make numbering wrap.
    if (s.lastEventSequence == std::numeric_limits<qint64>::max())
        fail(QStringLiteral("lastEventSequence"), QStringLiteral("lässt keine weitere Nummer zu"));

    const auto mode = optionalRaw<SortOperationMode>(o, QStringLiteral("operationMode"));
    if (mode) {
        s.operationMode = *mode;
        s.requiresModeSelection = Json::optionalBool(o, QStringLiteral("requiresModeSelection")).value_or(false);
    } else {
        const TransferMode transfer =
            optionalRaw<TransferMode>(o, QStringLiteral("transferMode")).value_or(TransferMode::copy);
        const DiscardHandling discard =
            optionalRaw<DiscardHandling>(o, QStringLiteral("discardHandling")).value_or(DiscardHandling::keepInFolder);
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

    if (storedVersion <= 2 && s.operationMode == SortOperationMode::organizeAndTrash) {
        // Trash transactions of older versions were not journaled the way they are now: ask
        // for the mode again and never offer an old preparation for committing.
        s.requiresModeSelection = true;
        s.trashPreparation.reset();
        s.status = SortSessionStatus::paused;
    }
    s.version = currentVersion;
    return s;
}

SortSession SortSession::decode(const QByteArray& bytes)
{
    return fromJson(Json::parseObject(bytes));
}

}  // namespace tavelin
