#include "ui/audit/AuditWindowServices.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace tavelin {

const QString& ApplicationAuditWindowOps::auditTitle()
{
    static const QString title = QStringLiteral("Auswahl prüfen");
    return title;
}

void ApplicationAuditWindowOps::closeAuditWindow()
{
    // Only a shown window counts: a hidden one is already closed.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->title() == auditTitle()) {
            window->close();
            return;
        }
    }
}

void ApplicationAuditWindowOps::bringMainWindowForward()
{
    // On the next turn, so a window closed just before is already hidden and is not picked.
    QTimer::singleShot(0, qApp, [] {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() != Qt::Window || window->title() == auditTitle())
                continue;
            window->raise();
            // There is no application activation on X11 or Wayland; asking the window is the best
            // effort (a Wayland compositor may refuse it).
            window->requestActivate();
            return;
        }
    });
}

PipelineThumbnailSource::PipelineThumbnailSource(PreviewPipeline& pipeline)
    : m_pipeline(pipeline), m_scheduler(makeTimerScheduler())
{
}

QFuture<PreviewPipeline::Result> PipelineThumbnailSource::preview(const QString& path, int maxPixelSize, int priority)
{
    return m_pipeline.preview(path, maxPixelSize, priority);
}

void PipelineThumbnailSource::cancelPreview(const QString& path, int maxPixelSize)
{
    m_pipeline.cancelPreview(path, maxPixelSize);
}

std::shared_ptr<ScheduledCall> PipelineThumbnailSource::after(int milliseconds, std::function<void()> callback)
{
    return m_scheduler->after(milliseconds, std::move(callback));
}

AuditWindowServices::AuditWindowServices(std::shared_ptr<AuditWindowOps> ops,
                                         std::shared_ptr<AuditThumbnailSource> thumbnails, QObject* parent)
    : QObject(parent), m_ops(std::move(ops)), m_thumbnails(std::move(thumbnails))
{
}

}  // namespace tavelin
