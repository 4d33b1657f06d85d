/*
 * Turns the enumerations and records of the review into text and JSON and back. An enumeration has
 * one table of raw texts, checked at compile time, and toRaw and fromRaw both search that table,
 * so writing and parsing cannot drift apart. A record's write method emits one JSON object with
 * its keys in ascending order and leaves out unset optionals; the matching read method looks the
 * keys up by name, so their order in the input does not matter. German labels and folder names
 * come from separate switches and are independent of the raw texts. Format groups are derived from
 * file name extensions alone.
 */
#include "photo/PhotoModel.h"

#include "platform/Json.h"

#include <QFileInfo>
#include <QHash>

namespace tavelin {

namespace {

// One row per case, each naming its case, sized by the enumeration itself: a shorter initializer would
// still compile, its missing rows empty, so the checks below name a case without its row, and
// rawTableComplete then checks the order and that no text is empty.
template <typename E>
using RawTable = std::array<std::pair<E, const char16_t*>, caseCount<E>()>;

// Compares row i with E(i), so it relies on enumerators numbered from 0 without gaps. Swapping the
// rows of keep and maybe, for example, makes row 0 differ from E(0) and the result false. The null
// test has to come before the look at the first character, because a row left out of the
// initializer holds a null pointer.
template <typename E>
constexpr bool rawTableComplete(const RawTable<E>& table)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].first != E(i) || table[i].second == nullptr || table[i].second[0] == u'\0')
            return false;
    return true;
}

// The raw texts of decisions end up in saved JSON, so changing one makes parseRaw reject what was
// written before. The enumerator is del because delete is a C++ keyword; the text is still
// "delete".
constexpr RawTable<PhotoDecision> decisionRaw{
    {{PhotoDecision::keep, u"keep"}, {PhotoDecision::maybe, u"maybe"}, {PhotoDecision::del, u"delete"}}};
constexpr RawTable<FormatReviewChoice> choiceRaw{
    {{FormatReviewChoice::jpeg, u"jpeg"}, {FormatReviewChoice::raw, u"raw"}, {FormatReviewChoice::both, u"both"}}};
constexpr RawTable<PhotoFormatGroup> groupRaw{
    {{PhotoFormatGroup::jpeg, u"jpeg"}, {PhotoFormatGroup::raw, u"raw"}, {PhotoFormatGroup::other, u"other"}}};
constexpr RawTable<SortOperationMode> operationRaw{{{SortOperationMode::safeCopy, u"safeCopy"},
                                                    {SortOperationMode::moveOriginals, u"moveOriginals"},
                                                    {SortOperationMode::organizeAndTrash, u"organizeAndTrash"}}};
constexpr RawTable<VerificationMode> verificationRaw{
    {{VerificationMode::fileSize, u"fileSize"}, {VerificationMode::sha256, u"sha256"}}};
constexpr RawTable<TransferMode> transferRaw{{{TransferMode::copy, u"copy"}, {TransferMode::move, u"move"}}};
constexpr RawTable<DiscardHandling> discardRaw{
    {{DiscardHandling::keepInFolder, u"keepInFolder"}, {DiscardHandling::moveToTrash, u"moveToTrash"}}};
// Here the raw texts are German words. The ü is written as the single code point U+00FC, the
// composed form parseRaw compares with; u followed by a combining diaeresis would never match.
constexpr RawTable<SortPhase> phaseRaw{{{SortPhase::preparing, u"Vorbereitung"},
                                        {SortPhase::copying, u"Kopieren"},
                                        {SortPhase::verifying, u"Pr\u00FCfen"},
                                        {SortPhase::moving, u"Verschieben"},
                                        {SortPhase::trashing, u"Papierkorb"},
                                        {SortPhase::finished, u"Fertig"}}};
constexpr RawTable<ExecutionActionStatus> statusRaw{{{ExecutionActionStatus::pending, u"pending"},
                                                     {ExecutionActionStatus::completed, u"completed"},
                                                     {ExecutionActionStatus::skipped, u"skipped"},
                                                     {ExecutionActionStatus::failed, u"failed"}}};
