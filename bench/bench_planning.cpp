// Grouping and result-folder planning for a large card: 50,000 photos (25,000 JPEG + RAW pairs
// in 50 folders). Reports time per full pass and photos per second.
#include "photo/DestinationPlanner.h"
#include "photo/PhotoModel.h"
#include "platform/FinderOrder.h"

#include "GoogleBenchmarkSummary.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace tavelin;

namespace {

// Must stay even, since two consecutive indexes make one JPEG and RAW pair; an odd count would
// leave the last motif with its JPG alone.
constexpr int photoCount = 50'000;

QList<PhotoItem> syntheticPhotos()
{
    QList<PhotoItem> photos;
    photos.reserve(photoCount);
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < photoCount; ++i) {
        const int motif = i / 2;
        // 500 motifs, so 1,000 photos, share a folder: motif 499 still goes to Tag 1, motif 500
        // opens Tag 2, and the last one, 24,999, lands in Tag 50.
        const QString folder = QStringLiteral("Tag %1").arg(motif / 500 + 1);
        const QString name = QStringLiteral("IMG_%1.%2").arg(motif, 5, 10, QLatin1Char('0')).arg(i % 2 ? "CR3" : "JPG");
        PhotoItem p;
        p.relativePath = folder + QLatin1Char('/') + name;
        p.sourceURL = QStringLiteral("/media/card/DCIM/") + p.relativePath;
        p.formatGroup = PhotoFormat::classify(name);
        // Ten minutes per photo spread the dates over about 347 days; the 64-bit product keeps a
        // larger count from overflowing int.
        p.captureDate = start.addSecs(qint64(i) * 600);
        p.modificationDate = p.captureDate;
        p.fileSize = 25'000'000;
        p.decision = static_cast<PhotoDecision>(i % 3);
        // Seven is odd, so the category falls on both formats: index 0 is a JPG, index 7 a CR3.
        p.category = (i % 7 == 0) ? QStringLiteral("Details") : QString();
        photos.append(p);
    }
    return photos;
}

const QList<PhotoItem>& photos()
{
    static const QList<PhotoItem> list = syntheticPhotos();
    return list;
}

void BM_GroupPairs(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReviewGroup::build(photos(), FormatReviewChoice::both));
    // One iteration handles the full list, so the library derives photos per second from
    // iterations times 50,000.
    state.SetItemsProcessed(state.iterations() * photoCount);
}
BENCHMARK(BM_GroupPairs)->Unit(benchmark::kMillisecond);

void BM_RelativeDirectories(benchmark::State& state)
{
    SortOptions options;
    options.destinationRoot = QStringLiteral("/dst/Run");
    options.eventName = QStringLiteral("Sommerfest");
    for (auto _ : state)
        for (const PhotoItem& p : photos())
            benchmark::DoNotOptimize(DestinationPlanner::relativeDirectory(p, options));
    state.SetItemsProcessed(state.iterations() * photoCount);
}
BENCHMARK(BM_RelativeDirectories)->Unit(benchmark::kMillisecond);

void BM_FinderOrderSort(benchmark::State& state)
{
    QStringList paths;
    for (const PhotoItem& p : photos())
        paths.append(p.relativePath);
    // The paths were generated with ascending folder and motif numbers, so this hands the sort a
    // descending list.
    std::reverse(paths.begin(), paths.end());
    for (auto _ : state) {
        // The sort works in place, so each pass needs a fresh copy; otherwise the second pass
        // would measure an already sorted list.
        QStringList copy = paths;
        FinderOrder::sort(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * photoCount);
}
BENCHMARK(BM_FinderOrderSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
