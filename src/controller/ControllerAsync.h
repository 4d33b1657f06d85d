#pragma once

// How asynchronous results reach the view model: always as a posted event on its thread, never
// inline (even when the future has already finished), and only while the receiver lives.

#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <QThread>

#include <exception>
#include <utility>

namespace tavelin {

// Whether a finished future ended with a failure (an exception) rather than a result; a future
// can also be cancelled without one.
template <typename T>
bool endedInFailure(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (...) {
        return true;
    }
    return false;
}

// Runs `onResult(future)` on the receiver's thread (the caller's, which must be the receiver's)
// once `future` has finished with a result or a failure, unless `receiver` has been destroyed by
// then; a future cancelled without a failure is not delivered. It always arrives as a posted event.
//
// The future is watched rather than given a continuation: Qt 6.4 runs a continuation attached
// while another thread is finishing the future a second time (it keeps the one it ran at once and
// the finishing thread runs that again, on a promise it has used up). A watcher learns of the end
// through the future's own notifications, which are safe against that.
template <typename T, typename F>
void deliverQueued(QFuture<T> future, QObject* receiver, F onResult)
{
    Q_ASSERT(receiver && receiver->thread() == QThread::currentThread());
    auto* watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, onResult]() mutable {
        watcher->deleteLater();
        const QFuture<T> finished = watcher->future();
        if (finished.isCanceled() && !endedInFailure(finished))
            return;
        onResult(finished);
    });
    watcher->setFuture(std::move(future));
}

// The German text of any failure that reaches the view model (store, scanner, file system).
QString controllerErrorDescription(const std::exception_ptr& error);

}  // namespace tavelin
