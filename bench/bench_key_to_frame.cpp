// Key to next motif on screen, in the real window under our own Xvfb (OpenGL through Mesa
// llvmpipe): the application objects made by the same ApplicationShell as main(), the real view
// model on the real session store in a private home on this machine's disk, the real preview
// pipeline, a review of 300 generated JPEGs of 2048 px (every fifth portrait). Before each key
// the next motif's preview is already in the memory cache (the driver waits for it), so the
// decoder is not measured. Keys (Up, Right, Down mixed) are real X key events injected through
// XTest by xdotool, a separate process, every 150 ms.
//
// Per key, on one monotonic clock: t0 the key press reaches the application's event filter, tc
// the decision's save has completed, t1 the scene-graph sync in which the stage's PreviewImage
// takes the next preview, t2 the frameSwapped after t1, t3 the first frameSwapped at or after t2
// whose sync drew the new picture whole (opacity 1: no fade left); F0 is the sync-to-swap time of
// frames that carry no new preview. A key whose picture was not yet whole when the next key came
// counts as not shown whole. Two child processes per mipmap setting, alternating on / off / on / off.
//
// Then the picture itself, with and without mipmaps, at scale 1 and 2: a fine-detail motif (a zone
// plate over grain, as sharp as a JPEG holds it) on the stage, the window grabbed, the picture area
// compared with the same preview scaled down by area averaging (PSNR, higher is closer), and its
// sharpness (mean gradient) against that reference's. Blur lowers both; aliasing lowers the PSNR
// but keeps or raises the gradient.
#include "JpegSeries.h"
#include "PrivateDisplay.h"
#include "QuickWindowProbe.h"
#include "WholeProcessTiming.h"
#include "photo/PhotoLibraries.h"
#include "photo/PhotoPreviewLoader.h"
#include "photo/PreviewPipeline.h"
#include "ui/shell/ApplicationShell.h"
#include "ui/shell/MainWindowController.h"
#include "ui/review/PreviewImage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

using namespace tavelin;

namespace {

constexpr int kMotifs = 300;
constexpr int kKeysPerRun = 100;

using bench::findItem;

// One key's times in nanoseconds on the child's clock (-1: not seen).
struct KeyTimes {
    qint64 t0 = -1, tc = -1, t1 = -1, t2 = -1, t3 = -1;
    bool loadingFrame = false;
    bool cached = false;
};

class Probe : public QObject {
public:
    Probe(ApplicationShell& shell, PreviewImage& image) : m_shell(shell), m_image(image)
    {
        m_clock.start();
        QQuickWindow* window = shell.mainWindow();
        qApp->installEventFilter(this);
        connect(&shell.viewModel(), &TavelinViewModel::isCommittingDecisionChanged, this, [this] {
            std::lock_guard lock(m_mutex);
            if (!m_keys.empty() && m_keys.back().tc < 0 && !m_shell.viewModel().isCommittingDecision())
                m_keys.back().tc = now();
        });
        connect(&image, &PreviewImage::synced, this, [this](const QString& path) {
            std::lock_guard lock(m_mutex);
            m_newPreviewInSync = true;
            if (!m_keys.empty() && m_keys.back().t1 < 0 && path != m_pathBeforeKey)
                m_keys.back().t1 = now();
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeSynchronizing, this, [this] {
            std::lock_guard lock(m_mutex);
            m_syncStart = now();
            m_newPreviewInSync = false;
            m_wholeInSync = false;
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
            std::lock_guard lock(m_mutex);
            if (m_keys.empty())
                return;
            KeyTimes& key = m_keys.back();
            // The GUI thread waits during the sync: the stage's state can be read here.
            m_wholeInSync = m_image.sourcePath() != m_pathBeforeKey && m_image.opacity() >= 1.0 && m_image.isVisible();
            if (key.tc >= 0 && key.t1 < 0 && !m_newPreviewInSync && m_shell.controller().stageIsLoading())
                key.loadingFrame = true;
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            std::lock_guard lock(m_mutex);
            const qint64 t = now();
            if (!m_keys.empty() && m_keys.back().t1 >= 0 && m_keys.back().t3 < 0 && m_wholeInSync)
                m_keys.back().t3 = t;
            if (!m_keys.empty() && m_keys.back().t1 >= 0 && m_keys.back().t2 < 0) {
                m_keys.back().t2 = t;
            } else if (!m_newPreviewInSync && m_syncStart >= 0) {
                m_f0.push_back(double(t - m_syncStart) / 1e6);
            }
            m_syncStart = -1;
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::sceneGraphInitialized, this, [this] {
            if (QOpenGLContext* context = QOpenGLContext::currentContext())
                m_renderer = QByteArray(reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER)));
        }, Qt::DirectConnection);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched == m_shell.mainWindow()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Right || key->key() == Qt::Key_Down)) {
                std::lock_guard lock(m_mutex);
                KeyTimes times;
                times.t0 = now();
                times.cached = m_nextCached;
                m_pathBeforeKey = m_image.sourcePath();
                m_keys.push_back(times);
            }
        }
        return false;
    }

    qint64 now() const { return m_clock.nsecsElapsed(); }
    void setNextCached(bool cached) { m_nextCached = cached; }
    std::vector<KeyTimes> keys()
    {
        std::lock_guard lock(m_mutex);
        return m_keys;
    }
    std::vector<double> f0()
    {
        std::lock_guard lock(m_mutex);
        return m_f0;
    }
    QByteArray renderer() const { return m_renderer; }
    size_t keyCount()
    {
        std::lock_guard lock(m_mutex);
        return m_keys.size();
    }
    bool lastKeyDone()
    {
        std::lock_guard lock(m_mutex);
        return m_keys.empty() || m_keys.back().t2 >= 0;
    }

