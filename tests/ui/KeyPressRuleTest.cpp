// The keys that press a control, the shortcuts and Escape, on the real window: a press acts once,
// where it began, and nothing that appears while a key is down (the audit window, an alert, a
// dialog's window) takes that key. The keys come as the window system hands them over, shortcut
// override first.
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/design/PressRule.h"
#include "ui/shell/HeldKeys.h"
#include "ui/shell/KeyPressFilter.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// How the key is pressed: tapped (let go only once what it opened is there), or held with
// auto-repeat, its repeats both as Qt marks them and as split, unmarked release/press pairs of one
// server time.
enum class Hold { tap, held };

class KeyPressRuleTest : public ScreenStates {
public:
    // The offscreen platform cannot raise the audit window, and says so.
    WarningCapture offscreenRaise;
    quint64 clock = 100000;
    int alerts = 0;
    int dismissals = 0;
    int auditRequests = 0;
    int screens = 0;

    // Everything a press can set off, summed: a decision line, a dialog, a program started, another
    // screen (a run started or refused), an alert shown or dismissed, the audit window, a request
    // to quit (a check box's changes are counted beside).
    int actions() const
    {
        return int(fakes.store->appendsAsked.size() + fakes.panels->requests().size() + fakes.revealer->calls.size())
               + screens + alerts + dismissals + auditRequests + h->quits;
    }

    void watch()
    {
        QObject::connect(h->viewModel.get(), &TavelinViewModel::alertMessageChanged, h->window.get(),
                         [this] { ++(vm().alertMessage().has_value() ? alerts : dismissals); });
        QObject::connect(h->controller.get(), &MainWindowController::auditWindowRequested, h->window.get(),
                         [this] { ++auditRequests; });
        QObject::connect(h->viewModel.get(), &TavelinViewModel::routeChanged, h->window.get(), [this] { ++screens; });
    }

    // The window the keys go to: the active one of the application.
    QWindow* keys() const
    {
        QWindow* focused = QGuiApplication::focusWindow();
        return focused ? focused : h->window.get();
    }

    // As the window system hands a key over: a press goes to the application's shortcuts first.
    void send(QEvent::Type type, QKeyCombination key, bool marked, bool fromWindowSystem)
    {
        QString text;
        if (key.keyboardModifiers() == Qt::NoModifier)
            text = key.key() == Qt::Key_Space    ? QStringLiteral(" ")
                   : key.key() == Qt::Key_Escape ? QStringLiteral("\x1b")
                                                 : QStringLiteral("\r");
        QWindowSystemInterface::handleExtendedKeyEvent(keys(), clock, type, key.key(), key.keyboardModifiers(),
                                                       fromWindowSystem ? 65 : 0, 0, 0, text, marked);
        QWindowSystemInterface::flushWindowSystemEvents();
    }

    void repeat(QKeyCombination key, bool split)
    {
        clock += 33;
        send(QEvent::KeyRelease, key, !split, split);
        send(QEvent::KeyPress, key, !split, split);
    }

    void tap(QKeyCombination key)
    {
        clock += 500;
        send(QEvent::KeyPress, key, false, true);
        clock += 60;
        send(QEvent::KeyRelease, key, false, true);
    }

    // A file dialog of the application's own over the window that has the keys: `key` goes down in
    // it and accepts it, so it closes and the keys go back to that window, the key still down.
    void keyDownInADialog(QKeyCombination key)
    {
        QWindow* opener = keys();
        QWindow dialog;
        dialog.setTransientParent(opener);
        dialog.setModality(Qt::ApplicationModal);
        dialog.resize(200, 100);
        dialog.show();
        dialog.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        clock += 2000;
        send(QEvent::KeyPress, key, false, true);
        dialog.close();
        opener->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(opener));
    }

    // The "OK" of the alert in the window that has the keys (the main window's or the audit
    // window's), or null.
    QQuickItem* alertOk(const char* name = "alert.ok") const
    {
        auto* window = qobject_cast<QQuickWindow*>(keys());
        return window ? findItem(window->contentItem(), QString::fromLatin1(name)) : nullptr;
    }

    // Presses each target named (each with every press, with the focus kept and lost while held).
    void pressEach(const char* const names[], int count);

    // What the last press left behind gone (a held run, the audit window, an alert), the window on the
    // welcome screen with the keys, every key let go: as a new window, but without building it anew.
    void leaveForTheNextPress()
    {
        for (const auto& gate : {fakes.execution->runGate, fakes.execution->deferGate, fakes.execution->estimateGate})
            if (gate)
                gate->open();
        fakes.settle();
        if (QQuickWindow* audit = h->auditWindow(); audit && audit->isVisible())
            audit->close();
        vm().setAlertMessage(std::nullopt);
        // A storage check that refused the last run lets the next one through until told otherwise.
        fakes.execution->nextEstimate = FakeExecution::sufficientEstimate();
        vm().newSort();
        fakes.settle();
        ASSERT_EVENTUALLY(find("route.welcome"));
        // A request to quit hid the window (quitting is only recorded): it shows again.
        h->window->show();
        h->window->requestActivate();
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get());
    }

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
    // Runs once the key is down (a save that fails, what the press opened coming forward).
    std::function<void(KeyPressRuleTest&)> afterPress = {};
    // Its own key (a shortcut, Escape), tapped and held, instead of Space and Return.
    QKeyCombination key = Qt::Key_unknown;
    // Opens a file dialog (a click, a shortcut), where the key goes down and accepts it
    // (keyDownInADialog) instead of on the control.
    std::function<void(KeyPressRuleTest&)> opensDialog = {};
    // The alert came without a press that asked for it: its keys start on its message, not on "OK".
    bool unasked = false;
    // Return presses it (a check box takes Space only).
    bool returnPresses = true;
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

// The audit window of a decided review, with the keys, at the control named (or where it put them).
QQuickItem* inTheAudit(KeyPressRuleTest& t, const char* name = nullptr)
{
    t.toReview();
    decideAll(t);
    t.vm().requestReviewAudit();
    if (!waitFor([&] { return t.h->auditWindow() && QGuiApplication::focusWindow() == t.h->auditWindow(); }))
        return nullptr;
    if (!name)
        return t.h->auditWindow()->activeFocusItem();
    QQuickItem* item = findItem(t.h->auditWindow()->contentItem(), QString::fromLatin1(name));
    if (item)
        item->forceActiveFocus(Qt::TabFocusReason);
    return item;
}

// The welcome screen, the window made when there is none yet.
void toWelcome(KeyPressRuleTest& t)
{
    if (!t.h)
        t.make();
}

// The welcome screen, the keys on "Ordner wählen".
QQuickItem* onTheWelcomeScreen(KeyPressRuleTest& t)
{
    toWelcome(t);
    return focused(t, "welcome.chooseSource");
}

// The trash confirmation of a resumed session with three verified safety copies, the keys on the
// control named. A window kept from the last press looks for the session to resume anew, as a
// started one does (the look is queued, so it finds the session set below).
QQuickItem* onTheTrashConfirmation(KeyPressRuleTest& t, const char* name)
{
    if (t.h)
        QMetaObject::invokeMethod(&t.vm(), &TavelinViewModel::discoverResumableSession, Qt::QueuedConnection);
    t.toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                           TrashTransactionState::stagedVerified});
    return focused(t, name);
}

// The completed screen with the alert of "Log" without a log shown, its "OK" with the keys.
QQuickItem* onTheAlert(KeyPressRuleTest& t)
{
    t.toCompleted([](SortResult&) {});
    t.vm().showExecutionLog();
    return waitFor([&] { return t.find("alert.ok") && t.find("alert.ok")->hasActiveFocus(); }) ? t.find("alert.ok")
                                                                                               : nullptr;
}

