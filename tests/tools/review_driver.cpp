// A headless review, the way the main window drives the view model, in a process of its own so
// that tests (and testers) can kill it at any moment and look at what a restart finds.
//
//   review_driver --session-dir <dir> --folder <folder> (--script <file> | --random-seed <n> [--steps <k>])
//       loads the folder, sets up a run (JPEG + RAW as scanned, safe copy, no date grouping),
//       starts the review and runs the steps one after another: "keep", "maybe", "delete", "undo",
//       "category <text>". It reports each current motif's preview as ready and answers audit
//       requests as the main window would. After every journal line the store has written and
//       synced it prints
//           ACK <sequence> <index> <event as JSON>
//       and flushes; after every snapshot written "SNAPSHOT <its last event number>"; "DONE" at the end.
//   Without --folder the script starts on the welcome screen. Further steps:
//       "resume" (takes the start-up offer; prints "RESUMED <route>"), "rename <name>",
//       "save-document <path>" ("SAVED"), "open-document <path>" ("OPENED <alert>"),
//       "run" (confirmation, or "Fortsetzen" on the completed screen, storage check, the run; prints
//       "RUN <outcome>"), "commit" (ticks the
//       second warning and commits the prepared trash transaction; "COMMIT <outcome>"), "defer"
//       ("DEFER <outcome>"), where <outcome> is one JSON object: route, the last result's counts and
//       errors, the alert; "pause" (prints "PAUSED <result folder>" and goes on after one line on
//       stdin), "wait" (prints "WAITING" and serves events until the process is asked to quit:
//       SIGTERM, SIGINT and SIGHUP quit it, and quitting flushes the session; meanwhile every alert
//       the view model raises is printed as "ALERT <text>").
//   Options for runs: --destination <folder> (the base of the result folder; default the temporary
//   folder), --mode <safeCopy|moveOriginals|organizeAndTrash> (organize-and-trash is opened for this process),
//   --hold <point>:<n> (the n-th time the run reaches <point> it prints "HELD <point> <n>" and stops
//   there until the process is killed), --cancel-at <point>:<n> (there it cancels the run as
//   "Sicher abbrechen" does and goes on). Points are the executor's ("block", "synced", "renamed",
//   "placed", "transferred"), "folder-made" (the first run made the result folder; its place is not yet
//   in the session), "recorded" (a record was journaled and acknowledged) and the trash
//   transaction's steps ("after-trash-intent", "after-trash-move", "after-trash-confirmed",
//   "after-cleanup-intent", …).
//   --session-check-every <ms>: how often the view model checks the session's files besides what
//   the system reports of them (default one second); far away, only a reported change is answered.
//   review_driver --session-dir <dir> --dump
//       prints the session a restart would resume (the store's lookup: snapshot plus journal),
//       one JSON line per file: {"category":…,"decision":…,"path":…}; "NONE" without one.

#include "support/StoredJson.h"
#include "controller/ControllerAsync.h"
#include "controller/ControllerServices.h"
#include "execution/ResumableSortExecutor.h"
#include "execution/trash/TrashStepHook.h"
#include "controller/TavelinViewModel.h"
#include "platform/Json.h"
#include "platform/QuitSignalBridge.h"
#include "session/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <random>

using namespace tavelin;

