#pragma once

// Fakes for the view model's services, shared by the controller, ui and tool tests: a store whose
// every write waits for the test, a scheduler driven by hand, scripted file panels, a key host,
// an announcer that records, and a scanner and enricher that can be held open.

#include "controller/ControllerServices.h"
#include "execution/StoragePreflight.h"
#include "controller/TavelinViewModel.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavelin::test {

// A store whose appends and snapshots finish only when the test says so (or at once with
// autoRelease). Numbers appends like the real store: one more than the highest of its last
// number and `after`; a failed append still uses its number.
class GatedStore final : public ControllerStore {
public:
    struct Append {
        SessionEvent event;  // sequence as numbered; timestamp unset
        QUuid sessionID;
        qint64 after = 0;
    };

    QFuture<qint64> append(SessionEvent::Kind kind, QStringList sourcePaths, std::optional<PhotoDecision> decision,
                           std::optional<QString> category, qint64 currentIndex, qint64 after,
                           QUuid sessionID) override;
    QFuture<void> saveSnapshot(SortSession session) override;
    // Execution records are written at once, numbered as appends are; any thread.
    QFuture<qint64> appendExecution(ExecutionRecord record, qint64 after, QUuid sessionID) override;
    QFuture<ResumeLookup> lookUpResumable() override;
    QFuture<qint64> highestJournalSequence(QUuid sessionID) override;
    QString logURL(const QUuid& sessionID) const override;
    QString baseDirectory() const override { return base; }
    bool waitIdle(int milliseconds) override;

    // Finish the oldest waiting write successfully / with a failure (a PosixError with `code`).
    void releaseNext();
    void failNext(int code = 5 /* EIO */);
    void failNext(std::exception_ptr error);
    void releaseAll();
    int pendingCount() const { return int(m_pending.size()); }
    // Whether the oldest waiting write is a snapshot.
    bool nextIsSnapshot() const { return !m_pending.empty() && m_pending.front().snapshot; }

    bool autoRelease = false;
    // Snapshots finish at once unless this is set (then they wait like appends).
    bool gateSnapshots = false;
    // With autoRelease or ungated snapshots: snapshots fail with this error when set.
    std::exception_ptr snapshotError;
    // The last number handed out per session (set it to pre-number a session).
    QHash<QUuid, qint64> lastSequence;

    QList<Append> appendsAsked;           // every append, in call order
    QList<SortSession> snapshotsAsked;    // every snapshot handed over, in call order
    QList<SessionEvent> journal;          // appends that succeeded, in completion order
    QList<SortSession> snapshotsWritten;  // snapshots that succeeded

    struct ExecutionAppend {
        ExecutionRecord record;
        QUuid sessionID;
        qint64 after = 0;
        qint64 sequence = 0;
    };
    QList<ExecutionAppend> executions;    // every execution record, in call order
    std::exception_ptr executionError;    // execution appends fail with this when set

    // What the start-up lookup answers (or throws), and how often it was asked.
    std::optional<SortSession> latestIncomplete;
    QList<UnreadableSession> unreadableSessions;  // named by the lookup beside latestIncomplete
    std::optional<QString> driveRecordNotice;     // said by the lookup beside latestIncomplete
    std::exception_ptr lookupError;
    int lookups = 0;
    // The change of the session folder's place the store says is awaiting a confirmation.
    std::optional<SessionStoreError> placeChange;
    std::optional<SessionStoreError> placeChangeToConfirm() const override { return placeChange; }
    // The session as the other process left it, once an append was refused as continued elsewhere.
    std::optional<SessionContinuation> continuation;
    QFuture<std::optional<SessionContinuation>> readContinuation(QUuid) override
    {
        return QtFuture::makeReadyFuture(continuation);
    }
    // The highest journal sequence per session (0 when not listed); with holdJournalLookups the
    // answers wait for releaseJournalLookups().
    QHash<QUuid, qint64> journalHighest;
    bool holdJournalLookups = false;
    QList<std::pair<QUuid, std::shared_ptr<QPromise<qint64>>>> heldJournalLookups;
    void releaseJournalLookups();
    QString base = QStringLiteral("/store");
    QList<int> waitIdleCalls;

private:
    struct Pending {
        bool snapshot = false;
        qsizetype index = 0;  // into appendsAsked / snapshotsAsked
        std::shared_ptr<QPromise<qint64>> appendPromise;
        std::shared_ptr<QPromise<void>> snapshotPromise;
    };
    void finish(Pending pending, std::exception_ptr error);
    std::deque<Pending> m_pending;
    std::mutex m_numbering;  // lastSequence and executions
};

