#include "photo/PreviewPipeline.h"

#include "photo/PreviewRenderer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace tavelin {
namespace {

using Result = PreviewPipeline::Result;
using Promise = std::shared_ptr<QPromise<Result>>;

// Disk-cache reads (file read + strict decode) run here, in priority order, so that the current
// preview's lookup overtakes queued prefetch lookups. Never destroyed.
QThreadPool* diskReadPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("PreviewDiskRead"));
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

// Encoding, saving and pruning: one at a time, so that the running byte estimate stays exact.
QThreadPool* diskWritePool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("PreviewDiskWrite"));
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

void complete(const Promise& promise, const Result& result)
{
    promise->addResult(result);
    promise->finish();
}

struct KeyHash {
    size_t operator()(const QString& key) const { return qHash(key); }
};

}  // namespace

struct RenderJob {
    QString key;
    QString path;
    int maxPixelSize;
    int priority;
    std::stop_source stop;
    DecodeSlots::JobHandle handle;
    std::vector<Promise> waiters;  // guarded by the pipeline's mutex
};

struct PreviewPipeline::State : std::enable_shared_from_this<State> {
    State(std::optional<QString> directory, Renderer render, DecodeSlots* slotsToUse, PreviewDiskCache::Remover remover)
        : renderer(std::move(render))
        , decodeSlots(slotsToUse)
        , disk(std::move(directory), std::move(remover))
    {
    }

    const Renderer renderer;
    DecodeSlots* const decodeSlots;
    const PreviewDiskCache disk;

    mutable std::mutex mutex;  // guards memory, inFlight and every job's waiters
    PreviewMemoryCache memory;
    std::unordered_map<QString, std::shared_ptr<RenderJob>, KeyHash> inFlight;

    // Disk-write bookkeeping, touched only on the disk-write thread (read by tests).
    bool didPruneDiskCache = false;
    std::atomic<std::int64_t> diskCacheBytes{0};

    std::mutex idleMutex;
    std::condition_variable idleChanged;
    int pending = 0;

    void begin()
    {
        std::lock_guard lock(idleMutex);
        ++pending;
    }
    void end()
    {
        std::lock_guard lock(idleMutex);
        if (--pending == 0)
            idleChanged.notify_all();
    }

    // Under the mutex: the caller waits on the job. A job still waiting for its slot is moved
    // up to a higher priority; a running one is simply joined.
    void attach(RenderJob& job, int priority, const Promise& promise)
    {
        if (priority > job.priority && decodeSlots->reprioritize(job.handle, priority))
            job.priority = priority;
        job.waiters.push_back(promise);
    }

    void joinOrRender(const QString& key, const QString& path, int maxPixelSize, int priority, const Promise& promise)
    {
        std::unique_lock lock(mutex);
        if (std::optional<PreviewPayload> hit = memory.find(key)) {
            lock.unlock();
            complete(promise, hit);
            return;
        }
        if (const auto found = inFlight.find(key); found != inFlight.end()) {
            attach(*found->second, priority, promise);
            return;
        }
        auto job = std::make_shared<RenderJob>();
        job->key = key;
        job->path = path;
        job->maxPixelSize = maxPixelSize;
        job->priority = priority;
        job->waiters.push_back(promise);
        inFlight.emplace(key, job);
        begin();
        // The job holds the pipeline weakly: a render queued for a pipeline that is gone yields none.
        job->handle = decodeSlots->submit(path, priority, [weak = weak_from_this(), job] { run(weak, job); });
    }

