#include "platform/ByteFormatter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tavelin::ByteFormatter {

namespace {

// Writes a magnitude given in the first unit of `units` with three significant digits, moving up a
// unit while the rounded value reaches 1000 and a larger unit exists.
template <size_t N>
QString scaledText(double value, const std::array<const char*, N>& units)
{
    size_t unit = 0;
    for (;;) {
        // Three significant digits: 1,07 / 12,3 / 120.
        const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        if (rounded >= 1000 && unit + 1 < units.size()) {
            // 999,999 KB rounds up into the next unit.
            value /= 1000.0;
            ++unit;
            continue;
        }
        QString text = QString::number(rounded, 'f', decimals);
        if (decimals > 0) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(QLatin1Char('.')))
                text.chop(1);
        }
        text.replace(QLatin1Char('.'), QLatin1Char(','));
        return text + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
}

}  // namespace

QString fileBytes(qint64 bytes)
{
    const bool negative = bytes < 0;
    // Work on the magnitude; qint64's minimum has no positive counterpart, so go through double.
    const double magnitude = negative ? -double(bytes) : double(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000)
        return sign + QString::number(qint64(magnitude)) + QStringLiteral(" Byte");
    static const std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    return sign + scaledText(magnitude / 1000.0, units);
}

QString fileSize(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    static const std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
    return scaledText(std::max(double(bytes), 1000.0) / 1000.0, units);
}

}  // namespace tavelin::ByteFormatter