// Timers that fire only when the test advances the clock.
class ManualScheduler final : public Scheduler {
public:
    std::shared_ptr<ScheduledCall> after(int milliseconds, std::function<void()> callback) override;
    // Moves the clock on, firing every call that falls due on the way, in order.
    void advance(int milliseconds);
    qint64 now() const { return m_now; }
    int activeCount() const;

private:
    struct Entry;
    qint64 m_now = 0;
    quint64 m_order = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// File panels that answer from a queue and remember what they were asked.
class ScriptedFilePanels {
public:
    FilePanels panels();
    void answer(std::optional<QString> path) { m_answers.push_back(std::move(path)); }
    const QList<FilePanelRequest>& requests() const { return m_requests; }
    // Runs while a panel is asked, before it answers: where a test shows a dialog's window.
    std::function<void(const FilePanelRequest&)> whileShown;

private:
    std::optional<QString> next(const FilePanelRequest& request);
    std::deque<std::optional<QString>> m_answers;
    QList<FilePanelRequest> m_requests;
};

// A key host whose presses the test sends.
class FakeKeyHost final : public KeyMonitorHost {
public:
    quint64 install(Handler handler) override;
    void remove(quint64 token) override;
    int installedCount() const { return int(m_handlers.size()); }
    // Returns whether the installed handler consumed the press; false without one.
    bool press(int key, int modifiers = 0, bool autoRepeat = false, bool textInputFocused = false);

private:
    QHash<quint64, Handler> m_handlers;
    quint64 m_next = 0;
};

// Blocks a worker thread until the test opens it.
class Gate {
public:
    void wait();
    void open();
    bool isWaiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// The file work of runs, scripted: a fixed estimate, and reloads that answer (or throw) what the
// test says, optionally held at a gate.
class FakeExecution final : public ControllerExecution {
public:
    StorageEstimate estimate(const QList<PhotoItem>& items, const SortOptions& options,
                             const ExecutionRecords& records) override;
    TrashPreparation reloadTrash(const TrashPreparation& preparation, const QString& journalBase) override;
    // A commit reports one progress per entry and returns every entry stageCleaned (trashed with a
    // receipt), or throws commitError; a deferral marks staged entries deferred, or throws.
    TrashPreparation commitTrash(const TrashPreparation& preparation, const SortOptions& options,
                                 const QString& journalBase, ProgressCallback progress,
                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override;
    TrashPreparation deferTrash(const TrashPreparation& preparation, const QString& journalBase) override;
    QFuture<SortResult> executeOrganizationPhase(const SortExecutionPlan& plan, ProgressCallback progress,
                                                 RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override;
    // One stagedVerified entry per group member, or prepareError.
    TrashPreparation prepareTrash(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                                  const QString& journalBase, ProgressCallback progress,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override;
    std::exception_ptr prepareError;
    std::atomic<int> preparations{0};
    std::exception_ptr commitError;
    std::exception_ptr deferError;
    std::shared_ptr<Gate> deferGate;
    std::atomic<int> commits{0};
    std::atomic<int> deferrals{0};
    std::shared_ptr<Gate> chosenBaseGate;  // when set, taking a chosen base's place waits for it

    // Shares the photos by the real run's rule (runShare, placement): one action per placed photo,
    // into the destination root under its file name, a file with a completed record only
    // re-verified; a trashed photo is a deletion; every discard a trash group of its own.
    SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                                const ExecutionRecords& records) override;
    // Makes nothing: the place recorded, else the destination root on device "0:0".
    std::optional<ResultFolderPlace> chosenBasePlace(const QString& base) override
    {
        if (const std::shared_ptr<Gate> gate = chosenBaseGate)
            gate->wait();
        ResultFolderPlace place;
        place.folder = base;
        place.device = QStringLiteral("0:0");
        return place;
    }
    // What photoFolderPlaceOf answers; none where it is not set.
    std::optional<ResultFolderPlace> photoFolderPlace(const QString& folder) override
    {
        return photoFolderPlaceOf ? photoFolderPlaceOf(folder) : std::nullopt;
    }
    std::function<std::optional<ResultFolderPlace>(const QString&)> photoFolderPlaceOf;
    // Holds no folder.
    std::shared_ptr<const StoragePreflight::HeldResultFolder> prepareResultFolder(const SortOptions& options) override
    {
        auto held = std::make_shared<StoragePreflight::HeldResultFolder>();
        if (options.madeResultFolder) {
            held->place = *options.madeResultFolder;
            return held;
        }
        held->place.folder = options.destinationRoot;
        held->place.device = QStringLiteral("0:0");
        return held;
    }
    // Runs on a thread of its own: per action a progress report, then its record (a re-verified one
    // as skipped). Stops at a cancel before an action, or when a record is refused.
    QFuture<SortResult> execute(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<const StoragePreflight::HeldResultFolder> held = {}) override;

    std::mutex mutex;
    std::atomic<int> plans{0};
    QList<PhotoItem> lastItems;  // what the last plan was built from
    std::atomic<int> runs{0};
    // When set, the run waits at runGate after handing over this many records (the next file done,
    // its record not yet handed over).
    int holdAfterRecords = -1;
    std::shared_ptr<Gate> runGate;
    // When set, change every progress report (on the run's thread) and the run's result before they
    // are handed over: the screens' tests script exact figures, names and notes this way.
    std::function<void(SortProgress&)> editProgress;
    std::function<void(SortResult&)> editResult;
    QThreadPool runPool;
    StorageEstimate nextEstimate = sufficientEstimate();
    std::shared_ptr<Gate> estimateGate;
    std::atomic<int> estimates{0};
    SortOptions lastOptions;

    // Reloads answer reloaded(preparation) or throw reloadError; reloadGate holds them.
    std::function<TrashPreparation(const TrashPreparation&)> reloaded;
    std::exception_ptr reloadError;
    std::shared_ptr<Gate> reloadGate;
    std::atomic<int> reloads{0};
    QString lastJournalBase;
    // The options the last commit was handed: the result folder and the places the session records.
    SortOptions lastCommitOptions;
    // The options the last trash preparation was handed (under mutex).
    SortOptions lastPreparationOptions;
    // The result folder each step was handed last (under mutex): the organization phase's, the
    // trash preparation's and the commit's.
    std::shared_ptr<const StoragePreflight::HeldResultFolder> organizationHeld;
    std::shared_ptr<const StoragePreflight::HeldResultFolder> preparationHeld;
    std::shared_ptr<const StoragePreflight::HeldResultFolder> commitHeld;

    static StorageEstimate sufficientEstimate();
    static StorageEstimate insufficientEstimate();
};

// A revealer that records what it was asked to show.
class RecordingRevealer final : public ControllerRevealer {
public:
    void showItems(const QStringList& paths) override { calls.append(paths); }
    QList<QStringList> calls;
};

// One empty photo record.
PhotoItem photoItem(const QString& path, const QString& relativePath = {});

// A paused session of /saved/Hochzeit with three JPEGs, `decided` of them kept, its result folder
// resolved below /saved/Ziel unless `withDestination` is false.
SortSession savedSession(int decided, bool withDestination = true);

// A paused session of /saved/Hochzeit with `photos` JPEGs (IMG_1.JPG …), the first three discarded and
// the rest kept, its result folder /saved/Ergebnis, not grouped by date. Its trash preparation stages
// the first `states.size()` of them (1,000,000 bytes each) in those states, on no known source volume:
// a test adds the volumes its screen shows.
SortSession sessionCarryingTrash(const QList<TrashTransactionState>& states, int photos = 4);

// The services of a headless view model on fakes, with everything the tests look at.
struct FakeServices {
    FakeServices();
    std::shared_ptr<GatedStore> store = std::make_shared<GatedStore>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeKeyHost> keyHost = std::make_shared<FakeKeyHost>();
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    std::shared_ptr<QStringList> announcements = std::make_shared<QStringList>();
    std::shared_ptr<bool> mainWindow = std::make_shared<bool>(true);
    std::shared_ptr<QDateTime> clock;
    QString pictures;
    // Scan results by folder; a folder not listed throws PhotoScannerError::folderUnavailable.
    std::shared_ptr<QHash<QString, QList<PhotoItem>>> folders = std::make_shared<QHash<QString, QList<PhotoItem>>>();
    std::shared_ptr<Gate> scanGate;  // when set, every scan waits for it
    // Capture dates by path; the enricher answers these (others keep their date).
    std::shared_ptr<QHash<QString, QDateTime>> captureDates = std::make_shared<QHash<QString, QDateTime>>();
    std::shared_ptr<Gate> enrichGate;  // when set, every enrichment waits for it
    std::shared_ptr<std::atomic<int>> enrichCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<FakeExecution> execution = std::make_shared<FakeExecution>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    bool allowOrganizeAndTrash = false;
    RecordPacing recordPacing;

    std::shared_ptr<QThreadPool> interactivePool;
    std::shared_ptr<QThreadPool> backgroundPool;

    ControllerServices services(bool withStore = true) const;
    // Waits until the scan and capture-date pools are idle, then delivers what they posted.
    void settle() const;
};

// Waits (processing events) until `predicate` holds; false after the timeout.

// Loads `folder`, waits for setup, chooses safe copy and starts the review.
void startReview(TavelinViewModel& viewModel, const QString& folder);

// Opens the preview gate of the current motif.
void openGate(TavelinViewModel& viewModel);

}  // namespace tavelin::test
