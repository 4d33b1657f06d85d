#pragma once

// Decode slots: the process-wide bound on how many image files are read at once.
//
//   - Two reads at once, falling to one for the rest of the process as soon as a read of a file
//     on removable media (SD card, USB) has been asked for; reads already running finish, and
//     nothing new starts until fewer reads run than the new limit.
//   - A freed slot is handed directly to the waiting request with the highest priority, the
//     earliest among equal priorities; a newcomer never overtakes a waiting request.
// Priorities in use: 100 current preview, 50..46 prefetches, 30 audit thumbnails, 0 capture dates.
//
// Two ways to read under a slot:
//   - `submit` queues a job that runs on the slots' own threads once it holds a slot (preview
//     renders); while it waits it can be boosted (`reprioritize`) or dropped (`withdraw`).
//   - `withReadAccess` blocks the calling thread until it holds a slot, runs the operation right
//     there and gives the slot back (capture-date reads from a worker thread). An uncontended
//     read thus costs no thread hand-over.
//
// Rules for callers:
//   - A thread that holds a slot must not wait for another slot (with limit 1 that deadlocks).
//     `withReadAccess` on such a thread runs its operation under the slot already held.
//   - Jobs must not throw; an exception escaping a `submit` job is swallowed.
//   - `shared()` is never destroyed: the process may exit while a read still runs.

#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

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

    // The current slot limit: 2 until a read of a removable file was asked for, then 1.
    int limit() const;

    // Queues `work` to run on a slot thread under a slot for reading `path` at `priority` (larger
    // first). Lowers the limit first when the file is on removable media. Returns at once.
    JobHandle submit(const QString& path, int priority, std::function<void()> work);

    // Moves a job that still waits for a slot to `priority`, behind the jobs already queued at
    // that priority. Returns false (and changes nothing) when the job has started, finished or
    // was withdrawn.
    bool reprioritize(const JobHandle& job, int priority);

    // Removes a job that still waits for a slot; its work will never run. Returns false when the
    // job has already started (it then runs to its end), finished or was withdrawn before.
    bool withdraw(const JobHandle& job);

    // Runs `operation` once on the calling thread under a slot for `path` at `priority` and
    // returns its value (or rethrows its exception), after waiting for a slot if none is free. No
    // cancellation: once called, it always waits and runs the operation to its end. Capture-date
    // reads use priority 0. Must not be called while holding a lock a decode job needs.
    template <typename Operation>
    auto withReadAccess(const QString& path, int priority, Operation&& operation) -> std::invoke_result_t<Operation&>;

    // True while the current thread holds a decode slot (inside a job or a read operation).
    static bool isDecodeThread();

    // Waits until no job of this instance is waiting or running (tests and benchmarks).
    void waitForIdle();
    // How many slots are held now, and how many jobs and reads wait for one (tests: what did not
    // start is read here rather than given time to start).
    int heldSlots() const;
    int waitingCount() const;

private:
    struct Waiter;
    class SlotHolder;

    // Blocks until the calling thread holds a slot.
    void acquireDecodeSlot(const QString& path, int priority);
    // Gives a slot back and hands it to the best waiter, if the limit allows.
    void releaseDecodeSlot();
    void lowerLimitFor(const QString& path);
    // A job's work has ended: its slot goes back.
    void finishJob(Job& job);
    // With m_mutex held: hands free slots to waiters in waiting order.
    void grantLocked();
    void startJobLocked(const JobHandle& job);

    RemovableProbe m_probe;
    QThreadPool* m_pool;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_limit = 2;
    int m_active = 0;
    long long m_sequence = 0;
    std::vector<std::shared_ptr<Waiter>> m_waiters;  // in arrival order
    int m_jobs = 0;  // submitted jobs not yet finished or withdrawn
    QHash<QString, bool> m_removableByFolder;
};

// Holds a slot for the current thread from construction to destruction.
class DecodeSlots::SlotHolder {
public:
    SlotHolder(DecodeSlots& owner, const QString& path, int priority);
    ~SlotHolder();
    SlotHolder(const SlotHolder&) = delete;
    SlotHolder& operator=(const SlotHolder&) = delete;

private:
    DecodeSlots* m_slots;  // null when the thread already held a slot
};

template <typename Operation>
auto DecodeSlots::withReadAccess(const QString& path, int priority, Operation&& operation)
    -> std::invoke_result_t<Operation&>
{
    SlotHolder slot(*this, path, priority);
    return operation();
}

}  // namespace tavelin
