/*
 * Gives tests control over when a render finishes and when a decode slot is free, so that ordering
 * and cancellation can be checked without sleeping. The fake renderer and the slot holder each
 * keep a mutex, a condition variable and flags in a shared state, which worker threads wait on and
 * the test changes. Two helpers then wait for results, one by running the event loop and one by
 * blocking.
 */
#pragma once

// Shared helpers for the preview pipeline and loader tests: a controllable renderer and a gate
// that holds the single decode slot.

#include "photo/DecodeSlots.h"
#include "photo/PreviewPipeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

namespace tavelin::test {

// Records each call (file name), renders a flat image whose colour tells the file, and can be
// told to hold every render until released or stopped.
class FakeRenderer {
private:
    struct State {
        std::mutex mutex;
        // The _any variant is needed for the wait that also wakes on a stop token.
        std::condition_variable_any changed;
        QStringList calls;
        QList<int> sizes;
        int running = 0;
        int stopped = 0;
        bool holding = false;
        QSize size{64, 48};
        std::set<QString> failing;
    };
    // Changes the state under the lock and wakes all waiters, so held renders look at the flag
    // again.
    template <typename F>
    void set(F f)
    {
        std::lock_guard lock(m_state->mutex);
        f(*m_state);
        m_state->changed.notify_all();
    }
    template <typename F>
    auto get(F f) const
    {
        std::lock_guard lock(m_state->mutex);
        return f(*m_state);
    }

public:
    PreviewPipeline::Renderer renderer() const
    {
        // The callable owns a share of the state, not a pointer to the FakeRenderer, so it stays
        // usable after that object is gone.
        return [s = m_state](const QString& path, int maxPixelSize, std::stop_token stop) -> PreviewPipeline::Result {
            std::unique_lock lock(s->mutex);
            const QString name = QFileInfo(path).fileName();
            s->calls << name;
            s->sizes << maxPixelSize;
            ++s->running;
            s->changed.notify_all();
            // While holding, the wait gives up the lock, so several renders can be held at once.
            // Otherwise the lock is kept from the increment to the decrement of running, and
            // waitUntilRunning cannot see the call: use hold() first.
            s->changed.wait(lock, stop, [&] { return !s->holding; });
            --s->running;
            s->changed.notify_all();
            // Comes before the failure check, so a stopped render counts as stopped even if its
            // name is set to fail.
            if (stop.stop_requested()) {
                ++s->stopped;
                return std::nullopt;
            }
            if (s->failing.count(name))
                return std::nullopt;
            QImage image(s->size, QImage::Format_RGB32);
            image.fill(colourOf(name));
            return PreviewPayload::fromImage(image);
        };
    }

    // Only the red channel varies, with 256 values, so two names can share a colour.
    static QRgb colourOf(const QString& name) { return qRgb(qHash(name) & 0xFF, 80, 160); }

    void hold() { set([](State& s) { s.holding = true; }); }
    void release() { set([](State& s) { s.holding = false; }); }
    void setSize(QSize size) { set([&](State& s) { s.size = size; }); }
    void fail(const QString& name) { set([&](State& s) { s.failing.insert(name); }); }
    QStringList calls() const { return get([](const State& s) { return s.calls; }); }
    QList<int> sizes() const { return get([](const State& s) { return s.sizes; }); }
    int stopped() const { return get([](const State& s) { return s.stopped; }); }
    // Has no timeout and runs no events; it blocks until that many renders are held.
    void waitUntilRunning(int count) const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->running >= count; });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Decode slots with a limit of one, and a job that occupies that slot until opened.
class HeldSlot {
public:
    HeldSlot()
        : decodeSlots([](const QString&) { return true; })
    {
        decodeSlots.submit(QStringLiteral("/held"), 1000, [s = m_state] {
            std::unique_lock lock(s->mutex);
            s->running = true;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->open; });
        });
        // Returns only once the job occupies the slot, so work submitted afterwards finds it
        // taken.
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->running; });
    }
    // Without this the job would wait for ever if a test ended before calling open().
    ~HeldSlot() { open(); }
    void open()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

    DecodeSlots decodeSlots;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs the event loop until the condition holds (or five seconds passed); returns it.
template <typename Condition>
bool waitUntil(Condition condition, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Blocks without running events, so the future must not depend on this thread's event loop. A
// future that finished without a result, such as a cancelled one, gives nullopt just like a failed
// render.
inline PreviewPipeline::Result resultOf(QFuture<PreviewPipeline::Result> future)
{
    future.waitForFinished();
    return future.resultCount() > 0 ? future.result() : std::nullopt;
}

}  // namespace tavelin::test
