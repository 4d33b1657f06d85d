#pragma once

// The photo model shared by the whole application: closed value sets with their stored raw
// texts, and the plain records that flow between scanner, review, planner, executor and screens.
// Paths are absolute local paths in memory; the stored formats write them as file URLs.

#include "photo/KeyedTable.h"
#include "platform/Json.h"
#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"
#include "platform/Volumes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace tavelin {

enum class PhotoDecision { keep, maybe, del };  // raw value "delete" (a C++ keyword)
enum class FormatReviewChoice { jpeg, raw, both };
enum class PhotoFormatGroup { jpeg, raw, other };
enum class SortOperationMode { safeCopy, moveOriginals, organizeAndTrash };
enum class VerificationMode { fileSize, sha256 };
enum class TransferMode { copy, move };
enum class DiscardHandling { keepInFolder, moveToTrash };
enum class SortPhase { preparing, copying, verifying, moving, trashing, finished };
enum class ExecutionActionStatus { pending, completed, skipped, failed };
enum class AppRoute { welcome, scanning, setup, reviewing, confirmation, trashStaging, trashConfirmation, executing, completed };

// Raw values: exact, case-sensitive texts; canonically equivalent Unicode forms count as equal.
QString toRaw(PhotoDecision value);
QString toRaw(FormatReviewChoice value);
QString toRaw(PhotoFormatGroup value);
QString toRaw(SortOperationMode value);
QString toRaw(VerificationMode value);
QString toRaw(TransferMode value);
QString toRaw(DiscardHandling value);
QString toRaw(SortPhase value);
QString toRaw(ExecutionActionStatus value);
QString toRaw(AppRoute value);

template <typename E>
std::optional<E> fromRaw(const QString& raw);

template <> std::optional<PhotoDecision> fromRaw<PhotoDecision>(const QString& raw);
template <> std::optional<FormatReviewChoice> fromRaw<FormatReviewChoice>(const QString& raw);
template <> std::optional<PhotoFormatGroup> fromRaw<PhotoFormatGroup>(const QString& raw);
template <> std::optional<SortOperationMode> fromRaw<SortOperationMode>(const QString& raw);
template <> std::optional<VerificationMode> fromRaw<VerificationMode>(const QString& raw);
template <> std::optional<TransferMode> fromRaw<TransferMode>(const QString& raw);
template <> std::optional<DiscardHandling> fromRaw<DiscardHandling>(const QString& raw);
template <> std::optional<SortPhase> fromRaw<SortPhase>(const QString& raw);
template <> std::optional<ExecutionActionStatus> fromRaw<ExecutionActionStatus>(const QString& raw);
template <> std::optional<AppRoute> fromRaw<AppRoute>(const QString& raw);

// Reads an enumeration stored as its raw text; an unknown text fails the enclosing document
// (throws JsonDecodeError). Works for every enumeration with a fromRaw specialization.
[[noreturn]] void failUnknownRaw(const QString& key, const QString& text);
template <typename E>
E requireRaw(const Json::Object& object, std::string_view key)
{
    const QString text = Json::requireString(object, key);
    const auto value = fromRaw<E>(text);
    if (!value)
        failUnknownRaw(QString::fromLatin1(key.data(), qsizetype(key.size())), text);
    return *value;
}
// A missing key or null gives no value.
template <typename E>
std::optional<E> optionalRaw(const Json::Object& object, std::string_view key)
{
    const auto text = Json::optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto value = fromRaw<E>(*text);
    if (!value)
        failUnknownRaw(QString::fromLatin1(key.data(), qsizetype(key.size())), *text);
    return value;
}

