#pragma once

// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, Ctrl+C in a terminal) into
// QCoreApplication::quit(), so the application ends through aboutToQuit and saves its session like
// any other quit. SIGKILL cannot be caught; the session journal covers it.
//
// The handler only writes a byte into a pipe (the one thing a signal handler may safely do, on
// whichever thread the signal lands); a QSocketNotifier on the owner's thread reads it and quits.

#include <QObject>

class QSocketNotifier;

namespace tavelin {

class QuitSignalBridge : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; at most one bridge may exist at a time. The earlier handlers come back
    // when the bridge goes.
    explicit QuitSignalBridge(QObject* parent = nullptr);
    ~QuitSignalBridge() override;

signals:
    // Emitted on the owner's thread, right before quit() is called.
    void quitRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tavelin
