// A verified sort run against the tools a careful user would otherwise reach for.
//
// Corpus (made here, on the machine's disk, never tmpfs, where fsync proves nothing): 80 photos of
// 25 MB of incompressible data, 2 GB. Every timed copy starts with an empty destination, synced
// disks and (as root) dropped page caches, so each one reads its sources from the disk.
//
//   size mode    vs  cp -r + sync                        (goal: at most 1.15 times as long)
//                vs  dd conv=fsync, one call per file
//   sha256 mode  vs  cp -r + sync + sha256sum of sources and copies   (goal: at most as long)
//   SHA-256 of the warm corpus  vs  openssl dgst -sha256               (goal: at least 0.9 of its speed)
//   plan for 50,000 actions                                            (goal: well under a second)
//
// The disk of a shared machine varies a lot between runs, so the figures that count are the ratios
// printed at the end, each from the same process and minutes. Set TAVELIN_BENCH_DIR to choose the
// disk folder (default: the system temporary folder).

#include "execution/ResumableSortExecutor.h"
#include "platform/DurableIO.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sys/vfs.h>
#include <unistd.h>

using namespace tavelin;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

constexpr int corpusFiles = 80;
constexpr qint64 corpusFileSize = 25'000'000;

struct Corpus {
    std::unique_ptr<QTemporaryDir> dir;
    QString sources;
    QString destination;
    QList<PhotoItem> items;
};

Corpus& corpus()
{
    static Corpus c = [] {
        Corpus made;
        const QByteArray base = qgetenv("TAVELIN_BENCH_DIR");
        made.dir = std::make_unique<QTemporaryDir>((base.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(base))
                                                   + QStringLiteral("/tavelin-bench-XXXXXX"));
        made.sources = made.dir->filePath(QStringLiteral("src"));
        made.destination = made.dir->filePath(QStringLiteral("dst"));
        QDir().mkpath(made.sources);
        std::mt19937_64 generator(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < corpusFiles; ++i) {
            PhotoItem item;
            item.relativePath = QStringLiteral("IMG_%1.CR3").arg(i + 1, 4, 10, QLatin1Char('0'));
            item.sourceURL = made.sources + QLatin1Char('/') + item.relativePath;
            item.formatGroup = PhotoFormatGroup::raw;
            item.decision = PhotoDecision::keep;
            item.fileSize = corpusFileSize;
            QFile file(item.sourceURL);
            file.open(QIODevice::WriteOnly);
            for (qint64 written = 0; written < corpusFileSize;) {
                auto* words = reinterpret_cast<quint64*>(block.data());
                for (qsizetype w = 0; w < block.size() / 8; ++w)
                    words[w] = generator();
                const qint64 n = std::min<qint64>(block.size(), corpusFileSize - written);
                file.write(block.constData(), n);
                written += n;
            }
            file.close();
            item.modificationDate = QFileInfo(item.sourceURL).lastModified();
            made.items.append(item);
        }
        ::sync();
        return made;
    }();
    return c;
}

bool dropCaches()
{
    ::sync();
    FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f)
        return false;
    std::fputs("3\n", f);
    std::fclose(f);
    return true;
}

