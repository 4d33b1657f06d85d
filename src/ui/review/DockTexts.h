#pragma once

// The decision dock's wording for QML; each button passes its own title and key.

#include "ui/review/ReviewTexts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class DockTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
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
