// Start to first frame: from the process's start (its start time in /proc) to the main window's
// first frameSwapped, through the same ApplicationShell that main() uses, the welcome screen shown,
// under our own Xvfb with Mesa llvmpipe. Ten fresh processes, each in a private home; prints the
// median and maximum with each process's peak resident memory and the load average. Target ≤ 1 s.
#include "PrivateDisplay.h"
#include "WholeProcessTiming.h"
#include "photo/PhotoLibraries.h"
#include "ui/ApplicationShell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

// Seconds since this process started, from /proc (start time in clock ticks since boot).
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

int child(int argc, char** argv)
{
    tavelin::PhotoLibraries::initialize();
    QApplication app(argc, argv);
    auto shell = tavelin::ApplicationShell::start({});
    if (!shell)
        return 1;
    // Only the first frame counts; more may be swapped before the loop ends.
    QObject::connect(shell->mainWindow(), &QQuickWindow::frameSwapped, &app, [] {
        static bool reported = false;
        if (std::exchange(reported, true))
            return;
        std::printf("%.4f %s\n", secondsSinceProcessStart(), peakResident().constData());
        std::fflush(stdout);
        // The swap is reported on the render thread; the loop is ended on its own.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                  Qt::QueuedConnection);
    }, Qt::DirectConnection);
    return QApplication::exec();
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

    std::vector<double> seconds;
    QByteArray memory;
    for (int run = 0; run < 10; ++run) {
        QProcess process;
        process.setProcessEnvironment(display.environmentFor(root.path() + QStringLiteral("/run%1").arg(run)));
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            std::printf("run %d failed: %s\n", run, process.readAllStandardError().constData());
            continue;
        }
        const QList<QByteArray> parts = process.readAllStandardOutput().trimmed().split(' ');
        seconds.push_back(parts.value(0).toDouble());
        memory = parts.mid(1).join(' ');
        std::printf("run %d: first frame after %.0f ms, peak resident %s\n", run, seconds.back() * 1000,
                    memory.constData());
    }
    if (seconds.empty())
        return 1;
    std::vector<double> milliseconds;
    for (double s : seconds)
        milliseconds.push_back(s * 1000);
    tavelin::bench::printFigure("start to first frame", milliseconds, "ms");
    std::sort(seconds.begin(), seconds.end());
    std::printf("start to first frame (%zu starts): median %.0f ms, max %.0f ms; load average %s\n", seconds.size(),
                seconds[seconds.size() / 2] * 1000, seconds.back() * 1000,
                qPrintable(tavelin::bench::loadAverage()));
    return 0;
}
