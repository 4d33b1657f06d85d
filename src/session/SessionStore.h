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
    // Why the record of the session folder's drive could not be kept (driveRecordNotKept): the
    // sessions are read and saved all the same, but a later start cannot tell that drive from
    // another one in its place.
    std::optional<QString> driveRecordNotice;
};

// A session another process went on with, read anew as a restart reads it (its snapshot with its
// journal replayed), and the highest number up to which it holds what this store knew of the
// session (0 where only its snapshot told it was another's): this store's lines beyond that number
// are the ones it lacks.
struct SessionContinuation {
    SortSession session;
    qint64 sharedUpTo = 0;
    // The snapshot read is none this store wrote or read before: a field it shows as this store
    // holds it is the other's as well. (A sync tool may bring the other's journal first, leaving
    // this store's own snapshot beside it, which shows alike only what this store wrote.)
    bool snapshotTheirs = false;
};

class SessionStoreFolder;
class SessionStoreWriter;
class SessionStoreLookup;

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

    const QString& baseDirectory() const;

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
    // JournalStateUncertainError when it could not be restored; SessionStoreError::driveGone
    // where the folder's drive went with it, whether the line is there as unknown); its number
    // stays used.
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
    // included: the journal is found as this store left it. Throws SessionStoreError::driveGone
    // where the files are out of reach with their drive, before continuedElsewhere too (the other's
    // continuation can be read only once the drive is back).
    bool sessionFilesIntact(const QUuid& sessionID);

    // The session as another process left it, once this store found it continued elsewhere: read
    // anew (see SessionContinuation), its files known from then on as this store read them, so that
    // the next line is numbered after them and appended to them. None when the session was not
    // found continued elsewhere, or its snapshot cannot be read as one of the session (it stays
    // refused then). A read that fails or finds a file missing while the folder's drive is gone
    // throws SessionStoreError::driveGone (the session stays refused; read again once it is back).
    // The session stays refused until the caller goes on in it as read (goOnInContinuation): the
    // next line then follows the other process's, in its journal.
    std::optional<SessionContinuation> readContinuation(const QUuid& sessionID);
    void goOnInContinuation(const QUuid& sessionID);
    // The session another process went on with, read anew as readContinuation reads it, once more
    // of the other's files came after the last read (a sync tool brings a snapshot and its journal
    // one after the other); none while they are as last read, or the session is not refused. A
    // window that went on in a session of its own takes up what the other decided since.
    std::optional<SessionContinuation> followContinuation(const QUuid& sessionID);

    // The highest sequence among the decodable lines of the session's journal; 0 without a
    // journal. Throws SessionStoreError when something other than a regular file stands in its
    // place, PosixError when it cannot be read; SessionStoreError::driveGone where the folder's
    // drive is gone (no journal found then is no journal without lines).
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
    QFuture<std::optional<SessionContinuation>> followContinuationAsync(QUuid sessionID);
    QFuture<void> goOnInContinuationAsync(QUuid sessionID);

    // Waits until every queued operation has finished, at most msecs; true when idle.
    bool waitIdle(int msecs);

    // Test seam: called with a session file's name right before it is written in the folder the
    // store holds (after every check of the folder), so a test can change the folder at that
    // moment. Empty: none. Set before the store is used.
    void setBeforeWriteForTesting(std::function<void(const QString& name)> hook);
    // Where the store remembers the drive its folder lives on, from one process to the next: a
    // small file outside the folder (live(): beside Tavelin's settings), this computer's only
    // (SessionFolderDriveRecord), written from the first lookup on through the folder it lies in
    // held open, never beneath a drive's bare mount folder. At a start the folder, or the folder it
    // would be made in, on any file system other than the recorded drive's is refused naming the
    // recorded drive, and nothing is made there: the drive absent (its mount folder bare on the
    // disk beneath) as driveGone, another file system mounted in its place as placeChanged. A
    // record that cannot be read is said (driveRecordUnreadable) and the place waits for a
    // confirmation. Empty: not remembered beyond the process. Set before the store is used.
    void setDriveRecordPath(QString path);
    // The photographer confirmed that the session folder now lives where its path leads (the
    // recorded drive replaced for good, or a record that cannot be read): the place is taken as a
    // first start would, still never a drive's bare mount folder the system names, and its drive
    // recorded at once. Without a change of place said, nothing changes.
    void acceptPlaceChange();
    // The change of place (SessionStoreError::placeChanged, driveRecordUnreadable) said last and
    // not yet answered, by the recorded drive coming back or a confirmation; none otherwise.
    // Cheap: never waits for the folder.
    std::optional<SessionStoreError> placeChangeToConfirm() const;
    // Test seam: called as the store opens its folder (or the closest folder of it that exists),
    // with "checked" right before the open, after the folder was looked up at its path, and
    // "opened" right after it, so a test can pull the drive at either moment. Set before use.
    void setFolderOpenStepForTesting(std::function<void(const char* step)> hook);

private:
    struct PendingSnapshot;

    void drainSnapshot(const QUuid& sessionID);

    // The three parts, each owning the data of its job and the locks that guard it:
    //   m_folder  (SessionStoreFolder): the folder on its drive and the claim; m_claimMutex.
    //   m_writer  (SessionStoreWriter): appends and numbering (m_journalMutex), snapshot writes and
    //             their order (m_snapshotMutex), what the store knows each file holds (m_identityMutex).
    //   m_lookup  (SessionStoreLookup): the resume lookup and the reading of a continuation; no lock
    //             of its own, it runs under the writer's snapshot and journal locks.
    // Locks are taken in this order, never the other way round: m_journalMutex, m_snapshotMutex,
    // m_claimMutex, m_identityMutex. An append holds m_journalMutex and waits for a snapshot write
    // in progress (takes m_snapshotMutex and lets it go at once); a snapshot write holds
    // m_snapshotMutex and never takes m_journalMutex; a lookup takes the two together (one
    // std::scoped_lock). Each write claims the folder (m_claimMutex) under its operation's lock, and
    // the claim asks what the store knows of its files (m_identityMutex) under m_claimMutex.
    // m_pendingMutex (this class: the queued snapshots) is taken alone.
    std::unique_ptr<SessionStoreFolder> m_folder;
    std::unique_ptr<SessionStoreWriter> m_writer;
    std::unique_ptr<SessionStoreLookup> m_lookup;

    std::mutex m_pendingMutex;  // queued snapshots waiting for the snapshot worker
    QHash<QUuid, std::shared_ptr<PendingSnapshot>> m_pendingSnapshots;

    QThreadPool m_journalQueue;
    QThreadPool m_snapshotQueue;
};

}  // namespace tavelin
