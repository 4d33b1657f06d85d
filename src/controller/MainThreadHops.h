#pragma once

// A worker asks the owner's thread to do something and waits for the answer: the run's record
// callback persists each record through the view model before the executor may touch the next
// file. Only the worker ever waits, never the owner's thread. When the owner stops serving (the
// application quits, the owner is destroyed), every waiting worker is answered with a cancellation
// at once, so none of them waits for a thread that will not answer.

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace tavelin {

class MainThreadHops : public std::enable_shared_from_this<MainThreadHops> {
public:
    // Called once on the owner's thread, now or later; an empty pointer means success.
    using Answer = std::function<void(std::exception_ptr error)>;
    // Runs on the owner's thread and must end by calling its answer (or dropping every copy of it,
    // which counts as a cancellation).
    using Request = std::function<void(Answer answer)>;

    static std::shared_ptr<MainThreadHops> create(QObject* owner);

    // Worker thread: runs the request on the owner's thread and blocks until it is answered.
    // Rethrows the answer's error; throws OperationCancelled when the hops are cancelled or the
    // owner is gone. Must not be called on the owner's thread.
    void call(Request request);

    // Owner's thread: answers every waiting call with a cancellation and refuses all later ones.
    void cancelAll();

    struct State;

private:
    explicit MainThreadHops(QObject* owner);

    QPointer<QObject> m_owner;
    std::mutex m_mutex;
    bool m_cancelled = false;
    std::unordered_set<std::shared_ptr<State>> m_waiting;
};

}  // namespace tavelin
