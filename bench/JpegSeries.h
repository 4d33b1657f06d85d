#pragma once
// A folder of generated camera-sized JPEGs for the benchmarks that review a series: `count` files
// named <prefix>_0000.JPG …, 2048 × 1365 landscape with every fifth one portrait, as a shoot mixes
// them. Files already there are kept: a rerun in the same folder does not write them again.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <functional>

namespace tavelin::bench {

inline bool isPortraitInSeries(int index) { return index % 5 == 4; }

inline QSize seriesImageSize(int index)
{
    return isPortraitInSeries(index) ? QSize(1365, 2048) : QSize(2048, 1365);
}

inline QString seriesPath(const QString& folder, const QString& prefix, int index)
{
    return folder + QLatin1Char('/') + prefix + QStringLiteral("_%1.JPG").arg(index, 4, 10, QLatin1Char('0'));
}

// `paint(index, image)` fills an RGB32 image of the index's size, for each file to be written.
inline void writeJpegSeries(const QString& folder, const QString& prefix, int count, int quality,
                            const std::function<void(int index, QImage& image)>& paint)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QString path = seriesPath(folder, prefix, i);
        if (QFileInfo::exists(path))
            continue;
        QImage image(seriesImageSize(i), QImage::Format_RGB32);
        paint(i, image);
        image.save(path, "JPEG", quality);
    }
}

}  // namespace tavelin::bench
