// The session store's public face: the three parts it owns (the folder and its claim, the writer
// of journal, log and snapshots, the look-up), and the queues the asynchronous calls run on.
#include "session/SessionStore.h"

#include "platform/DurableIO.h"
#include "session/SessionStoreFiles.h"
#include "session/SessionStoreFolder.h"
#include "session/SessionStoreLookup.h"
#include "session/SessionStoreWriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPromise>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tavelin {

namespace {

// Runs work on a queue's worker and hands its outcome over through a future: a value by addResult,
// nothing for void, a thrown exception by setException. The promise is shared because a QPromise
// cannot be copied; the task holds it until it ends, even when the caller has dropped the future.
template <typename T, typename Work>
QFuture<T> runQueued(QThreadPool& queue, Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    // Started before the task is queued, so a caller that waits on the future at once finds it
    // running, although the worker may still be busy with earlier tasks.
    promise->start();
    queue.start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Reached after a result and after an exception alike; finishing is what ends the wait of
        // whoever holds the future.
        promise->finish();
    });
    return future;
}

}  // namespace

// The one waiting write of a session. While it sits in m_pendingSnapshots it is changed only under
// m_pendingMutex; once drainSnapshot has taken it out, the worker alone uses it.
struct SessionStore::PendingSnapshot {
    SortSession session;
    // One promise per call that was merged into this write, including calls whose own session was
    // replaced or passed over.
    QList<std::shared_ptr<QPromise<void>>> promises;
};

// The parts are built in member order, since the writer refers to the folder and the lookup to
// both. The folder's callback needs the writer, which does not exist yet at that point, so it
// reaches it through this when called and must not be called before m_writer is set. An empty
// reader or clock is replaced by the real one here.
SessionStore::SessionStore(QString baseDirectory, FileReader readFile, StatusReader readStatus, ChangeTime changeTime)
    : m_folder(std::make_unique<SessionStoreFolder>(
        std::move(baseDirectory), [this](int directory) { return m_writer->holdsOnlyOwnFiles(directory); })),
      m_writer(std::make_unique<SessionStoreWriter>(*m_folder, changeTime ? std::move(changeTime)
                                                                          : ChangeTime(&sessionfiles::changeTime))),
      m_lookup(std::make_unique<SessionStoreLookup>(
          *m_folder, *m_writer, readFile ? std::move(readFile) : FileReader(&DurableIO::readFile),
          readStatus ? std::move(readStatus) : StatusReader([](const QString& path, struct stat& status) {
              return ::lstat(DurableIO::encodePath(path).constData(), &status) == 0 ? 0 : errno;
          })))
{
    // One worker each keeps every queue in call order.
    m_journalQueue.setMaxThreadCount(1);
    m_snapshotQueue.setMaxThreadCount(1);
}

// Queued tasks hold a bare this, so both queues run dry before any member goes. Nothing is
// cancelled and there is no time limit: destruction takes as long as the waiting writes do.
SessionStore::~SessionStore()
{
    m_snapshotQueue.waitForDone();
    m_journalQueue.waitForDone();
}

QString SessionStore::defaultDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/Tavelin/Sessions");
}

std::shared_ptr<SessionStore> SessionStore::live()
{
    // Never destroyed: the store must outlive every task of the process, and the termination
    // flush waits for it explicitly (waitIdle).
    static auto* const instance = [] {
        // The drive record path has to be set before the store is used. Setting it inside the
        // static's initializer ensures that, as other threads calling live() wait until the
        // initializer is done.
        auto store = std::make_shared<SessionStore>(defaultDirectory());
        // Not beside the folder: a drive that holds the folder may hold the folder above it too.
        if (const QString settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
            !settings.isEmpty())
            store->setDriveRecordPath(settings + QStringLiteral("/Tavelin/session-folder-drive.json"));
        return new std::shared_ptr<SessionStore>(std::move(store));
    }();
    return *instance;
}

const QString& SessionStore::baseDirectory() const
{
    return m_folder->baseDirectory();
}