private:
    ApplicationShell& m_shell;
    PreviewImage& m_image;
    QElapsedTimer m_clock;
    std::mutex m_mutex;
    std::vector<KeyTimes> m_keys;
    std::vector<double> m_f0;
    QString m_pathBeforeKey;
    qint64 m_syncStart = -1;
    bool m_newPreviewInSync = false;
    bool m_wholeInSync = false;
    bool m_nextCached = false;
    QByteArray m_renderer;
};

using bench::waitUntil;

int child(int argc, char** argv, const QString& folder, bool mipmap)
{
    PhotoLibraries::initialize();
    QApplication app(argc, argv);
    auto shell = ApplicationShell::start({});
    if (!shell)
        return 1;
    QQuickWindow* window = shell->mainWindow();
    window->resize(1240, 820 + window->property("menuHeight").toInt());
    TavelinViewModel& vm = shell->viewModel();
    auto* image = qobject_cast<PreviewImage*>(bench::openIntoReview(vm, *window, folder));
    if (!image)
        return 1;
    image->setMipmap(mipmap);
    Probe probe(*shell, *image);
    PhotoPreviewLoader& loader = shell->controller().previewLoader();
    const QByteArray windowID = QByteArray::number(window->winId());

    const char* keys[] = {"Up", "Right", "Down"};
    int sent = 0;
    while (sent < kKeysPerRun) {
        const qint64 index = vm.currentIndex();
        const auto& groups = vm.effectiveReviewGroups();
        if (index + 1 >= groups.size())
            break;
        // The next motif's preview in memory (prefetched), the gate open, the last key on screen.
        const QString next = PreviewPipeline::cacheKey(groups.at(index + 1).previewURL, loader.targetPixelSize());
        const bool ready = waitUntil([&] {
            return vm.isPreviewReady() && !vm.isCommittingDecision() && probe.lastKeyDone() &&
                   PreviewPipeline::shared().memoryContains(next);
        }, 5000);
        probe.setNextCached(PreviewPipeline::shared().memoryContains(next));
        if (!ready)
            waitUntil([&] { return vm.isPreviewReady() && !vm.isCommittingDecision(); }, 10000);
        waitUntil([] { return false; }, 150);
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"),
                                                      QString::fromLatin1(windowID), QLatin1String(keys[sent % 3])});
        ++sent;
        waitUntil([&] { return probe.keyCount() >= size_t(sent); }, 2000);
    }
    waitUntil([&] { return probe.lastKeyDone(); }, 3000);
    for (const KeyTimes& k : probe.keys())
        std::printf("key %lld %lld %lld %lld %d %d %lld\n", k.t0, k.tc, k.t1, k.t2, int(k.loadingFrame), int(k.cached),
                    k.t3);
    for (double f : probe.f0())
        std::printf("f0 %.4f\n", f);
    std::printf("renderer %s\n", probe.renderer().isEmpty() ? "unknown" : probe.renderer().constData());
    std::fflush(stdout);
    shell.reset();
    return 0;
}

