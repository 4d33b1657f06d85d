// The session store at the size of a large card: 50,000 photos. Measures on the machine's disk
// (a folder below the working directory, not /tmp, which may be a RAM disk):
//   - one decision append (line + fdatasync): p50 / p99 / max over 2,000 appends;
//   - one decision (append and the check after it) of a resumed session whose journal holds 100 or
//     50,000 lines: p50 / p99 and the bytes read, which must not grow with the journal;
//   - snapshot encode, decode and durable write of a 50,000-photo session, with its size;
//   - replay of a 50,000-line journal, and the whole resume lookup (read + decode + replay);
//   - the resume lookup among 200 session files;
//   - parsing a 50,000-row recovery CSV.
#include "platform/DurableIO.h"
#include "platform/UuidText.h"
#include "session/RecoveryCSVImporter.h"
#include "session/SessionStore.h"

#include "GoogleBenchmarkSummary.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace tavelin;

namespace {

constexpr int photoCount = 50'000;

// A fresh folder for each run of a benchmark (Google Benchmark calls each function more than once).
std::unique_ptr<QTemporaryDir> benchDirectory()
{
    return std::make_unique<QTemporaryDir>(QDir::currentPath() + QStringLiteral("/bench-session-XXXXXX"));
}

SortSession largeSession(int photos, const QUuid& id = QUuid::createUuid())
{
    SortSession s;
    s.id = id;
    s.createdAt = QDateTime(QDate(2024, 6, 15), QTime(9, 0), Qt::UTC);
    s.updatedAt = s.createdAt;
    s.status = SortSessionStatus::reviewing;
    s.sourceFolder = QStringLiteral("/home/anna/Bilder/Hochzeit Müller");
    s.destinationBaseFolder = QStringLiteral("/media/anna/Archiv");
    s.destinationFolder = QStringLiteral("/media/anna/Archiv/Tavelin – Hochzeit");
    s.runFolderName = QStringLiteral("Tavelin – Hochzeit");
    s.selectedReviewChoice = FormatReviewChoice::both;
    s.photos.reserve(photos);
    for (int i = 0; i < photos; ++i) {
        PhotoItem p;
        const int motif = i / 2;
        p.relativePath = QStringLiteral("Tag %1/IMG_%2.%3").arg(motif / 500 + 1).arg(motif, 5, 10, QLatin1Char('0')).arg(i % 2 ? "CR3" : "JPG");
        p.sourceURL = s.sourceFolder + QLatin1Char('/') + p.relativePath;
        p.formatGroup = i % 2 ? PhotoFormatGroup::raw : PhotoFormatGroup::jpeg;
        p.captureDate = s.createdAt.addSecs(i);
        p.modificationDate = p.captureDate;
        p.fileSize = 25'000'000 + i;
        if (i % 4)
            p.decision = PhotoDecision(i % 3);
        p.category = i % 7 == 0 ? QStringLiteral("Details") : QString();
        s.photos.append(p);
    }
    return s;
}

QByteArray journalFor(const SortSession& s, int lines)
{
    QByteArray journal;
    for (int n = 1; n <= lines; ++n) {
        SessionEvent e;
        e.sequence = n;
        e.timestamp = s.createdAt.addSecs(n);
        const PhotoItem& p = s.photos[(n * 7919) % s.photos.size()];
        e.sourcePaths = {p.sourceURL};
        e.decision = PhotoDecision(n % 3);
        e.currentIndex = n;
        journal += e.line();
    }
    return journal;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_DecisionAppend(benchmark::State& state)
{
    const auto dir = benchDirectory();
    SessionStore store(dir->path());
    const QUuid id = QUuid::createUuid();
    // As in the application, the session's snapshot is on disk before its first event, so every
    // append also confirms that it is still there.
    store.saveSnapshot(largeSession(100, id));
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            QElapsedTimer timer;
            timer.start();
            store.append(SessionEvent::Kind::decision,
                         {QStringLiteral("/home/anna/Bilder/Hochzeit Müller/Tag 1/IMG_%1.JPG").arg(i),
                          QStringLiteral("/home/anna/Bilder/Hochzeit Müller/Tag 1/IMG_%1.CR3").arg(i)},
                         PhotoDecision::keep, std::nullopt, i + 1, 0, id);
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}
BENCHMARK(BM_DecisionAppend)->Iterations(1)->Unit(benchmark::kMillisecond);

// The bytes this process has read so far (rchar of /proc/self/io: every read and pread).
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

// One decision of a resumed session whose journal holds `lines` lines already: the append and the
// check the session folder's watch asks after it. Its cost must not grow with the journal: median
// and p99 time, and the bytes read per decision.
void BM_DecisionAtJournalLength(benchmark::State& state)
{
    const auto dir = benchDirectory();
    const int lines = int(state.range(0));
    const SortSession s = largeSession(2'000);
    {
        SessionStore writer(dir->path());
        writer.saveSnapshot(s);
    }
    SessionStore store(dir->path());
    DurableIO::atomicReplace(store.journalPath(s.id), journalFor(s, lines), 0600);
    const std::optional<SortSession> resumed = store.loadLatestIncomplete();
    if (!resumed || resumed->lastEventSequence != lines) {
        state.SkipWithError("the journal was not read back whole");
        return;
    }
    std::vector<double> latencies;
    qint64 read = 0;
    qint64 decisions = 0;
    qint64 after = lines;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            const PhotoItem& photo = s.photos[i % s.photos.size()];
            const qint64 before = bytesReadSoFar();
            QElapsedTimer timer;
            timer.start();
            after = store.append(SessionEvent::Kind::decision, {photo.sourceURL}, PhotoDecision::keep, std::nullopt,
                                 i + 1, after, s.id);
            benchmark::DoNotOptimize(store.sessionFilesIntact(s.id));
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
            read += bytesReadSoFar() - before;
            ++decisions;
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["KB_read_per_decision"] = double(read) / double(decisions) / 1e3;
}
BENCHMARK(BM_DecisionAtJournalLength)->Arg(100)->Arg(50'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SnapshotEncode(benchmark::State& state)
{
    const SortSession s = largeSession(photoCount);
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = s.encode();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecode(benchmark::State& state)
{
    const QByteArray bytes = largeSession(photoCount).encode();
    for (auto _ : state)
        benchmark::DoNotOptimize(SortSession::decode(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMillisecond);

void BM_SnapshotWrite(benchmark::State& state)
{
    const auto dir = benchDirectory();
    SessionStore store(dir->path());
    SortSession s = largeSession(photoCount);
    for (auto _ : state) {
        s.revision = 0;
        store.saveSnapshot(s);  // encode + write + fdatasync + rename + folder sync
    }
    state.counters["MB"] = double(QFileInfo(store.snapshotPath(s.id)).size()) / 1e6;
}
BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state)
{
    const SortSession base = largeSession(photoCount);
    const QByteArray journal = journalFor(base, int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        SortSession s = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(SessionStore::replayEvents(s, journal));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Replay)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Start-up: read and decode the 50,000-photo snapshot, then replay its 50,000-line journal.
void BM_ResumeLookup(benchmark::State& state)
{
    const auto dir = benchDirectory();
    SessionStore store(dir->path());
    const SortSession s = largeSession(photoCount);
    store.saveSnapshot(s);
    DurableIO::atomicReplace(store.journalPath(s.id), journalFor(s, 50'000), 0600);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.loadLatestIncomplete());
}
BENCHMARK(BM_ResumeLookup)->Unit(benchmark::kMillisecond);

// 200 session files of 500 photos each, half of them completed.
void BM_LookupAmong200Sessions(benchmark::State& state)
{
    const auto dir = benchDirectory();
    SessionStore store(dir->path());
    for (int i = 0; i < 200; ++i) {
        SortSession s = largeSession(500);
        s.updatedAt = s.createdAt.addSecs(i);
        s.status = i % 2 ? SortSessionStatus::completed : SortSessionStatus::paused;
        store.saveSnapshot(s);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(store.loadLatestIncomplete());
}
BENCHMARK(BM_LookupAmong200Sessions)->Unit(benchmark::kMillisecond);

void BM_RecoveryCsvParse(benchmark::State& state)
{
    QByteArray csv = "Datei,Format,Entscheidung,Kopierstatus,Nachweis,Relativer Pfad\r\n";
    for (int i = 0; i < photoCount; ++i)
        csv += QStringLiteral("IMG_%1.JPG,JPEG,Behalten,erfolgreich geprüft,\"/r/Tag 1/IMG_%1.JPG\",Tag 1/IMG_%1.JPG\r\n")
                   .arg(i)
                   .toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(RecoveryCSVImporter::parse(csv));
    state.SetItemsProcessed(state.iterations() * photoCount);
}
BENCHMARK(BM_RecoveryCsvParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
