#pragma once

// The decision dock's buttons and wording for QML; each button passes its own title and key.

#include "ui/review/ReviewTexts.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class DockTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList decisions READ decisions CONSTANT)
public:
    using QObject::QObject;
    // The dock's buttons in order, as the view model's Decision values.
    static QVariantList decisions()
    {
        QVariantList values;
        for (const PhotoDecision decision : ReviewTexts::dockDecisions)
            values.append(int(TavelinViewModel::qmlDecision(decision)));
        return values;
    }
    Q_INVOKABLE static QString help(const QString& title, const QString& key)
    {
        return ReviewTexts::dockHelp(title, key);
    }
    Q_INVOKABLE static QString accessibleName(const QString& title, bool selected)
    {
        return ReviewTexts::dockAccessibleName(title, selected);
    }
};

}  // namespace tavelin
