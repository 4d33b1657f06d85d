#include "ui/shell/ArrowKeyEventFilter.h"

#include "ui/shell/KeyPressFilter.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <QtQuickTemplates2/private/qquickmenu_p.h>
#include <QtQuickTemplates2/private/qquickmenu_p_p.h>
#include <QtQuickTemplates2/private/qquickmenubar_p.h>
#include <QtQuickTemplates2/private/qquickmenubar_p_p.h>
#include <QtQuickTemplates2/private/qquickcontrol_p.h>
#include <QtQuickTemplates2/private/qquickmenubaritem_p.h>

namespace tavelin {

namespace {

// The menu bar that holds `window`'s focus (the bar or one of its titles), or null.
QQuickItem* focusedMenuBar(const QWindow* window)
{
    const auto* quickWindow = qobject_cast<const QQuickWindow*>(window);
    if (!quickWindow)
        return nullptr;
    for (QQuickItem* item = quickWindow->activeFocusItem(); item; item = item->parentItem())
        if (item->inherits("QQuickMenuBar"))
            return item;
    return nullptr;
}

// The menu bar `item` lies in (or is), or null.
QQuickItem* menuBarOf(QQuickItem* item)
{
    for (; item; item = item->parentItem())
        if (item->inherits("QQuickMenuBar"))
            return item;
    return nullptr;
}

// The popup (a menu, a dialog) whose item holds `window`'s focus, or null.
QObject* focusedPopup(const QQuickWindow* window)
{
    for (QQuickItem* item = window->activeFocusItem(); item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem"))
            return item->parent();
    return nullptr;
}

// The title of `bar` shown at `scenePosition`, or null.
QQuickMenuBarItem* titleAt(QQuickItem* bar, QPointF scenePosition)
{
    auto* menuBar = qobject_cast<QQuickMenuBar*>(bar);
    if (!menuBar)
        return nullptr;
    for (int i = 0; i < menuBar->count(); ++i) {
        auto* title = qobject_cast<QQuickMenuBarItem*>(menuBar->itemAt(i));
        if (title && title->isVisible() && title->contains(title->mapFromScene(scenePosition)))
            return title;
    }
    return nullptr;
}

// The title of a menu bar below `item` whose menu is open, or null.
QQuickMenuBarItem* openMenuTitle(QQuickItem* item)
{
    if (auto* title = qobject_cast<QQuickMenuBarItem*>(item))
        return title->menu() && title->menu()->isVisible() ? title : nullptr;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        if (QQuickMenuBarItem* title = openMenuTitle(child))
            return title;
    return nullptr;
}

// Makes `title` the bar's current title (none for null) without opening its menu.
void makeCurrentTitle(QQuickItem* bar, QQuickMenuBarItem* title)
{
    auto* menuBar = qobject_cast<QQuickMenuBar*>(bar);
    if (!menuBar)
        return;
    QQuickMenuBarPrivate* state = QQuickMenuBarPrivate::get(menuBar);
    state->popupMode = false;
    state->activateItem(title);
}

}  // namespace

ArrowKeyEventFilter::ArrowKeyEventFilter(QWindow* window, KeyPressFilter* keys, QObject* parent)
    : QObject(parent),
      m_keys(keys)
{
    if (m_keys)
        m_keys->setArrowKeys(this);
    setWindow(window);
}

void ArrowKeyEventFilter::setWindow(QWindow* window)
{
    disconnect(m_focusWatch);
    m_window = window;
    m_focusBeforeMenuBar.clear();
    if (auto* quickWindow = qobject_cast<QQuickWindow*>(window)) {
        m_focusWatch =
            connect(quickWindow, &QQuickWindow::activeFocusItemChanged, this, &ArrowKeyEventFilter::noteFocusItem);
        noteFocusItem();
    }
}

void ArrowKeyEventFilter::noteFocusItem()
{
    auto* quickWindow = qobject_cast<QQuickWindow*>(m_window.data());
    if (!quickWindow)
        return;
    QQuickItem* focus = quickWindow->activeFocusItem();
    // The keyboard mode lasts while the focus stays on its title. Into the title's own menu (Down)
    // the title stays current, as the menu's title; anywhere else (Tab, the alert, another window)
    // no title stays current.
    if (QQuickMenuBarItem* title = m_keyboardTitle.data(); title && focus != title) {
        m_keyboardTitle.clear();
        if (!title->menu() || focusedPopup(quickWindow) != title->menu())
            makeCurrentTitle(menuBarOf(title), nullptr);
    }
    if (!focus || popupHasFocus(quickWindow))
        return;
    // A menu of the bar closed by its keys (Escape, Up on its first item) hands the focus back to the
    // window's content or to its title; the desktop's menu bars stay in their keyboard mode instead,
    // the menu's title current and ringed, and take the keys until a second Escape, Tab or a click.
    if (QQuickMenuBarItem* title = m_closingMenuTitle.data()) {
        m_closingMenuTitle.clear();
        QQuickItem* bar = menuBarOf(title);
        if (m_handler && bar && title->isVisible()) {
            // Once the popup has finished handing the focus back; or at the next key, should that
            // come first (keys queued behind the closing one, under load): it is meant for the bar.
            m_enteringTitle = title;
            QMetaObject::invokeMethod(this, &ArrowKeyEventFilter::enterMenuBarKeyboardMode, Qt::QueuedConnection);
            return;
        }
    }
    if (QQuickItem* bar = focusedMenuBar(quickWindow)) {
        // The focus reached the bar without the keyboard: a menu closed by the mouse, or the window's
        // focus coming back to a title. Nothing shows it there, so it goes back at once.
        if (!inMenuBarKeyboardMode() && !m_leavePending) {
            m_leavePending = true;
            QMetaObject::invokeMethod(
                this,
                [this, bar = QPointer<QQuickItem>(bar)] {
                    m_leavePending = false;
                    if (bar && focusedMenuBar(m_window) == bar && !popupHasFocus(m_window) && !inMenuBarKeyboardMode())
                        leaveMenuBar(bar);
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_focusBeforeMenuBar = focus;
}

void ArrowKeyEventFilter::enterMenuBarKeyboardMode()
{
    QQuickMenuBarItem* title = m_enteringTitle.data();
    QQuickItem* bar = menuBarOf(title);
    if (!bar || !title || !title->isVisible() || !title->window() || !title->window()->isActive()
        || popupHasFocus(m_window)) {
        m_enteringTitle.clear();
        return;
    }
    // The menu still closing (its focus handed back already): the mode starts once it has closed,
    // and the keys that come meanwhile are the bar's.
    if (QQuickMenu* menu = title->menu(); menu && menu->isVisible()) {
        connect(menu, &QQuickPopup::closed, this, &ArrowKeyEventFilter::enterMenuBarKeyboardMode, Qt::UniqueConnection);
        return;
    }
    m_enteringTitle.clear();
    makeCurrentTitle(bar, title);
    m_keyboardTitle = title;
    title->forceActiveFocus(Qt::MenuBarFocusReason);
    // The bar may have given its title the focus already, for a reason of its own.
    title->setFocusReason(Qt::MenuBarFocusReason);
}

bool ArrowKeyEventFilter::inMenuBarKeyboardMode() const
{
    const auto* quickWindow = qobject_cast<const QQuickWindow*>(m_window.data());
    return quickWindow && m_keyboardTitle && quickWindow->activeFocusItem() == m_keyboardTitle.data();
}

void ArrowKeyEventFilter::titleTriggered()
{
    auto* title = qobject_cast<QQuickMenuBarItem*>(sender());
    if (!title || title != m_titleByKey.data())
        return;
    m_titleByKey.clear();
    QQuickMenu* menu = title->menu();
    if (menu && menu->isVisible() && menu->currentIndex() < 0)
        QQuickMenuPrivate::get(menu)->activateNextItem();
}

void ArrowKeyEventFilter::leaveMenuBar(QQuickItem* bar)
{
    auto* quickWindow = qobject_cast<QQuickWindow*>(m_window.data());
    if (!bar || !quickWindow)
        return;
    makeCurrentTitle(bar, nullptr);
    // The bar lies inside the window content's focus scope, which would hand the focus straight
    // back to it: the bar and its title give up their focus first.
    for (QQuickItem* item = quickWindow->activeFocusItem(); item && item != bar->parentItem();
         item = item->parentItem())
        item->setFocus(false);
    QQuickItem* before = m_focusBeforeMenuBar.data();
    if (before && before->window() == quickWindow && before->isVisible())
        before->forceActiveFocus(Qt::OtherFocusReason);
    else if (bar->parentItem())
        bar->parentItem()->forceActiveFocus(Qt::OtherFocusReason);
}

ArrowKeyEventFilter::~ArrowKeyEventFilter() = default;

quint64 ArrowKeyEventFilter::install(Handler handler)
{
    m_handler = std::move(handler);
    m_token = ++m_nextToken;
    return m_token;
}

void ArrowKeyEventFilter::remove(quint64 token)
{
    if (token == 0 || token != m_token)
        return;
    m_handler = nullptr;
    m_token = 0;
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

bool ArrowKeyEventFilter::menuBarHasFocus(const QWindow* window)
{
    return focusedMenuBar(window) != nullptr && !popupHasFocus(window);
}

bool ArrowKeyEventFilter::takesEvent(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::FocusIn && type != QEvent::FocusOut
        && type != QEvent::MouseButtonPress && type != QEvent::Shortcut)
        return false;
    if (!m_handler)
        return false;
    // A menu bar title's key (its mnemonic) reaches the title as a shortcut; the menu it opens
    // starts on its first item (see titleTriggered, which runs once the bar has opened it).
    if (type == QEvent::Shortcut) {
        if (auto* title = qobject_cast<QQuickMenuBarItem*>(watched)) {
            m_titleByKey = title;
            connect(title, &QQuickMenuBarItem::triggered, this, &ArrowKeyEventFilter::titleTriggered,
                    Qt::UniqueConnection);
        }
        return false;
    }
    if (!watched->isWindowType())
        return false;
    // A click anywhere but on a title ends the bar's keyboard mode, on the bar's empty part too (a
    // click on a title opens its menu).
    if (type == QEvent::MouseButtonPress) {
        m_titleByKey.clear();
        m_closingMenuTitle.clear();
        if (watched == m_window.data() && menuBarHasFocus(m_window)) {
            QQuickItem* bar = focusedMenuBar(m_window);
            if (!titleAt(bar, static_cast<QMouseEvent*>(event)->scenePosition()))
                leaveMenuBar(bar);
        }
        return false;
    }
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        // The window losing its focus (a file dialog, the desktop's menu, another program) ends the
        // bar's keyboard mode: the focus is back on the content when the window comes back.
        if (type == QEvent::FocusOut && watched == m_window.data() && menuBarHasFocus(m_window))
            leaveMenuBar(focusedMenuBar(m_window));
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyRelease)
        return false;
    if (!m_window || watched != m_window.data())
        return false;
    // A menu closed into the bar's keyboard mode, the bar not yet there: this key is the bar's.
    if (m_enteringTitle)
        enterMenuBarKeyboardMode();
    const bool enteringBar = m_enteringTitle != nullptr;
    ReviewRules::KeyInput input;
    input.key = key->key();
    input.modifiers = int(key->modifiers());
    input.autoRepeat = m_keys && m_keys->repeats(key);
    input.textInputFocused = textInputHasFocus();
    // The menu bar holds the keys as an open menu does, but only in its keyboard mode, where its
    // ring shows; holding the focus any other way, it hands it back before the key goes anywhere.
    QQuickItem* focusedBar = menuBarHasFocus(m_window) ? focusedMenuBar(m_window) : nullptr;
    if (focusedBar && !inMenuBarKeyboardMode()) {
        leaveMenuBar(focusedBar);
        focusedBar = nullptr;
    }
    const bool menuBarFocused = focusedBar != nullptr;
    input.popupFocused = popupHasFocus(m_window) || menuBarFocused || enteringBar;
    const bool plainEscape = input.key == Qt::Key_Escape && !(key->modifiers() & ~Qt::KeypadModifier);
    // Escape in the menu bar's keyboard mode hands the keys back to the window's content.
    if (menuBarFocused && plainEscape) {
        leaveMenuBar(focusedBar);
        return true;
    }
    // Escape in a menu of the bar, or Up on its first item, closes it into the bar's keyboard mode
    // (see noteFocusItem); any other key there, or a click, closes it (if at all) without.
    if (popupHasFocus(m_window)) {
        const bool closingKey = plainEscape || (input.key == Qt::Key_Up && !(key->modifiers() & ~Qt::KeypadModifier));
        m_closingMenuTitle =
            closingKey ? openMenuTitle(static_cast<QQuickWindow*>(m_window.data())->contentItem()) : nullptr;
    }
    return m_handler(input);
}

}  // namespace tavelin
