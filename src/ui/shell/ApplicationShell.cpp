/*
 * Builds the running application in a fixed order and takes it down again. The controller comes
 * first because it wraps the services the view model is built from; it then gets the view model
 * back as a pointer, and both go to the QML root as initial properties. Once the root window
 * exists, the controller is attached to it and it is shown if asked. On destruction the screens
 * are released while window and engine still live; the engine then goes before the view model and
 * controller its QML refers to, as the members' declaration order sets.
 */
#include "ui/shell/ApplicationShell.h"

#include "controller/TavelinViewModel.h"
#include "photo/PreviewPipeline.h"
#include "platform/QuitSignalBridge.h"
#include "session/SessionStore.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/UiSetup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

namespace tavelin {

void ApplicationShell::prepareApplication()
{
    // The static's initialiser runs once per process, so a second call installs no second set of
    // translators; the font call below it runs each time.
    static const bool prepared = [] {
        // The whole interface is German, so Qt's own texts (file dialogs, context menus) are too,
        // whatever the system locale says.
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        for (const char* catalogue : {"qtbase_de", "qtdeclarative_de"}) {
            auto* translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(QLatin1String(catalogue), folder))
                QCoreApplication::installTranslator(translator);
            else
                delete translator;  // without the package Qt's texts stay English; nothing breaks
        }
        // Our controls draw themselves; a desktop style would paint over them.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    (void)prepared;
    UiSetup::loadBundledFonts();
}

std::unique_ptr<ApplicationShell> ApplicationShell::start(Options options)
{
    prepareApplication();
    std::unique_ptr<ApplicationShell> shell(new ApplicationShell);
    shell->m_controller = std::make_unique<MainWindowController>(PreviewPipeline::shared());
    // Services passed in are moved out, and the live session store is then not opened at all.
    ControllerServices services =
        options.services ? std::move(*options.services) : ControllerServices::production(SessionStore::live());
    shell->m_viewModel =
        std::make_unique<TavelinViewModel>(shell->m_controller->withDesktopServices(std::move(services)));
    shell->m_controller->setViewModel(shell->m_viewModel.get());
    if (options.quitOnSignals)
        shell->m_quitBridge = std::make_unique<QuitSignalBridge>();

    UiSetup::prepareEngine(shell->m_engine);
    // Set before load(), since initial properties are applied while the root object is created.
    shell->m_engine.setInitialProperties({
        {QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(shell->m_viewModel.get())},
        {QStringLiteral("controller"), QVariant::fromValue<QObject*>(shell->m_controller.get())},
    });
    shell->m_engine.load(QUrl(QStringLiteral("qrc:/Tavelin/qml/Main.qml")));
    const auto roots = shell->m_engine.rootObjects();
    shell->m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    // Null when nothing loaded or the root is no QQuickWindow; the shell is destroyed on return,
    // its destructor skipping the release.
    if (!shell->m_window) {
        qWarning("Tavelin: the main window could not be loaded");
        return nullptr;
    }
    shell->m_controller->attachWindow(shell->m_window);
    if (options.show)
        shell->m_window->show();
    return shell;
}

ApplicationShell::~ApplicationShell()
{
    if (m_window)
        releaseScreens(*m_window);
}

void ApplicationShell::releaseScreens(QQuickWindow& window)
{
    // The threaded OpenGL renderer cleans up by itself, and a frame forced on its closed window
    // would crash its render thread.
    const QSGRendererInterface* renderer = window.rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::Software)
        return;
    for (QQuickItem* item : window.findChildren<QQuickItem*>()) {
        // A QML type's class name can carry a generated suffix, hence the prefix match.
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("ContentView"))) {
            delete item;
            // Deleting the item may also delete children still in the list, so the loop must end
            // here.
            break;
        }
    }
    window.grabWindow();
}

void ApplicationShell::bringToFront()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

}  // namespace tavelin