QString SessionStore::logURL(const QUuid& sessionID) const
{
    return m_folder->logURL(sessionID);
}

QString SessionStore::snapshotPath(const QUuid& sessionID) const
{
    return m_folder->snapshotPath(sessionID);
}

QString SessionStore::journalPath(const QUuid& sessionID) const
{
    return m_folder->journalPath(sessionID);
}

void SessionStore::setBeforeWriteForTesting(std::function<void(const QString& name)> hook)
{
    m_writer->setBeforeWriteForTesting(std::move(hook));
}

void SessionStore::setDriveRecordPath(QString path)
{
    m_folder->setDriveRecordPath(std::move(path));
}

void SessionStore::acceptPlaceChange()
{
    m_folder->acceptPlaceChange();
}

std::optional<SessionStoreError> SessionStore::placeChangeToConfirm() const
{
    return m_folder->placeChangeToConfirm();
}

void SessionStore::setFolderOpenStepForTesting(std::function<void(const char* step)> hook)
{
    m_folder->setFolderOpenStepForTesting(std::move(hook));
}

void SessionStore::claim()
{
    sessionfiles::namingFolder(
        m_folder->baseDirectory(), [&] { m_folder->prepareClaimedDirectory(); },
        [&] { return m_folder->placeRefusal(); });
}

void SessionStore::saveSnapshot(SortSession session)
{
    // Revision 0 marks an unstamped session. Only this by-value copy is stamped, so the caller's
    // session keeps its 0 and is stamped anew at its next save.
    if (session.revision == 0)
        session.stampRevision();
    m_writer->saveSnapshot(session);
}

qint64 SessionStore::append(SessionEvent::Kind kind, const QStringList& sourcePaths,
                            std::optional<PhotoDecision> decision, std::optional<QString> category,
                            qint64 currentIndex, qint64 after, const QUuid& sessionID)
{
    return m_writer->append(kind, sourcePaths, decision, std::move(category), currentIndex, after, sessionID);
}

qint64 SessionStore::appendExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID)
{
    return m_writer->appendExecution(record, after, sessionID);
}

ResumeLookup SessionStore::lookUpResumable()
{
    return m_lookup->lookUpResumable();
}

bool SessionStore::sessionFilesIntact(const QUuid& sessionID)
{
    return m_writer->sessionFilesIntact(sessionID);
}

std::optional<SessionContinuation> SessionStore::readContinuation(const QUuid& sessionID)
{
    return m_lookup->readContinuation(sessionID);
}

std::optional<SessionContinuation> SessionStore::followContinuation(const QUuid& sessionID)
{
    // The flag is all that sets this call apart from readContinuation.
    return m_lookup->readContinuation(sessionID, true);
}

void SessionStore::goOnInContinuation(const QUuid& sessionID)
{
    m_writer->goOnInContinuation(sessionID);
}

qint64 SessionStore::highestJournalSequence(const QUuid& sessionID)
{
    return m_writer->highestJournalSequence(sessionID);
}

JournalReplay SessionStore::replayEvents(SortSession& session, const QByteArray& journal)
{
    return SessionStoreLookup::replayEvents(session, journal);
}

QFuture<bool> SessionStore::sessionFilesIntactAsync(QUuid sessionID)
{
    // The arguments are captured by value because the task may run long after the call returned.
    // On the journal queue, the check sees the effect of each append queued before it.
    return runQueued<bool>(m_journalQueue, [=, this] { return sessionFilesIntact(sessionID); });
}

QFuture<void> SessionStore::goOnInContinuationAsync(QUuid sessionID)
{
    return runQueued<void>(m_journalQueue, [=, this] { goOnInContinuation(sessionID); });
}

QFuture<std::optional<SessionContinuation>> SessionStore::readContinuationAsync(QUuid sessionID)
{
    return runQueued<std::optional<SessionContinuation>>(m_journalQueue,
                                                         [=, this] { return readContinuation(sessionID); });
}

QFuture<std::optional<SessionContinuation>> SessionStore::followContinuationAsync(QUuid sessionID)
{
    return runQueued<std::optional<SessionContinuation>>(m_journalQueue,
                                                         [=, this] { return followContinuation(sessionID); });
}

