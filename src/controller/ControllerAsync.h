#pragma once

// How asynchronous results reach the view model: always as a queued call on the GUI thread,
// never inline (even when the future has already finished), and only while the receiver lives.

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <utility>

namespace tavelin {

// Runs `onResult(future)` on the application's thread once `future` has finished, unless
// `receiver` has been destroyed by then.
template <typename T, typename F>
void deliverQueued(QFuture<T> future, QObject* receiver, F onResult)
{
    QPointer<QObject> guard(receiver);
    QObject* const target = QCoreApplication::instance();
    future.then(QtFuture::Launch::Sync, [guard, target, onResult](QFuture<T> finished) {
        QMetaObject::invokeMethod(
            target,
            [guard, finished, onResult]() mutable {
                if (guard)
                    onResult(finished);
            },
            Qt::QueuedConnection);
    });
}

// The German text of any failure that reaches the view model (store, scanner, file system).
QString controllerErrorDescription(const std::exception_ptr& error);

}  // namespace tavelin
