// The keys that press a control, the shortcuts and Escape, on the real window: a press acts once,
// where it began, and nothing that appears while a key is down (the audit window, an alert, a
// dialog's window) takes that key. The keys come as the window system hands them over, shortcut
// override first.
#include "ScreenStates.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/shell/KeyPressFilter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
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
    {"the consent box of the trash confirmation",
     [](KeyPressRuleTest& t) { return onTheTrashConfirmation(t, "trash.consent"); }},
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

                EXPECT_EQ(actions() + (toggledSpy ? int(toggledSpy->size()) : 0), before + target.actions)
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

// The alert's own keys and the application's shortcuts: one alert closed, one dialog opened, one
// request to quit per press; an alert that appears while the key is down stays.
TEST_F(KeyPressRuleTest, AnAlertAndAShortcutTakeOnePressOnce)
{
    const char* const names[] = {"the alert's \"OK\"", "Escape on an alert", "Strg+S (a dialog)", "Strg+O (a dialog)",
                                 "Strg+Q (a request to quit)"};
    pressEach(names, int(std::size(names)));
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
