#pragma once

// Feeds the review screen with the large preview of the current motif. Lives on the GUI thread;
// publishes the image, a loading flag and a failure flag, asks the preview pipeline at a size
// derived from the screen (longer visible side × scale, 1024…2048; 2048 without a screen), and
// tells its caller whether the requested file's preview is ready.
//
// load(path, onReady): onReady(path, false) at once; later at most one more call, (path, true)
// with the preview or (path, false) without one, never when the load was superseded by another
// load, ended by clear(), or the loader was destroyed. A preview the pipeline already holds in
// memory is published before load() returns, so the frame after a motif change shows it rather
// than a loading card. A render of the previously requested,
// different file is cancelled in the pipeline.
//
// A generation counter drops every result of a superseded load. `requestedPath` notifies, so
// the stage can tell whether what the loader holds belongs to the motif it shows.
//
// loadCandidates(paths, onState): the same for a motif with several preview candidates (a JPEG
// and its RAW): a candidate that fails makes way for the next, and when the last one has failed
// the caller hears `unavailable`, so that a motif without any preview can still be decided.

#include "photo/PreviewPipeline.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWindow;
template <typename T>
class QFutureWatcher;

namespace tavelin {

class PhotoPreviewLoader : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool didFail READ didFail NOTIFY didFailChanged)
    Q_PROPERTY(QString requestedPath READ requestedPath NOTIFY requestedPathChanged)

public:
    using ReadyCallback = std::function<void(const QString& path, bool ready)>;

    enum class CandidateState { loading, ready, unavailable };
    Q_ENUM(CandidateState)
    using CandidateCallback = std::function<void(const QString& path, CandidateState state)>;

    struct ScreenMetrics {
        QSizeF visibleSize;  // logical pixels
        qreal scale = 1.0;   // device pixels per logical pixel
    };
    // The screen the previews are shown on; none when there is no screen.
    using ScreenProbe = std::function<std::optional<ScreenMetrics>()>;

    static constexpr int minimumPixelSize = 1024;
    static constexpr int maximumPixelSize = 2048;

    explicit PhotoPreviewLoader(PreviewPipeline& pipeline, QObject* parent = nullptr);
    ~PhotoPreviewLoader() override;

    QImage image() const { return m_image; }
    bool isLoading() const { return m_isLoading; }
    bool didFail() const { return m_didFail; }
    QString requestedPath() const { return m_requestedPath; }

    void load(const QString& path, ReadyCallback onReady);
    void loadCandidates(const QStringList& candidates, CandidateCallback onState);
    // Replaces the running prefetch; renders it already started go on in the pipeline.
    void prefetch(const QStringList& paths);
    // Forgets the request, resets the published values and cancels the pending render.
    void clear();

    // The longest preview side asked of the pipeline, computed afresh at every use.
    int targetPixelSize() const;

    // The main window, whose screen counts (else the primary screen).
    void setWindow(QWindow* window);
    void setScreenProbe(ScreenProbe probe) { m_screenProbe = std::move(probe); }

signals:
    void imageChanged();
    void isLoadingChanged();
    void didFailChanged();
    void requestedPathChanged();

private:
    void loadCandidate(int index);
    void dropLoadWatcher();
    void setImage(const QImage& image);
    void setIsLoading(bool value);
    void setDidFail(bool value);
    void setRequestedPath(const QString& path);
    void publish(const PreviewPipeline::Result& result, const QString& path, const ReadyCallback& onReady);

    PreviewPipeline& m_pipeline;
    QImage m_image;
    bool m_isLoading = false;
    bool m_didFail = false;
    QString m_requestedPath;
    quint64 m_generation = 0;
    QFutureWatcher<PreviewPipeline::Result>* m_loadWatcher = nullptr;
    QFuture<void> m_prefetch;
    QStringList m_candidates;
    CandidateCallback m_candidateCallback;
    QPointer<QWindow> m_window;
    ScreenProbe m_screenProbe;
};

}  // namespace tavelin
