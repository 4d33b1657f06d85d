// The run half of the view model at the size of a large card, with the real session store on a
// folder of the machine's disk (below the working directory; /tmp may be a RAM disk).
//
//   1. Resuming an unfinished session of 50,000 photos (25,000 JPEG + RAW pairs, half decided,
//      5,000 journal lines after its snapshot): from the view model's creation (which starts the
//      lookup, and the derivation of the found session's motifs and lookups, off the main thread)
//      until the offer is published, then resumeSavedSession() until
//      the route is set (target: 1 s in all). Reported: the whole, the lookup, resumeSavedSession()
//      alone, and the main thread's CPU time over all of it; the store's files are dropped from the
//      page cache before every round (synced first, so the kernel can drop them), so the lookup
//      reads from the disk. Rounds alternate with the same set-up at 5,000 photos; the ratio of
//      the two shows the growth.
//   2. The longest main-thread stall during the start-up lookup, alone and next to three finished
//      sessions of the same size: a 1 ms probe timer on the main thread from the view model's
//      creation on; its largest lateness is the longest time the main thread did not serve
//      events (target: never above 16 ms, one frame).
//   3. Opening the same session as a document (read and decode off the main thread, apply, the
//      snapshot saved at once): until the count alert, with the probe.
//   4. A run of 100,000 files (TAVELIN_BENCH_RUN_FILES) through a stand-in executor that hands out
//      one progress report and one record per file as fast as the record hop lets it (ten times
//      the reports of the real executor's throttle), every record journaled and synced by the real
//      store: the probe's longest stall during the plan's persistence, the file phase and the final
//      merge, the number of progress values published, and the run's duration.
// Every figure is printed with the load average. Nothing here asserts a target.

#include "WholeProcessTiming.h"

#include "controller/ControllerServices.h"
#include "execution/StoragePreflight.h"
#include "controller/TavelinViewModel.h"
#include "platform/UuidText.h"
#include "session/SessionEvent.h"
#include "session/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavelin;
using namespace tavelin::bench;