namespace {

std::mutex outputMutex;

void printLine(const QByteArray& line)
{
    std::lock_guard lock(outputMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Passes everything to the live store and reports each append once it is durable.
class AcknowledgingStore final : public ForwardingStore {
public:
    explicit AcknowledgingStore(std::shared_ptr<ControllerStore> inner) : ForwardingStore(std::move(inner)) {}

    QFuture<qint64> append(SessionEvent::Kind kind, QStringList sourcePaths, std::optional<PhotoDecision> decision,
                           std::optional<QString> category, qint64 currentIndex, qint64 after,
                           QUuid sessionID) override
    {
        ++m_outstanding;
        SessionEvent event;
        event.kind = kind;
        event.sourcePaths = sourcePaths;
        event.decision = decision;
        event.category = category;
        event.currentIndex = currentIndex;
        QFuture<qint64> written =
            inner()->append(kind, std::move(sourcePaths), decision, std::move(category), currentIndex, after, sessionID);
        auto promise = std::make_shared<QPromise<qint64>>();
        promise->start();
        QFuture<qint64> relayed = promise->future();
        // The acknowledgement comes to this (the view model's) thread as a posted event, the way the
        // view model receives its own results; nothing is attached to the future the store's worker
        // is finishing.
        deliverQueued(written, &m_context, [this, event, promise](QFuture<qint64> finished) mutable {
            try {
                const qint64 sequence = finished.result();
                event.sequence = sequence;
                event.timestamp = QDateTime::currentDateTimeUtc();
                QJsonObject json = test::qtObject(event);
                json.remove(QStringLiteral("timestamp"));
                printLine("ACK " + QByteArray::number(sequence) + ' ' + QByteArray::number(event.currentIndex) + ' ' +
                          test::qtBytes(json));
                promise->addResult(sequence);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            --m_outstanding;
        });
        return relayed;
    }

    // Reports each snapshot once it is written: "SNAPSHOT <its lastEventSequence>".
    QFuture<void> saveSnapshot(SortSession session) override
    {
        const qint64 sequence = session.lastEventSequence;
        QFuture<void> written = inner()->saveSnapshot(std::move(session));
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> relayed = promise->future();
        deliverQueued(written, &m_context, [sequence, promise](QFuture<void> finished) {
            try {
                finished.waitForFinished();
                printLine("SNAPSHOT " + QByteArray::number(sequence));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return relayed;
    }

    int outstanding() const { return m_outstanding.load(); }

private:
    std::atomic<int> m_outstanding{0};
    QObject m_context;  // where acknowledgements are delivered: the thread that made the store
};

// A point of the run where the process stops or cancels the run; the count is shared by all runs.
struct RunPoint {
    QByteArray name;
    int occurrence = 0;

    static std::optional<RunPoint> parse(const QString& text)
    {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon <= 0)
            return std::nullopt;
        return RunPoint{text.left(colon).toUtf8(), text.mid(colon + 1).toInt()};
    }
};

// The live file execution, with the run's named points reachable: the run itself goes through the
// executor's blocking form with its seams, on a thread of its own as the live service does.
class PointedExecution final : public ControllerExecution {
public:
    PointedExecution(std::shared_ptr<ControllerExecution> live, std::optional<RunPoint> hold,
                     std::optional<RunPoint> cancelAt, std::function<void()> cancelRun)
        : m_live(std::move(live)), m_hold(std::move(hold)), m_cancelAt(std::move(cancelAt)),
          m_cancelRun(std::move(cancelRun)),
          // The trash transaction's steps run on the commit's (or staging's) thread, never beside a run.
          m_trashSteps([this](const char* step, const TrashEntry&) { reached(step); })
    {
    }

    StorageEstimate estimate(const QList<PhotoItem>& items, const SortOptions& options,
                             const ExecutionRecords& records) override
    {
        return m_live->estimate(items, options, records);
    }
    SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                                const ExecutionRecords& records) override
    {
        return m_live->buildPlan(items, options, records);
    }
    std::optional<ResultFolderPlace> chosenBasePlace(const QString& base) override
    {
        return m_live->chosenBasePlace(base);
    }
    std::optional<ResultFolderPlace> photoFolderPlace(const QString& folder) override
    {
        return m_live->photoFolderPlace(folder);
    }
    // "folder-made": the result folder is made (on the first run) and its place not yet recorded.
    std::shared_ptr<const StoragePreflight::HeldResultFolder> prepareResultFolder(const SortOptions& options) override
    {
        auto held = m_live->prepareResultFolder(options);
        reached("folder-made");
        return held;
    }
    QFuture<SortResult> execute(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        return run(plan, std::move(progress), std::move(record), std::move(cancel), std::move(held), false);
    }
    QFuture<SortResult> executeOrganizationPhase(const SortExecutionPlan& plan, ProgressCallback progress,
                                                 RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        return run(plan, std::move(progress), std::move(record), std::move(cancel), std::move(held), true);
    }
    TrashPreparation prepareTrash(const QUuid& sessionID, const QList<TrashGroup>& groups, const SortOptions& options,
                                  const QString& journalBase, ProgressCallback progress,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        return m_live->prepareTrash(sessionID, groups, options, journalBase, std::move(progress), std::move(cancel),
                                    std::move(held));
    }
    TrashPreparation reloadTrash(const TrashPreparation& preparation, const QString& journalBase) override
    {
        return m_live->reloadTrash(preparation, journalBase);
    }
    TrashPreparation commitTrash(const TrashPreparation& preparation, const SortOptions& options,
                                 const QString& journalBase, ProgressCallback progress,
                                 std::shared_ptr<const StoragePreflight::HeldResultFolder> held) override
    {
        return m_live->commitTrash(preparation, options, journalBase, std::move(progress), std::move(held));
    }
    TrashPreparation deferTrash(const TrashPreparation& preparation, const QString& journalBase) override
    {
        return m_live->deferTrash(preparation, journalBase);
    }

private:
    void reached(std::string_view point)
    {
        const int count = ++m_counts[QByteArray(point.data(), qsizetype(point.size()))];
        if (m_cancelAt && m_cancelAt->name == point.data() && m_cancelAt->occurrence == count)
            m_cancelRun();
        if (m_hold && m_hold->name == point.data() && m_hold->occurrence == count) {
            printLine("HELD " + m_hold->name + ' ' + QByteArray::number(count));
            for (;;)
                ::pause();  // until the process is killed
        }
    }

    QFuture<SortResult> run(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                            std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<const StoragePreflight::HeldResultFolder> held, bool organizationPhase)
    {
        return QtConcurrent::run(&m_runPool, [this, plan, progress = std::move(progress), record = std::move(record),
                                              cancel, held = std::move(held), organizationPhase] {
            ExecutionSeams seams;
            seams.checkpoint = [this](std::string_view point) { reached(point); };
            const auto cancelled = [cancel] { return cancel && cancel->load(); };
            const RecordCallback recorded = [this, &record](const ExecutionRecord& outcome) {
                record(outcome);
                reached("recorded");
            };
            return organizationPhase
                       ? ResumableSortExecutor::executeOrganizationPhase(plan, progress, recorded, cancelled, seams,
                                                                         held)
                       : ResumableSortExecutor::execute(plan, progress, recorded, cancelled, seams, held);
        });
    }

    std::shared_ptr<ControllerExecution> m_live;
    std::optional<RunPoint> m_hold;
    std::optional<RunPoint> m_cancelAt;
    std::function<void()> m_cancelRun;
    QHash<QByteArray, int> m_counts;  // only the run's thread counts
    QThreadPool m_runPool;
    // Last, so it goes first: no step reaches this object while it is being taken apart.
    TrashSteps::HookForTesting m_trashSteps;
};

// Serves events until the condition holds; otherwise names, on stderr, the condition that never came.
[[nodiscard]] bool waitUntil(const char* what, const std::function<bool()>& condition, int milliseconds = 60000)
{
    if (QTest::qWaitFor(condition, milliseconds))
        return true;
    std::fprintf(stderr, "never came: %s\n", what);
    return false;
}

// Asked of the view model's store: a snapshot passes the controller's hand-off before it reaches the
// session store's queue, so the session store alone can be idle while the last snapshot is on its way.
[[nodiscard]] bool storeIdle(ControllerStore& store, const char* after)
{
    if (store.waitIdle(60000))
        return true;
    std::fprintf(stderr, "never came: the store idle after %s\n", after);
    return false;
}

// Serves events until the view model has no decision on its way and every append is acknowledged.
[[nodiscard]] bool settled(const TavelinViewModel& vm, const AcknowledgingStore& store)
{
    const QDeadlineTimer deadline(60000);
    while (vm.isCommittingDecision() || vm.isTakingChosenBase() || store.outstanding() != 0) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray outcome(const TavelinViewModel& vm)
{
    QJsonObject out{{"route", toRaw(vm.route())}};
    if (const auto& result = vm.lastResult()) {
        out.insert("organized", result->organizedCount);
        out.insert("skipped", result->skippedCount);
        out.insert("pending", result->pendingCount);
        out.insert("trashed", result->trashedCount);
        out.insert("untouched", result->untouchedCount);
        out.insert("errors", QJsonArray::fromStringList(result->errors));
    }
    if (vm.alertMessage())
        out.insert("alert", *vm.alertMessage());
    return test::qtBytes(out);
}

int dump(const QString& sessionDir)
{
    const auto session = SessionStore(sessionDir).loadLatestIncomplete();
    if (!session) {
        printLine("NONE");
        return 0;
    }
    for (const QList<PhotoItem>* list : {&session->photos, &session->passThroughPhotos}) {
        for (const PhotoItem& photo : *list) {
            QJsonObject line{{"path", photo.sourceURL}, {"category", photo.category}};
            line.insert("decision", photo.decision ? QJsonValue(toRaw(*photo.decision)) : QJsonValue());
            printLine(test::qtBytes(line));
        }
    }
    return 0;
}

QStringList randomScript(unsigned seed, int steps)
{
    std::mt19937 random(seed);
    QStringList script;
    for (int i = 0; i < steps; ++i) {
        const int roll = int(random() % 100);
        if (roll < 62)
            script.append(QStringList{"keep", "maybe", "delete"}[int(random() % 3)]);
        else if (roll < 82)
            script.append("undo");
        else
            script.append("category Motiv " + QString::number(random() % 7));
    }
    return script;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString sessionDir, folder, scriptPath;
    std::optional<unsigned> seed;
    int steps = 200;
    bool dumpOnly = false;
    QString destination = QDir::tempPath();
    QString mode = QStringLiteral("safeCopy");
    std::optional<RunPoint> hold, cancelAt;
    std::optional<std::chrono::milliseconds> sessionCheckInterval;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (arg == "--session-dir") sessionDir = value, ++i;
        else if (arg == "--folder") folder = value, ++i;
        else if (arg == "--script") scriptPath = value, ++i;
        else if (arg == "--random-seed") seed = value.toUInt(), ++i;
        else if (arg == "--steps") steps = value.toInt(), ++i;
        else if (arg == "--dump") dumpOnly = true;
        else if (arg == "--destination") destination = value, ++i;
        else if (arg == "--mode") mode = value, ++i;
        else if (arg == "--hold") hold = RunPoint::parse(value), ++i;
        else if (arg == "--cancel-at") cancelAt = RunPoint::parse(value), ++i;
        else if (arg == "--session-check-every") sessionCheckInterval = std::chrono::milliseconds(value.toLongLong()), ++i;
    }
    if (sessionDir.isEmpty() || (!dumpOnly && scriptPath.isEmpty() && (folder.isEmpty() || !seed))) {
        std::fprintf(stderr, "usage: review_driver --session-dir <dir> (--dump | --folder <folder> "
                             "(--script <file> | --random-seed <n> [--steps <k>]))\n");
        return 2;
    }
    if (dumpOnly)
        return dump(sessionDir);

    QStringList script;
    if (seed) {
        script = randomScript(*seed, steps);
    } else {
        QFile file(scriptPath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(scriptPath));
            return 2;
        }
        script = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    auto store = std::make_shared<SessionStore>(sessionDir);
    ControllerServices services = ControllerServices::production(store);
    auto acknowledging = std::make_shared<AcknowledgingStore>(services.store);
    services.store = acknowledging;
    services.picturesFolder = [destination] { return destination; };
    services.modePolicy.allowOrganizeAndTrash = true;
    if (sessionCheckInterval)
        services.sessionCheckInterval = *sessionCheckInterval;
    // The run's cancel is asked for from the run's thread; the view model takes it on its own.
    TavelinViewModel* viewModel = nullptr;
    services.execution = std::make_shared<PointedExecution>(services.execution, hold, cancelAt, [&viewModel] {
        QMetaObject::invokeMethod(viewModel, &TavelinViewModel::cancelExecution, Qt::BlockingQueuedConnection);
    });
    // The document panels answer with the path the current step names.
    auto panelAnswer = std::make_shared<QString>();
    services.filePanels.chooseSaveFile = [panelAnswer](const FilePanelRequest&) { return std::optional(*panelAnswer); };
    services.filePanels.chooseOpenFile = [panelAnswer](const FilePanelRequest&) { return std::optional(*panelAnswer); };
    auto ownedViewModel = std::make_unique<TavelinViewModel>(std::move(services));
    TavelinViewModel& vm = *ownedViewModel;
    viewModel = &vm;
    // As the application does: a quit (also one asked for by a signal) flushes the session.
    QuitSignalBridge quitBridge;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &vm, &TavelinViewModel::flushSessionBeforeTermination);

    // Every result reaches the view model as a posted event, so waiting for events wakes on each;
    // the timer only guards against waiting for ever.
    QTimer wakeUp;
    wakeUp.start(100);
    auto settle = [&] { return settled(vm, *acknowledging); };
    // What the main window does between key presses.
    auto actAsWindow = [&] {
        const QStringList candidates = vm.previewCandidates();
        if (!candidates.isEmpty())
            vm.setPreviewReady(true, candidates.first());
        if (!vm.reviewAuditRequestID().isEmpty()) {
            vm.consumeReviewAuditRequest(vm.reviewAuditRequestID());
            vm.setReviewAuditPresented(false);
        }
    };

    const auto runScript = [&]() -> int {
        if (!folder.isEmpty()) {
            vm.updateGroupByDate(false);
            vm.load(folder);
            if (!QTest::qWaitFor([&] { return vm.route() != AppRoute::scanning; }, 60000) ||
                vm.route() != AppRoute::setup) {
                std::fprintf(stderr, "load failed: %s\n", qPrintable(vm.alertMessage().value_or("")));
                return 1;
            }
            const auto chosen = fromRaw<SortOperationMode>(mode);
            if (!chosen) {
                std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
                return 2;
            }
            vm.selectOperationMode(*chosen);
            vm.startReviewing();
            if (!storeIdle(*acknowledging, "the review's start"))
                return 1;
        }
        printLine("READY");

        for (const QString& step : script) {
            actAsWindow();
            if (step == "keep")
                vm.classify(PhotoDecision::keep);
            else if (step == "maybe")
                vm.classify(PhotoDecision::maybe);
            else if (step == "delete")
                vm.classify(PhotoDecision::del);
            else if (step == "undo")
                vm.undoLastDecision();
            else if (step.startsWith("category "))
                vm.updateCurrentCategory(step.mid(9));
            else if (step == "resume") {
                if (!QTest::qWaitFor([&] { return vm.showResumeChoice(); }, 60000)) {
                    std::fprintf(stderr, "no session offered\n");
                    return 1;
                }
                // A carried trash transaction is shown as its journal says once the reload is back.
                bool reloaded = false;
                const auto connection = QObject::connect(&vm, &TavelinViewModel::runStateChanged, [&] { reloaded = true; });
                vm.resumeSavedSession();
                reloaded = false;
                if (vm.trashPreparation() && !waitUntil("the carried trash transaction reloaded", [&] { return reloaded; }))
                    return 1;
                QObject::disconnect(connection);
                printLine("RESUMED " + toRaw(vm.route()).toUtf8());
            } else if (step.startsWith("rename ")) {
                vm.updateRunFolderName(step.mid(7));
            } else if (step.startsWith("save-document ")) {
                *panelAnswer = step.mid(14);
                const auto before = vm.lastSavedAt();
                vm.saveSessionDocument();
                if (!QTest::qWaitFor([&] { return vm.lastSavedAt() != before || vm.alertMessage(); }, 60000) ||
                    vm.alertMessage()) {
                    std::fprintf(stderr, "document not saved: %s\n", qPrintable(vm.alertMessage().value_or("")));
                    return 1;
                }
                printLine("SAVED");
            } else if (step.startsWith("open-document ")) {
                *panelAnswer = step.mid(14);
                vm.setAlertMessage(std::nullopt);
                vm.chooseSessionDocument();
                if (!QTest::qWaitFor([&] { return vm.alertMessage().has_value(); }, 60000)) {
                    std::fprintf(stderr, "document not opened\n");
                    return 1;
                }
                printLine("OPENED " + vm.alertMessage()->toUtf8());
                vm.setAlertMessage(std::nullopt);
                if (!storeIdle(*acknowledging, "the opened document"))
                    return 1;
            } else if (step == "run") {
                // From the completed screen a further run is its "Fortsetzen".
                if (vm.route() == AppRoute::completed)
                    vm.retryPendingSort();
                else
                    vm.beginCompletionFlow();
                if (!waitUntil("the storage check's end", [&] { return !vm.isCheckingStorage(); }))
                    return 1;
                vm.applySort();
                if (!waitUntil("the run's end", [&] { return !vm.isApplying(); }, 600000) || !storeIdle(*acknowledging, "the run"))
                    return 1;
                printLine("RUN " + outcome(vm));
                vm.setAlertMessage(std::nullopt);
            } else if (step == "commit") {
                vm.setTrashCommitConfirmationAccepted(true);
                vm.commitPreparedTrash();
                if (!waitUntil("the trash commit's end", [&] { return !vm.isApplying(); }, 600000) ||
                    !storeIdle(*acknowledging, "the trash commit"))
                    return 1;
                printLine("COMMIT " + outcome(vm));
                vm.setAlertMessage(std::nullopt);
            } else if (step == "defer") {
                vm.deferPreparedTrash();
                if (!waitUntil("the deferral's end", [&] { return !vm.isApplying(); }, 600000) || !storeIdle(*acknowledging, "the deferral"))
                    return 1;
                printLine("DEFER " + outcome(vm));
                vm.setAlertMessage(std::nullopt);
            } else if (step == "pause") {
                // The test reads the files while the driver waits: every snapshot asked for is on disk.
                if (!storeIdle(*acknowledging, "the pause"))
                    return 1;
                printLine("PAUSED " + vm.destinationFolder().toUtf8());
                char line[256];
                if (!std::fgets(line, sizeof line, stdin))
                    return 1;
            } else if (step == "wait") {
                // An alert here is what a waiting test would otherwise never hear of (a refused
                // snapshot): it is said at once.
                QObject::connect(&vm, &TavelinViewModel::alertMessageChanged, [&vm] {
                    if (vm.alertMessage())
                        printLine("ALERT " + vm.alertMessage()->toUtf8());
                });
                printLine("WAITING");
                return QCoreApplication::exec();
            }
            if (!settle()) {
                std::fprintf(stderr, "never came: the step's writes finished and acknowledged\n");
                return 1;
            }
            if (vm.alertMessage()) {
                std::fprintf(stderr, "alert: %s\n", qPrintable(*vm.alertMessage()));
                vm.setAlertMessage(std::nullopt);
            }
        }
        if (!storeIdle(*acknowledging, "the last step"))
            return 1;
        printLine("DONE");
        return 0;
    };
    const int status = runScript();
    // Shut down in order: the view model first, so nothing asks for new work (its pools wait for
    // their jobs as they go); then the acknowledgements still on their way and the store's queues.
    viewModel = nullptr;
    ownedViewModel.reset();
    acknowledging.reset();
    if (!store->waitIdle(60000)) {
        std::fprintf(stderr, "never came: the store idle at the end\n");
        return 1;
    }
    store.reset();
    return status;
}
