#pragma once

// Decode slots: the process-wide bound on how many image files are read at once.
//
// Every preview render and every capture-date read runs as a job on one dedicated thread pool
// whose thread count is the slot limit:
//   - two jobs at once, falling to one for the rest of the process as soon as a job for a file
//     on removable media (SD card, USB) has been submitted; jobs already running finish, and
//     no queued job starts until the number running is below the new limit;
//   - a freed slot goes to the queued job with the highest priority, the earliest submitted
//     among equal priorities; a newcomer never overtakes a queued job of equal priority.
// Priorities in use: 100 current preview, 50..46 prefetches, 30 audit thumbnails, 0 capture dates.
//
// Rules for callers:
//   - Never wait for a decode job from inside a decode job (a job already holds a slot; waiting
//     for another could deadlock with limit 1). `withReadAccess` called from a decode job runs
//     its operation inline, under the slot the caller already holds.
//   - Jobs must not throw; an exception escaping a `submit` job is swallowed.
//   - The pool is never destroyed: the process may exit while a job still runs.

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

class QThreadPool;

namespace tavelin {

class DecodeSlots {
public:
    // Decides whether a file lies on removable media (isOnRemovableDevice by default).
    using RemovableProbe = std::function<bool(const QString& path)>;

    // One submitted job. Opaque to callers; keep the handle to boost or withdraw the job while
    // it still waits for a slot.
    class Job;
    using JobHandle = std::shared_ptr<Job>;

    // The one instance of the process, created on first use, never destroyed.
    static DecodeSlots& shared();

    // A private instance, for tests and benchmarks. Its pool is destroyed with it (waiting for
    // the jobs that run); prefer `shared()` everywhere else.
    explicit DecodeSlots(RemovableProbe probe = {});
    ~DecodeSlots();
    DecodeSlots(const DecodeSlots&) = delete;
    DecodeSlots& operator=(const DecodeSlots&) = delete;

    // 1 when the file lies on removable media, else 2 (also when nothing can be learnt).
    int decodeConcurrency(const QString& path) const;

    // The current slot limit: 2 until a removable file was submitted, then 1.
    int limit() const;

    // Queues `work` to run under a slot for reading `path` at `priority` (larger first). Lowers
    // the limit first when the file is on removable media. Returns at once.
    JobHandle submit(const QString& path, int priority, std::function<void()> work);

    // Moves a job that still waits for a slot to `priority`, behind the jobs already queued at
    // that priority. Returns false (and changes nothing) when the job has started, finished or
    // was withdrawn.
    bool reprioritize(const JobHandle& job, int priority);

    // Removes a job that still waits for a slot; its work will never run. Returns false when the
    // job has already started (it then runs to its end), finished or was withdrawn before.
    bool withdraw(const JobHandle& job);

    // Runs `operation` once under a slot for `path` at `priority` and returns its value, blocking
    // the calling thread until a slot was free and the operation has finished. No cancellation:
    // once called, it always waits and runs the operation to its end. Capture-date reads use
    // priority 0. Must not be called while holding a lock a decode job needs.
    template <typename Operation>
    auto withReadAccess(const QString& path, int priority, Operation&& operation) -> std::invoke_result_t<Operation&>;

    // True on a thread that is running a decode job of any instance.
    static bool isDecodeThread();

    // Waits until no job of this instance is queued or running (tests and benchmarks).
    void waitForIdle();

private:
    void lowerLimitFor(const QString& path);

    RemovableProbe m_probe;
    QThreadPool* m_pool;
    mutable std::mutex m_mutex;  // guards the limit change and queue surgery
    std::atomic<int> m_limit{2};
};

template <typename Operation>
auto DecodeSlots::withReadAccess(const QString& path, int priority, Operation&& operation)
    -> std::invoke_result_t<Operation&>
{
    using Result = std::invoke_result_t<Operation&>;
    if (isDecodeThread())
        return operation();

    // The promise belongs to the job: the caller may wake and return while set_value is still
    // finishing on the pool thread.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    submit(path, priority, [promise, &operation] {
        try {
            if constexpr (std::is_void_v<Result>) {
                operation();
                promise->set_value();
            } else {
                promise->set_value(operation());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace tavelin
