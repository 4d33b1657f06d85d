#pragma once
// What the benchmarks that drive the real main window in process need of it: an item found by its
// objectName in the visual tree, a wait that keeps the event loop running, and a folder opened
// into the review.

#include "controller/TavelinViewModel.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QString>

#include <cstdio>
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

// Opens `folder` through the setup screen into the review in the safe-copy mode and waits until
// the first motif's picture stands whole on the stage; that stage image, or null (with the reason
// on stderr) when the review did not come.
inline QQuickItem* openIntoReview(TavelinViewModel& vm, QQuickWindow& window, const QString& folder)
{
    vm.load(folder);
    if (!waitUntil([&] { return vm.route() == AppRoute::setup; }, 120000)) {
        std::fprintf(stderr, "no setup screen\n");
        return nullptr;
    }
    vm.selectOperationMode(SortOperationMode::safeCopy);
    vm.startReviewing();
    QQuickItem* image = nullptr;
    if (!waitUntil([&] {
            image = findItem(window.contentItem(), QStringLiteral("review.stage.image"));
            return vm.route() == AppRoute::reviewing && vm.isPreviewReady() && image && image->isVisible() &&
                   image->opacity() >= 1.0;
        }, 60000)) {
        std::fprintf(stderr, "the review did not start\n");
        return nullptr;
    }
    return image;
}

} // namespace tavelin::bench