namespace {

double threadMillis()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Largest gap between two ticks of a 1 ms timer, minus the 1 ms it was asked for; the gaps are
// attributed to the phase that was current when the late tick came.
class StallProbe {
public:
    explicit StallProbe(int phases = 1) : m_worst(size_t(phases), 0.0)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = double(m_clock.nsecsElapsed()) / 1e6;
            double& worst = m_worst[size_t(phase)];
            worst = std::max(worst, now - m_last - 1.0);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worst(int at = 0) const { return m_worst[size_t(at)]; }
    double worstOverall() const { return *std::max_element(m_worst.begin(), m_worst.end()); }
    int phase = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    std::vector<double> m_worst;
};

bool serveUntil(const std::function<bool()>& done, int milliseconds = 600000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Every result arrives as a posted event, and the probe's timer wakes the loop each
        // millisecond: waiting for events does not spin.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Writes, syncs and then drops every file below `folder` from the page cache.
void dropFromCache(const QString& folder)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int fd = ::open(QFile::encodeName(it.next()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

SortSession largeSession(const QString& sourceFolder, int photos, SortSessionStatus status, bool allKeep = false)
{
    SortSession s;
    s.id = QUuid::createUuid();
    s.createdAt = QDateTime(QDate(2024, 6, 15), QTime(9, 0), Qt::UTC);
    s.updatedAt = s.createdAt;
    s.status = status;
    s.sourceFolder = sourceFolder;
    s.destinationBaseFolder = sourceFolder + QStringLiteral("/Ergebnis");
    s.destinationFolder = sourceFolder + QStringLiteral("/Ergebnis/Tavelin – Hochzeit");
    s.runFolderName = QStringLiteral("Tavelin – Hochzeit");
    s.selectedReviewChoice = FormatReviewChoice::both;
    s.groupByDate = false;  // no capture-date reading after the resume: what is timed is the resume
    s.photos.reserve(photos);
    for (int i = 0; i < photos; ++i) {
        PhotoItem p;
        const int motif = i / 2;
        p.relativePath = QStringLiteral("Tag %1/IMG_%2.%3")
                             .arg(motif / 500 + 1)
                             .arg(motif, 6, 10, QLatin1Char('0'))
                             .arg(i % 2 ? "CR3" : "JPG");
        p.sourceURL = s.sourceFolder + QLatin1Char('/') + p.relativePath;
        p.formatGroup = i % 2 ? PhotoFormatGroup::raw : PhotoFormatGroup::jpeg;
        p.captureDate = s.createdAt.addSecs(motif);
        p.modificationDate = p.captureDate;
        p.fileSize = 25'000'000;
        if (allKeep)
            p.decision = PhotoDecision::keep;
        else if (motif % 2 == 0)
            p.decision = PhotoDecision(motif / 2 % 3);
        s.photos.append(p);
    }
    s.currentIndex = allKeep ? photos / 2 - 1 : 0;
    return s;
}

// A store folder with one unfinished session (and its journal) and `completed` finished ones.
QUuid writeStore(const QString& storeFolder, const QString& sourceFolder, int photos, int completed)
{
    SessionStore store(storeFolder);
    for (int i = 0; i < completed; ++i)
        store.saveSnapshot(largeSession(sourceFolder, photos, SortSessionStatus::completed));
    SortSession open = largeSession(sourceFolder, photos, SortSessionStatus::paused);
    open.lastEventSequence = 100;
    store.saveSnapshot(open);
    QByteArray journal;
    for (int n = 1; n <= 5000; ++n) {
        SessionEvent e;
        e.sequence = 100 + n;
        e.timestamp = open.createdAt.addSecs(n);
        const int motif = (n * 7919) % (photos / 2);
        e.sourcePaths = {open.photos[motif * 2].sourceURL, open.photos[motif * 2 + 1].sourceURL};
        e.decision = PhotoDecision(n % 3);
        e.currentIndex = motif;
        journal += e.line();
    }
    QFile file(store.journalPath(open.id));
    file.open(QIODevice::WriteOnly);
    file.write(journal);
    file.close();
    return open.id;
}

ControllerServices servicesOn(const std::shared_ptr<SessionStore>& store, const QString& pictures)
{
    ControllerServices services = ControllerServices::production(store);
    services.picturesFolder = [pictures] { return pictures; };
    return services;
}

struct ResumeFigures {
    double total = 0, lookup = 0, resume = 0, mainCpu = 0, lookupStall = 0, resumeStall = 0;
};

ResumeFigures resumeOnce(const QString& storeFolder, const QString& pictures)
{
    dropFromCache(storeFolder);
    ResumeFigures f;
    auto store = std::make_shared<SessionStore>(storeFolder);
    const double cpuBefore = threadMillis();
    QElapsedTimer timer;
    timer.start();
    StallProbe probe(2);
    TavelinViewModel vm(servicesOn(store, pictures));
    if (!serveUntil([&] { return vm.resumableSession().has_value(); }))
        std::fprintf(stderr, "no session offered\n");
    f.lookup = double(timer.nsecsElapsed()) / 1e6;
    probe.phase = 1;
    QElapsedTimer resume;
    resume.start();
    vm.resumeSavedSession();
    f.resume = double(resume.nsecsElapsed()) / 1e6;
    f.total = double(timer.nsecsElapsed()) / 1e6;
    f.mainCpu = threadMillis() - cpuBefore;
    QCoreApplication::processEvents();
    f.lookupStall = probe.worst(0);
    f.resumeStall = probe.worst(1);
    if (vm.route() != AppRoute::reviewing)
        std::fprintf(stderr, "resumed into %s\n", qPrintable(toRaw(vm.route())));
    store->waitIdle(60000);
    return f;
}

struct DocumentFigures {
    double total = 0, mainCpu = 0, stall = 0;
};

DocumentFigures openDocumentOnce(const QString& storeFolder, const QString& document, const QString& pictures)
{
    dropFromCache(storeFolder);
    dropFromCache(QFileInfo(document).path());
    auto store = std::make_shared<SessionStore>(storeFolder);
    ControllerServices services = servicesOn(store, pictures);
    services.filePanels.chooseOpenFile = [document](const FilePanelRequest&) { return std::optional(document); };
    // Asked for the snapshot below: it passes the view model's hand-off before the session store
    // has it, so the session store alone can be idle while it is still on its way.
    const std::shared_ptr<ControllerStore> writes = services.store;
    TavelinViewModel vm(std::move(services));
    serveUntil([&] { return vm.resumableSession().has_value(); });
    vm.ignoreSavedSession();
    QCoreApplication::processEvents();
    DocumentFigures f;
    const double cpuBefore = threadMillis();
    QElapsedTimer timer;
    timer.start();
    StallProbe probe;
    vm.chooseSessionDocument();
    serveUntil([&] { return vm.alertMessage().has_value(); });
    // The snapshot saved right after opening belongs to the path. It is awaited off the main
    // thread, which goes on serving events as the application's does: a wait here would be
    // counted by the probe as a stall of the application.
    std::atomic<bool> saved{false};
    std::thread waiter([&] {
        writes->waitIdle(60000);
        saved = true;
    });
    serveUntil([&] { return saved.load(); });
    waiter.join();
    f.total = double(timer.nsecsElapsed()) / 1e6;
    f.mainCpu = threadMillis() - cpuBefore;
    QCoreApplication::processEvents();
    f.stall = probe.worst();
    return f;
}

// --- The run ------------------------------------------------------------------------------------

class StandInExecution final : public ControllerExecution {
public:
    std::atomic<qint64> executeStarted{0};  // ms since the clock started, 0: not yet
    QElapsedTimer clock;

    StorageEstimate estimate(const QList<PhotoItem>&, const SortOptions&, const ExecutionRecords&) override
    {
        StorageEstimate e;
        e.isSufficient = true;
        e.availableBytes = qint64(1) << 50;
        return e;
    }
    SortExecutionPlan buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                                const ExecutionRecords&) override
    {
        SortExecutionPlan plan;
        plan.options = options;
        plan.actions.reserve(items.size());
        for (const PhotoItem& item : items) {
            PlannedAction action;
            action.id = item.sourceURL;
            action.item = item;
            action.destinationURL = options.destinationRoot + QLatin1Char('/') + item.relativePath;
            plan.actions.append(action);
            plan.totalBytes += item.fileSize;
        }
        return plan;
    }
    std::optional<ResultFolderPlace> chosenBasePlace(const QString& base) override
    {
        return ResultFolderPlace{base, QStringLiteral("0:0"), std::nullopt, std::nullopt, std::nullopt};
    }
    std::shared_ptr<const StoragePreflight::HeldResultFolder> prepareResultFolder(const SortOptions& options) override
    {
        auto held = std::make_shared<StoragePreflight::HeldResultFolder>();
        held->place = ResultFolderPlace{options.destinationRoot, QStringLiteral("0:0"), std::nullopt, std::nullopt,
                                        std::nullopt};
        return held;
    }
    QFuture<SortResult> execute(const SortExecutionPlan& plan, ProgressCallback progress, RecordCallback record,
                                std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<const StoragePreflight::HeldResultFolder> = {}) override
    {
        executeStarted = std::max<qint64>(1, clock.elapsed());
        return QtConcurrent::run(&m_pool, [plan, progress, record, cancel] {
            SortResult result;
            SortProgress p;
            p.phase = SortPhase::copying;
            p.totalFiles = plan.actions.size();
            p.totalBytes = plan.totalBytes;
            for (const PlannedAction& action : plan.actions) {
                if (cancel && cancel->load())
                    break;
                p.completedFiles += 1;
                p.completedBytes += action.item.fileSize;
                p.currentFilename = action.item.sourceURL.section(QLatin1Char('/'), -1);
                progress(p);
                const ExecutionRecord done{action.id, action.destinationURL, ExecutionActionStatus::completed,
                                           action.item.fileSize, std::nullopt};
                record(done);
                result.records.append(done);
                ++result.organizedCount;
            }
            return result;
        });
    }
    QFuture<SortResult> executeOrganizationPhase(const SortExecutionPlan& plan, ProgressCallback progress,
                                                 RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                                 std::shared_ptr<const StoragePreflight::HeldResultFolder>) override
    {
        return execute(plan, std::move(progress), std::move(record), std::move(cancel));
    }
    TrashPreparation prepareTrash(const QUuid&, const QList<TrashGroup>&, const SortOptions&, const QString&,
                                  ProgressCallback, std::shared_ptr<std::atomic<bool>>,
                                  std::shared_ptr<const StoragePreflight::HeldResultFolder>) override
    {
        return {};
    }
    TrashPreparation reloadTrash(const TrashPreparation& preparation, const QString&) override { return preparation; }
    TrashPreparation commitTrash(const TrashPreparation& preparation, const SortOptions&, const QString&,
                                 ProgressCallback, std::shared_ptr<const StoragePreflight::HeldResultFolder>) override
    {
        return preparation;
    }
    TrashPreparation deferTrash(const TrashPreparation& preparation, const QString&) override { return preparation; }

private:
    QThreadPool m_pool;
};

// The run's own probe: a 1 ms timer like StallProbe, keeping every tick's lateness per phase, so
// that besides the longest stall the 99th percentile shows how often the main thread is late.
class RunStallProbe {
public:
    explicit RunStallProbe(int phases) : m_lateness(size_t(phases))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = double(m_clock.nsecsElapsed()) / 1e6;
            m_lateness[size_t(phase)].push_back(std::max(0.0, now - m_last - 1.0));
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worst(int at) const
    {
        const auto& v = m_lateness[size_t(at)];
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    }
    double percentile(int at, double p) const
    {
        std::vector<double> v = m_lateness[size_t(at)];
        if (v.empty())
            return 0.0;
        const size_t k = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())));
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
        return v[k];
    }
    int phase = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    std::vector<std::vector<double>> m_lateness;
};

