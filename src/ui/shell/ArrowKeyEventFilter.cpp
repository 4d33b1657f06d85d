#include "ui/shell/ArrowKeyEventFilter.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavelin {

ArrowKeyEventFilter::ArrowKeyEventFilter(QWindow* window, QObject* parent) : QObject(parent), m_window(window) {}

ArrowKeyEventFilter::~ArrowKeyEventFilter()
{
    if (m_token != 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

quint64 ArrowKeyEventFilter::install(Handler handler)
{
    if (m_token == 0 && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    m_handler = std::move(handler);
    m_token = ++m_nextToken;
    return m_token;
}

void ArrowKeyEventFilter::remove(quint64 token)
{
    if (token == 0 || token != m_token)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_handler = nullptr;
    m_token = 0;
    m_held.clear();
    m_lastRelease.reset();
}

bool ArrowKeyEventFilter::textInputHasFocus()
{
    QObject* focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

bool ArrowKeyEventFilter::popupHasFocus(const QWindow* window)
{
    const auto* quickWindow = qobject_cast<const QQuickWindow*>(window);
    if (!quickWindow)
        return false;
    // Qt Quick Controls show every popup (Menu, Dialog, Popup) through an item of this class in the
    // window's overlay; a popup that takes the focus gives it to that item or one inside it.
    for (const QQuickItem* item = quickWindow->activeFocusItem(); item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem"))
            return true;
    return false;
}

// A held key repeats. Qt marks the repeats (isAutoRepeat), but under X11 it can only do so when
// the server's release/press pair of a repeat is already queued together: a pair that arrives
// split reaches us as a plain release and a plain press, both with the same server time. So a
// press counts as a repeat too when its key is still down here, or when it follows the release of
// the same key at that release's very time. The pair comes a repeat delay after the key went down,
// at least a millisecond however early the keyboard repeats; a press and release within one
// millisecond is a synthetic click, and its twin right after is a second click. Only key events of
// the window system carry that server time: events made inside the application (by a test, say)
// carry the application's own clock, on which a quick release and press may share a millisecond by
// chance, so they are never paired.
bool ArrowKeyEventFilter::pressRepeatsHeldKey(int key, quint64 timestamp, bool fromWindowSystem)
{
    const auto held = m_held.constFind(key);
    std::optional<quint64> downSince;
    if (held != m_held.cend())
        downSince = *held;
    else if (fromWindowSystem && m_lastRelease && m_lastRelease->key == key && m_lastRelease->at == timestamp &&
             m_lastRelease->downSince < timestamp)
        downSince = m_lastRelease->downSince;
    m_lastRelease.reset();
    m_held.insert(key, downSince.value_or(timestamp));
    return downSince.has_value();
}

void ArrowKeyEventFilter::noteRelease(int key, quint64 timestamp)
{
    const auto held = m_held.constFind(key);
    m_lastRelease = Release{key, timestamp, held != m_held.cend() ? *held : timestamp};
    m_held.remove(key);
}

bool ArrowKeyEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::FocusIn &&
        type != QEvent::FocusOut)
        return false;
    if (!m_handler || !watched->isWindowType())
        return false;
    // A key released while another window had the focus is never seen here: what was held before
    // a focus change is forgotten, so the next press of it counts as a new one.
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        m_held.clear();
        m_lastRelease.reset();
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyRelease) {
        noteRelease(key->key(), key->timestamp());
        return false;
    }
    // A window system's key event names the key it came from; one made by the application does not.
    const bool fromWindowSystem = key->nativeScanCode() != 0;
    const bool heldRepeat = pressRepeatsHeldKey(key->key(), key->timestamp(), fromWindowSystem);
    if (!m_window || watched != m_window.data())
        return false;
    ReviewRules::KeyInput input;
    input.key = key->key();
    input.modifiers = int(key->modifiers());
    input.autoRepeat = key->isAutoRepeat() || heldRepeat;
    input.textInputFocused = textInputHasFocus();
    input.popupFocused = popupHasFocus(m_window);
    return m_handler(input);
}

}  // namespace tavelin
