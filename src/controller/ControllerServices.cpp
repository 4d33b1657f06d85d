/*
 * Adapts the session store, the run executor, the trash coordinator, Qt timers and the file
 * manager to the interfaces the view model calls, and wires them into one ControllerServices
 * value. Most calls are forwarded unchanged to the component that does the work. Snapshots take a
 * detour: they are stamped on the caller's thread, separated from shared lists on a one-thread
 * pool, and only then passed to the store, which finishes the promise behind the returned future.
 * Scheduled calls belong to the handle returned for them, so a caller has to keep that handle
 * until the callback has run.
 */
#include "controller/ControllerServices.h"

#include "execution/StoragePreflight.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "photo/MetadataPipeline.h"
#include "platform/FileRevealer.h"
#include "photo/PhotoInventoryScanner.h"
#include "session/SessionStore.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavelin {

namespace {

// Gives a snapshot its own copy of a list, off the main thread: once the view model's list is
// no longer shared, its next write does not copy the whole list.
void detachList(QList<PhotoItem>& list)
{
    // A list with no other owner can be written without a copy, so there is nothing to separate.
    if (list.isDetached())
        return;
    QList<PhotoItem> own;
    own.reserve(list.size());
    // Iterated as const because a range-for over the shared, non-const list would detach it first
    // and copy every element a second time.
    for (const PhotoItem& photo : std::as_const(list))
        own.append(photo);
    // Replacing the list drops this snapshot's reference to the shared data; from here on the
    // other holder no longer pays for this one.
    list = std::move(own);
}

// Only snapshots pass through the pool; every other call goes straight to the store. An append
// made right after saveSnapshot can therefore reach the store before that snapshot does.
class LiveControllerStore final : public ControllerStore {
public:
    explicit LiveControllerStore(std::shared_ptr<SessionStore> store) : m_store(std::move(store))
    {
        // A single thread hands snapshots over one at a time, in the order they were queued.
        m_handOff.setMaxThreadCount(1);
        // A negative timeout keeps the thread alive between snapshots instead of ending it after
        // an idle period.
        m_handOff.setExpiryTimeout(-1);
    }
    // Blocks until every queued snapshot has been handed to the store; it does not wait for the
    // store to finish writing them.
    ~LiveControllerStore() override { m_handOff.waitForDone(); }

    QFuture<qint64> append(SessionEvent::Kind kind, QStringList sourcePaths, std::optional<PhotoDecision> decision,
                           std::optional<QString> category, qint64 currentIndex, qint64 after,
                           QUuid sessionID) override
    {
        return m_store->appendAsync(kind, std::move(sourcePaths), decision, std::move(category), currentIndex, after,
                                    sessionID);
    }

    QFuture<void> saveSnapshot(SortSession session) override
    {
        // Stamped now, on the caller's thread, so the store keeps the order in which snapshots
        // were built whatever happens on the way.
        if (session.revision == 0)
            session.stampRevision();
        // Shared because a QPromise can only be moved, while both the task and the store need to
        // reach it. If the last holder lets go of it unfinished, the future ends as cancelled.
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> future = promise->future();
        promise->start();
        // The task captures its own reference to the store rather than this object, so it depends
        // on no member while it runs.
        std::shared_ptr<SessionStore> store = m_store;
        m_handOff.start([store, promise, session = std::move(session)]() mutable {
            detachList(session.photos);
            detachList(session.passThroughPhotos);
            // The store finishes this very promise: nothing is attached to a future its worker may be
            // finishing at that moment.
            store->saveSnapshotAsync(std::move(session), promise);
        });
        return future;
    }

