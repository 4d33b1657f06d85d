#include "MainWindowHarness.h"

#include "UiTestSupport.h"
#include "ui/ApplicationShell.h"
#include "ui/Motion.h"
#include "ui/UiSetup.h"

#include <QQmlComponent>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace tavelin::test {

MainWindowHarness::MainWindowHarness(bool reduceMotion, ControllerServices* services, bool holdScans)
{
    if (holdScans)
        fakes.scanGate = std::make_shared<Gate>();
    Motion::instance()->setReduceMotionOverride(reduceMotion);
    UiSetup::loadBundledFonts();
    UiSetup::prepareEngine(engine);
    controller = std::make_unique<MainWindowController>(pipeline);
    controller->setQuitHandler([this] { ++quits; });
    viewModel = std::make_unique<TavelinViewModel>(services ? *services : fakes.services());
    controller->setViewModel(viewModel.get());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Tavelin/qml/Main.qml")));
    QObject* object = component.createWithInitialProperties({
        {QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel.get())},
        {QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get())},
    });
    window.reset(qobject_cast<QQuickWindow*>(object));
    if (!window) {
        ADD_FAILURE() << "Main.qml failed: " << component.errorString().toStdString();
        delete object;
        return;
    }
    controller->attachWindow(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

MainWindowHarness::~MainWindowHarness()
{
    if (window) {
        // A test's frame counters may be gone already; the last frame below must not reach them.
        for (const auto frameSignal : {&QQuickWindow::afterAnimating, &QQuickWindow::afterRendering,
                                       &QQuickWindow::beforeRendering, &QQuickWindow::frameSwapped})
            QObject::disconnect(window.get(), frameSignal, nullptr, nullptr);
        ApplicationShell::releaseScreens(*window);
        // Gone without the close hook: the test decides whether the window closed.
        window->setProperty("visible", false);
        window.reset();
    }
    Motion::instance()->setReduceMotionOverride(std::nullopt);
}

QQuickItem* MainWindowHarness::find(const QString& objectName) const
{
    return window ? findItem(window->contentItem(), objectName) : nullptr;
}

QQuickWindow* MainWindowHarness::auditWindow() const
{
    return window ? qobject_cast<QQuickWindow*>(window->property("auditWindow").value<QObject*>()) : nullptr;
}

void MainWindowHarness::click(QQuickItem* item) const
{
    ASSERT_TRUE(item);
    scrollIntoView(item);
    QTest::mouseClick(item->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

void scrollIntoView(QQuickItem* item)
{
    // A screen taller than the window scrolls: bring the item into its flickable's view first, as a
    // person would, so a click lands on it and not outside the window.
    for (QQuickItem* parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        QQuickItem* flickable = parent;
        const qreal viewHeight = flickable->height();
        const qreal contentY = flickable->property("contentY").toReal();
        const qreal top = item->mapToItem(flickable, QPointF(0, 0)).y();
        const qreal maxY = std::max<qreal>(0, flickable->property("contentHeight").toReal() - viewHeight);
        if (top < 0 || top + item->height() > viewHeight)
            flickable->setProperty("contentY", std::clamp<qreal>(contentY + top - (viewHeight - item->height()) / 2, 0, maxY));
    }
}

}  // namespace tavelin::test
