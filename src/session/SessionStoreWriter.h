#pragma once

// The session store's writer: journal and execution-log appends and their numbering, snapshot
// writes and their order, and what the store knows each session file holds as it left or read it
// (the watch that tells a file lost, emptied or written over, and the digests that tell another
// process's continuation). Internal to src/session; SessionStore owns one and orders the locks
// (see SessionStore.h).

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "session/SessionEvent.h"
#include "session/SessionStore.h"
#include "session/SessionStoreFolder.h"
#include "session/SortSession.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace tavelin {

namespace sessionfiles {
struct DecodedJournal;
}

class SessionStoreWriter {
public:
    SessionStoreWriter(SessionStoreFolder& folder, SessionStore::ChangeTime changeTime);

    // See the operations of the same names on SessionStore. Each takes the locks it needs.
    void saveSnapshot(const SortSession& session);  // stamped
    qint64 append(SessionEvent::Kind kind, const QStringList& sourcePaths, std::optional<PhotoDecision> decision,
                  std::optional<QString> category, qint64 currentIndex, qint64 after, const QUuid& sessionID);
    qint64 appendExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID);
    bool sessionFilesIntact(const QUuid& sessionID);
    void goOnInContinuation(const QUuid& sessionID);
    qint64 highestJournalSequence(const QUuid& sessionID);

    // Whether the folder open at `directory` holds nothing except this store's own files as it
    // left them (asked by the folder before it takes its claim back). Takes m_identityMutex.
    bool holdsOnlyOwnFiles(int directory) const;

    // --- What the lookup tells the writer it read (the lookup holds both operation locks) ---

    // Both operation locks, snapshot and journal, taken together: a lookup reads the files whole
    // while nothing is written.
    std::scoped_lock<std::mutex, std::mutex> lockSnapshotsAndJournal()
    {
        return std::scoped_lock(m_snapshotMutex, m_journalMutex);
    }
    // Numbers handed out before a lost claim may have been taken by another process too: forgotten,
    // so the next ones follow what the files hold. Under m_journalMutex.
    void forgetNumbers() { m_sequences.clear(); }
    // What this store saw of the journals before is superseded by what a lookup reads now.
    // Takes m_identityMutex.
    void forgetJournalsSeen();
    // A snapshot read (or written): its file, mark, last bytes and digest. Takes m_identityMutex.
    void noteSnapshot(const QUuid& sessionID, const struct stat& status, const QByteArray& bytes);
    // No line is numbered at or below what a snapshot read holds. Takes m_identityMutex.
    void raiseFloor(const QUuid& sessionID, qint64 sequence);
    // No journal is a state seen too: one that appears later holding lines is another process's.
    // Takes m_identityMutex.
    void noteJournalMissing(const QUuid& sessionID);
    // A journal the lookup read whole and replayed up to `highest`. Under m_journalMutex; takes
    // m_identityMutex.
    void noteJournalReplayed(const QUuid& sessionID, qint64 highest, const struct stat& status, const QByteArray& bytes,
                             const sessionfiles::DecodedJournal& decoded, qint64 snapshotSequence,
                             std::shared_ptr<UniqueFd> held);
    // Whether the session was found continued elsewhere. Takes m_identityMutex.
    bool continuedElsewhere(const QUuid& sessionID) const;
    // This store wrote or read a snapshot of the session with exactly these bytes.
    bool knowsSnapshot(const QUuid& sessionID, const QByteArray& bytes) const;
    // The lines this store wrote or read beyond the number up to which the other's files hold what
    // it knew (their digests by number): found in the journal at the path, they are this store's
    // own, never the other's continuation. Takes m_identityMutex.
    QHash<qint64, size_t> ownLinesBeyondShared(const QUuid& sessionID) const;
    // True when the session's snapshot and journal are as this store last read them as the other's
    // continuation (nothing more of the other's has come since). Takes m_identityMutex.
    bool continuationAsRead(const QUuid& sessionID);
    // The session read anew as another process left it (readContinuation): known from here on as
    // read, its journal (none where `journal` is empty) with it. Returns the number up to which the
    // other's files held what this store knew. Under both operation locks; takes m_identityMutex.
    struct JournalRead {
        struct stat status {};
        QByteArray bytes;
        const sessionfiles::DecodedJournal* decoded = nullptr;
        std::shared_ptr<UniqueFd> held;
    };
    qint64 noteContinuationRead(const QUuid& sessionID, const struct stat& snapshotStatus,
                                const QByteArray& snapshotBytes, qint64 snapshotSequence, qint64 replayedHighest,
                                std::optional<JournalRead> journal);

    // Test seam, see SessionStore::setBeforeWriteForTesting.
    void setBeforeWriteForTesting(std::function<void(const QString& name)> hook) { m_beforeWrite = std::move(hook); }

