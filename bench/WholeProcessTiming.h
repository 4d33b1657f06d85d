#pragma once

// Helpers for benchmarks that compare whole processes: our program against command-line tools,
// each started fresh, in alternating rounds, so that both see the same machine load and caches.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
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

}  // namespace tavelin::bench