// The audit window closed, the main window has the keys again, on the screen named.
void backInTheMainWindow(KeyPressRuleTest& t, const char* route)
{
    ASSERT_EVENTUALLY(!t.h->auditWindow()->isVisible() && t.find(route));
    // The desktop hands the keys to the window left (offscreen, nothing does).
    t.h->window->requestActivate();
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == t.h->window.get());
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
    {.name = "the alert of a decision whose save failed",
     .reach =
         [](KeyPressRuleTest& t) {
             t.toReview();
             t.fakes.store->autoRelease = false;
             openGate(t.vm());
             return focused(t, "review.dock.keep");
         },
     .alert = true,
     .actions = 2,
     .afterPress =
         [](KeyPressRuleTest& t) {
             EXPECT_TRUE(waitFor([&] { return t.fakes.store->pendingCount() > 0; }));
             t.fakes.store->failNext();
         },
     .unasked = true},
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
    {.name = "the consent box of the trash confirmation",
     .reach = [](KeyPressRuleTest& t) { return onTheTrashConfirmation(t, "trash.consent"); },
     .returnPresses = false},
    {"\"Ordner wählen\" (a dialog)", onTheWelcomeScreen},
    {"\"Sitzung öffnen\" (a dialog)",
     [](KeyPressRuleTest& t) {
         toWelcome(t);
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
     [](KeyPressRuleTest& t) { return onTheTrashConfirmation(t, "trash.reveal"); }},
    // The run starts and its storage check refuses it: back on the confirmation, whose default
    // action Return would press again, under the alert.
    {.name = "the alert of a refused run (the storage check refuses)",
     .reach =
         [](KeyPressRuleTest& t) {
             t.toConfirmation();
             t.fakes.execution->nextEstimate = FakeExecution::insufficientEstimate();
             return focused(t, "confirmation.primary");
         },
     .alert = true,
     .actions = 3},
    // The dialog, the scan's screen, the setup's for a moment, the welcome screen again, the alert.
    {.name = "the alert of a folder without photos, chosen in the dialog",
     .reach =
         [](KeyPressRuleTest& t) {
             toWelcome(t);
             t.fakes.folders->insert(QStringLiteral("/leer"), {});
             t.fakes.panels->answer(QStringLiteral("/leer"));
             return t.find("welcome.chooseSource");
         },
     .alert = true,
     .actions = 5,
     .opensDialog = [](KeyPressRuleTest& t) { t.h->click(t.find("welcome.chooseSource")); }},
    {.name = "the audit window's alert of a failed load (Strg+O there, a file that is no session)",
     .reach =
         [](KeyPressRuleTest& t) {
             t.fakes.panels->answer(QStringLiteral("/nirgends/kaputt.tavelin"));
             return inTheAudit(t);
         },
     .alert = true,
     .actions = 2,
     .opensDialog = [](KeyPressRuleTest& t) { t.tap(Qt::ControlModifier | Qt::Key_O); }},
    // The alert closes on the press; another one that appears while the key is down stays.
    {.name = "the alert's \"OK\"",
     .reach = onTheAlert,
     .alert = true,
     .actions = 2,
     .afterPress = [](KeyPressRuleTest& t) { t.vm().showExecutionLog(); }},
    {.name = "Escape on an alert",
     .reach = onTheAlert,
     .alert = true,
     .actions = 2,
     .afterPress = [](KeyPressRuleTest& t) { t.vm().showExecutionLog(); },
     .key = Qt::Key_Escape},
    {.name = "Strg+S (a dialog)",
     .reach =
         [](KeyPressRuleTest& t) {
             t.toReview();
             return focused(t, "review.dock.keep");
         },
     .key = Qt::ControlModifier | Qt::Key_S},
    {.name = "Strg+O (a dialog)", .reach = onTheWelcomeScreen, .key = Qt::ControlModifier | Qt::Key_O},
    {.name = "Strg+Q (a request to quit)", .reach = onTheWelcomeScreen, .key = Qt::ControlModifier | Qt::Key_Q},
    // The audit window closes and the main window comes forward with the keys, where Return would
    // open the audit again or start the run.
    {.name = "\"Schließen\" of the audit window (the review comes forward)",
     .reach = [](KeyPressRuleTest& t) { return inTheAudit(t, "audit.close"); },
     .actions = 0,
     .afterPress = [](KeyPressRuleTest& t) { backInTheMainWindow(t, "route.reviewing"); }},
    {.name = "\"Auswahl bestätigen\" (the confirmation comes forward, its default action)",
     .reach = [](KeyPressRuleTest& t) { return inTheAudit(t, "audit.confirm"); },
     .afterPress =
         [](KeyPressRuleTest& t) {
             backInTheMainWindow(t, "route.confirmation");
             ASSERT_EVENTUALLY(t.vm().canExecute());
         }},
};

struct Press {
    QKeyCombination key;
    Hold hold;
    std::string name;
};

// Space and Return, or the target's own key.
std::vector<Press> pressesOf(const Target& target)
{
    if (target.key.key() == Qt::Key_unknown)
        return {{Qt::Key_Space, Hold::tap, "Space tapped, let go once it acted"},
                {Qt::Key_Space, Hold::held, "Space held"},
                {Qt::Key_Return, Hold::held, "Return held"}};
    const std::string name = QKeySequence(target.key).toString().toStdString();
    return {{target.key, Hold::tap, name + " tapped, let go once it acted"}, {target.key, Hold::held, name + " held"}};
}

}  // namespace

