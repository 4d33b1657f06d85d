// Frame cost floor: how long the main window takes to render one full frame (from the start of
// the scene-graph sync to frameSwapped, on the render thread) while route cross-fades run, under
// our own Xvfb with Mesa llvmpipe, at a content size of 1240 × 820 and of 1600 × 1000. Each run is
// a fresh process through the same ApplicationShell that main() uses, on a private home with a
// small photo folder: it goes through setup into the review, decides every motif and then changes
// the route through the view model every 0.5 s (review ↔ confirmation), each change a 0.24 s
// cross-fade of the whole content. The two sizes run in alternating order (ABBA) so both see the
// same machine load. Prints each run's p50 and p95, per size the median with its range, the ratio
// of the larger to the smaller size per round with its spread, and the load average.
#include "../tests/tools/DatedPhotoFixtures.h"
#include "PrivateDisplay.h"
#include "WholeProcessTiming.h"
#include "controller/TavelinViewModel.h"
#include "photo/PhotoLibraries.h"
#include "ui/shell/ApplicationShell.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

using namespace tavelin;

constexpr int kRouteChanges = 16;
constexpr int kRounds = 4;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::max(1.0, std::ceil(p * double(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

int fail(const char* what, TavelinViewModel& vm)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(vm.alertMessage().value_or(QString())));
    return 1;
}

// One run: prints "<frames> <p50 ms> <p95 ms>".
int child(int argc, char** argv, QSize content)
{
    PhotoLibraries::initialize();
    QApplication app(argc, argv);
    QTemporaryDir photos;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        QFile file(photos.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(test::tinyJpeg(1200, 800)) < 0)
            return 1;
    }

    ApplicationShell::Options options;
    options.show = false;
    auto shell = ApplicationShell::start(std::move(options));
    if (!shell)
        return 1;
    QQuickWindow* window = shell->mainWindow();
    window->resize(content.width(), content.height() + window->property("menuHeight").toInt());
    window->show();

    // Into the review with every motif decided, so that the confirmation can be reached.
    TavelinViewModel& vm = shell->viewModel();
    vm.updateGroupByDate(false);
    vm.load(photos.path());
    if (!waitUntil([&] { return vm.route() != AppRoute::scanning && vm.route() != AppRoute::welcome; }) ||
        vm.route() != AppRoute::setup)
        return fail("no setup", vm);
    vm.selectOperationMode(SortOperationMode::safeCopy);
    vm.startReviewing();
    if (vm.route() != AppRoute::reviewing)
        return fail("no review", vm);
    while (vm.openGroupCount() > 0) {
        const QStringList candidates = vm.previewCandidates();
        if (!candidates.isEmpty())
            vm.setPreviewReady(true, candidates.first());
        vm.classify(PhotoDecision::keep);
        if (!waitUntil([&] { return !vm.isCommittingDecision() && vm.pendingDecisionGroupID().isEmpty(); }))
            return fail("a decision was not saved", vm);
    }

    std::mutex mutex;
    std::vector<double> milliseconds;
    std::atomic<bool> recording = false;
    std::atomic<qint64> syncStart = 0;
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [&] { syncStart = nowNs(); },
                     Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 start = syncStart.exchange(0);
        if (!recording || start == 0)
            return;
        std::lock_guard lock(mutex);
        milliseconds.push_back(double(nowNs() - start) / 1e6);
    }, Qt::DirectConnection);

    int changes = 0;
    QTimer timer;
    timer.setInterval(500);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (changes == kRouteChanges) {
            recording = false;
            timer.stop();
            QCoreApplication::exit(0);
            return;
        }
        recording = true;
        if (vm.route() == AppRoute::reviewing)
            vm.beginCompletionFlow();
        else
            vm.returnToReview();
        ++changes;
    });
    timer.start();
    QApplication::exec();
    if (vm.alertMessage())
        return fail("the route did not change", vm);

    std::lock_guard lock(mutex);
    std::printf("%zu %.3f %.3f\n", milliseconds.size(), percentile(milliseconds, 0.5),
                percentile(milliseconds, 0.95));
    std::fflush(stdout);
    shell.reset();
    return 0;
}

struct RunResult {
    double p50 = 0, p95 = 0;
    bool ok = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QSize(atoi(argv[2]), atoi(argv[3])));

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    // Large enough for the larger content plus the menu bar.
    bench::PrivateDisplay display(QStringLiteral("1920x1200x24"));
    if (!display.isRunning()) {
        std::printf("bench_ui_frames: Xvfb did not start; nothing measured\n");
        return 0;
    }
    const QSize sizes[2] = {QSize(1240, 820), QSize(1600, 1000)};
    const QString loadBefore = bench::loadAverage();

    std::vector<double> p50[2], p95[2], ratio50, ratio95;
    for (int round = 0; round < kRounds; ++round) {
        RunResult results[2];
        for (int step = 0; step < 2; ++step) {
            const int which = round % 2 == 0 ? step : 1 - step;
            const QSize size = sizes[which];
            QProcessEnvironment env =
                display.environmentFor(root.path() + QStringLiteral("/round%1-%2").arg(round).arg(which));
            env.insert(QStringLiteral("TAVELIN_REDUCE_MOTION"), QStringLiteral("0"));  // the cross-fades run
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--child"), QString::number(size.width()), QString::number(size.height())});
            if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
                process.exitCode() != 0) {
                std::printf("round %d, %dx%d failed: %s\n", round, size.width(), size.height(),
                            process.readAllStandardError().constData());
                continue;
            }
            const QList<QByteArray> parts = process.readAllStandardOutput().trimmed().split(' ');
            RunResult& result = results[which];
            result = {parts.value(1).toDouble(), parts.value(2).toDouble(), parts.size() == 3};
            std::printf("round %d, %dx%d: %s frames, p50 %.1f ms, p95 %.1f ms\n", round, size.width(), size.height(),
                        parts.value(0).constData(), result.p50, result.p95);
            std::fflush(stdout);
            if (result.ok) {
                p50[which].push_back(result.p50);
                p95[which].push_back(result.p95);
            }
        }
        if (results[0].ok && results[1].ok && results[0].p50 > 0 && results[0].p95 > 0) {
            ratio50.push_back(results[1].p50 / results[0].p50);
            ratio95.push_back(results[1].p95 / results[0].p95);
        }
    }
    for (int which = 0; which < 2; ++which) {
        const QByteArray size = QByteArray::number(sizes[which].width()) + 'x' + QByteArray::number(sizes[which].height());
        bench::printFigure((size + " full frame during cross-fades, p50").constData(), p50[which], "ms");
        bench::printFigure((size + " full frame during cross-fades, p95").constData(), p95[which], "ms");
    }
    bench::printRatio("1600x1000 / 1240x820, p50", ratio50);
    bench::printRatio("1600x1000 / 1240x820, p95", ratio95);
    std::printf("load average before %s, after %s\n", qPrintable(loadBefore), qPrintable(bench::loadAverage()));
    return ratio50.empty() ? 1 : 0;
}
