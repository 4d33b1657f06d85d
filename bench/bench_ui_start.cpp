// Start to first frame: from the process's start (its start time in /proc) to the main window's
// first frameSwapped, through the same ApplicationShell that main() uses, the welcome screen shown,
// under our own Xvfb with Mesa llvmpipe. Whole processes, in alternating rounds of two kinds:
//  - warm: the same private home every time, started once beforehand, as a user starts the
//    program a second time (the file cache and the user's caches, Mesa's shader cache among them,
//    hold what the last start left);
//  - fresh home: a new, empty home each time (the first start of a user: no user cache at all).
// Each child also reports when it reached main(), when the QApplication stood, when the main
// window was loaded (QML compiled and instantiated, the welcome screen built) and when the render
// thread had its graphics context, so that the figures say where the time goes. Wall time suffers
// from a loaded machine; CPU time much less, so each child also reports its main thread's CPU time
// at every phase and the whole process's CPU time (all threads: the render thread and Mesa's
// llvmpipe workers among them) at the first frame. Prints per kind the median with its range,
// each process's peak resident memory and the load average.
// Target: warm, first frame ≤ 600 ms on a quiet machine.
//
// Where a start's main-thread time goes (perf, warm, Xvfb with llvmpipe): about a fifth before main()
// in the dynamic loader (the executable's 20 direct libraries are all used, so --as-needed drops
// none; the relocations are Qt's and the other libraries' own); the QApplication (the xcb platform
// plugin) about 6 %; loading Main.qml almost half, of which about 30 % of the main thread is the
// ApplicationWindow constructor (Qt Quick's render loop probes OpenGL once with a throw-away context,
// which loads Mesa's driver with LLVM) and about 9 % the welcome screen (its symbol and shadow images
// rendered synchronously, the first image load listing every image-format plugin). Loading the driver
// on a second thread does not help: the dynamic loader's lock makes the main thread's plugin loads
// wait for it. After the window shows, the render thread makes its context and compiles its shaders
// before the first swap. What the first frame does not show is made at first use: the audit window
// and the welcome screen's recovery menu.
#include "PrivateDisplay.h"
#include "WholeProcessTiming.h"
#include "photo/PhotoLibraries.h"
#include "ui/shell/ApplicationShell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

// Seconds since this process started, from /proc (start time in clock ticks since boot; both it
// and the uptime have a resolution of 10 ms).
double secondsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();  // field 22 of the whole line
    const double now = uptime.readAll().split(' ').value(0).toDouble();
    return now - startTicks / double(sysconf(_SC_CLK_TCK));
}

QByteArray peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified();
    return "?";
}

// CPU seconds of a clock (a thread's or the process's).
double cpuSeconds(clockid_t clock)
{
    timespec time{};
    if (clock_gettime(clock, &time) != 0)
        return -1;
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// The phases a child reports, in seconds since its process started.
constexpr std::array<const char*, 5> kPhases{"main() entered", "QApplication made", "main window loaded",
                                             "graphics context ready", "first frame"};

int child(int argc, char** argv)
{
    // The start time is read once (coarse); every later phase adds a fine clock to it.
    const double atMain = secondsSinceProcessStart();
    QElapsedTimer clock;
    clock.start();
    auto now = [&] { return atMain + double(clock.nsecsElapsed()) / 1e9; };
    // The main thread's CPU clock, readable from the render thread too.
    static clockid_t mainCpu = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &mainCpu);
    const double cpuAtMain = cpuSeconds(mainCpu);

    tavelin::PhotoLibraries::initialize();
    QApplication app(argc, argv);
    const double atApplication = now();
    const double cpuAtApplication = cpuSeconds(mainCpu);
    auto shell = tavelin::ApplicationShell::start({});
    if (!shell)
        return 1;
    const double atLoaded = now();
    const double cpuAtLoaded = cpuSeconds(mainCpu);
    static std::atomic<double> atContext{-1};
    static std::atomic<double> cpuAtContext{-1};
    QObject::connect(shell->mainWindow(), &QQuickWindow::sceneGraphInitialized, &app, [now] {
        atContext = now();
        cpuAtContext = cpuSeconds(mainCpu);
    }, Qt::DirectConnection);
    // Only the first frame counts; more may be swapped before the loop ends.
    QObject::connect(shell->mainWindow(), &QQuickWindow::frameSwapped, &app, [=] {
        static bool reported = false;
        if (std::exchange(reported, true))
            return;
        const double atFrame = now();
        std::printf("%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %s\n", atMain, atApplication, atLoaded,
                    atContext.load(), atFrame, cpuAtMain, cpuAtApplication, cpuAtLoaded, cpuAtContext.load(),
                    cpuSeconds(mainCpu), cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), peakResident().constData());
        std::fflush(stdout);
        // The swap is reported on the render thread; the loop is ended on its own.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                  Qt::QueuedConnection);
    }, Qt::DirectConnection);
    return QApplication::exec();
}

