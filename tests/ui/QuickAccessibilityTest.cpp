// What assistive technologies are told follows what the screen shows: a control drawn disabled,
// which ignores every click, is reported disabled (and not focusable), one the screen does not show
// hidden as well; a selected setup card and the chosen verification segment are checked radio-style
// choices; the alert's button row is a group of buttons.
#include "ScreenStates.h"
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/shell/QuickAccessibility.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <optional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// A test fixture made by hand as a plain local, so that one test can bring up a new screen for
// each row of its table. The empty TestBody() is needed because gtest declares it pure virtual and
// the type could not be instantiated otherwise. gtest does not run such an object itself, so
// whoever makes one calls TearDown() when done with it.
struct Screen : ScreenStates {
    void TestBody() override {}
};

// What one row asks of a control, held against both the item on the screen and what is reported
// for it. A row with hidden set must set disabled too, since a control that is not shown is
// reported as both; {} for checked leaves the checked state out of the comparison.
struct Expected {
    const char* control;
    QAccessible::Role role;
    bool disabled;
    std::optional<bool> checked;  // none: not a choice
    bool hidden = false;  // not shown: reported invisible, disabled and not focusable
};

}  // namespace

TEST(QuickAccessibility, AMenuTitleIsNamedWithoutItsMnemonicSign)
{
    // A single sign goes and the letter after it stays, a pair becomes one literal sign, and a
    // sign with nothing after it is kept. The pair is taken as a whole: "&&Datei" gives "&Datei",
    // its second sign does not mark the D.
    const std::pair<const char*, const char*> titles[] = {
        {"&Datei", "Datei"},
        {"Da&tei", "Datei"},
        {"Fotos && Videos", "Fotos & Videos"},
        {"&&Datei", "&Datei"},
        {"Beenden", "Beenden"},
        {"Ende&", "Ende&"},
        {"", ""},
    };
    for (const auto& [title, name] : titles)
        EXPECT_EQ(withoutMnemonic(QString::fromUtf8(title)), QString::fromUtf8(name)) << title;
}

