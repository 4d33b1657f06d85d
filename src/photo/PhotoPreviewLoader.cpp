/*
 * Shows one preview image at a time, asking the pipeline for it and publishing path, image,
 * loading and failure state through change signals. A load resets that state, then publishes the
 * result at once if it is already finished, or later through a future watcher. A generation
 * counter, raised by each load and clear, lets late answers and callbacks recognise that they are
 * outdated. Candidate lists run on top of load, moving to the next path when one fails. Loading,
 * prefetching and clearing belong on the object's own thread.
 */
#include "photo/PhotoPreviewLoader.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace tavelin {

PhotoPreviewLoader::PhotoPreviewLoader(PreviewPipeline& pipeline, QObject* parent)
    : QObject(parent)
    , m_pipeline(pipeline)
{
}

PhotoPreviewLoader::~PhotoPreviewLoader() = default;  // watchers are children: they never fire again

int PhotoPreviewLoader::targetPixelSize() const
{
    // A set probe replaces the screen lookup entirely, so when it gives no metrics the fallback
    // below applies, not the primary screen.
    std::optional<ScreenMetrics> metrics;
    if (m_screenProbe) {
        metrics = m_screenProbe();
    } else {
        QScreen* screen = m_window ? m_window->screen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            metrics = ScreenMetrics{QSizeF(screen->availableGeometry().size()), screen->devicePixelRatio()};
    }
    // The longer side in device pixels: 1440 × 900 at scale 2 gives 2880. Without metrics it is
    // 2048. Either is then clamped to the class limits.
    const double product = metrics ? std::max(metrics->visibleSize.width(), metrics->visibleSize.height()) * metrics->scale
                                   : 1024 * 2.0;
    const double clamped = std::clamp(product, double(minimumPixelSize), double(maximumPixelSize));
    return int(clamped);
}

void PhotoPreviewLoader::setWindow(QWindow* window)
{
    m_window = window;
}

void PhotoPreviewLoader::dropLoadWatcher()
{
    // Dropping the watcher only stops the notification; the render itself goes on unless the
    // pipeline is told to cancel it.
    if (m_loadWatcher) {
        m_loadWatcher->disconnect(this);
        m_loadWatcher->deleteLater();
        m_loadWatcher = nullptr;
    }
}

void PhotoPreviewLoader::load(const QString& path, ReadyCallback onReady)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString previous = m_requestedPath;
    const int size = targetPixelSize();
    ++m_generation;
    dropLoadWatcher();
    // A repeated load of the same file cancels nothing, so that it joins the render under way.
    if (!previous.isEmpty() && previous != path)
        m_pipeline.cancelPreview(previous, size);

    setRequestedPath(path);
    setImage(QImage());
    setDidFail(false);
    setIsLoading(true);
    const quint64 generation = m_generation;
    // Reports the start of loading. The callback may call load or clear itself, which raises the
    // generation, hence the check after it.
    if (onReady)
        onReady(path, false);
    if (generation != m_generation)
        return;  // the callback already moved on to another file

    QFuture<PreviewPipeline::Result> future = m_pipeline.preview(path, size, PreviewPipeline::currentPriority);
    if (future.isFinished()) {
        // A memory hit: answered on this thread, so it goes on screen in this very turn.
        publish(future.resultCount() > 0 ? future.result() : std::nullopt, path, onReady);
        return;
    }
    auto* watcher = new QFutureWatcher<PreviewPipeline::Result>(this);
    m_loadWatcher = watcher;
    // Connected before setFuture, so a future that finishes in between is still reported.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, path, onReady] {
        // Forgotten before publishing, so that a callback starting another load does not drop this
        // watcher a second time.
        if (m_loadWatcher == watcher)
            m_loadWatcher = nullptr;
        watcher->deleteLater();
        if (generation != m_generation || m_requestedPath != path)
            return;  // superseded or cleared: a stale result is dropped without a trace
        const QFuture<PreviewPipeline::Result> finished = watcher->future();
        // A cancelled future can finish without a result; it counts as a failed load.
        publish(finished.resultCount() > 0 ? finished.result() : std::nullopt, path, onReady);
    });
    watcher->setFuture(future);
}

void PhotoPreviewLoader::publish(const PreviewPipeline::Result& result, const QString& path, const ReadyCallback& onReady)
{
    setIsLoading(false);
    if (result) {
        setImage(result->image);
        setDidFail(false);
    } else {
        setImage(QImage());
        setDidFail(true);
    }
    // Called last, so the callback sees the final state and may start another load.
    if (onReady)
        onReady(path, result.has_value());
}

void PhotoPreviewLoader::loadCandidates(const QStringList& candidates, CandidateCallback onState)
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_candidates = candidates;
    m_candidateCallback = std::move(onState);
    if (candidates.isEmpty()) {
        clear();
        return;
    }
    loadCandidate(0);
}

void PhotoPreviewLoader::loadCandidate(int index)
{
    const quint64 generationBefore = m_generation;
    // load raises the generation by exactly one before its first callback, so the expected value
    // is known here in advance.
    load(m_candidates.at(index), [this, index, generation = generationBefore + 1](const QString& path, bool ready) {
        if (generation != m_generation || !m_candidateCallback)
            return;
        // Copied because the callback may call clear or loadCandidates, which replace the member
        // while it runs.
        const CandidateCallback callback = m_candidateCallback;
        if (ready) {
            callback(path, CandidateState::ready);
        } else if (m_isLoading) {
            // Not ready means either just started or failed; the loading flag tells them apart.
            // With two candidates where the first fails, the caller hears loading, loading, ready,
            // and nothing about the failure.
            callback(path, CandidateState::loading);
        } else if (index + 1 < m_candidates.size()) {
            loadCandidate(index + 1);
        } else {
            callback(path, CandidateState::unavailable);
        }
    });
}

void PhotoPreviewLoader::prefetch(const QStringList& paths)
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_prefetch = m_pipeline.prefetch(paths, targetPixelSize());
}

void PhotoPreviewLoader::clear()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString previous = m_requestedPath;
    const int size = targetPixelSize();
    // Makes callbacks still waiting stale, so clearing reports nothing to them.
    ++m_generation;
    dropLoadWatcher();
    m_prefetch = QFuture<void>();
    m_candidates.clear();
    m_candidateCallback = nullptr;
    setRequestedPath(QString());
    setImage(QImage());
    setIsLoading(false);
    setDidFail(false);
    if (!previous.isEmpty())
        m_pipeline.cancelPreview(previous, size);
}

void PhotoPreviewLoader::setImage(const QImage& image)
{
    // Only null after null is skipped; any other image is stored and signalled, even an equal one.
    if (image.isNull() && m_image.isNull())
        return;
    m_image = image;
    emit imageChanged();
}

void PhotoPreviewLoader::setRequestedPath(const QString& path)
{
    if (m_requestedPath == path)
        return;
    m_requestedPath = path;
    emit requestedPathChanged();
}

void PhotoPreviewLoader::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}

void PhotoPreviewLoader::setDidFail(bool value)
{
    if (m_didFail == value)
        return;
    m_didFail = value;
    emit didFailChanged();
}

}  // namespace tavelin
