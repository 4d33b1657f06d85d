#pragma once

// Talking to tests/tools/review_driver: the view model in a process of its own.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace tavelin::test {

// Reads the driver's output until a line starting with `prefix` arrives; returns that line (empty
// when the process ended or went quiet for a minute first).
inline QByteArray waitForLine(QProcess& process, const QByteArray& prefix, QList<QByteArray>* seen = nullptr)
{
    for (int round = 0; round < 600; ++round) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (seen)
                seen->append(line);
            if (line.startsWith(prefix))
                return line;
        }
        if (process.state() == QProcess::NotRunning && !process.canReadLine())
            return {};
        process.waitForReadyRead(100);
    }
    return {};
}

inline QString writeScript(const ScratchDir& dir, const QString& name, const QStringList& steps)
{
    return dir.write(name, steps.join(u'\n').toUtf8() + '\n');
}

}  // namespace tavelin::test