constexpr RawTable<AppRoute> routeRaw{{{AppRoute::welcome, u"welcome"},
                                       {AppRoute::scanning, u"scanning"},
                                       {AppRoute::setup, u"setup"},
                                       {AppRoute::reviewing, u"reviewing"},
                                       {AppRoute::confirmation, u"confirmation"},
                                       {AppRoute::trashStaging, u"trashStaging"},
                                       {AppRoute::trashConfirmation, u"trashConfirmation"},
                                       {AppRoute::executing, u"executing"},
                                       {AppRoute::completed, u"completed"}}};
// A case without its row stops the build naming the case; then the order and the texts are checked.
static_assert(hasOneRowPerValue<everyCase<PhotoDecision>, decisionRaw>());
static_assert(hasOneRowPerValue<everyCase<FormatReviewChoice>, choiceRaw>());
static_assert(hasOneRowPerValue<everyCase<PhotoFormatGroup>, groupRaw>());
static_assert(hasOneRowPerValue<everyCase<SortOperationMode>, operationRaw>());
static_assert(hasOneRowPerValue<everyCase<VerificationMode>, verificationRaw>());
static_assert(hasOneRowPerValue<everyCase<TransferMode>, transferRaw>());
static_assert(hasOneRowPerValue<everyCase<DiscardHandling>, discardRaw>());
static_assert(hasOneRowPerValue<everyCase<SortPhase>, phaseRaw>());
static_assert(hasOneRowPerValue<everyCase<ExecutionActionStatus>, statusRaw>());
static_assert(hasOneRowPerValue<everyCase<AppRoute>, routeRaw>());
// All tables share one assertion and one message, so a wrong order or an empty text stops the
// build without naming the table at fault.
static_assert(rawTableComplete(decisionRaw) && rawTableComplete(choiceRaw) && rawTableComplete(groupRaw)
                  && rawTableComplete(operationRaw) && rawTableComplete(verificationRaw)
                  && rawTableComplete(transferRaw) && rawTableComplete(discardRaw) && rawTableComplete(phaseRaw)
                  && rawTableComplete(statusRaw) && rawTableComplete(routeRaw),
              "every raw-name table names every case of its enumeration, in declaration order");

// Searches the rows one by one, which is cheap for tables of at most nine rows. A value outside
// the enumeration, such as one made by a cast from an integer, matches no row and gives a null
// string.
template <typename E>
QString rawOf(const RawTable<E>& table, E value)
{
    for (const auto& [candidate, text] : table)
        if (candidate == value)
            return QString::fromUtf16(text);
    return {};
}

// The inverse of rawOf. Case and spaces count: "delete" gives PhotoDecision::del, while "Delete"
// or "delete " gives no value. It reports no error itself, so the caller decides what an unknown
// text means.
template <typename E>
std::optional<E> parseRaw(const RawTable<E>& table, const QString& raw)
{
    // Exact match; NFC on both sides so "Prüfen" matches in composed and decomposed form.
    const QString composed = raw.normalized(QString::NormalizationForm_C);
    // Only the input is normalized; the table texts are compared as they stand and therefore have
    // to be in composed form already.
    for (const auto& [candidate, text] : table)
        if (QString::fromUtf16(text) == composed)
            return candidate;
    return std::nullopt;
}

}  // namespace

// A new enumeration needs its table, its assertions, an overload here and a fromRaw specialization
// below.
QString toRaw(PhotoDecision v) { return rawOf(decisionRaw, v); }
QString toRaw(FormatReviewChoice v) { return rawOf(choiceRaw, v); }
QString toRaw(PhotoFormatGroup v) { return rawOf(groupRaw, v); }
QString toRaw(SortOperationMode v) { return rawOf(operationRaw, v); }
QString toRaw(VerificationMode v) { return rawOf(verificationRaw, v); }
QString toRaw(TransferMode v) { return rawOf(transferRaw, v); }
QString toRaw(DiscardHandling v) { return rawOf(discardRaw, v); }
QString toRaw(SortPhase v) { return rawOf(phaseRaw, v); }
QString toRaw(ExecutionActionStatus v) { return rawOf(statusRaw, v); }
QString toRaw(AppRoute v) { return rawOf(routeRaw, v); }

