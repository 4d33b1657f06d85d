// Icons: the cold render of every icon of the symbol table at 30 px and ratio 2 (60 × 60 device
// pixels), and a warm lookup through the icon provider's cache. Prints the load average.
#include "ui/design/SymbolImages.h"
#include "ui/design/TavelinTheme.h"

#include <QGuiApplication>

#include "GoogleBenchmarkSummary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace tavelin;

// One iteration renders the whole symbol table, so the reported time is for the full set; divide
// it by the "icons" counter for the time per icon. It calls render() directly, without going
// through an IconProvider.
static void BM_IconsColdRenderAll(benchmark::State& state)
{
    const QColor aqua = TavelinTheme::aqua();
    for (auto _ : state) {
        for (const SymbolImages::Entry& entry : SymbolImages::table())
            benchmark::DoNotOptimize(SymbolImages::render(QString::fromLatin1(entry.symbol), aqua,
                                                          QStringLiteral("regular"), {60, 60}));
    }
    state.counters["icons"] = double(SymbolImages::table().size());
}
BENCHMARK(BM_IconsColdRenderAll)->Unit(benchmark::kMillisecond);

static void BM_IconWarmLookup(benchmark::State& state)
{
    IconProvider provider;
    const QString id = SymbolImages::source(QStringLiteral("checkmark"), TavelinTheme::aqua(), QStringLiteral("bold"))
                           .toString()
                           .mid(QStringLiteral("image://icon/").size());
    QSize size;
    // This untimed first request uses the same id and size as the loop, keeping the first render
    // out of the measurement.
    provider.requestImage(id, &size, {60, 60});
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.requestImage(id, &size, {60, 60}));
}
BENCHMARK(BM_IconWarmLookup)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Must precede the QGuiApplication, whose constructor loads the platform plugin. A platform
    // already set in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
