#include "ui/flow/FlowScreenRules.h"

#include "ui/shell/MainWindowController.h"
#include "ui/design/TavelinTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

namespace tavelin::FlowScreenRules {

QList<FormatReviewChoice> availableChoices(qint64 jpegCount, qint64 rawCount)
{
    if (jpegCount > 0 && rawCount > 0)
        return {FormatReviewChoice::both, FormatReviewChoice::jpeg, FormatReviewChoice::raw};
    if (jpegCount > 0)
        return {FormatReviewChoice::jpeg};
    return {FormatReviewChoice::raw};
}

qreal welcomeHeadlineSize(qreal width)
{
    return std::min<qreal>(std::max<qreal>(width * 0.047, 42), 61);
}

QString sourceFolderName(const QString& sourceFolder)
{
    return MainWindowController::sourceName(sourceFolder);
}

QString sourceFolderLocation(const QString& sourceFolder)
{
    if (sourceFolder.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(sourceFolder);
    if (clean == QLatin1String("/"))
        return {};
    return QFileInfo(clean).path();
}

QString countBadge(qint64 jpegCount, qint64 rawCount)
{
    return QString::number(jpegCount + rawCount);
}

QString destinationBaseText(const QString& baseFolder)
{
    return baseFolder.isEmpty() ? QStringLiteral("Noch nicht gewählt") : baseFolder;
}

CardPresentation formatCard(FormatReviewChoice choice)
{
    const QColor accent = TavelinTheme::aqua();
    switch (choice) {
    case FormatReviewChoice::both:
        return {int(choice), QStringLiteral("both"), QStringLiteral("JPEG + RAW gemeinsam"),
                QStringLiteral("Jedes eindeutige Motiv wird nur einmal gezeigt. Die Entscheidung gilt für JPEG und RAW."),
                QStringLiteral("square.stack.3d.up.fill"), accent};
    case FormatReviewChoice::jpeg:
        return {int(choice), QStringLiteral("jpeg"), QStringLiteral("Nur JPEG"),
                QStringLiteral("JPEGs werden bewertet. RAW-Dateien werden automatisch als Behalten einsortiert."),
                QStringLiteral("photo.fill"), accent};
    case FormatReviewChoice::raw:
        return {int(choice), QStringLiteral("raw"), QStringLiteral("Nur RAW"),
                QStringLiteral("RAW-Dateien werden bewertet. JPEGs werden automatisch als Behalten einsortiert."),
                QStringLiteral("photo.fill"), accent};
    }
    return {};
}

QList<CardPresentation> modeCards()
{
    const auto card = [](SortOperationMode mode, const char* name, const char* title, const char* detail) {
        const TavelinTheme::ModePresentation look = TavelinTheme::modePresentation(mode);
        return CardPresentation{int(mode),          QString::fromUtf8(name), QString::fromUtf8(title),
                                QString::fromUtf8(detail), look.symbol,           look.color};
    };
    CardPresentation locked = card(SortOperationMode::organizeAndTrash, "organizeAndTrash", "Aufräumen & Papierkorb",
                                   "Für diese Testgruppe vorübergehend gesperrt");
    locked.enabled = false;
    locked.opacity = 0.42;
    return {
        card(SortOperationMode::safeCopy, "safeCopy", "Sicher kopieren",
             "Alle bewerteten Dateien werden kopiert. Die Originale bleiben vollständig unverändert."),
        card(SortOperationMode::moveOriginals, "moveOriginals", "Originale verschieben",
             "Behalten, Vielleicht und Aussortiert werden geprüft und in den Ergebnisordner verschoben."),
        locked,
    };
}

bool isSelected(const QVariant& published, int value)
{
    bool ok = false;
    const int held = published.toInt(&ok);
    return published.isValid() && !published.isNull() && ok && held == value;
}

}  // namespace tavelin::FlowScreenRules

namespace tavelin {

namespace {

QVariantMap toMap(const FlowScreenRules::CardPresentation& card)
{
    return {
        {QStringLiteral("value"), card.value},     {QStringLiteral("name"), card.name},
        {QStringLiteral("title"), card.title},
        {QStringLiteral("detail"), card.detail},   {QStringLiteral("symbol"), card.symbol},
        {QStringLiteral("accent"), card.accent},   {QStringLiteral("enabled"), card.enabled},
        {QStringLiteral("opacity"), card.opacity},
    };
}

}  // namespace

QVariantList FlowScreenRulesObject::formatCards(qint64 jpegCount, qint64 rawCount) const
{
    QVariantList cards;
    for (const FormatReviewChoice choice : FlowScreenRules::availableChoices(jpegCount, rawCount))
        cards.append(toMap(FlowScreenRules::formatCard(choice)));
    return cards;
}

QVariantList FlowScreenRulesObject::modeCards() const
{
    QVariantList cards;
    for (const FlowScreenRules::CardPresentation& card : FlowScreenRules::modeCards())
        cards.append(toMap(card));
    return cards;
}

}  // namespace tavelin
