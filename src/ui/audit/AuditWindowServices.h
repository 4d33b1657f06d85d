#pragma once

// What the audit window works with besides the view model: its two window operations and the
// source of its thumbnails. Production wires the application's top-level windows and the shared
// preview pipeline; tests wire fakes that record and answer by hand.

#include "controller/ControllerServices.h"
#include "photo/PreviewPipeline.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace tavelin {

// The window operations of the audit window.
class AuditWindowOps {
public:
    virtual ~AuditWindowOps() = default;
    // Closes the first visible top-level window titled "Auswahl prüfen" (none: nothing).
    virtual void closeAuditWindow() = 0;
    // On the next turn of the event loop: raises and activates the first visible top-level window
    // of type Qt::Window with another title (none: nothing).
    virtual void bringMainWindowForward() = 0;
};

// The application's top-level windows, found by title.
class ApplicationAuditWindowOps final : public AuditWindowOps {
public:
    static const QString& auditTitle();
    void closeAuditWindow() override;
    void bringMainWindowForward() override;
};

// Where the thumbnails come from: the preview pipeline's two calls and a clock for the tiles that
// wait while the list moves.
class AuditThumbnailSource {
public:
    virtual ~AuditThumbnailSource() = default;
    virtual QFuture<PreviewPipeline::Result> preview(const QString& path, int maxPixelSize, int priority) = 0;
    virtual void cancelPreview(const QString& path, int maxPixelSize) = 0;
    virtual std::shared_ptr<ScheduledCall> after(int milliseconds, std::function<void()> callback) = 0;
};

// A preview pipeline with real timers.
class PipelineThumbnailSource final : public AuditThumbnailSource {
public:
    explicit PipelineThumbnailSource(PreviewPipeline& pipeline);
    QFuture<PreviewPipeline::Result> preview(const QString& path, int maxPixelSize, int priority) override;
    void cancelPreview(const QString& path, int maxPixelSize) override;
    std::shared_ptr<ScheduledCall> after(int milliseconds, std::function<void()> callback) override;

private:
    PreviewPipeline& m_pipeline;
    std::shared_ptr<Scheduler> m_scheduler;
};

// Both, as one object QML can hand from the window to its state and tiles.
class AuditWindowServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window controller makes the audit window's services.")
public:
    AuditWindowServices(std::shared_ptr<AuditWindowOps> ops, std::shared_ptr<AuditThumbnailSource> thumbnails,
                        QObject* parent = nullptr);
    AuditWindowOps& ops() const { return *m_ops; }
    AuditThumbnailSource& thumbnails() const { return *m_thumbnails; }
    void setThumbnails(std::shared_ptr<AuditThumbnailSource> thumbnails) { m_thumbnails = std::move(thumbnails); }

private:
    std::shared_ptr<AuditWindowOps> m_ops;
    std::shared_ptr<AuditThumbnailSource> m_thumbnails;
};

}  // namespace tavelin
