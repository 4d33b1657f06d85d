#pragma once

#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"

#include <QStringList>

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
