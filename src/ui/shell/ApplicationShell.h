#pragma once

// Everything of the running application after the single-instance guard: Qt's German
// translations, the Basic style, the bundled fonts, the one view model on the live session store
// with the window's services, the main window's controller, the quit-signal bridge, and the main
// window itself. main(), the screenshot tour and the benchmarks all start the application through
// this, so they run the real window.

#include "controller/ControllerServices.h"

#include <QQmlApplicationEngine>

#include <memory>
#include <optional>

class QQuickWindow;

namespace tavelin {

class MainWindowController;
class QuitSignalBridge;
class TavelinViewModel;

class ApplicationShell {
public:
    struct Options {
        // The view model's services; none: production on the live session store. The window's
        // own services (panels, announcer, key host, main window) are added either way.
        std::optional<ControllerServices> services;
        // SIGTERM, SIGINT and SIGHUP quit the application (only one bridge may exist).
        bool quitOnSignals = true;
        // Shown at once; else the caller shows the window.
        bool show = true;
    };

    // Call with a QApplication running; returns null (with a warning) when Main.qml fails to load.
    static std::unique_ptr<ApplicationShell> start(Options options);
    ~ApplicationShell();

    // The settings a Qt Quick engine needs before anything loads: translations, style, fonts.
    // start() does this; it may be called more than once.
    static void prepareApplication();

    QQuickWindow* mainWindow() const { return m_window; }
    TavelinViewModel& viewModel() const { return *m_viewModel; }
    MainWindowController& controller() const { return *m_controller; }
    QQmlEngine& engine() { return m_engine; }
    // Shows, raises and activates the main window (another start asked for it).
    void bringToFront();

    // Removes the route's screen from the main window and draws one more frame. Qt Quick's software
    // renderer frees the textures of images and painted items only while it still draws the window;
    // destroyed together with the window they would stay allocated to the end of the process.
    static void releaseScreens(QQuickWindow& window);

private:
    ApplicationShell() = default;

    std::unique_ptr<MainWindowController> m_controller;
    std::unique_ptr<TavelinViewModel> m_viewModel;
    std::unique_ptr<QuitSignalBridge> m_quitBridge;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
};

}  // namespace tavelin