QFuture<qint64> SessionStore::highestJournalSequenceAsync(QUuid sessionID)
{
    return runQueued<qint64>(m_journalQueue, [=, this] { return highestJournalSequence(sessionID); });
}

QFuture<qint64> SessionStore::appendAsync(SessionEvent::Kind kind, QStringList sourcePaths,
                                          std::optional<PhotoDecision> decision, std::optional<QString> category,
                                          qint64 currentIndex, qint64 after, QUuid sessionID)
{
    return runQueued<qint64>(m_journalQueue, [=, this] {
        return append(kind, sourcePaths, decision, category, currentIndex, after, sessionID);
    });
}

QFuture<qint64> SessionStore::appendExecutionAsync(ExecutionRecord record, qint64 after, QUuid sessionID)
{
    return runQueued<qint64>(m_journalQueue, [=, this] { return appendExecution(record, after, sessionID); });
}

QFuture<ResumeLookup> SessionStore::lookUpResumableAsync()
{
    // Call order holds within the journal queue only: a snapshot handed to saveSnapshotAsync
    // earlier may still be waiting on the other queue when this lookup runs.
    return runQueued<ResumeLookup>(m_journalQueue, [this] { return lookUpResumable(); });
}

QFuture<void> SessionStore::saveSnapshotAsync(SortSession session)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    saveSnapshotAsync(std::move(session), std::move(promise));
    return future;
}

void SessionStore::saveSnapshotAsync(SortSession session, std::shared_ptr<QPromise<void>> promise)
{
    // Stamped on the calling thread rather than by the worker, because the merge below compares
    // revisions.
    if (session.revision == 0)
        session.stampRevision();
    const QUuid id = session.id;
    bool schedule = false;
    {
        std::lock_guard lock(m_pendingMutex);
        // A missing entry is inserted as a null pointer, which marks the first waiting snapshot of
        // the session. The reference into the hash is good only while the lock is held.
        auto& pending = m_pendingSnapshots[id];
        if (!pending) {
            pending = std::make_shared<PendingSnapshot>();
            pending->session = std::move(session);
            schedule = true;
        } else if (session.revision >= pending->session.revision) {
            // With revision 7 waiting, 9 takes its place; an 8 arriving after that is passed over.
            // An equal revision gives way to the later call.
            pending->session = std::move(session);
        }
        // Also done for a session that was passed over: the caller of 8 is told once 9 is written.
        pending->promises.append(std::move(promise));
    }
    // Only the call that made the entry queues a drain, so each entry is written once. The lock is
    // already released here.
    if (schedule)
        m_snapshotQueue.start([this, id] { drainSnapshot(id); });
}

void SessionStore::drainSnapshot(const QUuid& sessionID)
{
    std::shared_ptr<PendingSnapshot> pending;
    {
        std::lock_guard lock(m_pendingMutex);
        // From here on a new snapshot of the session finds no entry, makes its own and queues
        // another drain, which the single worker runs after this one.
        pending = m_pendingSnapshots.take(sessionID);
    }
    if (!pending)
        return;
    std::exception_ptr error;
    try {
        // Written without m_pendingMutex, so callers can go on queueing snapshots during a slow
        // write.
        m_writer->saveSnapshot(pending->session);
    } catch (...) {
        error = std::current_exception();
    }
    // Each merged call gets the same outcome, a failure included, even if its own session was
    // never the one written.
    for (const auto& promise : pending->promises) {
        if (error)
            promise->setException(error);
        promise->finish();
    }
}

bool SessionStore::waitIdle(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    // Both waits share one deadline: of 500 ms, a journal wait of 300 leaves 200 for the
    // snapshots. The lower bound of 0 matters because waitForDone takes a negative time as no
    // limit. On false the tasks keep running.
    if (!m_journalQueue.waitForDone(int(std::max<qint64>(0, deadline.remainingTime()))))
        return false;
    return m_snapshotQueue.waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
}

}  // namespace tavelin
