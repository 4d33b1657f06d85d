#pragma once

// Fakes of the audit window's services: window operations that record their calls, and a
// thumbnail source whose every request waits until the test answers it (with a picture or none),
// on a manual clock.

#include "support/controller/ControllerFakes.h"
#include "ui/audit/AuditWindowServices.h"

#include <QColor>
#include <QImage>
#include <QPromise>
#include <QStringList>

#include <memory>

namespace tavelin::test {

class RecordingWindowOps final : public AuditWindowOps {
public:
    void closeAuditWindow() override { calls->append(QStringLiteral("close")); }
    void bringMainWindowForward() override { calls->append(QStringLiteral("raise")); }
    // Shared, so a test can log its own events (the view model's) into the same order.
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
};

class FakeThumbnailSource final : public AuditThumbnailSource {
public:
    struct Request {
        QString path;
        int maxPixelSize = 0;
        int priority = 0;
        std::shared_ptr<QPromise<PreviewPipeline::Result>> promise;
        bool answered = false;
    };

    QFuture<PreviewPipeline::Result> preview(const QString& path, int maxPixelSize, int priority) override
    {
        Request request{path, maxPixelSize, priority, std::make_shared<QPromise<PreviewPipeline::Result>>()};
        request.promise->start();
        QFuture<PreviewPipeline::Result> future = request.promise->future();
        requests.append(request);
        if (autoAnswer) {
            answer(int(requests.size()) - 1, autoAnswer(path));
        }
        return future;
    }
    void cancelPreview(const QString& path, int maxPixelSize) override { cancels.append({path, maxPixelSize}); }
    std::shared_ptr<ScheduledCall> after(int milliseconds, std::function<void()> callback) override
    {
        return clock.after(milliseconds, std::move(callback));
    }

    // Answers request `index` with a picture (valid image) or none (null image).
    void answer(int index, const QImage& image)
    {
        Request& request = requests[index];
        if (request.answered)
            return;
        request.answered = true;
        if (!image.isNull())
            request.promise->addResult(PreviewPayload::fromImage(image));
        else
            request.promise->addResult(std::nullopt);
        request.promise->finish();
    }
    static QImage picture(QSize size = {72, 48})
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 120, 200));
        return image;
    }
    QStringList askedPaths() const
    {
        QStringList paths;
        for (const Request& request : requests)
            paths.append(request.path);
        return paths;
    }

    // When set, every request is answered at once (the image it returns; null for none).
    std::function<QImage(const QString& path)> autoAnswer;
    QList<Request> requests;
    QList<QPair<QString, int>> cancels;
    ManualScheduler clock;
};

}  // namespace tavelin::test
