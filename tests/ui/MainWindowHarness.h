#pragma once

// The real main window (Main.qml) on the view model with fake services, offscreen: a gated store,
// a manual scheduler, scripted panels, a key host and an announcer that record, and a controller
// whose preview loader works on a private pipeline. Quitting is recorded, not done.

#include "controller/TavelinViewModel.h"
#include "photo/PreviewPipeline.h"
#include "support/controller/ControllerFakes.h"
#include "ui/shell/MainWindowController.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace tavelin {
class ArrowKeyEventFilter;
}

namespace tavelin::test {

class MainWindowHarness {
public:
    // With `reduceMotion` the route switches at once (the override is process-wide; restored at the end).
    // With `holdScans` every folder scan waits for fakes.scanGate.
    // With `realKeys` the view model's arrow keys come from the window's key events (the
    // application's own filter) instead of fakes.keyHost.
    explicit MainWindowHarness(bool reduceMotion = true, ControllerServices* services = nullptr, bool holdScans = false,
                               bool realKeys = false);
    ~MainWindowHarness();

    FakeServices fakes;
    PreviewPipeline pipeline{std::nullopt};
    std::unique_ptr<MainWindowController> controller;
    std::unique_ptr<TavelinViewModel> viewModel;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    int quits = 0;
    std::shared_ptr<ArrowKeyEventFilter> keyFilter;

    // The item named `objectName` in the main window (popups included), or null.
    QQuickItem* find(const QString& objectName) const;
    // The audit window, once opened.
    QQuickWindow* auditWindow() const;
    // Clicks the item's centre, after scrolling it into view.
    void click(QQuickItem* item) const;
    // One screen (qrc:/Tavelin/qml/screens/<file>) made on its own for the view model, as the window's
    // content beside the routed screen, for states the route never shows it in. Null (and a test
    // failure naming QML's error) when it does not load.
    std::unique_ptr<QQuickItem> loadScreen(const QString& file);
};

// Scrolls every flickable around `item` so the item lies in its view.
void scrollIntoView(QQuickItem* item);

}  // namespace tavelin::test
