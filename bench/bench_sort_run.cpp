// A verified sort run against the tools a careful user would otherwise reach for, each as a whole
// process: our run is this program started again as a driver (start-up, planning, lock, every
// fsync and verification included), the peers are the shell commands themselves.
//
// Corpus (made here, on the machine's disk, never tmpfs, where fsync proves nothing): 80 photos of
// 25 MB of incompressible data, 2 GB. Before every timed process the destination is emptied, the
// disks synced and (as root) the page cache dropped, so each one reads its sources from the disk.
// The contenders run in turn, round after round, so a disk that changes speed meets all of them.
//
//   size mode    vs  cp -r + sync                          (target: at most as long)
//                vs  dd conv=fsync, one call per file
//   sha256 mode  vs  cp -r + sync + sha256sum of sources and copies   (target: at most 0.6 times)
//                vs  cp -r + sync + openssl dgst of sources and copies (target: at most 0.7 times)
//   SHA-256 of the warm corpus  vs  openssl dgst -sha256   (target: at least 0.9 of its speed)
//   plan for 50,000 actions                                (target: well under a second)
//
// Each ratio is printed as the median of the rounds' ratios with their range, next to the load
// average, since a shared machine's figures mean little without it, and whether the CPU has SHA
// extensions: only where it hashes faster than the disk reads can the hash hide behind the I/O.
// Nothing here asserts a target.
// TAVELIN_BENCH_DIR chooses the disk folder (default: the system temporary folder),
// TAVELIN_BENCH_FILES and TAVELIN_BENCH_ROUNDS the corpus size and the number of rounds.

#include "WholeProcessTiming.h"
#include "execution/ResumableSortExecutor.h"
#include "platform/DurableIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tavelin;
namespace RSE = tavelin::ResumableSortExecutor;

namespace {

constexpr qint64 corpusFileSize = 25'000'000;

int envInt(const char* name, int fallback)
{
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int parsed = value.toInt(&ok);
    return ok && parsed > 0 ? parsed : fallback;
}

// The photos of a folder as the scanner would report them.
QList<PhotoItem> photosIn(const QString& folder)
{
    QList<PhotoItem> items;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        PhotoItem item;
        item.relativePath = info.fileName();
        item.sourceURL = info.absoluteFilePath();
        item.formatGroup = PhotoFormat::classify(item.relativePath);
        item.decision = PhotoDecision::keep;
        item.fileSize = info.size();
        item.modificationDate = info.lastModified().toUTC();
        items.append(item);
    }
    return items;
}

// The driver: one run of the folder's photos into a result folder, as the application does it.
int runOnce(const QString& sources, const QString& destination, const QString& mode)
{
    SortOptions options;
    options.destinationRoot = destination;
    options.groupByDate = false;
    options.verificationMode = mode == QLatin1String("sha256") ? VerificationMode::sha256 : VerificationMode::fileSize;
    const QList<PhotoItem> items = photosIn(sources);
    const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
    const SortResult result = RSE::execute(plan, [](const SortProgress&) {}, [](const ExecutionRecord&) {});
    if (result.organizedCount != items.size()) {
        std::fprintf(stderr, "run failed: %s\n", qPrintable(result.errors.join(QLatin1Char(' '))));
        return 1;
    }
    return 0;
}

int hashOnce(const QStringList& files)
{
    for (const QString& file : files) {
        const QByteArray digest = RSE::sha256(file);
        if (digest.size() != 32)
            return 1;
    }
    return 0;
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

double timedShell(const QString& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.toLocal8Bit().constData());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
        std::fprintf(stderr, "command failed (%d): %s\n", rc, qPrintable(command));
        return -1;
    }
    return seconds;
}

bool dropCaches()
{
    ::sync();
    FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f)
        return false;
    const bool written = std::fputs("3\n", f) >= 0;
    return std::fclose(f) == 0 && written;
}

// "yes" when the CPU announces SHA extensions.
const char* shaExtensions()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readAll().contains(" sha_ni") ? "yes" : "no";
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

