/*
 * Registers the bundled fonts once per process and gives each engine its image providers, import
 * path and the process's accessibility hook.
 */
#include "ui/shell/UiSetup.h"

#include "ui/shell/QuickAccessibility.h"
#include "ui/design/ShadowImages.h"
#include "ui/design/SymbolImages.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

namespace tavelin::UiSetup {

bool loadBundledFonts()
{
    // The static runs the registration on the first call only; later calls set the font again and
    // return the first result, even a false one.
    static const bool loaded = [] {
        bool ok = true;
        for (const char* face : {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "Quicksand-Bold.ttf"}) {
            if (QFontDatabase::addApplicationFont(QStringLiteral(":/Tavelin/fonts/") + QLatin1String(face)) < 0) {
                qWarning("Tavelin: the bundled font %s cannot be loaded", face);
                ok = false;
            }
        }
        return ok;
    }();
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
    return loaded;
}

void prepareEngine(QQmlEngine& engine)
{
    installQuickAccessibility();
    // The engine takes ownership of its providers, so each engine gets new ones.
    engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
    engine.addImageProvider(QStringLiteral("shadow"), new ShadowProvider);
    engine.addImportPath(QStringLiteral("qrc:/"));
}

}  // namespace tavelin::UiSetup
