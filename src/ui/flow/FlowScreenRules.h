#pragma once

#include "controller/TavelinViewModel.h"
#include "photo/PhotoModel.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The rules of the welcome, scanning and setup screens: everything those screens decide or compute,
// so the QML only binds to the answers.
namespace tavelin::FlowScreenRules {

// The format cards the setup screen offers, in display order: the pair card first when both kinds
// were found, otherwise the one kind found; RAW when nothing was found at all.
QList<FormatReviewChoice> availableChoices(qint64 jpegCount, qint64 rawCount);

// The welcome headline's pixel size for a screen `width` wide: 4.7 % of it, between 42 and 61.
qreal welcomeHeadlineSize(qreal width);

// The summary panel's source lines: the folder's name ("Fotoordner" without a folder, or for "/"),
// which is also the scanning screen's title, and the path of the folder that holds it (empty
// without a folder).
QString sourceFolderName(const QString& sourceFolder);
QString sourceFolderLocation(const QString& sourceFolder);
// The count badge: the sum of both counts, plain digits.
QString countBadge(qint64 jpegCount, qint64 rawCount);

// The destination card's base line: the full path, or "Noch nicht gewählt" without one.
QString destinationBaseText(const QString& baseFolder);

// A card of the setup screen; QML reads the fields by name (Repeater's modelData).
struct CardPresentation {
    Q_GADGET
    Q_PROPERTY(int value MEMBER value CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(bool enabled MEMBER enabled CONSTANT)
    Q_PROPERTY(qreal opacity MEMBER opacity CONSTANT)
public:
    int value = 0;  // the FormatReviewChoice or SortOperationMode
    QString name;   // the case's name, for finding the card
    QString title;
    QString detail;
    QString symbol;
    QColor accent;
    bool enabled = true;
    qreal opacity = 1;
};
CardPresentation formatCard(FormatReviewChoice choice);
// Every mode, in case order, named and described as everywhere else; a card of a mode the policy
// does not allow (organize-and-trash in this build) is locked and faded, and says so in place of its
// description.
QList<CardPresentation> modeCards(const ModePolicy& policy);
// The setup's verification choices, in case order, titled as in the vocabulary; only value, name
// and title are filled.
QList<CardPresentation> verificationChoices();

// Whether an optional published choice (undefined while none is made) holds `value`.
bool isSelected(const QVariant& published, int value);

}  // namespace tavelin::FlowScreenRules

namespace tavelin {

// QML's view of the rules. Cards arrive as CardPresentation values.
class FlowScreenRulesObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FlowScreenRules)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantList formatCards(qlonglong jpegCount, qlonglong rawCount) const;
    // The cards under the view model's policy; without a view model, under the build's own.
    Q_INVOKABLE QVariantList modeCards(const tavelin::TavelinViewModel* viewModel) const;
    Q_INVOKABLE QVariantList verificationChoices() const;
    Q_INVOKABLE bool isSelected(const QVariant& published, int value) const
    {
        return FlowScreenRules::isSelected(published, value);
    }
    Q_INVOKABLE qreal welcomeHeadlineSize(qreal width) const { return FlowScreenRules::welcomeHeadlineSize(width); }
    Q_INVOKABLE QString sourceFolderName(const QString& folder) const
    {
        return FlowScreenRules::sourceFolderName(folder);
    }
    Q_INVOKABLE QString sourceFolderLocation(const QString& folder) const
    {
        return FlowScreenRules::sourceFolderLocation(folder);
    }
    Q_INVOKABLE QString countBadge(qlonglong jpegCount, qlonglong rawCount) const
    {
        return FlowScreenRules::countBadge(jpegCount, rawCount);
    }
    Q_INVOKABLE QString count(qlonglong value) const { return QString::number(value); }
    Q_INVOKABLE QString destinationBaseText(const QString& baseFolder) const
    {
        return FlowScreenRules::destinationBaseText(baseFolder);
    }
};

}  // namespace tavelin