private:
    using FileIdentity = sessionfiles::FileIdentity;
    // What this store last left in a file: its length and change time (st_ctim, nanoseconds). Any
    // write, cut or rename by anyone else changes the time, at whatever length it leaves.
    struct FileMark {
        qint64 size = 0;
        qint64 changed = 0;
        bool operator==(const FileMark&) const = default;
    };
    // What the store knows a journal holds as it left or read it: its length and change time, its
    // last bytes (a write in the same tick of a coarse clock leaves the time as it was), and the
    // digest of its whole content, continued with each line the store appends. The digest is read
    // back only where length and change time cannot tell: where the store's own last write left
    // the change time as it was (a coarse clock), a write of the same length before the last bytes
    // within that tick changes neither.
    struct JournalLeft {
        FileMark mark;
        QByteArray tail;
        std::optional<size_t> digest;  // none when the file could not be read whole
        bool coarseClock = false;
    };
    struct LoggedCompletions;

    // The status of a file as this store keeps its marks (the change time through the seam).
    FileMark markOf(const struct stat& status) const;
    // Throws snapshotMissing when a snapshot this store wrote or read for the session is no longer
    // the file at its path, or not as this store left it; continuedElsewhere when the file there
    // holds lines this store never saw. Called with m_journalMutex held.
    void requireSnapshot(const QUuid& sessionID);
    // True when the file at the snapshot's path is the one this store last wrote or read, as it
    // left it, or when it has seen none of the session.
    bool snapshotAsLeft(const QUuid& sessionID);
    // Throws snapshotMissing when the journal holds lines no snapshot holds and is no longer the
    // file this store left (or read) at its path, or not as it left it. Called with m_journalMutex held.
    void requireJournal(const QUuid& sessionID);
    // Notes a line this store appended. `asLeft`: the journal was found as the store left it right
    // before, so its digest is continued with the line alone; else the file is read once.
    void noteJournal(const QUuid& sessionID, const DurableIO::AppendedFile& file, qint64 sequence,
                     const QByteArray& line, bool asLeft);
    // Notes a journal this store read whole (its status and bytes, decoded), lines beyond the
    // snapshot's number watched as if this store had written them. Under m_identityMutex.
    void noteJournalRead(const QUuid& sessionID, const struct stat& status, const QByteArray& bytes,
                         const sessionfiles::DecodedJournal& decoded, qint64 snapshotSequence,
                         std::shared_ptr<UniqueFd> held);
    // True when the open file with this status holds what `left` says (see JournalLeft). A file
    // whose change time alone moved is told by its digest, and known by that time from then on.
    // Takes m_identityMutex.
    bool journalAsLeft(const QUuid& sessionID, int fd, const struct stat& status, const JournalLeft& left);
    // Throws continuedElsewhere when the journal holds a line this store neither wrote nor read: a
    // line at a number it knows that differs from the one it knows there, or one at a number it
    // knows no line of beyond the snapshot it knows. True when the journal is as the store left or
    // read it. Called with m_journalMutex held.
    bool requireJournalAsSeen(const QUuid& sessionID);
    // The same for a snapshot at the path that is not the one this store last wrote or read: a
    // document of the session holding events that is no copy of a snapshot this store wrote or read
    // was written by another process that went on with it (its journal may be gone, its lines
    // folded in), whatever its number.
    void refuseSnapshotOfAnother(const QUuid& sessionID);
    qint64 nextSequence(const QUuid& sessionID, qint64 after);
    // What every append does first, under m_journalMutex: the folder claimed, the session's files
    // found as this store knows them (asLeft: the journal as it left it), and the next number taken.
    struct PreparedAppend {
        std::shared_ptr<SessionStoreFolder::Claim> folder;
        bool asLeft = false;
        qint64 sequence = 0;
    };
    PreparedAppend prepareAppend(const QUuid& sessionID, qint64 after);
    void writeSnapshotNamed(const SortSession& session);
    qint64 appendLocked(SessionEvent::Kind kind, const QStringList& sourcePaths, std::optional<PhotoDecision> decision,
                        std::optional<QString> category, qint64 currentIndex, qint64 after, const QUuid& sessionID);
    qint64 appendExecutionLocked(const ExecutionRecord& record, qint64 after, const QUuid& sessionID);
    // Read through the session folder held open at `folder`.
    LoggedCompletions readCompletions(const QUuid& sessionID, int folder) const;
    // The highest event number a snapshot of the session on disk was seen to hold (written or
    // read here, or found in place of the one this store knew): no line is numbered at or below it.
    void raiseFloorToSnapshotOnDisk(const QUuid& sessionID);

    SessionStoreFolder& m_folder;
    const SessionStore::ChangeTime m_changeTime;

    mutable std::mutex m_identityMutex;  // what the store knows each file holds: the members up to m_floorSources
    // Per session, the snapshot file this store last wrote or read, as it left it.
    struct KnownSnapshot {
        FileIdentity file;
        // Its length and change time then: the store replaces a snapshot whole, never in place, so
        // another length or time at the same file is someone else's write or cut.
        FileMark mark;
        QByteArray tail;  // its last bytes then (see tailOf)
        // The digests of every snapshot of the session this store wrote or read: one of them back at
        // the path is a copy of what this store knows, not another process's continuation.
        QSet<size_t> digests;
    };
    QHash<QUuid, KnownSnapshot> m_snapshots;
    // Per session, its journal as this store last left or read it: the file, what it held (kept
    // beside a snapshot too), and the highest number in it; one record serves both checks on it.
    struct KnownJournal {
        FileIdentity file;
        JournalLeft left;
        qint64 highest = 0;
        // Its lines, for telling another process's continuation (requireJournalAsSeen): a session is
        // known by its content, so the digest of the line at each number this store wrote or read
        // tells another process's line at that number, whatever the highest number. None once a
        // lookup superseded them, until the journal is read or written again.
        struct Lines {
            bool endsWithLine = true;  // no unfinished last line: an appended line continues the digest
            QHash<qint64, size_t> digests;
            // Once the lines read are another process's continuation: the lines this store wrote or
            // read as its own before, and those it appended since (none while `digests` are its own).
            std::optional<QHash<qint64, size_t>> own;
        };
        std::optional<Lines> lines;
        // Watched while it holds lines no snapshot on disk holds (requireJournal): the file held
        // open, none when another file stood at the path the moment after the write, or it is gone
        // since.
        bool watched = false;
        std::shared_ptr<UniqueFd> held;
        // A journal seen missing: no file and no line, so one that appears later holding lines is
        // another process's.
        static KnownJournal missing()
        {
            KnownJournal journal;
            journal.lines.emplace();
            return journal;
        }
    };
    QHash<QUuid, KnownJournal> m_journals;
    // The sessions whose journal was found to hold lines of another process: refused until a lookup.
    QSet<QUuid> m_continuedElsewhere;
    // Per session found continued elsewhere: the highest number up to which the other process's
    // files hold what this store knows (0 where only a snapshot told it).
    QHash<QUuid, qint64> m_sharedUpTo;
    QHash<QUuid, qint64> m_snapshotFloor;  // see raiseFloorToSnapshotOnDisk
    struct FloorSource {
        FileIdentity file;
        qint64 size = 0;
        qint64 modified = 0;  // nanoseconds
        bool operator==(const FloorSource&) const = default;
    };
    QHash<QUuid, FloorSource> m_floorSources;  // the snapshot files the floor was last read from

    std::mutex m_journalMutex;  // appends, numbering
    QHash<QUuid, qint64> m_sequences;
    QHash<QUuid, qint64> m_replayedHighest;  // highest number in a journal the lookup replayed
    // Per session, read once when a run first confirms a file as skipped: the sources whose
    // completion is journaled, and the "<source> -> <destination>" texts of the log's completed
    // lines. Kept current by this store's own appends.
    struct LoggedCompletions {
        QSet<QString> journaled;
        QSet<QString> logged;
    };
    QHash<QUuid, LoggedCompletions> m_loggedCompletions;

    std::mutex m_snapshotMutex;  // snapshot writes and their order
    QHash<QUuid, quint64> m_snapshotRevisions;

    std::function<void(const QString& name)> m_beforeWrite;
};

}  // namespace tavelin
