#pragma once

// The thumbnail of one audit row. Given a motif's candidates (its preview file, then its other
// file), it asks the thumbnail source for each in turn at 720 pixels and priority 30 until one
// gives a picture: loading, then loaded, or failed when none does.
//
// A run belongs to one motif shown in one place: it starts when the tile is active (its row is in
// the list) and has candidates, and starts again, with the spinner, when the motif changes or the
// tile comes back. An answer is taken only by the run that asked (generation numbers; the watcher
// is the loader's child, so nothing arrives after the loader is gone). A tile leaving the list
// drops its picture and withdraws its unanswered request from the pipeline: no other caller asks
// for 720 pixels, and a fling through thousands of rows would otherwise queue thousands of renders
// ahead of the rows where the user stops. A left run never turns failed; a picture that still
// arrives for it is taken.
//
// While the list moves, a new tile waits until it has stayed 150 ms before it asks; rows flown
// past ask nothing. At rest (or when the list stops) it asks at once.

#include "photo/PreviewPipeline.h"
#include "ui/audit/AuditWindowServices.h"

#include <QImage>
#include <QObject>
#include <QQmlParserStatus>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

template <typename T>
class QFutureWatcher;

namespace tavelin {

class AuditThumbnailLoader : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(tavelin::AuditWindowServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QStringList candidates READ candidates WRITE setCandidates NOTIFY candidatesChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool listMoving READ listMoving WRITE setListMoving NOTIFY listMovingChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)

public:
    enum class Status { Loading, Loaded, Failed };
    Q_ENUM(Status)

    static constexpr int pixelSize = 720;
    static constexpr int movingDelayMs = 150;

    explicit AuditThumbnailLoader(QObject* parent = nullptr);
    ~AuditThumbnailLoader() override;

    AuditWindowServices* services() const { return m_services; }
    void setServices(AuditWindowServices* services);
    QStringList candidates() const { return m_candidates; }
    void setCandidates(const QStringList& candidates);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool listMoving() const { return m_listMoving; }
    void setListMoving(bool moving);
    Status status() const { return m_status; }
    QImage image() const { return m_image; }

    // How many loaders hold a picture right now, and the most at once (for the benchmark).
    // Made by QML: nothing is asked before every property is set.
    void classBegin() override { m_componentReady = false; }
    void componentComplete() override;

    static int imagesAlive();
    static int mostImagesAlive();
    static void resetMostImagesAlive();

signals:
    void servicesChanged();
    void candidatesChanged();
    void activeChanged();
    void listMovingChanged();
    void statusChanged();
    void imageChanged();

private:
    void restart();
    void leave();
    void ask(quint64 generation, int index);
    void answered(quint64 generation, int index, const PreviewPipeline::Result& result);
    void dropWatcher();
    void setStatus(Status status);
    void setImage(const QImage& image);

    QPointer<AuditWindowServices> m_services;
    QStringList m_candidates;
    bool m_active = true;
    bool m_listMoving = false;
    Status m_status = Status::Loading;
    QImage m_image;

    quint64 m_generation = 0;
    bool m_running = false;    // a run of this generation is under way
    bool m_cancelled = false;  // the run's tile left; its answers may still give a picture
    bool m_waitingToAsk = false;
    QString m_askedPath;       // the request still unanswered, if any
    std::shared_ptr<ScheduledCall> m_delay;
    QFutureWatcher<PreviewPipeline::Result>* m_watcher = nullptr;
    bool m_componentReady = true;
};

}  // namespace tavelin
