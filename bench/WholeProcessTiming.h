#pragma once

// Helpers for benchmarks that compare whole processes: our program against command-line tools,
// each started fresh, in alternating rounds, so that both see the same machine load and caches.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace tavelin::bench {

// The 1, 5 and 15 minute load averages, as the kernel gives them.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

// Wall time of one run of a program, its output discarded; negative when it failed.
inline double processSeconds(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

inline double shellSeconds(const QString& command)
{
    return processSeconds(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "label: 0.85x (0.80–0.91, 9 rounds)"
inline void printRatio(const char* label, const std::vector<double>& ratios)
{
    const Spread s = spreadOf(ratios);
    std::printf("%s: %.2fx (%.2f–%.2f, %zu rounds)\n", label, s.median, s.low, s.high, ratios.size());
}

// Starts our own X server, which picks a free display itself; returns its number, empty when it
// did not start.
inline QByteArray startOwnXvfb(QProcess& xvfb)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    xvfb.setChildProcessModifier([fds] { dup2(fds[1], 3); });
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    ::close(fds[1]);
    QByteArray display;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display.append(c);
    ::close(fds[0]);
    if (!xvfb.waitForStarted())
        return {};
    return display;
}

// The environment of a GUI child on that display, in a private home made below `home`.
inline QProcessEnvironment privateGuiEnvironment(const QString& home, const QByteArray& display)
{
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    return env;
}

}  // namespace tavelin::bench
