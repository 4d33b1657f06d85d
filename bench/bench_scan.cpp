// Folder scan of a large card-like tree, against `find … -printf | sort` over the same tree.
//
// The tree: 100,000 empty files with mixed extensions (photos, sidecars, videos, notes) in 1,000
// folders, made once per run in a temporary folder. The baseline lists every file with size and
// modification time and sorts the lines, which is the least any scanner has to do. The in-process
// figures show the scan alone; the ratio compares whole processes (this program started again
// with --scan, and the find | sort pipeline), warm cache, in alternating rounds.
#include "WholeProcessTiming.h"
#include "photo/PhotoInventoryScanner.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tavelin;

namespace {

constexpr int folders = 1000;
constexpr int filesPerFolder = 100;

QTemporaryDir* tree = nullptr;
// Every iteration's time, per benchmark: each is one round of the figures printed at the end.
std::map<std::string, std::vector<double>> roundSeconds;

void makeTree()
{
    static const char* const extensions[] = {"JPG", "CR2", "jpg", "NEF", "xmp", "ARW", "MOV", "dng", "txt", "HEIC"};
    tree = new QTemporaryDir(QDir::tempPath() + "/tavelin-bench-scan-XXXXXX");
    for (int f = 0; f < folders; ++f) {
        const QString folder = tree->path() + QStringLiteral("/Shoot %1/Card %2").arg(f / 50).arg(f % 50);
        QDir().mkpath(folder);
        const QByteArray prefix = QFile::encodeName(folder) + "/IMG_";
        for (int i = 0; i < filesPerFolder; ++i) {
            const QByteArray path = prefix + QByteArray::number(f * filesPerFolder + i) + "." + extensions[i % 10];
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
}

void record(benchmark::State&, const std::string& name, double seconds)
{
    roundSeconds[name].push_back(seconds);
}

std::vector<double> millisecondsOf(const std::vector<double>& seconds)
{
    std::vector<double> result;
    for (double s : seconds)
        result.push_back(s * 1e3);
    return result;
}

void BM_Scan(benchmark::State& state)
{
    qint64 photos = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<PhotoItem> items = PhotoInventoryScanner::scan(tree->path());
        record(state, "scan", timer.nsecsElapsed() / 1e9);
        photos = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["photos"] = double(photos);
}

void BM_FindAndSort(benchmark::State& state)
{
    const std::string command = "find '" + tree->path().toStdString() + "' -type f -printf '%s %T@ %p\\n' | sort >/dev/null";
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find | sort failed");
        record(state, "find", timer.nsecsElapsed() / 1e9);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--scan") {
        QCoreApplication app(argc, argv);
        return PhotoInventoryScanner::scan(QString::fromLocal8Bit(argv[2])).isEmpty() ? 1 : 0;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    makeTree();
    std::printf("tree: %d files in %d folders below %s\n", folders * filesPerFolder, folders, qPrintable(tree->path()));

    benchmark::RegisterBenchmark("scan 100k files (PhotoInventoryScanner)", BM_Scan)
        ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("baseline: find -printf | sort", BM_FindAndSort)
        ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!roundSeconds["scan"].empty() && !roundSeconds["find"].empty()) {
        bench::printFigure("scan of 100,000 files in process", millisecondsOf(roundSeconds["scan"]), "ms");
        bench::printFigure("find -printf | sort of the same tree", millisecondsOf(roundSeconds["find"]), "ms");
        const double ratio = bench::spreadOf(roundSeconds["scan"]).median / bench::spreadOf(roundSeconds["find"]).median;
        std::printf("scan takes %.2fx the baseline (medians); goal <= 1.5x: %s\n", ratio, ratio <= 1.5 ? "MET" : "MISSED");
    }
    std::vector<double> ratios;
    const QString command = "find '" + tree->path() + "' -type f -printf '%s %T@ %p\\n' | sort >/dev/null";
    for (int round = 0; round < 7; ++round) {
        const double ours = bench::processSeconds(QCoreApplication::applicationFilePath(), {"--scan", tree->path()});
        const double theirs = bench::shellSeconds(command);
        if (ours > 0 && theirs > 0)
            ratios.push_back(ours / theirs);
    }
    bench::printRatio("scan process / find -printf | sort (whole processes, warm)", ratios);
    delete tree;
    return 0;
}