void shell(const QString& command)
{
    const int rc = std::system(command.toLocal8Bit().constData());
    if (rc != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", rc, qPrintable(command));
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// A clean, empty destination, everything on disk, and a cold cache (as root).
void prepareColdRun(benchmark::State& state)
{
    state.PauseTiming();
    QDir(corpus().destination).removeRecursively();
    QDir().mkpath(corpus().destination);
    if (!dropCaches())
        state.SetLabel("page cache not dropped (needs root)");
    state.ResumeTiming();
}

void runSort(benchmark::State& state, VerificationMode mode)
{
    for (auto _ : state) {
        prepareColdRun(state);
        SortOptions options;
        options.destinationRoot = corpus().destination + QStringLiteral("/Run");
        options.groupByDate = false;
        options.verificationMode = mode;
        const SortExecutionPlan plan = RSE::buildPlan(corpus().items, options, {});
        const SortResult result = RSE::execute(plan, [](const SortProgress&) {}, [](const ExecutionRecord&) {});
        if (result.organizedCount != corpusFiles)
            state.SkipWithError("the run did not copy every file");
    }
    state.SetBytesProcessed(state.iterations() * corpusFiles * corpusFileSize);
}

void BM_TavelinSizeMode(benchmark::State& state) { runSort(state, VerificationMode::fileSize); }
void BM_TavelinSha256Mode(benchmark::State& state) { runSort(state, VerificationMode::sha256); }

void BM_CpThenSync(benchmark::State& state)
{
    for (auto _ : state) {
        prepareColdRun(state);
        shell(QStringLiteral("cp -r --reflink=never %1/. %2/ && sync").arg(quoted(corpus().sources), quoted(corpus().destination)));
    }
    state.SetBytesProcessed(state.iterations() * corpusFiles * corpusFileSize);
}

void BM_DdFsyncPerFile(benchmark::State& state)
{
    for (auto _ : state) {
        prepareColdRun(state);
        shell(QStringLiteral("for f in %1/*; do dd if=\"$f\" of=%2/\"${f##*/}\" bs=4M conv=fsync status=none; done")
                  .arg(quoted(corpus().sources), quoted(corpus().destination)));
    }
    state.SetBytesProcessed(state.iterations() * corpusFiles * corpusFileSize);
}

void BM_CpSyncSha256sum(benchmark::State& state)
{
    for (auto _ : state) {
        prepareColdRun(state);
        shell(QStringLiteral("cp -r --reflink=never %1/. %2/ && sync && (cd %1 && sha256sum * > %3/a.sum) "
                             "&& (cd %2 && sha256sum -c --quiet %3/a.sum)")
                  .arg(quoted(corpus().sources), quoted(corpus().destination), quoted(corpus().dir->path())));
    }
    state.SetBytesProcessed(state.iterations() * corpusFiles * corpusFileSize);
}

void warmCorpus()
{
    shell(QStringLiteral("cat %1/* > /dev/null").arg(quoted(corpus().sources)));
}

void BM_TavelinSha256Warm(benchmark::State& state)
{
    warmCorpus();
    for (auto _ : state)
        for (const PhotoItem& item : corpus().items)
            benchmark::DoNotOptimize(RSE::sha256(item.sourceURL));
    state.SetBytesProcessed(state.iterations() * corpusFiles * corpusFileSize);
}

void BM_OpensslDgstWarm(benchmark::State& state)
{
    warmCorpus();
    for (auto _ : state)
        shell(QStringLiteral("openssl dgst -sha256 %1/* > /dev/null").arg(quoted(corpus().sources)));
    state.SetBytesProcessed(state.iterations() * corpusFiles * corpusFileSize);
}

void BM_BuildPlan50k(benchmark::State& state)
{
    QList<PhotoItem> items;
    const int count = 50'000;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        PhotoItem p;
        // Many repeated names across folders, so collision naming does real work.
        p.relativePath = QStringLiteral("Tag %1/IMG_%2.%3").arg(i / 1000 + 1).arg((i / 2) % 5000).arg(i % 2 ? "CR3" : "JPG");
        p.sourceURL = QStringLiteral("/media/card/DCIM/") + p.relativePath;
        p.formatGroup = PhotoFormat::classify(p.relativePath);
        p.fileSize = 25'000'000;
        p.decision = static_cast<PhotoDecision>(i % 3);
        p.captureDate = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC).addSecs(i * 60);
        p.modificationDate = p.captureDate;
        items.append(p);
    }
    QTemporaryDir folder;
    SortOptions options;
    options.destinationRoot = folder.filePath(QStringLiteral("Run"));
    options.eventName = QStringLiteral("Sommerfest");
    for (auto _ : state) {
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        benchmark::DoNotOptimize(plan.actions.size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Keeps the fastest wall time of every benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double seconds = run.real_accumulated_time / double(run.iterations);
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            auto it = best.find(name);
            if (it == best.end() || seconds < it->second)
                best[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The corpus is made on first use, inside a paused stretch of the first copy benchmark.

    // Interleaved and repeated: a disk that changes speed hurts every contender alike.
    for (int round = 0; round < 2; ++round) {
        benchmark::RegisterBenchmark("BM_CpThenSync", BM_CpThenSync)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_TavelinSizeMode", BM_TavelinSizeMode)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DdFsyncPerFile", BM_DdFsyncPerFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_TavelinSha256Mode", BM_TavelinSha256Mode)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_CpSyncSha256sum", BM_CpSyncSha256sum)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_TavelinSha256Warm", BM_TavelinSha256Warm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OpensslDgstWarm", BM_OpensslDgstWarm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BuildPlan50k", BM_BuildPlan50k)->Unit(benchmark::kMillisecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ratio = [&](const char* ours, const char* theirs, const char* goal) {
        if (!reporter.best.count(ours) || !reporter.best.count(theirs))
            return;
        std::printf("  %-22s %8.2f s  vs %-20s %8.2f s  ratio %.2f  (%s)\n", ours, reporter.best[ours], theirs,
                    reporter.best[theirs], reporter.best[ours] / reporter.best[theirs], goal);
    };
    std::printf("\nTime ratios, best of the runs above (lower is better for Tavelin):\n");
    ratio("BM_TavelinSizeMode", "BM_CpThenSync", "goal <= 1.15");
    ratio("BM_TavelinSizeMode", "BM_DdFsyncPerFile", "fsync per file on both sides");
    ratio("BM_TavelinSha256Mode", "BM_CpSyncSha256sum", "goal <= 1.0");
    ratio("BM_TavelinSha256Warm", "BM_OpensslDgstWarm", "goal <= 1.11, i.e. >= 0.9 of its speed");
    if (reporter.best.count("BM_BuildPlan50k"))
        std::printf("  plan for 50,000 actions: %.0f ms (goal: well under a second)\n",
                    reporter.best["BM_BuildPlan50k"] * 1000);
    benchmark::Shutdown();
    return 0;
}
