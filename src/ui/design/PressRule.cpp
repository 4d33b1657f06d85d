#include "ui/design/PressRule.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <QtGui/private/qguiapplication_p.h>
#include <QtQuickTemplates2/private/qquickabstractbutton_p.h>
#include <QtQuickTemplates2/private/qquickabstractbutton_p_p.h>
#include <QtQuickTemplates2/private/qquickcontrol_p.h>
#include <QtQuickTemplates2/private/qquickoverlay_p.h>
#include <QtQuickTemplates2/private/qquickoverlay_p_p.h>
#include <QtQuickTemplates2/private/qquickpopup_p.h>

namespace tavelin {

namespace {

const FreshPresses* installedPresses = nullptr;

// A button's own step to its next check state (a check box toggles, a radio button or segment
// checks), which Qt keeps for its subclasses.
struct CheckStep : QQuickAbstractButton {
    using QQuickAbstractButton::nextCheckState;
};

// The keyboard's way the keys came, Tab where they came no way of the keyboard's.
Qt::FocusReason keysCameByKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ? reason : Qt::TabFocusReason;
}

bool pressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool takesText(const QObject* control)
{
    return control->inherits("QQuickTextInput") || control->inherits("QQuickTextEdit");
}

bool returnKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The item a popup of `item`'s window shows `item` in (the popup's own item), or null.
const QQuickItem* popupItemOf(const QQuickItem* item)
{
    for (; item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem"))
            return item;
    return nullptr;
}

// Whether popup item `a` lies above popup item `b` in their overlay: a higher z, or at the same z
// the one shown later.
bool stackedAbove(const QQuickItem* a, const QQuickItem* b, const QQuickItem* overlay)
{
    if (a->z() != b->z())
        return a->z() > b->z();
    const QList<QQuickItem*> order = overlay->childItems();
    return order.indexOf(const_cast<QQuickItem*>(a)) > order.indexOf(const_cast<QQuickItem*>(b));
}

// Whether an open popup of `item`'s window that holds the window lies over it: a modal one (an
// alert), or one that takes the keys (an open menu, whose keyboard and pointer belong to it until it
// closes); one that `item` is not inside, and that is not below the popup `item` is inside.
bool beneathHoldingPopup(const QQuickItem* item)
{
    QQuickWindow* window = item->window();
    if (!window || !window->contentItem())
        return false;
    // Qt Quick shows every popup in the window's one overlay, a child of its content item.
    QQuickOverlay* overlay = nullptr;
    const QList<QQuickItem*> children = window->contentItem()->childItems();
    for (QQuickItem* child : children)
        if ((overlay = qobject_cast<QQuickOverlay*>(child)))
            break;
    if (!overlay)
        return false;
    const QQuickItem* own = popupItemOf(item);
    for (const QQuickPopup* popup : QQuickOverlayPrivate::get(overlay)->allPopups) {
        const QQuickItem* shown = popup->popupItem();
        if (!popup->isVisible() || !(popup->isModal() || popup->hasFocus()) || !shown || shown == own)
            continue;
        if (!own || stackedAbove(shown, own, overlay))
            return true;
    }
    return false;
}

}  // namespace

void FreshPresses::install(const FreshPresses* presses)
{
    installedPresses = presses;
}

bool FreshPresses::fresh(const QKeyEvent* press)
{
    // The application's record of held keys decides, not Qt's mark: under X11 the mark of a key let
    // go in another window outlasts the focus change and rides on the next fresh press. Only without
    // that record (a control shown on its own) is the mark all there is to go by.
    if (installedPresses)
        return installedPresses->isFresh(press);
    return !press->isAutoRepeat();
}

PressRule::PressRule(QObject* control) : QObject(control)
{
    control->installEventFilter(this);
    // Qt Quick tells an item's new keys after the item has taken the focus event's reason.
    if (auto* item = qobject_cast<QQuickItem*>(control))
        connect(item, &QQuickItem::activeFocusChanged, this, [this](bool active) {
            if (active)
                keysArrived();
        });
}

