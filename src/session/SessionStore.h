#pragma once

// The session directory: per session a snapshot (<UUID>.session.json), an append-only event
// journal (<UUID>.events.jsonl) and a human-readable execution log (<UUID>.execution.log).
//
// One store serves the whole process. Its operations run one at a time: the synchronous calls
// are serialized by locks, and the asynchronous ones run in call order on the store's own worker
// threads (one for journal work, one for snapshots, so a large snapshot never delays the next
// decision) and hand their results back as futures.
//
// The folder is made with mode 0700 and the files with 0600: they name the user's private photos.
// The claim on ".sessions.lock" (O_NOFOLLOW, O_CLOEXEC) is shared by every store of the process
// on that folder through a process-wide table. Journal and log appends go through
// DurableIO::appendLine (O_APPEND under an exclusive flock, an unfinished last line cut off first,
// synced, cut back to the old length on failure). A journal or log that is not a regular file (a
// link, a folder, a FIFO) is neither replayed nor appended to (SessionStoreError::notRegularFile).
// The execution log writes control characters in its texts as \n, \t, \r or \xNN and a
// backslash as two, so a file name cannot forge a line. Event numbers never wrap: a number with no
// successor (2^63 − 1) is refused in a journal line and in a document.

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Volumes.h"
#include "session/SessionEvent.h"
#include "session/SessionStoreError.h"
#include "session/SortSession.h"

#include <QFuture>
#include <QPromise>
#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace tavelin {

// What a replay found in a journal.
struct JournalReplay {
    qint64 appliedEvents = 0;     // events newer than the snapshot, applied
    qint64 badLines = 0;          // complete lines that could not be decoded, skipped
    bool unterminatedTail = false;  // a last line without "\n": never acknowledged, ignored
    qint64 highestSequence = 0;     // highest sequence among the decodable lines of this session
    qint64 foreignLines = 0;        // lines that name another session (a journal copied over), skipped
};

// What the resume lookup found: the newest unfinished session that could be read whole, and the
// sessions it could not read that would have been offered or are newer than the one offered,
// newest first. Damage to one session never hides another.
struct ResumeLookup {
    std::optional<SortSession> session;
    QList<UnreadableSession> unreadable;
};

// A session another process went on with, read anew as a restart reads it (its snapshot with its
// journal replayed), and the highest number up to which it holds what this store knew of the
// session (0 where only its snapshot told it was another's): this store's lines beyond that number
// are the ones it lacks.
struct SessionContinuation {
    SortSession session;
    qint64 sharedUpTo = 0;
};

namespace sessionfiles {
struct DecodedJournal;
}

class SessionStore {
public:
    // How the lookup reads a snapshot or a journal: the file's bytes, or PosixError. Tests replace
    // it to see a read error that the user running them (root, on CI) would never meet.
    using FileReader = std::function<QByteArray(const QString& path)>;
    // How the lookup reads a file's status without following a link (lstat): 0, or the error
    // number. Tests replace it to see an I/O error where a status is read.
    using StatusReader = std::function<int(const QString& path, struct stat& status)>;
    // The change time (st_ctim, nanoseconds) by which the store knows a session file as it left it.
    // Tests replace it with a clock that never ticks, to see a write within one tick of a coarse one.
    using ChangeTime = std::function<qint64(const struct stat& status)>;

    explicit SessionStore(QString baseDirectory, FileReader readFile = {}, StatusReader readStatus = {},
                          ChangeTime changeTime = {});
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // $XDG_DATA_HOME/Tavelin/Sessions (~/.local/share/Tavelin/Sessions), else ~/Tavelin/Sessions.
    // Creates nothing.
    static QString defaultDirectory();
    // The process-wide store on defaultDirectory(), made on first use.
    static std::shared_ptr<SessionStore> live();

    const QString& baseDirectory() const { return m_baseDirectory; }

