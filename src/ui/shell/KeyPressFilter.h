#pragma once

// The keys that press a control (Space, Return, Enter) and the application's one record of which
// keys are down: an application-wide event filter that sees every key event of every window first.
//
// A control that acts on those keys (a button, a check box, a segment, an alert's button, a menu
// item) carries the press rule itself (PressRule): it asks this filter, as FreshPresses, whether the
// press it is handed is a fresh one that began where it arrives. Repeats (marked by Qt, or found by
// HeldKeys when they come split and unmarked) and releases act on nothing. A press acts only where
// it began: a repeat or the release of a key that went down in another window or on another item
// (before an alert, a file dialog or a window appeared and took the keys) goes nowhere, so nothing
// that appears is pressed or closed by a key aimed before it was there.
//
// A window's default action (a control whose rule says `defaultAction`) is pressed here: Return
// and Enter press it while the keys are on no control that carries the rule (that control takes
// them itself: Return goes where the ring is), in a text field or in a popup.
//
// The rule holds for every item of a Qt Quick window, not only for those that carry it: an item
// without it (a key handler of its own, a text input that acts when its editing ends, whatever its
// spelling) gets a fresh press of Space, Return or Enter only, never a repeat or a release, so it
// acts once however long the key is held; Space held in a text field types on.
//
// The same holds for the application's shortcuts (Strg+S, Strg+O, Strg+Q, a menu title's Alt key)
// and for Escape, which closes an alert, a menu or a dialog: they act on a fresh press only, so a
// held one opens one dialog, saves once, asks once to quit, closes one thing. A shortcut's press
// never reaches its window as a press: the window system's press comes first as a shortcut
// override, which is where the filter notes it, and the shortcut's event then follows.
//
// It is the application's only key filter: the main window's arrow-key monitor
// (ArrowKeyEventFilter) gets each event after it, from it, so the record has always noted a press
// before the monitor asks whether it repeats, and a press carried out or swallowed here never
// decides a motif. No order of installation can change that.

#include "ui/design/PressRule.h"
#include "ui/shell/HeldKeys.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QQuickItem;
class QWindow;

namespace tavelin {

class ArrowKeyEventFilter;

class KeyPressFilter final : public QObject, public FreshPresses {
    Q_OBJECT
public:
    // Installs itself on the application, for as long as it exists.
    explicit KeyPressFilter(QObject* parent = nullptr);
    ~KeyPressFilter() override;

    // Whether `item` is a control that carries the press rule.
    static bool carriesRule(const QQuickItem* item);

    // The arrow-key monitor that sees the events this filter lets through (one at a time; null:
    // none). The monitor sets itself here.
    void setArrowKeys(ArrowKeyEventFilter* arrowKeys);
    // Whether `press`, the key press being delivered, repeats a key that is still held.
    bool repeats(const QKeyEvent* press) const;
    // Whether `press`, the key press being delivered, is fresh and began where it arrives.
    bool isFresh(const QKeyEvent* press) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The press rule (see above): true when it carried the event out or swallowed it.
    bool takesKeyEvent(QObject* watched, QEvent* event);

    QPointer<ArrowKeyEventFilter> m_arrowKeys;
    // Where a key went down: the window and the object that had its keys.
    struct Place {
        QPointer<QWindow> window;
        QPointer<QObject> focus;
    };
    HeldKeys m_keys;
    QHash<int, Place> m_places;
    // The press seen last, whether it repeated and began where it arrived, and whether only its
    // override was seen so far (its shortcut, if one takes it, comes next, else the press itself).
    struct Press {
        int key = 0;
        quint64 at = 0;
        bool repeat = false;
        bool beganHere = false;
        bool awaitsPress = false;
    };
    Press m_lastPress;
};

}  // namespace tavelin
