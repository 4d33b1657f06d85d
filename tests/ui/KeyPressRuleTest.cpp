// The keys that press a control, on the real window: a press acts once, where it began, and
// nothing that appears while a key is down (the audit window, an alert, a dialog's window) takes
// that key.
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/shell/KeyPressFilter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// How the key is pressed: tapped (let go only once what it opened is there), or held with
// auto-repeat, its repeats both as Qt marks them and as split, unmarked release/press pairs of one
// server time.
enum class Hold { tap, held };

class KeyPressRuleTest : public ScreenStates {
protected:
    // The offscreen platform cannot raise the audit window, and says so.
    WarningCapture offscreenRaise;
    quint64 clock = 100000;
    int alerts = 0;
    int auditRequests = 0;
    int runs = 0;

    // Everything a press can set off, summed: a decision line, a dialog, a program started, a run
    // an alert, the audit window (a check box's changes are counted beside).
    int actions() const
    {
        return int(fakes.store->appendsAsked.size() + fakes.panels->requests().size() + fakes.revealer->calls.size())
               + runs + alerts + auditRequests;
    }

    void watch()
    {
        QObject::connect(h->viewModel.get(), &TavelinViewModel::alertMessageChanged, h->window.get(), [this] {
            if (vm().alertMessage().has_value())
                ++alerts;
        });
        QObject::connect(h->controller.get(), &MainWindowController::auditWindowRequested, h->window.get(),
                         [this] { ++auditRequests; });
        QObject::connect(h->viewModel.get(), &TavelinViewModel::routeChanged, h->window.get(), [this] {
            if (vm().route() == AppRoute::executing)
                ++runs;
        });
    }

    // The window the keys go to: the active one of the application.
    QWindow* keys() const
    {
        QWindow* focused = QGuiApplication::focusWindow();
        return focused ? focused : h->window.get();
    }

    void send(QEvent::Type type, Qt::Key key, bool marked, bool fromWindowSystem)
    {
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
        QKeyEvent event(type, key, Qt::NoModifier, fromWindowSystem ? 65 : 0, 0, 0, text, marked);
        event.setTimestamp(clock);
        QCoreApplication::sendEvent(keys(), &event);
    }

    void repeat(Qt::Key key, bool split)
    {
        clock += 33;
        send(QEvent::KeyRelease, key, !split, split);
        send(QEvent::KeyPress, key, !split, split);
    }

    // Presses each target named (each with every press, with the focus kept and lost while held).
    void pressEach(const char* const names[], int count);

    // The window that has the keys loses the focus and gets it back, the key still down.
    void focusAwayAndBack()
    {
        QWindow* window = keys();
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(window, &out);
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(window, &in);
    }
};

struct Target {
    const char* name;
    // Brings the window to the control and returns it.
    std::function<QQuickItem*(KeyPressRuleTest&)> reach;
    // What the press opens: the audit window (true) or nothing that must stay (false).
    bool opensAudit = false;
    // It opens by itself, a moment after the press decided the last motif.
    bool byItself = false;
    // It opens an alert that must stay.
    bool alert = false;
    // What the press sets off, in actions(): the press's own and what follows from it by itself
    // (the audit window after the last decision, the alert of a failed save).
    int actions = 1;
    // Runs once the key is down (a save that fails).
    std::function<void(KeyPressRuleTest&)> afterPress = {};
};

QQuickItem* focused(KeyPressRuleTest& t, const char* name)
{
    QQuickItem* item = t.find(name);
    if (item) {
        scrollIntoView(item);
        item->forceActiveFocus(Qt::TabFocusReason);
    }
    return item;
}

// Every motif of the review decided, so the audit may open; the completion's own opening not yet
// due.
void decideAll(KeyPressRuleTest& t)
{
    for (qsizetype i = 0; i < t.vm().effectiveReviewGroups().size(); ++i) {
        openGate(t.vm());
        t.vm().classify(PhotoDecision::keep);
        if (!waitFor([&] { return !t.vm().isCommittingDecision(); }))
            return;
    }
}

