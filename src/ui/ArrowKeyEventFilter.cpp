/*
 * Passes key presses aimed at one window to a replaceable handler through an application-wide
 * event filter, with a token deciding who may remove it.
 */
#include "ui/ArrowKeyEventFilter.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>

namespace tavelin {

ArrowKeyEventFilter::ArrowKeyEventFilter(QWindow* window, QObject* parent) : QObject(parent), m_window(window) {}

ArrowKeyEventFilter::~ArrowKeyEventFilter()
{
    if (m_token != 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

quint64 ArrowKeyEventFilter::install(Handler handler)
{
    // The filter is registered only when no token is active; a later call just swaps the handler.
    // If one call returned 5 and the next 6, remove(5) does nothing and remove(6) uninstalls.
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
}

bool ArrowKeyEventFilter::textInputHasFocus()
{
    QObject* focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    // sendEvent delivers synchronously, so the answer is ready at once. An object that leaves the
    // query unanswered yields false.
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

bool ArrowKeyEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_handler || !m_window || watched != m_window.data())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    ReviewRules::KeyInput input;
    input.key = key->key();
    input.modifiers = int(key->modifiers());
    input.autoRepeat = key->isAutoRepeat();
    input.textInputFocused = textInputHasFocus();
    // Returning true stops the event from reaching the window.
    return m_handler(input);
}

}  // namespace tavelin
