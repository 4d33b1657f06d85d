#pragma once

// What the view model is built on. Every member can be replaced: production wires the session
// store, the scanner, the capture-date pipeline, precise timers and the desktop; tests wire
// fakes. New members are added here as the view model grows.

#include "controller/ReviewRules.h"
#include "execution/ResumableSortExecutor.h"
#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"
#include "session/SessionEvent.h"
#include "session/SessionStore.h"
#include "session/SortSession.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace tavelin {

class SessionStore;

// The session store as the view model uses it. Both calls return at once; the futures finish on
// the store's threads.
class ControllerStore {
public:
    virtual ~ControllerStore() = default;
    virtual QFuture<qint64> append(SessionEvent::Kind kind, QStringList sourcePaths,
                                   std::optional<PhotoDecision> decision, std::optional<QString> category,
                                   qint64 currentIndex, qint64 after, QUuid sessionID) = 0;
    virtual QFuture<void> saveSnapshot(SortSession session) = 0;

    // The run half. The lookups run on the store's threads; waitIdle blocks the caller.
    virtual QFuture<qint64> appendExecution(ExecutionRecord record, qint64 after, QUuid sessionID) = 0;
    // The same append, blocking on the caller's thread (a run's worker, never the view model's):
    // returns the record's number once the record is durable, or throws the store's error.
    virtual qint64 writeExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID)
    {
        return appendExecution(record, after, sessionID).result();
    }
    // The newest unfinished session with its journal replayed, and the newer ones that could not be
    // read whole (see SessionStore::lookUpResumable).
    virtual QFuture<ResumeLookup> lookUpResumable() = 0;
    // The highest sequence in the session's journal, 0 without one.
    virtual QFuture<qint64> highestJournalSequence(QUuid sessionID) = 0;
    // False once a restart would no longer find every event acknowledged for the session (its
    // journal or its snapshot went); the view model then writes a fresh snapshot at once. A store
    // that cannot lose its files answers true.
    virtual QFuture<bool> sessionFilesIntact(QUuid sessionID)
    {
        Q_UNUSED(sessionID);
        return QtFuture::makeReadyFuture(true);
    }
    // The session as another process left it, once the store refused it as continued elsewhere
    // (see SessionStore::readContinuation); none where the store cannot tell it.
    virtual QFuture<std::optional<SessionContinuation>> readContinuation(QUuid sessionID)
    {
        Q_UNUSED(sessionID);
        return QtFuture::makeReadyFuture(std::optional<SessionContinuation>());
    }
    // The same session read anew once more of the other's files came (see
    // SessionStore::followContinuation); none where nothing came, or the store cannot tell it.
    virtual QFuture<std::optional<SessionContinuation>> followContinuation(QUuid sessionID)
    {
        Q_UNUSED(sessionID);
        return QtFuture::makeReadyFuture(std::optional<SessionContinuation>());
    }
    // Lets the session read by readContinuation be written again, after every write queued before.
    virtual void goOnInContinuation(QUuid sessionID) { Q_UNUSED(sessionID); }
    // The change of the session folder's place said and not yet answered, and its confirmation
    // (see SessionStore::placeChangeToConfirm, acceptPlaceChange). A store that keeps no record of
    // its drive has none.
    virtual std::optional<SessionStoreError> placeChangeToConfirm() const { return std::nullopt; }
    virtual void acceptPlaceChange() {}
    virtual QString logURL(const QUuid& sessionID) const = 0;
    // The folder of the store's files; trash journals lie here too.
    virtual QString baseDirectory() const = 0;
    // Waits at most `milliseconds` for every queued write; true when all are done.
    virtual bool waitIdle(int milliseconds) = 0;
};

