// The review loop at 50,000 motifs (25,000 JPEG + RAW pairs and 25,000 single files), driven
// through the arrow-key handler as the main window would drive it.
//
//   1. Real session store on a folder of the machine's disk (below the working directory):
//      2,000 decisions, crossing 20 multiples of 100. Per decision: t_total (key handled → next
//      motif current, gate closed, flag clear) and t_append (the store's append with its sync,
//      from the call until its acknowledgement is back on the main thread). p50 / p99 / max of t_total, t_append, t_total − t_append.
//   2. An instant store (answers at once, queued; no I/O): the main thread's CPU time for one
//      decision (key handler, classify, the continuation, the move, and the snapshot hand-over
//      at every 100th event), at 50,000 and at 5,000 motifs, measured in alternating rounds, with
//      the ratio of the two.
// Every figure is printed with the load average.

#include "controller/ControllerAsync.h"
#include "controller/ControllerServices.h"
#include "controller/TavelinViewModel.h"
#include "session/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

using namespace tavelin;

namespace {

QString loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

double threadMillis()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QList<PhotoItem> folder(int motifs)
{
    QList<PhotoItem> photos;
    const QDateTime date(QDate(2024, 6, 15), QTime(9, 0), Qt::UTC);
    const int pairs = motifs / 2;
    for (int i = 0; i < motifs; ++i) {
        const QString stem = QStringLiteral("/home/anna/Bilder/Hochzeit/Tag %1/IMG_%2").arg(i / 500 + 1).arg(i, 5, 10, QChar(u'0'));
        for (const char* extension : {"CR3", "JPG"}) {
            if (i >= pairs && QByteArray(extension) == "CR3")
                continue;
            PhotoItem photo;
            photo.sourceURL = stem + '.' + extension;
            photo.relativePath = photo.sourceURL.mid(QStringLiteral("/home/anna/Bilder/Hochzeit/").size());
            photo.formatGroup = PhotoFormat::classify(photo.sourceURL);
            photo.captureDate = date.addSecs(i);
            photo.modificationDate = photo.captureDate;
            photo.fileSize = 25'000'000;
            photos.append(photo);
        }
    }
    return photos;
}

class KeyHost final : public KeyMonitorHost {
public:
    quint64 install(Handler handler) override
    {
        m_handler = std::move(handler);
        return 1;
    }
    void remove(quint64) override { m_handler = nullptr; }
    bool press(int key) { return m_handler && m_handler(ReviewRules::KeyInput{key, 0, false, false}); }

private:
    Handler m_handler;
};

// Times each append from the call until its acknowledgement reaches the main thread, the way the
// view model receives it. It arrives as a posted event: nothing is attached to the future the
// store's worker may be finishing at that moment (Qt 6.4 can run such a continuation twice).
class TimedStore final : public ForwardingStore {
public:
    explicit TimedStore(std::shared_ptr<ControllerStore> inner) : ForwardingStore(std::move(inner)) {}
    QFuture<qint64> append(SessionEvent::Kind kind, QStringList paths, std::optional<PhotoDecision> decision,
                           std::optional<QString> category, qint64 index, qint64 after, QUuid id) override
    {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        auto promise = std::make_shared<QPromise<qint64>>();
        promise->start();
        QFuture<qint64> relayed = promise->future();
        deliverQueued(inner()->append(kind, std::move(paths), decision, std::move(category), index, after, id),
                      &m_context, [this, started, promise](QFuture<qint64> done) {
                          lastAppendMs = started->nsecsElapsed() / 1e6;
                          try {
                              promise->addResult(done.result());
                          } catch (...) {
                              promise->setException(std::current_exception());
                          }
                          promise->finish();
                      });
        return relayed;
    }
    std::atomic<double> lastAppendMs{0};

private:
    QObject m_context;  // where acknowledgements are delivered: the main thread, which made the store
};

// Answers at once; snapshots are handed to a worker that takes its own copy and drops it, as the
// live store's hand-over does.
class InstantStore final : public ControllerStore {
public:
    InstantStore() { m_worker.setMaxThreadCount(1); }
    ~InstantStore() override { m_worker.waitForDone(); }
    QFuture<qint64> append(SessionEvent::Kind, QStringList, std::optional<PhotoDecision>, std::optional<QString>,
                           qint64, qint64 after, QUuid) override
    {
        return QtFuture::makeReadyFuture(qint64(++m_sequence));
    }
    QFuture<void> saveSnapshot(SortSession session) override
    {
        m_worker.start([session = std::move(session)]() mutable {
            QList<PhotoItem> own;
            own.reserve(session.photos.size());
            for (const PhotoItem& photo : std::as_const(session.photos))
                own.append(photo);
            session.photos = std::move(own);
        });
        return QtFuture::makeReadyFuture();
    }
    // The review loop never runs, resumes or reads logs.
    QFuture<qint64> appendExecution(ExecutionRecord, qint64, QUuid) override
    {
        return QtFuture::makeReadyFuture(qint64(++m_sequence));
    }
    QFuture<ResumeLookup> lookUpResumable() override { return QtFuture::makeReadyFuture(ResumeLookup()); }
    QFuture<qint64> highestJournalSequence(QUuid) override { return QtFuture::makeReadyFuture(qint64(m_sequence)); }
    QString logURL(const QUuid&) const override { return {}; }
    QString baseDirectory() const override { return {}; }
    bool waitIdle(int) override { return m_worker.waitForDone(); }

private:
    qint64 m_sequence = 0;
    QThreadPool m_worker;
};

struct Model {
    std::shared_ptr<KeyHost> keys = std::make_shared<KeyHost>();
    std::unique_ptr<TavelinViewModel> vm;