// Whether a number is a case of its enumeration. Each is a switch over every case without a
// default, so a case added to an enumeration and missing here is named by the compiler (-Wswitch,
// an error in the test build); the value lists, the raw-name tables and every array indexed by a
// case are sized and checked from these at compile time, so none of them can silently fall short.
constexpr bool isCase(PhotoDecision value)
{
    switch (value) {
    case PhotoDecision::keep:
    case PhotoDecision::maybe:
    case PhotoDecision::del: return true;
    }
    return false;
}
constexpr bool isCase(FormatReviewChoice value)
{
    switch (value) {
    case FormatReviewChoice::jpeg:
    case FormatReviewChoice::raw:
    case FormatReviewChoice::both: return true;
    }
    return false;
}
constexpr bool isCase(PhotoFormatGroup value)
{
    switch (value) {
    case PhotoFormatGroup::jpeg:
    case PhotoFormatGroup::raw:
    case PhotoFormatGroup::other: return true;
    }
    return false;
}
constexpr bool isCase(SortOperationMode value)
{
    switch (value) {
    case SortOperationMode::safeCopy:
    case SortOperationMode::moveOriginals:
    case SortOperationMode::organizeAndTrash: return true;
    }
    return false;
}
constexpr bool isCase(VerificationMode value)
{
    switch (value) {
    case VerificationMode::fileSize:
    case VerificationMode::sha256: return true;
    }
    return false;
}
constexpr bool isCase(TransferMode value)
{
    switch (value) {
    case TransferMode::copy:
    case TransferMode::move: return true;
    }
    return false;
}
constexpr bool isCase(DiscardHandling value)
{
    switch (value) {
    case DiscardHandling::keepInFolder:
    case DiscardHandling::moveToTrash: return true;
    }
    return false;
}
constexpr bool isCase(SortPhase value)
{
    switch (value) {
    case SortPhase::preparing:
    case SortPhase::copying:
    case SortPhase::verifying:
    case SortPhase::moving:
    case SortPhase::trashing:
    case SortPhase::finished: return true;
    }
    return false;
}
constexpr bool isCase(ExecutionActionStatus value)
{
    switch (value) {
    case ExecutionActionStatus::pending:
    case ExecutionActionStatus::completed:
    case ExecutionActionStatus::skipped:
    case ExecutionActionStatus::failed: return true;
    }
    return false;
}
constexpr bool isCase(AppRoute value)
{
    switch (value) {
    case AppRoute::welcome:
    case AppRoute::scanning:
    case AppRoute::setup:
    case AppRoute::reviewing:
    case AppRoute::confirmation:
    case AppRoute::trashStaging:
    case AppRoute::trashConfirmation:
    case AppRoute::executing:
    case AppRoute::completed: return true;
    }
    return false;
}

// The number of cases of an enumeration with an isCase, its cases numbered 0, 1, … (the stored
// names, the QML mirrors and the arrays indexed by a case all rely on that numbering).
template <typename E>
constexpr size_t caseCount()
{
    size_t count = 0;
    while (isCase(E(count)))
        ++count;
    return count;
}

// Whether a value list holds every case of its enumeration once, in declaration order.
template <typename E, size_t N>
constexpr bool listsEveryCase(const std::array<E, N>& list)
{
    if (N != caseCount<E>())
        return false;
    for (size_t i = 0; i < N; ++i)
        if (list[i] != E(i))
            return false;
    return true;
}

// Every case of an enumeration with an isCase, in declaration order: the list a table keyed by
// the enumeration's values is checked against (hasOneRowPerValue<everyCase<E>, table>).
template <typename E>
inline constexpr std::array<E, caseCount<E>()> everyCase = [] {
    std::array<E, caseCount<E>()> cases{};
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i] = E(i);
    return cases;
}();

// The lists of all cases, in declaration order, where the model offers them. Walk these (or size
// an array by their size()) rather than naming the cases one by one.
inline constexpr std::array allPhotoDecisions{PhotoDecision::keep, PhotoDecision::maybe, PhotoDecision::del};
inline constexpr std::array allFormatReviewChoices{FormatReviewChoice::jpeg, FormatReviewChoice::raw, FormatReviewChoice::both};
inline constexpr std::array allSortOperationModes{SortOperationMode::safeCopy, SortOperationMode::moveOriginals,
                                                  SortOperationMode::organizeAndTrash};
inline constexpr std::array allVerificationModes{VerificationMode::fileSize, VerificationMode::sha256};
inline constexpr std::array allTransferModes{TransferMode::copy, TransferMode::move};
inline constexpr std::array allDiscardHandlings{DiscardHandling::keepInFolder, DiscardHandling::moveToTrash};
// A case left out of its list stops the build naming it (see KeyedTable.h), before the order is checked.
static_assert(hasOneRowPerValue<everyCase<PhotoDecision>, allPhotoDecisions>());
static_assert(hasOneRowPerValue<everyCase<FormatReviewChoice>, allFormatReviewChoices>());
static_assert(hasOneRowPerValue<everyCase<SortOperationMode>, allSortOperationModes>());
static_assert(hasOneRowPerValue<everyCase<VerificationMode>, allVerificationModes>());
static_assert(hasOneRowPerValue<everyCase<TransferMode>, allTransferModes>());
static_assert(hasOneRowPerValue<everyCase<DiscardHandling>, allDiscardHandlings>());
static_assert(listsEveryCase(allPhotoDecisions), "allPhotoDecisions must list every PhotoDecision in order");
static_assert(listsEveryCase(allFormatReviewChoices), "allFormatReviewChoices must list every FormatReviewChoice");
static_assert(listsEveryCase(allSortOperationModes), "allSortOperationModes must list every SortOperationMode");
static_assert(listsEveryCase(allVerificationModes), "allVerificationModes must list every VerificationMode");
static_assert(listsEveryCase(allTransferModes), "allTransferModes must list every TransferMode");
static_assert(listsEveryCase(allDiscardHandlings), "allDiscardHandlings must list every DiscardHandling");

