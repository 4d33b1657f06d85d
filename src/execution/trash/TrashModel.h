#pragma once

// The values of the two-step trash transaction: discarded originals are first copied into a
// safety folder and verified, then, after a second confirmation, moved to the trash one journaled
// step at a time. These plain values are created by prepare, changed by commit, reload and defer,
// stored in the session document (TrashPreparation) and in every line of the trash journal
// (TrashEntry).
//
// JSON form: keys are the field names; absent optional fields are left out, and a missing or null
// optional key reads as absent; unknown keys are ignored; paths are written as absolute file URL
// text, UUIDs in upper case (read in either case). Dates are ISO 8601 text in the session document
// and milliseconds since 1970 (a double, fractions kept) in the journal: see TrashDateCoding.

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/JsonValue.h"
#include "platform/JsonWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tavelin {

enum class TrashDateCoding {
    isoText,       // session document: "2024-06-15T07:05:00Z" (whole seconds)
    milliseconds,  // trash journal: 1718435100123.456
};

// ---------------------------------------------------------------------------------------------
// Error

struct TrashDoubt;

class TrashTransactionError : public std::exception {
public:
    enum class Kind {
        fileUnavailable,
        unsupportedItem,
        multipleHardLinks,
        sourceChanged,
        stagingChanged,
        stagingCollision,
        insufficientStorage,
        unsupportedVolume,
        journalUnavailable,
        transactionNeedsReview,
        receiptInvalid,
        journalCorrupt,
        transactionAlreadyRunning,
    };

    // Detail texts of journalUnavailable.
    static QString journalVolumeDetail();   // "Das Journal muss auf einem lokalen, nicht entfernbaren Volume liegen."
    static QString journalCreateDetail();   // "Datei konnte nicht erstellt werden."
    static QString incompleteFlushDetail(); // "Das Ziellaufwerk bestätigte keinen vollständigen Flush."

    TrashTransactionError(Kind kind, QString payload = {});

    static TrashTransactionError fileUnavailable(const QString& name) { return {Kind::fileUnavailable, name}; }
    static TrashTransactionError unsupportedItem(const QString& name) { return {Kind::unsupportedItem, name}; }
    static TrashTransactionError multipleHardLinks(const QString& name) { return {Kind::multipleHardLinks, name}; }
    static TrashTransactionError journalUnavailable(const QString& detail) { return {Kind::journalUnavailable, detail}; }
    static TrashTransactionError journalCorrupt() { return TrashTransactionError(Kind::journalCorrupt); }
    // The same, naming the journal file (the payload) and what is wrong with it, e.g. "die
    // Prüfsummenkette bricht in Zeile 4 ab".
    static TrashTransactionError journalCorrupt(const QString& journalPath, const QString& reason);
    static TrashTransactionError transactionAlreadyRunning() { return TrashTransactionError(Kind::transactionAlreadyRunning); }
    // receiptInvalid that knows why the receipt does not hold (cause()); its description stays the
    // kind's.
    static TrashTransactionError receiptInvalid(const QString& name, const QString& cause);
    // fileUnavailable for an original the trash refused to take: names the file (the payload) and
    // why, e.g. the drive it lies on no longer attached, or the system's reason.
    static TrashTransactionError trashMoveFailed(const QString& name, const QString& cause);
    // fileUnavailable for the drive the originals lie on, gone from where they were reviewed: names
    // the drive (the payload). Nothing is held in doubt for it; with the drive back it goes on.
    static TrashTransactionError photoDriveGone(const QString& drive);
    // The same for the drive found mounted at another folder (`mountedNow`) than the one its
    // originals were reviewed under (`formerMountPoint`), as a desktop mounts a drive at "…1" when
    // its folder was left behind: says where it is now. With it back there it goes on.
    static TrashTransactionError photoDriveMountedElsewhere(const QString& drive, const QString& mountedNow,
                                                            const QString& formerMountPoint);
    // fileUnavailable for an original missing at its place on a drive that is attached: names the
    // file (the payload) and the folder it lay in. Nothing is held in doubt; with it back it goes on.
    static TrashTransactionError originalMissing(const QString& name, const QString& folder);
    // The same for the folder on the original's way that is missing (the payload), naming the file.
    static TrashTransactionError originalsFolderMissing(const QString& folder, const QString& name);
    // fileUnavailable for a folder of originals found on another drive than the one its photos
    // were reviewed on (another drive mounted there, or the disk beneath a bare mount folder): names
    // the folder (the payload). Nothing is read there; with that drive back it goes on.
    static TrashTransactionError originalsOnAnotherDrive(const QString& folder);
    // transactionNeedsReview at the end of a clean-up that kept what it could not prove safe to
    // remove: names every such file with its cause (the payload is the first name), what the user
    // can look at and what happens next.
    static TrashTransactionError keptForReview(const QList<TrashDoubt>& doubts);
    // unsupportedVolume for a trash folder that cannot be used (a symbolic link, not a folder,
    // someone else's): names the folder (the payload) and why, never a photo.
    static TrashTransactionError unusableTrash(const QString& trashFolder, int errorNumber);
    // unsupportedVolume for a drive whose trash could not be used for another reason: names the
    // drive (the payload) and, where known, the folder and the system's error.
    static TrashTransactionError trashFailedOnDrive(const QString& drive, const std::optional<PosixError>& failure);
    // unsupportedVolume for the drive of the originals that has no room left for its trash (its
    // info files and folders are written there): names that drive (the payload), never the safety
    // storage, which lies elsewhere. Nothing of it is held in doubt; with room made it goes on.
    static TrashTransactionError trashDriveFull(const QString& drive);
    // Whether a system error says that a drive has no room left (full, or the user's quota used up).
    static bool isDriveFull(int errorNumber);

