// Preview benchmarks: the renderer against the command-line tools that do the same work, cache
// hits, and a headless culling session driven the way the review screen drives the loader.
//
// Inputs are made here: a photo-like 24-megapixel JPEG, DNGs with a 4000 px and a 1024 px
// embedded preview, and a DNG whose 1024 px preview is too small for its 4000 px sensor image.

#include "photo/DecodeSlots.h"
#include "photo/PhotoLibraries.h"
#include "photo/PhotoPreviewLoader.h"
#include "photo/PreviewDiskCache.h"
#include "photo/PreviewPipeline.h"
#include "photo/PreviewRenderer.h"

#include "../tests/photo/preview_fixtures.h"
#include "GoogleBenchmarkSummary.h"
#include "WholeProcessTiming.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace tavelin;

namespace {

// Edge in pixels of the square that previews must fit. It also goes to vipsthumbnail, so both
// sides scale to the same target: 6000×4000 becomes about 2048×1365.
constexpr int kBox = 2048;

// The paths point into the temporary directory, which this struct owns and deletes on destruction,
// so no path may be used after that.
struct Inputs {
    QTemporaryDir dir;
    QString jpeg24;     // 6000×4000, orientation 1
    QString dngLarge;   // 4000×3000 sensor, 4000×3000 preview
    QString dngSmall;   // 1024×768 sensor, 1024×768 preview
    QString dngSensor;  // 4000×3000 sensor, 1024×768 preview: decoded from the sensor data
    QStringList motifs; // 300 culling motifs (hard links to ten 24 MP JPEGs)
};

// Aborts on a failed open or a short write, because a truncated input would quietly distort the
// measurements that read it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// Sensor and preview sizes are set independently, which lets a caller build a DNG whose embedded
// preview is smaller than its sensor image.
QByteArray dng(int sensorW, int sensorH, int previewW, int previewH, std::uint32_t seed)
{
    fixtures::DngSpec spec;
    spec.rawWidth = sensorW;
    spec.rawHeight = sensorH;
    spec.previewJpeg = fixtures::encodeJpeg(fixtures::photoLikeImage(previewW, previewH, seed), 90);
    spec.previewWidth = previewW;
    spec.previewHeight = previewH;
    return fixtures::makeDng(spec);
}

// Held by pointer rather than as a function-local static, so that main decides when the directory
// goes away.
std::unique_ptr<Inputs> madeInputs;

// Builds the files on the first call and returns the same object afterwards. main calls it before
// the benchmarks start, which keeps the slow encoding out of the timed code.
Inputs& inputs()
{
    if (!madeInputs) {
        auto in = std::make_unique<Inputs>();
        const QString d = in->dir.path();
        in->jpeg24 = d + "/photo24.jpg";
        writeFile(in->jpeg24, fixtures::encodeJpeg(fixtures::photoLikeImage(6000, 4000, 11), 92));
        in->dngLarge = d + "/large.dng";
        writeFile(in->dngLarge, dng(4000, 3000, 4000, 3000, 12));
        in->dngSmall = d + "/small.dng";
        writeFile(in->dngSmall, dng(1024, 768, 1024, 768, 13));
        in->dngSensor = d + "/sensor.dng";
        writeFile(in->dngSensor, dng(4000, 3000, 1024, 768, 14));
        QDir().mkpath(d + "/shoot");
        std::vector<QString> sources;
        for (int i = 0; i < 10; ++i) {
            sources.push_back(d + QStringLiteral("/source%1.jpg").arg(i));
            // Seeds 100 to 109 give the ten sources different picture content.
            writeFile(sources.back(), fixtures::encodeJpeg(fixtures::photoLikeImage(6000, 4000, 100 + i), 92));
        }
        for (int i = 0; i < 300; ++i) {
            const QString motif = d + QStringLiteral("/shoot/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            // Motif i links to source i % 10, so IMG_0013.JPG shares its data with source3.jpg.
            // That gives 300 separate paths for the disk space and encoding time of ten files.
            // Hard links need both names on one file system, which the common temporary directory
            // provides.
            if (::link(QFile::encodeName(sources[i % 10]).constData(), QFile::encodeName(motif).constData()) != 0)
                std::abort();
            in->motifs << motif;
        }
        std::fprintf(stderr, "inputs: 24 MP JPEG %lld bytes, DNGs %lld / %lld / %lld bytes\n",
                     QFileInfo(in->jpeg24).size(), QFileInfo(in->dngLarge).size(), QFileInfo(in->dngSmall).size(),
                     QFileInfo(in->dngSensor).size());
        // Published only once all files exist, so a non-null pointer means a complete set.
        madeInputs = std::move(in);
    }
    return *madeInputs;
}

QString quoted(const QString& path) { return QLatin1Char('\'') + path + QLatin1Char('\''); }

bool haveTool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// std::system returns when the command has ended, so a timed pass covers starting the shell and
// the tool as well as the work itself. A non-zero status marks the benchmark as failed.
void runShell(benchmark::State& state, const QString& command)
{
    const QByteArray line = command.toLocal8Bit();
    if (std::system(line.constData()) != 0) {
        state.SkipWithError("command failed");
    }
}

// Nearest-rank percentile on a sorted copy; the caller's order is kept, and an empty list gives 0.
// With 299 values and p = 0.95, 0.95 × 298 + 0.5 = 283.6, so index 283 is returned; p = 1.0 gives
// index 298, the maximum.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// ---- renderer against the tools ----------------------------------------------------------------

void BM_RenderJpeg24MP(benchmark::State& state)
{
    const QString path = inputs().jpeg24;
    for (auto _ : state) {
        auto payload = PreviewRenderer::render(path, kBox);
        if (!payload)
            state.SkipWithError("no preview");
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_RenderJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Baseline_Vipsthumbnail(benchmark::State& state)
{
    if (!haveTool("vipsthumbnail"))
        return state.SkipWithError("vipsthumbnail missing");
    const QString out = inputs().dir.path() + "/vips.jpg";
    for (auto _ : state)
        runShell(state, QStringLiteral("vipsthumbnail %1 -s %2 -o %3").arg(quoted(inputs().jpeg24)).arg(kBox).arg(quoted(out)));
}
// Wall time matters here: the tool works in a child process, whose CPU time does not count towards
// this process.
BENCHMARK(BM_Baseline_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Baseline_DjpegHalf(benchmark::State& state)
{
    if (!haveTool("djpeg"))
        return state.SkipWithError("djpeg missing");
    // Half scale turns 6000×4000 into 3000×2000, still above the 2048 box; a quarter would give
    // 1500 and fall short of it. The pixels are discarded, so no file is written.
    for (auto _ : state)
        runShell(state, QStringLiteral("djpeg -scale 1/2 %1 > /dev/null").arg(quoted(inputs().jpeg24)));
}
BENCHMARK(BM_Baseline_DjpegHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The function pointer lets one body serve several DNGs. It is called once before the loop, so
// looking up the path is not timed.
void BM_RenderDng(benchmark::State& state, const QString& (*pick)())
{
    const QString path = pick();
    for (auto _ : state) {
        auto payload = PreviewRenderer::render(path, kBox);
        if (!payload)
            state.SkipWithError("no preview");
        benchmark::DoNotOptimize(payload);
    }
}
const QString& largeDng() { return inputs().dngLarge; }
const QString& smallDng() { return inputs().dngSmall; }
const QString& sensorDng() { return inputs().dngSensor; }
BENCHMARK_CAPTURE(BM_RenderDng, preview4000, &largeDng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK_CAPTURE(BM_RenderDng, preview1024, &smallDng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK_CAPTURE(BM_RenderDng, sensorHalfSize, &sensorDng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// exiftool extracts the preview to a file; the same scaled decode then makes the preview.
void BM_Baseline_ExiftoolPreview(benchmark::State& state, const QString& (*pick)())
{
    if (!haveTool("exiftool"))
        return state.SkipWithError("exiftool missing");
    const QString out = inputs().dir.path() + "/exiftool-preview.jpg";
    for (auto _ : state) {
        // With -b the tool writes the raw preview bytes to standard output, and the redirect
        // replaces the file of the previous pass. The two-argument arg() fills both places in one
        // go, so a percent sign in the first path is not taken for a placeholder.
        runShell(state, QStringLiteral("exiftool -b -PreviewImage %1 > %2").arg(quoted(pick()), quoted(out)));
        QFile file(out);
        file.open(QIODevice::ReadOnly);
        auto image = PreviewRenderer::decodeScaledJpeg(file.readAll(), kBox);
        if (!image)
            state.SkipWithError("no preview");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK_CAPTURE(BM_Baseline_ExiftoolPreview, preview4000, &largeDng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK_CAPTURE(BM_Baseline_ExiftoolPreview, preview1024, &smallDng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// ---- cache hits -----------------------------------------------------------------------------------

void BM_MemoryHit(benchmark::State& state)
{
    DecodeSlots decodeSlots([](const QString&) { return false; });
    // No cache directory is given here, unlike in the culling run, so the repeated requests
    // measure memory and not disk.
    PreviewPipeline pipeline(std::nullopt, {}, &decodeSlots);
    const QString path = inputs().jpeg24;
    // Waits for the first request to finish before timing starts; the loop then repeats it with
    // identical arguments.
    pipeline.preview(path, kBox, 100).waitForFinished();
    std::vector<double> micros;
    for (auto _ : state) {
        // The library reports an average, but the percentiles need every single duration, so each
        // request is also timed on its own.
        QElapsedTimer timer;
        timer.start();
        auto future = pipeline.preview(path, kBox, 100);
        future.waitForFinished();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
// The fixed count gives the percentiles a known base: of 20,000 samples, 200 lie above the one
// reported as p99.
BENCHMARK(BM_MemoryHit)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000);

// A disk hit: read and strictly decode the cached 2048 px JPEG (what a cold memory cache costs).
void BM_DiskHit(benchmark::State& state)
{
    QTemporaryDir cacheDir;
    const PreviewDiskCache cache(cacheDir.path());
    const auto payload = PreviewRenderer::render(inputs().jpeg24, kBox);
    // Saved once under the key that the loop loads. A failed save shows up as a file size of 0 kB.
    const auto bytes = cache.save(payload->image, QStringLiteral("bench"));
    state.counters["file_kB"] = double(bytes.value_or(0)) / 1024.0;
    for (auto _ : state) {
        auto hit = cache.load(QStringLiteral("bench"));
        if (!hit)
            state.SkipWithError("miss");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_DiskHit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The render happens once before the loop, so only saving is timed. Each pass after the first
// saves under a key that has been used before.
void BM_DiskSave(benchmark::State& state)
{
    QTemporaryDir cacheDir;
    const PreviewDiskCache cache(cacheDir.path());
    const auto payload = PreviewRenderer::render(inputs().jpeg24, kBox);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.save(payload->image, QStringLiteral("bench")));
}
BENCHMARK(BM_DiskSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// ---- culling simulation ---------------------------------------------------------------------------

// 300 motifs, a key every `interval` ms: load(current) and prefetch(previous, next four), as the
// review screen does; a key that comes while the preview is not ready yet is refused, as the
// review refuses decisions until then. Reports key → preview ready (the first motif apart) and
// how many keys were refused.
void BM_CullingSimulation(benchmark::State& state)
{
    const int interval = int(state.range(0));
    const bool serial = state.range(1) != 0;  // one decode slot, as for a memory card
    // A third argument of zero or less means all motifs.
    const int count = state.range(2) > 0 ? int(state.range(2)) : int(inputs().motifs.size());
    const QStringList motifs = inputs().motifs.mid(0, count);
    for (auto _ : state) {
        // Each iteration starts with an empty cache directory and a new pipeline, so nothing
        // carries over. The declaration order matters: destruction runs backwards, so the loader
        // goes before the pipeline it uses, and the pipeline before the decode slots and the
        // directory.
        QTemporaryDir cacheDir;
        DecodeSlots decodeSlots([serial](const QString&) { return serial; });
        PreviewPipeline pipeline(cacheDir.path(), {}, &decodeSlots);
        PhotoPreviewLoader loader(pipeline);
        loader.setScreenProbe([] { return std::optional<PhotoPreviewLoader::ScreenMetrics>(); });  // 2048

        // -1 marks a motif whose preview is not ready yet; press tests for it, and a measured
        // latency is never negative.
        std::vector<double> latencies(size_t(motifs.size()), -1);
        std::int64_t peakCost = 0;
        int index = 0;
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> pressed(size_t(motifs.size()), 0);
        QEventLoop loop;
        QTimer keys;
        keys.setInterval(interval);
        keys.setTimerType(Qt::PreciseTimer);
        int refused = 0;
        std::function<void()> press = [&] {
            // The review refuses a decision while the current preview is not ready: such a key
            // press does nothing, as in the application.
            if (index > 0 && latencies[size_t(index - 1)] < 0) {
                ++refused;
                return;
            }
            if (index >= motifs.size()) {
                // The timer stops first so that no further key arrives; the event loop then runs
                // another 500 ms before it quits.
                keys.stop();
                QTimer::singleShot(500, &loop, &QEventLoop::quit);
                return;
            }
            const int i = index++;
            // Stored before load is called, so the callback finds its start time even if it runs
            // at once.
            pressed[size_t(i)] = clock.nsecsElapsed();
            // i is captured by value because index has moved on by the time a later callback runs.
            // Calls with ready false are ignored, so the latency ends at the finished preview.
            loader.load(motifs[i], [&, i](const QString&, bool ready) {
                if (ready) {
                    latencies[size_t(i)] = double(clock.nsecsElapsed() - pressed[size_t(i)]) / 1e6;
                    if (std::getenv("TAVELIN_BENCH_TRACE"))
                        std::fprintf(stderr, "motif %d ready after %.1f ms (at %.0f ms)\n", i, latencies[size_t(i)],
                                     double(clock.nsecsElapsed()) / 1e6);
                }
            });
            QStringList neighbours;
            if (i > 0)
                neighbours << motifs[i - 1];
            // The bound cuts the list at the end of the session: of 300 motifs, number 0
            // prefetches 1 to 4, and number 298 prefetches 297 and 299.
            for (int k = 1; k <= 4 && i + k < motifs.size(); ++k)
                neighbours << motifs[i + k];
            loader.prefetch(neighbours);
            // Sampled only at accepted keys, so a higher cost between two keys does not appear in
            // the result.
            peakCost = std::max(peakCost, pipeline.memoryCost());
        };
        QObject::connect(&keys, &QTimer::timeout, press);
        // The first motif is loaded directly, without waiting one interval for the timer.
        press();
        keys.start();
        loop.exec();
        // Prefetches may still be running when the event loop ends; they must finish before the
        // statistics are read and the pipeline is destroyed.
        pipeline.waitForIdle();

        std::vector<double> measured;
        // Starts at 1 because the first motif had no chance of being prefetched; it gets a counter
        // of its own.
        for (size_t i = 1; i < latencies.size(); ++i)
            measured.push_back(latencies[i]);
        state.counters["first_ms"] = latencies[0];
        state.counters["p50_ms"] = percentile(measured, 0.50);
        state.counters["p95_ms"] = percentile(measured, 0.95);
        state.counters["max_ms"] = percentile(measured, 1.0);
        state.counters["refused_keys"] = refused;
        state.counters["peak_cache_MiB"] = double(peakCost) / (1024.0 * 1024.0);
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        // Linux reports ru_maxrss in KiB, hence the single division. It is the high-water mark of
        // the whole process so far, which includes generating the inputs and the benchmarks that
        // ran earlier.
        state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    }
}
// The arguments are key interval in ms, serial decoding (0 or 1) and motif count. With no refused
// keys, 300 motifs take about 45 s at 150 ms and 24 s at 80 ms, and 30 motifs about 4.5 s.
BENCHMARK(BM_CullingSimulation)
    ->Args({150, 0, 300})
    ->Args({80, 0, 300})
    ->Args({150, 1, 300})
    ->Args({150, 0, 30})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1);

// A fresh process renders one file `count` times on one thread and prints each time in ms: the
// first render pays for whatever the process has not set up yet (buffers, tables).
int renderSeries(const QString& path, int count)
{
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto payload = PreviewRenderer::render(path, kBox);
        if (!payload)
            return 1;
        std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e6);
    }
    return 0;
}

// First against later renders of the 24 MP JPEG, each series in a process of its own.
void firstAgainstLaterRenders()
{
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> ratios, firsts, laters;
    for (int round = 0; round < 9; ++round) {
        QProcess process;
        process.start(self, {QStringLiteral("--render-series"), inputs().jpeg24, QStringLiteral("6")});
        // -1 switches off the default timeout, so a slow machine does not cut a series short.
        process.waitForFinished(-1);
        const QStringList lines = QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // A crash or a failed render leaves fewer than six lines or a non-zero exit code; the
        // comparison is then dropped as a whole rather than summarised from fewer rounds.
        if (process.exitCode() != 0 || lines.size() != 6) {
            std::printf("render series failed\n");
            return;
        }
        std::vector<double> later;
        for (int i = 1; i < lines.size(); ++i)
            later.push_back(lines[i].toDouble());
        const double laterMedian = bench::spreadOf(later).median;
        firsts.push_back(lines[0].toDouble());
        laters.push_back(laterMedian);
        ratios.push_back(lines[0].toDouble() / laterMedian);
    }
    const bench::Spread first = bench::spreadOf(firsts), later = bench::spreadOf(laters);
    std::printf("24 MP JPEG, fresh process: first render %.1f ms (%.1f–%.1f), later renders %.1f ms (%.1f–%.1f)\n", first.median,
                first.low, first.high, later.median, later.low, later.high);
    bench::printRatio("first render / later renders", ratios);
    std::printf("load average: %s\n", qPrintable(bench::loadAverage()));
}

}  // namespace

int main(int argc, char** argv)
{
    PhotoLibraries::initialize();
    // Tested before inputs() is called and before the benchmark library sees the arguments, so a
    // child process starts rendering the given file without generating inputs of its own.
    if (argc == 4 && std::strcmp(argv[1], "--render-series") == 0) {
        QCoreApplication app(argc, argv);
        return renderSeries(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    QCoreApplication app(argc, argv);
    inputs();
    // Three repetitions of each; a culling session (45 s of keys) runs once, its percentiles over
    // its 299 keys.
    const int status = bench::runGoogleBenchmarks(argc, argv, 3, {"p50_ms", "p95_ms", "refused_keys"});
    // Still needs the generated JPEG, so it must run before the inputs are deleted. Its outcome is
    // only printed; the exit status comes from the benchmarks.
    firstAgainstLaterRenders();
    madeInputs.reset();  // removes the generated files
    return status;
}
