#include "MainWindowHarness.h"

#include "UiTestSupport.h"
#include "ui/Motion.h"
#include "ui/UiSetup.h"

#include <QQmlComponent>
#include <QTest>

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
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

MainWindowHarness::~MainWindowHarness()
{
    if (window) {
        // The audit window's content is deleted later when it hides; deleted now, with one more frame
        // of the audit window, the scene graph releases its textures before the windows go. (No
        // frame of the main window here: a test's frame hooks may outlive what they write into.)
        if (QQuickWindow* audit = auditWindow()) {
            if (QObject* content = audit->findChild<QObject*>(QStringLiteral("audit.content")))
                content->setProperty("active", false);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            audit->grabWindow();
            audit->close();
        }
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
