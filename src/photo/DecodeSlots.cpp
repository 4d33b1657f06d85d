#include "photo/DecodeSlots.h"

#include "platform/RemovableMedia.h"

#include <QRunnable>
#include <QThreadPool>

namespace tavelin {
namespace {

thread_local bool runningDecodeJob = false;

enum class JobState { queued, running, finished, withdrawn };

}  // namespace

// A queued job keeps itself alive (m_self) until it has run or was withdrawn, so a caller may
// drop its handle at once. The pool never deletes it (autoDelete off).
class DecodeSlots::Job : public QRunnable {
public:
    explicit Job(std::function<void()> work)
        : m_work(std::move(work))
    {
        setAutoDelete(false);
    }

    void run() override
    {
        std::shared_ptr<Job> keepAlive;
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_state != JobState::queued)
                return;
            m_state = JobState::running;
            keepAlive = std::move(m_self);
            work = std::move(m_work);
        }
        runningDecodeJob = true;
        try {
            work();
        } catch (...) {
            // A job must not throw; one that does must not take the pool thread with it.
        }
        work = nullptr;  // release captured state before the job counts as finished
        runningDecodeJob = false;
        {
            std::lock_guard lock(m_mutex);
            m_state = JobState::finished;
        }
        // keepAlive may delete this object on return; nothing touches members after it.
    }

    std::mutex m_mutex;
    JobState m_state = JobState::queued;
    std::shared_ptr<Job> m_self;
    std::function<void()> m_work;
};

DecodeSlots& DecodeSlots::shared()
{
    // Never destroyed: a pool's destructor waits for its jobs, and a hung decode must not hang
    // the exit of the process.
    static DecodeSlots* const instance = new DecodeSlots();
    return *instance;
}

DecodeSlots::DecodeSlots(RemovableProbe probe)
    : m_probe(probe ? std::move(probe) : RemovableProbe(&isOnRemovableDevice))
    , m_pool(new QThreadPool())
{
    m_pool->setObjectName(QStringLiteral("DecodeSlots"));
    m_pool->setMaxThreadCount(2);
}

DecodeSlots::~DecodeSlots()
{
    delete m_pool;  // waits for queued and running jobs
}

int DecodeSlots::decodeConcurrency(const QString& path) const
{
    return m_probe(path) ? 1 : 2;
}

int DecodeSlots::limit() const
{
    return m_limit.load();
}

void DecodeSlots::lowerLimitFor(const QString& path)
{
    if (m_limit.load() == 1)
        return;  // the limit only ever falls; no need to look at the volume again
    if (decodeConcurrency(path) != 1)
        return;
    std::lock_guard lock(m_mutex);
    if (m_limit.load() == 1)
        return;
    m_limit.store(1);
    // Running jobs go on; a queued job starts only once fewer than one job runs.
    m_pool->setMaxThreadCount(1);
}

DecodeSlots::JobHandle DecodeSlots::submit(const QString& path, int priority, std::function<void()> work)
{
    lowerLimitFor(path);
    auto job = std::make_shared<Job>(std::move(work));
    job->m_self = job;
    m_pool->start(job.get(), priority);
    return job;
}

bool DecodeSlots::reprioritize(const JobHandle& job, int priority)
{
    if (!job)
        return false;
    std::lock_guard lock(job->m_mutex);
    if (job->m_state != JobState::queued || !m_pool->tryTake(job.get()))
        return false;
    m_pool->start(job.get(), priority);
    return true;
}

bool DecodeSlots::withdraw(const JobHandle& job)
{
    if (!job)
        return false;
    std::shared_ptr<Job> self;
    std::function<void()> work;
    {
        std::lock_guard lock(job->m_mutex);
        if (job->m_state != JobState::queued || !m_pool->tryTake(job.get()))
            return false;
        job->m_state = JobState::withdrawn;
        self = std::move(job->m_self);
        work = std::move(job->m_work);
    }
    return true;  // the captured state of `work` is released here, outside the job's lock
}

bool DecodeSlots::isDecodeThread()
{
    return runningDecodeJob;
}

void DecodeSlots::waitForIdle()
{
    m_pool->waitForDone();
}

}  // namespace tavelin
