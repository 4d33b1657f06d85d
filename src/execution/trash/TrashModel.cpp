#include "execution/trash/TrashModel.h"

#include "platform/UuidText.h"

#include <chrono>
#include <cmath>

namespace tavelin {

using TrashJson::Object;
using TrashJson::Value;

namespace {

[[noreturn]] void fail(const char* key, const char* what)
{
    throw JsonDecodeError(QStringLiteral("Feld „%1“: %2").arg(QString::fromUtf8(key), QString::fromUtf8(what)));
}

QString messageFor(TrashTransactionError::Kind kind, const QString& x)
{
    using K = TrashTransactionError::Kind;
    const QString quoted = QStringLiteral("„") + x + QStringLiteral("“");
    switch (kind) {
    case K::fileUnavailable: return quoted + QStringLiteral(" ist nicht mehr erreichbar.");
    case K::unsupportedItem: return quoted + QStringLiteral(" ist keine unterstützte reguläre Datei.");
    case K::multipleHardLinks:
        return quoted + QStringLiteral(" besitzt mehrere Hardlinks und wurde aus Sicherheitsgründen ausgeschlossen.");
    case K::sourceChanged: return QStringLiteral("Das Original ") + quoted + QStringLiteral(" wurde seit der Sicherheitskopie verändert.");
    case K::stagingChanged: return QStringLiteral("Die Sicherheitskopie von ") + quoted + QStringLiteral(" fehlt oder wurde verändert.");
    case K::stagingCollision: return QStringLiteral("Für ") + quoted + QStringLiteral(" existiert bereits ein unerwartetes Stagingziel.");
    case K::insufficientStorage: return x;
    case K::unsupportedVolume:
        return QStringLiteral("Der Papierkorb wird auf dem Volume ") + quoted + QStringLiteral(" nicht zuverlässig unterstützt.");
    case K::journalUnavailable: return QStringLiteral("Das Sicherheitsjournal ist nicht dauerhaft verfügbar: ") + x;
    case K::transactionNeedsReview:
        return quoted + QStringLiteral(" benötigt eine manuelle Prüfung. Es wird nichts automatisch fortgesetzt.");
    case K::receiptInvalid: return QStringLiteral("Der Papierkorb-Nachweis für ") + quoted + QStringLiteral(" konnte nicht verifiziert werden.");
    case K::journalCorrupt:
        return QStringLiteral("Das Sicherheitsjournal ist unvollständig oder beschädigt. Es wird nichts automatisch verändert.");
    case K::transactionAlreadyRunning: return QStringLiteral("Eine andere destruktive Tavelin-Sitzung läuft bereits.");
    }
    return {};
}

Value uuidValue(const QUuid& uuid)
{
    return Value(uuidText(uuid));
}

const std::string& requireText(const Object& object, const char* key)
{
    const std::string* text = TrashJson::require(object, key).string();
    if (!text)
        fail(key, "ist kein Text");
    return *text;
}

QUuid requireUuid(const Object& object, const char* key)
{
    const auto uuid = TrashJson::parseUuid(requireText(object, key));
    if (!uuid)
        fail(key, "ist keine UUID");
    return *uuid;
}

Value urlValue(const QString& path)
{
    return Value(Json::fileUrlText(path));
}

QString requireUrl(const Object& object, const char* key)
{
    const auto path = TrashJson::parseFileUrl(requireText(object, key));
    if (!path)
        fail(key, "ist keine absolute Datei-URL");
    return *path;
}

Value dateValue(double milliseconds, TrashDateCoding dates)
{
    if (dates == TrashDateCoding::milliseconds)
        return Value(milliseconds);
    return Value(Json::isoDateText(QDateTime::fromMSecsSinceEpoch(qint64(std::floor(milliseconds)), Qt::UTC)));
}

double requireDate(const Object& object, const char* key, TrashDateCoding dates)
{
    if (dates == TrashDateCoding::milliseconds)
        return TrashJson::requireNumber(object, key);
    const auto date = Json::parseIsoDate(TrashJson::requireString(object, key));
    if (!date)
        fail(key, "ist kein ISO-8601-Datum");
    return double(date->toMSecsSinceEpoch());
}

void putOptional(Object& object, const char* key, const std::optional<QString>& value)
{
    if (value)
        object.emplace(key, Value(*value));
}

// Direct writing: key is the quoted key with its separator, e.g. ",\"size\":".
void writeText(std::string& out, const char* key, const QString& text)
{
    out += key;
    TrashJson::writeString(QStringView(text), out);
}

void writeOptional(std::string& out, const char* key, const std::optional<QString>& text)
{
    if (text)
        writeText(out, key, *text);
}

void writeDate(std::string& out, double milliseconds, TrashDateCoding dates)
{
    if (dates == TrashDateCoding::milliseconds)
        TrashJson::writeNumber(milliseconds, out);
    else
        TrashJson::write(dateValue(milliseconds, dates), out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QString TrashTransactionError::journalVolumeDetail()
{
    return QStringLiteral("Das Journal muss auf einem lokalen, nicht entfernbaren Volume liegen.");
}

QString TrashTransactionError::journalCreateDetail()
{
    return QStringLiteral("Datei konnte nicht erstellt werden.");
}

QString TrashTransactionError::incompleteFlushDetail()
{
    return QStringLiteral("Das Ziellaufwerk bestätigte keinen vollständigen Flush.");
}

TrashTransactionError::TrashTransactionError(Kind kind, QString payload)
    : m_kind(kind), m_payload(std::move(payload)), m_description(messageFor(m_kind, m_payload)),
      m_what(m_description.toStdString())
{
}

TrashTransactionError TrashTransactionError::journalCorrupt(const QString& journalPath, const QString& reason)
{
    TrashTransactionError error(Kind::journalCorrupt, journalPath);
    error.m_description = QStringLiteral("Das Sicherheitsjournal „") + journalPath +
                          QStringLiteral("“ ist unvollständig oder beschädigt: ") + reason +
                          QStringLiteral(". Es wird nichts automatisch verändert.");
    error.m_what = error.m_description.toStdString();
    return error;
}

// ---------------------------------------------------------------------------------------------

bool FileIdentity::matches(const FileIdentity& other, bool afterRestart) const
{
    const auto bothEqual = [](const std::optional<QString>& a, const std::optional<QString>& b) {
        return !a || !b || *a == *b;
    };
    if (size != other.size || modificationSeconds != other.modificationSeconds
        || modificationNanoseconds != other.modificationNanoseconds || statusChangeSeconds != other.statusChangeSeconds
        || statusChangeNanoseconds != other.statusChangeNanoseconds || sha256 != other.sha256)
        return false;
    if (!bothEqual(volumeUUID, other.volumeUUID) || !bothEqual(documentIdentifier, other.documentIdentifier)
        || !bothEqual(generationIdentifier, other.generationIdentifier))
        return false;
    if (!afterRestart) {
        if (device != other.device || inode != other.inode || !bothEqual(resourceIdentifier, other.resourceIdentifier))
            return false;
    }
    return true;
}

Value FileIdentity::toJsonValue() const
{
    Object object;
    object.emplace("path", Value(path));
    if (bookmarkData)
        object.emplace("bookmarkData", Value(bookmarkData->toBase64().toStdString()));
    putOptional(object, "volumeUUID", volumeUUID);
    putOptional(object, "documentIdentifier", documentIdentifier);
    putOptional(object, "resourceIdentifier", resourceIdentifier);
    putOptional(object, "generationIdentifier", generationIdentifier);
    object.emplace("device", Value(device));
    object.emplace("inode", Value(inode));
    object.emplace("linkCount", Value(linkCount));
    object.emplace("size", Value(size));
    object.emplace("modificationSeconds", Value(modificationSeconds));
    object.emplace("modificationNanoseconds", Value(modificationNanoseconds));
    object.emplace("statusChangeSeconds", Value(statusChangeSeconds));
    object.emplace("statusChangeNanoseconds", Value(statusChangeNanoseconds));
    object.emplace("sha256", Value(sha256));
    return Value(std::move(object));
}

FileIdentity FileIdentity::fromJsonValue(const Value& value)
{
    using namespace TrashJson;
    const Object& object = asObject(value, "FileIdentity");
    FileIdentity identity;
    identity.path = requireString(object, "path");
    if (const auto bookmark = optionalString(object, "bookmarkData")) {
        const auto decoded = QByteArray::fromBase64Encoding(bookmark->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail("bookmarkData", "ist kein Base64-Text");
        identity.bookmarkData = *decoded;
    }
    identity.volumeUUID = optionalString(object, "volumeUUID");
    identity.documentIdentifier = optionalString(object, "documentIdentifier");
    identity.resourceIdentifier = optionalString(object, "resourceIdentifier");
    identity.generationIdentifier = optionalString(object, "generationIdentifier");
    identity.device = requireUInt64(object, "device");
    identity.inode = requireUInt64(object, "inode");
    identity.linkCount = requireUInt64(object, "linkCount");
    identity.size = requireInt64(object, "size");
    identity.modificationSeconds = requireInt64(object, "modificationSeconds");
    identity.modificationNanoseconds = requireInt64(object, "modificationNanoseconds");
    identity.statusChangeSeconds = requireInt64(object, "statusChangeSeconds");
    identity.statusChangeNanoseconds = requireInt64(object, "statusChangeNanoseconds");
    identity.sha256 = requireString(object, "sha256");
    return identity;
}

void FileIdentity::writeJson(std::string& out) const
{
    // Keys in ascending byte order, as the canonical writer sorts them.
    out += '{';
    if (bookmarkData) {
        out += "\"bookmarkData\":";
        const QByteArray base64 = bookmarkData->toBase64();
        TrashJson::writeString(std::string_view(base64.constData(), size_t(base64.size())), out);
        out += ',';
    }
    out += "\"device\":";
    TrashJson::writeInteger(device, out);
    writeOptional(out, ",\"documentIdentifier\":", documentIdentifier);
    writeOptional(out, ",\"generationIdentifier\":", generationIdentifier);
    out += ",\"inode\":";
    TrashJson::writeInteger(inode, out);
    out += ",\"linkCount\":";
    TrashJson::writeInteger(linkCount, out);
    out += ",\"modificationNanoseconds\":";
    TrashJson::writeInteger(modificationNanoseconds, out);
    out += ",\"modificationSeconds\":";
    TrashJson::writeInteger(modificationSeconds, out);
    writeText(out, ",\"path\":", path);
    writeOptional(out, ",\"resourceIdentifier\":", resourceIdentifier);
    writeText(out, ",\"sha256\":", sha256);
    out += ",\"size\":";
    TrashJson::writeInteger(size, out);
    out += ",\"statusChangeNanoseconds\":";
    TrashJson::writeInteger(statusChangeNanoseconds, out);
    out += ",\"statusChangeSeconds\":";
    TrashJson::writeInteger(statusChangeSeconds, out);
    writeOptional(out, ",\"volumeUUID\":", volumeUUID);
    out += '}';
}

// ---------------------------------------------------------------------------------------------

QString toRaw(TrashTransactionState state)
{
    switch (state) {
    case TrashTransactionState::planned: return QStringLiteral("planned");
    case TrashTransactionState::stagingIntent: return QStringLiteral("stagingIntent");
    case TrashTransactionState::stagedVerified: return QStringLiteral("stagedVerified");
    case TrashTransactionState::deferred: return QStringLiteral("deferred");
    case TrashTransactionState::trashIntent: return QStringLiteral("trashIntent");
    case TrashTransactionState::trashedConfirmed: return QStringLiteral("trashedConfirmed");
    case TrashTransactionState::cleanupIntent: return QStringLiteral("cleanupIntent");
    case TrashTransactionState::stageCleaned: return QStringLiteral("stageCleaned");
    case TrashTransactionState::needsReview: return QStringLiteral("needsReview");
    case TrashTransactionState::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<TrashTransactionState> trashTransactionStateFromRaw(const QString& raw)
{
    for (const TrashTransactionState state : allTrashTransactionStates) {
        if (toRaw(state) == raw)
            return state;
    }
    return std::nullopt;
}

namespace {

TrashTransactionState requireState(const Object& object, const char* key)
{
    const auto state = trashTransactionStateFromRaw(TrashJson::requireString(object, key));
    if (!state)
        fail(key, "ist kein bekannter Zustand");
    return *state;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QDateTime TrashReceipt::movedAtDate() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(movedAt)), Qt::UTC);
}

double TrashReceipt::millisecondsOf(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch());
}

double TrashReceipt::nowMilliseconds()
{
    // Microsecond resolution, kept as fractions of a millisecond.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return double(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1000.0;
}

Value TrashReceipt::toJsonValue(TrashDateCoding dates) const
{
    Object object;
    object.emplace("sourceURL", urlValue(sourceURL));
    object.emplace("resultingURL", urlValue(resultingURL));
    object.emplace("movedAt", dateValue(movedAt, dates));
    object.emplace("identity", identity.toJsonValue());
    return Value(std::move(object));
}

TrashReceipt TrashReceipt::fromJsonValue(const Value& value, TrashDateCoding dates)
{
    const Object& object = TrashJson::asObject(value, "TrashReceipt");
    TrashReceipt receipt;
    receipt.sourceURL = requireUrl(object, "sourceURL");
    receipt.resultingURL = requireUrl(object, "resultingURL");
    receipt.movedAt = requireDate(object, "movedAt", dates);
    receipt.identity = FileIdentity::fromJsonValue(TrashJson::require(object, "identity"));
    return receipt;
}

void TrashReceipt::writeJson(std::string& out, TrashDateCoding dates) const
{
    out += "{\"identity\":";
    identity.writeJson(out);
    out += ",\"movedAt\":";
    writeDate(out, movedAt, dates);
    out += ",\"resultingURL\":";
    TrashJson::writeFileUrl(resultingURL, out);
    out += ",\"sourceURL\":";
    TrashJson::writeFileUrl(sourceURL, out);
    out += '}';
}

// ---------------------------------------------------------------------------------------------

Value TrashEntry::toJsonValue(TrashDateCoding dates) const
{
    Object object;
    object.emplace("id", uuidValue(id));
    object.emplace("groupID", uuidValue(groupID));
    object.emplace("sourceURL", urlValue(sourceURL));
    object.emplace("stagingURL", urlValue(stagingURL));
    object.emplace("sourceIdentity", sourceIdentity.toJsonValue());
    if (stagingIdentity)
        object.emplace("stagingIdentity", stagingIdentity->toJsonValue());
    object.emplace("state", Value(toRaw(state)));
    if (receipt)
        object.emplace("receipt", receipt->toJsonValue(dates));
    putOptional(object, "message", message);
    return Value(std::move(object));
}

TrashEntry TrashEntry::fromJsonValue(const Value& value, TrashDateCoding dates)
{
    const Object& object = TrashJson::asObject(value, "TrashEntry");
    TrashEntry entry;
    entry.id = requireUuid(object, "id");
    entry.groupID = requireUuid(object, "groupID");
    entry.sourceURL = requireUrl(object, "sourceURL");
    entry.stagingURL = requireUrl(object, "stagingURL");
    entry.sourceIdentity = FileIdentity::fromJsonValue(TrashJson::require(object, "sourceIdentity"));
    if (const Value* staging = TrashJson::optional(object, "stagingIdentity"))
        entry.stagingIdentity = FileIdentity::fromJsonValue(*staging);
    entry.state = requireState(object, "state");
    if (const Value* receipt = TrashJson::optional(object, "receipt"))
        entry.receipt = TrashReceipt::fromJsonValue(*receipt, dates);
    entry.message = TrashJson::optionalString(object, "message");
    return entry;
}

void TrashEntry::writeJson(std::string& out, TrashDateCoding dates) const
{
    out += "{\"groupID\":";
    TrashJson::writeUuid(groupID, out);
    out += ",\"id\":";
    TrashJson::writeUuid(id, out);
    writeOptional(out, ",\"message\":", message);
    if (receipt) {
        out += ",\"receipt\":";
        receipt->writeJson(out, dates);
    }
    out += ",\"sourceIdentity\":";
    sourceIdentity.writeJson(out);
    out += ",\"sourceURL\":";
    TrashJson::writeFileUrl(sourceURL, out);
    if (stagingIdentity) {
        out += ",\"stagingIdentity\":";
        stagingIdentity->writeJson(out);
    }
    out += ",\"stagingURL\":";
    TrashJson::writeFileUrl(stagingURL, out);
    writeText(out, ",\"state\":", toRaw(state));
    out += '}';
}

// ---------------------------------------------------------------------------------------------

QString SourceVolumeSummary::description() const
{
    QString text = format + QStringLiteral(" · ") + (isLocal ? QStringLiteral("lokal") : QStringLiteral("Netzwerk"));
    if (isRemovable)
        text += QStringLiteral(" · entfernbar");
    return text;
}

Value SourceVolumeSummary::toJsonValue() const
{
    Object object;
    object.emplace("id", Value(id));
    object.emplace("name", Value(name));
    object.emplace("format", Value(format));
    object.emplace("isLocal", Value(isLocal));
    object.emplace("isRemovable", Value(isRemovable));
    return Value(std::move(object));
}

SourceVolumeSummary SourceVolumeSummary::fromJsonValue(const Value& value)
{
    using namespace TrashJson;
    const Object& object = asObject(value, "SourceVolumeSummary");
    SourceVolumeSummary summary;
    summary.id = requireString(object, "id");
    summary.name = requireString(object, "name");
    summary.format = requireString(object, "format");
    summary.isLocal = requireBool(object, "isLocal");
    summary.isRemovable = requireBool(object, "isRemovable");
    return summary;
}

// ---------------------------------------------------------------------------------------------

qint64 TrashPreparation::needsReviewCount() const
{
    qint64 count = 0;
    for (const TrashEntry& entry : entries) {
        if (entry.state == TrashTransactionState::needsReview)
            ++count;
    }
    return count;
}

qint64 TrashPreparation::totalBytes() const
{
    qint64 total = 0;
    for (const TrashEntry& entry : entries)
        total += entry.sourceIdentity.size;
    return total;
}

Value TrashPreparation::toJsonValue(TrashDateCoding dates) const
{
    TrashJson::Array entryValues;
    for (const TrashEntry& entry : entries)
        entryValues.push_back(entry.toJsonValue(dates));
    TrashJson::Array volumeValues;
    for (const SourceVolumeSummary& volume : sourceVolumes)
        volumeValues.push_back(volume.toJsonValue());
    Object object;
    object.emplace("sessionID", uuidValue(sessionID));
    object.emplace("stagingRoot", urlValue(stagingRoot));
    object.emplace("entries", Value(std::move(entryValues)));
    object.emplace("sourceVolumes", Value(std::move(volumeValues)));
    object.emplace("sameVolumeAsSource", Value(sameVolumeAsSource));
    return Value(std::move(object));
}

TrashPreparation TrashPreparation::fromJsonValue(const Value& value, TrashDateCoding dates)
{
    const Object& object = TrashJson::asObject(value, "TrashPreparation");
    TrashPreparation preparation;
    preparation.sessionID = requireUuid(object, "sessionID");
    preparation.stagingRoot = requireUrl(object, "stagingRoot");
    for (const Value& entry : TrashJson::requireArray(object, "entries"))
        preparation.entries.append(TrashEntry::fromJsonValue(entry, dates));
    for (const Value& volume : TrashJson::requireArray(object, "sourceVolumes"))
        preparation.sourceVolumes.append(SourceVolumeSummary::fromJsonValue(volume));
    preparation.sameVolumeAsSource = TrashJson::requireBool(object, "sameVolumeAsSource");
    return preparation;
}

QJsonObject TrashPreparation::toJson() const
{
    return TrashJson::toQt(toJsonValue(TrashDateCoding::isoText)).toObject();
}

TrashPreparation TrashPreparation::fromJson(const QJsonObject& object)
{
    return fromJsonValue(TrashJson::fromQt(QJsonValue(object)), TrashDateCoding::isoText);
}

}  // namespace tavelin
