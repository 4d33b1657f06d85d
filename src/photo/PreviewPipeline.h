#pragma once

// The process-wide preview service. A request is answered, in this order:
//   1. from the memory cache (at once, on the caller's thread);
//   2. from the disk cache (read and strictly decoded on a disk thread);
//   3. by joining the render already under way for the same file version and size;
//   4. by a new render, queued under a decode slot at the request's priority.
// Results go into both caches. Each caller gets a future of its own (a Qt future runs only one
// continuation, so a shared render completes one promise per waiter). Cancelling or dropping a
// caller's future never cancels a render; only cancelPreview does.
//
// Priorities: 100 the current preview, 50…46 prefetches, 30 audit thumbnails, 0 capture-date
// reads. A higher-priority request for a render that still waits for its slot moves that render
// up the queue; a render already running is joined (a running decode cannot be interrupted
// quickly, and restarting it would make the user wait twice).
//
// Every failure is an absent preview; nothing is reported. The cache key is the SHA-256 of
// "path|size|mtime|maxPixelSize", so a rewritten file gets a new key.
//
// Thread-safe. The pipeline's lock is never held across file work, decoding or the renderer.
// Disk-cache reads run on a pool of two threads in priority order (the current preview's lookup
// overtakes queued prefetch lookups); saves (JPEG quality 82, atomic) and prunes run one at a
// time on a single disk-write thread, so the running byte estimate of the cache stays exact.

#include "photo/DecodeSlots.h"
#include "photo/PreviewDiskCache.h"
#include "photo/PreviewMemoryCache.h"
#include "photo/PreviewPayload.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavelin {

class PreviewPipeline {
public:
    using Result = std::optional<PreviewPayload>;
    // Called at most once per render, on a decode thread while the render holds its slot; must
    // return in finite time, and may return early (with none) once `stop` is requested.
    using Renderer = std::function<Result(const QString& path, int maxPixelSize, std::stop_token stop)>;

    static constexpr int currentPriority = 100;
    static constexpr int prefetchPriority = 50;  // the first prefetched file; the next ones 49…46
    static constexpr int thumbnailPriority = 30;
    static constexpr int readPriority = 0;
    static constexpr int prefetchLimit = 5;

    // The shared instance: the default cache folder, the default renderer, the shared slots.
    static PreviewPipeline& shared();

    // $XDG_CACHE_HOME/Tavelin/Previews (~/.cache/Tavelin/Previews); none when the system names no
    // cache location. Creates nothing.
    static std::optional<QString> defaultCacheDirectory();

    // Reads and creates nothing. Without a renderer the default one is used; without slots the
    // shared ones. A test may pass a remover for the disk cache's pruning.
    explicit PreviewPipeline(std::optional<QString> cacheDirectory, Renderer renderer = {}, DecodeSlots* decodeSlots = nullptr,
                             PreviewDiskCache::Remover remover = {});
    ~PreviewPipeline();
    PreviewPipeline(const PreviewPipeline&) = delete;
    PreviewPipeline& operator=(const PreviewPipeline&) = delete;

    QFuture<Result> preview(const QString& path, int maxPixelSize, int priority);

    // Asks for the first five paths at priorities 50…46; the future finishes when all of them
    // have been answered. Cancelling it changes nothing about the renders.
    QFuture<void> prefetch(const QStringList& paths, int maxPixelSize);

    // Drops the in-flight render of this file and size and cancels it: a render still waiting
    // for its slot never runs and its callers get none at once; a running one is asked to stop.
    // The caches are not touched.
    void cancelPreview(const QString& path, int maxPixelSize);

    // Runs `operation` under a decode slot for `path` (capture-date reads, priority 0).
    template <typename Operation>
    auto withReadAccess(const QString& path, int priority, Operation&& operation)
    {
        return m_slots->withReadAccess(path, priority, std::forward<Operation>(operation));
    }

    static QString cacheKey(const QString& path, int maxPixelSize);
    static QString cacheKeyText(const QString& path, int maxPixelSize);  // the hashed text
    static QString keyForText(const QString& text);  // SHA-256, 64 lower-case hex digits

    // For tests and benchmarks.
    void waitForIdle();  // no lookup, render or disk write of this pipeline pending
    int memoryCount() const;
    std::int64_t memoryCost() const;
    bool memoryContains(const QString& key) const;
    std::int64_t diskCacheBytes() const;

    struct State;

private:
    // Answers the request through `promise`, already started by the caller.
    void request(const QString& path, int maxPixelSize, int priority, std::shared_ptr<QPromise<Result>> promise);

    std::shared_ptr<State> m_state;
    DecodeSlots* m_slots;
};

}  // namespace tavelin