struct Start {
    std::array<double, kPhases.size()> milliseconds{};
    // The main thread's CPU time at each phase, and the whole process's at the first frame.
    std::array<double, kPhases.size()> mainCpuMilliseconds{};
    double processCpuMilliseconds = 0;
    QByteArray memory;
};

// One whole process in `home`; nothing when it failed (the reason is printed).
std::optional<Start> startOnce(const tavelin::bench::PrivateDisplay& display, const QString& home, const char* label)
{
    QProcess process;
    process.setProcessEnvironment(display.environmentFor(home));
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::printf("%s start failed: %s\n", label, process.readAllStandardError().constData());
        return std::nullopt;
    }
    const QList<QByteArray> parts = process.readAllStandardOutput().trimmed().split(' ');
    const int phases = int(kPhases.size());
    if (parts.size() < 2 * phases + 2) {
        std::printf("%s start printed no figures\n", label);
        return std::nullopt;
    }
    Start start;
    for (int i = 0; i < phases; ++i) {
        start.milliseconds[size_t(i)] = parts[i].toDouble() * 1000;
        start.mainCpuMilliseconds[size_t(i)] = parts[phases + i].toDouble() * 1000;
    }
    start.processCpuMilliseconds = parts[2 * phases].toDouble() * 1000;
    start.memory = parts.mid(2 * phases + 1).join(' ');
    return start;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    tavelin::bench::PrivateDisplay display;
    if (!display.isRunning()) {
        std::printf("bench_ui_start: Xvfb did not start; nothing measured\n");
        return 0;
    }

    const QString warmHome = root.path() + QStringLiteral("/warm");
    if (!startOnce(display, warmHome, "warming"))
        return 1;

    constexpr int rounds = 10;
    std::array<std::vector<double>, kPhases.size()> warm, fresh, warmMainCpu;
    std::vector<double> warmProcessCpu;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which kind goes first, so both see the same load.
        for (int step = 0; step < 2; ++step) {
            const bool isWarm = (round + step) % 2 == 0;
            const QString home = isWarm ? warmHome : root.path() + QStringLiteral("/fresh%1").arg(round);
            const char* label = isWarm ? "warm" : "fresh home";
            const std::optional<Start> start = startOnce(display, home, label);
            if (!start)
                continue;
            auto& into = isWarm ? warm : fresh;
            for (size_t i = 0; i < kPhases.size(); ++i) {
                into[i].push_back(start->milliseconds[i]);
                if (isWarm)
                    warmMainCpu[i].push_back(start->mainCpuMilliseconds[i]);
            }
            if (isWarm)
                warmProcessCpu.push_back(start->processCpuMilliseconds);
            const auto& cpu = start->mainCpuMilliseconds;
            std::printf("round %d, %s: main %.0f, QApplication %.0f, window loaded %.0f, graphics %.0f, first frame "
                        "%.0f ms; main thread CPU %.0f, %.0f, %.0f, %.0f, %.0f ms; process CPU %.0f ms; "
                        "peak resident %s\n",
                        round, label, start->milliseconds[0], start->milliseconds[1], start->milliseconds[2],
                        start->milliseconds[3], start->milliseconds[4], cpu[0], cpu[1], cpu[2], cpu[3], cpu[4],
                        start->processCpuMilliseconds, start->memory.constData());
            std::fflush(stdout);
        }
    }
    if (warm.back().empty() || fresh.back().empty())
        return 1;
    for (size_t i = 0; i < kPhases.size(); ++i)
        tavelin::bench::printFigure((QByteArray("warm start, ") + kPhases[i]).constData(), warm[i], "ms");
    for (size_t i = 0; i < kPhases.size(); ++i)
        tavelin::bench::printFigure((QByteArray("warm start, main thread CPU at ") + kPhases[i]).constData(),
                                    warmMainCpu[i], "ms");
    tavelin::bench::printFigure("warm start, process CPU at first frame", warmProcessCpu, "ms");
    tavelin::bench::printFigure("start in a fresh home, first frame", fresh.back(), "ms");
    const double median = tavelin::bench::spreadOf(warm.back()).median;
    std::printf("goal: warm start to first frame <= 600 ms on a quiet machine: %s (%.0f ms)\n",
                median <= 600 ? "MET" : "MISSED", median);
    return 0;
}
