#include "ui/shell/KeyPressFilter.h"

#include "controller/ReviewRules.h"
#include "ui/shell/ArrowKeyEventFilter.h"

#include <QCoreApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <QtQuick/private/qquickitem_p.h>

namespace tavelin {

namespace {

HeldKeys::Event heldKeyEvent(const QKeyEvent* key)
{
    // A window system's key event names the key it came from; one made by the application does not.
    return {key->key(), key->timestamp(), key->isAutoRepeat(), key->nativeScanCode() != 0};
}

// QObject's count of a signal's receivers (QML's handlers among them), which it keeps for its
// subclasses.
struct SignalReceivers : QObject {
    using QObject::receivers;
};

bool takesText(QObject* focus)
{
    if (!focus)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

// Whether `focus` hands its key presses or releases to a key handler of its own (Keys.onPressed,
// Keys.onReleased) before its own handling.
bool handlesPressesItself(QObject* focus)
{
    auto* item = qobject_cast<QQuickItem*>(focus);
    auto* keys = item ? qobject_cast<QQuickKeysAttached*>(qmlAttachedPropertiesObject<QQuickKeysAttached>(item, false))
                      : nullptr;
    if (!keys || !keys->enabled())
        return false;
    int (QObject::*receivers)(const char*) const = &SignalReceivers::receivers;
    return (keys->*receivers)(SIGNAL(pressed(QQuickKeyEvent*))) > 0
           || (keys->*receivers)(SIGNAL(released(QQuickKeyEvent*))) > 0;
}

// The rule of the shown default action below `item`, or null.
PressRule* defaultActionBelow(QQuickItem* item)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (PressRule* rule = PressRule::of(item); rule && rule->defaultAction())
        return rule;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        if (PressRule* found = defaultActionBelow(child))
            return found;
    return nullptr;
}

}  // namespace

KeyPressFilter::KeyPressFilter(QObject* parent) : QObject(parent)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    FreshPresses::install(this);
}

KeyPressFilter::~KeyPressFilter()
{
    FreshPresses::install(nullptr);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void KeyPressFilter::setArrowKeys(ArrowKeyEventFilter* arrowKeys)
{
    m_arrowKeys = arrowKeys;
}

bool KeyPressFilter::repeats(const QKeyEvent* press) const
{
    return m_lastPress.repeat && m_lastPress.key == press->key() && m_lastPress.at == press->timestamp();
}

bool KeyPressFilter::carriesRule(const QQuickItem* item)
{
    return PressRule::of(item) != nullptr;
}

bool KeyPressFilter::isFresh(const QKeyEvent* press) const
{
    return m_lastPress.key == press->key() && m_lastPress.at == press->timestamp() && !m_lastPress.repeat
           && m_lastPress.beganHere;
}

bool KeyPressFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (takesKeyEvent(watched, event))
        return true;
    return m_arrowKeys && m_arrowKeys->takesEvent(watched, event);
}

bool KeyPressFilter::takesKeyEvent(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A shortcut (to its owner, any object) is matched on the press noted last, in its override,
    // and no press follows it.
    if (type == QEvent::Shortcut) {
        // A shortcut acts only where a click would: while the item it stands in can be reached (not
        // beneath an alert or an open menu, not disabled, not in a window a file dialog blocks).
        if (!PressRule::reachable(PressRule::standsIn(watched)))
            return true;
        if (!m_lastPress.awaitsPress)
            return false;
        ReviewRules::KeyInput input;
        input.key = m_lastPress.key;
        input.autoRepeat = m_lastPress.repeat;
        return ReviewRules::pressKeyAction(input, false, m_lastPress.beganHere, ReviewRules::PressTarget::shortcut)
               == ReviewRules::PressKeyAction::swallow;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride
        && type != QEvent::FocusIn && type != QEvent::FocusOut)
        return false;
    // Qt hands a window's key event on to its focused item or widget: only the window's own is
    // looked at.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window)
        return false;
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        m_keys.focusChanged();
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool release = type == QEvent::KeyRelease;
    QObject* focus = window->focusObject();
    const auto placeHere = [&] {
        const auto place = m_places.constFind(key->key());
        return place != m_places.cend() && place->window == window && place->focus == focus;
    };
    ReviewRules::KeyInput input;
    input.key = key->key();
    input.modifiers = int(key->modifiers());
    bool beganHere = false;
    if (release) {
        beganHere = placeHere();
        // The place stays for the press of a repeat's release/press pair; a key whose press was
        // never seen had no place here.
        if (!m_keys.isHeld(key->key()))
            m_places.remove(key->key());
        m_keys.release(heldKeyEvent(key));
        input.autoRepeat = key->isAutoRepeat();
        m_lastPress.awaitsPress = false;
    } else if (type == QEvent::KeyPress && m_lastPress.awaitsPress && m_lastPress.key == key->key()
               && m_lastPress.at == key->timestamp()) {
        // The press its override noted already.
        input.autoRepeat = m_lastPress.repeat;
        beganHere = m_lastPress.beganHere;
        m_lastPress.awaitsPress = false;
    } else {
        // The record of held keys tells a repeat, not Qt's mark alone (see HeldKeys).
        input.autoRepeat = m_keys.press(heldKeyEvent(key));
        // A new press begins where the keyboard is now; a repeat stays where its key went down.
        if (!input.autoRepeat)
            m_places.insert(key->key(), Place{window, focus});
        beganHere = placeHere();
        // The window system's press comes first as an override, which the application's shortcuts
        // are matched on; the press itself follows only when none of them took it.
        m_lastPress =
            Press{key->key(), key->timestamp(), input.autoRepeat, beganHere, type == QEvent::ShortcutOverride};
        if (type == QEvent::ShortcutOverride)
            return false;
    }
    auto* quickWindow = qobject_cast<QQuickWindow*>(window);
    // An item a click cannot reach (beneath an alert or an open menu that left the keys where they
    // were) gets no key: a handler of its own would act there unseen.
    if (quickWindow && quickWindow->activeFocusItem() && !PressRule::reachable(quickWindow->activeFocusItem()))
        return true;
    // The item with the keys: a control that carries the rule presses itself (PressRule), Return
    // too, so Return goes where the ring is.
    const bool ruledFocus = quickWindow && carriesRule(quickWindow->activeFocusItem());
    const bool typing = takesText(focus);
    // A text input that hands its key presses to a handler of its own first acts on them: Space
    // there is a press like anywhere else, once per held key, not typing.
    input.textInputFocused = typing && !handlesPressesItself(focus);
    // Return and Enter press the window's default action while no control of ours has the keys,
    // but in a text field or a popup (an alert, a menu).
    PressRule* defaultAction = nullptr;
    const bool defaultKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (defaultKey && quickWindow && !ruledFocus && !typing
        && !ArrowKeyEventFilter::popupHasFocus(quickWindow))
        defaultAction = defaultActionBelow(quickWindow->contentItem());
    // An item of ours without the rule (a form the rule does not know) gets fresh presses only.
    ReviewRules::PressTarget target =
        quickWindow && !ruledFocus ? ReviewRules::PressTarget::plainItem : ReviewRules::PressTarget::none;
    if (defaultAction)
        target = defaultAction->pressable() ? ReviewRules::PressTarget::control
                                            : ReviewRules::PressTarget::disabledControl;
    switch (ReviewRules::pressKeyAction(input, release, beganHere, target)) {
    case ReviewRules::PressKeyAction::pass: return false;
    case ReviewRules::PressKeyAction::swallow: return true;
    case ReviewRules::PressKeyAction::act: defaultAction->press(); return true;
    }
    return false;
}

}  // namespace tavelin