// A store that passes every call on to another one: a wrapper (a tool's, a bench's, a test's)
// derives from it and overrides only what it watches, so that what it drives is what the
// application's store runs, never an interface default. Every call of ControllerStore is
// forwarded here, those with a default too.
class ForwardingStore : public ControllerStore {
public:
    explicit ForwardingStore(std::shared_ptr<ControllerStore> inner) : m_inner(std::move(inner)) {}
    QFuture<qint64> append(SessionEvent::Kind kind, QStringList sourcePaths, std::optional<PhotoDecision> decision,
                           std::optional<QString> category, qint64 currentIndex, qint64 after,
                           QUuid sessionID) override
    {
        return m_inner->append(kind, std::move(sourcePaths), decision, std::move(category), currentIndex, after,
                               sessionID);
    }
    QFuture<void> saveSnapshot(SortSession session) override { return m_inner->saveSnapshot(std::move(session)); }
    QFuture<qint64> appendExecution(ExecutionRecord record, qint64 after, QUuid sessionID) override
    {
        return m_inner->appendExecution(std::move(record), after, sessionID);
    }
    qint64 writeExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID) override
    {
        return m_inner->writeExecution(record, after, sessionID);
    }
    QFuture<ResumeLookup> lookUpResumable() override { return m_inner->lookUpResumable(); }
    QFuture<qint64> highestJournalSequence(QUuid sessionID) override
    {
        return m_inner->highestJournalSequence(sessionID);
    }
    QFuture<bool> sessionFilesIntact(QUuid sessionID) override { return m_inner->sessionFilesIntact(sessionID); }
    QFuture<std::optional<SessionContinuation>> readContinuation(QUuid sessionID) override
    {
        return m_inner->readContinuation(sessionID);
    }
    QFuture<std::optional<SessionContinuation>> followContinuation(QUuid sessionID) override
    {
        return m_inner->followContinuation(sessionID);
    }
    void goOnInContinuation(QUuid sessionID) override { m_inner->goOnInContinuation(sessionID); }
    std::optional<SessionStoreError> placeChangeToConfirm() const override { return m_inner->placeChangeToConfirm(); }
    void acceptPlaceChange() override { m_inner->acceptPlaceChange(); }
    QString logURL(const QUuid& sessionID) const override { return m_inner->logURL(sessionID); }
    QString baseDirectory() const override { return m_inner->baseDirectory(); }
    bool waitIdle(int milliseconds) override { return m_inner->waitIdle(milliseconds); }

protected:
    const std::shared_ptr<ControllerStore>& inner() const { return m_inner; }

private:
    std::shared_ptr<ControllerStore> m_inner;
};

// The file work of runs and trash transactions, blocking; the view model calls it off its thread.
class ControllerExecution {
public:
    virtual ~ControllerExecution() = default;
    virtual StorageEstimate estimate(const QList<PhotoItem>& items, const SortOptions& options,
                                     const ExecutionRecords& records) = 0;
    virtual SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                                        const ExecutionRecords& records) = 0;
    // The place the session records for the base the user chose (StoragePreflight::chosenBasePlace).
    virtual std::optional<ResultFolderPlace> chosenBasePlace(const QString& base) = 0;
    // The place the session records for its photo folder as its review begins
    // (StoragePreflight::photoFolderPlace). None where the drive is not asked.
    virtual std::optional<ResultFolderPlace> photoFolderPlace(const QString& folder)
    {
        Q_UNUSED(folder);
        return std::nullopt;
    }
    // Before a run's first file: the result folder held, its place what the session records (see
    // StoragePreflight::prepareHeldResultFolder); makes the folder on the session's first run. The
    // run is handed this one object and never opens the folder again by path.
    virtual std::shared_ptr<const StoragePreflight::HeldResultFolder> prepareResultFolder(const SortOptions& options) = 0;
    // The copy or move run on a thread of its own; setting *cancel stops it at its next check.
    // `held`: the result folder prepareResultFolder held, or none (the run holds it at its start).
    virtual QFuture<SortResult> execute(const SortExecutionPlan& plan, ProgressCallback progress,
                                        RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                        std::shared_ptr<const StoragePreflight::HeldResultFolder> held) = 0;
    // The first phase of an organize-and-trash run: the same run with the deletions only counted.
    virtual QFuture<SortResult> executeOrganizationPhase(const SortExecutionPlan& plan, ProgressCallback progress,
                                                         RecordCallback record,
                                                         std::shared_ptr<std::atomic<bool>> cancel,
                                                         std::shared_ptr<const StoragePreflight::HeldResultFolder> held) = 0;
    // Stages verified safety copies of the deletions (a new capability checker per call) in the run's
    // result folder: `held`, the one the organization phase was handed; without it, held now on the
    // drive the options record for it.
    virtual TrashPreparation prepareTrash(const QUuid& sessionID, const QList<TrashGroup>& groups,
                                          const SortOptions& options, const QString& journalBase,
                                          ProgressCallback progress, std::shared_ptr<std::atomic<bool>> cancel,
                                          std::shared_ptr<const StoragePreflight::HeldResultFolder> held) = 0;
    // The transaction as its journal shows it; throws when the journal cannot be trusted.
    virtual TrashPreparation reloadTrash(const TrashPreparation& preparation, const QString& journalBase) = 0;
    // Moves the originals to the trash (a new trash service and receipt validator per call); the
    // safety copies are reached, and removed after, only through `held`, the result folder the
    // preparation was made in; without it (a transaction taken up after a restart) through the
    // result folder held once at the start, on the place `options` record for it.
    virtual TrashPreparation commitTrash(const TrashPreparation& preparation, const SortOptions& options,
                                         const QString& journalBase, ProgressCallback progress,
                                         std::shared_ptr<const StoragePreflight::HeldResultFolder> held) = 0;
    virtual TrashPreparation deferTrash(const TrashPreparation& preparation, const QString& journalBase) = 0;
};

std::shared_ptr<ControllerExecution> makeLiveControllerExecution();

// Opens the file manager at the given items.
class ControllerRevealer {
public:
    virtual ~ControllerRevealer() = default;
    virtual void showItems(const QStringList& paths) = 0;
};

