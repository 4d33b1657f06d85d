#include "controller/MainThreadHops.h"

#include "execution/ResumableSortError.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <stdexcept>

namespace tavelin {

struct MainThreadHops::State {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::exception_ptr error;

    // The first answer counts; later ones (a cancellation racing a late reply) change nothing.
    void finish(std::exception_ptr result)
    {
        {
            std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            error = std::move(result);
        }
        answered.notify_all();
    }
};

namespace {

std::exception_ptr cancellation()
{
    return std::make_exception_ptr(OperationCancelled());
}

// Shared by the queued request and every copy of its answer: when the last of them goes without an
// answer (the queued call was dropped with its owner, or the request lost its answer), the worker
// is released with a cancellation.
struct Responder {
    explicit Responder(std::shared_ptr<MainThreadHops::State> s) : state(std::move(s)) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() { state->finish(cancellation()); }
    std::shared_ptr<MainThreadHops::State> state;
};

}  // namespace

std::shared_ptr<MainThreadHops> MainThreadHops::create(QObject* owner)
{
    std::shared_ptr<MainThreadHops> hops(new MainThreadHops(owner));
    QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr<MainThreadHops>(hops)] {
        if (const auto alive = weak.lock())
            alive->cancelAll();
    });
    return hops;
}

MainThreadHops::MainThreadHops(QObject* owner) : m_owner(owner) {}

void MainThreadHops::call(Request request)
{
    auto state = std::make_shared<State>();
    QObject* owner = nullptr;
    {
        std::lock_guard lock(m_mutex);
        owner = m_owner.data();
        if (m_cancelled || !owner)
            throw OperationCancelled();
        if (QThread::currentThread() == owner->thread())
            throw std::logic_error("MainThreadHops::call on the owner's thread would wait for itself");
        m_waiting.insert(state);
    }
    auto responder = std::make_shared<Responder>(state);
    QMetaObject::invokeMethod(
        owner,
        [responder, request = std::move(request)]() mutable {
            auto answer = [responder](std::exception_ptr error) { responder->state->finish(std::move(error)); };
            responder.reset();  // from here on the answer alone keeps the call open
            request(std::move(answer));
        },
        Qt::QueuedConnection);
    responder.reset();

    std::unique_lock lock(state->mutex);
    state->answered.wait(lock, [&] { return state->done; });
    const std::exception_ptr error = state->error;
    lock.unlock();
    {
        std::lock_guard waitingLock(m_mutex);
        m_waiting.erase(state);
    }
    if (error)
        std::rethrow_exception(error);
}

void MainThreadHops::cancelAll()
{
    std::unordered_set<std::shared_ptr<State>> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        waiting.swap(m_waiting);
    }
    for (const auto& state : waiting)
        state->finish(cancellation());
}

}  // namespace tavelin