    Model(std::shared_ptr<ControllerStore> store, const QList<PhotoItem>& photos)
    {
        ControllerServices services = ControllerServices::production(nullptr);
        services.store = std::move(store);
        services.scanner = [photos](const QString&) { return photos; };
        services.picturesFolder = [] { return QDir::tempPath(); };
        services.keyMonitorHost = keys;
        vm = std::make_unique<TavelinViewModel>(std::move(services));
        vm->updateGroupByDate(false);
        vm->load("/home/anna/Bilder/Hochzeit");
        while (vm->route() == AppRoute::scanning)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        vm->selectOperationMode(SortOperationMode::safeCopy);
        vm->startReviewing();
        vm->installArrowKeyMonitor();
        // Let the setup snapshots land before timing anything.
        QElapsedTimer settle;
        settle.start();
        while (!vm->lastSavedAt() && settle.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // One decision through the key handler, as far as the next motif being current.
    void decideOne(int n)
    {
        vm->setPreviewReady(true, vm->previewCandidates().value(0));
        const int arrows[] = {Qt::Key_Up, Qt::Key_Right, Qt::Key_Down};
        keys->press(arrows[n % 3]);
        while (vm->isCommittingDecision())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

struct Spread {
    double p50, p99, max;
};
Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))]; };
    return {at(0.5), at(0.99), values.back()};
}

void print(const char* what, const Spread& s)
{
    std::printf("  %-34s p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (load %s)\n", what, s.p50, s.p99, s.max,
                qPrintable(loadAverage()));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int decisions = 2000;
    const QList<PhotoItem> large = folder(50'000);
    const QList<PhotoItem> small = folder(5'000);

    {
        std::printf("Decision to next motif, 50,000 motifs, real session store on %s\n", qPrintable(QDir::currentPath()));
        QTemporaryDir dir(QDir::currentPath() + "/bench-review-XXXXXX");
        auto store = std::make_shared<SessionStore>(dir.path());
        auto timed = std::make_shared<TimedStore>(makeLiveControllerStore(store));
        Model model(timed, large);
        std::vector<double> total, append, rest;
        int hundreds = 0;
        for (int n = 0; n < decisions; ++n) {
            QElapsedTimer timer;
            timer.start();
            model.decideOne(n);
            const double t = timer.nsecsElapsed() / 1e6;
            total.push_back(t);
            append.push_back(timed->lastAppendMs.load());
            rest.push_back(t - timed->lastAppendMs.load());
            if (model.vm->lastEventSequence() % 100 == 0)
                ++hundreds;
        }
        store->waitIdle(60000);
        std::printf("  %d decisions, %d at a multiple of 100\n", decisions, hundreds);
        print("t_total", spread(total));
        print("t_append", spread(append));
        print("t_total - t_append", spread(rest));
    }

    {
        std::printf("View-model work for one key (main-thread CPU time), instant store\n");
        Model big(std::make_shared<InstantStore>(), large);
        Model little(std::make_shared<InstantStore>(), small);
        std::vector<double> bigTimes, littleTimes;
        // Alternating rounds of 100 decisions, so both see the same machine.
        for (int round = 0; round < decisions / 100; ++round) {
            for (auto [model, times] : {std::pair{&big, &bigTimes}, std::pair{&little, &littleTimes}}) {
                for (int i = 0; i < 100; ++i) {
                    const double before = threadMillis();
                    model->decideOne(round * 100 + i);
                    times->push_back(threadMillis() - before);
                }
            }
        }
        const Spread b = spread(bigTimes), l = spread(littleTimes);
        print("50,000 motifs", b);
        print("5,000 motifs", l);
        std::printf("  ratio 50,000 / 5,000: p50 %.2f   p99 %.2f   (load %s)\n", b.p50 / l.p50, b.p99 / l.p99,
                    qPrintable(loadAverage()));
    }
    return 0;
}
