/*
 * Builds the review screen's German labels and the widths of its top bar from plain arguments and
 * keeps no state. The width functions belong together: spacerWidth calls timelineWidth with the
 * same three numbers, so the timeline and its spacers share out one free width.
 */
#include "ui/review/ReviewTexts.h"

#include "platform/ByteFormatter.h"

#include <QFileInfo>

#include <algorithm>

namespace tavelin::ReviewTexts {

QString counterText(qint64 currentIndex, qint64 count)
{
    // The inner max keeps the upper limit at 1 for an empty set: index 0 of 0 reads "Motiv 1 von
    // 0", while index 7 of 5 is held at 5.
    const qint64 shown = std::min<qint64>(currentIndex + 1, std::max<qint64>(count, 1));
    return QStringLiteral("Motiv %1 von %2").arg(QString::number(shown), QString::number(count));
}

QString openCountText(qint64 openCount)
{
    return QStringLiteral("Noch %1 offen").arg(QString::number(openCount));
}

QString fileName(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QFileInfo(path).fileName();
}

QString scopeTitle(qsizetype memberCount)
{
    return memberCount == 2 ? QStringLiteral("JPEG + RAW") : QStringLiteral("1 Datei");
}

QString sizeText(qint64 bytes)
{
    return ByteFormatter::fileSize(std::max<qint64>(bytes, 0));
}

QString sameDecisionText(qint64 memberCount)
{
    return QString::number(memberCount) + QStringLiteral(" Datei(en) erhalten dieselbe Entscheidung.");
}

double timelineWidth(double innerWidth, double othersWidth, double spacings)
{
    return std::min(500.0, std::max(240.0, innerWidth - othersWidth - spacings - 2 * 8));
}

double spacerWidth(double innerWidth, double othersWidth, double spacings)
{
    // With 1000 inside, 500 for the others and 84 of spacings, the timeline takes 400 and 8 remain
    // per side; with 1200 it stops at 500 and each side gets 58.
    return std::max(8.0, (innerWidth - othersWidth - spacings - timelineWidth(innerWidth, othersWidth, spacings)) / 2);
}

double auditSlotWidth(bool hasOpenMotifs, double openCountWidth, double auditButtonWidth)
{
    return std::max(120.0, hasOpenMotifs ? openCountWidth : auditButtonWidth);
}

QString dockHelp(const QString& title, const QString& key)
{
    return title + QStringLiteral(" \u00B7 Taste ") + key;
}

QString dockAccessibleName(const QString& title, bool selected)
{
    return selected ? title + QStringLiteral(", aktuelle Entscheidung") : title;
}

}  // namespace tavelin::ReviewTexts
