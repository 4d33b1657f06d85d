// The arrow-key adapter on a real offscreen Qt Quick window.
#include "controller/ReviewRules.h"
#include "support/TestSupport.h"
#include "ui/shell/ArrowKeyEventFilter.h"
#include "ui/shell/KeyPressFilter.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace tavelin;

namespace {

// An item that counts the presses that reach it.
class KeyCounter : public QQuickItem {
public:
    explicit KeyCounter(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemIsFocusScope, false); }
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

class ArrowKeyEventFilterTest : public ::testing::Test {
protected:
    QQuickWindow window;
    KeyCounter* counter = new KeyCounter(window.contentItem());
    KeyPressFilter keys;
    ArrowKeyEventFilter filter{&window, &keys};
    QList<ReviewRules::KeyInput> seen;

    void SetUp() override
    {
        counter->setSize(QSizeF(100, 100));
        window.resize(200, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        counter->forceActiveFocus();
    }

    // A press sent straight to a window; it passes the application's filters like a real one.
    static void send(QWindow& target, int key, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QCoreApplication::sendEvent(&target, &press);
    }

    quint64 installRule()
    {
        return filter.install([this](const ReviewRules::KeyInput& input) {
            seen.append(input);
            return ReviewRules::arrowKeyAction(input, true, true) != ReviewRules::ArrowKeyAction::pass;
        });
    }
};

}  // namespace

TEST_F(ArrowKeyEventFilterTest, HandlesPressesToTheWindowOnce)
{
    installRule();
    QTest::keyPress(&window, Qt::Key_Up);
    EXPECT_EQ(seen.size(), 1);  // not again when Qt Quick hands it to the focused item
    EXPECT_EQ(counter->presses, 0);  // consumed
    send(window, Qt::Key_Down, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(counter->presses, 0);

    send(window, Qt::Key_Return);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(counter->presses, 1);  // passed on
    send(window, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(counter->presses, 2);

    // A held key's repeats pass on.
    send(window, Qt::Key_Down, {}, true);
    ASSERT_EQ(seen.size(), 5);
    EXPECT_TRUE(seen.last().autoRepeat);
    EXPECT_FALSE(seen.last().textInputFocused);
    EXPECT_EQ(counter->presses, 3);
}

TEST_F(ArrowKeyEventFilterTest, FocusedTextInputKeepsItsArrows)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextInput { width: 100; height: 20; text: \"abc\" }", QUrl());
    std::unique_ptr<QObject> created(component.create());
    ASSERT_TRUE(created) << qPrintable(component.errorString());
    auto* input = qobject_cast<QQuickItem*>(created.get());
    input->setParentItem(window.contentItem());
    input->forceActiveFocus();
    ASSERT_TRUE(ArrowKeyEventFilter::textInputHasFocus());
    installRule();
    const int cursorBefore = input->property("cursorPosition").toInt();
    QTest::keyPress(&window, Qt::Key_Left);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.first().textInputFocused);
    EXPECT_EQ(input->property("cursorPosition").toInt(), cursorBefore - 1);
    input->setParentItem(nullptr);
}

TEST_F(ArrowKeyEventFilterTest, APopupHoldingTheFocusKeepsItsArrows)
{
    struct Row {
        const char* what;
        const char* qml;
        bool popupFocused;
    };
    const Row rows[] = {
        {"menu", "Menu { Action { text: \"a\" } Action { text: \"b\" } }", true},
        {"dialog whose button has the focus",
         "Dialog { modal: true; Button { id: ok; text: \"OK\" } onOpened: ok.forceActiveFocus() }", true},
        {"popup that takes the focus", "Popup { focus: true; width: 40; height: 40 }", true},
        {"tooltip", "ToolTip { text: \"Hilfe\" }", false},
        {"popup that takes no focus", "Popup { width: 40; height: 40 }", false},
    };
    QQmlEngine engine;
    installRule();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport QtQuick.Controls.Basic\n") + row.qml, QUrl());
        std::unique_ptr<QObject> popup(component.create());
        ASSERT_TRUE(popup) << qPrintable(component.errorString());
        popup->setProperty("parent", QVariant::fromValue(window.contentItem()));
        QMetaObject::invokeMethod(popup.get(), "open");
        ASSERT_TRUE(test::waitFor([&] { return popup->property("opened").toBool(); }));
        seen.clear();
        QTest::keyPress(&window, Qt::Key_Down);
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen.first().popupFocused, row.popupFocused);
        QMetaObject::invokeMethod(popup.get(), "close");
        ASSERT_TRUE(test::waitFor([&] { return !popup->property("visible").toBool(); }));
        counter->forceActiveFocus();
    }
}