    static void run(const std::weak_ptr<State>& weak, const std::shared_ptr<RenderJob>& job)
    {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) {
            for (const Promise& waiter : std::exchange(job->waiters, {}))
                complete(waiter, std::nullopt);
            return;
        }
        Result result;
        if (!job->stop.stop_requested()) {
            try {
                result = state->renderer(job->path, job->maxPixelSize, job->stop.get_token());
            } catch (...) {
                result.reset();
            }
        }
        state->finish(*job, result);
    }

    void finish(RenderJob& job, const Result& result)
    {
        std::vector<Promise> waiters;
        {
            std::lock_guard lock(mutex);
            if (result)
                memory.insert(job.key, *result);
            if (const auto found = inFlight.find(job.key); found != inFlight.end() && found->second.get() == &job)
                inFlight.erase(found);
            waiters.swap(job.waiters);
        }
        if (result && disk.directory()) {
            begin();
            diskWritePool()->start([self = shared_from_this(), key = job.key, image = result->image] {
                self->saveToDisk(image, key);
                self->end();
            });
        }
        for (const Promise& waiter : waiters)
            complete(waiter, result);
        end();
    }

    // On the disk-write thread: the first save of the process is preceded by a full prune, and
    // another prune follows whenever the running estimate passes the limit.
    void saveToDisk(const QImage& image, const QString& key)
    {
        if (!didPruneDiskCache) {
            didPruneDiskCache = true;
            if (const auto total = disk.prune())
                diskCacheBytes = *total;
        }
        if (const auto written = disk.save(image, key)) {
            diskCacheBytes += *written;
            if (diskCacheBytes > PreviewDiskCache::byteLimit) {
                if (const auto total = disk.prune())
                    diskCacheBytes = *total;
            }
        }
    }
};

PreviewPipeline& PreviewPipeline::shared()
{
    static PreviewPipeline* const instance = new PreviewPipeline(defaultCacheDirectory());
    return *instance;
}

std::optional<QString> PreviewPipeline::defaultCacheDirectory()
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        return std::nullopt;
    return caches + QStringLiteral("/Tavelin/Previews");
}

PreviewPipeline::PreviewPipeline(std::optional<QString> cacheDirectory, Renderer renderer, DecodeSlots* decodeSlots,
                                 PreviewDiskCache::Remover remover)
    : m_state(std::make_shared<State>(std::move(cacheDirectory),
                                      renderer ? std::move(renderer) : Renderer(&PreviewRenderer::render),
                                      decodeSlots ? decodeSlots : &DecodeSlots::shared(), std::move(remover)))
    , m_slots(m_state->decodeSlots)
{
}

PreviewPipeline::~PreviewPipeline() = default;

QString PreviewPipeline::cacheKeyText(const QString& path, int maxPixelSize)
{
    const QString standardized = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::int64_t size = 0;
    double modified = 0.0;
    struct stat status {};
    if (::stat(QFile::encodeName(standardized).constData(), &status) == 0) {
        size = status.st_size;
        modified = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
    }
    // The shortest text that reads back to the same double, always with a decimal point.
    char digits[64];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, modified, std::chars_format::fixed);
    QString modifiedText = error == std::errc() ? QString::fromLatin1(digits, int(end - digits)) : QStringLiteral("0");
    if (!modifiedText.contains(QLatin1Char('.')))
        modifiedText += QStringLiteral(".0");
    return standardized + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + modifiedText + QLatin1Char('|')
           + QString::number(maxPixelSize);
}