void measureRun(const QString& root, int files)
{
    const QString storeFolder = root + QStringLiteral("/run-store");
    const QString source = root + QStringLiteral("/run-source");
    QDir().mkpath(source);
    {
        SessionStore store(storeFolder);
        store.saveSnapshot(largeSession(source, files, SortSessionStatus::paused, true));
    }
    auto store = std::make_shared<SessionStore>(storeFolder);
    ControllerServices services = servicesOn(store, root);
    auto execution = std::make_shared<StandInExecution>();
    services.execution = execution;
    TavelinViewModel vm(std::move(services));
    serveUntil([&] { return vm.resumableSession().has_value(); });
    vm.resumeSavedSession();
    vm.beginCompletionFlow();
    serveUntil([&] { return !vm.isCheckingStorage(); });
    if (!vm.canExecute()) {
        std::fprintf(stderr, "run cannot start: %s\n", qPrintable(vm.alertMessage().value_or(QString())));
        return;
    }
    int published = 0;
    QObject::connect(&vm, &TavelinViewModel::sortProgressChanged, [&] { ++published; });
    qint64 fileLoopEnded = 0;
    QObject::connect(&vm, &TavelinViewModel::sortProgressChanged, [&] {
        const auto& progress = vm.sortProgress();
        if (progress && progress->completedFiles == files)
            fileLoopEnded = execution->clock.elapsed();
    });

    enum Phase { plan, filePhase, merge };
    RunStallProbe probe(3);
    // The main thread's own CPU time per phase tells its work apart from time the machine did not
    // give it (a stall without CPU time is the scheduler's).
    double cpu[3] = {0, 0, 0};
    double cpuMark = threadMillis();
    auto enter = [&](int next) {
        const double now = threadMillis();
        cpu[probe.phase] += now - cpuMark;
        cpuMark = now;
        probe.phase = next;
    };
    execution->clock.start();
    vm.applySort();
    serveUntil([&] {
        if (probe.phase == plan && execution->executeStarted.load() != 0)
            enter(filePhase);
        if (probe.phase == filePhase && fileLoopEnded != 0)
            enter(merge);
        return vm.route() == AppRoute::completed;
    });
    enter(merge);
    const double seconds = double(execution->clock.elapsed()) / 1e3;
    store->waitIdle(60000);
    std::printf("run of %d files (one report and one synced record per file): %.1f s, %d progress values published\n",
                files, seconds, published);
    std::printf("  longest main-thread stall: plan persistence %.1f ms, file phase %.1f ms, final merge %.1f ms "
                "(target in the file phase ≤ 50 ms at load < 10; load %s)\n",
                probe.worst(plan), probe.worst(filePhase), probe.worst(merge), qPrintable(loadAverage()));
    std::printf("  file-phase main-thread stall: p99 %.2f ms, p99.9 %.2f ms (target p99 ≤ 16 ms)\n",
                probe.percentile(filePhase, 99.0), probe.percentile(filePhase, 99.9));
    std::printf("  main-thread CPU: plan persistence %.1f ms, file phase %.1f ms (%.4f ms per file; target ≤ 0.05), "
                "final merge %.1f ms\n",
                cpu[plan], cpu[filePhase], cpu[filePhase] / std::max(files, 1), cpu[merge]);
    if (!vm.lastResult() || vm.lastResult()->organizedCount != files)
        std::fprintf(stderr, "the run did not organise every file\n");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = qEnvironmentVariableIsSet("TAVELIN_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("TAVELIN_BENCH_ROUNDS") : 5;
    const int runFiles = qEnvironmentVariableIsSet("TAVELIN_BENCH_RUN_FILES")
                             ? qEnvironmentVariableIntValue("TAVELIN_BENCH_RUN_FILES")
                             : 100'000;
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/bench-run-controller-XXXXXX"));
    const QString source = root.filePath(QStringLiteral("Hochzeit"));
    QDir().mkpath(source);

    struct Size {
        int photos;
        QString store;     // the unfinished session alone
        QString crowded;   // the same next to three finished sessions of its size
        QString documentStore;  // one of its own: opening a document saves a snapshot at once
        QString document;
    };
    std::vector<Size> sizes;
    for (const int photos : {50'000, 5'000}) {
        Size size{photos, root.filePath(QStringLiteral("store-%1").arg(photos)),
                  root.filePath(QStringLiteral("crowded-%1").arg(photos)),
                  root.filePath(QStringLiteral("documents-%1").arg(photos)),
                  root.filePath(QStringLiteral("Hochzeit-%1.tavelin").arg(photos))};
        const QUuid id = writeStore(size.store, source, photos, 0);
        writeStore(size.crowded, source, photos, 3);
        writeStore(size.documentStore, source, photos, 0);
        // The document: the unfinished session with its journal replayed, as saving it would write it.
        const auto session = SessionStore(size.store).loadLatestIncomplete();
        if (!session || session->id != id) {
            std::fprintf(stderr, "set-up failed\n");
            return 1;
        }
        QFile document(size.document);
        document.open(QIODevice::WriteOnly);
        document.write(session->encode());
        sizes.push_back(size);
    }

    // Alternating rounds: 50,000 then 5,000, then the other way round.
    std::vector<ResumeFigures> resumed[2], crowded[2];
    std::vector<DocumentFigures> opened[2];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int at = round % 2 ? 1 - k : k;
            const Size& size = sizes[size_t(at)];
            resumed[at].push_back(resumeOnce(size.store, root.path()));
            crowded[at].push_back(resumeOnce(size.crowded, root.path()));
            opened[at].push_back(openDocumentOnce(size.documentStore, size.document, root.path()));
        }
    }
    const QString load = loadAverage();
    auto print = [](const char* label, const auto& figures, auto member) {
        std::vector<double> values;
        for (const auto& f : figures)
            values.push_back(f.*member);
        const Spread s = spreadOf(values);
        std::printf("  %s: %.1f ms (%.1f–%.1f)\n", label, s.median, s.low, s.high);
    };
    for (int at = 0; at < 2; ++at) {
        std::printf("%d photos, cold cache (median, min–max of %d rounds; load %s):\n", sizes[size_t(at)].photos,
                    rounds, qPrintable(load));
        const auto& r = resumed[at];
        print("resume, whole (creation → lookup → offer → route set)", r, &ResumeFigures::total);
        print("  of it the lookup, off the main thread", r, &ResumeFigures::lookup);
        print("  of it resumeSavedSession() on the main thread", r, &ResumeFigures::resume);
        print("  main-thread CPU over the whole", r, &ResumeFigures::mainCpu);
        print("  longest main-thread stall during the lookup", r, &ResumeFigures::lookupStall);
        print("  longest main-thread stall during resumeSavedSession()", r, &ResumeFigures::resumeStall);
        const auto& c = crowded[at];
        print("lookup next to three finished sessions, until offered", c, &ResumeFigures::lookup);
        print("  longest main-thread stall during it", c, &ResumeFigures::lookupStall);
        const auto& d = opened[at];
        print("document opened (read, decode, apply, snapshot saved)", d, &DocumentFigures::total);
        print("  main-thread CPU", d, &DocumentFigures::mainCpu);
        print("  longest main-thread stall", d, &DocumentFigures::stall);
    }
    std::vector<double> growth, resumeGrowth;
    for (int round = 0; round < rounds; ++round) {
        growth.push_back(resumed[0][size_t(round)].total / resumed[1][size_t(round)].total);
        resumeGrowth.push_back(resumed[0][size_t(round)].resume / resumed[1][size_t(round)].resume);
    }
    printRatio("resume, whole: 50,000 against 5,000 photos", growth);
    printRatio("resumeSavedSession(): 50,000 against 5,000 photos", resumeGrowth);
    std::printf("(load %s)\n", qPrintable(loadAverage()));

    measureRun(root.path(), runFiles);
    return 0;
}