TEST_F(ArrowKeyEventFilterTest, OtherWindowsAndRemovalPass)
{
    installRule();
    QQuickWindow other;
    auto* otherCounter = new KeyCounter(other.contentItem());
    other.resize(100, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    otherCounter->forceActiveFocus();
    QTest::keyPress(&other, Qt::Key_Up);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(otherCounter->presses, 1);

    const quint64 token = filter.install([this](const ReviewRules::KeyInput& input) {
        seen.append(input);
        return true;
    });
    filter.remove(token);
    EXPECT_FALSE(filter.isInstalled());
    send(window, Qt::Key_Up);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(ArrowKeyEventFilterTest, AKeyPressedAgainWhileHeldIsARepeat)
{
    // Key events as a window system delivers them (with the key's scan code), each with its time in
    // milliseconds and whether Qt marked it as a repeat; a focus change (window focus out and back
    // in) is written as a zero key. An event `made` inside the application carries no scan code.
    //
    // Under X11 Qt marks a release when the server's press of the same key at the same time is
    // already queued behind it, and a press with the mark of the release before it. It keeps that
    // mark across a focus change: a key held until another window took the focus and let go there
    // (the server sends that release to the other window) leaves the mark of its last repeat, and
    // the next press of it here, a new one at a new time, comes marked.
    struct Event {
        QEvent::Type type;
        int key;
        quint64 at;
        bool marked = false;
        bool made = false;
    };
    struct Row {
        const char* what;
        QList<Event> events;
        QList<bool> repeats;  // per press that reaches the handler
    };
    constexpr auto press = QEvent::KeyPress;
    constexpr auto release = QEvent::KeyRelease;
    constexpr auto down = Qt::Key_Down;
    const Row rows[] = {
        {"held under X11: release and press of each repeat share one time",
         {{press, down, 1000}, {release, down, 1660}, {press, down, 1660}, {release, down, 1700}, {press, down, 1700},
          {release, down, 1712}},
         {false, true, true}},
        {"held under X11 with a 150 ms delay at 30 repeats a second",
         {{press, down, 1000}, {release, down, 1150}, {press, down, 1150}, {release, down, 1183}, {press, down, 1183},
          {release, down, 1216}, {press, down, 1216}, {release, down, 1230}},
         {false, true, true, true}},
        {"held under X11 with a 20 ms delay",
         {{press, Qt::Key_Up, 1000}, {release, Qt::Key_Up, 1020}, {press, Qt::Key_Up, 1020},
          {release, Qt::Key_Up, 1030}, {press, Qt::Key_Up, 1030}},
         {false, true, true}},
        {"held with repeats that come without releases",
         {{press, down, 1000}, {press, down, 1660}, {release, down, 1690}}, {false, true}},
        {"two taps", {{press, down, 1000}, {release, down, 1080}, {press, down, 1300}}, {false, false}},
        {"a tap right after a held key's last repeat",
         {{press, down, 1000}, {release, down, 1150}, {press, down, 1150}, {release, down, 1400}, {press, down, 1520}},
         {false, true, false}},
        {"two clicks within one millisecond",
         {{press, down, 5}, {release, down, 5}, {press, down, 5}}, {false, false}},
        {"two clicks made in the application, the second in the first's release millisecond",
         {{press, down, 5, false, true}, {release, down, 9, false, true}, {press, down, 9, false, true}},
         {false, false}},
        {"another key at the release's time",
         {{press, down, 1000}, {release, down, 1660}, {press, Qt::Key_Up, 1660}}, {false, false}},
        {"a key whose release went to another window",
         {{press, down, 1000}, {QEvent::FocusOut, 0, 0}, {QEvent::FocusIn, 0, 0}, {press, down, 4000}},
         {false, false}},
        {"held while the window loses the focus and gets it back, repeats split",
         {{press, down, 1000}, {QEvent::FocusOut, 0, 0}, {release, down, 1660}, {press, down, 1660},
          {QEvent::FocusIn, 0, 0}, {release, down, 1700}, {press, down, 1700}},
         {false, true, true}},
        {"held until another window took the focus, let go there; back, tapped twice (Qt marks the first)",
         {{press, down, 1000}, {release, down, 1500, true}, {press, down, 1500, true}, {release, down, 1533, true},
          {press, down, 1533, true}, {QEvent::FocusOut, 0, 0}, {QEvent::FocusIn, 0, 0}, {press, down, 4000, true},
          {release, down, 4080}, {press, down, 4400}, {release, down, 4480}},
         {false, true, true, false, false}},
        {"held while the window loses the focus and gets it back, repeats marked",
         {{press, down, 1000}, {QEvent::FocusOut, 0, 0}, {QEvent::FocusIn, 0, 0}, {release, down, 1500, true},
          {press, down, 1500, true}, {release, down, 1533, true}, {press, down, 1533, true}},
         {false, true, true}},
        {"pressed while another window had the focus, its repeats split",
         {{QEvent::FocusIn, 0, 0}, {release, down, 1660}, {press, down, 1660}, {release, down, 1700},
          {press, down, 1700}},
         {true, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        seen.clear();
        const quint64 token = installRule();
        for (const Event& event : row.events) {
            if (event.key == 0) {
                QFocusEvent focus(event.type, Qt::ActiveWindowFocusReason);
                QCoreApplication::sendEvent(&window, &focus);
                continue;
            }
            const quint32 scanCode = event.made ? 0 : 116;
            QKeyEvent key(event.type, event.key, Qt::NoModifier, scanCode, 0, 0, QString(), event.marked);
            key.setTimestamp(event.at);
            QCoreApplication::sendEvent(&window, &key);
        }
        QList<bool> repeats;
        for (const ReviewRules::KeyInput& input : seen)
            repeats.append(input.autoRepeat);
        EXPECT_EQ(repeats, row.repeats);
        filter.remove(token);
        // Each row starts with every key up.
        for (const int key : {Qt::Key_Up, Qt::Key_Down}) {
            QKeyEvent up(release, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &up);
        }
    }
}
