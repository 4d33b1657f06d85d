#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

// The menu's two session commands. Each activation (menu item or key) emits its signal once.
class SessionCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window controller owns the session commands.")
public:
    using QObject::QObject;
signals:
    void saveSessionRequested();
    void loadSessionRequested();
};

}  // namespace tavelin