void KeyPressRuleTest::pressEach(const char* const names[], int count)
{
    int matched = 0;
    for (const Target& target : targets) {
        if (std::find_if(names, names + count, [&](const char* name) { return std::strcmp(name, target.name) == 0; })
            == names + count)
            continue;
        ++matched;
        // One window per target: its first press gets a new one, each later press the same window
        // brought back to the welcome screen and on to the control again.
        bool firstPress = true;
        for (const Press& press : pressesOf(target)) {
            for (const bool awayAndBack : {false, true}) {
                SCOPED_TRACE(std::string(target.name) + ", " + press.name
                             + (awayAndBack ? ", focus away and back" : ""));
                if (firstPress) {
                    TearDown();
                    fakes = FakeServices();
                } else {
                    leaveForTheNextPress();
                    if (HasFatalFailure())
                        return;
                }
                alerts = dismissals = auditRequests = screens = 0;
                QQuickItem* control = target.reach(*this);
                ASSERT_TRUE(control);
                if (HasFatalFailure())
                    return;
                if (firstPress)
                    watch();
                firstPress = false;
                // A check box's changes count among the actions.
                std::unique_ptr<QSignalSpy> toggledSpy;
                if (control->metaObject()->indexOfSignal("toggled()") >= 0)
                    toggledSpy = std::make_unique<QSignalSpy>(control, SIGNAL(toggled()));
                const int before = actions();
                ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == control->window());

                clock += 5000;
                if (target.opensDialog) {
                    fakes.panels->whileShown = [&](const FilePanelRequest&) { keyDownInADialog(press.key); };
                    target.opensDialog(*this);
                    if (HasFatalFailure())
                        return;
                } else {
                    send(QEvent::KeyPress, press.key, false, true);
                }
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
                // Where the alert puts the keys: on "OK", or on its message when unasked.
                const char* const alertKeys = target.unasked ? "alert.body" : "alert.ok";
                if (target.alert) {
                    ASSERT_EVENTUALLY(alertOk(alertKeys) && alertOk(alertKeys)->hasActiveFocus())
                        << vm().alertMessage().value_or(QStringLiteral("no alert")).toStdString() << " "
                        << (h->window->activeFocusItem() ? h->window->activeFocusItem()->objectName().toStdString()
                                                         : "");
                }
                const qint64 index = vm().currentIndex();
                if (press.hold == Hold::held) {
                    // The focus goes and comes back before a split pair, which then holds the only
                    // sign that the key was down all along.
                    for (int i = 0; i < 6; ++i) {
                        repeat(press.key, i % 2 == 0);
                        if (awayAndBack && i == 1)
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

                const bool pressesNothing = press.key.key() == Qt::Key_Return && !target.returnPresses;
                EXPECT_EQ(actions() + (toggledSpy ? int(toggledSpy->size()) : 0),
                          before + (pressesNothing ? 0 : target.actions))
                    << "screens " << screens << " alerts " << alerts << " dismissals " << dismissals << " panels "
                    << fakes.panels->requests().size() << " appends " << fakes.store->appendsAsked.size();
                EXPECT_EQ(vm().currentIndex(), index);
                if (target.opensAudit) {
                    EXPECT_TRUE(h->auditWindow() && h->auditWindow()->isVisible());
                }
                if (target.alert) {
                    EXPECT_TRUE(alertOk() && alertOk()->isVisible()) << "the alert closed";
                    // Its "OK" (or its message) has the keys and shows it by its ring.
                    const QQuickItem* ring = alertOk((std::string(alertKeys) + ".focusRing").c_str());
                    EXPECT_TRUE(ring && ring->isVisible()) << "no ring on " << alertKeys;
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
// while it is shown, a window that comes forward takes none of the key. The audit window that
// opened by itself takes a tap meant for the review too: its keyboard starts where no key acts. A
// key that went down in a file dialog, which closed on it, closes none of the alert that follows.
// In groups, each short enough to run beside the others.
TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedInTheReview)
{
    const char* const names[] = {"the audit window opened by itself", "\"Prüfen\"",
                                 "the alert of a decision whose save failed"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedInTheAuditWindow)
{
    const char* const names[] = {"\"Schließen\" of the audit window (the review comes forward)",
                                 "\"Auswahl bestätigen\" (the confirmation comes forward, its default action)",
                                 "the audit window's alert of a failed load (Strg+O there, a file that is no session)"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedOnTheRunScreens)
{
    const char* const names[] = {"the confirmation's primary button, the window's default action",
                                 "the consent box of the trash confirmation",
                                 "the safety folder's launcher (a program)"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedOnTheAlertsOfTheRunScreens)
{
    const char* const names[] = {"the alert of a launcher (\"Log\" without a log)",
                                 "the alert of a refused run (the storage check refuses)"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedOnTheButtonsThatOpenADialog)
{
    const char* const names[] = {"\"Ordner wählen\" (a dialog)", "\"Sitzung öffnen\" (a dialog)",
                                 "the result folder's \"Ändern\" (a dialog)", "\"Bericht sichern\" (a dialog)"};
    pressEach(names, int(std::size(names)));
}

TEST_F(KeyPressRuleTest, APressActsOnceWhereItWasAimedOnTheButtonsThatSaveOrOpenAProgram)
{
    const char* const names[] = {"\"Sitzung sichern\" (a dialog)", "\"Im Dateimanager öffnen\" (a program)",
                                 "the alert of a folder without photos, chosen in the dialog"};
    pressEach(names, int(std::size(names)));
}

// What a key does on the run screens, by where the keyboard ring is: Return and Enter press the
// control that has the ring, the window's default action (the confirmation's primary) only while no
// control has it; the menu bar's ringed title opens its menu. The one destructive step of the trash
// confirmation and the organize-and-trash primary take Space or a click only, never Return, nor does
// the consent box tick on Return. Under Control, Alt or Meta, Space and Return press nothing.
TEST_F(KeyPressRuleTest, AKeyPressesTheControlWithTheRing)
{
    enum class Acted { nothing, back, run, staging, menu, ticked, commit };
    const auto confirmation = [](KeyPressRuleTest& t, const char* ring) -> QQuickItem* {
        t.fakes.execution->runGate = std::make_shared<Gate>();
        t.fakes.execution->holdAfterRecords = 0;
        t.toConfirmation();
        if (!ring) {
            t.h->window->contentItem()->forceActiveFocus(Qt::TabFocusReason);
            return t.h->window->contentItem();
        }
        return focused(t, ring);
    };
    const auto organizeAndTrash = [](KeyPressRuleTest& t, const char* ring) -> QQuickItem* {
        t.fakes.allowOrganizeAndTrash = true;
        t.toSetup();
        t.vm().selectOperationMode(SortOperationMode::organizeAndTrash);
        t.vm().startReviewing();
        decideAll(t);
        t.vm().beginCompletionFlow();
        if (!waitFor([&] { return t.find("route.confirmation") && t.vm().canExecute(); }))
            return nullptr;
        if (!ring) {
            t.h->window->contentItem()->forceActiveFocus(Qt::TabFocusReason);
            return t.h->window->contentItem();
        }
        return focused(t, ring);
    };
    const auto trash = [](KeyPressRuleTest& t, const char* ring, bool ticked) -> QQuickItem* {
        QQuickItem* control = onTheTrashConfirmation(t, ring);
        if (ticked)
            t.vm().setTrashCommitConfirmationAccepted(true);
        return control;
    };
    // "Datei" ringed in the menu bar's keyboard mode: its menu opened by its key and closed with
    // Escape.
    const auto menuTitle = [confirmation](KeyPressRuleTest& t) -> QQuickItem* {
        confirmation(t, nullptr);
        QObject* menu = t.h->window->findChild<QObject*>(QStringLiteral("menu.file"));
        if (!menu || !waitFor([&] { return QGuiApplication::focusWindow() == t.h->window.get(); }))
            return nullptr;
        t.tap(Qt::AltModifier | Qt::Key_D);
        if (!waitFor([&] { return menu->property("opened").toBool(); }))
            return nullptr;
        t.tap(Qt::Key_Escape);
        if (!waitFor([&] {
                return !menu->property("visible").toBool() && t.h->window->activeFocusItem()
                       && t.h->window->activeFocusItem()->inherits("QQuickMenuBarItem");
            }))
            return nullptr;
        return t.h->window->activeFocusItem();
    };
    struct Row {
        const char* what;
        std::function<QQuickItem*(KeyPressRuleTest&)> ring;
        QKeyCombination key;
        Acted acted;
    };
    const QKeyCombination enter = Qt::KeypadModifier | Qt::Key_Enter;
    const auto back = [confirmation](KeyPressRuleTest& t) { return confirmation(t, "confirmation.back"); };
    const Row rows[] = {
        {"confirmation, the ring on \"Zurück zur Auswahl\", Return", back, Qt::Key_Return, Acted::back},
        {"confirmation, the ring on \"Zurück zur Auswahl\", Enter", back, enter, Acted::back},
        {"confirmation, the ring on \"Zurück zur Auswahl\", Space", back, Qt::Key_Space, Acted::back},
        {"confirmation, the ring on \"Zurück zur Auswahl\", Strg+Space", back, Qt::ControlModifier | Qt::Key_Space,
         Acted::nothing},
        {"confirmation, the ring on \"Zurück zur Auswahl\", Alt+Return", back, Qt::AltModifier | Qt::Key_Return,
         Acted::nothing},
        {"confirmation, the ring on \"Zurück zur Auswahl\", Meta+Return", back, Qt::MetaModifier | Qt::Key_Return,
         Acted::nothing},
        {"confirmation, the ring on the primary, Return",
         [confirmation](KeyPressRuleTest& t) { return confirmation(t, "confirmation.primary"); }, Qt::Key_Return,
         Acted::run},
        {"confirmation, no ring, Return (the default action)",
         [confirmation](KeyPressRuleTest& t) { return confirmation(t, nullptr); }, Qt::Key_Return, Acted::run},
        {"confirmation, no ring, Enter (the default action)",
         [confirmation](KeyPressRuleTest& t) { return confirmation(t, nullptr); }, enter, Acted::run},
        {"confirmation, \"Datei\" ringed in the menu bar, Return", menuTitle, Qt::Key_Return, Acted::menu},
        {"organize-and-trash confirmation, the ring on the primary, Return",
         [organizeAndTrash](KeyPressRuleTest& t) { return organizeAndTrash(t, "confirmation.primary"); },
         Qt::Key_Return, Acted::nothing},
        {"organize-and-trash confirmation, the ring on the primary, Space",
         [organizeAndTrash](KeyPressRuleTest& t) { return organizeAndTrash(t, "confirmation.primary"); }, Qt::Key_Space,
         Acted::staging},
        {"organize-and-trash confirmation, no ring, Return",
         [organizeAndTrash](KeyPressRuleTest& t) { return organizeAndTrash(t, nullptr); }, Qt::Key_Return,
         Acted::nothing},
        {"trash confirmation, ticked, the ring on \"Jetzt in den Papierkorb\", Return",
         [trash](KeyPressRuleTest& t) { return trash(t, "trash.commit", true); }, Qt::Key_Return, Acted::nothing},
        {"trash confirmation, ticked, the ring on \"Jetzt in den Papierkorb\", Enter",
         [trash](KeyPressRuleTest& t) { return trash(t, "trash.commit", true); }, enter, Acted::nothing},
        {"trash confirmation, ticked, the ring on \"Jetzt in den Papierkorb\", Space",
         [trash](KeyPressRuleTest& t) { return trash(t, "trash.commit", true); }, Qt::Key_Space, Acted::commit},
        {"trash confirmation, the ring on the consent box, Return",
         [trash](KeyPressRuleTest& t) { return trash(t, "trash.consent", false); }, Qt::Key_Return, Acted::nothing},
        {"trash confirmation, the ring on the consent box, Space",
         [trash](KeyPressRuleTest& t) { return trash(t, "trash.consent", false); }, Qt::Key_Space, Acted::ticked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        fakes = FakeServices();
        realKeys = true;
        QQuickItem* ring = row.ring(*this);
        ASSERT_TRUE(ring);
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get());
        ASSERT_EVENTUALLY(ring->hasActiveFocus());
        QList<AppRoute> routes;
        const QMetaObject::Connection watching = QObject::connect(
            h->viewModel.get(), &TavelinViewModel::routeChanged, h->window.get(), [&] { routes.append(vm().route()); });
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watching); });
        const AppRoute before = vm().route();
        const bool consent = vm().trashCommitConfirmationAccepted();
        QObject* menu = h->window->findChild<QObject*>(QStringLiteral("menu.file"));
        ASSERT_TRUE(menu);

        tap(row.key);
        fakes.settle();
        QCoreApplication::processEvents();

        Acted acted = Acted::nothing;
        if (menu->property("opened").toBool() || menu->property("visible").toBool())
            acted = Acted::menu;
        else if (vm().trashCommitConfirmationAccepted() != consent)
            acted = Acted::ticked;
        else if (routes.contains(AppRoute::reviewing))
            acted = Acted::back;
        else if (routes.contains(AppRoute::trashStaging))
            acted = Acted::staging;
        else if (routes.contains(AppRoute::executing))
            acted = before == AppRoute::trashConfirmation ? Acted::commit : Acted::run;
        EXPECT_EQ(int(acted), int(row.acted)) << "routes " << routes.size() << ", now " << int(vm().route());
    }
    realKeys = false;
}

// Alt+D opens "Datei" on its first item; Up there closes it into the menu bar's keyboard mode, and
// the next Up is the bar's, never the review's: also when it is queued right behind the first, as
// keys typed quickly reach a loaded application, before the bar has taken the focus back.
TEST_F(KeyPressRuleTest, AnUpInTheMenuBarNeverDecides)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "the Ups queued together" : "each Up on its own");
        TearDown();
        fakes = FakeServices();
        realKeys = true;
        toReview();
        openGate(vm());
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get());
        QObject* menu = h->window->findChild<QObject*>(QStringLiteral("menu.file"));
        ASSERT_TRUE(menu);
        const qint64 index = vm().currentIndex();
        tap(Qt::AltModifier | Qt::Key_D);
        ASSERT_EVENTUALLY(menu->property("opened").toBool());
        for (int i = 0; i < 2; ++i) {
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                clock += type == QEvent::KeyPress ? 200 : 60;
                QWindowSystemInterface::handleExtendedKeyEvent(keys(), clock, type, Qt::Key_Up, Qt::NoModifier, 111, 0,
                                                               0, QString(), false);
                if (!queued)
                    QWindowSystemInterface::flushWindowSystemEvents();
            }
            if (!queued)
                QCoreApplication::processEvents();
        }
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
        fakes.settle();
        EXPECT_TRUE(fakes.store->appendsAsked.isEmpty()) << "an Up decided";
        EXPECT_EQ(vm().currentIndex(), index);
    }
    realKeys = false;
}

// A menu of the bar still closing (its exit transition running, as in Qt's animated styles) has
// handed the focus back already, but the keys that come meanwhile are the bar's: an Up or a Down
// decides nothing. Two guards hold it, each alone: nothing beneath the menu still shown gets a key,
// and a key while the bar is being entered is the bar's.
TEST_F(KeyPressRuleTest, AKeyWhileAMenuOfTheBarIsStillClosingNeverDecides)
{
    realKeys = true;
    TearDown();
    fakes = FakeServices();
    toReview();
    openGate(vm());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get());
    QObject* menu = h->window->findChild<QObject*>(QStringLiteral("menu.file"));
    ASSERT_TRUE(menu);
    // An exit transition that lasts until the test ends it.
    QQmlComponent component(&h->engine);
    component.setData("import QtQuick\nTransition { PauseAnimation { duration: 3600000 } }", QUrl());
    std::unique_ptr<QObject> exit(component.create());
    ASSERT_TRUE(exit) << component.errorString().toStdString();
    ASSERT_TRUE(menu->setProperty("exit", QVariant::fromValue(exit.get())));
    const qint64 index = vm().currentIndex();
    tap(Qt::AltModifier | Qt::Key_D);
    ASSERT_EVENTUALLY(menu->property("opened").toBool());
    tap(Qt::Key_Escape);
    ASSERT_FALSE(menu->property("opened").toBool());
    ASSERT_TRUE(menu->property("visible").toBool())
        << "the menu is closed at once: nothing here shows a menu still closing";
    for (const auto& [key, scanCode] : {std::pair{Qt::Key_Up, 111}, std::pair{Qt::Key_Down, 116}}) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            clock += type == QEvent::KeyPress ? 200 : 60;
            QWindowSystemInterface::handleExtendedKeyEvent(keys(), clock, type, key, Qt::NoModifier, scanCode, 0, 0,
                                                           QString(), false);
            QWindowSystemInterface::flushWindowSystemEvents();
        }
    }
    QCoreApplication::processEvents();
    fakes.settle();
    EXPECT_TRUE(fakes.store->appendsAsked.isEmpty()) << "a key decided while the menu was closing";
    EXPECT_EQ(vm().currentIndex(), index);
    realKeys = false;
}

