// Every item that acts, in every window of every screen state, carries the press rule: a button of
// any kind, a check box, a menu item or title, a combo box, a text field whose `accepted` is
// connected, a dialog's standard buttons. It walks what is built, whatever the QML spelled, so a
// control that goes around our control types is found where it shows. It walks the screen-state
// fixture's states here, and every state of the screenshot tour in the tour itself.
#include "ControlRuleWalk.h"
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"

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

// The fixture's states, among them the recovery menu the tour does not picture.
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
        ControlWalk found;
        found.walkShownWindows();
        EXPECT_GT(found.acting, 0) << "no control found: the walk looked nowhere";
        EXPECT_TRUE(found.unruled.isEmpty()) << found.unruled.join(QLatin1Char('\n')).toStdString();
        s.TearDown();
    }
}

// Every state of the screenshot tour, brought about by the tour itself from its own table (so a
// state added there is walked here as well): each must reach its screen, and in each every shown
// window carries the rule on every item that acts. The tour names what it found on its output; its
// states are walked in shards, each shard a test of its own.
constexpr int kTourShards = 4;

class ControlRuleTreeTour : public testing::TestWithParam<int> {};

TEST_P(ControlRuleTreeTour, EveryItemThatActsInEveryWindowOfEveryTourStateCarriesThePressRule)
{
    const QString shard = QStringLiteral("%1/%2").arg(GetParam()).arg(kTourShards);
    const ToolRun run = runTool(QStringLiteral("screenshot_tour"),
                                {QStringLiteral("--walk"), QStringLiteral("--shard"), shard}, {}, 280000);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("walked ")) << "no state walked:\n" << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shards, ControlRuleTreeTour, testing::Range(0, kTourShards),
                         [](const testing::TestParamInfo<int>& info) {
                             return "shard" + std::to_string(info.param);
                         });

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
    ControlWalk found;
    found.walk(scene.root());
    const QStringList& unruled = found.unruled;
    const QStringList expected = {"button", "checkBox", "comboBox", "accepting", "standard"};
    for (const QString& name : expected)
        EXPECT_EQ(unruled.filter(QStringLiteral("/") + name + QStringLiteral(" (")).size(), 1)
            << name.toStdString() << " in:\n" << unruled.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(unruled.filter(QStringLiteral("ours")).isEmpty());
    EXPECT_TRUE(unruled.filter(QStringLiteral("typing")).isEmpty());
}
