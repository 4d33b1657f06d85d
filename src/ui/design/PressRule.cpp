#include "ui/design/PressRule.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QtQml/qqml.h>

#include <QtQuickTemplates2/private/qquickabstractbutton_p.h>
#include <QtQuickTemplates2/private/qquickabstractbutton_p_p.h>

namespace tavelin {

namespace {

const FreshPresses* installedPresses = nullptr;

// A button's own step to its next check state (a check box toggles, a radio button or segment
// checks), which Qt keeps for its subclasses.
struct CheckStep : QQuickAbstractButton {
    using QQuickAbstractButton::nextCheckState;
};

bool pressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool takesText(const QObject* control)
{
    return control->inherits("QQuickTextInput") || control->inherits("QQuickTextEdit");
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
}

PressRule* PressRule::qmlAttachedProperties(QObject* object)
{
    return new PressRule(object);
}

PressRule* PressRule::of(const QObject* object)
{
    return object ? qobject_cast<PressRule*>(qmlAttachedPropertiesObject<PressRule>(object, false)) : nullptr;
}

void PressRule::setDefaultAction(bool defaultAction)
{
    if (m_defaultAction == defaultAction)
        return;
    m_defaultAction = defaultAction;
    emit defaultActionChanged();
}

QQuickItem* PressRule::control() const
{
    return qobject_cast<QQuickItem*>(parent());
}

bool PressRule::pressable() const
{
    const QQuickItem* item = control();
    return item && item->isEnabled() && item->isVisible() && item->window();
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
