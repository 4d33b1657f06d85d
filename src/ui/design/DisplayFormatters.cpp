/*
 * Builds the display texts for progress, speed, remaining time and paths. The SortProgress
 * overloads pass their fields to the plain-number versions, so both give the same text.
 * speedAndETA guards its input before it hands the speed to ByteFormatter and the time to
 * remainingTime.
 */
#include "ui/design/DisplayFormatters.h"

#include "platform/ByteFormatter.h"


#include <cmath>
#include <limits>

namespace tavelin::DisplayFormatters {

QString progress(qint64 completedBytes, qint64 totalBytes)
{
    return ByteFormatter::fileSize(completedBytes) + QStringLiteral(" / ") +
           ByteFormatter::fileSize(totalBytes);
}

QString progress(const SortProgress& p) { return progress(p.completedBytes, p.totalBytes); }

QString remainingTime(double seconds)
{
    // Rounded before the unit is chosen, so 59.6 s reads "1 Min." and not "60 Sek.". The caller
    // keeps the value within 64 bits.
    const qint64 s = std::llround(std::max(seconds, 0.0));
    if (s < 60)
        return QString::number(s) + QStringLiteral(" Sek.");
    if (s < 3600) {
        QString text = QString::number(s / 60) + QStringLiteral(" Min.");
        if (s % 60 > 0)
            text += QStringLiteral(", ") + QString::number(s % 60) + QStringLiteral(" Sek.");
        return text;
    }
    qint64 hours = s / 3600;
    qint64 minutes = std::llround(double(s % 3600) / 60.0);
    // Rounding can fill the hour: 7190 s is 1 hour and 3590 s, which round to 60 minutes, so the
    // text becomes "2 Std.".
    if (minutes == 60) {
        ++hours;
        minutes = 0;
    }
    QString text = QString::number(hours) + QStringLiteral(" Std.");
    if (minutes > 0)
        text += QStringLiteral(", ") + QString::number(minutes) + QStringLiteral(" Min.");
    return text;
}

QString speedAndETA(double bytesPerSecond, qint64 completedBytes, qint64 totalBytes)
{
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond <= 0)
        return ByteFormatter::fileSize(0) + QStringLiteral("/s");
    // 2^63 itself is not representable as qint64; everything from there on is clamped.
    constexpr double kLimit = 9223372036854775808.0;
    const qint64 speed = bytesPerSecond >= kLimit ? std::numeric_limits<qint64>::max()
                                                  : qint64(bytesPerSecond);
    QString text = ByteFormatter::fileSize(speed) + QStringLiteral("/s");
    // More completed than planned counts as nothing left; the difference is taken without overflow.
    const double remaining = completedBytes >= totalBytes ? 0.0
                                                          : double(totalBytes) - double(completedBytes);
    // Uses the unclamped speed: 3,000,000 bytes left at 50,000 per second give 60 s. A tiny speed
    // can make this huge or infinite, and the check below then drops the time.
    const double seconds = remaining / bytesPerSecond;
    if (std::isfinite(seconds) && seconds < 1e9)
        text += QStringLiteral(" \u00B7 noch ca. ") + remainingTime(seconds);
    return text;
}

QString speedAndETA(const SortProgress& p)
{
    return speedAndETA(p.bytesPerSecond, p.completedBytes, p.totalBytes);
}

QString folderPath(const QString& path)
{
    // Stopping at one character keeps the root: "/a/b//" becomes "/a/b", "/" stays, and an empty
    // path stays empty.
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

// One name per volume in the given order, duplicates included.
QStringList sourceVolumeNames(const std::vector<SourceVolumeSummary>& volumes)
{
    QStringList names;
    names.reserve(qsizetype(volumes.size()));
    for (const SourceVolumeSummary& volume : volumes)
        names.append(volume.name);
    return names;
}

}  // namespace tavelin::DisplayFormatters