// The alert's own keys and the application's shortcuts: one alert closed, one dialog opened, one
// request to quit per press; an alert that appears while the key is down stays.
TEST_F(KeyPressRuleTest, AnAlertAndAShortcutTakeOnePressOnce)
{
    const char* const names[] = {"the alert's \"OK\"", "Escape on an alert", "Strg+S (a dialog)", "Strg+O (a dialog)",
                                 "Strg+Q (a request to quit)"};
    pressEach(names, int(std::size(names)));
}

// A shortcut acts only where a click would: Strg+S, Strg+O and Strg+Q stand for the menu "Datei"
// of the main window, so an alert up there (the one Strg+S raises without a session among them) or
// the menu open takes them, also from the audit window; without either they act, from either window.
TEST_F(KeyPressRuleTest, AShortcutActsOnlyWhereAClickCould)
{
    const auto alertUp = [](KeyPressRuleTest& t) {
        t.vm().setAlertMessage(QStringLiteral("Eine Meldung."));
        EXPECT_TRUE(waitFor([&] { return t.alertOk() && t.alertOk()->hasActiveFocus(); }));
    };
    struct Row {
        const char* what;
        std::function<void(KeyPressRuleTest&)> bring;
        QKeyCombination key;
        bool acts;
    };
    const Row rows[] = {
        {"Strg+O on the welcome screen", [](KeyPressRuleTest&) {}, Qt::ControlModifier | Qt::Key_O, true},
        {"Strg+O with the alert Strg+S raised without a session",
         [](KeyPressRuleTest& t) {
             t.tap(Qt::ControlModifier | Qt::Key_S);
             EXPECT_TRUE(waitFor([&] { return t.alertOk() && t.alertOk()->hasActiveFocus(); }));
         },
         Qt::ControlModifier | Qt::Key_O, false},
        {"Strg+S in the review with an alert up",
         [&](KeyPressRuleTest& t) {
             t.toReview();
             alertUp(t);
         },
         Qt::ControlModifier | Qt::Key_S, false},
        {"Strg+Q with an alert up", alertUp, Qt::ControlModifier | Qt::Key_Q, false},
        {"Strg+O with the menu \"Datei\" open",
         [](KeyPressRuleTest& t) {
             QObject* menu = t.h->window->findChild<QObject*>(QStringLiteral("menu.file"));
             ASSERT_TRUE(menu);
             QMetaObject::invokeMethod(menu, "open");
             ASSERT_EVENTUALLY(menu->property("opened").toBool());
         },
         Qt::ControlModifier | Qt::Key_O, false},
        {"Strg+O in the audit window", [](KeyPressRuleTest& t) { ASSERT_TRUE(inTheAudit(t)); },
         Qt::ControlModifier | Qt::Key_O, true},
        {"Strg+O in the audit window while the main window shows an alert",
         [](KeyPressRuleTest& t) {
             ASSERT_TRUE(inTheAudit(t));
             t.vm().setAlertMessage(QStringLiteral("Eine Meldung."));
             ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == t.h->auditWindow());
         },
         Qt::ControlModifier | Qt::Key_O, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        fakes = FakeServices();
        make();
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get());
        row.bring(*this);
        if (HasFatalFailure())
            return;
        QCoreApplication::processEvents();
        const qsizetype dialogs = fakes.panels->requests().size();
        const int quits = h->quits;
        tap(row.key);
        QCoreApplication::processEvents();
        fakes.settle();
        EXPECT_EQ(fakes.panels->requests().size() - dialogs + (h->quits - quits), row.acts ? 1 : 0);
    }
}