// German labels.
QString overlayLabel(PhotoDecision decision);   // "Behalten", "Vielleicht", "Aussortiert"
QString folderName(PhotoDecision decision);     // "Behalten", "Prüfen", "Aussortiert"
QString folderName(PhotoFormatGroup group);     // "JPEG", "RAW", "Andere"
// The mode's title, as the setup card, the run screens and the written report name it.
QString modeTitle(SortOperationMode mode);      // "Sicher kopieren", "Originale verschieben", …

namespace PhotoFormat {
// The lower-case extension sets.
const QStringList& jpegExtensions();  // 3 entries
const QStringList& rawExtensions();   // 25 entries
// Classifies a file name or path by its last extension, lower-cased.
PhotoFormatGroup classify(const QString& fileNameOrPath);
}  // namespace PhotoFormat

// One scanned photo file. Its identity is sourceURL (an absolute local path).
struct PhotoItem {
    QString sourceURL;
    QDateTime captureDate;
    PhotoFormatGroup formatGroup = PhotoFormatGroup::other;
    std::optional<PhotoDecision> decision;
    QString category;
    qint64 fileSize = 0;
    QDateTime modificationDate;
    QString relativePath;

    const QString& id() const { return sourceURL; }
    bool operator==(const PhotoItem&) const = default;

    // Stored form: {"captureDate","category","decision"?,"fileSize","formatGroup",
    // "modificationDate","relativePath","sourceURL"}; the path as a file URL.
    void write(JsonWriter& json) const;
    static PhotoItem read(const Json::Object& object);  // throws JsonDecodeError
};

// The capture-date cache key.
struct FileFingerprint {
    QString relativePath;
    qint64 fileSize = 0;
    QDateTime modificationDate;

    bool operator==(const FileFingerprint&) const = default;
    // Stored form: {"fileSize","modificationDate","relativePath"}.
    void write(JsonWriter& json) const;
    static FileFingerprint read(const Json::Object& object);  // throws JsonDecodeError
};
size_t qHash(const FileFingerprint& key, size_t seed = 0);

// A folder and the file system it lay on when the session took note of it: the base the user chose
// for the result folder (recorded with the choice), and the result folder a run of the session made
// (recorded before the first file is touched). The file system is the st_dev and, when known, the
// UUID of Volumes::FileSystemPlace; the folder's path on it and its identity (inode and birth
// time; for a base not made yet, those of the folder it will be made in) find it again where the
// drive is mounted elsewhere or plugged in again without a UUID (its device number changed). A file
// system without a UUID is also told by its type and mount source (a share's server and path),
// never by its device number alone: the system hands that to the next drive or share. Runs write only there: the folder gone (moved, renamed, deleted, or its
// drive pulled, which leaves the empty mount folder on the disk beneath) or one of that name on
// another file system is refused, never made anew.
struct ResultFolderPlace {
    QString folder;  // absolute path
    QString device;  // "<major>:<minor>"
    std::optional<QString> fileSystemUUID;
    std::optional<QString> pathInFileSystem;  // absolute from the file system's root
    std::optional<Volumes::FolderIdentity> folderIdentity;
    std::optional<QString> fileSystemType = std::nullopt;  // "ext4", "nfs4", … as the mount table lists it
    std::optional<QString> mountSource = std::nullopt;     // "/dev/sdb1", "server:/share", … likewise
    // The token the result folder's marker carries, written when the folder was made: what tells
    // the folder where neither a UUID nor a birth time tells its drive.
    std::optional<QString> markerToken = std::nullopt;