template <> std::optional<PhotoDecision> fromRaw<PhotoDecision>(const QString& r) { return parseRaw(decisionRaw, r); }
template <> std::optional<FormatReviewChoice> fromRaw<FormatReviewChoice>(const QString& r) { return parseRaw(choiceRaw, r); }
template <> std::optional<PhotoFormatGroup> fromRaw<PhotoFormatGroup>(const QString& r) { return parseRaw(groupRaw, r); }
template <> std::optional<SortOperationMode> fromRaw<SortOperationMode>(const QString& r) { return parseRaw(operationRaw, r); }
template <> std::optional<VerificationMode> fromRaw<VerificationMode>(const QString& r) { return parseRaw(verificationRaw, r); }
template <> std::optional<TransferMode> fromRaw<TransferMode>(const QString& r) { return parseRaw(transferRaw, r); }
template <> std::optional<DiscardHandling> fromRaw<DiscardHandling>(const QString& r) { return parseRaw(discardRaw, r); }
template <> std::optional<SortPhase> fromRaw<SortPhase>(const QString& r) { return parseRaw(phaseRaw, r); }
template <> std::optional<ExecutionActionStatus> fromRaw<ExecutionActionStatus>(const QString& r) { return parseRaw(statusRaw, r); }
template <> std::optional<AppRoute> fromRaw<AppRoute>(const QString& r) { return parseRaw(routeRaw, r); }

// Never returns normally. The two-argument arg fills both places in one pass, so a "%1" or "%2"
// inside the key or the unknown text is shown as it is and not replaced. Key "status" with text
// "done" gives: Feld „status“: unbekannter Wert „done“.
void failUnknownRaw(const QString& key, const QString& text)
{
    throw JsonDecodeError(QStringLiteral("Feld „%1“: unbekannter Wert „%2“").arg(key, text));
}

// The wording shown for a decision. It differs from folderName for maybe, "Vielleicht" here
// against "Prüfen" there, so the two cannot stand in for each other.
QString overlayLabel(PhotoDecision decision)
{
    // Without a default label, compilers that check switches over enumerations can warn when a new
    // case has no text.
    switch (decision) {
    case PhotoDecision::keep: return QStringLiteral("Behalten");
    case PhotoDecision::maybe: return QStringLiteral("Vielleicht");
    case PhotoDecision::del: return QStringLiteral("Aussortiert");
    }
    return {};
}

// The folder wording of a decision, neither its raw text nor its overlay label: del is "delete" in
// JSON and "Aussortiert" here.
QString folderName(PhotoDecision decision)
{
    switch (decision) {
    case PhotoDecision::keep: return QStringLiteral("Behalten");
    case PhotoDecision::maybe: return QStringLiteral("Prüfen");
    case PhotoDecision::del: return QStringLiteral("Aussortiert");
    }
    return {};
}

QString modeTitle(SortOperationMode mode)
{
    switch (mode) {
    case SortOperationMode::safeCopy: return QStringLiteral("Sicher kopieren");
    case SortOperationMode::moveOriginals: return QStringLiteral("Originale verschieben");
    case SortOperationMode::organizeAndTrash: return QStringLiteral("Aufräumen & Papierkorb");
    }
    return {};
}

QString folderName(PhotoFormatGroup group)
{
    switch (group) {
    case PhotoFormatGroup::jpeg: return QStringLiteral("JPEG");
    case PhotoFormatGroup::raw: return QStringLiteral("RAW");
    case PhotoFormatGroup::other: return QStringLiteral("Andere");
    }
    return {};
}