// A decision whose save fails raises its alert while the photographer taps on at the review's
// rhythm, the keys on the dock's "Aussortieren" (the session folder's drive gone read-only): no tap
// closes it unread, and none decides again behind it. Tab moves the keys to "OK", where a tap
// closes it; Escape closes it at once.
TEST_F(KeyPressRuleTest, AnAlertNobodyAskedForOutlastsTheTapsOfTheReview)
{
    struct Row {
        const char* what;
        Qt::Key key;
        quint64 gap;  // from one tap to the next, in the events' own time
        bool closedWithEscape;
    };
    const Row rows[] = {
        {"Space tapped 0.4 s apart", Qt::Key_Space, 400, false},
        {"Space tapped 1 s apart", Qt::Key_Space, 1000, true},
        {"Return tapped 0.4 s apart", Qt::Key_Return, 400, true},
        {"Return tapped 1 s apart", Qt::Key_Return, 1000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        fakes = FakeServices();
        alerts = dismissals = auditRequests = screens = 0;
        toReview();
        fakes.store->autoRelease = false;
        openGate(vm());
        QQuickItem* dock = focused(*this, "review.dock.delete");
        ASSERT_TRUE(dock);
        watch();
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == dock->window());
        const auto tapAfter = [&](quint64 gap, QKeyCombination key) {
            clock += gap;
            send(QEvent::KeyPress, key, false, true);
            clock += 60;
            send(QEvent::KeyRelease, key, false, true);
            QCoreApplication::processEvents();
        };

        tapAfter(row.gap, row.key);
        ASSERT_EVENTUALLY(fakes.store->pendingCount() > 0);
        fakes.store->failNext();
        ASSERT_EVENTUALLY(alertOk("alert.body") && alertOk("alert.body")->hasActiveFocus());
        for (int i = 0; i < 6; ++i)
            tapAfter(row.gap, row.key);
        fakes.settle();
        EXPECT_EQ(alerts, 1);
        EXPECT_EQ(dismissals, 0) << "a tap closed the alert";
        EXPECT_EQ(fakes.store->appendsAsked.size(), 1) << "a tap decided again behind the alert";
        const QQuickItem* ring = alertOk("alert.body.focusRing");
        EXPECT_TRUE(ring && ring->isVisible()) << "no ring on the alert's message";

        if (row.closedWithEscape) {
            tapAfter(row.gap, Qt::Key_Escape);
        } else {
            tapAfter(row.gap, Qt::Key_Tab);
            ASSERT_EVENTUALLY(alertOk() && alertOk()->hasActiveFocus());
            EXPECT_EQ(dismissals, 0);
            tapAfter(row.gap, row.key);
        }
        ASSERT_EVENTUALLY(!vm().alertMessage());
        EXPECT_EQ(dismissals, 1);
        EXPECT_EQ(fakes.store->appendsAsked.size(), 1);
    }
}

