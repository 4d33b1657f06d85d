#include "photo/DecodeSlots.h"

#include "platform/RemovableMedia.h"

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <optional>

namespace tavelin {
namespace {

// Set while the thread holds a decode slot, so a nested read does not wait for a second one.
thread_local bool holdsDecodeSlot = false;

enum class JobState { waiting, running, finished, withdrawn };

}  // namespace

// A request waiting for a slot: a queued job, or a thread blocked in acquireDecodeSlot.
struct DecodeSlots::Waiter {
    int priority = 0;
    long long sequence = 0;
    JobHandle job;         // null for a blocked thread
    bool granted = false;  // for a blocked thread: the slot is counted for it
};

// A submitted job. While it waits or runs it keeps itself alive (m_self), so the caller may drop
// its handle at once. The pool never deletes it (autoDelete off). Its state is guarded by the
// owner's mutex.
class DecodeSlots::Job : public QRunnable {
public:
    Job(DecodeSlots& owner, std::function<void()> work)
        : m_owner(owner)
        , m_work(std::move(work))
    {
        setAutoDelete(false);
    }

    void run() override
    {
        std::shared_ptr<Job> keepAlive;
        std::function<void()> work;
        {
            std::lock_guard lock(m_owner.m_mutex);
            keepAlive = std::move(m_self);
            work = std::move(m_work);
        }
        holdsDecodeSlot = true;
        try {
            work();
        } catch (...) {
            // A job must not throw; one that does must not take the slot thread with it.
        }
        work = nullptr;  // release captured state before the slot is given back
        holdsDecodeSlot = false;
        m_owner.finishJob(*this);
        // keepAlive may delete this object on return; nothing touches members after it.
    }

    DecodeSlots& m_owner;
    std::function<void()> m_work;
    JobState m_state = JobState::waiting;
    std::shared_ptr<Waiter> m_waiter;
    std::shared_ptr<Job> m_self;
};

DecodeSlots::SlotHolder::SlotHolder(DecodeSlots& owner, const QString& path, int priority)
    : m_slots(holdsDecodeSlot ? nullptr : &owner)
{
    if (!m_slots) {
        owner.lowerLimitFor(path);  // a nested read still counts as a request for its file
        return;
    }
    m_slots->acquireDecodeSlot(path, priority);
    holdsDecodeSlot = true;
}

DecodeSlots::SlotHolder::~SlotHolder()
{
    if (!m_slots)
        return;
    holdsDecodeSlot = false;
    m_slots->releaseDecodeSlot();
}

DecodeSlots& DecodeSlots::shared()
{
    // Never destroyed: its threads may still be reading when the process exits, and waiting
    // for a hung read must not hang the exit.
    static DecodeSlots* const instance = new DecodeSlots();
    return *instance;
}

DecodeSlots::DecodeSlots(RemovableProbe probe)
    : m_probe(probe ? std::move(probe) : RemovableProbe(&isOnRemovableDevice))
    , m_pool(new QThreadPool())
{
    m_pool->setObjectName(QStringLiteral("DecodeSlots"));
    // The slots bound the jobs, not the pool: a finishing job hands its slot on before its
    // thread is free again, so the pool has room for more than two.
    m_pool->setMaxThreadCount(4);
}

DecodeSlots::~DecodeSlots()
{
    waitForIdle();
    delete m_pool;
}

int DecodeSlots::decodeConcurrency(const QString& path) const
{
    return m_probe(path) ? 1 : 2;
}

int DecodeSlots::limit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void DecodeSlots::lowerLimitFor(const QString& path)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_limit == 1)
            return;  // the limit only ever falls; no need to look at the volume again
    }
    // Files of one folder share its volume, so the answer is kept per folder: a capture-date
    // pass over a card then costs one volume lookup, not one per file.
    const QString folder = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    std::optional<bool> known;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_removableByFolder.constFind(folder); it != m_removableByFolder.constEnd())
            known = *it;
    }
    const bool removable = known ? *known : decodeConcurrency(path) == 1;
    std::lock_guard lock(m_mutex);
    if (!known) {
        if (m_removableByFolder.size() > 4096)
            m_removableByFolder.clear();
        m_removableByFolder.insert(folder, removable);
    }
    if (!removable)
        return;
    // Reads already running go on; waiters start only once fewer than one read runs.
    m_limit = 1;
}