    Kind kind() const { return m_kind; }
    // The file name, volume name, detail or whole message; empty for the two cases without one.
    const QString& payload() const { return m_payload; }
    // The German message shown to the user.
    QString description() const { return m_description; }
    // Why, in one German sentence, where the error knows more than its kind says; else empty.
    const QString& cause() const { return m_cause; }
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const TrashTransactionError& other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    Kind m_kind;
    QString m_payload;
    QString m_description;
    QString m_cause;
    std::string m_what;
};


// ---------------------------------------------------------------------------------------------
// File identity

// A snapshot of one regular file: where it was, its file-system numbers and times, and the
// SHA-256 of its contents. The transaction proves with it that a file is still the one it saw.
// On Linux the document, resource and generation identifiers and the bookmark have no counterpart
// and stay absent; volumeUUID is absent where the volume has none (or it is unknown).
struct FileIdentity {
    QString path;  // standardized absolute path ("." and ".." removed, links not resolved)
    std::optional<QByteArray> bookmarkData;
    std::optional<QString> volumeUUID;
    std::optional<QString> documentIdentifier;
    std::optional<QString> resourceIdentifier;
    std::optional<QString> generationIdentifier;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t statusChangeSeconds = 0;
    std::int64_t statusChangeNanoseconds = 0;
    QString sha256;  // 64 lower-case hex digits
    // Whether the file system keeps a file's inode number from one mount to the next (ext2/3/4,
    // xfs, btrfs, …). FAT, exFAT and FUSE drivers hand them out afresh at every mount: there the
    // number tells a file only within one mount, and a file is known by its drive's UUID, its path,
    // size, times and bytes. What a capture found of the file system it read, not of the file:
    // neither stored nor compared by ==. Every comparison of a stored identity is with one captured
    // then, which tells it afresh.
    bool inodeNumbersKept = true;

    bool operator==(const FileIdentity& other) const;

    // Snapshot of the file at path, without following a final symbolic link. Throws
    // TrashTransactionError (fileUnavailable, unsupportedItem, multipleHardLinks) or PosixError
    // for a read error while hashing. Implemented in FileIdentity.cpp.
    static FileIdentity capture(const QString& path, bool requireSingleLink);
    // The same for the entry `name` of a held folder, read only through its descriptor: whatever is
    // mounted or linked at the folder's path by now, this describes the file in the folder that was
    // opened, on its drive. fromDisk drops the file's cached pages first, so that the hash is of what
    // the disk holds. The volume UUID is left absent: the device number tells the drive.
    static FileIdentity captureIn(const HeldFolder& folder, const QString& name, bool requireSingleLink,
                                  bool fromDisk = false);

    // Whether other describes the same unchanged file: size, both times and the hash always;
    // volume UUID, document and generation identifiers only where both have one; device, inode
    // (and resource identifier where both have one) unless afterRestart. Path, bookmark and link
    // count are never compared. Symmetric.
    bool matches(const FileIdentity& other, bool afterRestart = false) const;
    // The same as matches(other, false) but for the device number: a drive plugged in again gets
    // another one, and the file on it is the same file. For a file reached through a folder whose
    // drive is known otherwise (held, or its UUID), or whose inode and status-change time together
    // with its bytes tell it.
    //
    // The status-change time is not compared here: both sides hold the digest of the bytes, and a
    // file moved out of its folder and back, or renamed and back, changes that time and nothing
    // of the file. The inode number is compared only where both file systems keep it across
    // mounts; elsewhere the path takes its place.
    bool matchesOnAnyDevice(const FileIdentity& other) const;
    // The same inode, where both file systems keep inode numbers across mounts; else true (the
    // numbers tell nothing across a mount there).
    bool sameInodeWhereKept(const FileIdentity& other) const;

