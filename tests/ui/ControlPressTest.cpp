// Every way of pressing one of our controls acts exactly once: the accessibility press action (as
// a screen reader or a switch sends it), its "Toggle" on a control that toggles, a click, a tap of
// Space, a held Space with its repeats as Qt marks them and as split release/press pairs. A locked
// or disabled control refuses every way, and so does one beneath a modal alert or in a window a
// modal dialog blocks. The accessibility "SetFocus" (and AT-SPI's GrabFocus through it) moves the
// keys to a control that can be reached and presses nothing.
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// A modal window over the main window, as the file dialog is, with the keys.
struct ModalDialog {
    QWindow window;
    explicit ModalDialog(QWindow* over)
    {
        window.setTransientParent(over);
        window.setModality(Qt::ApplicationModal);
        window.resize(200, 100);
        window.show();
        window.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

class Screen : public ScreenStates {
public:
    void TestBody() override {}

    quint64 clock = 100000;
    int dismissals = 0;
    // Presses of the control itself (its `clicked`), for controls whose effect is their own state.
    std::unique_ptr<QSignalSpy> clicked;
    int clicks() const { return clicked ? int(clicked->count()) : 0; }
    // The trash confirmation's consent as the view model holds it, and how often it changed.
    bool consent = false;
    int consentChanges = 0;
    // A modal window over the main window, while a row has one open.
    std::unique_ptr<ModalDialog> dialog;

    // As the window system hands a key to the window that has the keys.
    void send(QEvent::Type type, bool marked, bool fromWindowSystem)
    {
        QWindow* window = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : h->window.get();
        QWindowSystemInterface::handleExtendedKeyEvent(window, clock, type, Qt::Key_Space, Qt::NoModifier,
                                                       fromWindowSystem ? 65 : 0, 0, 0, QStringLiteral(" "), marked);
        QWindowSystemInterface::flushWindowSystemEvents();
    }
};

enum class Way { accessibility, toggle, setFocus, grabFocus, click, spaceTapped, spaceHeld };

const std::pair<Way, const char*> ways[] = {
    {Way::accessibility, "the accessibility press action"},
    {Way::toggle, "the accessibility \"Toggle\""},
    {Way::setFocus, "the accessibility \"SetFocus\""},
    {Way::grabFocus, "AT-SPI's GrabFocus"},
    {Way::click, "a click"},
    {Way::spaceTapped, "Space tapped"},
    {Way::spaceHeld, "Space held, its repeats marked and split"},
};

bool movesFocus(Way way)
{
    return way == Way::setFocus || way == Way::grabFocus;
}

// `refused`: the control cannot be reached now, so it offers the assistive tool no action at all
// (the bridge then answers the tool's press with failure).
void press(Screen& s, QQuickItem* control, Way way, bool refused)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
    switch (way) {
    case Way::accessibility:
        ASSERT_TRUE(actions);
        EXPECT_NE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()), refused);
        actions->doAction(QAccessibleActionInterface::pressAction());
        break;
    case Way::toggle:
        ASSERT_TRUE(actions);
        EXPECT_NE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()), refused);
        actions->doAction(QAccessibleActionInterface::toggleAction());
        break;
    case Way::setFocus:
        ASSERT_TRUE(actions);
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        break;
    case Way::grabFocus:
        // As Qt's AT-SPI bridge answers GrabFocus: through "SetFocus" where the control offers it,
        // refused where it does not.
        ASSERT_TRUE(actions);
        if (actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()))
            actions->doAction(QAccessibleActionInterface::setFocusAction());
        break;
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

// The dock's "Behalten" with the alert of a decision whose save failed over it.
QQuickItem* dockBeneathTheAlert(Screen& s)
{
    s.toReview();
    openGate(s.vm());
    QQuickItem* keep = focused(s, "review.dock.keep");
    s.vm().setAlertMessage(QStringLiteral("Die Entscheidung konnte nicht gesichert werden."));
    if (!waitFor([&] { return s.find("alert.ok") && s.find("alert.ok")->isVisible(); }))
        return nullptr;
    return keep;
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
    // What counts is the consent itself (the box's state, which its press steps), not its click.
    {"the trash confirmation's check box",
     [](Screen& s) {
         s.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                TrashTransactionState::stagedVerified});
         QObject::connect(s.h->viewModel.get(), &TavelinViewModel::runStateChanged, s.h->window.get(), [&s] {
             if (s.vm().trashCommitConfirmationAccepted() != s.consent) {
                 s.consent = !s.consent;
                 ++s.consentChanges;
             }
         });
         s.consent = s.vm().trashCommitConfirmationAccepted();
         return focused(s, "trash.consent");
     },
     [](Screen& s) { return s.consentChanges; }},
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
     clicks, true},
    {"the dock beneath the alert of a failed save", dockBeneathTheAlert,
     [](Screen& s) { return int(s.fakes.store->appendsAsked.size()); }, true},
    {"\"Sitzung öffnen\" while a file dialog is open",
     [](Screen& s) {
         s.make();
         QQuickItem* load = focused(s, "welcome.loadSession");
         s.dialog = std::make_unique<ModalDialog>(s.h->window.get());
         return load;
     },
     dialogs, true},
};

// Each row with each way of the group asked, the rows from `first` up to `last`.
void pressEachWay(std::size_t first, std::size_t last, bool focusWays)
{
    for (std::size_t r = first; r < last && r < std::size(rows); ++r) {
        const Row& row = rows[r];
        for (const auto& [way, wayName] : ways) {
            if (movesFocus(way) != focusWays)
                continue;
            SCOPED_TRACE(std::string(row.control) + ", " + wayName);
            Screen s;
            QQuickItem* control = row.reach(s);
            ASSERT_TRUE(control);
            if (testing::Test::HasFatalFailure())
                return;
            QObject::connect(s.h->viewModel.get(), &TavelinViewModel::alertMessageChanged, s.h->window.get(),
                             [&s] { s.dismissals += s.vm().alertMessage().has_value() ? 0 : 1; });
            if (way == Way::toggle && !control->property("checkable").toBool()) {
                s.TearDown();
                continue;
            }
            s.clicked = std::make_unique<QSignalSpy>(control, SIGNAL(clicked()));
            // The keys elsewhere, where the focus ways are to move them from.
            if (movesFocus(way) && control->hasActiveFocus())
                control->setFocus(false);
            const int before = row.actions(s);
            if (movesFocus(way)) {
                ASSERT_FALSE(control->hasActiveFocus());
                // The review's preview may have started loading anew meanwhile, which closes the
                // dock until it is shown.
                if (!row.refuses)
                    openGate(s.vm());
            }
            press(s, control, way, row.refuses);
            if (movesFocus(way)) {
                QCoreApplication::processEvents();
                EXPECT_EQ(row.actions(s) - before, 0);
                EXPECT_EQ(control->hasActiveFocus(), !row.refuses);
            } else if (row.refuses) {
                EXPECT_EQ(row.actions(s) - before, 0);
            } else {
                // What the press sets off settles (a dialog asked, a decision saved, an alert closed).
                s.fakes.settle();
                QCoreApplication::processEvents();
                EXPECT_EQ(row.actions(s) - before, 1);
            }
            s.dialog.reset();
            s.TearDown();
        }
    }
}

}  // namespace

// In groups, each short enough to run beside the others.
TEST(ControlPress, EveryWayOfPressingActsOnceAndNeverOnALockedControl)
{
    pressEachWay(0, 5, false);
}

TEST(ControlPress, EveryWayOfPressingRefusesALockedOrBlockedControl)
{
    pressEachWay(5, std::size(rows), false);
}
