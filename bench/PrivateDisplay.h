#pragma once

// An X server of the benchmark's own (Xvfb, OpenGL through Mesa llvmpipe) and the environment of a
// child process that shows a window on it from a private home. The server picks a free display
// itself (-displayfd): other runs on the machine may start X servers at the same time.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tavelin::bench {

class PrivateDisplay {
public:
    explicit PrivateDisplay(const QString& screen = QStringLiteral("1600x1000x24"))
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // The server goes with the benchmark, also when that is killed without a chance to clean up.
        m_xvfb.setChildProcessModifier([fds] {
            dup2(fds[1], 3);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ::close(fds[1]);
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            m_display.append(c);
        ::close(fds[0]);
        if (!m_xvfb.waitForStarted())
            m_display.clear();
    }

    ~PrivateDisplay()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    // The display's name (":42"), for a client of its own.
    QByteArray displayName() const { return QByteArrayLiteral(":") + m_display; }
    qint64 serverProcessId() const { return m_xvfb.processId(); }

    // The environment of a Tavelin process on this display with `home` as its private home (the XDG
    // folders below it, a private runtime folder), Qt's own file dialogs and the OpenGL renderer.
    QProcessEnvironment environmentFor(const QString& home) const
    {
        QDir().mkpath(home + QStringLiteral("/runtime"));
        QDir().mkpath(home + QStringLiteral("/Pictures"));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(m_display));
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

private:
    QProcess m_xvfb;
    QByteArray m_display;
};

}  // namespace tavelin::bench
