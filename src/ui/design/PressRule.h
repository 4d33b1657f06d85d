#pragma once

// The press rule, carried by every control of ours that acts: a button, a check box, a segment, a
// menu item, an alert's button, a text field whose Return acts. Each control type's root says
// `PressRule.defaultAction: …` (our control types in qml/design and qml/components do, and nothing
// else in the QML may use an acting Qt Quick type), which attaches this object to the control.
//
// The rule then holds for every way of pressing, inside the control itself, the way Qt Widgets'
// QAbstractButton ignores a repeated Space: a key (Space, Return, Enter) acts on a fresh press only,
// one that began in its window on this control (FreshPresses answers that from the application's
// one record of held keys), never on a repeat or a release; a click acts as Qt Quick clicks; the
// accessibility press action acts once through the same step as a click (QuickAccessibility calls
// press()). A disabled or hidden control refuses every way, and so does one whose window a modal
// popup (an alert) or a modal window (a file dialog) blocks: a click cannot reach it there, nor may
// anything else. Qt Quick would press a button on
// Space's press and click it on the release, and a held key's repeats come as release/press pairs,
// so each repeat would click again: the control's key events never reach Qt's own handling.
//
// Return and Enter press the control that has the keys (a window's default action takes them only
// while no control of ours has the keys, see KeyPressFilter), but a check box, which only Space
// ticks, and a control whose rule says `returnPresses: false` (a destructive step, which takes a
// deliberate Space or click): there they press nothing.
//
// The ring is drawn wherever Return would go. Our controls draw it for the keyboard's focus (Qt's
// visualFocus: the keys came by Tab, Backtab or a shortcut), while Return presses the control that
// has the keys however they came. So keys that come back to a control (a menu or an alert closed, the
// window active again) bring back the way they first came, a click's or the keyboard's; keys a
// program or an assistive tool moved there count as the keyboard's.
//
// A text field's rule is about Return and Enter only (its `accepted` acts): a repeat or a release
// of them never reaches it; Space and every other key type as usual.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;
class QQuickItem;

namespace tavelin {

// Whether a key press being delivered is a fresh one: not a repeat of a held key (marked by Qt or
// found by the application's record of held keys), begun in its window where it arrives now. The
// shell's application-wide key filter answers; without one (a test of a lone control) a press is
// fresh unless Qt marks it as a repeat.
class FreshPresses {
public:
    virtual ~FreshPresses() = default;
    virtual bool isFresh(const QKeyEvent* press) const = 0;

    // The one answer the controls ask; null uninstalls. The installer outlives its installation.
    static void install(const FreshPresses* presses);
    static bool fresh(const QKeyEvent* press);
};

class PressRule : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PressRule is attached to a control type's root")
    QML_ATTACHED(tavelin::PressRule)
    // The window's default action: Return and Enter press it wherever the keyboard is in its window,
    // but in a text field or a popup (the key filter presses it through press()).
    Q_PROPERTY(bool defaultAction READ defaultAction WRITE setDefaultAction NOTIFY defaultActionChanged)
    // Whether Return and Enter press it (Space and a click always do). A check box takes neither.
    Q_PROPERTY(bool returnPresses READ returnPresses WRITE setReturnPresses NOTIFY returnPressesChanged)

public:
    explicit PressRule(QObject* control);

    static PressRule* qmlAttachedProperties(QObject* object);
    // The rule `object` carries, or null when it carries none.
    static PressRule* of(const QObject* object);

    bool defaultAction() const { return m_defaultAction; }
    void setDefaultAction(bool defaultAction);
    bool returnPresses() const { return m_returnPresses; }
    void setReturnPresses(bool returnPresses);

    // Whether the control can be pressed now: see reachable.
    bool pressable() const;
    // Whether `item` can be reached at all now: enabled, shown, in a window that no modal window
    // blocks, and not beneath an open popup of its window that holds it (a modal one, or one that
    // takes the keys: an alert, an open menu); an item inside that popup, or in a popup above it,
    // is reachable.
    static bool reachable(const QQuickItem* item);
    // The item a shortcut's owner stands in (the item a Shortcut is declared in, a window's content,
    // a popup's own item for its Escape, the button of a mnemonic): a shortcut acts only while a
    // click could reach that item. Null when it stands in none.
    static const QQuickItem* standsIn(const QObject* owner);
    // Presses the control once, the step a click takes: its next check state, then its click (or
    // its action). A text field is not pressed this way. Returns whether it acted.
    bool press();

signals:
    void defaultActionChanged();
    void returnPressesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QQuickItem* control() const;
    bool filterButtonKey(QKeyEvent* key);
    bool filterTextKey(QKeyEvent* key) const;
    void keysArrived();

    // How the keys last came to the control by the keyboard or a click (none yet: NoFocusReason).
    Qt::FocusReason m_keysCame = Qt::NoFocusReason;

    bool m_defaultAction = false;
    bool m_returnPresses = true;
};

}  // namespace tavelin
