#pragma once

// Talking to tests/tools/review_driver: the view model in a process of its own.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace tavelin::test {

// What the process wrote to stderr so far, left there for the caller to read as well.
inline QByteArray errorOutputSoFar(QProcess& process)
{
    process.setReadChannel(QProcess::StandardError);
    const QByteArray errors = process.peek(process.bytesAvailable());
    process.setReadChannel(QProcess::StandardOutput);
    return errors;
}

// Reads the driver's output until a line starting with `prefix` arrives and returns that line. When
// the process ends or stays quiet for a minute first, the test fails naming the line that never came
// (with the driver's error output) and the answer is empty.
[[nodiscard]] inline QByteArray waitForLine(QProcess& process, const QByteArray& prefix,
                                            QList<QByteArray>* seen = nullptr)
{
    QDeadlineTimer quiet(60000);
    for (;;) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (seen)
                seen->append(line);
            if (line.startsWith(prefix))
                return line;
        }
        if (process.state() == QProcess::NotRunning || quiet.hasExpired())
            break;
        if (process.waitForReadyRead(int(quiet.remainingTime())))
            quiet.setRemainingTime(60000);
    }
    ADD_FAILURE() << "never came: a line \"" << prefix.toStdString() << "\" from the driver ("
                  << (process.state() == QProcess::NotRunning ? "it ended" : "it went quiet for a minute")
                  << "); its error output: " << errorOutputSoFar(process).toStdString();
    return {};
}

inline QString writeScript(const ScratchDir& dir, const QString& name, const QStringList& steps)
{
    return dir.write(name, steps.join(u'\n').toUtf8() + '\n');
}

}  // namespace tavelin::test
