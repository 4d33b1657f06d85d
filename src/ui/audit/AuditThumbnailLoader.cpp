/*
 * Fetches one row's picture by trying its candidate paths in order and publishes the image and a
 * status. A change of input first withdraws the current run through leave, then restart opens a
 * new one under a higher generation number. From there ask and answered call each other until a
 * picture arrives or the candidates run out. Delayed calls and future watchers carry the
 * generation they were made for, so late ones from an older run are ignored.
 */
#include "ui/audit/AuditThumbnailLoader.h"

#include "platform/AssignIfChanged.h"

#include <QFutureWatcher>

#include <algorithm>

namespace tavelin {

namespace {
// Shared by all loaders and changed without a lock, so loaders must live on one thread.
int gImagesAlive = 0;
int gMostImagesAlive = 0;
}  // namespace

AuditThumbnailLoader::AuditThumbnailLoader(QObject* parent) : QObject(parent) {}

AuditThumbnailLoader::~AuditThumbnailLoader()
{
    leave();
    // The count is corrected by hand here, because going through setImage would emit a signal from
    // a destructor.
    if (!m_image.isNull())
        --gImagesAlive;
}

int AuditThumbnailLoader::imagesAlive() { return gImagesAlive; }
int AuditThumbnailLoader::mostImagesAlive() { return gMostImagesAlive; }
// Restarts from the current count, not 0, since pictures already held still count towards the next
// peak.
void AuditThumbnailLoader::resetMostImagesAlive() { gMostImagesAlive = gImagesAlive; }

void AuditThumbnailLoader::setServices(AuditWindowServices* services)
{
    if (m_services == services)
        return;
    // Has to come before the new services are stored: the open request must be withdrawn from the
    // source that received it.
    leave();
    m_services = services;
    emit servicesChanged();
    restart();
}

void AuditThumbnailLoader::setCandidates(const QStringList& candidates)
{
    if (m_candidates == candidates)
        return;
    leave();
    m_candidates = candidates;
    emit candidatesChanged();
    restart();
}

void AuditThumbnailLoader::setActive(bool active)
{
    if (!assignIfChanged(m_active, active))
        return;
    emit activeChanged();
    if (active) {
        restart();
    } else {
        leave();
        setImage(QImage());
    }
}

void AuditThumbnailLoader::setListMoving(bool moving)
{
    if (!assignIfChanged(m_listMoving, moving))
        return;
    emit listMovingChanged();
    // The list came to rest: a tile still waiting asks now.
    if (!moving && m_waitingToAsk) {
        // Clearing the flag also disarms the delayed call: should it still fire, it sees the flag
        // down and does not ask twice.
        m_waitingToAsk = false;
        m_delay.reset();
        ask(m_generation, 0);
    }
}

void AuditThumbnailLoader::componentComplete()
{
    // The setters QML calls before this point also reach restart, but it stops there until this
    // flag is up.
    m_componentReady = true;
    restart();
}

void AuditThumbnailLoader::restart()
{
    // Raised even if no run follows, so everything still pending from before turns stale.
    ++m_generation;
    dropWatcher();
    m_running = false;
    m_cancelled = false;
    m_waitingToAsk = false;
    m_delay.reset();
    setImage(QImage());
    setStatus(Status::Loading);
    // Without candidates or services the status stays Loading; Failed is kept for a run that tried
    // every candidate.
    if (!m_componentReady || !m_active || !m_services || m_candidates.isEmpty())
        return;
    m_running = true;
    if (m_listMoving) {
        m_waitingToAsk = true;
        const quint64 generation = m_generation;
        QPointer<AuditThumbnailLoader> self(this);
        m_delay = m_services->thumbnails().after(movingDelayMs, [self, generation] {
            if (!self || self->m_generation != generation || !self->m_waitingToAsk)
                return;
            self->m_waitingToAsk = false;
            self->ask(generation, 0);
        });
        return;
    }
    ask(m_generation, 0);
}

// The tile left (or its motif changes): an unanswered request is withdrawn, a wait is dropped.
// The run stays this generation's, so a picture that still arrives is taken; it never fails.
void AuditThumbnailLoader::leave()
{
    if (m_delay) {
        m_delay->cancel();
        m_delay.reset();
    }
    // A waiting run has asked nothing yet, so it simply ends and there is no request to withdraw.
    if (m_waitingToAsk) {
        m_waitingToAsk = false;
        m_running = false;
    }
    if (!m_running)
        return;
    // Makes an empty answer to the withdrawn request end the run in ask instead of moving on to
    // the next candidate.
    m_cancelled = true;
    if (!m_askedPath.isEmpty() && m_services) {
        const QString path = m_askedPath;
        m_askedPath.clear();
        m_services->thumbnails().cancelPreview(path, pixelSize);
    }
}

void AuditThumbnailLoader::ask(quint64 generation, int index)
{
    if (generation != m_generation || !m_services)
        return;
    // A run whose tile left asks for no further candidate.
    if (m_cancelled || index >= m_candidates.size()) {
        m_running = false;
        if (!m_cancelled)
            setStatus(Status::Failed);
        return;
    }
    const QString path = m_candidates.at(index);
    m_askedPath = path;
    QFuture<PreviewPipeline::Result> future =
        m_services->thumbnails().preview(path, pixelSize, PreviewPipeline::thumbnailPriority);
    // A memory-cache hit is taken at once, so a cached picture shows without a spinner in between.
    if (future.isFinished()) {
        // A future can finish without a result, as a cancelled one may, and result() must not be
        // called then. It counts as no picture.
        answered(generation, index, future.resultCount() > 0 ? future.result() : std::nullopt);
        return;
    }
    dropWatcher();
    auto* watcher = new QFutureWatcher<PreviewPipeline::Result>(this);
    m_watcher = watcher;
    QPointer<AuditThumbnailLoader> self(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher, generation, index] {
        if (!self)
            return;
        if (self->m_watcher == watcher)
            self->m_watcher = nullptr;
        // Deletion is deferred because this runs inside the watcher's own signal, and its future
        // is still read below.
        watcher->deleteLater();
        if (generation != self->m_generation)
            return;
        const QFuture<PreviewPipeline::Result> done = watcher->future();
        self->answered(generation, index, done.resultCount() > 0 ? done.result() : std::nullopt);
    });
    // Set after connecting, so a future that finishes in the meantime is still reported.
    watcher->setFuture(future);
}

void AuditThumbnailLoader::answered(quint64 generation, int index, const PreviewPipeline::Result& result)
{
    if (generation != m_generation)
        return;
    m_askedPath.clear();
    if (result) {
        m_running = false;
        // The image goes in before the status, so whoever reacts to Loaded already finds the
        // picture.
        setImage(result->image);
        setStatus(Status::Loaded);
        return;
    }
    ask(generation, index + 1);
}

void AuditThumbnailLoader::dropWatcher()
{
    if (m_watcher) {
        // Stops the old watcher from reporting here; the future itself is not cancelled.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
}

void AuditThumbnailLoader::setStatus(Status status)
{
    if (assignIfChanged(m_status, status))
        emit statusChanged();
}

void AuditThumbnailLoader::setImage(const QImage& image)
{
    if (image.isNull() && m_image.isNull())
        return;
    // Only a switch between empty and filled counts: replacing one picture with another leaves the
    // number unchanged.
    if (m_image.isNull() != image.isNull()) {
        gImagesAlive += image.isNull() ? -1 : 1;
        gMostImagesAlive = std::max(gMostImagesAlive, gImagesAlive);
    }
    m_image = image;
    emit imageChanged();
}

}  // namespace tavelin