// The picture area of the stage as drawn, and the preview scaled to the same device size by area
// averaging, both inside the rounded corners.
int qualityChild(int argc, char** argv, const QString& folder)
{
    PhotoLibraries::initialize();
    QApplication app(argc, argv);
    auto shell = ApplicationShell::start({});
    if (!shell)
        return 1;
    QQuickWindow* window = shell->mainWindow();
    TavelinViewModel& vm = shell->viewModel();
    auto* image = qobject_cast<PreviewImage*>(bench::openIntoReview(vm, *window, folder));
    if (!image)
        return 1;
    waitUntil([] { return false; }, 800);
    const qreal dpr = window->effectiveDevicePixelRatio();
    const QRectF scene = image->mapRectToScene(image->boundingRect());
    const QRect device(qRound(scene.x() * dpr), qRound(scene.y() * dpr), qRound(scene.width() * dpr),
                       qRound(scene.height() * dpr));
    const int inset = int(std::ceil(16 * dpr));
    const QRect inner(inset, inset, device.width() - 2 * inset, device.height() - 2 * inset);
    const QImage preview = shell->controller().stageImage().convertToFormat(QImage::Format_RGB32);
    const QImage reference =
        preview.scaled(device.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy(inner);
    std::printf("sizes %d %d %d %d\n", preview.width(), preview.height(), device.width(), device.height());
    for (const bool mipmap : {true, false}) {
        image->setMipmap(mipmap);
        waitUntil([] { return false; }, 400);
        const QImage drawn = window->grabWindow().convertToFormat(QImage::Format_RGB32).copy(device).copy(inner);
        double squared = 0, gradient = 0, referenceGradient = 0;
        size_t n = 0;
        for (int y = 0; y + 1 < inner.height(); ++y) {
            for (int x = 0; x + 1 < inner.width(); ++x) {
                const int a = qGray(drawn.pixel(x, y)), b = qGray(reference.pixel(x, y));
                squared += double(a - b) * (a - b);
                gradient += std::abs(qGray(drawn.pixel(x + 1, y)) - a) + std::abs(qGray(drawn.pixel(x, y + 1)) - a);
                referenceGradient +=
                    std::abs(qGray(reference.pixel(x + 1, y)) - b) + std::abs(qGray(reference.pixel(x, y + 1)) - b);
                ++n;
            }
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / double(n), 1e-9));
        std::printf("quality %d %.2f %.3f\n", int(mipmap), psnr, referenceGradient > 0 ? gradient / referenceGradient : 0);
    }
    std::fflush(stdout);
    shell.reset();
    return 0;
}

void makeDetailFixture(const QString& folder)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/DET_0000.JPG");
    if (QFileInfo::exists(path))
        return;
    QImage image(QSize(2048, 1365), QImage::Format_RGB32);
    QRandomGenerator random(7);
    const double cx = image.width() / 2.0, cy = image.height() / 2.0;
    // Frequency rising to the sampling limit at the corners: every downscale shows its aliasing here.
    const double k = M_PI / (2 * std::hypot(cx, cy));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const int v = std::clamp(int(128 + 100 * std::cos(k * r2)) + int(random.bounded(30)) - 15, 0, 255);
            line[x] = qRgb(v, v, v);
        }
    }
    image.save(path, "JPEG", 95);
}