    void write(JsonWriter& json) const;
    static FileIdentity read(const Json::Value& value);  // throws JsonDecodeError
};

// ---------------------------------------------------------------------------------------------
// Transaction values

enum class TrashTransactionState {
    planned,
    stagingIntent,
    stagedVerified,
    deferred,
    trashIntent,
    trashedConfirmed,
    cleanupIntent,
    stageCleaned,
    needsReview,
    failed,
};

inline constexpr std::array allTrashTransactionStates{
    TrashTransactionState::planned,        TrashTransactionState::stagingIntent,
    TrashTransactionState::stagedVerified, TrashTransactionState::deferred,
    TrashTransactionState::trashIntent,    TrashTransactionState::trashedConfirmed,
    TrashTransactionState::cleanupIntent,  TrashTransactionState::stageCleaned,
    TrashTransactionState::needsReview,    TrashTransactionState::failed,
};

QString toRaw(TrashTransactionState state);
// The case name back to the state; nullopt for any other text (exact, case-sensitive).
std::optional<TrashTransactionState> trashTransactionStateFromRaw(const QString& raw);

// Proof that an original reached the trash.
struct TrashReceipt {
    QString sourceURL;     // absolute path where the original lay
    QString resultingURL;  // absolute path of the item in the trash
    double movedAt = 0;    // milliseconds since 1970-01-01 UTC, fractions kept
    FileIdentity identity; // of the trashed item, taken right after the move
    // Where the trash's info file says the original came from, as the move wrote it: sourceURL with
    // its folder resolved at that moment. Absent in receipts written before it was kept.
    std::optional<QString> recordedOrigin = std::nullopt;

    bool operator==(const TrashReceipt&) const = default;
    QDateTime movedAtDate() const;
    static double millisecondsOf(const QDateTime& date);
    static double nowMilliseconds();

    void write(JsonWriter& json, TrashDateCoding dates) const;
    static TrashReceipt read(const Json::Value& value, TrashDateCoding dates);
};

// One file of the transaction.
struct TrashEntry {
    QUuid id;
    QUuid groupID;
    QString sourceURL;   // absolute path of the original
    QString stagingURL;  // absolute path of its safety copy
    FileIdentity sourceIdentity;
    std::optional<FileIdentity> stagingIdentity;
    TrashTransactionState state = TrashTransactionState::planned;
    std::optional<TrashReceipt> receipt;
    std::optional<QString> message;

    bool operator==(const TrashEntry&) const = default;

    // The journal encodes every line it writes and every line it checks.
    void write(JsonWriter& json, TrashDateCoding dates) const;
    static TrashEntry read(const Json::Value& value, TrashDateCoding dates);
};

// One entry of a transaction that waits for a person: its file name and why (German sentences).
struct TrashDoubt {
    QString name;
    QString cause;
};

// The entry as its journal leaves it: its message is its cause (one that has none cannot say more
// than that its original's place is not proven).
TrashDoubt doubtOf(const TrashEntry& entry);
// "„A.JPG“ und „B.JPG“: <cause>", one line per distinct cause in the order the causes first appear.
QStringList describeDoubts(const QList<TrashDoubt>& doubts);
// What happens to a session whose transaction has count entries waiting for a person.
QString trashDoubtWaitText(qsizetype count);

// One volume that holds originals, as the confirmation screen shows it.
struct SourceVolumeSummary {
    QString id;  // the volume's UUID text, else its mount path
    QString name;
    QString format;
    bool isLocal = false;
    bool isRemovable = false;

    bool operator==(const SourceVolumeSummary&) const = default;
    // "ext4 · lokal", "exfat · lokal · entfernbar", "nfs4 · Netzwerk"
    QString description() const;

    void write(JsonWriter& json) const;
    static SourceVolumeSummary read(const Json::Value& value);
};

// One prepared transaction of one sort session.
struct TrashPreparation {
    QUuid sessionID;
    QString stagingRoot;  // absolute path of the session's safety folder
    QList<TrashEntry> entries;
    QList<SourceVolumeSummary> sourceVolumes;
    bool sameVolumeAsSource = false;

    bool operator==(const TrashPreparation&) const = default;

    qint64 needsReviewCount() const;
    qint64 totalBytes() const;  // sum of sourceIdentity.size

    void write(JsonWriter& json, TrashDateCoding dates) const;
    static TrashPreparation read(const Json::Value& value, TrashDateCoding dates);  // throws JsonDecodeError
};

}  // namespace tavelin