    // One process at a time works on a session folder: a process takes an exclusive flock on
    // "<folder>/.sessions.lock" and keeps it while any store of the process uses that folder (the
    // live store: for the process's life). Writing operations claim the folder themselves; the
    // application claims it at start to refuse a second process before it shows anything.
    // Throws SessionStoreError::storeInUse ("Tavelin läuft bereits.") when another process holds
    // it, SessionStoreError::folderInTheWay
    // when a folder stands at the lock file's path, PosixError when the folder cannot be made or
    // the lock file not opened. A lock dies with its process, so a crashed holder never blocks.
    // Reading operations need no claim.
    // A store whose lock file went from the folder it claimed (deleted, or another file in its
    // place) has lost the folder for good: another process may have taken it meanwhile, resumed
    // this store's sessions and ended again, so nothing this process still holds in memory may be
    // written over what that process left. Every writing operation then throws
    // SessionStoreError::storeTakenOver while another process holds the folder, and
    // lockFileRemoved or lockFileReplaced when none does, until the lookup (lookUpResumable) has
    // read the sessions anew from disk. A removed or replaced session folder is a new folder: it is claimed
    // anew, and storeTakenOver when another process holds it.
    // The folder is held open from its claim on, and every file is written relative to it, so nothing
    // reaches a folder the path leads to meanwhile; each write looks once at the path (one status)
    // to see that it still leads there. The store knows its folder's drive from its first claim: it
    // never makes the folder anew, nor takes one found at the path, on another file system
    // (SessionStoreError::driveGone naming the drive), until the drive is back.
    void claim();

    // --- Synchronous operations (any thread; one at a time) ---

    // Writes the snapshot atomically, unless a snapshot of the same session with a higher
    // revision was already accepted (then nothing happens, without error). An unstamped session
    // is stamped here, so snapshots handed over in turn are kept in that order. A snapshot another
    // process wrote in place of this store's, holding lines this store never saw, is not written
    // over (SessionStoreError::continuedElsewhere, as append says).
    void saveSnapshot(SortSession session);

    // Appends one decision or category event and returns its sequence number: one more than the
    // highest of this store's last number for the session, `after` and the highest number already
    // in the session's journal. A failed append leaves the journal as it was (or throws
    // JournalStateUncertainError when it could not be restored); its number stays used.
    // A session whose snapshot this store wrote or read is appended to only while that very file
    // (device and inode) is still at the snapshot's path: a removed or replaced session folder, or a
    // deleted snapshot, gives SessionStoreError::snapshotMissing before a number is taken, and the
    // caller saves a fresh snapshot first. A journal without its snapshot is found by no restart.
    // The snapshot must also be as this store left it (its length, change time and last bytes): one
    // emptied, cut or written over in place by anyone else is no longer what this store knows it holds.
    // The journal of such a session is watched alike while it holds lines no snapshot on disk holds
    // (lines this store appended or its lookup replayed): when the file at its path is missing, another file, or
    // not as this store left it (its length, change time or last bytes differ: emptied, cut, written
    // over in place at any length), those lines may be gone, and the append gives snapshotMissing
    // too, so the caller's fresh snapshot takes them in before anything more is acknowledged. A
    // snapshot that holds every line ends the watch.
    // A journal that holds lines this store neither wrote nor read (another process went on with the
    // session while this one was refused, since its claim went, or from a copy of its files, with
    // fewer, as many or more events: a line at a number this store knows that differs from the one
    // it knows there) gives SessionStoreError::continuedElsewhere: its next numbers follow what the
    // journal holds, and nothing is appended for the session until it has been read anew (the
    // lookup, or readContinuation). So does a snapshot of the session holding events in place of
    // the one this store wrote or read, unless it is a copy of one this store wrote or read (the
    // other process quit and its journal went, or it was never read here), and no snapshot is
    // written over it: saveSnapshot refuses the same.
    qint64 append(SessionEvent::Kind kind, const QStringList& sourcePaths, std::optional<PhotoDecision> decision,
                  std::optional<QString> category, qint64 currentIndex, qint64 after, const QUuid& sessionID);