// The last open motif decided with Space on the dock's "Behalten", the audit window opens by itself
// while the photographer taps on at the review's rhythm. Until the window system has mapped it and
// handed it the keys, a tap still reaches the main window, where it must decide nothing: the window
// is awaited. Once the window holds the keys, a tap is the window's. At every moment the last motif
// keeps its one journal line, and the window ends up shown.
TEST_F(KeyPressRuleTest, ATapAsTheAuditWindowAppearsByItselfDecidesNothing)
{
    enum class Moment { asked, mapped, holdingTheKeys };
    struct Row {
        const char* what;
        Moment moment;
        Qt::Key key;
    };
    const Row rows[] = {
        {"asked for, neither mapped nor holding the keys: Space", Moment::asked, Qt::Key_Space},
        {"asked for, neither mapped nor holding the keys: Return", Moment::asked, Qt::Key_Return},
        {"asked for, neither mapped nor holding the keys: Up", Moment::asked, Qt::Key_Up},
        {"mapped, the main window still holding the keys: Space", Moment::mapped, Qt::Key_Space},
        {"mapped, the main window still holding the keys: Down", Moment::mapped, Qt::Key_Down},
        {"mapped and holding the keys: Space", Moment::holdingTheKeys, Qt::Key_Space},
        {"mapped and holding the keys: Up", Moment::holdingTheKeys, Qt::Key_Up},
    };
    // Delivered as the window system hands it over at this moment, nothing queued before it
    // handled first: the window's own mapping and activation wait behind it.
    const auto tapNow = [this](Qt::Key key) {
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : key == Qt::Key_Return ? QStringLiteral("\r") : QString();
        QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
        const auto queuedAgain = qScopeGuard([] { QWindowSystemInterface::setSynchronousWindowSystemEvents(false); });
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            clock += type == QEvent::KeyPress ? 300 : 60;
            QWindowSystemInterface::handleExtendedKeyEvent(keys(), clock, type, key, Qt::NoModifier, 65, 0, 0, text,
                                                           false);
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        fakes = FakeServices();
        fakes.store->autoRelease = true;
        realKeys = true;
        toReview();
        openGate(vm());
        vm().classify(PhotoDecision::del);
        ASSERT_EVENTUALLY(!vm().isCommittingDecision());
        openGate(vm());
        QQuickItem* dock = focused(*this, "review.dock.keep");
        ASSERT_TRUE(dock);
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == h->window.get() && dock->hasActiveFocus());
        tap(Qt::Key_Space);
        ASSERT_EVENTUALLY(vm().openGroupCount() == 0 && !vm().isCommittingDecision());
        const qsizetype lines = fakes.store->appendsAsked.size();
        ASSERT_EQ(lines, 2);
        ASSERT_EQ(fakes.store->appendsAsked.last().event.decision, PhotoDecision::keep);

        fakes.scheduler->advance(820);
        QQuickWindow* audit = h->auditWindow();
        ASSERT_TRUE(audit && audit->isVisible());
        switch (row.moment) {
        case Moment::asked:
            break;
        case Moment::mapped:
            QWindowSystemInterface::handleExposeEvent<QWindowSystemInterface::SynchronousDelivery>(
                audit, QRect(QPoint(), audit->size()));
            ASSERT_TRUE(audit->isExposed());
            break;
        case Moment::holdingTheKeys:
            ASSERT_EVENTUALLY(audit->isExposed() && QGuiApplication::focusWindow() == audit);
            break;
        }
        ASSERT_EQ(QGuiApplication::focusWindow() == audit, row.moment == Moment::holdingTheKeys);
        if (row.moment != Moment::holdingTheKeys) {
            // The review as the tap finds it: the preview shown, the ring still on "Behalten".
            openGate(vm());
            ASSERT_TRUE(focused(*this, "review.dock.keep") == dock && dock->hasActiveFocus() && dock->isEnabled());
        }
        tapNow(row.key);
        ASSERT_EVENTUALLY(audit->isExposed() && QGuiApplication::focusWindow() == audit);
        fakes.settle();
        QCoreApplication::processEvents();

        EXPECT_EQ(fakes.store->appendsAsked.size(), lines) << "a tap decided again";
        EXPECT_EQ(vm().decision(vm().effectiveReviewGroups().size() - 1), PhotoDecision::keep);
        EXPECT_TRUE(vm().isReviewAuditPresented());
        EXPECT_TRUE(vm().reviewAuditRequestID().isEmpty()) << "asked for again";
        audit->close();
        ASSERT_EVENTUALLY(!vm().isReviewAuditPresented());
    }
    realKeys = false;
}

// A window that appears while a key is down (a file dialog over the window a button opened it
// from) takes nothing of that key: a held Space types no spaces into its name field, a Return held
// or let go there accepts nothing; a key pressed there once it is shown types and accepts as usual,
// a held Space typing on, a held Return accepting once. With the window's focus lost and regained
// while the key is down, the same.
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
            EXPECT_EQ(accepted.size(), 1);
        }
    }
}

// The record of held keys across a window focus change, with the key events an X server sends and
// the marks Qt's xcb plugin puts on them: a release is marked as a repeat when the server's press of
// the same key at the same time is already queued behind it, a press carries the mark of the release
// before it, and that mark outlasts a focus change. A key let go while another window had the focus
// sends no release here, so the next press of it comes at a new time, still marked: a new press
// all the same, it acts once. A key still held keeps repeating where it went down: its repeats act on
// no button, and type on in the field where it began; one that went down in another window types
// nothing here.
TEST(KeyPressFilter, AKeyLetGoWhileAnotherWindowHadTheFocusActsOnItsNextPress)
{
    KeyPressFilter filter;
    test::QmlScene scene(R"(
        Item {
            width: 300; height: 120
            property int clicks: 0
            PressableButton {
                objectName: "button"
                width: 100; height: 40
                Accessible.name: "OK"
                onClicked: parent.clicks += 1
                Text { text: "OK" }
            }
            TextInput { objectName: "field"; y: 60; width: 200; height: 40 }
        })",
                         {300, 120});
    ASSERT_TRUE(scene.root());
    QQuickWindow* window = scene.window();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QQuickItem* button = scene.find(QStringLiteral("button"));
    QQuickItem* field = scene.find(QStringLiteral("field"));

    enum Kind { press, release, out, in };
    struct Step {
        Kind kind;
        quint64 at = 0;
        bool marked = false;  // as the xcb plugin marks it
    };
    struct Row {
        const char* what;
        QQuickItem* target;
        QList<Step> steps;
        int clicks;
        QString typed = {};
    };
    const Row rows[] = {
        {"held on the button, let go in another window; back, one tap, marked as the last repeat",
         button,
         {{press, 1000}, {release, 1500, true}, {press, 1500, true}, {release, 1533, true}, {press, 1533, true},
          {out}, {in}, {press, 4000, true}, {release, 4060}},
         2},
        {"pressed on the button, let go in another window; back, one tap, unmarked",
         button,
         {{press, 1000}, {out}, {in}, {press, 4000}, {release, 4060}},
         2},
        {"held on the button across a focus change, repeats marked and split",
         button,
         {{press, 1000}, {out}, {in}, {release, 1500, true}, {press, 1500, true}, {release, 1533}, {press, 1533},
          {release, 1600}},
         1},
        {"held in the field across a focus change",
         field,
         {{press, 1000}, {release, 1500, true}, {press, 1500, true}, {out}, {in}, {release, 1533, true},
          {press, 1533, true}, {release, 1566}, {press, 1566}, {release, 1600}},
         0,
         QStringLiteral("    ")},
        {"pressed in another window, held as the focus comes to the field",
         field,
         {{in}, {release, 1500, true}, {press, 1500, true}, {release, 1533}, {press, 1533}, {release, 1600}},
         0,
         QString()},
    };
    quint64 base = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        scene.root()->setProperty("clicks", 0);
        field->setProperty("text", QString());
        row.target->forceActiveFocus(Qt::TabFocusReason);
        // Each row on a clock of its own, far from the last.
        base += 100000;
        for (const Step& step : row.steps) {
            if (step.kind == out || step.kind == in) {
                QFocusEvent event(step.kind == out ? QEvent::FocusOut : QEvent::FocusIn, Qt::ActiveWindowFocusReason);
                QCoreApplication::sendEvent(window, &event);
                continue;
            }
            QKeyEvent event(step.kind == press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier,
                            65, 0, 0, QStringLiteral(" "), step.marked);
            event.setTimestamp(base + step.at);
            QCoreApplication::sendEvent(window, &event);
        }
        EXPECT_EQ(scene.root()->property("clicks").toInt(), row.clicks);
        EXPECT_EQ(field->property("text").toString(), row.typed);
    }
}

