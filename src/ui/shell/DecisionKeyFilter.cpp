/*
 * Carries out key presses on a focused item whose `decides` property is true by invoking its
 * clicked signal, before Qt Quick sees the event. The filter hears the whole application but acts
 * on events delivered to a window itself. Each press or release first updates the held-key record;
 * ReviewRules then chooses whether to pass, swallow or decide.
 */
#include "ui/shell/DecisionKeyFilter.h"

#include "controller/ReviewRules.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavelin {

DecisionKeyFilter::DecisionKeyFilter(QObject* parent) : QObject(parent)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

DecisionKeyFilter::~DecisionKeyFilter()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool DecisionKeyFilter::decides(const QQuickItem* item)
{
    // An item without the property yields an invalid QVariant, which reads as false, so ordinary
    // items and null do not decide.
    return item && item->property("decides").toBool();
}

bool DecisionKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::FocusIn && type != QEvent::FocusOut)
        return false;
    // Qt Quick hands a window's key event on to its focused item: only the window's own is looked at.
    if (!watched->isWindowType())
        return false;
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        m_keys.forget();
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool release = type == QEvent::KeyRelease;
    bool heldRepeat = false;
    // Recorded before the focus item is examined, so a key pressed on another item and still held
    // when a deciding button gets the focus counts as a repeat there.
    if (release)
        m_keys.release(key->key(), key->timestamp());
    else
        heldRepeat = m_keys.press(key->key(), key->timestamp(), key->nativeScanCode() != 0);
    // A window that is not a QQuickWindow gives a null button, and its keys pass on.
    const auto* window = qobject_cast<QQuickWindow*>(watched);
    QQuickItem* button = window ? window->activeFocusItem() : nullptr;
    if (!decides(button))
        return false;
    ReviewRules::KeyInput input;
    input.key = key->key();
    input.modifiers = int(key->modifiers());
    input.autoRepeat = key->isAutoRepeat() || heldRepeat;
    switch (ReviewRules::decisionKeyAction(input, release, button->isEnabled() && button->isVisible())) {
    case ReviewRules::DecisionKeyAction::pass: return false;
    case ReviewRules::DecisionKeyAction::swallow: return true;
    case ReviewRules::DecisionKeyAction::decide:
        // As a click would: the button's handler decides.
        QMetaObject::invokeMethod(button, "clicked");
        // Consuming the press keeps Qt Quick from clicking the button a second time.
        return true;
    }
    return false;
}

}  // namespace tavelin
