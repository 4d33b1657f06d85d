#pragma once
// What the benchmarks that drive the real main window in process need of it: an item found by its
// objectName in the visual tree, and a wait that keeps the event loop running.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QString>

#include <functional>

namespace tavelin::bench {

// The first item named `name` below `root`, walking the visual children: QML items made by a
// Loader or a delegate are visual children, not QObject children, so findChildren misses them.
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// Serves events until `predicate` holds; false when it did not within `milliseconds`.
inline bool waitUntil(const std::function<bool()>& predicate, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace tavelin::bench