// Return and Enter press the window's default action wherever the keyboard is, but in a text
// field, where they confirm the text: a name being typed never starts what the button does.
TEST(KeyPressFilter, ReturnPressesTheWindowsDefaultActionButNotInATextField)
{
    KeyPressFilter filter;
    test::QmlScene scene(R"(
        Item {
            width: 300; height: 160
            property int defaults: 0
            property int accepted: 0
            PressableButton {
                defaultAction: true
                width: 100; height: 40
                Accessible.name: "Los"
                onClicked: parent.defaults += 1
                Text { text: "Los" }
            }
            TextInput { objectName: "field"; y: 50; width: 200; height: 40; onAccepted: parent.accepted += 1 }
            Item { objectName: "elsewhere"; y: 100; width: 200; height: 40; activeFocusOnTab: true }
        })",
                         {300, 160});
    ASSERT_TRUE(scene.root());
    struct Row {
        const char* focus;
        Qt::Key key;
        int defaults;
        int accepted;
    };
    const Row rows[] = {
        {"field", Qt::Key_Return, 0, 1},
        {"field", Qt::Key_Enter, 0, 1},
        {"elsewhere", Qt::Key_Return, 1, 0},
        {"elsewhere", Qt::Key_Enter, 1, 0},
    };
    quint64 clock = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.focus) + (row.key == Qt::Key_Return ? ", Return" : ", Enter"));
        scene.root()->setProperty("defaults", 0);
        scene.root()->setProperty("accepted", 0);
        scene.find(QString::fromLatin1(row.focus))->forceActiveFocus(Qt::TabFocusReason);
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            clock += 500;
            QKeyEvent event(type, row.key, Qt::NoModifier, 36, 0, 0, QStringLiteral("\r"));
            event.setTimestamp(clock);
            QCoreApplication::sendEvent(scene.window(), &event);
        }
        EXPECT_EQ(scene.root()->property("defaults").toInt(), row.defaults);
        EXPECT_EQ(scene.root()->property("accepted").toInt(), row.accepted);
    }
}

// The rule for held keys holds for every item, whatever its QML spells: a key handler that compares
// the key through a variable or a function, one that acts on any key, a text input that acts when
// its editing ends, a text input with a key handler of its own each act once for a held Space,
// Return or Enter, as our own controls do; Space held in a text field types on. Our text field
// accepts a held Return once.
TEST(KeyPressFilter, AFormTheRuleDoesNotKnowActsOncePerHeldKey)
{
    KeyPressFilter filter;
    struct Row {
        const char* what;
        const char* form;
        Qt::Key key;
        int acted;
        QString typed = {};
    };
    const QString spaces(7, QLatin1Char(' '));
    const Row rows[] = {
        {"a key handler comparing through a variable",
         "Item { property int pressKey: Qt.Key_Space\n Keys.onPressed: event => { if (event.key === pressKey) acted += 1 } }",
         Qt::Key_Space, 1},
        {"a key handler comparing through a function",
         "Item { function presses(key) { return key === Qt.Key_Return }\n"
         " Keys.onPressed: event => { if (presses(event.key)) acted += 1 } }",
         Qt::Key_Return, 1},
        {"a key handler acting on any key, Enter", "Item { Keys.onPressed: acted += 1 }", Qt::Key_Enter, 1},
        {"a key handler acting on any key, Space", "Item { Keys.onPressed: acted += 1 }", Qt::Key_Space, 1},
        {"a text input acting when its editing ends, Return", "TextInput { onEditingFinished: acted += 1 }",
         Qt::Key_Return, 1},
        {"a text input acting when its editing ends, Space typed", "TextInput { onEditingFinished: acted += 1 }",
         Qt::Key_Space, 0, spaces},
        {"our text field, Return", "BasicTextField { onAccepted: acted += 1 }", Qt::Key_Return, 1},
        {"our text field, Space typed", "BasicTextField { onAccepted: acted += 1 }", Qt::Key_Space, 0, spaces},
        {"a text input with a key handler of its own, Space", "TextInput { Keys.onPressed: acted += 1 }",
         Qt::Key_Space, 1, QStringLiteral(" ")},
        {"our text field with Escape of its own, Space typed", "BasicTextField { Keys.onEscapePressed: acted += 1 }",
         Qt::Key_Space, 0, spaces},
    };
    quint64 clock = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::QmlScene scene(QByteArray("Item { width: 300; height: 60\n property int acted: 0\n") + row.form + "\n}",
                             {300, 60});
        ASSERT_TRUE(scene.root());
        QQuickItem* form = scene.root()->childItems().value(0);
        ASSERT_TRUE(form);
        form->setSize({300, 60});
        form->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(form->hasActiveFocus());
        const auto send = [&](QEvent::Type type, bool marked, bool split) {
            const QString text = row.key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
            QKeyEvent event(type, row.key, row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                            split ? 65 : 0, 0, 0, text, marked);
            event.setTimestamp(clock);
            QCoreApplication::sendEvent(scene.window(), &event);
        };
        clock += 5000;
        send(QEvent::KeyPress, false, true);
        for (int i = 0; i < 6; ++i) {
            clock += 33;
            const bool split = i % 2 == 1;
            send(QEvent::KeyRelease, !split, split);
            send(QEvent::KeyPress, !split, split);
        }
        clock += 40;
        send(QEvent::KeyRelease, false, true);
        EXPECT_EQ(scene.root()->property("acted").toInt(), row.acted);
        if (form->property("text").isValid()) {
            EXPECT_EQ(form->property("text").toString(), row.typed);
        }
    }
}