    // Appends an execution event and then the record's execution-log line. A failed log write
    // is thrown although the journal line is already durable. A process stopped between the two
    // leaves a journaled completion without its log line: when a later run confirms that file as
    // skipped and the log lacks the completed line, the completed line is written first.
    qint64 appendExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID);

    // The newest session that is not completed and has files to review, with its journal
    // replayed. A file that is no session document of this build (malformed, of a newer version)
    // is passed over without a word; equal update times keep the file that comes first by name.
    // A session whose snapshot or journal is there but cannot be read, or is not a regular file (a
    // link, a folder, a FIFO), is never offered (without its journal its decisions would show
    // undecided and the next one be written as if they never were): it is listed in `unreadable`
    // when it is newer than the session offered (a snapshot that cannot be read counts by its
    // session's time where its journal tells it, else by its file's time, said as such), and so is
    // a journal whose snapshot is gone (by its newest line's time). Only "no such file" at a listed
    // snapshot means it went since the listing; any other failure to read its status names it.
    // Lines of another session in a journal (one copied over it) are never replayed. Throws only
    // when the directory cannot be made (SessionStoreError::folderNotWritable where permission or a
    // read-only drive refuse it, else PosixError) or opened or listed (folderUnreadable).
    ResumeLookup lookUpResumable();
    std::optional<SortSession> loadLatestIncomplete() { return lookUpResumable().session; }

    // False when a restart would no longer find every event this store has acknowledged for the
    // session: its snapshot is gone, replaced, emptied, cut or written over in place (the session
    // folder removed or renamed), or its journal lost lines no snapshot holds (removed, written
    // over, emptied or cut in place, replaced by anything but the file this store wrote). The caller
    // then writes a fresh snapshot at once. Reads file metadata and the last bytes of the two files,
    // so it may be asked at every change the system reports in the folder, the store's own appends
    // included: the journal is found as this store left it.
    bool sessionFilesIntact(const QUuid& sessionID);

    // The session as another process left it, once this store found it continued elsewhere: read
    // anew (see SessionContinuation), its files known from then on as this store read them, so that
    // the next line is numbered after them and appended to them. None when the session was not
    // found continued elsewhere, or its snapshot cannot be read as one of the session (it stays
    // refused then).
    // The session stays refused until the caller goes on in it as read (goOnInContinuation): the
    // next line then follows the other process's, in its journal.
    std::optional<SessionContinuation> readContinuation(const QUuid& sessionID);
    void goOnInContinuation(const QUuid& sessionID);

    // The highest sequence among the decodable lines of the session's journal; 0 without a
    // journal. Throws SessionStoreError when something other than a regular file stands in its
    // place, PosixError when it cannot be read.
    qint64 highestJournalSequence(const QUuid& sessionID);

    QString logURL(const QUuid& sessionID) const;
    QString snapshotPath(const QUuid& sessionID) const;
    QString journalPath(const QUuid& sessionID) const;

    // A session document holds exactly the snapshot's bytes.
    QByteArray jsonData(const SortSession& session) const { return session.encode(); }
    static SortSession decodeSession(const QByteArray& bytes) { return SortSession::decode(bytes); }

    // Applies the events of journal bytes that are newer than the session's lastEventSequence.
    // Each complete line is decoded on its own: a bad line is skipped and counted, and a last
    // line without a line feed is ignored. Lookups by path use an index.
    static JournalReplay replayEvents(SortSession& session, const QByteArray& journal);

    // --- Asynchronous operations: run in call order, results through futures ---

    QFuture<qint64> appendAsync(SessionEvent::Kind kind, QStringList sourcePaths, std::optional<PhotoDecision> decision,
                                std::optional<QString> category, qint64 currentIndex, qint64 after, QUuid sessionID);
    QFuture<qint64> appendExecutionAsync(ExecutionRecord record, qint64 after, QUuid sessionID);
    // Queued snapshots of one session are coalesced: a newer one replaces an older one still
    // waiting, and the futures of both finish when the newer one is written.
    QFuture<void> saveSnapshotAsync(SortSession session);
    // The same for a caller that holds the promise (started): it is finished, with the failure if
    // any, once the snapshot is written. A caller on another queue hands its own promise over
    // instead of attaching to the returned future while this store's worker may be finishing it.
    void saveSnapshotAsync(SortSession session, std::shared_ptr<QPromise<void>> written);
    QFuture<ResumeLookup> lookUpResumableAsync();
    // The same read on the journal queue, after every append queued before it.
    QFuture<qint64> highestJournalSequenceAsync(QUuid sessionID);

    QFuture<bool> sessionFilesIntactAsync(QUuid sessionID);
    QFuture<std::optional<SessionContinuation>> readContinuationAsync(QUuid sessionID);
    QFuture<void> goOnInContinuationAsync(QUuid sessionID);

    // Waits until every queued operation has finished, at most msecs; true when idle.
    bool waitIdle(int msecs);

    // Test seam: called with a session file's name right before it is written in the folder the
    // store holds (after every check of the folder), so a test can change the folder at that
    // moment. Empty: none. Set before the store is used.
    void setBeforeWriteForTesting(std::function<void(const QString& name)> hook) { m_beforeWrite = std::move(hook); }
    // Test seam: called as the store opens its folder (or the closest folder of it that exists),
    // with "checked" right before the open, after the folder was looked up at its path, and
    // "opened" right after it, so a test can pull the drive at either moment. Set before use.
    void setFolderOpenStepForTesting(std::function<void(const char* step)> hook) { m_folderOpenStep = std::move(hook); }

