#pragma once

// Helpers for benchmarks that compare whole processes: our program against command-line tools,
// each started fresh, in alternating rounds, so that both see the same machine load and caches.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// Appends one row to the summary that scripts/run-benches.sh prints after every benchmark has run
// (the file named by TAVELIN_BENCH_SUMMARY; nothing when it is unset): benchmark, figure, median,
// lowest, highest, rounds, load average, tab-separated.
inline void addToSummary(const QString& figure, const QString& median, const QString& low, const QString& high,
                         size_t rounds)
{
    const QByteArray path = qgetenv("TAVELIN_BENCH_SUMMARY");
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QStringList row{program, figure, median, low, high, QString::number(rounds), loadAverage()};
    file.write(row.join(QLatin1Char('\t')).toUtf8() + '\n');
}

// "label: 0.85x (0.80–0.91, 9 rounds; load average 3.10 2.80 2.50)", also added to the summary.
inline void printRatio(const char* label, const std::vector<double>& ratios)
{
    const Spread s = spreadOf(ratios);
    const QString load = loadAverage();
    std::printf("%s: %.2fx (%.2f–%.2f, %zu rounds; load average %s)\n", label, s.median, s.low, s.high, ratios.size(),
                qPrintable(load));
    addToSummary(QString::fromUtf8(label), QString::asprintf("%.2fx", s.median), QString::asprintf("%.2f", s.low),
                 QString::asprintf("%.2f", s.high), ratios.size());
}

// A figure that is not a ratio (a time, a percentile over rounds), printed and added to the summary
// the same way: "label: 43.1 ms (40.2–51.0, 5 rounds; load average …)".
inline void printFigure(const char* label, const std::vector<double>& values, const char* unit)
{
    const Spread s = spreadOf(values);
    const QString load = loadAverage();
    std::printf("%s: %.1f %s (%.1f–%.1f, %zu rounds; load average %s)\n", label, s.median, unit, s.low, s.high,
                values.size(), qPrintable(load));
    addToSummary(QString::fromUtf8(label), QString::asprintf("%.1f %s", s.median, unit), QString::asprintf("%.1f", s.low),
                 QString::asprintf("%.1f", s.high), values.size());
}

}  // namespace tavelin::bench