QString PreviewPipeline::keyForText(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString PreviewPipeline::cacheKey(const QString& path, int maxPixelSize)
{
    return keyForText(cacheKeyText(path, maxPixelSize));
}

QFuture<PreviewPipeline::Result> PreviewPipeline::preview(const QString& path, int maxPixelSize, int priority)
{
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    request(path, maxPixelSize, priority, std::move(promise));
    return future;
}

void PreviewPipeline::request(const QString& path, int maxPixelSize, int priority, Promise promise)
{
    const QString key = cacheKey(path, maxPixelSize);
    const std::shared_ptr<State> state = m_state;
    {
        std::unique_lock lock(state->mutex);
        if (std::optional<PreviewPayload> hit = state->memory.find(key)) {
            lock.unlock();
            complete(promise, hit);
            return;
        }
        // A render under way means the disk held nothing a moment ago: join it straight away.
        if (const auto found = state->inFlight.find(key); found != state->inFlight.end()) {
            state->attach(*found->second, priority, promise);
            return;
        }
    }
    if (!state->disk.directory()) {
        state->joinOrRender(key, path, maxPixelSize, priority, promise);
        return;
    }
    state->begin();
    diskReadPool()->start(
        [state, key, path, maxPixelSize, priority, promise] {
            // While this lookup waited for its turn, a render of the same key may have started or
            // finished (and saved its file): share that render's result instead of its cache copy.
            {
                std::unique_lock lock(state->mutex);
                if (std::optional<PreviewPayload> hit = state->memory.find(key)) {
                    lock.unlock();
                    complete(promise, hit);
                    state->end();
                    return;
                }
                if (const auto found = state->inFlight.find(key); found != state->inFlight.end()) {
                    state->attach(*found->second, priority, promise);
                    state->end();
                    return;
                }
            }
            if (std::optional<PreviewPayload> stored = state->disk.load(key)) {
                {
                    // The file may be one a render of this key saved while it was being read:
                    // that render's own image, still in memory, is the one every caller shares.
                    std::lock_guard lock(state->mutex);
                    if (std::optional<PreviewPayload> rendered = state->memory.find(key))
                        stored = std::move(rendered);
                    else
                        state->memory.insert(key, *stored);
                }
                complete(promise, stored);
            } else {
                state->joinOrRender(key, path, maxPixelSize, priority, promise);
            }
            state->end();
        },
        priority);
}

QFuture<void> PreviewPipeline::prefetch(const QStringList& paths, int maxPixelSize)
{
    const int count = int(std::min<qsizetype>(prefetchLimit, paths.size()));
    if (count == 0)
        return QtFuture::makeReadyFuture();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    auto remaining = std::make_shared<std::atomic<int>>(count);
    for (int i = 0; i < count; ++i) {
        // Attached before the request is handed over, so no worker can be finishing it meanwhile.
        auto promise = std::make_shared<QPromise<Result>>();
        promise->start();
        promise->future().then(QtFuture::Launch::Sync, [done, remaining](QFuture<Result>) {
            if (--*remaining == 0)
                done->finish();
        });
        request(paths[i], maxPixelSize, prefetchPriority - i, std::move(promise));
    }
    return future;
}

void PreviewPipeline::cancelPreview(const QString& path, int maxPixelSize)
{
    const QString key = cacheKey(path, maxPixelSize);
    std::shared_ptr<RenderJob> job;
    {
        std::lock_guard lock(m_state->mutex);
        const auto found = m_state->inFlight.find(key);
        if (found == m_state->inFlight.end())
            return;
        job = found->second;
        m_state->inFlight.erase(found);
        job->stop.request_stop();
    }
    // Still waiting for a slot: it never runs, and its callers hear at once. Otherwise the
    // running render sees the stop request and its callers get what it yields.
    if (m_slots->withdraw(job->handle)) {
        std::vector<Promise> waiters;
        {
            std::lock_guard lock(m_state->mutex);
            waiters.swap(job->waiters);
        }
        for (const Promise& waiter : waiters)
            complete(waiter, std::nullopt);
        m_state->end();
    }
}

void PreviewPipeline::waitForIdle()
{
    std::unique_lock lock(m_state->idleMutex);
    m_state->idleChanged.wait(lock, [&] { return m_state->pending == 0; });
}

int PreviewPipeline::memoryCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->memory.count();
}

std::int64_t PreviewPipeline::memoryCost() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->memory.totalCost();
}

bool PreviewPipeline::memoryContains(const QString& key) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->memory.contains(key);
}

std::int64_t PreviewPipeline::diskCacheBytes() const
{
    return m_state->diskCacheBytes.load();
}

}  // namespace tavelin
