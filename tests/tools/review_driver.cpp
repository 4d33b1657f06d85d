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
//       and flushes; "DONE" at the end.
//   Without --folder the script starts on the welcome screen. Further steps:
//       "resume" (takes the start-up offer; prints "RESUMED <route>"), "rename <name>",
//       "save-document <path>" ("SAVED"), "open-document <path>" ("OPENED <alert>"),
//       "run" (confirmation, storage check, the standard run; "RUN <organized> <skipped> <pending>
//       <errors joined by |>"), "wait" (prints "WAITING" and serves events until the process is asked
//       to quit: SIGTERM, SIGINT and SIGHUP quit it, and quitting flushes the session).
//       With --mode organizeAndTrash (allowed here, locked in the application) the run is set up in
//       that mode; "trash-run" then runs the organization phase and stages the discarded files
//       ("STAGED <route> <entries>"), and "defer" defers the staged transaction ("DEFERRED <route>").
//   review_driver --session-dir <dir> --dump
//       prints the session a restart would resume (the store's lookup: snapshot plus journal),
//       one JSON line per file: {"category":…,"decision":…,"path":…}; "NONE" without one.

#include "controller/ControllerServices.h"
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

#include <cstdio>
#include <mutex>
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
class AcknowledgingStore final : public ControllerStore {
public:
    explicit AcknowledgingStore(std::shared_ptr<ControllerStore> inner) : m_inner(std::move(inner)) {}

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
            m_inner->append(kind, std::move(sourcePaths), decision, std::move(category), currentIndex, after, sessionID);
        auto promise = std::make_shared<QPromise<qint64>>();
        promise->start();
        QFuture<qint64> relayed = promise->future();
        written.then(QtFuture::Launch::Sync, [this, event, promise](QFuture<qint64> finished) mutable {
            try {
                const qint64 sequence = finished.result();
                event.sequence = sequence;
                event.timestamp = QDateTime::currentDateTimeUtc();
                QJsonObject json = event.toJson();
                json.remove(QStringLiteral("timestamp"));
                printLine("ACK " + QByteArray::number(sequence) + ' ' + QByteArray::number(event.currentIndex) + ' ' +
                          Json::write(json));
                promise->addResult(sequence);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            --m_outstanding;
        });
        return relayed;
    }

    QFuture<void> saveSnapshot(SortSession session) override { return m_inner->saveSnapshot(std::move(session)); }
    QFuture<qint64> appendExecution(ExecutionRecord record, qint64 after, QUuid sessionID) override
    {
        return m_inner->appendExecution(std::move(record), after, sessionID);
    }
    QFuture<std::optional<SortSession>> loadLatestIncomplete() override { return m_inner->loadLatestIncomplete(); }
    QFuture<qint64> highestJournalSequence(QUuid sessionID) override
    {
        return m_inner->highestJournalSequence(sessionID);
    }
    QString logURL(const QUuid& sessionID) const override { return m_inner->logURL(sessionID); }
    QString baseDirectory() const override { return m_inner->baseDirectory(); }
    bool waitIdle(int milliseconds) override { return m_inner->waitIdle(milliseconds); }

    int outstanding() const { return m_outstanding.load(); }

private:
    std::shared_ptr<ControllerStore> m_inner;
    std::atomic<int> m_outstanding{0};
};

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
            printLine(Json::write(line));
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
    bool trashMode = false;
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
        else if (arg == "--mode") trashMode = value == "organizeAndTrash", ++i;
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
    services.modePolicy.allowOrganizeAndTrash = trashMode;
    auto acknowledging = std::make_shared<AcknowledgingStore>(services.store);
    services.store = acknowledging;
    services.picturesFolder = [] { return QDir::tempPath(); };
    // The document panels answer with the path the current step names.
    auto panelAnswer = std::make_shared<QString>();
    services.filePanels.chooseSaveFile = [panelAnswer](const FilePanelRequest&) { return std::optional(*panelAnswer); };
    services.filePanels.chooseOpenFile = [panelAnswer](const FilePanelRequest&) { return std::optional(*panelAnswer); };
    TavelinViewModel vm(std::move(services));
    // As the application does: a quit (also one asked for by a signal) flushes the session.
    QuitSignalBridge quitBridge;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &vm, &TavelinViewModel::flushSessionBeforeTermination);

    // Every result reaches the view model as a posted event, so waiting for events wakes on each;
    // the timer only guards against waiting for ever.
    QTimer wakeUp;
    wakeUp.start(100);
    auto settle = [&] {
        QDeadlineTimer deadline(60000);
        while (vm.isCommittingDecision() || acknowledging->outstanding() != 0) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    };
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

    if (!folder.isEmpty()) {
        vm.updateGroupByDate(false);
        vm.load(folder);
        if (!QTest::qWaitFor([&] { return vm.route() != AppRoute::scanning; }, 60000) ||
            vm.route() != AppRoute::setup) {
            std::fprintf(stderr, "load failed: %s\n", qPrintable(vm.alertMessage().value_or("")));
            return 1;
        }
        vm.selectOperationMode(trashMode ? SortOperationMode::organizeAndTrash : SortOperationMode::safeCopy);
        vm.startReviewing();
        store->waitIdle(60000);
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
            vm.resumeSavedSession();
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
            store->waitIdle(60000);
        } else if (step == "run") {
            vm.beginCompletionFlow();
            QTest::qWaitFor([&] { return !vm.isCheckingStorage(); }, 60000);
            vm.applySort();
            QTest::qWaitFor([&] { return !vm.isApplying(); }, 600000);
            store->waitIdle(60000);
            const auto& result = vm.lastResult();
            printLine("RUN " + QByteArray::number(result ? result->organizedCount : -1) + ' ' +
                      QByteArray::number(result ? result->skippedCount : -1) + ' ' +
                      QByteArray::number(result ? result->pendingCount : -1) + ' ' +
                      (result ? result->errors.join('|').toUtf8() : QByteArray()));
        } else if (step == "trash-run") {
            vm.beginCompletionFlow();
            QTest::qWaitFor([&] { return !vm.isCheckingStorage(); }, 60000);
            vm.applySort();
            QTest::qWaitFor([&] { return !vm.isApplying(); }, 600000);
            store->waitIdle(60000);
            const auto& preparation = vm.trashPreparation();
            printLine("STAGED " + toRaw(vm.route()).toUtf8() + ' ' +
                      QByteArray::number(preparation ? preparation->entries.size() : -1));
        } else if (step == "defer") {
            vm.deferPreparedTrash();
            QTest::qWaitFor([&] { return !vm.isApplying(); }, 60000);
            store->waitIdle(60000);
            printLine("DEFERRED " + toRaw(vm.route()).toUtf8());
        } else if (step == "wait") {
            printLine("WAITING");
            return app.exec();
        }
        if (!settle()) {
            std::fprintf(stderr, "a write did not finish\n");
            return 1;
        }
        if (vm.alertMessage()) {
            std::fprintf(stderr, "alert: %s\n", qPrintable(*vm.alertMessage()));
            vm.setAlertMessage(std::nullopt);
        }
    }
    store->waitIdle(60000);
    printLine("DONE");
    return 0;
}
