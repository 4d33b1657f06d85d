#pragma once

// Tavelin runs once per user. Two instances would both offer the same unfinished session and number
// one journal independently. The first start holds an exclusive flock on
// <runtime>/tavelin/instance.lock for its whole life and listens on <runtime>/tavelin/instance.socket;
// a later start that cannot take the lock asks the first to come to the front and ends.
// The kernel drops the lock of a crashed or killed holder, so the next start simply takes over.
//
// The holder must keep answering for its whole life: its socket (mode 0600) only the lock holder
// may clear; a connection that has not sent its line within silentClientWindowMs is dropped; when
// accept fails for lack of descriptors or memory the listener rests 0.1 s and accepts again, and
// a broken listening socket is made anew. A later start sends "activate" and waits up to 3 s for
// "ok" (activatedRunning); no answer is runningNotAnswering. The lock descriptor is close-on-exec.

#include "platform/DurableIO.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tavelin {

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        first,              // this process holds the lock and listens; keep running
        activatedRunning,   // another instance holds the lock and confirmed the activation; exit 0
        runningNotAnswering,  // another instance holds the lock but did not answer; tell the user, exit
        unavailable,        // the lock folder could not be used; run without the guard
    };

    // runtimeDirectory: the folder below which "tavelin/" is kept; empty means runtimeDirectory().
    explicit SingleInstanceGuard(QString runtimeDirectory = {}, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the lock or asks the holder to come forward. Blocks for at most a few seconds when the
    // holder is slow to answer. Call once, on the thread that runs the event loop.
    Outcome acquire();

    // $XDG_RUNTIME_DIR when it is an absolute path to a folder whose "tavelin" entry is missing or
    // a folder of this user; else (unset, relative, missing, or that entry a link or someone else's)
    // a private folder "tavelin-<uid>" (mode 0700, ours) in the temporary folder, made when missing.
    // Throws PosixError when that folder exists but is not a private folder of this user.
    static QString runtimeDirectory();
    // The same rule for given values, for tests.
    static QString runtimeDirectory(const QByteArray& xdgRuntimeDir, const QString& temporaryFolder);

    // What the second start tells the user when the first does not answer.
    static QString alreadyRunningText() { return QStringLiteral("Tavelin läuft bereits."); }

    // How long a connected start may take to send its line before it is dropped.
    static constexpr int silentClientWindowMs = 2000;

    QString lockPath() const;
    QString socketPath() const;

signals:
    // Another start asked this instance to come to the front.
    void activationRequested();

private:
    // Our own listening socket rather than QLocalServer: Qt closes its server for good when accept
    // fails (no descriptor left), and every later start would find nobody answering.
    void listen();
    void acceptPending();
    void serveConnection(int descriptor);
    Outcome askHolder();

    QString m_runtimeDirectory;
    UniqueFd m_lock;
    UniqueFd m_listener;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tavelin