TEST(QuickAccessibility, StatesFollowTheScreen)
{
    struct Case {
        const char* state;
        std::function<void(Screen&)> bring;
        QList<Expected> expected;
    };
    const Case cases[] = {
        {"setup, nothing chosen",
         [](Screen& s) { s.toSetup(); },
         {{"setup.mode.organizeAndTrash", QAccessible::RadioButton, true, false},
          {"setup.start", QAccessible::Button, true, {}},
          {"setup.format.both", QAccessible::RadioButton, false, true},
          {"setup.format.jpeg", QAccessible::RadioButton, false, false},
          {"setup.mode.safeCopy", QAccessible::RadioButton, false, false},
          // Behind "Erweiterte Einstellungen", which are closed.
          {"setup.verification.fileSize", QAccessible::RadioButton, true, true, true},
          {"setup.verification.sha256", QAccessible::RadioButton, true, false, true}}},
        {"setup, mode, format and verification chosen",
         [](Screen& s) {
             s.toSetup();
             // The row before shows both and fileSize checked with nothing chosen, so this one
             // picks the other format and the other verification: the checked state has to move,
             // not just to appear.
             s.vm().selectOperationMode(SortOperationMode::safeCopy);
             s.vm().chooseFormatReview(FormatReviewChoice::jpeg);
             s.vm().updateVerificationMode(VerificationMode::sha256);
             // Without this the verification choices stay off the screen and would be reported
             // hidden, as in the row before.
             s.vm().setAdvancedOptionsVisible(true);
         },
         {{"setup.mode.organizeAndTrash", QAccessible::RadioButton, true, false},
          {"setup.start", QAccessible::Button, false, {}},
          {"setup.format.both", QAccessible::RadioButton, false, false},
          {"setup.format.jpeg", QAccessible::RadioButton, false, true},
          {"setup.mode.safeCopy", QAccessible::RadioButton, false, true},
          {"setup.verification.fileSize", QAccessible::RadioButton, false, false},
          {"setup.verification.sha256", QAccessible::RadioButton, false, true}}},
        {"confirmation, too little space",
         [](Screen& s) {
             s.fakes.execution->nextEstimate = FakeExecution::insufficientEstimate();
             // The estimate waits at the gate until the confirmation screen is reached, and the
             // states are read only after the check has ended. The disabled button then comes from
             // the estimate and not from a check still going on.
             s.fakes.execution->estimateGate = std::make_shared<Gate>();
             s.toConfirmation();
             s.fakes.execution->estimateGate->open();
             ASSERT_EVENTUALLY(!s.vm().isCheckingStorage());
         },
         {{"confirmation.primary", QAccessible::Button, true, {}},
          {"confirmation.back", QAccessible::Button, false, {}}}},
        {"confirmation, enough space",
         [](Screen& s) { s.toConfirmation(); },
         {{"confirmation.primary", QAccessible::Button, false, {}}}},
        {"trash confirmation, not ticked",
         [](Screen& s) {
             s.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                    TrashTransactionState::stagedVerified});
         },
         {{"trash.commit", QAccessible::Button, true, {}},
          {"trash.consent", QAccessible::CheckBox, false, false},
          {"trash.defer", QAccessible::Button, false, {}}}},
        {"trash confirmation, ticked",
         [](Screen& s) {
             s.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                    TrashTransactionState::stagedVerified});
             // The one difference from the row before: ticking the consent is what enables
             // trash.commit.
             s.h->click(s.find("trash.consent"));
         },
         {{"trash.commit", QAccessible::Button, false, {}}, {"trash.consent", QAccessible::CheckBox, false, true}}},
        {"completed, files left to copy",
         [](Screen& s) { s.toCompleted([](SortResult& r) { r.pendingCount = 2; }); },
         {{"completed.continue", QAccessible::Button, false, {}},
          {"completed.newSort", QAccessible::Button, true, {}, true},
          {"completed.fallbackNewSort", QAccessible::Button, true, {}, true}}},
        {"completed, every file copied",
         [](Screen& s) { s.toCompleted([](SortResult&) {}); },
         {{"completed.newSort", QAccessible::Button, false, {}},
          {"completed.continue", QAccessible::Button, true, {}, true}}},
        {"an alert",
         [](Screen& s) {
             s.make();
             s.vm().setAlertMessage(QStringLiteral("Meldung"));
             // find() is asked for the button first, as there may be none until the alert is
             // built.
             ASSERT_EVENTUALLY(s.find("alert.ok") && s.find("alert.ok")->isVisible());
         },
         {{"alert.buttons", QAccessible::Grouping, false, {}}, {"alert.ok", QAccessible::Button, false, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Screen screen;
        c.bring(screen);
        // An ASSERT inside bring leaves only the lambda, so the failure has to be asked for here
        // before the controls are looked at.
        if (!testing::Test::HasFatalFailure()) {
            for (const Expected& e : c.expected) {
                SCOPED_TRACE(e.control);
                QQuickItem* control = screen.find(e.control);
                ASSERT_TRUE(control);
                // The row is held against the item itself first, which tells a wrong row or screen
                // apart from a wrong report.
                EXPECT_EQ(control->isVisible(), !e.hidden) << "the screen itself disagrees";
                // Not being shown does not disable an item in Qt Quick, so for a hidden control
                // disabled speaks only of the report.
                if (!e.hidden) {
                    EXPECT_EQ(control->isEnabled(), !e.disabled) << "the screen itself disagrees";
                }
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
                ASSERT_TRUE(accessible);
                EXPECT_EQ(accessible->role(), e.role);
                const QAccessible::State state = accessible->state();
                EXPECT_EQ(bool(state.disabled), e.disabled);
                EXPECT_EQ(bool(state.invisible), e.hidden);
                // Only one direction is checked: an enabled control need not be focusable.
                if (e.disabled) {
                    EXPECT_FALSE(state.focusable);
                }
                if (e.checked) {
                    // Our radio-style choices say so themselves; Qt's check box does once a reader
                    // listens, which a test without a platform bridge cannot make happen.
                    if (e.role == QAccessible::RadioButton) {
                        EXPECT_TRUE(state.checkable);
                    }
                    EXPECT_EQ(bool(state.checked), *e.checked);
                }
            }
        }
        screen.TearDown();
    }
}