void makeCorpus(const QString& folder, int files)
{
    QDir().mkpath(folder);
    std::mt19937_64 generator(42);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        QFile file(folder + QStringLiteral("/IMG_%1.CR3").arg(i + 1, 4, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        for (qint64 written = 0; written < corpusFileSize;) {
            auto* words = reinterpret_cast<quint64*>(block.data());
            for (qsizetype w = 0; w < block.size() / 8; ++w)
                words[w] = generator();
            const qint64 n = std::min<qint64>(block.size(), corpusFileSize - written);
            file.write(block.constData(), n);
            written += n;
        }
    }
    ::sync();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double planFiftyThousand()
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
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const SortExecutionPlan plan = RSE::buildPlan(items, options, {});
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (plan.actions.size() != count)
            std::fprintf(stderr, "the plan lost actions\n");
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--run"))
        return runOnce(args[2], args[3], args[4]);
    if (args.size() >= 2 && args[1] == QLatin1String("--hash"))
        return hashOnce(args.mid(2));

    const int files = envInt("TAVELIN_BENCH_FILES", 80);
    const int rounds = envInt("TAVELIN_BENCH_ROUNDS", 3);
    const QByteArray base = qgetenv("TAVELIN_BENCH_DIR");
    QTemporaryDir dir((base.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(base)) + QStringLiteral("/tavelin-bench-XXXXXX"));
    const QString sources = dir.filePath(QStringLiteral("src"));
    const QString destination = dir.filePath(QStringLiteral("dst"));
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("corpus: %d files of %lld bytes in %s; %d rounds; load average at start %s; SHA extensions: %s\n",
                files, static_cast<long long>(corpusFileSize), qPrintable(dir.path()), rounds,
                qPrintable(loadAverage()), shaExtensions());
    std::fflush(stdout);
    makeCorpus(sources, files);

    struct Contender {
        const char* name;
        QString command;
        std::vector<double> seconds;
    };
    const QString src = quoted(sources);
    const QString dst = quoted(destination);
    std::vector<Contender> cold = {
        {"tavelin size mode", quoted(self) + QStringLiteral(" --run %1 %2/Run fileSize").arg(src, dst), {}},
        {"cp -r + sync", QStringLiteral("cp -r --reflink=never %1/. %2/ && sync").arg(src, dst), {}},
        {"dd conv=fsync per file",
         QStringLiteral("for f in %1/*; do dd if=\"$f\" of=%2/\"${f##*/}\" bs=4M conv=fsync status=none || exit 1; done")
             .arg(src, dst),
         {}},
        {"tavelin sha256 mode", quoted(self) + QStringLiteral(" --run %1 %2/Run sha256").arg(src, dst), {}},
        {"cp -r + sync + sha256sum",
         QStringLiteral("cp -r --reflink=never %1/. %2/ && sync && (cd %1 && sha256sum * > %3/a.sum) "
                        "&& (cd %2 && sha256sum -c --quiet %3/a.sum)")
             .arg(src, dst, quoted(dir.path())),
         {}},
        // The copies are read back from the disk, as ours are: the cache is dropped after the sync.
        {"cp -r + sync + openssl dgst",
         QStringLiteral("cp -r --reflink=never %1/. %2/ && sync && openssl dgst -sha256 %1/* > %3/a.dgst "
                        "&& echo 1 > /proc/sys/vm/drop_caches; openssl dgst -sha256 %2/* > %3/b.dgst")
             .arg(src, dst, quoted(dir.path())),
         {}},
    };
    bool dropped = true;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another contender, so none always runs first.
        for (size_t k = 0; k < cold.size(); ++k) {
            Contender& contender = cold[(k + size_t(round)) % cold.size()];
            QDir(destination).removeRecursively();
            QDir().mkpath(destination);
            dropped = dropCaches() && dropped;
            const double seconds = timedShell(contender.command);
            contender.seconds.push_back(seconds);
            std::printf("  round %d  %-26s %7.2f s\n", round + 1, contender.name, seconds);
            std::fflush(stdout);
        }
    }
    QDir(destination).removeRecursively();
    if (!dropped)
        std::printf("note: the page cache could not be dropped (needs root); sources may come from memory\n");

    // Hashing a warm corpus, ours and openssl's, whole processes in turn.
    QStringList corpusFiles;
    for (const QFileInfo& info : QDir(sources).entryInfoList(QDir::Files, QDir::Name))
        corpusFiles.append(quoted(info.absoluteFilePath()));
    const QString fileList = corpusFiles.join(QLatin1Char(' '));
    timedShell(QStringLiteral("cat %1 > /dev/null").arg(fileList));
    std::vector<double> ourHash;
    std::vector<double> opensslHash;
    for (int round = 0; round < rounds + 2; ++round) {
        ourHash.push_back(timedShell(quoted(self) + QStringLiteral(" --hash ") + fileList));
        opensslHash.push_back(timedShell(QStringLiteral("openssl dgst -sha256 %1 > /dev/null").arg(fileList)));
    }

    const double plan = planFiftyThousand();

    std::printf("\nRatios of wall time, median of %d rounds [lowest–highest] (below 1: Tavelin is faster); "
                "load average at the end %s\n",
                rounds, qPrintable(loadAverage()));
    const auto print = [](const char* what, const std::vector<double>& ours, const std::vector<double>& theirs,
                          const char* target) {
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
            if (ours[i] > 0 && theirs[i] > 0)
                ratios.push_back(ours[i] / theirs[i]);
        std::printf("  %s; ", target);
        bench::printRatio(what, ratios);
    };
    print("size mode / cp -r + sync", cold[0].seconds, cold[1].seconds, "target <= 1.0");
    print("size mode / dd conv=fsync per file", cold[0].seconds, cold[2].seconds, "fsync per file on both sides");
    print("sha256 mode / cp -r + sync + sha256sum", cold[3].seconds, cold[4].seconds, "target <= 0.6");
    print("sha256 mode / cp -r + sync + openssl dgst", cold[3].seconds, cold[5].seconds, "target <= 0.7");
    print("hashing speed / openssl dgst -sha256 (warm)", opensslHash, ourHash, "target >= 0.95");
    for (const Contender& contender : cold)
        std::printf("  %-26s median %7.2f s\n", contender.name, median(contender.seconds));
    std::printf("  plan for 50,000 actions: %.0f ms (target: well under a second)\n", plan * 1000);
    return 0;
}
