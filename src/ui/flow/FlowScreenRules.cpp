/*
 * Turns file counts, folder paths and a mode policy into the texts and cards of the setup screens.
 * The free functions hold the rules and keep no state; the QML object at the end calls them and
 * wraps the cards in variants. A card carries its enum value as an int, the form isSelected
 * compares with a published value. Mode and verification wording comes from Vocabulary, format
 * wording is written here.
 */
#include "ui/flow/FlowScreenRules.h"

#include "ui/design/TavelinTheme.h"
#include "ui/design/Vocabulary.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tavelin::FlowScreenRules {

QList<FormatReviewChoice> availableChoices(qint64 jpegCount, qint64 rawCount)
{
    if (jpegCount > 0 && rawCount > 0)
        return {FormatReviewChoice::both, FormatReviewChoice::jpeg, FormatReviewChoice::raw};
    if (jpegCount > 0)
        return {FormatReviewChoice::jpeg};
    // Also the answer when both counts are zero, so the list is never empty.
    return {FormatReviewChoice::raw};
}

qreal welcomeHeadlineSize(qreal width)
{
    // 4.7 % of the width, held between 42 and 61: a width of 1000 gives 47, 800 would give 37.6
    // and is raised to 42, 1400 would give 65.8 and is cut to 61.
    return std::min<qreal>(std::max<qreal>(width * 0.047, 42), 61);
}

QString sourceFolderName(const QString& sourceFolder)
{
    // Cleaning drops a trailing slash, after which fileName would be empty: "/photos/trip/" gives
    // "trip". The root still has no name and gets the fallback.
    const QString name = QFileInfo(QDir::cleanPath(sourceFolder)).fileName();
    return sourceFolder.isEmpty() || name.isEmpty() ? QStringLiteral("Fotoordner") : name;
}

QString sourceFolderLocation(const QString& sourceFolder)
{
    if (sourceFolder.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(sourceFolder);
    // The root has no parent, and path() would name the root itself as its own location.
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

QList<CardPresentation> modeCards(const ModePolicy& policy)
{
    QList<CardPresentation> cards;
    for (const SortOperationMode mode : allSortOperationModes) {
        const Vocabulary::ModeTerm& term = Vocabulary::mode(mode);
        CardPresentation card{int(mode), term.name, term.title, term.description, term.symbol, term.accent};
        // A blocked mode keeps its place in the list, dimmed and disabled, with the reason as its
        // detail text. Allowed cards keep the defaults of CardPresentation for enabled and
        // opacity.
        if (!policy.allows(mode)) {
            card.detail = QStringLiteral("Für diese Testgruppe vorübergehend gesperrt");
            card.enabled = false;
            card.opacity = 0.42;
        }
        cards.append(card);
    }
    return cards;
}

QList<CardPresentation> verificationChoices()
{
    QList<CardPresentation> choices;
    for (const VerificationMode mode : allVerificationModes) {
        const Vocabulary::VerificationTerm& term = Vocabulary::verification(mode);
        choices.append({int(mode), term.name, term.title, {}, {}, {}});
    }
    return choices;
}

bool isSelected(const QVariant& published, int value)
{
    bool ok = false;
    const int held = published.toInt(&ok);
    // A failed toInt returns 0, which may be a real choice's value. Without these checks an unset
    // variant would make the card with value 0 look selected.
    return published.isValid() && !published.isNull() && ok && held == value;
}

}  // namespace tavelin::FlowScreenRules

namespace tavelin {

QVariantList FlowScreenRulesObject::formatCards(qint64 jpegCount, qint64 rawCount) const
{
    QVariantList cards;
    for (const FormatReviewChoice choice : FlowScreenRules::availableChoices(jpegCount, rawCount))
        cards.append(QVariant::fromValue(FlowScreenRules::formatCard(choice)));
    return cards;
}

namespace {
QVariantList presentations(const QList<FlowScreenRules::CardPresentation>& cards)
{
    QVariantList values;
    for (const FlowScreenRules::CardPresentation& card : cards)
        values.append(QVariant::fromValue(card));
    return values;
}
}  // namespace

QVariantList FlowScreenRulesObject::modeCards(const TavelinViewModel* viewModel) const
{
    // A null view model is not dereferenced; the cards then follow a default-constructed policy.
    return presentations(FlowScreenRules::modeCards(viewModel ? viewModel->modePolicy() : ModePolicy{}));
}

QVariantList FlowScreenRulesObject::verificationChoices() const
{
    return presentations(FlowScreenRules::verificationChoices());
}

}  // namespace tavelin
