#pragma once

// The courier that the run journal and the progress mailbox share: a thread that carries what a
// worker produced to the owner's thread at a steady pace. Once something waits and no hand-over
// is on its way, it queues one; at most one per interval, unless what waits is already due (a full
// batch). The owner keeps what waits, and whether a hand-over is queued, under its own mutex and
// wakes the courier through its condition variable after each change.

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tavelin::PacedCourier {

// What the owner has waiting, asked under its mutex; stop ends the courier.
enum class Waiting { stop, nothing, some, due };

// The courier thread's loop. `look` says what waits; once the courier hands over, `claim` marks the
// hand-over as queued (under the mutex) and `post` queues it on the owner's thread (without it).
// `nextPost` is the earliest time of the next hand-over.
template <typename Look, typename Claim, typename Post>
void run(std::mutex& mutex, std::condition_variable& wake, std::chrono::steady_clock::time_point& nextPost,
         std::chrono::milliseconds interval, Look look, Claim claim, Post post)
{
    std::unique_lock lock(mutex);
    for (;;) {
        const Waiting waiting = look();
        if (waiting == Waiting::stop)
            return;
        if (waiting == Waiting::nothing) {
            wake.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextPost && waiting != Waiting::due) {
            wake.wait_until(lock, nextPost);
            continue;
        }
        claim();
        nextPost = now + interval;
        lock.unlock();
        post();
        lock.lock();
    }
}

// Sets the owner's `closed` under its mutex, wakes the courier and ends its thread: joined, or let
// go when called on the courier's own thread. Nothing more when no courier was started.
inline void stop(std::mutex& mutex, bool& closed, std::condition_variable& wake, std::thread& courier)
{
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    wake.notify_all();
    if (!courier.joinable())
        return;
    if (courier.get_id() != std::this_thread::get_id())
        courier.join();
    else
        courier.detach();
}

// Queues `method` of `self` on `owner`'s thread. The call holds no reference: it runs only when
// `self` is still alive then, and Qt drops it when the owner goes first.
template <typename T>
void queueOnOwner(QObject* owner, const std::weak_ptr<T>& self, void (T::*method)())
{
    if (!owner)
        return;
    QMetaObject::invokeMethod(
        owner,
        [self, method] {
            if (const auto alive = self.lock())
                (alive.get()->*method)();
        },
        Qt::QueuedConnection);
}

}  // namespace tavelin::PacedCourier