// Every way of pressing refuses a control that cannot be reached now: disabled, hidden, beneath an
// open modal popup (an alert, here one that leaves the keys where they were) or an open menu, or in
// a window that a modal window (a file dialog) blocks; the control inside that popup is pressed. A
// press steps a check box's state and then clicks it, the accessibility "Toggle" as "Press";
// "SetFocus" moves the keys there with the ring, as Tab would, no more. A refused control offers no
// accessibility action, so the assistive tool's press or GrabFocus answers failure. An item without
// the rule refuses the same way: the accessibility press it answers in QML, its own key handler, and
// an application's shortcut declared in it.
TEST(PressRuleReach, APressReachesOnlyAControlThatCanBeReached)
{
    KeyPressFilter filter;
    test::QmlScene scene(R"(
        import QtQuick.Controls.Basic
        Item {
            id: root
            width: 300; height: 200
            property int clicks: 0
            property int plainPresses: 0
            BasicCheckBox { objectName: "box"; width: 100; height: 30; indicator: null; onClicked: parent.clicks += 1 }
            Item {
                objectName: "plain"; y: 40; width: 100; height: 30
                Accessible.role: Accessible.Button
                Accessible.name: "Los"
                Accessible.onPressAction: parent.plainPresses += 1
                Keys.onPressed: parent.plainPresses += 1
                Shortcut {
                    sequences: ["Ctrl+K"]
                    context: Qt.ApplicationShortcut
                    onActivated: root.plainPresses += 1
                }
            }
            Menu {
                id: menu
                objectName: "menu"
                Action { text: "Eins" }
            }
            Item { objectName: "elsewhere"; y: 100; width: 10; height: 10; activeFocusOnTab: true }
            Popup {
                id: popup
                objectName: "popup"
                modal: true
                width: 200; height: 80
                property int clicks: 0
                BasicCheckBox {
                    objectName: "inPopup"; width: 100; height: 30; indicator: null; onClicked: popup.clicks += 1
                }
            }
        })",
                         {300, 200});
    ASSERT_TRUE(scene.root());
    QQuickItem* box = scene.find(QStringLiteral("box"));
    QQuickItem* plain = scene.find(QStringLiteral("plain"));
    QQuickItem* elsewhere = scene.find(QStringLiteral("elsewhere"));
    QObject* popup = scene.root()->findChild<QObject*>(QStringLiteral("popup"));
    QObject* menu = scene.root()->findChild<QObject*>(QStringLiteral("menu"));
    ASSERT_TRUE(box && plain && elsewhere && popup && menu);
    scene.window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window()));
    QQuickItem* inPopup = popup->findChild<QQuickItem*>(QStringLiteral("inPopup"));
    ASSERT_TRUE(inPopup);
    QWindow dialog;
    dialog.setModality(Qt::ApplicationModal);
    dialog.setTransientParent(scene.window());
    dialog.resize(100, 50);
    // As when a screen reader starts listening: Qt's controls take part in accessibility only then.
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });

    enum class Way { press, accessiblePress, toggle, setFocus, plainPress, keyHandler, shortcut };
    const std::pair<Way, const char*> ways[] = {{Way::press, "PressRule::press"},
                                                {Way::accessiblePress, "the accessibility \"Press\""},
                                                {Way::toggle, "the accessibility \"Toggle\""},
                                                {Way::setFocus, "the accessibility \"SetFocus\""},
                                                {Way::plainPress, "\"Press\" on an item without the rule"},
                                                {Way::keyHandler, "a key handler of its own, the keys on it"},
                                                {Way::shortcut, "an application's shortcut declared in it"}};
    const auto plainWay = [](Way way) { return way == Way::plainPress || way == Way::keyHandler || way == Way::shortcut; };
    quint64 clock = 1000;
    const auto tapKey = [&](QKeyCombination key) {
        QWindow* window = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : scene.window();
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            clock += 100;
            QWindowSystemInterface::handleExtendedKeyEvent(window, clock, type, key.key(), key.keyboardModifiers(), 45,
                                                           0, 0, QString(), false);
            QWindowSystemInterface::flushWindowSystemEvents();
        }
    };
    struct Row {
        const char* what;
        // What the row does to the item it presses, and undoes after.
        std::function<void(QQuickItem*)> bring;
        std::function<void(QQuickItem*)> undo;
        bool inPopup;
        bool reached;
    };
    const auto openPopup = [popup](QQuickItem*) { QMetaObject::invokeMethod(popup, "open"); };
    const auto closePopup = [popup](QQuickItem*) { QMetaObject::invokeMethod(popup, "close"); };
    const Row rows[] = {
        {"enabled and shown", [](QQuickItem*) {}, [](QQuickItem*) {}, false, true},
        {"disabled", [](QQuickItem* item) { item->setEnabled(false); },
         [](QQuickItem* item) { item->setEnabled(true); }, false, false},
        {"hidden", [](QQuickItem* item) { item->setVisible(false); }, [](QQuickItem* item) { item->setVisible(true); },
         false, false},
        {"beneath an open modal popup", openPopup, closePopup, false, false},
        {"beneath an open menu", [&](QQuickItem*) { QMetaObject::invokeMethod(menu, "open"); },
         [&](QQuickItem*) { QMetaObject::invokeMethod(menu, "close"); }, false, false},
        {"inside the open modal popup", openPopup, closePopup, true, true},
        {"in a window a modal window blocks", [&](QQuickItem*) { dialog.show(); }, [&](QQuickItem*) { dialog.hide(); },
         false, false},
    };
    for (const Row& row : rows) {
        for (const auto& [way, wayName] : ways) {
            if (plainWay(way) && row.inPopup)
                continue;
            SCOPED_TRACE(std::string(row.what) + ", " + wayName);
            QQuickItem* control = plainWay(way) ? plain : row.inPopup ? inPopup : box;
            QObject* counter = row.inPopup ? popup : scene.root();
            const char* const count = plainWay(way) ? "plainPresses" : "clicks";
            if (way == Way::keyHandler)
                plain->forceActiveFocus(Qt::TabFocusReason);
            row.bring(control);
            QCoreApplication::processEvents();
            if (way == Way::setFocus)
                (row.inPopup ? static_cast<QQuickItem*>(control->parentItem()) : elsewhere)->forceActiveFocus();
            ASSERT_FALSE(way == Way::setFocus && control->hasActiveFocus());
            const bool checked = control->property("checked").toBool();
            const int before = counter->property(count).toInt();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_TRUE(accessible && accessible->actionInterface());
            QAccessibleActionInterface* actions = accessible->actionInterface();
            const QStringList names = actions->actionNames();
            switch (way) {
            case Way::press: EXPECT_EQ(PressRule::of(control)->press(), row.reached); break;
            case Way::accessiblePress:
            case Way::plainPress:
                EXPECT_EQ(names.contains(QAccessibleActionInterface::pressAction()), row.reached);
                actions->doAction(QAccessibleActionInterface::pressAction());
                break;
            case Way::toggle:
                EXPECT_EQ(names.contains(QAccessibleActionInterface::toggleAction()), row.reached);
                actions->doAction(QAccessibleActionInterface::toggleAction());
                break;
            case Way::setFocus:
                // Qt offers it beside "Press" on a control that takes the keys (the AT-SPI bridge's
                // GrabFocus goes through it).
                EXPECT_EQ(names.contains(QAccessibleActionInterface::setFocusAction()), row.reached);
                actions->doAction(QAccessibleActionInterface::setFocusAction());
                break;
            case Way::keyHandler: tapKey(Qt::Key_K); break;
            case Way::shortcut: tapKey(Qt::ControlModifier | Qt::Key_K); break;
            }
            QCoreApplication::processEvents();
            const bool pressed = way != Way::setFocus && row.reached;
            EXPECT_EQ(control->property("checked").toBool(), pressed && !plainWay(way) ? !checked : checked);
            EXPECT_EQ(counter->property(count).toInt(), before + (pressed ? 1 : 0));
            if (way == Way::setFocus) {
                EXPECT_EQ(control->hasActiveFocus(), row.reached);
                // Return would press it now: the ring shows it.
                EXPECT_EQ(control->property("visualFocus").toBool(), row.reached);
            }
            row.undo(control);
            QCoreApplication::processEvents();
        }
    }
}

// The record of held keys tells a repeat from a new press by the events alone: a release and a
// press of one key at one server time are a repeat's pair, but only once the key has been down for
// a moment (a press, release and press within one millisecond are two synthetic clicks), or when
// its press was never seen; Qt's mark on a press alone is not taken.
TEST(HeldKeys, ARepeatIsAPairAfterTheKeyWentDown)
{
    enum Kind { press, release, focus };
    struct Step {
        Kind kind;
        quint64 at = 0;
        bool marked = false;
        bool fromWindowSystem = true;
    };
    struct Row {
        const char* what;
        QList<Step> steps;  // the last is a press
        bool repeat;
    };
    const Row rows[] = {
        {"a fresh press", {{press, 1000}}, false},
        {"held: a pair at one server time", {{press, 1000}, {release, 1500}, {press, 1500}}, true},
        {"held: a marked pair", {{press, 1000}, {release, 1500, true}, {press, 1533, true}}, true},
        {"a press while the key is down", {{press, 1000}, {press, 1500}}, true},
        {"a synthetic click's twin in the millisecond it went down",
         {{press, 1000}, {release, 1000}, {press, 1000}},
         false},
        {"a pair whose press was never seen", {{release, 1500}, {press, 1500}}, true},
        {"a new press after a release", {{press, 1000}, {release, 1060}, {press, 1500}}, false},
        {"a press marked as a repeat, after a release at another time",
         {{press, 1000}, {release, 1060}, {press, 4000, true}},
         false},
        {"a pair made inside the application, unmarked",
         {{press, 1000}, {release, 1500, false, false}, {press, 1500, false, false}},
         false},
        {"held across a focus change, then pressed alone", {{press, 1000}, {focus}, {press, 4000, true}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HeldKeys keys;
        bool repeat = false;
        for (const Step& step : row.steps) {
            const HeldKeys::Event event{Qt::Key_Space, step.at, step.marked, step.fromWindowSystem};
            if (step.kind == press)
                repeat = keys.press(event);
            else if (step.kind == release)
                keys.release(event);
            else
                keys.focusChanged();
        }
        EXPECT_EQ(repeat, row.repeat);
    }
}
