/*
 * Turns the trash transaction's records into JSON and back, builds its German error texts, and
 * decides whether two captures of a file describe the same file. A preparation writes its entries,
 * each entry its identities and receipt, and the read functions rebuild the same tree, throwing at
 * the first field that does not fit. Writer and reader must be given the same date coding, because
 * the timestamp changes its JSON kind with it. The error factories first construct an error of
 * some kind with its stock text and, where they have more to tell, replace that text afterwards.
 */
#include "execution/trash/TrashModel.h"

#include "execution/ResumableSortError.h"

#include "platform/JsonWriter.h"
#include "platform/SystemErrorText.h"
#include "platform/UuidText.h"

#include <QDir>

#include <cerrno>
#include <chrono>
#include <cmath>

namespace tavelin {

using Json::Object;
using Json::Value;

namespace {

// Shared exit of the field readers in this file for a value that is present but unusable. Being
// noreturn, it lets a caller dereference a pointer or optional right after the check without an
// else branch.
[[noreturn]] void fail(const char* key, const char* what)
{
    // The two-argument arg() fills both places in one pass, so a percent sign inside the first
    // text is not taken for a placeholder. Both parts are decoded as UTF-8, which the umlauts in
    // the reasons need.
    throw JsonDecodeError(QStringLiteral("Feld „%1“: %2").arg(QString::fromUtf8(key), QString::fromUtf8(what)));
}

// Stock text for each kind, with the payload set in German quotation marks. For
// insufficientStorage the payload is itself the whole message and is returned unquoted;
// journalCorrupt and transactionAlreadyRunning do not mention it at all.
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
    // Reached only by a value outside the listed kinds. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a kind is added.
    return {};
}

// Fails for a value that is no string and for a string that is no UUID, with a different reason
// for each. The text pointer refers into the object, so nothing is copied before parsing.
QUuid requireUuid(const Object& object, const char* key)
{
    const std::string* text = Json::require(object, key).string();
    if (!text)
        fail(key, "ist kein Text");
    const auto uuid = parseUuid(std::string_view(*text));
    if (!uuid)
        fail(key, "ist keine UUID");
    return *uuid;
}

// Both codings end up as milliseconds since the epoch in a double. The number form can carry
// fractions of a millisecond; the ISO form passes through QDateTime and yields whole milliseconds.
double requireDate(const Object& object, const char* key, TrashDateCoding dates)
{
    if (dates == TrashDateCoding::milliseconds)
        return Json::requireNumber(object, key);
    return double(Json::requireIsoDate(object, key).toMSecsSinceEpoch());
}

void writeDate(JsonWriter& json, double milliseconds, TrashDateCoding dates)
{
    if (dates == TrashDateCoding::milliseconds)
        json.number(milliseconds);
    else
        json.isoDate(QDateTime::fromMSecsSinceEpoch(qint64(std::floor(milliseconds)), Qt::UTC));
}

// An absent text leaves out the key altogether instead of writing null, so absent and empty stay
// distinct: an empty string is still written with its key.
void writeOptional(JsonWriter& json, const char* key, const std::optional<QString>& text)
{
    if (text) {
        json.key(key);
        json.string(*text);
    }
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

// The message is built from the members, not from the parameter, because payload has already been
// moved from. This relies on the class declaring m_kind and m_payload before m_description, and
// m_description before m_what, since members are initialised in declaration order.
TrashTransactionError::TrashTransactionError(Kind kind, QString payload)
    : m_kind(kind), m_payload(std::move(payload)), m_description(messageFor(m_kind, m_payload)),
      m_what(m_description.toStdString())
{
}

// The payload is the journal's path, which the stock text for this kind leaves out; the replaced
// description names both the path and the reason.
TrashTransactionError TrashTransactionError::journalCorrupt(const QString& journalPath, const QString& reason)
{
    TrashTransactionError error(Kind::journalCorrupt, journalPath);
    error.m_description = QStringLiteral("Das Sicherheitsjournal „") + journalPath +
                          QStringLiteral("“ ist unvollständig oder beschädigt: ") + reason +
                          QStringLiteral(". Es wird nichts automatisch verändert.");
    // m_what is a separate UTF-8 copy made by the constructor. Whoever replaces m_description has
    // to renew it, or the two would report different texts; the factories below do the same.
    error.m_what = error.m_description.toStdString();
    return error;
}

// The cause is stored on its own as well as being part of the sentence. The kind is the general
// fileUnavailable, so code that branches on the kind alone cannot tell this case from a missing
// original.
TrashTransactionError TrashTransactionError::trashMoveFailed(const QString& name, const QString& cause)
{
    TrashTransactionError error(Kind::fileUnavailable, name);
    error.m_cause = cause;
    error.m_description = QStringLiteral("„") + name
                          + QStringLiteral("“ konnte nicht in den Papierkorb verschoben werden: ") + cause;
    error.m_what = error.m_description.toStdString();
    return error;
}

// Takes its sentence from ResumableSortError so that both error types word this situation alike; a
// change of the text there shows up here too.
TrashTransactionError TrashTransactionError::photoDriveGone(const QString& drive)
{
    TrashTransactionError error(Kind::fileUnavailable, drive);
    error.m_description = ResumableSortError::photoDriveGone(drive).description();
    error.m_what = error.m_description.toStdString();
    return error;
}

// The payload is the drive's name; the two mount points appear only in the description. The former
// mount point is named twice because mounting the drive there again is what lets the session go
// on.
TrashTransactionError TrashTransactionError::photoDriveMountedElsewhere(const QString& drive,
                                                                        const QString& mountedNow,
                                                                        const QString& formerMountPoint)
{
    TrashTransactionError error(Kind::fileUnavailable, drive);
    error.m_description = QStringLiteral("Der Datenträger „") + drive
                          + QStringLiteral("“ mit den Originalen ist jetzt unter „") + mountedNow
                          + QStringLiteral("“ eingehängt statt unter „") + formerMountPoint
                          + QStringLiteral("“. Wird er wieder unter „") + formerMountPoint
                          + QStringLiteral("“ eingehängt, kann es weitergehen.");
    error.m_what = error.m_description.toStdString();
    return error;
}

TrashTransactionError TrashTransactionError::originalMissing(const QString& name, const QString& folder)
{
    TrashTransactionError error(Kind::fileUnavailable, name);
    error.m_description = QStringLiteral("Das Original „") + name + QStringLiteral("“ liegt nicht mehr im Ordner „")
                          + folder + QStringLiteral("“. Liegt es wieder dort, kann es weitergehen.");
    error.m_what = error.m_description.toStdString();
    return error;
}

TrashTransactionError TrashTransactionError::originalsFolderMissing(const QString& folder, const QString& name)
{
    TrashTransactionError error(Kind::fileUnavailable, folder);
    error.m_description = QStringLiteral("Der Ordner „") + folder + QStringLiteral("“ mit dem Original „") + name
                          + QStringLiteral("“ ist nicht mehr da. Ist er wieder da, kann es weitergehen.");
    error.m_what = error.m_description.toStdString();
    return error;
}

TrashTransactionError TrashTransactionError::originalsOnAnotherDrive(const QString& folder)
{
    TrashTransactionError error(Kind::fileUnavailable, folder);
    error.m_description = ResumableSortError::originalsOnAnotherDrive(folder).description();
    error.m_what = error.m_description.toStdString();
    return error;
}

// Here the cause is kept only in m_cause. The description remains the stock text, so a caller that
// wants to show the cause has to ask for it separately.
TrashTransactionError TrashTransactionError::receiptInvalid(const QString& name, const QString& cause)
{
    TrashTransactionError error(Kind::receiptInvalid, name);
    error.m_cause = cause;
    return error;
}

namespace {

// Joins names as a German enumeration: the last separator is "und", the earlier ones are commas.
// Three names A, B, C give „A“, „B“ und „C“; with two names i is 1 and i + 1 equals the size, so
// only "und" appears. An empty list gives an empty text.
QString listedNames(const QStringList& names)
{
    QString listed;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            listed += i + 1 == names.size() ? QStringLiteral(" und ") : QStringLiteral(", ");
        listed += QStringLiteral("„") + names[i] + QStringLiteral("“");
    }
    return listed;
}

}  // namespace

TrashDoubt doubtOf(const TrashEntry& entry)
{
    // Keeps what follows the last slash. Without a slash lastIndexOf gives -1, so mid starts at 0
    // and the whole text is the name. The fallback sentence applies only when the entry has no
    // message, not when the message is empty.
    return {entry.sourceURL.mid(entry.sourceURL.lastIndexOf(QLatin1Char('/')) + 1),
            entry.message.value_or(QStringLiteral("Es ist nicht belegt, wo das Original liegt."))};
}

// Groups the doubts so that each cause is told once. The two lists run in parallel:
// namesByCause[i] belongs to causes[i], so both must grow together. Causes keep the order in which
// they first occur: A with cause x, B with y and C with x give one line for A and C, then one for
// B. Causes are compared as exact text.
QStringList describeDoubts(const QList<TrashDoubt>& doubts)
{
    QStringList causes;
    QList<QStringList> namesByCause;
    for (const TrashDoubt& doubt : doubts) {
        const qsizetype at = causes.indexOf(doubt.cause);
        if (at >= 0) {
            namesByCause[at].append(doubt.name);
            continue;
        }
        causes.append(doubt.cause);
        namesByCause.append({doubt.name});
    }
    QStringList lines;
    for (qsizetype i = 0; i < causes.size(); ++i)
        lines.append(listedNames(namesByCause[i]) + QStringLiteral(": ") + causes[i]);
    return lines;
}

// Singular wording for a count of exactly 1, plural for anything else, in agreement with the
// wording that keptForReview picks.
QString trashDoubtWaitText(qsizetype count)
{
    return QStringLiteral("Die Sitzung bleibt offen und wartet auf dich: Bei ") +
           (count == 1 ? QStringLiteral("dieser Datei") : QStringLiteral("diesen Dateien")) +
           QStringLiteral(" setzt Tavelin nichts automatisch fort, auch nicht, nachdem du sie geprüft hast. Beim nächsten Start bietet Tavelin die Sitzung wieder an; „Nicht jetzt“ "
                          "lässt sie, wie sie ist.");
}

TrashTransactionError TrashTransactionError::keptForReview(const QList<TrashDoubt>& doubts)
{
    QStringList names;
    for (const TrashDoubt& doubt : doubts)
        names.append(doubt.name);
    // value(0) gives an empty string for an empty list where indexing would be out of range. The
    // payload holds just the first name; the complete list is found in the description.
    TrashTransactionError error(Kind::transactionNeedsReview, names.value(0));
    const bool one = names.size() == 1;
    error.m_description = listedNames(names) +
                          (one ? QStringLiteral(" benötigt") : QStringLiteral(" benötigen")) +
                          QStringLiteral(" eine manuelle Prüfung. ") + describeDoubts(doubts).join(QLatin1Char(' ')) +
                          QStringLiteral(" Bitte prüfe den Papierkorb und ") +
                          (one ? QStringLiteral("den Ordner des Originals. ") : QStringLiteral("die Ordner der Originale. ")) +
                          trashDoubtWaitText(names.size());
    error.m_what = error.m_description.toStdString();
    return error;
}

// Takes an errno value. ELOOP, ENOTDIR and EPERM are read as findings about the trash folder
// itself (a symbolic link, not a folder, a foreign owner) and get their own sentences; other
// values fall back to the system's text. Callers must therefore pass EPERM with that meaning.
TrashTransactionError TrashTransactionError::unusableTrash(const QString& trashFolder, int errorNumber)
{
    TrashTransactionError error(Kind::unsupportedVolume, trashFolder);
    QString reason;
    switch (errorNumber) {
    case ELOOP: reason = QStringLiteral("Er ist eine symbolische Verknüpfung, kein eigener Ordner."); break;
    case ENOTDIR: reason = QStringLiteral("An seiner Stelle liegt kein Ordner."); break;
    case EPERM: reason = QStringLiteral("Er gehört einem anderen Benutzer."); break;
    default: reason = systemErrorText(errorNumber); break;
    }
    error.m_description = QStringLiteral("Der Papierkorb „") + trashFolder +
                          QStringLiteral("“ kann nicht zuverlässig benutzt werden: ") + reason +
                          QStringLiteral(" Es wurde nichts in den Papierkorb gelegt.");
    error.m_what = error.m_description.toStdString();
    return error;
}

TrashTransactionError TrashTransactionError::trashFailedOnDrive(const QString& drive,
                                                                const std::optional<PosixError>& failure)
{
    TrashTransactionError error(Kind::unsupportedVolume, drive);
    // Without a recorded failure there is nothing to add, and the stock text for unsupportedVolume
    // stands.
    if (!failure)
        return error;
    // A failure without a path is described by itself; one with a path is introduced by the
    // folder's name and uses the wording meant for folders.
    const QString where = failure->path().isEmpty() ? failure->description()
                                                    : QStringLiteral("Ordner „") + failure->path()
                                                          + QStringLiteral("“: ") + failure->folderDescription();
    error.m_description = QStringLiteral("Der Papierkorb auf dem Datenträger „") + drive
                          + QStringLiteral("“ kann nicht zuverlässig benutzt werden: ") + where
                          + QStringLiteral(" Es wurde nichts in den Papierkorb gelegt.");
    error.m_what = error.m_description.toStdString();
    return error;
}

// The kind is unsupportedVolume, not insufficientStorage, although space is what is missing. Code
// that wants to treat a full drive differently cannot rely on the kind here.
TrashTransactionError TrashTransactionError::trashDriveFull(const QString& drive)
{
    TrashTransactionError error(Kind::unsupportedVolume, drive);
    error.m_description = QStringLiteral("Auf dem Datenträger „") + drive
                          + QStringLiteral("“ mit den Originalen ist nicht genügend Speicherplatz frei für seinen "
                                           "Papierkorb. Ist dort wieder Platz, kann es weitergehen.");
    error.m_what = error.m_description.toStdString();
    return error;
}

bool TrashTransactionError::isDriveFull(int errorNumber)
{
    // An exhausted quota counts as full as well: for this user writing fails just the same, even
    // if the volume still has free blocks.
    return errorNumber == ENOSPC || errorNumber == EDQUOT;
}

// ---------------------------------------------------------------------------------------------

bool FileIdentity::operator==(const FileIdentity& other) const
{
    // Strict equality for every field that is written to JSON, path, bookmark and link count
    // included. Unlike in matches(), an optional present on one side only makes the two unequal.
    // inodeNumbersKept takes no part.
    return path == other.path && bookmarkData == other.bookmarkData && volumeUUID == other.volumeUUID
           && documentIdentifier == other.documentIdentifier && resourceIdentifier == other.resourceIdentifier
           && generationIdentifier == other.generationIdentifier && device == other.device && inode == other.inode
           && linkCount == other.linkCount && size == other.size && modificationSeconds == other.modificationSeconds
           && modificationNanoseconds == other.modificationNanoseconds
           && statusChangeSeconds == other.statusChangeSeconds
           && statusChangeNanoseconds == other.statusChangeNanoseconds && sha256 == other.sha256;
}

// Asks whether two captures show the same unchanged file. Path, bookmark and link count are left
// out, so a moved file can still match. Size, both timestamps and the hash must agree exactly.
// With afterRestart set, device, inode and resource identifier are not compared.
bool FileIdentity::matches(const FileIdentity& other, bool afterRestart) const
{
    const auto bothEqual = [](const std::optional<QString>& a, const std::optional<QString>& b) {
        // An identifier missing on either side is no contradiction. The relation is therefore not
        // transitive: a capture without a volume UUID can match two others whose UUIDs differ from
        // each other.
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

// Compares through matches() after copying into a duplicate of the other capture those fields that
// may differ, which makes their checks pass. Device and status change time are neutralised in
// every case; size, modification time, hash, volume UUID and the document and generation
// identifiers still count.
bool FileIdentity::matchesOnAnyDevice(const FileIdentity& other) const
{
    FileIdentity same = other;
    same.device = device;
    same.statusChangeSeconds = statusChangeSeconds;
    same.statusChangeNanoseconds = statusChangeNanoseconds;
    // If either side lacks lasting inode numbers, the inode and resource identifier prove nothing
    // and the path takes their place. cleanPath makes "/a//b/" and "/a/b" equal; it works on the
    // text alone and does not resolve symbolic links.
    if (!inodeNumbersKept || !other.inodeNumbersKept) {
        if (QDir::cleanPath(path) != QDir::cleanPath(other.path))
            return false;
        same.inode = inode;
        same.resourceIdentifier = resourceIdentifier;
    }
    return matches(same, false);
}

// True also when the numbers cannot be compared, so true means "no contradiction found" and not
// "same inode". Only a false result is evidence, and it needs kept numbers on both sides.
bool FileIdentity::sameInodeWhereKept(const FileIdentity& other) const
{
    return !inodeNumbersKept || !other.inodeNumbersKept || inode == other.inode;
}

// The keys are written by hand in ascending byte order, for example modificationNanoseconds before
// modificationSeconds. A new field belongs in its sorted place, or the text leaves that order.
// inodeNumbersKept is not written, so it does not survive a round trip.
void FileIdentity::write(JsonWriter& json) const
{
    json.beginObject();
    if (bookmarkData) {
        json.key("bookmarkData");
        const QByteArray base64 = bookmarkData->toBase64();
        json.string(std::string_view(base64.constData(), size_t(base64.size())));
    }
    json.key("device");
    json.integer(device);
    writeOptional(json, "documentIdentifier", documentIdentifier);
    writeOptional(json, "generationIdentifier", generationIdentifier);
    json.key("inode");
    json.integer(inode);
    json.key("linkCount");
    json.integer(linkCount);
    json.key("modificationNanoseconds");
    json.integer(modificationNanoseconds);
    json.key("modificationSeconds");
    json.integer(modificationSeconds);
    json.key("path");
    json.string(path);
    writeOptional(json, "resourceIdentifier", resourceIdentifier);
    json.key("sha256");
    json.string(sha256);
    json.key("size");
    json.integer(size);
    json.key("statusChangeNanoseconds");
    json.integer(statusChangeNanoseconds);
    json.key("statusChangeSeconds");
    json.integer(statusChangeSeconds);
    writeOptional(json, "volumeUUID", volumeUUID);
    json.endObject();
}

// Fields are fetched by key, so their order here is free. inodeNumbersKept is not set by this
// function; a decoded identity has the member's initial value until the caller changes it.
FileIdentity FileIdentity::read(const Value& value)
{
    using namespace Json;
    const Object& object = asObject(value, "FileIdentity");
    FileIdentity identity;
    identity.path = requireString(object, "path");
    if (const auto bookmark = optionalString(object, "bookmarkData")) {
        // By default Qt skips characters that are not Base64 and would return altered bytes; this
        // option makes the result test false instead. Characters outside Latin-1 turn into a
        // question mark in toLatin1() and are therefore rejected too.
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

// ---------------------------------------------------------------------------------------------

QString toRaw(TrashTransactionState state)
{
    // These texts are stored in the entries and compared on reading. Changing one makes records
    // that contain the former text unreadable, because requireState then finds no matching state.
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

// Searches with toRaw itself, so there is a single table for both directions. A state has to be
// listed in allTrashTransactionStates as well, or it could be written but not read back. The
// comparison is case-sensitive: "Planned" gives nullopt.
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
    const auto state = trashTransactionStateFromRaw(Json::requireString(object, key));
    if (!state)
        fail(key, "ist kein bekannter Zustand");
    return *state;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QDateTime TrashReceipt::movedAtDate() const
{
    // Rounds down like writeDate, so the shown date and the ISO text of the same receipt name the
    // same millisecond. movedAt itself keeps its fraction.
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
    // Dividing by 1000.0 rather than 1000 keeps the fraction: 1234567 microseconds become 1234.567
    // milliseconds.
    return double(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1000.0;
}

void TrashReceipt::write(JsonWriter& json, TrashDateCoding dates) const
{
    // Keys in ascending byte order, which puts recordedOrigin between movedAt and resultingURL.
    // The date coding affects movedAt alone; the identity's times are plain integers in either
    // coding.
    json.beginObject();
    json.key("identity");
    identity.write(json);
    json.key("movedAt");
    writeDate(json, movedAt, dates);
    if (recordedOrigin) {
        json.key("recordedOrigin");
        json.fileUrl(*recordedOrigin);
    }
    json.key("resultingURL");
    json.fileUrl(resultingURL);
    json.key("sourceURL");
    json.fileUrl(sourceURL);
    json.endObject();
}

TrashReceipt TrashReceipt::read(const Value& value, TrashDateCoding dates)
{
    const Object& object = Json::asObject(value, "TrashReceipt");
    TrashReceipt receipt;
    receipt.sourceURL = Json::requireFileUrl(object, "sourceURL");
    receipt.resultingURL = Json::requireFileUrl(object, "resultingURL");
    receipt.movedAt = requireDate(object, "movedAt", dates);
    receipt.identity = FileIdentity::read(Json::require(object, "identity"));
    // The optional lookup only tests for presence. The value is then read by the strict reader, so
    // an origin that is present must be a valid file URL and is not silently dropped.
    if (Json::optional(object, "recordedOrigin"))
        receipt.recordedOrigin = Json::requireFileUrl(object, "recordedOrigin");
    return receipt;
}

// ---------------------------------------------------------------------------------------------

void TrashEntry::write(JsonWriter& json, TrashDateCoding dates) const
{
    // Keys in ascending byte order again, with absent parts left out: an entry without message,
    // receipt and staging identity has just the six remaining keys.
    json.beginObject();
    json.key("groupID");
    json.uuid(groupID);
    json.key("id");
    json.uuid(id);
    writeOptional(json, "message", message);
    if (receipt) {
        json.key("receipt");
        receipt->write(json, dates);
    }
    json.key("sourceIdentity");
    sourceIdentity.write(json);
    json.key("sourceURL");
    json.fileUrl(sourceURL);
    if (stagingIdentity) {
        json.key("stagingIdentity");
        stagingIdentity->write(json);
    }
    json.key("stagingURL");
    json.fileUrl(stagingURL);
    json.key("state");
    json.string(toRaw(state));
    json.endObject();
}

// The state is not compared with the optional parts, so code that holds a decoded entry must test
// receipt and stagingIdentity itself rather than infer them from the state.
TrashEntry TrashEntry::read(const Value& value, TrashDateCoding dates)
{
    const Object& object = Json::asObject(value, "TrashEntry");
    TrashEntry entry;
    entry.id = requireUuid(object, "id");
    entry.groupID = requireUuid(object, "groupID");
    entry.sourceURL = Json::requireFileUrl(object, "sourceURL");
    entry.stagingURL = Json::requireFileUrl(object, "stagingURL");
    entry.sourceIdentity = FileIdentity::read(Json::require(object, "sourceIdentity"));
    if (const Value* staging = Json::optional(object, "stagingIdentity"))
        entry.stagingIdentity = FileIdentity::read(*staging);
    entry.state = requireState(object, "state");
    if (const Value* receipt = Json::optional(object, "receipt"))
        entry.receipt = TrashReceipt::read(*receipt, dates);
    entry.message = Json::optionalString(object, "message");
    return entry;
}

// ---------------------------------------------------------------------------------------------

QString SourceVolumeSummary::description() const
{
    // A removable local volume with the format "ext4" gives "ext4 · lokal · entfernbar"; a fixed
    // one ends after "lokal".
    QString text = format + QStringLiteral(" · ") + (isLocal ? QStringLiteral("lokal") : QStringLiteral("Netzwerk"));
    if (isRemovable)
        text += QStringLiteral(" · entfernbar");
    return text;
}

void SourceVolumeSummary::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("format");
    json.string(format);
    json.key("id");
    json.string(id);
    json.key("isLocal");
    json.boolean(isLocal);
    json.key("isRemovable");
    json.boolean(isRemovable);
    json.key("name");
    json.string(name);
    json.endObject();
}

SourceVolumeSummary SourceVolumeSummary::read(const Value& value)
{
    using namespace Json;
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

// Adds the sizes recorded in the source identities, without looking at the disk. Entries count
// whatever their state is, failed ones included, and staging copies are not added on top.
qint64 TrashPreparation::totalBytes() const
{
    qint64 total = 0;
    for (const TrashEntry& entry : entries)
        total += entry.sourceIdentity.size;
    return total;
}

// Entries and volumes are written in list order, and empty lists as empty arrays, since read()
// requires both keys. The order within the arrays is part of the text, so sorting a list changes
// the encoding.
void TrashPreparation::write(JsonWriter& json, TrashDateCoding dates) const
{
    json.beginObject();
    json.key("entries");
    json.beginArray();
    for (const TrashEntry& entry : entries)
        entry.write(json, dates);
    json.endArray();
    json.key("sameVolumeAsSource");
    json.boolean(sameVolumeAsSource);
    json.key("sessionID");
    json.uuid(sessionID);
    json.key("sourceVolumes");
    json.beginArray();
    for (const SourceVolumeSummary& volume : sourceVolumes)
        volume.write(json);
    json.endArray();
    json.key("stagingRoot");
    json.fileUrl(stagingRoot);
    json.endObject();
}

// Appends in the order of the arrays, so writing the result again keeps that order. One unreadable
// entry makes the whole preparation fail; no partial result is returned.
TrashPreparation TrashPreparation::read(const Value& value, TrashDateCoding dates)
{
    const Object& object = Json::asObject(value, "TrashPreparation");
    TrashPreparation preparation;
    preparation.sessionID = requireUuid(object, "sessionID");
    preparation.stagingRoot = Json::requireFileUrl(object, "stagingRoot");
    for (const Value& entry : Json::requireArray(object, "entries"))
        preparation.entries.append(TrashEntry::read(entry, dates));
    for (const Value& volume : Json::requireArray(object, "sourceVolumes"))
        preparation.sourceVolumes.append(SourceVolumeSummary::read(volume));
    preparation.sameVolumeAsSource = Json::requireBool(object, "sameVolumeAsSource");
    return preparation;
}

}  // namespace tavelin