namespace PhotoFormat {

// Entries are lower case and without a dot, the form classify compares with. The list is built on
// the first call, which C++ makes safe between threads, and the reference stays valid until the
// program ends.
const QStringList& jpegExtensions()
{
    static const QStringList list{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe")};
    return list;
}

const QStringList& rawExtensions()
{
    // Exactly one space between the entries: a doubled one would make split add an empty entry,
    // and classify would then take a name ending in a dot for RAW.
    static const QStringList list = QStringLiteral(
        "3fr arw cr2 cr3 dcr dng erf fff iiq kdc mef mos mrw nef nrw orf pef raf raw rw2 rwl sr2 srf srw x3f")
                                        .split(QLatin1Char(' '));
    return list;
}

// Judges by the name alone and never opens the file. "IMG_1.CR2" gives "cr2" and so raw;
// "a.jpg.xmp" gives "xmp" and so other; ".jpg" counts as jpeg, since a leading dot is treated like
// any other.
PhotoFormatGroup classify(const QString& fileNameOrPath)
{
    // Cutting off the folders first keeps a dot in a folder name from counting: "trip.raw/IMG_1"
    // becomes "IMG_1", which has no dot and is other. Without a slash lastIndexOf gives -1, so mid
    // starts at 0 and keeps the whole text.
    const QString name = fileNameOrPath.mid(fileNameOrPath.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return PhotoFormatGroup::other;
    const QString extension = name.mid(dot + 1).toLower();
    if (jpegExtensions().contains(extension))
        return PhotoFormatGroup::jpeg;
    if (rawExtensions().contains(extension))
        return PhotoFormatGroup::raw;
    return PhotoFormatGroup::other;
}

}  // namespace PhotoFormat

void PhotoItem::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("captureDate");
    json.isoDate(captureDate);
    json.key("category");
    json.string(category);
    // An undecided photo has no "decision" key at all, which read turns back into an unset
    // decision.
    if (decision) {
        json.key("decision");
        json.string(toRaw(*decision));
    }
    json.key("fileSize");
    json.integer(std::int64_t(fileSize));
    json.key("formatGroup");
    json.string(toRaw(formatGroup));
    json.key("modificationDate");
    json.isoDate(modificationDate);
    json.key("relativePath");
    json.string(relativePath);
    json.key("sourceURL");
    json.fileUrl(sourceURL);
    json.endObject();
}

// The format group is taken from the JSON and not worked out again from the file name, so a later
// change to the extension lists leaves stored items as they were.
PhotoItem PhotoItem::read(const Json::Object& o)
{
    PhotoItem item;
    item.sourceURL = Json::requireFileUrl(o, "sourceURL");
    item.captureDate = Json::requireIsoDate(o, "captureDate");
    item.formatGroup = requireRaw<PhotoFormatGroup>(o, "formatGroup");
    item.decision = optionalRaw<PhotoDecision>(o, "decision");
    item.category = Json::requireString(o, "category");
    item.fileSize = Json::requireIntegral(o, "fileSize");
    item.modificationDate = Json::requireIsoDate(o, "modificationDate");
    item.relativePath = Json::requireString(o, "relativePath");
    return item;
}

void FileFingerprint::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("fileSize");
    json.integer(std::int64_t(fileSize));
    json.key("modificationDate");
    json.isoDate(modificationDate);
    json.key("relativePath");
    json.string(relativePath);
    json.endObject();
}

FileFingerprint FileFingerprint::read(const Json::Object& o)
{
    // The values are given by position, so they must follow the declaration order of the fields,
    // which is not the key order used by write.
    return FileFingerprint{Json::requireString(o, "relativePath"), Json::requireIntegral(o, "fileSize"),
                           Json::requireIsoDate(o, "modificationDate")};
}

// Hashes the date as milliseconds since the epoch, so one instant given in two time zones, such as
// 12:00 UTC and 14:00 UTC+2, hashes alike, just as QDateTime compares the two as equal.
size_t qHash(const FileFingerprint& key, size_t seed)
{
    return qHashMulti(seed, key.relativePath, key.fileSize, key.modificationDate.toMSecsSinceEpoch());
}

// Device and folder are always written; the other facts appear only when they are known, so a
// missing key means unknown and not empty.
void ResultFolderPlace::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("device");
    json.string(device);
    if (fileSystemType) {
        json.key("fileSystemType");
        json.string(*fileSystemType);
    }
    if (fileSystemUUID) {
        json.key("fileSystemUUID");
        json.string(*fileSystemUUID);
    }
    json.key("folder");
    json.fileUrl(folder);
    if (folderIdentity) {
        // The birth time is written only as part of an identity and comes before the inode just to
        // keep the keys ascending.
        if (folderIdentity->birthNanoseconds) {
            json.key("folderBirth");
            json.integer(std::int64_t(*folderIdentity->birthNanoseconds));
        }
        json.key("folderInode");
        // Written unsigned, unlike the sizes and the birth time, because an inode number may use
        // all 64 bits; read fetches it with requireUInt64 to match.
        json.integer(std::uint64_t(folderIdentity->inode));
    }
    if (markerToken) {
        json.key("markerToken");
        json.string(*markerToken);
    }
    if (mountSource) {
        json.key("mountSource");
        json.string(*mountSource);
    }
    if (pathInFileSystem) {
        json.key("pathInFileSystem");
        json.fileUrl(*pathInFileSystem);
    }
    json.endObject();
}