void PressRule::keysArrived()
{
    auto* control = qobject_cast<QQuickControl*>(parent());
    if (!control)
        return;
    const Qt::FocusReason reason = control->focusReason();
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::MouseFocusReason: m_keysCame = reason; return;
    default: break;
    }
    // Back from a popup or another window, or moved by a program or an assistive tool.
    control->setFocusReason(m_keysCame == Qt::MouseFocusReason ? Qt::MouseFocusReason : keysCameByKeyboard(m_keysCame));
}

PressRule* PressRule::qmlAttachedProperties(QObject* object)
{
    return new PressRule(object);
}

PressRule* PressRule::of(const QObject* object)
{
    // The rule is its control's child from the moment QML attaches it. Asked as such rather than
    // through QML's attached-object lookup, which resolves the type through the engine that made
    // `object`: once asked about an item of an engine that never imported the rule (a window of
    // QML of its own), it answered nothing for our controls too.
    return object ? object->findChild<PressRule*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void PressRule::setDefaultAction(bool defaultAction)
{
    if (m_defaultAction == defaultAction)
        return;
    m_defaultAction = defaultAction;
    emit defaultActionChanged();
}

void PressRule::setReturnPresses(bool returnPresses)
{
    if (m_returnPresses == returnPresses)
        return;
    m_returnPresses = returnPresses;
    emit returnPressesChanged();
}

QQuickItem* PressRule::control() const
{
    return qobject_cast<QQuickItem*>(parent());
}

bool PressRule::pressable() const
{
    return reachable(control());
}

bool PressRule::reachable(const QQuickItem* item)
{
    if (!item || !item->isEnabled() || !item->isVisible() || !item->window())
        return false;
    // A modal window (a file dialog) blocks its window's clicks and keys, and so every other way.
    if (QGuiApplicationPrivate::instance() && QGuiApplicationPrivate::instance()->isWindowBlocked(item->window()))
        return false;
    return !beneathHoldingPopup(item);
}

const QQuickItem* PressRule::standsIn(const QObject* owner)
{
    for (const QObject* object = owner; object; object = object->parent()) {
        if (const auto* item = qobject_cast<const QQuickItem*>(object))
            return item;
        if (const auto* popup = qobject_cast<const QQuickPopup*>(object))
            return popup->popupItem();
        if (const auto* window = qobject_cast<const QQuickWindow*>(object))
            return window->contentItem();
    }
    return nullptr;
}

bool PressRule::press()
{
    auto* button = qobject_cast<QQuickAbstractButton*>(control());
    if (!button || !pressable())
        return false;
    if (button->isCheckable()) {
        void (QQuickAbstractButton::*step)() = &CheckStep::nextCheckState;
        (button->*step)();
    }
    QQuickAbstractButtonPrivate::get(button)->trigger();
    return true;
}

bool PressRule::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != parent() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!pressKey(key->key()))
        return false;
    return takesText(watched) ? filterTextKey(key) : filterButtonKey(key);
}

bool PressRule::filterButtonKey(QKeyEvent* key)
{
    // Qt's own handling never sees these keys: it would click on the release of each repeat.
    key->accept();
    if (key->type() != QEvent::KeyPress || !FreshPresses::fresh(key))
        return true;
    // Under Control, Alt or Meta the keys press nothing (Shift, the keypad and group switch count
    // as the plain key).
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    // Return presses the control that has the keys, but a check box (only Space ticks it) and a
    // control that takes a deliberate Space or click alone.
    if (returnKey(key->key()) && (!m_returnPresses || parent()->inherits("QQuickCheckBox")))
        return true;
    press();
    return true;
}

bool PressRule::filterTextKey(QKeyEvent* key) const
{
    if (key->key() == Qt::Key_Space)
        return false;
    // Return and Enter reach the field (which accepts on the press) only as a fresh press; a
    // repeat or a release goes nowhere.
    if (key->type() == QEvent::KeyPress && FreshPresses::fresh(key))
        return false;
    key->accept();
    return true;
}

}  // namespace tavelin
