// Renders a few design-system pieces at the device pixel ratio the environment sets
// (QT_SCALE_FACTOR) and writes them to <out dir>, for tests that compare ratios across processes:
//   card.png   an emphasized card with its shadow on white
// and prints "icon WxH": the pixel size the icon provider was asked for by a 30-px SymbolIcon.
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/design/SymbolImages.h"
#include "ui/shell/UiSetup.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(TavelinPlugin)

namespace {

std::unique_ptr<QQuickWindow> show(QQmlEngine& engine, const QByteArray& qml, QSize size)
{
    auto window = std::make_unique<QQuickWindow>();
    window->resize(size);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavelin\n" + qml, QUrl(QStringLiteral("qrc:/probe/Scene.qml")));
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setParent(window.get());
    item->setParentItem(window->contentItem());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_probe <out dir>\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    tavelin::UiSetup::loadBundledFonts();
    tavelin::Appearance::instance()->setDarkOverride(false);
    tavelin::Motion::instance()->setReduceMotionOverride(true);
    QQmlEngine engine;
    tavelin::UiSetup::prepareEngine(engine);

    auto card = show(engine, R"(
        Rectangle {
            width: 300; height: 200; color: "white"
            StudioCard { x: 70; y: 40; width: 160; height: 100; cornerRadius: 18; emphasized: true }
        })", {300, 200});
    if (!card || !card->grabWindow().save(outDir + QStringLiteral("/card.png")))
        return 1;

    auto icon = show(engine, R"(
        Item { width: 60; height: 60; SymbolIcon { objectName: "icon"; name: "checkmark"; size: 30 } })",
                     {60, 60});
    if (!icon)
        return 1;
    icon->grabWindow();
    auto* provider = static_cast<tavelin::IconProvider*>(engine.imageProvider(QStringLiteral("icon")));
    const QSize requested = provider->lastRequestedSize();
    std::printf("icon %dx%d\n", requested.width(), requested.height());
    for (QQuickWindow* window : {card.get(), icon.get()}) {
        // Items first, then one more frame, so the scene graph frees their textures.
        qDeleteAll(window->contentItem()->childItems());
        window->grabWindow();
    }
    return 0;
}
