#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/shell/UiSetup.h"

#include <QApplication>
#include <QMutex>
#include <QProcess>
#include <QQmlComponent>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

// Screen tests draw with Qt Quick's software renderer: offscreen has no OpenGL, and nothing we
// draw may depend on shaders. Set before the first window exists.
const bool kSoftwareRenderer = [] {
    setenv("QT_QUICK_BACKEND", "software", 1);
    return true;
}();

}  // namespace

// The UI links widgets (file dialogs), and QTest's input helpers then expect a QApplication.
extern "C" QCoreApplication* tavelinTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace tavelin::test {

QmlScene::QmlScene(const QByteArray& qml, QSize windowSize)
{
    UiSetup::loadBundledFonts();
    UiSetup::prepareEngine(m_engine);
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(windowSize);
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport QtQuick.Layouts\nimport Tavelin\n" + qml,
                      QUrl(QStringLiteral("qrc:/tests/Scene.qml")));
    QObject* object = component.create();
    if (!object) {
        ADD_FAILURE() << "QML scene failed: " << component.errorString().toStdString();
        return;
    }
    m_root = qobject_cast<QQuickItem*>(object);
    if (!m_root) {
        ADD_FAILURE() << "QML scene root is not an item";
        delete object;
        return;
    }
    m_root->setParent(m_window.get());
    m_root->setParentItem(m_window->contentItem());
    m_window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
}

QmlScene::~QmlScene()
{
    // One more frame after the items are gone lets the scene graph release their textures; a
    // window destroyed right away leaves them to the renderer's cache until the process ends.
    delete m_root;
    // Views delete their delegates later; those go now, before the last frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_window->grabWindow();
    m_window.reset();
}

QQuickItem* QmlScene::add(const QByteArray& qml)
{
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport QtQuick.Layouts\nimport Tavelin\n" + qml,
                      QUrl(QStringLiteral("qrc:/tests/Added.qml")));
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        ADD_FAILURE() << "QML item failed: " << component.errorString().toStdString();
        return nullptr;
    }
    item->setParent(m_root);
    item->setParentItem(m_root);
    return item;
}

QQuickItem* findItem(QQuickItem* root, const QString& objectName)
{
    // The visual tree, not the object tree: a Repeater's delegates have no object parent.
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    return nullptr;
}

QQuickItem* QmlScene::find(const QString& objectName) const
{
    QQuickItem* item = findItem(m_root, objectName);
    if (!item)
        ADD_FAILURE() << "no item named " << objectName.toStdString();
    return item;
}

QImage QmlScene::grab()
{
    return m_window->grabWindow();
}

ToolRun runTool(const QString& name, const QStringList& arguments, const QStringList& environment, int boundMilliseconds)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(testToolPath(name), arguments);
    if (!process.waitForFinished(boundMilliseconds)) {
        process.kill();
        EXPECT_TRUE(process.waitForFinished(60000)) << "never came: the end of the killed " << name.toStdString();
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

namespace {

QMutex capturedMutex;
QStringList captured;

void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QMutexLocker lock(&capturedMutex);
    captured.append(message);
}

}  // namespace

WarningCapture::WarningCapture()
{
    {
        QMutexLocker lock(&capturedMutex);
        captured.clear();
    }
    m_previous = qInstallMessageHandler(capture);
}

WarningCapture::~WarningCapture() { qInstallMessageHandler(m_previous); }

QStringList WarningCapture::messages() const
{
    QMutexLocker lock(&capturedMutex);
    return captured;
}

bool colorNear(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

}  // namespace tavelin::test
