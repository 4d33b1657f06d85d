#pragma once

#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavelin::DisplayFormatters {

// "<completed> / <total>", both as ByteFormatter::fileSize writes them.
QString progress(qint64 completedBytes, qint64 totalBytes);
QString progress(const SortProgress& p);

// "<speed>/s", followed by " · noch ca. <remaining time>" while a positive finite speed leaves a
// finite remaining time below 10^9 s. A speed that is not finite or not above 0 reads "0 KB/s"; a
// huge finite speed is clamped to the largest 64-bit count instead of overflowing.
QString speedAndETA(double bytesPerSecond, qint64 completedBytes, qint64 totalBytes);
QString speedAndETA(const SortProgress& p);

// German, abbreviated, at most two units, zero units hidden, whole seconds: "45 Sek.",
// "1 Min., 5 Sek.", "2 Std.", "1 Std., 2 Min.".
QString remainingTime(double seconds);

QStringList sourceVolumeNames(const std::vector<SourceVolumeSummary>& volumes);

// A folder's path as it is shown: without a closing "/" (the root stays "/").
QString folderPath(const QString& path);

}  // namespace tavelin::DisplayFormatters

namespace tavelin {

// The formatters as QML sees them. Progress reports and volumes arrive as the view model's gadgets
// (or plain objects with the same field names).
class ByteFormatterObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ByteFormatter)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString format(double bytes) const;
    Q_INVOKABLE QString progress(const QVariant& progress) const;
    Q_INVOKABLE QString speedAndETA(const QVariant& progress) const;
    Q_INVOKABLE QStringList sourceVolumeNames(const QVariant& volumes) const;
};

}  // namespace tavelin
