#pragma once

// Talking to tests/tools/review_driver: the view model in a process of its own.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <string>

namespace tavelin::test {

// What the process wrote to stderr so far, left there for the caller to read as well.
inline QByteArray errorOutputSoFar(QProcess& process)
{
    process.setReadChannel(QProcess::StandardError);
    const QByteArray errors = process.peek(process.bytesAvailable());
    process.setReadChannel(QProcess::StandardOutput);
    return errors;
}

// ctest ends a test of this area after kCtestLimitMs (TIMEOUT in tests/CMakeLists.txt) and says
// nothing of what the test was waiting for. A wait for the driver therefore gives up a margin
// before that limit, counted from the test's start, and says it. The bound only ends a hang: a
// driver that works, however slowly, is waited for up to the limit ctest would allow anyway.
inline constexpr qint64 kCtestLimitMs = 300000;
inline constexpr qint64 kHangReportMarginMs = 30000;

// The time since the current test started (reset by a listener at every test's start).
struct TestStartClock : testing::EmptyTestEventListener {
    static QElapsedTimer& clock()
    {
        static QElapsedTimer started;
        return started;
    }
    void OnTestStart(const testing::TestInfo&) override { clock().start(); }
};
inline const bool testStartClockInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new TestStartClock);
    return true;
}();

// Set by the test of the report itself: how long a wait may still last (0 reports at once).
inline std::optional<int>& msBeforeHangReportForTesting()
{
    static std::optional<int> bound;
    return bound;
}

// How long a wait may still last before the hang is reported (never negative).
inline int msBeforeHangReport()
{
    if (const std::optional<int>& bound = msBeforeHangReportForTesting())
        return *bound;
    (void)testStartClockInstalled;  // used, so that every binary with a wait installs the listener
    QElapsedTimer& started = TestStartClock::clock();
    if (!started.isValid())
        started.start();
    return int(std::max<qint64>(0, kCtestLimitMs - kHangReportMarginMs - started.elapsed()));
}

// The driver's last lines of standard output as the waits below read them (kept on the process).
inline constexpr qsizetype kRecentLineCount = 20;
inline void rememberLine(QProcess& process, const QByteArray& line)
{
    QByteArrayList recent = process.property("tavelinRecentLines").value<QByteArrayList>();
    recent.append(line);
    if (recent.size() > kRecentLineCount)
        recent.remove(0, recent.size() - kRecentLineCount);
    process.setProperty("tavelinRecentLines", QVariant::fromValue(recent));
}
inline QByteArray recentLines(QProcess& process)
{
    const QByteArrayList recent = process.property("tavelinRecentLines").value<QByteArrayList>();
    return recent.isEmpty() ? QByteArray("(none)") : recent.join(" | ");
}

// Reads the driver's output until a line starting with `prefix` arrives and returns that line. It
// waits as long as the driver runs, however slowly a loaded machine lets it work: the driver says
// what it is waiting for when one of its own waits fails, and ends; in its "wait" step it says each
// alert ("ALERT <text>"). When the driver ends or raises an alert first, the test fails naming the
// line that never came (with the driver's error output) and the answer is empty. A driver that
// hangs is reported the same way shortly before ctest's limit, with its last lines, and killed.
[[nodiscard]] inline QByteArray waitForLine(QProcess& process, const QByteArray& prefix,
                                            QList<QByteArray>* seen = nullptr)
{
    QByteArray alert;
    bool hung = false;
    for (;;) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            rememberLine(process, line);
            if (seen)
                seen->append(line);
            if (line.startsWith(prefix))
                return line;
            if (line.startsWith("ALERT ")) {
                alert = line;
                break;
            }
        }
        if (!alert.isEmpty() || process.state() == QProcess::NotRunning)
            break;
        const int bound = msBeforeHangReport();
        if (bound == 0
            || (!process.waitForReadyRead(bound) && process.state() != QProcess::NotRunning
                && msBeforeHangReport() == 0)) {
            hung = true;
            break;
        }
    }
    std::string why = "it ended";
    if (!alert.isEmpty())
        why = "it said " + alert.toStdString();
    if (hung)
        why = "it still runs " + std::to_string((kCtestLimitMs - kHangReportMarginMs) / 1000)
              + " s after the test started, shortly before ctest's limit, and is killed now";
    ADD_FAILURE() << "never came: a line \"" << prefix.toStdString() << "\" from the driver (" << why
                  << "); its last lines: " << recentLines(process).toStdString()
                  << "; its error output: " << errorOutputSoFar(process).toStdString();
    if (hung) {
        process.kill();
        process.waitForFinished(10000);
    }
    return {};
}

inline QString writeScript(const ScratchDir& dir, const QString& name, const QStringList& steps)
{
    return dir.write(name, steps.join(u'\n').toUtf8() + '\n');
}

}  // namespace tavelin::test
