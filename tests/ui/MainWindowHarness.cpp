#include "MainWindowHarness.h"

#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/ArrowKeyEventFilter.h"
#include "ui/Motion.h"
#include "ui/UiSetup.h"

#include <QQmlComponent>
#include <QTest>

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
        keyFilter = std::make_shared<ArrowKeyEventFilter>(nullptr);
        chosen.keyMonitorHost = keyFilter;
    }
    viewModel = std::make_unique<TavelinViewModel>(chosen);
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
    if (keyFilter)
        keyFilter->setWindow(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

MainWindowHarness::~MainWindowHarness()
{
    if (window) {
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
        unload(window->contentItem());
        QTest::qWait(0);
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
    QTest::mouseClick(item->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

}  // namespace tavelin::test