    QFuture<qint64> appendExecution(ExecutionRecord record, qint64 after, QUuid sessionID) override
    {
        return m_store->appendExecutionAsync(std::move(record), after, sessionID);
    }
    QFuture<bool> sessionFilesIntact(QUuid sessionID) override { return m_store->sessionFilesIntactAsync(sessionID); }
    QFuture<std::optional<SessionContinuation>> readContinuation(QUuid sessionID) override
    {
        return m_store->readContinuationAsync(sessionID);
    }
    QFuture<std::optional<SessionContinuation>> followContinuation(QUuid sessionID) override
    {
        return m_store->followContinuationAsync(sessionID);
    }
    void goOnInContinuation(QUuid sessionID) override { m_store->goOnInContinuationAsync(sessionID); }
    std::optional<SessionStoreError> placeChangeToConfirm() const override { return m_store->placeChangeToConfirm(); }
    void acceptPlaceChange() override { m_store->acceptPlaceChange(); }
    // Straight on the run's thread: no task per record, and no worker to wake.
    qint64 writeExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID) override
    {
        return m_store->appendExecution(record, after, sessionID);
    }
    QFuture<ResumeLookup> lookUpResumable() override { return m_store->lookUpResumableAsync(); }
    QFuture<qint64> highestJournalSequence(QUuid sessionID) override
    {
        return m_store->highestJournalSequenceAsync(sessionID);
    }
    QString logURL(const QUuid& sessionID) const override { return m_store->logURL(sessionID); }
    QString baseDirectory() const override { return m_store->baseDirectory(); }
    bool waitIdle(int milliseconds) override
    {
        // Snapshots pass the hand-off pool before they reach the store's queue.
        QDeadlineTimer deadline(milliseconds);
        // The pool is drained first, since an idle store proves nothing while a snapshot still
        // waits here. Both waits share one budget: with 500 ms given and 200 ms spent on the pool,
        // the store gets about 300 ms.
        if (!m_handOff.waitForDone(int(deadline.remainingTime())))
            return false;
        return m_store->waitIdle(int(deadline.remainingTime()));
    }

private:
    std::shared_ptr<SessionStore> m_store;
    // Declared after m_store and so destroyed before it.
    QThreadPool m_handOff;
};

// Holds no state of its own: plan, cancel flag and held folder come with each call, and the trash
// helpers are created per call.
class LiveControllerExecution final : public ControllerExecution {
public:
    StorageEstimate estimate(const QList<PhotoItem>& items, const SortOptions& options,
                             const ExecutionRecords& records) override
    {
        return StoragePreflight::estimate(items, options, records);
    }
    SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                                const ExecutionRecords& records) override
    {
        return ResumableSortExecutor::buildPlan(items, options, records);
    }
    std::optional<ResultFolderPlace> chosenBasePlace(const QString& base) override
    {
        return StoragePreflight::chosenBasePlace(base);
    }
    std::optional<ResultFolderPlace> photoFolderPlace(const QString& folder) override
    {
        return StoragePreflight::photoFolderPlace(folder);
    }
    std::shared_ptr<const StoragePreflight::HeldResultFolder> prepareResultFolder(const SortOptions& options) override
    {
        // Shared ownership lets the run and the later trash steps use the same held folder, which
        // is released when the last of them drops it.
        return std::make_shared<const StoragePreflight::HeldResultFolder>(
            StoragePreflight::prepareHeldResultFolder(options));
    }
    QFuture<SortResult> execute(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        return ResumableSortExecutor::executeAsync(plan, std::move(progress), std::move(record), std::move(cancel),
                                                   std::move(held));
    }
    TrashPreparation reloadTrash(const TrashPreparation& preparation, const QString& journalBase) override
    {
        // Both helpers live on this stack frame and are passed by address, so they may be used
        // only until reload returns.
        const FreedesktopTrashService lookup;
        const FreedesktopTrashReceiptValidator validator;
        return TrashTransactionCoordinator::reload(preparation, journalBase, &lookup, &validator);
    }
    QFuture<SortResult> executeOrganizationPhase(const SortExecutionPlan& plan, ProgressCallback progress,
                                                 RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        return ResumableSortExecutor::executeOrganizationPhaseAsync(plan, std::move(progress), std::move(record),
                                                                    std::move(cancel), std::move(held));
    }
    TrashPreparation prepareTrash(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                                  const QString& journalBase, ProgressCallback progress,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        const FreedesktopTrashCapabilityChecker checker;
        // The by-value `held` keeps the folder alive while the coordinator works with the raw
        // pointer, which is null when no folder was held. Without a cancel flag the check answers
        // false each time, so the preparation runs through.
        return TrashTransactionCoordinator::prepare(sessionID, groups, options, held.get(), journalBase, checker,
                                                    progress, [cancel] { return cancel && cancel->load(); });
    }
    // Takes no cancel flag, unlike prepareTrash: once begun, a commit cannot be stopped through
    // this interface.
    TrashPreparation commitTrash(const TrashPreparation& preparation, const SortOptions& options,
                                 const QString& journalBase, ProgressCallback progress,
                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        const FreedesktopTrashService service;
        const FreedesktopTrashReceiptValidator validator;
        return TrashTransactionCoordinator::commit(preparation, options, held.get(), journalBase, service, validator,
                                                   progress);
    }
    TrashPreparation deferTrash(const TrashPreparation& preparation, const QString& journalBase) override
    {
        return TrashTransactionCoordinator::markDeferred(preparation, journalBase);
    }
};