ResultFolderPlace ResultFolderPlace::read(const Json::Object& o)
{
    ResultFolderPlace place;
    place.device = Json::requireString(o, "device");
    place.fileSystemType = Json::optionalString(o, "fileSystemType");
    place.fileSystemUUID = Json::optionalString(o, "fileSystemUUID");
    place.markerToken = Json::optionalString(o, "markerToken");
    place.mountSource = Json::optionalString(o, "mountSource");
    place.folder = Json::requireFileUrl(o, "folder");
    // The inode decides whether there is an identity. With "folderInode" 42 and no "folderBirth"
    // the identity holds the inode alone; a "folderBirth" without an inode is ignored.
    if (Json::optional(o, "folderInode")) {
        Volumes::FolderIdentity identity;
        identity.inode = Json::requireUInt64(o, "folderInode");
        if (Json::optional(o, "folderBirth"))
            identity.birthNanoseconds = Json::requireInt64(o, "folderBirth");
        place.folderIdentity = identity;
    }
    // The first call only finds out whether the key is given; the conversion to a path is left to
    // requireFileUrl.
    if (Json::optional(o, "pathInFileSystem"))
        place.pathInFileSystem = Json::requireFileUrl(o, "pathInFileSystem");
    return place;
}

void SortOptions::write(JsonWriter& json) const
{
    json.beginObject();
    json.key("destinationRoot");
    json.fileUrl(destinationRoot);
    json.key("eventName");
    json.string(eventName);
    json.key("groupByDate");
    json.boolean(groupByDate);
    json.key("operationMode");
    json.string(toRaw(operationMode));
    json.key("verificationMode");
    json.string(toRaw(verificationMode));
    json.endObject();
}

// All five keys are required, and the two modes must be raw texts of their tables, so options are
// never completed from defaults here.
SortOptions SortOptions::read(const Json::Object& o)
{
    SortOptions options;
    options.destinationRoot = Json::requireFileUrl(o, "destinationRoot");
    options.eventName = Json::requireString(o, "eventName");
    options.groupByDate = Json::requireBool(o, "groupByDate");
    options.operationMode = requireRaw<SortOperationMode>(o, "operationMode");
    options.verificationMode = requireRaw<VerificationMode>(o, "verificationMode");
    return options;
}

// Source and destination are written as plain strings, not as file URLs like PhotoItem::sourceURL,
// and read takes them back the same way. The two methods have to change together.
void ExecutionRecord::write(JsonWriter& json) const
{
    json.beginObject();
    if (destinationPath) {
        json.key("destinationPath");
        json.string(*destinationPath);
    }
    if (errorMessage) {
        json.key("errorMessage");
        json.string(*errorMessage);
    }
    json.key("sourcePath");
    json.string(sourcePath);
    json.key("status");
    json.string(toRaw(status));
    json.key("verifiedSize");
    json.integer(std::int64_t(verifiedSize));
    json.endObject();
}

ExecutionRecord ExecutionRecord::read(const Json::Object& o)
{
    ExecutionRecord record;
    record.sourcePath = Json::requireString(o, "sourcePath");
    record.destinationPath = Json::optionalString(o, "destinationPath");
    record.status = requireRaw<ExecutionActionStatus>(o, "status");
    record.verifiedSize = Json::requireIntegral(o, "verifiedSize");
    record.errorMessage = Json::optionalString(o, "errorMessage");
    return record;
}

// Joins label, scope and count with middle dots: keep, scope "Serie" and 3 files give "Behalten ·
// Serie · 3 Dateien". Only a count of exactly 1 takes the singular, so 0 gives "0 Dateien".
QString DecisionFeedback::title() const
{
    const QString separator = QStringLiteral(" \u00B7 ");
    return overlayLabel(decision) + separator + scopeTitle + separator + QString::number(fileCount) +
           (fileCount == 1 ? QStringLiteral(" Datei") : QStringLiteral(" Dateien"));
}

}  // namespace tavelin
