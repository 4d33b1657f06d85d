#pragma once

// The durable record of a trash transaction: every intent and every confirmation is appended as
// one line of "<base>/<SESSION-UUID>/trash-v1.jsonl" and flushed to the device before the step it
// describes goes on, so that after a crash or power cut the transaction can be read back and
// nothing is repeated or lost blindly. The file is opened only as a regular file, never through
// a symbolic link and never blocking on a FIFO put in its place. The session folder (the store's)
// is opened once and never made; the session's own folder is made in it, and the journal is
// created, read and appended to only through that folder, held for the object's life.
//
// Line format (one record, canonical JSON as JsonWriter writes it, U+FEFF kept raw, then LF):
//   {"payload":{"entry":{…},"sequence":n,"sessionID":"…","state":"…","timestamp":ms},
//    "previousHash":"<64 hex>","recordHash":"<64 hex>"}
// recordHash = SHA-256 over the 64 ASCII characters of previousHash followed by the payload text;
// the first previousHash is 64 "0". sequence runs 1, 2, 3, … without gaps; blank lines are skipped.
// The reader decodes each payload, encodes it again and hashes that, so members it does not know
// take no part in the check, while any change of a known value breaks the chain.
//
// The verdict is all or nothing: a file that does not end in LF (a cut-off append), a line that
// does not decode, a sequence out of step or a hash that does not match make the whole journal
// journalCorrupt, before every append and every read. The file is never truncated or rewritten.
//
// Between processes: appends hold an exclusive flock on the journal file from the verification to
// the flush, reads a shared one, so a reader never sees half a line of a concurrent append and two
// writers never interleave or chain onto the same predecessor. Within one object a mutex does the
// same for threads. Durability comes before speed: each append checks the whole file and ends with
// fsync.
//
// Checking the whole file does not mean decoding it again every time: the object keeps the exact
// bytes it has already verified (always whole lines) with their records. Each append and each
// read still reads the whole file under the flock, proves with a byte comparison that it begins
// with exactly those bytes, and decodes and hash-checks only the lines after them, continuing the
// chain from the last verified record. The journal only ever grows, so any difference inside the
// verified part (a changed or removed byte, a shortened file) can only come from outside; it makes
// the journal journalCorrupt for this object, and nothing is written, until the file again begins
// with what was verified. A new object (another process, a later run) verifies everything once.
// So every call still covers every byte, and a transaction's journal work grows linearly.

#include "execution/trash/TrashModel.h"
#include "platform/HeldFolder.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavelin {

class DurableTrashJournal {
public:
    static constexpr const char* fileName = "trash-v1.jsonl";

    struct VolumeFlags {
        bool isLocal = false;
        bool isRemovable = true;
    };
    // Reads a folder's volume flags; may throw PosixError. Replaceable for tests.
    using VolumeProbe = std::function<VolumeFlags(const QString& folder)>;
    static VolumeFlags probeVolume(const QString& folder);

    // One verified line.
    struct Record {
        qint64 sequence = 0;
        double timestamp = 0;  // milliseconds since 1970
        QUuid sessionID;
        TrashTransactionState state = TrashTransactionState::planned;
        TrashEntry entry;
        QString previousHash;
        QString recordHash;

        bool operator==(const Record&) const = default;
    };

    // "<base>/<SESSION-UUID>/trash-v1.jsonl".
    static QString journalPath(const QString& baseDirectory, const QUuid& sessionID);

    // Opens the session's journal, creating its folder and an empty file when missing (each new
    // folder and the file made durable). The session folder itself is never made: one that is not
    // there is journalUnavailable, naming it. Throws PosixError when the folder cannot be made or
    // examined, journalUnavailable when it lies on a network or removable volume or the file cannot
    // be created or flushed. An existing file is not read here.
    DurableTrashJournal(const QString& baseDirectory, const QUuid& sessionID, VolumeProbe probe = probeVolume);

    const QString& path() const { return m_path; }

    // Verifies the whole journal, then appends one chained line and flushes it. Throws
    // journalCorrupt (nothing written), the read's PosixError (the file is never created here),
    // journalUnavailable (open or flush refused) or a write's PosixError.
    void append(TrashTransactionState state, const TrashEntry& entry, const QUuid& sessionID);

    // All records in file order, verified. Throws journalCorrupt or the read's PosixError.
    QList<Record> records();

    // The latest entry written for each entry id (the entry as stored, with its own state).
    std::map<QUuid, TrashEntry> latestEntries();

    // The canonical payload text and the record hash of one line; exposed so tools and tests can
    // write and check lines the way the journal does.
    static std::string payloadText(qint64 sequence, double timestamp, const QUuid& sessionID, TrashTransactionState state,
                                   const TrashEntry& entry);
    static QString recordHash(const QString& previousHash, const std::string& payloadText);

private:
    // Reads the whole file from fd and verifies it against what this object verified before; see
    // above. Called with m_mutex held.
    const QList<Record>& readAndVerify(int fd);
    // The journal opened for reading through the held folder, refused unless a regular file.
    UniqueFd openForReading() const;

    QString m_path;
    HeldFolder m_folder;  // the session's own folder, where the journal lies
    std::mutex m_mutex;
    QByteArray m_verifiedBytes;     // a prefix of the file, ending after a line feed (or empty)
    QList<Record> m_verifiedRecords; // the records of m_verifiedBytes, in file order
    std::unique_ptr<char[]> m_readBlock;
};

}  // namespace tavelin
