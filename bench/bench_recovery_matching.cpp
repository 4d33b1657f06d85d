// Matching a recovery list to a scanned card: n rows against n files (JPEG + RAW pairs in folders of
// 500), half of the rows naming their file by relative path, half by name and format, with
// decomposed umlauts in a tenth of the names. Two sizes show the growth: without a rows × files
// term, 50,000 rows take a fraction of a second (a comparison of every row with every file would
// be 2.5 billion comparisons).
#include "controller/RecoveryMatcher.h"

#include "GoogleBenchmarkSummary.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace tavelin;

namespace {

struct Fixture {
    QList<PhotoItem> inventory;
    QList<RecoveryCSVRow> rows;
};

Fixture fixture(int count)
{
    Fixture f;
    f.inventory.reserve(count);
    f.rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int motif = i / 2;
        const QString stem = (motif % 10 == 0 ? QStringLiteral("Br\u00FCcke_") : QStringLiteral("IMG_")) +
                             QString::number(motif).rightJustified(6, QLatin1Char('0'));
        const QString name = stem + (i % 2 ? QStringLiteral(".CR3") : QStringLiteral(".JPG"));
        PhotoItem p;
        p.relativePath = QStringLiteral("Tag %1/").arg(motif / 250 + 1) + name;
        p.sourceURL = QStringLiteral("/media/karte/DCIM/") + p.relativePath;
        p.formatGroup = PhotoFormat::classify(name);
        p.fileSize = 25'000'000;
        f.inventory.append(p);

        RecoveryCSVRow row;
        row.filename = name.normalized(QString::NormalizationForm_D).toLower();
        row.format = p.formatGroup;
        row.decision = static_cast<PhotoDecision>(i % 3);
        row.copyStatus = i % 4 ? QStringLiteral("Erfolgreich kopiert") : QStringLiteral("ausstehend");
        row.evidence = QStringLiteral("/ziel/Tavelin – Wiederhergestellt/JPEG/") + name;
        if (i % 2)
            row.relativePath = p.relativePath.toUpper();
        f.rows.append(row);
    }
    return f;
}

void BM_MatchRecoveryList(benchmark::State& state)
{
    const Fixture f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RecoveryMatcher::match(f.rows, f.inventory));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MatchRecoveryList)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