void DecodeSlots::acquireDecodeSlot(const QString& path, int priority)
{
    lowerLimitFor(path);
    std::unique_lock lock(m_mutex);
    if (m_active < m_limit && m_waiters.empty()) {
        ++m_active;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->priority = priority;
    waiter->sequence = ++m_sequence;
    m_waiters.push_back(waiter);
    m_changed.wait(lock, [&] { return waiter->granted; });
}

void DecodeSlots::releaseDecodeSlot()
{
    std::lock_guard lock(m_mutex);
    m_active = std::max(0, m_active - 1);
    grantLocked();
    m_changed.notify_all();
}

void DecodeSlots::finishJob(Job& job)
{
    std::lock_guard lock(m_mutex);
    job.m_state = JobState::finished;
    --m_jobs;
    m_active = std::max(0, m_active - 1);
    grantLocked();
    m_changed.notify_all();
}

void DecodeSlots::grantLocked()
{
    while (m_active < m_limit && !m_waiters.empty()) {
        // Highest priority first, earliest among equals; the list is short.
        const auto best = std::min_element(m_waiters.begin(), m_waiters.end(), [](const auto& a, const auto& b) {
            return a->priority != b->priority ? a->priority > b->priority : a->sequence < b->sequence;
        });
        const std::shared_ptr<Waiter> waiter = *best;
        m_waiters.erase(best);
        ++m_active;
        if (waiter->job) {
            waiter->job->m_waiter.reset();
            startJobLocked(waiter->job);
        } else {
            waiter->granted = true;
            m_changed.notify_all();
        }
    }
}

void DecodeSlots::startJobLocked(const JobHandle& job)
{
    job->m_state = JobState::running;
    job->m_self = job;
    m_pool->start(job.get());
}

DecodeSlots::JobHandle DecodeSlots::submit(const QString& path, int priority, std::function<void()> work)
{
    lowerLimitFor(path);
    auto job = std::make_shared<Job>(*this, std::move(work));
    std::lock_guard lock(m_mutex);
    ++m_jobs;
    if (m_active < m_limit && m_waiters.empty()) {
        ++m_active;
        startJobLocked(job);
        return job;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->priority = priority;
    waiter->sequence = ++m_sequence;
    waiter->job = job;
    job->m_waiter = waiter;
    m_waiters.push_back(waiter);
    return job;
}

bool DecodeSlots::reprioritize(const JobHandle& job, int priority)
{
    if (!job)
        return false;
    std::lock_guard lock(m_mutex);
    if (job->m_state != JobState::waiting || !job->m_waiter)
        return false;
    // Behind everything already waiting at the new priority.
    job->m_waiter->priority = priority;
    job->m_waiter->sequence = ++m_sequence;
    return true;
}

bool DecodeSlots::withdraw(const JobHandle& job)
{
    if (!job)
        return false;
    std::function<void()> work;
    {
        std::lock_guard lock(m_mutex);
        if (job->m_state != JobState::waiting || !job->m_waiter)
            return false;
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), job->m_waiter));
        job->m_waiter.reset();
        job->m_state = JobState::withdrawn;
        work = std::move(job->m_work);
        --m_jobs;
        m_changed.notify_all();
    }
    return true;  // the captured state of `work` is released here, outside the lock
}

bool DecodeSlots::isDecodeThread()
{
    return holdsDecodeSlot;
}

int DecodeSlots::heldSlots() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

int DecodeSlots::waitingCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_waiters.size());
}

void DecodeSlots::waitForIdle()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_jobs == 0 && m_active == 0; });
    }
    m_pool->waitForDone();
}

}  // namespace tavelin
