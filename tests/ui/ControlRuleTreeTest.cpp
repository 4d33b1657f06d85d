// Every item that acts, in every window of every screen state, carries the press rule: a button of
// any kind, a check box, a menu item or title, a combo box, a text field whose `accepted` is
// connected, a dialog's standard buttons. It walks what is built, whatever the QML spelled, so a
// control that goes around our control types is found where it shows.
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/design/PressRule.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tavelin;
using namespace tavelin::test;

namespace {

struct Screen : ScreenStates {
    void TestBody() override {}
};

// QObject keeps whether a signal has a receiver for its subclasses.
struct SignalPeek : QObject {
    using QObject::isSignalConnected;
};

bool connected(const QObject* object, const char* signal)
{
    const int index = object->metaObject()->indexOfSignal(signal);
    if (index < 0)
        return false;
    bool (QObject::*isConnected)(const QMetaMethod&) const = &SignalPeek::isSignalConnected;
    return (object->*isConnected)(object->metaObject()->method(index));
}

// What makes `item` act on a press, or null when nothing does.
const char* acts(const QQuickItem* item)
{
    if (item->inherits("QQuickAbstractButton"))
        return "a button";
    if (item->inherits("QQuickComboBox"))
        return "a combo box";
    if (item->inherits("QQuickDialogButtonBox") && item->property("standardButtons").toInt() != 0)
        return "a dialog's standard buttons";
    if (item->inherits("QQuickTextInput") && connected(item, "accepted()"))
        return "a text field whose accepted acts";
    return nullptr;
}

QString pathOf(const QQuickItem* item)
{
    QStringList path;
    for (; item; item = item->parentItem())
        path.prepend(item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                  : item->objectName());
    return path.join(QLatin1Char('/'));
}

void walk(const QQuickItem* item, QStringList& unruled, int& acting)
{
    if (const char* what = acts(item)) {
        ++acting;
        if (!PressRule::of(item))
            unruled.append(QStringLiteral("%1 (%2)").arg(pathOf(item), QLatin1String(what)));
    }
    const QList<QQuickItem*> children = item->childItems();
    for (const QQuickItem* child : children)
        walk(child, unruled, acting);
}

struct State {
    const char* name;
    std::function<void(Screen&)> bring;
};

const State states[] = {
    {"welcome", [](Screen& s) { s.make(); }},
    {"welcome, the recovery menu open",
     [](Screen& s) {
         s.make();
         s.h->click(s.find("welcome.recovery"));
         ASSERT_EVENTUALLY(s.find("welcome.importRecoveryCSV") && s.find("welcome.importRecoveryCSV")->isVisible());
     }},
    {"welcome, the file menu open",
     [](Screen& s) {
         s.make();
         QObject* menu = s.h->window->findChild<QObject*>(QStringLiteral("menu.file"));
         ASSERT_TRUE(menu);
         QMetaObject::invokeMethod(menu, "open");
         ASSERT_EVENTUALLY(s.find("menu.quit") && s.find("menu.quit")->isVisible());
     }},
    {"welcome, an alert",
     [](Screen& s) {
         s.make();
         s.vm().saveSessionDocument();
         ASSERT_EVENTUALLY(s.find("alert.ok") && s.find("alert.ok")->isVisible());
     }},
    {"setup, the advanced options open",
     [](Screen& s) {
         s.toSetup();
         s.h->click(s.find("setup.advanced"));
         ASSERT_EVENTUALLY(s.find("setup.groupByDate") && s.find("setup.groupByDate")->isVisible());
     }},
    {"review", [](Screen& s) { s.toReview(); }},
    {"review, the audit window",
     [](Screen& s) {
         s.toReview();
         for (qsizetype i = 0; i < s.vm().effectiveReviewGroups().size(); ++i) {
             openGate(s.vm());
             s.vm().classify(PhotoDecision::keep);
             ASSERT_EVENTUALLY(!s.vm().isCommittingDecision());
         }
         s.vm().requestReviewAudit();
         ASSERT_EVENTUALLY(s.h->auditWindow() && s.h->auditWindow()->isVisible());
     }},
    {"confirmation", [](Screen& s) { s.toConfirmation(); }},
    {"execution", [](Screen& s) { s.toExecution(); }},
    {"completed", [](Screen& s) { s.toCompleted([](SortResult&) {}); }},
    {"trash confirmation",
     [](Screen& s) {
         s.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                TrashTransactionState::stagedVerified});
     }},
};

}  // namespace

TEST(ControlRuleTree, EveryItemThatActsInEveryWindowCarriesThePressRule)
{
    // The offscreen platform cannot raise the audit window, and says so.
    WarningCapture offscreenRaise;
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        Screen s;
        state.bring(s);
        if (testing::Test::HasFatalFailure())
            return;
        QStringList unruled;
        int acting = 0;
        const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
        for (QWindow* window : windows)
            if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
                walk(quick->contentItem(), unruled, acting);
        EXPECT_GT(acting, 0) << "no control found: the walk looked nowhere";
        EXPECT_TRUE(unruled.isEmpty()) << unruled.join(QLatin1Char('\n')).toStdString();
        s.TearDown();
    }
}

// The walk itself finds what goes around our control types: Qt Quick's own button, check box,
// combo box, a text field whose Return acts and a dialog's standard buttons, beside one of ours.
TEST(ControlRuleTree, TheWalkFindsEachKindOfControlWithoutTheRule)
{
    // The Basic style's indicators are images whose textures Qt keeps past the window: the walk
    // looks at the types, not at what they draw.
    QmlScene scene("import QtQuick.Controls.Basic\n"
                   "Item {\n"
                   "  BareButton { objectName: \"ours\" }\n"
                   "  Button { objectName: \"button\" }\n"
                   "  CheckBox { objectName: \"checkBox\"; indicator: null }\n"
                   "  ComboBox { objectName: \"comboBox\"; indicator: null }\n"
                   "  TextField { objectName: \"accepting\"; onAccepted: text = \"\" }\n"
                   "  TextField { objectName: \"typing\" }\n"
                   "  DialogButtonBox { objectName: \"standard\"; standardButtons: DialogButtonBox.Ok }\n"
                   "}\n");
    QStringList unruled;
    int acting = 0;
    walk(scene.root(), unruled, acting);
    const QStringList expected = {"button", "checkBox", "comboBox", "accepting", "standard"};
    for (const QString& name : expected)
        EXPECT_EQ(unruled.filter(QStringLiteral("/") + name + QStringLiteral(" (")).size(), 1)
            << name.toStdString() << " in:\n" << unruled.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(unruled.filter(QStringLiteral("ours")).isEmpty());
    EXPECT_TRUE(unruled.filter(QStringLiteral("typing")).isEmpty());
}