    bool operator==(const ResultFolderPlace&) const = default;
    // Stored form: {"device","fileSystemType"?,"fileSystemUUID"?,"folder","folderBirth"?,"folderInode"?,
    // "markerToken"?,"mountSource"?,"pathInFileSystem"?}; the folder and its path on the file system as file URLs, the
    // birth in nanoseconds since the epoch. Older files have only some of them and read as places
    // without the rest.
    void write(JsonWriter& json) const;
    static ResultFolderPlace read(const Json::Object& object);  // throws JsonDecodeError
};

// The settings of one run. destinationRoot is the run's result folder.

struct SortOptions {
    QString destinationRoot;
    QString eventName;
    bool groupByDate = true;
    SortOperationMode operationMode = SortOperationMode::safeCopy;
    VerificationMode verificationMode = VerificationMode::fileSize;
    // Where an earlier run of the session made destinationRoot; the storage check and the run
    // refuse when it is no longer there. Not part of the stored options: the session keeps it.
    std::optional<ResultFolderPlace> madeResultFolder;
    // The base destinationRoot lies in, where the user chose it; before the first run made the
    // folder, the storage check and the run refuse when the base lies on another file system now.
    // Not part of the stored options either.
    std::optional<ResultFolderPlace> chosenBase;
    // The photo folder and the drive its photos were reviewed on: the trash takes originals only
    // from there. Not part of the stored options either.
    std::optional<ResultFolderPlace> photoFolder;

    // Stored form: {"destinationRoot","eventName","groupByDate","operationMode","verificationMode"};
    // the folder as a file URL.
    void write(JsonWriter& json) const;
    static SortOptions read(const Json::Object& object);  // throws JsonDecodeError
};

// The outcome of one planned action of a run.
struct ExecutionRecord {
    QString sourcePath;
    std::optional<QString> destinationPath;
    ExecutionActionStatus status = ExecutionActionStatus::pending;
    qint64 verifiedSize = 0;
    std::optional<QString> errorMessage;

    bool operator==(const ExecutionRecord&) const = default;
    // Stored form: {"destinationPath"?,"errorMessage"?,"sourcePath","status","verifiedSize"}.
    void write(JsonWriter& json) const;
    static ExecutionRecord read(const Json::Object& object);  // throws JsonDecodeError
};

struct SortProgress {
    SortPhase phase = SortPhase::preparing;
    qint64 completedFiles = 0;
    qint64 totalFiles = 0;
    qint64 completedBytes = 0;
    qint64 totalBytes = 0;
    QString currentFilename;
    double bytesPerSecond = 0;

    bool operator==(const SortProgress&) const = default;
};

struct SortResult {
    qint64 organizedCount = 0;
    qint64 skippedCount = 0;
    qint64 pendingCount = 0;
    qint64 trashedCount = 0;
    qint64 retainedDiscardCount = 0;
    qint64 untouchedCount = 0;
    QStringList errors;
    QList<ExecutionRecord> records;
};

struct StorageEstimate {
    qint64 requiredBytes = 0;
    qint64 reserveBytes = 0;
    std::optional<qint64> availableBytes;
    bool sameVolumeMove = false;
    bool isSufficient = false;
    QString message;

    bool operator==(const StorageEstimate&) const = default;
};

struct DecisionFeedback {
    QUuid id;
    PhotoDecision decision = PhotoDecision::keep;
    QString scopeTitle;
    qint64 fileCount = 0;

    bool operator==(const DecisionFeedback&) const = default;
    // "Behalten · JPEG + RAW · 2 Dateien"
    QString title() const;
};

// One motif of the review: one file, or a JPEG and its RAW partner (JPEG first).
//
// The pairing key is built from the composed (NFC) name before it is lower-cased, so a name
// written with a decomposed "ü" (a card read on a Mac) pairs with its composed twin, as the
// capture-date pipeline's partner key does. build() computes every key once; a file of another
// type that shares a pair's key (only a hand-made session can hold one) stays a motif of its own
// rather than taking the pair's place, where it would be lost.
struct ReviewGroup {
    QString id;
    QStringList memberURLs;
    QString previewURL;

    bool operator==(const ReviewGroup&) const = default;

    // Motifs in review order. Pairs only with the choice `both`.
    static QList<ReviewGroup> build(const QList<PhotoItem>& photos, std::optional<FormatReviewChoice> choice);
    // Lower-cased folder of relativePath, "|", lower-cased file name without its last extension.
    static QString pairingKey(const PhotoItem& photo);
};

}  // namespace tavelin
