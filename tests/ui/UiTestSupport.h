#pragma once

#include "support/SteppedAnimationDriver.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavelin::test {

// One QML scene in its own window: an engine with our module and providers, a root item made from
// QML text ("import Tavelin" is added), at a given window size. Offscreen, software renderer.
class QmlScene {
public:
    QmlScene(const QByteArray& qml, QSize windowSize = {400, 300});
    ~QmlScene();

    QQuickItem* root() const { return m_root; }
    // Creates another item from QML text under the root, after the window has been shown.
    QQuickItem* add(const QByteArray& qml);
    QQuickWindow* window() const { return m_window.get(); }
    QQmlEngine& engine() { return m_engine; }
    // The item with this objectName below the root (the root itself included); fails the test if absent.
    QQuickItem* find(const QString& objectName) const;
    QImage grab();

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
};

// The item named objectName in the visual tree below root (root included), or null.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// Runs a helper program from tests/tools with extra environment, returns its exit code and output.
// It is killed (and the test fails) when it has not ended after `boundMilliseconds`, which only ends
// a hang.
struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};
ToolRun runTool(const QString& name, const QStringList& arguments, const QStringList& environment,
                int boundMilliseconds = 120000);

// Takes every Qt warning while it lives, for a test that expects one; the test's own trap sees none.
class WarningCapture {
public:
    WarningCapture();
    ~WarningCapture();
    QStringList messages() const;

private:
    QtMessageHandler m_previous;
};

// Every channel of `actual` within `tolerance` of `expected`.
bool colorNear(QColor actual, QColor expected, int tolerance = 3);

}  // namespace tavelin::test