const Target targets[] = {
    {"the audit window opened by itself",
     [](KeyPressRuleTest& t) {
         t.toReview();
         openGate(t.vm());
         t.vm().classify(PhotoDecision::del);
         EXPECT_TRUE(waitFor([&] { return !t.vm().isCommittingDecision(); }));
         openGate(t.vm());
         return focused(t, "review.dock.keep");
     },
     true, true, false, 2},
    {"\"Prüfen\"",
     [](KeyPressRuleTest& t) {
         t.toReview();
         decideAll(t);
         return focused(t, "review.audit");
     },
     true},
    {"the alert of a decision whose save failed",
     [](KeyPressRuleTest& t) {
         t.toReview();
         t.fakes.store->autoRelease = false;
         openGate(t.vm());
         return focused(t, "review.dock.keep");
     },
     false, false, true, 2,
     [](KeyPressRuleTest& t) {
         EXPECT_TRUE(waitFor([&] { return t.fakes.store->pendingCount() > 0; }));
         t.fakes.store->failNext();
     }},
    {"the alert of a launcher (\"Log\" without a log)",
     [](KeyPressRuleTest& t) {
         t.toCompleted([](SortResult&) {});
         return focused(t, "completed.log");
     },
     false, false, true},
    {"the confirmation's primary button, the window's default action",
     [](KeyPressRuleTest& t) {
         t.fakes.execution->runGate = std::make_shared<Gate>();
         t.fakes.execution->holdAfterRecords = 0;
         t.toConfirmation();
         return focused(t, "confirmation.primary");
     }},
    {"the consent box of the trash confirmation",
     [](KeyPressRuleTest& t) {
         t.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                TrashTransactionState::stagedVerified});
         return focused(t, "trash.consent");
     }},
    {"\"Ordner wählen\" (a dialog)",
     [](KeyPressRuleTest& t) {
         t.make();
         return focused(t, "welcome.chooseSource");
     }},
    {"\"Sitzung öffnen\" (a dialog)",
     [](KeyPressRuleTest& t) {
         t.make();
         return focused(t, "welcome.loadSession");
     }},
    {"the result folder's \"Ändern\" (a dialog)",
     [](KeyPressRuleTest& t) {
         t.toSetup();
         return focused(t, "destination.change");
     }},
    {"\"Bericht sichern\" (a dialog)",
     [](KeyPressRuleTest& t) {
         t.toCompleted([](SortResult&) {});
         return focused(t, "completed.report");
     }},
    {"\"Sitzung sichern\" (a dialog)",
     [](KeyPressRuleTest& t) {
         t.toCompleted([](SortResult&) {});
         return focused(t, "completed.saveSession");
     }},
    {"\"Im Dateimanager öffnen\" (a program)",
     [](KeyPressRuleTest& t) {
         t.toCompleted([](SortResult&) {});
         return focused(t, "completed.reveal");
     }},
    {"the safety folder's launcher (a program)",
     [](KeyPressRuleTest& t) {
         t.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                                TrashTransactionState::stagedVerified});
         return focused(t, "trash.reveal");
     }},
};

const struct {
    Qt::Key key;
    Hold hold;
    const char* name;
} presses[] = {
    {Qt::Key_Space, Hold::tap, "Space tapped, let go once it acted"},
    {Qt::Key_Space, Hold::held, "Space held"},
    {Qt::Key_Return, Hold::held, "Return held"},
};

}  // namespace