// How a run's journaled records are handed to the view model's thread: at most one batch per
// interval, unless this many records wait. Tests hold them back to see a batch cut short.
struct RecordPacing {
    std::chrono::milliseconds interval{16};
    int batchLimit = 512;
};

// Which operation modes may be chosen. Organize-and-trash stays locked in this build; only tests
// open it. The one answer to "may this mode be chosen": the setup cards lock what it refuses, a
// choice and a session taken over fall back to what it admits.
struct ModePolicy {
    bool allowOrganizeAndTrash = false;

    // Names every mode, so the compiler asks a new one's answer here.
    bool allows(SortOperationMode mode) const
    {
        switch (mode) {
        case SortOperationMode::safeCopy:
        case SortOperationMode::moveOriginals: return true;
        case SortOperationMode::organizeAndTrash: return allowOrganizeAndTrash;
        }
        return false;
    }
    // The mode itself when it may be chosen, safe copy (which always may) in its place otherwise.
    SortOperationMode admitted(SortOperationMode mode) const
    {
        return allows(mode) ? mode : SortOperationMode::safeCopy;
    }
};

// The live store behind its own queues. Snapshots are handed over from a helper thread that first
// gives the snapshot its own copy of the photo lists, so the view model's next decision does not
// pay for copying them.
std::shared_ptr<ControllerStore> makeLiveControllerStore(std::shared_ptr<SessionStore> store);

// A call scheduled for later; cancel() makes sure it never runs.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `callback` on the caller's thread after `milliseconds`.
    virtual std::shared_ptr<ScheduledCall> after(int milliseconds, std::function<void()> callback) = 0;
};

// Single-shot precise timers on the calling thread.
std::shared_ptr<Scheduler> makeTimerScheduler();

// A folder, open-file or save-file chooser. Synchronous (modal); no value when cancelled.
struct FilePanelRequest {
    QString title;
    QString prompt;
    QString startFolder;         // empty: the panel's own default
    QString proposedFileName;    // save panels
    QStringList nameFilters;     // open and save panels
    QString defaultSuffix;       // save panels: appended only when the user typed no extension
    bool canCreateFolders = false;
    // A session document panel: with no start folder it opens where session documents were last
    // opened or saved, and remembers the folder of the file chosen.
    bool sessionDocument = false;
};
struct FilePanels {
    std::function<std::optional<QString>(const FilePanelRequest&)> chooseFolder;
    std::function<std::optional<QString>(const FilePanelRequest&)> chooseOpenFile;
    std::function<std::optional<QString>(const FilePanelRequest&)> chooseSaveFile;
};

// Installs the application-wide arrow-key handler. The handler answers true to consume a press.
class KeyMonitorHost {
public:
    virtual ~KeyMonitorHost() = default;
    using Handler = std::function<bool(const ReviewRules::KeyInput&)>;
    // Returns a token (never 0) for remove().
    virtual quint64 install(Handler handler) = 0;
    virtual void remove(quint64 token) = 0;
};

struct ControllerServices {
    // No store: nothing is persisted and no lookup is started.
    std::shared_ptr<ControllerStore> store;
    // The folder scan; blocking, may throw PhotoScannerError.
    std::function<QList<PhotoItem>(const QString& folder)> scanner;
    // Capture dates; blocking, polls the cancel check per file.
    std::function<QList<PhotoItem>(QList<PhotoItem> photos, const std::function<bool()>& isCancelled)> enricher;
    std::shared_ptr<Scheduler> scheduler;
    std::function<QDateTime()> clock;
    // The Pictures folder (may not exist yet; empty: none) and whether a main window exists.
    std::function<QString()> picturesFolder;
    std::function<bool()> hasMainWindow;
    std::function<void(const QString& text)> announcer;
    FilePanels filePanels;
    std::shared_ptr<KeyMonitorHost> keyMonitorHost;
    // User-initiated work (the folder scan) and utility work (capture dates); the background
    // pool's tasks lower their own thread's priority.
    std::shared_ptr<QThreadPool> interactivePool;
    std::shared_ptr<QThreadPool> backgroundPool;
    std::shared_ptr<ControllerExecution> execution;
    std::shared_ptr<ControllerRevealer> revealer;
    ModePolicy modePolicy;
    RecordPacing recordPacing;
    // How often the session's files are checked besides what the system reports of them (a change
    // it does not report: a file system mounted over the folder, a network share). Tests move it
    // out of reach to see that a reported change is answered on its own.
    std::chrono::milliseconds sessionCheckInterval{1000};

    // Everything but the desktop parts (file panels, key host, announcer, main window), which the
    // main window adds. `store` may be null.
    static ControllerServices production(std::shared_ptr<SessionStore> store);
};

// Lowers the calling thread's scheduling priority (nice 10); used by background tasks.
void lowerCurrentThreadPriority();

}  // namespace tavelin