// Handle to one pending timer. Cancel it, or drop its last reference, on the thread that scheduled
// it, because a QTimer must not be stopped from another thread.
class TimerCall final : public ScheduledCall {
public:
    explicit TimerCall(QTimer* timer) : m_timer(timer) {}
    // Dropping the last reference cancels the call, so a caller that ignores the result of after()
    // never sees its callback run.
    ~TimerCall() override { cancel(); }
    void cancel() override
    {
        // The QPointer turns null once the timer is deleted, which makes cancelling after the call
        // has fired, or cancelling twice, do nothing.
        if (m_timer) {
            // Stopped at once, since deleteLater takes effect only when control returns to the
            // event loop and the timer could otherwise still fire.
            m_timer->stop();
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class TimerScheduler final : public Scheduler {
public:
    std::shared_ptr<ScheduledCall> after(int milliseconds, std::function<void()> callback) override
    {
        // Has no parent: it is freed either by firing or by the handle's cancel(). The calling
        // thread needs a running event loop for both.
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        // The overlay and the audit request are timed to the millisecond; a coarse timer may
        // fire several percent late.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, callback = std::move(callback)] {
            // Deletion is deferred, so the timer and the callback stored in its connection stay
            // alive during the call, even if the callback cancels or drops its own handle.
            timer->deleteLater();
            callback();
        });
        // With 0 ms the callback still waits for the event loop; it is never run inside after().
        timer->start(milliseconds);
        return std::make_shared<TimerCall>(timer);
    }
};

// The desktop's file manager, reached only when something is revealed.
class DesktopRevealer final : public ControllerRevealer {
public:
    void showItems(const QStringList& paths) override
    {
        if (!m_revealer)
            m_revealer = std::make_unique<FileRevealer>();
        m_revealer->showItems(paths);
    }

private:
    std::unique_ptr<FileRevealer> m_revealer;
};

}  // namespace

// `store` must not be null, as the wrapper dereferences it unchecked; production() tests for that
// before calling.
std::shared_ptr<ControllerStore> makeLiveControllerStore(std::shared_ptr<SessionStore> store)
{
    return std::make_shared<LiveControllerStore>(std::move(store));
}

std::shared_ptr<ControllerExecution> makeLiveControllerExecution()
{
    return std::make_shared<LiveControllerExecution>();
}

std::shared_ptr<Scheduler> makeTimerScheduler()
{
    return std::make_shared<TimerScheduler>();
}

// On Linux, PRIO_PROCESS with a thread id affects that thread alone. The value stays with the
// thread after the task ends, so calling this on an interactivePool thread would slow later tasks
// there too. The result is ignored: on failure the work goes on at the old priority.
void lowerCurrentThreadPriority()
{
    // QThread priorities do nothing under Linux's default scheduler; a nice value per thread does.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

ControllerServices ControllerServices::production(std::shared_ptr<SessionStore> store)
{
    ControllerServices services;
    // A null store leaves services.store null. Wrapping it anyway would give a non-null object
    // that hides the "no store" case and fails on its first call.
    if (store)
        services.store = makeLiveControllerStore(std::move(store));
    services.scanner = [](const QString& folder) { return PhotoInventoryScanner::scan(folder); };
    services.enricher = [](QList<PhotoItem> photos, const std::function<bool()>& isCancelled) {
        return MetadataPipeline::shared().enrich(std::move(photos), isCancelled);
    };
    services.scheduler = makeTimerScheduler();
    services.clock = [] { return QDateTime::currentDateTimeUtc(); };
    services.picturesFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); };
    services.hasMainWindow = [] { return false; };
    services.announcer = [](const QString&) {};
    services.interactivePool = std::make_shared<QThreadPool>();
    services.interactivePool->setMaxThreadCount(2);
    services.backgroundPool = std::make_shared<QThreadPool>();
    // One thread, so background tasks run one after another and the lowered priority stays
    // confined to it.
    services.backgroundPool->setMaxThreadCount(1);
    services.execution = makeLiveControllerExecution();
    services.revealer = std::make_shared<DesktopRevealer>();
    return services;
}

}  // namespace tavelin