void KeyPressRuleTest::pressEach(const char* const names[], int count)
{
    int matched = 0;
    for (const Target& target : targets) {
        if (std::find_if(names, names + count, [&](const char* name) { return std::strcmp(name, target.name) == 0; })
            == names + count)
            continue;
        ++matched;
        for (const auto& press : presses) {
            for (const bool awayAndBack : {false, true}) {
                SCOPED_TRACE(std::string(target.name) + ", " + press.name
                             + (awayAndBack ? ", focus away and back" : ""));
                TearDown();
                fakes = FakeServices();
                alerts = auditRequests = runs = 0;
                QQuickItem* control = target.reach(*this);
                ASSERT_TRUE(control);
                if (HasFatalFailure())
                    return;
                watch();
                // A check box's changes count among the actions.
                std::unique_ptr<QSignalSpy> toggledSpy;
                if (control->metaObject()->indexOfSignal("toggled()") >= 0)
                    toggledSpy = std::make_unique<QSignalSpy>(control, SIGNAL(toggled()));
                const int before = actions();
                ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get());

                clock += 5000;
                send(QEvent::KeyPress, press.key, false, true);
                if (target.afterPress)
                    target.afterPress(*this);
                if (target.byItself) {
                    // The completion's moment: the audit window opens by itself, the key still down.
                    ASSERT_EVENTUALLY(!vm().isCommittingDecision() && fakes.scheduler->activeCount() > 0);
                    fakes.scheduler->advance(820);
                }
                if (target.opensAudit) {
                    ASSERT_EVENTUALLY(h->auditWindow() && h->auditWindow()->isVisible());
                    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->auditWindow());
                }
                if (target.alert) {
                    ASSERT_EVENTUALLY(find("alert.ok") && find("alert.ok")->hasActiveFocus())
                        << vm().alertMessage().value_or(QStringLiteral("no alert")).toStdString() << " "
                        << (h->window->activeFocusItem() ? h->window->activeFocusItem()->objectName().toStdString()
                                                         : "");
                }
                const qint64 index = vm().currentIndex();
                if (press.hold == Hold::held) {
                    for (int i = 0; i < 6; ++i) {
                        repeat(press.key, i % 2 == 0);
                        if (awayAndBack && i == 2)
                            focusAwayAndBack();
                    }
                } else if (awayAndBack) {
                    focusAwayAndBack();
                }
                clock += 40;
                send(QEvent::KeyRelease, press.key, false, true);
                QCoreApplication::processEvents();
                if (target.byItself) {
                    // A tap meant for the review, a moment later, lands where it acts on nothing.
                    clock += 300;
                    send(QEvent::KeyPress, press.key, false, true);
                    clock += 60;
                    send(QEvent::KeyRelease, press.key, false, true);
                    QCoreApplication::processEvents();
                }
                fakes.settle();

                EXPECT_EQ(actions() + (toggledSpy ? int(toggledSpy->size()) : 0), before + target.actions);
                EXPECT_EQ(vm().currentIndex(), index);
                if (target.opensAudit) {
                    EXPECT_TRUE(h->auditWindow() && h->auditWindow()->isVisible());
                }
                if (target.alert) {
                    EXPECT_TRUE(find("alert.ok") && find("alert.ok")->isVisible()) << "the alert closed";
                    // Its "OK" has the keys and shows it by its ring.
                    const QQuickItem* ring = find("alert.ok.focusRing");
                    EXPECT_TRUE(ring && ring->isVisible()) << "no ring on the alert's OK";
                }
                if (target.opensAudit && h->auditWindow())
                    h->auditWindow()->close();
            }
        }
    }
    EXPECT_EQ(matched, count) << "a name matches no target";
    for (const QString& message : offscreenRaise.messages())
        EXPECT_TRUE(message.contains(QStringLiteral("raise()"))) << message.toStdString();
}

