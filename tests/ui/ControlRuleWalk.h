#pragma once

// The walk over what a window has built that finds each item that acts without the press rule: a
// button of any kind, a check box, a menu item or title, a combo box, a text field whose `accepted`
// is connected, a dialog's standard buttons. It looks at the built items, whatever the QML spelled,
// so a control that goes around our control types is found where it shows. Header only: the
// screenshot tour walks each of its states with it too, so a state added there is walked as well.

#include "ui/design/PressRule.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace tavelin::test {

namespace controlwalk {

// QObject keeps whether a signal has a receiver for its subclasses.
struct SignalPeek : QObject {
    using QObject::isSignalConnected;
};

inline bool connected(const QObject* object, const char* signal)
{
    const int index = object->metaObject()->indexOfSignal(signal);
    if (index < 0)
        return false;
    bool (QObject::*isConnected)(const QMetaMethod&) const = &SignalPeek::isSignalConnected;
    return (object->*isConnected)(object->metaObject()->method(index));
}

inline QString pathOf(const QQuickItem* item)
{
    QStringList path;
    for (; item; item = item->parentItem())
        path.prepend(item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                  : item->objectName());
    return path.join(QLatin1Char('/'));
}

}  // namespace controlwalk

// What makes `item` act on a press, or null when nothing does.
inline const char* controlKind(const QQuickItem* item)
{
    if (item->inherits("QQuickAbstractButton"))
        return "a button";
    if (item->inherits("QQuickComboBox"))
        return "a combo box";
    if (item->inherits("QQuickDialogButtonBox") && item->property("standardButtons").toInt() != 0)
        return "a dialog's standard buttons";
    if (item->inherits("QQuickTextInput") && controlwalk::connected(item, "accepted()"))
        return "a text field whose accepted acts";
    return nullptr;
}

// What a walk found: the items that act without the rule (their path and kind), and how many act.
struct ControlWalk {
    QStringList unruled;
    int acting = 0;

    // Walks `item` and everything below it.
    void walk(const QQuickItem* item)
    {
        if (const char* what = controlKind(item)) {
            ++acting;
            if (!PressRule::of(item))
                unruled.append(QStringLiteral("%1 (%2)").arg(controlwalk::pathOf(item), QLatin1String(what)));
        }
        const QList<QQuickItem*> children = item->childItems();
        for (const QQuickItem* child : children)
            walk(child);
    }

    // Walks every shown Qt Quick window of the application (popups are items of their window).
    void walkShownWindows()
    {
        const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
        for (QWindow* window : windows)
            if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
                walk(quick->contentItem());
    }
};

}  // namespace tavelin::test
