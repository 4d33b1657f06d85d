#pragma once

// The arrow-key monitor's window side: it hands key presses of the main window to the view model's
// handler, which decides whether to consume them. It sees the application's events through the
// application's one key filter (KeyPressFilter), after that filter's press rule, never on its own.
//
// A held key must not decide motif after motif, so the monitor reports a press as a repeat when the
// application's record of held keys (KeyPressFilter's) finds it one: under X11 the release/press
// pair of a held key can arrive split and unmarked, at whatever repeat delay and rate the keyboard
// is set to, and Qt's mark can outlast a key let go in another window.
//
// Arrow keys meant for a menu, popup or dialog of the window (one that holds the keyboard focus)
// are handed on marked as such, so they move through it instead of deciding. So are the arrows in
// the menu bar's keyboard mode, which only the keyboard enters: a menu closed with Escape (or Up on
// its first item) leaves the bar there, its title current and drawn with the keyboard-focus ring,
// where Down opens the menu again and Left and Right move between titles. The bar holds the keys only in that mode, so only
// while the ring shows: a second Escape, Tab, a click anywhere but on a title and the window losing
// its focus end it, and the focus reaching the bar any other way (a menu closed by the mouse, the
// window's focus coming back to a title) is handed straight back. Leaving the bar, the focus goes
// back to the item that had it before and no title stays current, so the next arrow decides.
//
// A menu of the bar opened by its key (Alt+D) starts on its first item, as one opened with Down
// from the keyboard mode does, so Return runs it at once.

#include "controller/ControllerServices.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QWindow>

class QQuickMenuBarItem;

namespace tavelin {

class KeyPressFilter;

class ArrowKeyEventFilter final : public QObject, public KeyMonitorHost {
    Q_OBJECT
public:
    // Only presses delivered to `window` are looked at: Qt Quick passes the same event on to the
    // focused item, which must not be handled twice, and other windows (the audit window, file
    // dialogs) keep their keys.
    // `keys` hands the application's events on to this monitor and tells repeats (see above).
    explicit ArrowKeyEventFilter(QWindow* window, KeyPressFilter* keys, QObject* parent = nullptr);
    ~ArrowKeyEventFilter() override;

    // An event of the application that the key filter let through: true when this took it.
    bool takesEvent(QObject* watched, QEvent* event);

    // The main window, when it exists only after the filter is handed to the view model.
    void setWindow(QWindow* window);

    quint64 install(Handler handler) override;
    void remove(quint64 token) override;
    bool isInstalled() const { return m_token != 0; }

    // Whether the object with the keyboard focus takes text input (TextField, TextInput, TextEdit).
    static bool textInputHasFocus();
    // Whether the keyboard focus of `window` lies in a popup: an open menu, dialog or other popup
    // that took the focus. A popup that does not take it (a tooltip) leaves the keys where they were.
    static bool popupHasFocus(const QWindow* window);
    // Whether the keyboard focus of `window` lies in its menu bar (a title of it), no menu open.
    static bool menuBarHasFocus(const QWindow* window);

private:
    // Remembers the window's focus item whenever the focus moves outside the menu bar and popups.
    void noteFocusItem();
    // Ends the keyboard mode of `bar`: no title highlighted, the focus where it was before.
    void leaveMenuBar(QQuickItem* bar);
    // Whether the menu bar holds the focus in its keyboard mode (the title the keyboard put it on).
    bool inMenuBarKeyboardMode() const;
    // A title triggered by its key: its menu, when that opened, starts on its first item.
    void titleTriggered();
    // The menu of m_enteringTitle closed by its keys: the bar enters its keyboard mode there.
    void enterMenuBarKeyboardMode();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_focusWatch;
    QPointer<QQuickItem> m_focusBeforeMenuBar;
    // The title whose menu an Escape is closing: the bar's keyboard mode starts there.
    QPointer<QQuickMenuBarItem> m_closingMenuTitle;
    // The title whose menu closed by its keys, until the bar's keyboard mode starts there.
    QPointer<QQuickMenuBarItem> m_enteringTitle;
    // The title that holds the focus in the bar's keyboard mode; null outside that mode.
    QPointer<QQuickMenuBarItem> m_keyboardTitle;
    // The title whose key was pressed last, until it triggers or a click comes.
    QPointer<QQuickMenuBarItem> m_titleByKey;
    bool m_leavePending = false;
    QPointer<KeyPressFilter> m_keys;
    Handler m_handler;
    quint64 m_token = 0;
    quint64 m_nextToken = 0;
};

}  // namespace tavelin
