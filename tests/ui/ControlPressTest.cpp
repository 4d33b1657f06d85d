// Every way of pressing one of our controls acts exactly once: the accessibility press action (as
// a screen reader or a switch sends it), a click, a tap of Space, a held Space with its repeats as
// Qt marks them and as split release/press pairs. A locked or disabled control refuses every way.
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace tavelin;
using namespace tavelin::test;

namespace {

class Screen : public ScreenStates {
public:
    void TestBody() override {}

    quint64 clock = 100000;
    int dismissals = 0;
    // Presses of the control itself (its `clicked`), for controls whose effect is their own state.
    std::unique_ptr<QSignalSpy> clicked;
    int clicks() const { return clicked ? int(clicked->count()) : 0; }

    // As the window system hands a key to the window that has the keys.
    void send(QEvent::Type type, bool marked, bool fromWindowSystem)
    {
        QWindow* window = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : h->window.get();
        QWindowSystemInterface::handleExtendedKeyEvent(window, clock, type, Qt::Key_Space, Qt::NoModifier,
                                                       fromWindowSystem ? 65 : 0, 0, 0, QStringLiteral(" "), marked);
        QWindowSystemInterface::flushWindowSystemEvents();
    }
};

enum class Way { accessibility, click, spaceTapped, spaceHeld };

const std::pair<Way, const char*> ways[] = {
    {Way::accessibility, "the accessibility press action"},
    {Way::click, "a click"},
    {Way::spaceTapped, "Space tapped"},
    {Way::spaceHeld, "Space held, its repeats marked and split"},
};

void press(Screen& s, QQuickItem* control, Way way)
{
    switch (way) {
    case Way::accessibility: {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible && accessible->actionInterface());
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
    }
    case Way::click: s.h->click(control); break;
    case Way::spaceTapped:
        s.send(QEvent::KeyPress, false, true);
        s.clock += 60;
        s.send(QEvent::KeyRelease, false, true);
        break;
    case Way::spaceHeld:
        s.send(QEvent::KeyPress, false, true);
        for (int i = 0; i < 6; ++i) {
            const bool split = i % 2 == 1;
            s.clock += 33;
            s.send(QEvent::KeyRelease, !split, split);
            s.send(QEvent::KeyPress, !split, split);
        }
        s.clock += 40;
        s.send(QEvent::KeyRelease, false, true);
        break;
    }
    QCoreApplication::processEvents();
}

QQuickItem* focused(Screen& s, const char* name)
{
    QQuickItem* item = s.find(name);
    if (item) {
        scrollIntoView(item);
        item->forceActiveFocus(Qt::TabFocusReason);
    }
    return item;
}

struct Row {
    const char* control;
    // Brings the window to the control, with the keys on it, and returns it.
    std::function<QQuickItem*(Screen&)> reach;
    // What its press sets off, so far.
    std::function<int(Screen&)> actions;
    // Locked or disabled: no way presses it.
    bool refuses = false;
};

int dialogs(Screen& s)
{
    return int(s.fakes.panels->requests().size());
}

int clicks(Screen& s)
{
    return s.clicks();
}

const Row rows[] = {
    {"\"Fotos auswählen\" (opens a dialog)",
     [](Screen& s) {
         s.make();
         return focused(s, "welcome.chooseSource");
     },
     dialogs},
    {"the dock's \"Behalten\"",
     [](Screen& s) {
         s.toReview();
         openGate(s.vm());
         return focused(s, "review.dock.keep");
     },
     [](Screen& s) { return int(s.fakes.store->appendsAsked.size()); }},
    {"the alert's \"OK\"",
     [](Screen& s) -> QQuickItem* {
         s.toCompleted([](SortResult&) {});
         s.vm().showExecutionLog();
         if (!waitFor([&] { return s.find("alert.ok") && s.find("alert.ok")->hasActiveFocus(); }))
             return nullptr;
         return s.find("alert.ok");
     },
     [](Screen& s) { return s.dismissals; }},
    {"the trash confirmation's check box",
     [](Screen& s) {
         s.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                TrashTransactionState::stagedVerified});
         return focused(s, "trash.consent");
     },
     clicks},
    {"the verification's segment \"SHA-256\"",
     [](Screen& s) {
         s.toSetup();
         s.h->click(s.find("setup.advanced"));
         return focused(s, "setup.verification.sha256");
     },
     clicks},
    {"the recovery menu's \"Recovery-CSV importieren …\"",
     [](Screen& s) -> QQuickItem* {
         s.make();
         s.h->click(s.find("welcome.recovery"));
         if (!waitFor([&] { return s.find("welcome.importRecoveryCSV") && s.find("welcome.importRecoveryCSV")->isVisible(); }))
             return nullptr;
         return focused(s, "welcome.importRecoveryCSV");
     },
     dialogs},
    {"the locked card \"Sortieren und Originale in den Papierkorb\"",
     [](Screen& s) {
         s.toSetup();
         return focused(s, "setup.mode.organizeAndTrash");
     },
     [](Screen& s) { return s.clicks() + int(s.vm().selectedOperationMode() == SortOperationMode::organizeAndTrash); },
     true},
    {"the dock while a decision is saved",
     [](Screen& s) -> QQuickItem* {
         s.toReview();
         s.fakes.store->autoRelease = false;
         openGate(s.vm());
         QQuickItem* keep = focused(s, "review.dock.keep");
         s.vm().classify(PhotoDecision::keep);
         if (!waitFor([&] { return s.vm().isCommittingDecision() && keep && !keep->isEnabled(); }))
             return nullptr;
         return keep;
     },
     clicks,
     true},
};

}  // namespace

TEST(ControlPress, EveryWayOfPressingActsOnceAndNeverOnALockedControl)
{
    for (const Row& row : rows) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(std::string(row.control) + ", " + wayName);
            Screen s;
            QQuickItem* control = row.reach(s);
            ASSERT_TRUE(control);
            if (testing::Test::HasFatalFailure())
                return;
            QObject::connect(s.h->viewModel.get(), &TavelinViewModel::alertMessageChanged, s.h->window.get(),
                             [&s] { s.dismissals += s.vm().alertMessage().has_value() ? 0 : 1; });
            s.clicked = std::make_unique<QSignalSpy>(control, SIGNAL(clicked()));
            const int before = row.actions(s);
            press(s, control, way);
            if (row.refuses) {
                EXPECT_EQ(row.actions(s) - before, 0);
            } else {
                // What the press sets off settles (a dialog asked, a decision saved, an alert closed).
                s.fakes.settle();
                QCoreApplication::processEvents();
                EXPECT_EQ(row.actions(s) - before, 1);
            }
            s.TearDown();
        }
    }
}