// One press acts once, on the control it was aimed at, whatever it opens and however long the key
// is held, with the window's focus kept or lost and regained while it is down: the audit window
// stays open, no decision is made, the review stays where it was, an alert stays until a press made
// while it is shown. The audit window that opened by itself takes a tap meant for the review too:
// its keyboard starts where no key acts.
// In three groups, each short enough to run beside the others.
TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedInTheReview)
{
    const char* const names[] = {"the audit window opened by itself", "\"Prüfen\"",
                                 "the alert of a decision whose save failed"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedOnTheRunScreens)
{
    const char* const names[] = {"the confirmation's primary button, the window's default action",
                                 "the consent box of the trash confirmation",
                                 "the safety folder's launcher (a program)",
                                 "the alert of a launcher (\"Log\" without a log)"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedOnTheButtonsThatOpenADialogOrAProgram)
{
    const char* const names[] = {"\"Ordner wählen\" (a dialog)", "\"Sitzung öffnen\" (a dialog)",
                                 "the result folder's \"Ändern\" (a dialog)", "\"Bericht sichern\" (a dialog)",
                                 "\"Sitzung sichern\" (a dialog)", "\"Im Dateimanager öffnen\" (a program)"};
    pressEach(names, int(std::size(names)));
}

// A window that appears while a key is down (a file dialog over the window a button opened it
// from) takes nothing of that key: a held Space types no spaces into its name field, a Return held
// or let go there accepts nothing; a key pressed there once it is shown types and accepts as usual,
// held ones too. With the window's focus lost and regained while the key is down, the same.
TEST(KeyPressFilter, AWindowThatAppearsTakesNoKeyThatWasDownBeforeIt)
{
    KeyPressFilter filter;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 200; height: 50\n TextInput { objectName: \"name\"; "
                      "anchors.fill: parent; focus: true } }",
                      QUrl());
    std::unique_ptr<QObject> made(component.create());
    auto* dialog = qobject_cast<QQuickWindow*>(made.get());
    ASSERT_TRUE(dialog) << component.errorString().toStdString();
    auto* name = dialog->findChild<QQuickItem*>(QStringLiteral("name"));
    ASSERT_TRUE(name);
    QQuickWindow opener;
    opener.resize(200, 50);
    opener.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));

    quint64 clock = 1000;
    const auto send = [&](QWindow* window, QEvent::Type type, Qt::Key key, bool marked, bool split) {
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
        QKeyEvent event(type, key, Qt::NoModifier, split ? 65 : 0, 0, 0, text, marked);
        event.setTimestamp(clock);
        QCoreApplication::sendEvent(window, &event);
    };
    const auto focusAwayAndBack = [&] {
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(dialog, &out);
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(dialog, &in);
    };
    struct Row {
        const char* what;
        Qt::Key key;
        int repeats;  // held in the dialog: that many repeats, marked and split by turns
        bool awayAndBack;
    };
    const Row rows[] = {
        {"Space let go in the dialog", Qt::Key_Space, 0, false},
        {"Space held", Qt::Key_Space, 8, false},
        {"Space held, the focus away and back", Qt::Key_Space, 8, true},
        {"Return let go in the dialog", Qt::Key_Return, 0, false},
        {"Return held", Qt::Key_Return, 8, false},
        {"Return held, the focus away and back", Qt::Key_Return, 8, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        name->setProperty("text", QString());
        QSignalSpy accepted(name, SIGNAL(accepted()));
        dialog->hide();
        clock += 5000;
        send(&opener, QEvent::KeyPress, row.key, false, true);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        for (int i = 0; i < row.repeats; ++i) {
            clock += 33;
            const bool split = i % 2 == 1;
            send(dialog, QEvent::KeyRelease, row.key, !split, split);
            send(dialog, QEvent::KeyPress, row.key, !split, split);
            if (row.awayAndBack && i == 3)
                focusAwayAndBack();
        }
        clock += 40;
        send(dialog, QEvent::KeyRelease, row.key, false, true);
        EXPECT_EQ(name->property("text").toString(), QString());
        EXPECT_EQ(accepted.size(), 0);

        // Pressed in the dialog: its own, held with three repeats.
        clock += 500;
        send(dialog, QEvent::KeyPress, row.key, false, true);
        for (int i = 0; i < 3; ++i) {
            clock += 33;
            send(dialog, QEvent::KeyRelease, row.key, false, true);
            send(dialog, QEvent::KeyPress, row.key, false, true);
        }
        clock += 40;
        send(dialog, QEvent::KeyRelease, row.key, false, true);
        if (row.key == Qt::Key_Space) {
            EXPECT_EQ(name->property("text").toString(), QStringLiteral("    "));
        } else {
            EXPECT_EQ(accepted.size(), 4);
        }
    }
}

// The record of held keys after a window focus change: a key released while another window had
// the focus is not seen, so a plain press of it afterwards is a new press and acts; its repeats,
// marked or split, still repeat.
TEST(KeyPressFilter, AKeyLetGoWhileAnotherWindowHadTheFocusActsOnItsNextPress)
{
    KeyPressFilter filter;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nWindow { width: 200; height: 80\n"
                      " property int clicks: 0\n Button { objectName: \"button\"; focus: true; "
                      "readonly property bool oncePerPress: true; onClicked: parent.Window.window.clicks += 1 } }",
                      QUrl());
    std::unique_ptr<QObject> made(component.create());
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* button = window->findChild<QQuickItem*>(QStringLiteral("button"));
    ASSERT_TRUE(button);
    button->forceActiveFocus(Qt::TabFocusReason);
    quint64 clock = 1000;
    const auto key = [&](QEvent::Type type, quint64 at, bool marked = false) {
        clock = at;
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, 65, 0, 0, QStringLiteral(" "), marked);
        event.setTimestamp(clock);
        QCoreApplication::sendEvent(window, &event);
    };
    const auto focus = [&](QEvent::Type type) {
        QFocusEvent event(type, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(window, &event);
    };
    key(QEvent::KeyPress, 1000);
    EXPECT_EQ(window->property("clicks").toInt(), 1);
    focus(QEvent::FocusOut);
    // Let go in the other window; back, then pressed again.
    focus(QEvent::FocusIn);
    key(QEvent::KeyPress, 4000);
    EXPECT_EQ(window->property("clicks").toInt(), 2) << "the new press was taken for a repeat";
    // Held now across a focus change: its repeats, split and marked, act on nothing.
    focus(QEvent::FocusOut);
    focus(QEvent::FocusIn);
    key(QEvent::KeyRelease, 4500);
    key(QEvent::KeyPress, 4500);
    key(QEvent::KeyRelease, 4533, true);
    key(QEvent::KeyPress, 4533, true);
    key(QEvent::KeyRelease, 4600);
    EXPECT_EQ(window->property("clicks").toInt(), 2);
}
