#include "ui/shell/QuickAccessibility.h"

#include "ui/design/PressRule.h"

#include <QAccessible>
#include <QQuickItem>

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace tavelin {

QString withoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;  // "&&" is a written "&"; "&D" shows D
        plain.append(text[i]);
    }
    return plain;
}

namespace {

// The item an open menu is shown in.
bool isMenuPopup(const QObject* item)
{
    return item->inherits("QQuickPopupItem") && item->parent() && item->parent()->inherits("QQuickMenu");
}

bool showsMnemonic(const QQuickItem* item)
{
    return item->inherits("QQuickMenuBarItem") || item->inherits("QQuickMenuItem") || isMenuPopup(item);
}

// Qt Quick's own interface, with a disabled or hidden item reported as disabled and not focusable.
class AccessibleItem : public QAccessibleQuickItem {
public:
    explicit AccessibleItem(QQuickItem* item) : QAccessibleQuickItem(item)
    {
        // Tell listeners (the AT-SPI bridge keeps states) when the item becomes enabled or disabled,
        // shown or hidden (also by an item above it).
        const auto tell = [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            changed.invisible = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        };
        QObject::connect(item, &QQuickItem::enabledChanged, item, tell);
        QObject::connect(item, &QQuickItem::visibleChanged, item, tell);
    }

    // A menu's title and its items are written with their mnemonic ("&Datei"): the screen shows
    // "Datei" with the D underlined, and a screen reader reads that name, without the sign. An open
    // menu without a name of its own is named by its title, as the bar shows it.
    QString text(QAccessible::Text t) const override
    {
        const QString text = QAccessibleQuickItem::text(t);
        if (t != QAccessible::Name || !showsMnemonic(item()))
            return text;
        if (text.isEmpty() && isMenuPopup(item()))
            return withoutMnemonic(item()->parent()->property("title").toString());
        return withoutMnemonic(text);
    }

    // Qt 6.4 gives a menu bar's title the role of the bar itself; it is an entry of the bar, as a
    // menu bar's titles are in Qt's widgets. It reports a dialog's button row (an alert's "OK") as a
    // page tab list, which a screen reader announces as tabs; it is a group of buttons.
    QAccessible::Role role() const override
    {
        if (item()->inherits("QQuickMenuBarItem"))
            return QAccessible::MenuItem;
        if (item()->inherits("QQuickDialogButtonBox"))
            return QAccessible::Grouping;
        return QAccessibleQuickItem::role();
    }

    // Qt 6.4's item answers the press action by emitting `Accessible.pressAction` only, which no
    // control of Qt Quick's own listens to: a button reported "Press" as done and did nothing. Our
    // controls are pressed through their rule, once, by the step a click takes ("Toggle" too, on a
    // control that toggles). Qt's other actions stay as Qt offers them: "SetFocus", which the
    // AT-SPI bridge's GrabFocus goes through, moves the keys there, as Tab would.
    // An item that cannot be reached now offers no action at all: the AT-SPI bridge then answers a
    // press or a GrabFocus there with failure, as nothing was done, rather than with success.
    QStringList actionNames() const override
    {
        if (!PressRule::reachable(item()))
            return {};
        QStringList names = QAccessibleQuickItem::actionNames();
        if (!PressRule::of(item()) || item()->inherits("QQuickTextInput"))
            return names;
        if (!names.contains(QAccessibleActionInterface::pressAction()))
            names.prepend(QAccessibleActionInterface::pressAction());
        if (toggles() && !names.contains(QAccessibleActionInterface::toggleAction()))
            names.append(QAccessibleActionInterface::toggleAction());
        return names;
    }

    // An item that cannot be reached now (disabled, hidden, beneath a modal alert or in a window a
    // modal dialog blocks) refuses every action, whatever it is: as a click cannot reach it, neither
    // can a screen reader, nor move the keys there.
    void doAction(const QString& actionName) override
    {
        if (!PressRule::reachable(item()))
            return;
        PressRule* rule = PressRule::of(item());
        const bool press = actionName == QAccessibleActionInterface::pressAction()
                           || (actionName == QAccessibleActionInterface::toggleAction() && toggles());
        if (rule && !item()->inherits("QQuickTextInput") && press) {
            rule->press();
            return;
        }
        if (rule && actionName == QAccessibleActionInterface::toggleAction())
            return;
        // The keys moved there as the keyboard moves them, so the ring shows where Return now goes
        // (Qt's own step gives no reason, and our controls draw the ring for a keyboard's focus).
        if (actionName == QAccessibleActionInterface::setFocusAction()) {
            if (actionNames().contains(actionName))
                item()->forceActiveFocus(Qt::TabFocusReason);
            return;
        }
        QAccessibleQuickItem::doAction(actionName);
    }

    // Whether the control has a state its press steps (a check box, a segment).
    bool toggles() const { return item()->property("checkable").toBool(); }

    // A hidden item (a button its screen does not show now) takes no focus and no press: Qt 6.4
    // reports it invisible but keeps it focusable and enabled.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled() || !item()->isVisible()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
};

// Asked before Qt Quick's own factory (the one installed last is asked first), for the same
// items: those that take part in accessibility at all. An open menu too, which Qt Quick would
// otherwise answer as a page, by the class it is shown in.
QAccessibleInterface* quickItemFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QQuickItem")
        && !(className == QLatin1String("QQuickPopupItem") && isMenuPopup(object)))
        return nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new AccessibleItem(item);
}

}  // namespace

void installQuickAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&quickItemFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace tavelin