private:
    struct PendingSnapshot;
    struct FolderClaim;
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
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
    // The file system the folder lay on when it was first claimed, read from the folder held then
    // (its mount), never from its path: its UUID where it has one; else the identities of the
    // folder and of those above it on its mount, told by inode and birth. Only where the file
    // system keeps neither is the device number all there is, which holds while it stays plugged in.
    struct Drive {
        std::optional<QString> uuid;
        QList<Volumes::FolderIdentity> folders;
        dev_t device = 0;
        QString name;
    };
    // The folder at the path, opened (made where missing), and the drive read from it.
    struct OpenedFolder {
        HeldFolder folder;
        Drive drive;
    };

    // Why the folder (or the folder it would be made in) open at fd is not on the
    // store's drive: gone (driveGone) or covered by another file system mounted over it
    // (folderCovered); none where it is, or before the store knows its drive.
    std::optional<SessionStoreError> refusalOnDrive(int fd) const;
    // Whether the folder open at fd lies on the store's drive (by the drive's UUID, else by the
    // identity of a folder of it); false once its mount was detached.
    bool onStoreDrive(int fd) const;
    // The same for the folder's path as it is now, made nothing; before the store knows its drive,
    // the refusal of a place in a drive's mount folder with no drive mounted. Takes m_claimMutex.
    std::optional<SessionStoreError> placeRefusal();
    // The folder at the path, opened, made level by level (mode 0700) relative to the closest folder
    // that exists, all on the store's drive once it knows one (else driveGone).
    // Before the store knows its drive, the folder opened on the disk beneath a drive's empty mount
    // folder, or on a drive pulled since it was opened, is refused (driveGone).
    OpenedFolder openFolderOnDrive();
    // This process's claim on the folder now at the path: the held one while the path still leads to
    // it and its lock file is the one held (one status each); else taken again (the folder was
    // removed or replaced), or refused.
    std::shared_ptr<FolderClaim> prepareClaimedDirectory();
    // The status of the folder's entry `name` as this store keeps its marks (the change time through
    // the seam).
    FileMark markOf(const struct stat& status) const;
    // The claim on the folder held at `directory` taken anew, where its lock file went but it holds
    // nothing except this store's own files as it left them; else none. Under m_claimMutex.
    std::shared_ptr<FolderClaim> retakeOwnFolder(const HeldFolder& directory);
    bool holdsOnlyOwnFiles(int directory) const;
    // Marks the claim lost and lets go of the folder it held (under m_claimMutex).
    void loseClaim();
    static std::shared_ptr<FolderClaim> claimFolder(HeldFolder directory);
    // Why a store whose claim was lost refuses to write: another process holds the folder now
    // (storeTakenOver), or the lock file was removed or replaced (lockFileRemoved, lockFileReplaced).
    SessionStoreError lostClaimRefusal() const;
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
    // True when the open file with this status holds what `left` says (see JournalLeft).
    bool journalAsLeft(int fd, const struct stat& status, const JournalLeft& left) const;
    void noteSnapshot(const QUuid& sessionID, const struct stat& status, const QByteArray& bytes);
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
    // The parts of lookUpResumable: one listed snapshot, read; the journal of a session read from
    // its snapshot, replayed onto it; and the newest line of a session in a journal.
    static JournalReplay replayDecoded(SortSession& session, const sessionfiles::DecodedJournal& decoded);
    struct SnapshotLookup;
    SnapshotLookup lookUpSnapshot(const QString& path, const QUuid& stemID) const;
    std::optional<UnreadableSession> lookUpJournal(SortSession& session);
    struct NewestLine;
    NewestLine newestLineOf(const QString& journal, const QUuid& sessionID) const;
    qint64 nextSequence(const QUuid& sessionID, qint64 after);
    void writeSnapshotLocked(const SortSession& session);
    void writeSnapshotNamed(const SortSession& session);
    qint64 appendLocked(SessionEvent::Kind kind, const QStringList& sourcePaths, std::optional<PhotoDecision> decision,
                        std::optional<QString> category, qint64 currentIndex, qint64 after, const QUuid& sessionID);
    qint64 appendExecutionLocked(const ExecutionRecord& record, qint64 after, const QUuid& sessionID);
    void drainSnapshot(const QUuid& sessionID);
    struct LoggedCompletions;
    LoggedCompletions readCompletions(const QUuid& sessionID) const;

    // The highest event number a snapshot of the session on disk was seen to hold (written or
    // read here, or found in place of the one this store knew): no line is numbered at or below it.
    void raiseFloorToSnapshotOnDisk(const QUuid& sessionID);

    const QString m_baseDirectory;
    const FileReader m_readFile;
    const StatusReader m_readStatus;
    const ChangeTime m_changeTime;

    std::mutex m_claimMutex;
    std::shared_ptr<FolderClaim> m_claim;
    bool m_everClaimed = false;
    std::optional<Drive> m_drive;
    // The lock file went from the claimed folder: no write until a lookup, or until nothing is left
    // at the folder's path.
    bool m_claimLost = false;
    mutable std::mutex m_identityMutex;
    QHash<QUuid, FileIdentity> m_snapshotFiles;  // the snapshot file this store last wrote or read
    // Its length and change time then: the store replaces a snapshot whole, never in place, so
    // another length or time at the same file is someone else's write or cut.
    QHash<QUuid, FileMark> m_snapshotMarks;
    QHash<QUuid, QByteArray> m_snapshotTails;  // its last bytes then (see tailOf)
    // Per session whose journal holds lines no snapshot on disk holds: the journal file, held open
    // (none when another file stood at the path the moment after the write), what it held when this
    // store last wrote or read it, and the highest number in it.
    struct JournalWatch {
        std::shared_ptr<UniqueFd> file;
        JournalLeft left;
        qint64 highest = 0;
    };
    QHash<QUuid, JournalWatch> m_journalFiles;
    // Per session, the journal as this store last left or read it (kept beside a snapshot too), and
    // the sessions whose journal was found to hold lines of another process: refused until a lookup.
    // A session is known by its content: the digest of the line at each number this store wrote or
    // read tells another process's line at that number, whatever the highest number.
    struct JournalSeen {
        FileIdentity file;
        JournalLeft left;
        qint64 highest = 0;
        bool endsWithLine = true;  // no unfinished last line: an appended line continues the digest
        QHash<qint64, size_t> lines;
    };
    QHash<QUuid, JournalSeen> m_journalSeen;
    QSet<QUuid> m_continuedElsewhere;
    // Per session found continued elsewhere: the highest number up to which the other process's
    // files hold what this store knows (0 where only a snapshot told it).
    QHash<QUuid, qint64> m_sharedUpTo;
    // Per session, the digests of the snapshots this store wrote or read: one of them back at the
    // path is a copy of what this store knows, not another process's continuation.
    QHash<QUuid, QSet<size_t>> m_snapshotDigests;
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

    std::mutex m_pendingMutex;  // queued snapshots waiting for the snapshot worker
    QHash<QUuid, std::shared_ptr<PendingSnapshot>> m_pendingSnapshots;

    std::function<void(const QString& name)> m_beforeWrite;
    std::function<void(const char* step)> m_folderOpenStep;

    QThreadPool m_journalQueue;
    QThreadPool m_snapshotQueue;
};

}  // namespace tavelin
