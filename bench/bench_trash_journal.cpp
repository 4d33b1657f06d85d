// The trash journal checks the whole file before every append and flushes every line. A journal
// object verifies each line once and afterwards only proves, by a byte comparison, that the file
// still begins with what it verified, so one append costs a read and a comparison of the file
// plus the decoding of the new lines, and a transaction's journal work grows linearly. Measured in
// the system's temporary folder, with realistic entries (source and safety-copy identities,
// German paths; about 1.5 KB per line):
//  - BM_TrashJournalAppend/1000 and /10000: that many appends through one object to a fresh
//    journal; the last append's time, the mean per append and the total.
//  - BM_TrashJournalLastAppend/10000: a new object (as after a restart) opens a journal whose
//    9,999 lines were written directly (the bytes appends would give, without 9,999 flushes):
//    verify_ms is its first read, which decodes and checks every line once (per_line_us per
//    line); last_append_ms is the 10,000th append that follows.
#include "execution/trash/DurableTrashJournal.h"

#include "GoogleBenchmarkSummary.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>

using namespace tavelin;

namespace {

TrashEntry entryFor(int n)
{
    TrashEntry entry;
    entry.id = QUuid::createUuid();
    entry.groupID = QUuid::createUuid();
    entry.sourceURL = QStringLiteral("/home/anna/Fotos/Sommer in Südtirol/Tag %1/IMG_%2.CR3").arg(n / 500).arg(n, 5, 10, QLatin1Char('0'));
    entry.stagingURL = QStringLiteral("/home/anna/Tavelin – Sommer/Sicherheitsablage/3D2C1B0A-9F8E-4D7C-B6A5-948372615041/%1/%2/IMG_%3.CR3")
                           .arg(entry.groupID.toString(QUuid::WithoutBraces).toUpper(), entry.id.toString(QUuid::WithoutBraces).toUpper())
                           .arg(n, 5, 10, QLatin1Char('0'));
    FileIdentity identity;
    identity.path = entry.sourceURL;
    identity.device = 64768;
    identity.inode = 1311291 + std::uint64_t(n);
    identity.linkCount = 1;
    identity.size = 31457280;
    identity.modificationSeconds = 1718435100;
    identity.modificationNanoseconds = 250000000;
    identity.statusChangeSeconds = 1718435101;
    identity.statusChangeNanoseconds = 500000000;
    identity.sha256 = QStringLiteral("9f2b5c0e4d7a1b3c8e6f0a2d4b6c8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b8c0d");
    entry.sourceIdentity = identity;
    identity.path = entry.stagingURL;
    identity.inode += 1000000;
    entry.stagingIdentity = identity;
    entry.state = TrashTransactionState::stagedVerified;
    return entry;
}

void BM_TrashJournalAppend(benchmark::State& state)
{
    const int records = int(state.range(0));
    const QUuid session = QUuid::createUuid();
    double lastAppendMs = 0;
    double totalSeconds = 0;
    double fileMiB = 0;
    for (auto _ : state) {
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/tavelin-bench-XXXXXX"));
        DurableTrashJournal journal(base.path(), session);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < records; ++n) {
            const TrashEntry entry = entryFor(n);
            const auto before = std::chrono::steady_clock::now();
            journal.append(entry.state, entry, session);
            if (n == records - 1)
                lastAppendMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        }
        totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fileMiB = double(QFileInfo(journal.path()).size()) / (1024.0 * 1024.0);
        state.SetIterationTime(totalSeconds);
    }
    state.counters["last_append_ms"] = lastAppendMs;
    state.counters["mean_append_ms"] = totalSeconds * 1000.0 / records;
    state.counters["total_s"] = totalSeconds;
    state.counters["journal_MiB"] = fileMiB;
}

void BM_TrashJournalLastAppend(benchmark::State& state)
{
    const int records = int(state.range(0));
    const QUuid session = QUuid::createUuid();
    double lastAppendMs = 0;
    double verifyMs = 0;
    double fileMiB = 0;
    for (auto _ : state) {
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/tavelin-bench-XXXXXX"));
        DurableTrashJournal journal(base.path(), session);
        QByteArray lines;
        QString previous(64, QLatin1Char('0'));
        for (int n = 0; n < records - 1; ++n) {
            const TrashEntry entry = entryFor(n);
            const std::string payload =
                DurableTrashJournal::payloadText(n + 1, 1718437500123.456 + n, session, entry.state, entry);
            const QString hash = DurableTrashJournal::recordHash(previous, payload);
            lines += "{\"payload\":" + QByteArray::fromStdString(payload) + ",\"previousHash\":\"" + previous.toLatin1()
                + "\",\"recordHash\":\"" + hash.toLatin1() + "\"}\n";
            previous = hash;
        }
        QFile file(journal.path());
        if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
            state.SkipWithError("cannot prefill the journal");
        file.close();

        auto before = std::chrono::steady_clock::now();
        if (journal.records().size() != records - 1)
            state.SkipWithError("prefilled journal does not verify");
        verifyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();

        const TrashEntry entry = entryFor(records - 1);
        before = std::chrono::steady_clock::now();
        journal.append(entry.state, entry, session);
        lastAppendMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        fileMiB = double(QFileInfo(journal.path()).size()) / (1024.0 * 1024.0);
        state.SetIterationTime(lastAppendMs / 1000.0);
    }
    state.counters["last_append_ms"] = lastAppendMs;
    state.counters["verify_ms"] = verifyMs;
    state.counters["per_line_us"] = verifyMs * 1000.0 / (records - 1);
    state.counters["journal_MiB"] = fileMiB;
}

}  // namespace

BENCHMARK(BM_TrashJournalAppend)->Arg(1000)->Arg(10000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TrashJournalLastAppend)->Arg(10000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
