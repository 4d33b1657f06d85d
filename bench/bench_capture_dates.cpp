// Capture-date reading of 1,000 JPEGs and 200 DNGs (made here, each with its own dates),
// against the exiv2 command-line tool and exiftool -fast2 printing the same three tags for the
// same files. The comparison is of like with like: every contender is a whole process started
// directly (no shell) with the same list of files on its command line, and reads them; ours is
// this program started again with --enrich-files (start-up, library set-up, one stat per file,
// enrichment). Neither walks a folder. Rounds alternate, so all see the same load. The
// in-process figures below show the enrichment alone. The DNGs have names of their own, so every file is read. A
// second folder holds the same files laid out as a camera shoots JPEG + RAW (the DNGs named as
// 200 of the JPEGs): there a RAW takes its JPEG's date without being opened. A second enrichment
// of unchanged photos shows the cache: it must open no file.
#include "photo/DecodeSlots.h"
#include "photo/MetadataPipeline.h"
#include "photo/PhotoInventoryScanner.h"
#include "photo/PhotoLibraries.h"

#include "WholeProcessTiming.h"

#include "../tests/tools/DatedPhotoFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace tavelin;

namespace {

constexpr int jpegCount = 1000;
constexpr int dngCount = 200;

QTemporaryDir* folder = nullptr;
QList<PhotoItem> photos;        // every file read
QList<PhotoItem> pairedPhotos;  // the shoot layout
// Every iteration's time, per benchmark: each is one round of the figures printed at the end.
std::map<std::string, std::vector<double>> roundSeconds;
std::map<std::string, double> filesOpened;

QByteArray dateText(int i)
{
    return QStringLiteral("2023:%1:%2 %3:%4:%5")
        .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
        .arg(i % 24, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg((i * 7) % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

void makeFiles()
{
    folder = new QTemporaryDir(QDir::tempPath() + "/tavelin-bench-dates-XXXXXX");

    // One JPEG with all three tags written by exiv2; the copies differ in their date digits.
    const QByteArray marker = "2000:01:01 00:00:00";
    const QString templatePath = folder->path() + "/template.jpg";
    {
        QFile file(templatePath);
        file.open(QIODevice::WriteOnly);
        file.write(test::tinyJpeg(640, 480));
    }
    test::writeExifTags(templatePath, {{"Exif.Photo.DateTimeOriginal", marker}, {"Exif.Photo.DateTimeDigitized", marker},
                                       {"Exif.Image.DateTime", marker}});
    QFile templateFile(templatePath);
    templateFile.open(QIODevice::ReadOnly);
    const QByteArray jpeg = templateFile.readAll();
    templateFile.remove();
    const QByteArray preview = test::tinyJpeg(1024, 683);

    for (const QString& set : {QStringLiteral("all-read"), QStringLiteral("shoot")}) {
        const QString root = folder->path() + "/" + set;
        QDir().mkpath(root + "/JPEG");
        QDir().mkpath(root + "/RAW");
        for (int i = 0; i < jpegCount; ++i) {
            QByteArray bytes = jpeg;
            bytes.replace(marker, dateText(i));
            QFile file(root + QStringLiteral("/JPEG/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        const QString rawName = set == QLatin1String("shoot") ? QStringLiteral("/RAW/IMG_%1.DNG") : QStringLiteral("/RAW/DSC_%1.DNG");
        for (int i = 0; i < dngCount; ++i) {
            const QByteArray date = dateText(5000 + i);
            QFile file(root + rawName.arg(i, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(test::minimalDng({date, date, date}, preview, 1024, 683));
        }
    }
    photos = PhotoInventoryScanner::scan(folder->path() + "/all-read");
    pairedPhotos = PhotoInventoryScanner::scan(folder->path() + "/shoot");
}

void record(benchmark::State&, const std::string& name, double seconds)
{
    roundSeconds[name].push_back(seconds);
}

void enrichWithEmptyCache(benchmark::State& state, const QList<PhotoItem>& input, const std::string& name)
{
    qint64 opened = 0;
    for (auto _ : state) {
        MetadataPipeline pipeline(DecodeSlots::shared());  // empty cache: every file is read
        QElapsedTimer timer;
        timer.start();
        const QList<PhotoItem> result = pipeline.enrich(input);
        record(state, name, timer.nsecsElapsed() / 1e9);
        opened = pipeline.readCount();
        benchmark::DoNotOptimize(result);
    }
    state.counters["files_opened"] = double(opened);
    filesOpened[name] = double(opened);
}

void BM_EnrichFirst(benchmark::State& state)
{
    enrichWithEmptyCache(state, photos, "enrich");
}

void BM_EnrichShoot(benchmark::State& state)
{
    enrichWithEmptyCache(state, pairedPhotos, "shoot");
}

void BM_EnrichAgain(benchmark::State& state)
{
    MetadataPipeline pipeline(DecodeSlots::shared());
    pipeline.enrich(photos);
    const qint64 before = pipeline.readCount();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<PhotoItem> result = pipeline.enrich(photos);
        record(state, "again", timer.nsecsElapsed() / 1e9);
        benchmark::DoNotOptimize(result);
    }
    state.counters["files_opened"] = double(pipeline.readCount() - before);
    filesOpened["again"] = double(pipeline.readCount() - before);
}

// Our whole program's way for a given list of files: a fresh process that takes each file's size
// and date (what the folder walk would have given) and reads every capture date.
int enrichFilesInThisProcess(const QStringList& files)
{
    QList<PhotoItem> items;
    items.reserve(files.size());
    for (const QString& path : files) {
        const QFileInfo info(path);
        PhotoItem item;
        item.sourceURL = path;
        item.formatGroup = PhotoFormat::classify(path);
        item.fileSize = info.size();
        item.modificationDate = info.lastModified().toUTC();
        item.captureDate = item.modificationDate;
        item.relativePath = info.fileName();
        items.append(item);
    }
    MetadataPipeline pipeline(DecodeSlots::shared());
    const QList<PhotoItem> result = pipeline.enrich(items);
    std::printf("%lld\n", static_cast<long long>(result.size()));
    return result.size() == items.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--enrich-files") == 0) {
        PhotoLibraries::initialize();
        QCoreApplication app(argc, argv);
        return enrichFilesInThisProcess(QCoreApplication::arguments().mid(2));
    }
    PhotoLibraries::initialize();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    makeFiles();
    std::printf("%lld photos (%d JPEG, %d DNG) in %s\n", static_cast<long long>(photos.size()), jpegCount, dngCount,
                qPrintable(folder->path()));
    std::printf("load average before: %s\n", qPrintable(bench::loadAverage()));

    benchmark::RegisterBenchmark("enrich, empty cache", BM_EnrichFirst)->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("enrich, JPEG + RAW shoot, empty cache", BM_EnrichShoot)
        ->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("enrich again, unchanged photos", BM_EnrichAgain)
        ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double files = double(photos.size());
    auto line = [&](const char* label, const char* name) {
        std::vector<double> milliseconds;
        for (double seconds : roundSeconds[name])
            milliseconds.push_back(seconds * 1e3);
        bench::printFigure(label, milliseconds, "ms");
        std::printf("  %.1f us per file (median)\n", bench::spreadOf(roundSeconds[name]).median / files * 1e6);
    };
    line("enrich (in process, no start-up)", "enrich");
    std::printf("enrich opened %.0f files\n", filesOpened["enrich"]);
    line("enrich, JPEG + RAW shoot", "shoot");
    std::printf("enrich of the shoot opened %.0f files\n", filesOpened["shoot"]);
    line("enrich again", "again");
    std::printf("enrich again opened %.0f files (goal 0): %s\n", filesOpened["again"], filesOpened["again"] == 0 ? "MET" : "MISSED");

    // Whole processes, alternating: ours, the exiv2 command, and every third round exiftool, each
    // given the same files (sorted, as the folder walk would hand them over) as arguments.
    const QString root = folder->path() + "/all-read";
    QStringList fileList;
    for (const QString& sub : {QStringLiteral("/JPEG"), QStringLiteral("/RAW")})
        for (const QString& name : QDir(root + sub).entryList(QDir::Files, QDir::Name))
            fileList.append(root + sub + "/" + name);
    const QString self = QCoreApplication::applicationFilePath();
    const QString exiv2 = QStandardPaths::findExecutable("exiv2");
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    const bool haveExiv2 = !exiv2.isEmpty();
    const bool haveExiftool = !exiftool.isEmpty();
    const QStringList ownArguments = QStringList{QStringLiteral("--enrich-files")} + fileList;
    const QStringList exiv2Arguments = QStringList{"-q", "-K", "Exif.Photo.DateTimeOriginal", "-K",
                                                   "Exif.Photo.DateTimeDigitized", "-K", "Exif.Image.DateTime", "-Pv"}
                                       + fileList;
    const QStringList exiftoolArguments =
        QStringList{"-fast2", "-q", "-s3", "-DateTimeOriginal", "-CreateDate", "-ModifyDate"} + fileList;
    std::vector<double> ours, versusExiv2, exiftoolVersusOurs;
    constexpr int rounds = 9;
    for (int round = 0; round < rounds; ++round) {
        const double own = bench::processSeconds(self, ownArguments);
        if (own <= 0) {
            std::printf("our process failed\n");
            return 1;
        }
        ours.push_back(own);
        if (haveExiv2) {
            const double peer = bench::processSeconds(exiv2, exiv2Arguments);
            if (peer > 0)
                versusExiv2.push_back(own / peer);
        }
        if (haveExiftool && round % 3 == 0) {
            const double peer = bench::processSeconds(exiftool, exiftoolArguments);
            if (peer > 0)
                exiftoolVersusOurs.push_back(peer / own);
        }
    }
    const bench::Spread own = bench::spreadOf(ours);
    std::printf("%lld files on every command line\n", static_cast<long long>(fileList.size()));
    std::printf("our whole process (start, stat, enrich): median %.1f ms (%.1f–%.1f), %.1f us per file\n", own.median * 1e3,
                own.low * 1e3, own.high * 1e3, own.median / files * 1e6);
    if (!versusExiv2.empty()) {
        bench::printRatio("our process / exiv2 command process", versusExiv2);
        std::printf("goal < 1: %s\n", bench::spreadOf(versusExiv2).median < 1 ? "MET" : "MISSED");
    } else {
        std::printf("exiv2 command baseline not run\n");
    }
    if (!exiftoolVersusOurs.empty()) {
        bench::printRatio("exiftool -fast2 process / our process (speed-up)", exiftoolVersusOurs);
        std::printf("goal >= 20: %s\n", bench::spreadOf(exiftoolVersusOurs).median >= 20 ? "MET" : "MISSED");
    } else {
        std::printf("exiftool baseline not run\n");
    }
    std::printf("load average after: %s\n", qPrintable(bench::loadAverage()));
    delete folder;
    return 0;
}
