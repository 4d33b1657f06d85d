#include "MainWindowHarness.h"

#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/shell/ArrowKeyEventFilter.h"
#include "ui/design/Motion.h"
#include "ui/shell/UiSetup.h"

#include <QQmlComponent>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace tavelin::test {

MainWindowHarness::MainWindowHarness(bool reduceMotion, ControllerServices* services, bool holdScans, bool realKeys)
{
    if (holdScans)
        fakes.scanGate = std::make_shared<Gate>();
    Motion::instance()->setReduceMotionOverride(reduceMotion);
    UiSetup::loadBundledFonts();
    UiSetup::prepareEngine(engine);
    controller = std::make_unique<MainWindowController>(pipeline);
    controller->setQuitHandler([this] { ++quits; });
    ControllerServices chosen = services ? *services : fakes.services();
    if (realKeys) {
        keyFilter = std::make_shared<ArrowKeyEventFilter>(nullptr, controller->keyPresses());
        chosen.keyMonitorHost = keyFilter;
    }
    viewModel = std::make_unique<TavelinViewModel>(chosen);
    controller->setViewModel(viewModel.get());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Tavelin/qml/Main.qml")));
    if (component.isError()) {  // creating from a broken component would crash
        ADD_FAILURE() << "Main.qml failed: " << component.errorString().toStdString();
        return;
    }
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
    if (keyFilter)
        keyFilter->setWindow(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

MainWindowHarness::~MainWindowHarness()
{
    if (window) {
        // The audit window's content is deleted later when it hides; deleted now, with one more frame
        // of the audit window, the scene graph releases its textures before the windows go.
        if (QQuickWindow* audit = auditWindow()) {
            if (QObject* content = audit->findChild<QObject*>(QStringLiteral("audit.content")))
                content->setProperty("active", false);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            audit->grabWindow();
            audit->close();
        }
        // The screens go first and one more frame follows, so that the scene graph releases the
        // textures of their painted items (a window destroyed at once leaves them behind).
        std::function<void(QQuickItem*)> unload = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (qstrcmp(child->metaObject()->className(), "QQuickLoader") == 0)
                    child->setProperty("active", false);
                else
                    unload(child);
            }
        };
        // The tests' own connections to the window (with the window as context) end here: what
        // they captured is gone by now.
        QObject::disconnect(window.get(), nullptr, window.get(), nullptr);
        for (const auto frameSignal : {&QQuickWindow::afterAnimating, &QQuickWindow::afterSynchronizing,
                                       &QQuickWindow::afterRendering, &QQuickWindow::beforeRendering,
                                       &QQuickWindow::frameSwapped})
            QObject::disconnect(window.get(), frameSignal, nullptr, nullptr);
        unload(window->contentItem());
        // An unloaded item is deleted later: now, before the frame.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->grabWindow();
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

std::unique_ptr<QQuickItem> MainWindowHarness::loadScreen(const QString& file)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Tavelin/qml/screens/") + file));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel.get())}}));
    auto* screen = qobject_cast<QQuickItem*>(object.get());
    if (!screen || !window) {
        ADD_FAILURE() << file.toStdString() << ": " << component.errorString().toStdString();
        return nullptr;
    }
    object.release();
    screen->setParentItem(window->contentItem());
    return std::unique_ptr<QQuickItem>(screen);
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