void makeFixture(const QString& folder)
{
    QRandomGenerator random(300);
    tavelin::bench::writeJpegSeries(folder, QStringLiteral("KTF"), kMotifs, 88, [&random](int, QImage& image) {
        const QColor base = QColor::fromHsv(int(random.bounded(360)), 160, 190);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grain = int(random.bounded(40)) - 20;
                line[x] = qRgb(std::clamp(base.red() + grain + x / 32, 0, 255), std::clamp(base.green() + grain, 0, 255),
                               std::clamp(base.blue() + grain + y / 32, 0, 255));
            }
        }
    });
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void report(const char* label, const std::vector<double>& values)
{
    std::printf("  %-8s p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu)\n", label, percentile(values, 0.5),
                percentile(values, 0.95), values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()),
                values.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "1") == 0);
    if (argc > 2 && qstrcmp(argv[1], "--quality") == 0)
        return qualityChild(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v xdotool >/dev/null")}) != 0) {
        std::printf("bench_key_to_frame: xdotool is missing; nothing measured\n");
        return 0;
    }
    // On this machine's disk, not a tmpfs: the journal's sync is part of the measured path. A folder of
    // its own, removed at the end, so a run leaves nothing in the folder it was started from.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-key-to-frame-XXXXXX"));
    if (!work.isValid()) {
        std::printf("bench_key_to_frame: no working folder in %s; nothing measured\n", qPrintable(QDir::currentPath()));
        return 1;
    }
    const QString base = work.path();
    const QString fixture = base + QStringLiteral("/photos");
    makeFixture(fixture);

    tavelin::bench::PrivateDisplay display;
    if (!display.isRunning()) {
        std::printf("bench_key_to_frame: Xvfb did not start; nothing measured\n");
        return 0;
    }

    struct Samples {
        std::vector<double> keyToSync, keyToSwap, syncToSwap, keyToSaved, keyToWhole, f0;
        std::vector<double> runSwapP95, runWholeP95;
        int keys = 0, cached = 0, loadingFrames = 0, missing = 0, whole = 0;
    };
    std::map<bool, Samples> samples;
    QByteArray renderer = "unknown";
    int run = 0;
    for (const bool mipmap : {true, false, true, false}) {
        const QString home = base + QStringLiteral("/home%1").arg(run++);
        QDir(home).removeRecursively();
        const QProcessEnvironment env = display.environmentFor(home);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), fixture, mipmap ? QStringLiteral("1") : QStringLiteral("0")});
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            std::printf("run %d failed: %s\n", run, process.readAllStandardError().constData());
            continue;
        }
        Samples& s = samples[mipmap];
        const size_t swapsBefore = s.keyToSwap.size(), wholeBefore = s.keyToWhole.size();
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.value(0) == "key" && f.size() >= 7) {
                const double t0 = f[1].toDouble(), tc = f[2].toDouble(), t1 = f[3].toDouble(), t2 = f[4].toDouble();
                ++s.keys;
                s.cached += f[6] == "1";
                s.loadingFrames += f[5] == "1";
                if (t1 < 0 || t2 < 0) {
                    ++s.missing;
                    continue;
                }
                s.keyToSync.push_back((t1 - t0) / 1e6);
                s.keyToSwap.push_back((t2 - t0) / 1e6);
                s.syncToSwap.push_back((t2 - t1) / 1e6);
                if (tc >= 0)
                    s.keyToSaved.push_back((tc - t0) / 1e6);
                const double t3 = f.value(7, "-1").toDouble();
                if (t3 >= 0) {
                    ++s.whole;
                    s.keyToWhole.push_back((t3 - t0) / 1e6);
                }
            } else if (f.value(0) == "f0") {
                s.f0.push_back(f.value(1).toDouble());
            } else if (f.value(0) == "renderer") {
                renderer = line.mid(9);
            }
        }
        s.runSwapP95.push_back(
            percentile(std::vector<double>(s.keyToSwap.begin() + long(swapsBefore), s.keyToSwap.end()), 0.95));
        s.runWholeP95.push_back(
            percentile(std::vector<double>(s.keyToWhole.begin() + long(wholeBefore), s.keyToWhole.end()), 0.95));
        std::printf("run %d, mipmaps %s: key to swap p95 %.1f ms, key to picture whole p95 %.1f ms; load average %s\n",
                    run, mipmap ? "on" : "off", s.runSwapP95.back(), s.runWholeP95.back(), qPrintable(bench::loadAverage()));
        std::fflush(stdout);
    }
    for (const bool mipmap : {true, false}) {
        const Samples& s = samples[mipmap];
        std::printf("key to next motif on screen, mipmaps %s: %d keys, %d with the next preview cached, %d without "
                    "a new preview on screen, %d with a loading frame between save and preview\n",
                    mipmap ? "on" : "off", s.keys, s.cached, s.missing, s.loadingFrames);
        report("t1-t0", s.keyToSync);
        report("t2-t0", s.keyToSwap);
        report("t2-t1", s.syncToSwap);
        report("tc-t0", s.keyToSaved);
        report("t3-t0", s.keyToWhole);
        std::printf("  %d of %d pictures shown whole before the next key\n", s.whole, s.keys);
        report("F0", s.f0);
    }
    std::printf("GL renderer: %s; load average %s\n", renderer.constData(), qPrintable(bench::loadAverage()));
    bench::printFigure("key to swap p95, mipmaps on (per run)", samples[true].runSwapP95, "ms");
    bench::printFigure("key to swap p95, mipmaps off (per run)", samples[false].runSwapP95, "ms");
    bench::printFigure("key to picture whole p95, mipmaps on (per run)", samples[true].runWholeP95, "ms");
    bench::printFigure("key to picture whole p95, mipmaps off (per run)", samples[false].runWholeP95, "ms");
    std::vector<double> mipmapRatios;
    for (size_t i = 0; i < std::min(samples[true].runSwapP95.size(), samples[false].runSwapP95.size()); ++i)
        if (samples[false].runSwapP95[i] > 0)
            mipmapRatios.push_back(samples[true].runSwapP95[i] / samples[false].runSwapP95[i]);
    bench::printRatio("key to swap p95, mipmaps on / off (alternating runs)", mipmapRatios);

    const QString detail = base + QStringLiteral("/detail");
    makeDetailFixture(detail);
    for (const int scale : {1, 2}) {
        // At scale 2 the window of 1240 × 820 points needs a screen of twice the pixels.
        tavelin::bench::PrivateDisplay scaled(scale == 1 ? QStringLiteral("1600x1000x24") : QStringLiteral("3200x2000x24"));
        if (!scaled.isRunning())
            continue;
        const QString home = base + QStringLiteral("/quality%1").arg(scale);
        QDir(home).removeRecursively();
        QProcessEnvironment env = scaled.environmentFor(home);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quality"), detail});
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            std::printf("picture quality at scale %d failed: %s\n", scale, process.readAllStandardError().constData());
            continue;
        }
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.value(0) == "sizes" && f.size() >= 5)
                std::printf("scale %d: preview %s × %s px drawn at %s × %s px\n", scale, f[1].constData(),
                            f[2].constData(), f[3].constData(), f[4].constData());
            else if (f.value(0) == "quality" && f.size() >= 4)
                std::printf("scale %d, mipmaps %s: PSNR against an area-averaged downscale %s dB, sharpness %s of "
                            "that downscale's\n",
                            scale, f[1] == "1" ? "on" : "off", f[2].constData(), f[3].constData());
        }
        QDir(home).removeRecursively();
    }
    return samples.empty() ? 1 : 0;
}
