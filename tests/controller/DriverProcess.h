#pragma once

// Talking to tests/tools/review_driver: the view model in a process of its own.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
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

// Reads the driver's output until a line starting with `prefix` arrives and returns that line. It
// waits as long as the driver runs, however slowly a loaded machine lets it work: the driver says
// what it is waiting for when one of its own waits fails, and ends; in its "wait" step it says each
// alert ("ALERT <text>"). When the driver ends or raises an alert first, the test fails naming the
// line that never came (with the driver's error output) and the answer is empty. A driver that
// hangs is ended by the test's time limit.
[[nodiscard]] inline QByteArray waitForLine(QProcess& process, const QByteArray& prefix,
                                            QList<QByteArray>* seen = nullptr)
{
    QByteArray alert;
    for (;;) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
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
        process.waitForReadyRead(-1);
    }
    ADD_FAILURE() << "never came: a line \"" << prefix.toStdString() << "\" from the driver ("
                  << (alert.isEmpty() ? std::string("it ended") : "it said " + alert.toStdString())
                  << "); its error output: " << errorOutputSoFar(process).toStdString();
    return {};
}

inline QString writeScript(const ScratchDir& dir, const QString& name, const QStringList& steps)
{
    return dir.write(name, steps.join(u'\n').toUtf8() + '\n');
}

}  // namespace tavelin::test
