// Reads one photo the way the application does, in a process of its own, so that a test can bound
// a read that might hang or take gigabytes: the parent kills what does not finish.
//
//   photo_reader_child render <path> <maxPixelSize>   → "preview <w>x<h>" or "none"
//   photo_reader_child date <path>                    → "date <ISO UTC>" or "fallback"
//   photo_reader_child pipeline <size> <path>...      → renders each path through one preview
//                                                       pipeline with its decode slots, in order,
//                                                       and answers for the last one
// Every answer is followed by one line "elapsed_ms <n> peak_rss_kb <n>" for the reading alone.
#include "photo/DecodeSlots.h"
#include "photo/MetadataPipeline.h"
#include "photo/PhotoLibraries.h"
#include "photo/PreviewPipeline.h"
#include "photo/PreviewRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdlib>

using namespace tavelin;

namespace {

QString answer(const std::optional<PreviewPayload>& payload)
{
    return payload ? QStringLiteral("preview %1x%2").arg(payload->image.width()).arg(payload->image.height())
                   : QStringLiteral("none");
}

}  // namespace

int main(int argc, char** argv)
{
    PhotoLibraries::initialize();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    if (args.size() < 2) {
        out << "usage: photo_reader_child render|date|pipeline ...\n";
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const QString mode = args[0];
    if (mode == QLatin1String("render") && args.size() == 3) {
        out << answer(PreviewRenderer::render(args[1], args[2].toInt())) << '\n';
    } else if (mode == QLatin1String("date") && args.size() == 2) {
        PhotoItem photo;
        photo.sourceURL = args[1];
        photo.relativePath = QFileInfo(args[1]).fileName();
        photo.formatGroup = PhotoFormat::classify(photo.relativePath);
        photo.modificationDate = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        DecodeSlots decodeSlots;
        MetadataPipeline pipeline(decodeSlots);
        const QDateTime date = pipeline.enrich({photo}).front().captureDate;
        out << (date == photo.modificationDate ? QStringLiteral("fallback") : QStringLiteral("date ") + date.toString(Qt::ISODate))
            << '\n';
    } else if (mode == QLatin1String("pipeline") && args.size() >= 3) {
        DecodeSlots decodeSlots;
        PreviewPipeline pipeline(std::nullopt, {}, &decodeSlots);
        QFuture<PreviewPipeline::Result> last;
        for (const QString& path : args.mid(2))
            last = pipeline.preview(path, args[1].toInt(), PreviewPipeline::currentPriority);
        last.waitForFinished();
        out << answer(last.result()) << '\n';
    } else {
        out << "bad arguments\n";
        return 2;
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    out << "elapsed_ms " << timer.elapsed() << " peak_rss_kb " << usage.ru_maxrss << '\n';
    out.flush();
    // The process may still hold a decode thread stuck in a read: leave without waiting for it.
    std::_Exit(0);
}
