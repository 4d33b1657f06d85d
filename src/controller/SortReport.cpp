/*
 * Turns a run's result into the German text the user saves: text() builds the lines, shortening
 * both folders through folderLabel(), and bytes() encodes that same text.
 */
#include "controller/SortReport.h"

#include <QDir>
#include <QStringList>

namespace tavelin::SortReport {

namespace {

// The folder's own name; the root keeps its "/" so the line never ends up blank.
QString folderLabel(const QString& path)
{
    // Caught before cleaning, since an empty path would otherwise give a blank label.
    if (path.isEmpty())
        return QStringLiteral("\u2013");
    // Drops a trailing slash, after which nothing would be left to cut out: "/a/Fotos/" becomes
    // "/a/Fotos" and then "Fotos".
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("/"))
        return clean;
    // Without any slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name.
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QString text(const SortResult& lastResult, SortOperationMode selectedMode, const QString& sourceFolder,
             const QString& destinationFolder)
{
    // Errors appear as a count only, without their texts.
    const QStringList lines{
        QStringLiteral("Tavelin 0.6.3 Bericht"),
        QStringLiteral("Modus: ") + modeTitle(selectedMode),
        QStringLiteral("Quelle: ") + folderLabel(sourceFolder),
        QStringLiteral("Ziel: ") + folderLabel(destinationFolder),
        QStringLiteral("Organisiert: ") + QString::number(lastResult.organizedCount),
        QStringLiteral("Übersprungen: ") + QString::number(lastResult.skippedCount),
        QStringLiteral("Papierkorb: ") + QString::number(lastResult.trashedCount),
        QStringLiteral("Ausstehend: ") + QString::number(lastResult.pendingCount),
        QStringLiteral("Fehler: ") + QString::number(lastResult.errors.size()),
    };
    return lines.join(QLatin1Char('\n'));
}

QByteArray bytes(const SortResult& lastResult, SortOperationMode selectedMode, const QString& sourceFolder,
                 const QString& destinationFolder)
{
    return text(lastResult, selectedMode, sourceFolder, destinationFolder).toUtf8();
}

}  // namespace tavelin::SortReport
