// The main window on the view model with fake services (offscreen, software renderer): the route
// switch and its cross-fade, the menu and its keys, the alert, the audit window, the window's life.
#include "MainWindowHarness.h"
#include "UiTestSupport.h"
#include "photo/PhotoPreviewLoader.h"
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/shell/UiSetup.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavelin;
using tavelin::test::MainWindowHarness;
using Route = TavelinViewModel::Route;

namespace {

// Both paths lie in /p/Urlaub, the folder under which the tests register this list with the fake
// folders.
QList<PhotoItem> twoJpegs()
{
    return {test::photoItem(QStringLiteral("/p/Urlaub/IMG_1.JPG")), test::photoItem(QStringLiteral("/p/Urlaub/IMG_2.JPG"))};
}

// The alert is looked up as a child object of the window, not in the item tree. One that is not
// found counts as hidden, which is why the tests wait for it to be shown before they wait for it
// to go.
bool alertShown(const MainWindowHarness& harness)
{
    QObject* alert = harness.window->findChild<QObject*>(QStringLiteral("alert"));
    return alert && alert->property("visible").toBool();
}

// A label that is not found gives an empty text, so a comparison with the expected message fails
// instead of crashing.
QString alertText(const MainWindowHarness& harness)
{
    QQuickItem* message = harness.find(QStringLiteral("alert.message"));
    return message ? message->property("text").toString() : QString();
}

// Every route's screen by its objectName, once each.
QStringList screensShown(const MainWindowHarness& harness)
{
    // The names are tried in a fixed order, so the result compares with == whatever the order of
    // the items. During a cross-fade it holds two names.
    QStringList shown;
    for (const char* route : {"welcome", "scanning", "setup", "reviewing", "confirmation", "trashStaging",
                              "trashConfirmation", "executing", "completed"})
        if (harness.find(QStringLiteral("route.") + QLatin1String(route)))
            shown.append(QLatin1String(route));
    return shown;
}

}  // namespace

TEST(MainWindowRoutes, EveryRouteHasItsScreenAndTakesWhatTheRouteTableGives)
{
    // The name and the screen are separate columns because they do not map one to one:
    // trashStaging and executing both use ExecutionScreen.
    struct Row {
        Route route;
        const char* name;
        const char* screen;
    };
    const Row rows[] = {
        {Route::Welcome, "welcome", "WelcomeScreen"},
        {Route::Scanning, "scanning", "ScanningScreen"},
        {Route::Setup, "setup", "SetupScreen"},
        {Route::Reviewing, "reviewing", "ReviewScreen"},
        {Route::Confirmation, "confirmation", "ConfirmationScreen"},
        {Route::TrashStaging, "trashStaging", "ExecutionScreen"},
        {Route::TrashConfirmation, "trashConfirmation", "TrashConfirmationScreen"},
        {Route::Executing, "executing", "ExecutionScreen"},
        {Route::Completed, "completed", "CompletedScreen"},
    };
    // Each screen file exists and takes what the route table gives it (a missing or extra
    // property is an error or a warning, and every warning fails the test).
    QQmlEngine engine;
    // The engine must be prepared before the loop makes its first component from it. No window is
    // needed, as the screens are only created, not shown.
    UiSetup::prepareEngine(engine);
    test::FakeServices fakes;
    TavelinViewModel viewModel(fakes.services());
    PreviewPipeline pipeline(std::nullopt);
    MainWindowController controller(pipeline);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MainWindowController::routeName(row.route), QLatin1String(row.name));
        EXPECT_EQ(MainWindowController::screenName(row.route), QLatin1String(row.screen));
        QQmlComponent component(&engine, QUrl(MainWindowController::screenSource(row.route)));
        QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(&viewModel)}};
        // Scanning and reviewing each need one property more than the view model; it is added only
        // for its own route, since the other screens do not declare it.
        if (row.route == Route::Scanning)
            properties.insert(QStringLiteral("sourceName"), QStringLiteral("Fotoordner"));
        if (row.route == Route::Reviewing)
            properties.insert(QStringLiteral("stage"), QVariant::fromValue<QObject*>(controller.stage()));
        // Initial properties are set before the creation completes, so a required property counts
        // as given. Assigning it to the finished object would come too late.
        std::unique_ptr<QObject> screen(component.createWithInitialProperties(properties));
        EXPECT_TRUE(screen) << component.errorString().toStdString();
    }
}

// Walks the route by clicks alone, from choosing a folder over the scan and the setup to the
// review, and checks at each stop that exactly one screen is left.
TEST(MainWindowRoutes, PlaceholdersLeadFromTheWelcomeScreenIntoTheReview)
{
    // The held scan keeps the scanning route in place until the gate opens below; otherwise it
    // could be over before the test has looked at it.
    MainWindowHarness harness(true, nullptr, /*holdScans=*/true);
    harness.fakes.folders->insert(QStringLiteral("/p/Urlaub"), twoJpegs());
    harness.fakes.store->autoRelease = true;
    // The panel's answer has to be ready before the click, because the click is what asks for a
    // folder.
    harness.fakes.panels->answer(QStringLiteral("/p/Urlaub"));
    EXPECT_EQ(screensShown(harness), QStringList{QStringLiteral("welcome")});

    harness.click(harness.find(QStringLiteral("welcome.chooseSource")));
    ASSERT_EVENTUALLY((screensShown(harness)) == (QStringList{QStringLiteral("scanning")}));
    QQuickItem* scanning = harness.find(QStringLiteral("route.scanning"));
    // The screen gets the folder's last path component: "/p/Urlaub" becomes "Urlaub".
    EXPECT_EQ(scanning->property("sourceName").toString(), QStringLiteral("Urlaub"));

    harness.fakes.scanGate->open();
    ASSERT_EVENTUALLY((screensShown(harness)) == (QStringList{QStringLiteral("setup")}));
    QQuickItem* start = harness.find(QStringLiteral("setup.start"));
    harness.click(harness.find(QStringLiteral("setup.mode.safeCopy")));
    // The start button becomes usable only after a mode is chosen. A disabled item takes no mouse
    // clicks, so clicking earlier would leave the test waiting for the review in vain.
    ASSERT_EVENTUALLY(start->isEnabled());
    harness.click(start);
    ASSERT_EVENTUALLY((screensShown(harness)) == (QStringList{QStringLiteral("reviewing")}));
}

// Samples both screens on every frame of the fade and then looks for at least one frame in the
// middle of it.
TEST(MainWindowRoutes, RouteChangeCrossFadesWithTheLeavingScreenDisabled)
{
    MainWindowHarness harness(/*reduceMotion=*/false, nullptr, /*holdScans=*/true);
    harness.fakes.folders->insert(QStringLiteral("/p/Urlaub"), twoJpegs());

    struct Frame {
        // -1 lies outside the opacity range of 0 to 1, so a value that was never filled in cannot
        // pass for a fade.
        qreal oldOpacity = -1;
        qreal newOpacity = -1;
        bool oldEnabled = true;
    };
    QList<Frame> frames;
    // Connected before the load, so that the first frames of the fade are not missed. The lambda
    // refers to locals that go before the harness does; the harness's destructor cuts the
    // connections that have the window as context before it draws its last frame.
    QObject::connect(harness.window.get(), &QQuickWindow::afterAnimating, harness.window.get(), [&] {
        QQuickItem* old = harness.find(QStringLiteral("route.welcome"));
        QQuickItem* next = harness.find(QStringLiteral("route.scanning"));
        // The fade is applied to each screen's parent item, so the opacity is read there.
        // isEnabled() on the screen itself also reflects a disabled ancestor.
        if (old && next)
            frames.append({old->parentItem()->opacity(), next->parentItem()->opacity(), old->isEnabled()});
    });
    harness.viewModel->load(QStringLiteral("/p/Urlaub"));
    // While the fade runs the list holds both names, so this wait ends only once the leaving
    // screen is gone.
    ASSERT_EVENTUALLY((screensShown(harness)) == (QStringList{QStringLiteral("scanning")}));
    EXPECT_EQ(harness.find(QStringLiteral("route.scanning"))->parentItem()->opacity(), 1.0);
    // One frame with both opacities strictly between 0 and 1 is enough, as the number of frames
    // depends on the machine: 0.4 and 0.6 with the old screen disabled counts, 1 and 0 does not.
    const bool midFade = std::any_of(frames.cbegin(), frames.cend(), [](const Frame& frame) {
        return frame.oldOpacity > 0 && frame.oldOpacity < 1 && frame.newOpacity > 0 && frame.newOpacity < 1 &&
               !frame.oldEnabled;
    });
    EXPECT_TRUE(midFade) << "frames with both screens: " << frames.size();
    // The held scan is let go and settled here, so that it is not still waiting at the gate when
    // the harness is taken down.
    harness.fakes.scanGate->open();
    harness.fakes.settle();
}

// The counterpart of the cross-fade test: no frame may show the old screen, neither alone nor
// beside the new one.
TEST(MainWindowRoutes, WithReduceMotionTheNewScreenReplacesTheOldInTheSameTurn)
{
    MainWindowHarness harness(/*reduceMotion=*/true, nullptr, /*holdScans=*/true);
    harness.fakes.folders->insert(QStringLiteral("/p/Urlaub"), twoJpegs());
    QList<QStringList> frames;
    QObject::connect(harness.window.get(), &QQuickWindow::afterAnimating, harness.window.get(),
                     [&] { frames.append(screensShown(harness)); });

    harness.viewModel->load(QStringLiteral("/p/Urlaub"));
    // Deliberately checked without waiting: the switch has to be complete when load() returns,
    // before the event loop runs again.
    EXPECT_EQ(screensShown(harness), QStringList{QStringLiteral("scanning")});
    EXPECT_EQ(harness.find(QStringLiteral("route.scanning"))->parentItem()->opacity(), 1.0);
    // Asks for a frame explicitly, as the checks below need at least one.
    harness.window->update();
    // Must come before the loop, which would pass without checking anything if no frame had been
    // recorded.
    ASSERT_EVENTUALLY(!frames.isEmpty());
    for (const QStringList& frame : frames)
        EXPECT_EQ(frame, QStringList{QStringLiteral("scanning")});
    // As in the cross-fade test, the scan must not be left waiting at its gate.
    harness.fakes.scanGate->open();
    harness.fakes.settle();
}

// Saves twice without a session. The same message has to appear both times, and each way of
// closing the alert, Escape and then the OK button, has to clear it in the view model.
TEST(MainWindowMenu, SaveKeyAsksOnceAndShowsTheViewModelsMessageEachTime)
{
    MainWindowHarness harness;
    QSignalSpy saves(harness.controller->sessionCommands(), &SessionCommands::saveSessionRequested);

    QTest::keyClick(harness.window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves.count(), 1);
    ASSERT_EVENTUALLY(alertShown(harness));
    EXPECT_EQ(alertText(harness), QStringLiteral("Es ist noch keine Sitzung vorhanden."));

    QTest::keyClick(harness.window.get(), Qt::Key_Escape);
    ASSERT_EVENTUALLY(!alertShown(harness));
    // Hiding the alert is not enough. The next save sets the very same text, which is a change,
    // and so a reason to show the alert again, only if the message was cleared in between.
    EXPECT_FALSE(harness.viewModel->alertMessage().has_value());

    QTest::keyClick(harness.window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EVENTUALLY(alertShown(harness));
    EXPECT_EQ(saves.count(), 2);
    harness.click(harness.find(QStringLiteral("alert.ok")));
    ASSERT_EVENTUALLY(!alertShown(harness));
    EXPECT_FALSE(harness.viewModel->alertMessage().has_value());
}

TEST(MainWindowMenu, FileMenuOffersTheSessionCommandsAndQuitOnly)
{
    MainWindowHarness harness;
    QSignalSpy saves(harness.controller->sessionCommands(), &SessionCommands::saveSessionRequested);
    QObject* menu = harness.window->findChild<QObject*>(QStringLiteral("menu.file"));
    ASSERT_TRUE(menu);
    // The ampersand marks D as the mnemonic, which is why Alt+D opens the menu below.
    EXPECT_EQ(menu->property("title").toString(), QStringLiteral("&Datei"));

    // Alt+D opens it.
    QTest::keyClick(harness.window.get(), Qt::Key_D, Qt::AltModifier);
    ASSERT_EVENTUALLY(menu->property("opened").toBool());
    // The titles contain an ellipsis, a character beyond Latin-1, so they are read with fromUtf8
    // while the plain object names can use QLatin1String.
    const QPair<const char*, const char*> items[] = {
        {"menu.saveSession", "Sitzung sichern \u2026"},
        {"menu.loadSession", "Sitzung laden \u2026"},
        {"menu.quit", "Beenden"},
    };
    for (const auto& [name, title] : items) {
        QQuickItem* item = harness.find(QLatin1String(name));
        ASSERT_TRUE(item) << name;
        EXPECT_EQ(item->property("text").toString(), QString::fromUtf8(title));
    }
    // The count rules out any entry beyond the ones looked up above.
    EXPECT_EQ(menu->property("count").toInt(), 4);  // the three commands and a separator

    // Choosing the entry has to lead to the same request and the same alert as the key does.
    harness.click(harness.find(QStringLiteral("menu.saveSession")));
    EXPECT_EQ(saves.count(), 1);
    ASSERT_EVENTUALLY(alertShown(harness));
}

TEST(MainWindowMenu, TheBarAndItsMenuTakeTheAppearancesColours)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        // Set before the harness is built, so that the window is created in this appearance and
        // does not have to change over.
        Appearance::instance()->setDarkOverride(dark);
        MainWindowHarness harness;
        const QColor chrome = Appearance::colorsFor(dark).chrome;
        QQuickItem* bar = harness.find(QStringLiteral("menuBar"));
        ASSERT_TRUE(bar);
        QQuickItem* title = nullptr;
        // itemAt is called by name through the meta-object; title stays null if the call fails,
        // which the next check catches.
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, 0));
        ASSERT_TRUE(title);
        // Grabbed before the menu is opened, so that no popup covers the bar or its title.
        const QImage image = harness.window->grabWindow();
        // The grabbed image is measured in device pixels, the items in logical ones. With a ratio
        // of 2 the scene point (10, 5) is the image pixel (20, 10).
        const qreal ratio = image.devicePixelRatio();
        const auto pixel = [&](QQuickItem* item, QPointF at) {
            return image.pixelColor((item->mapToScene(at) * ratio).toPoint());
        };
        // The bar beyond its one title, and the letters of "Datei": dark on light, light on dark.
        EXPECT_TRUE(test::colorNear(pixel(bar, {bar->width() - 10, bar->height() / 2}), chrome));
        // Starts at the end opposite to the one searched for: in dark mode the lightest pixel is
        // wanted, so it climbs from 0; in light mode the darkest is wanted, so it falls from 255.
        int extreme = dark ? 0 : 255;
        // Every logical pixel of the title is tried, because where the letters fall depends on the
        // font.
        for (int y = 0; y < int(title->height()); ++y)
            for (int x = 0; x < int(title->width()); ++x) {
                const int lightness = pixel(title, QPointF(x, y)).lightness();
                extreme = dark ? std::max(extreme, lightness) : std::min(extreme, lightness);
            }
        // Smoothed letters need not contain their pure colour, so a bound is checked and not an
        // exact value: a lightest pixel of 200 passes in dark mode, a darkest one of 120 fails in
        // light mode.
        EXPECT_TRUE(dark ? extreme > 170 : extreme < 80) << extreme;

        QObject* menu = harness.window->findChild<QObject*>(QStringLiteral("menu.file"));
        ASSERT_TRUE(menu);
        QTest::keyClick(harness.window.get(), Qt::Key_D, Qt::AltModifier);
        ASSERT_EVENTUALLY(menu->property("opened").toBool());
        auto* background = menu->property("background").value<QQuickItem*>();
        ASSERT_TRUE(background);
        EXPECT_EQ(background->property("color").value<QColor>(), chrome);
        QQuickItem* quit = harness.find(QStringLiteral("menu.quit"));
        ASSERT_TRUE(quit);
        QQuickItem* quitText = nullptr;
        // The label inside the entry has no object name, so it is recognised by its text together
        // with a colour property, which a plain container lacks.
        for (QQuickItem* child : quit->findChildren<QQuickItem*>())
            if (child->property("text").toString() == QStringLiteral("Beenden") && child->property("color").isValid())
                quitText = child;
        ASSERT_TRUE(quitText);
        // Comparing rgba() means comparing at 8 bits a channel; QColor's own == would also see
        // finer differences between two ways of storing the same colour.
        EXPECT_EQ(quitText->property("color").value<QColor>().rgba(), Appearance::colorsFor(dark).primary.rgba());
    }
    // The override sits on the shared instance and was last set to dark, so the tests after this
    // one would inherit it.
    Appearance::instance()->setDarkOverride(std::nullopt);
}

// Asks Qt's accessibility interfaces, as a screen reader does, about the title in the bar, the
// open menu and one of its entries.
TEST(MainWindowMenu, TheTitleAndItsOpenMenuTellTheirRoleAndName)
{
    MainWindowHarness harness;
    QQuickItem* bar = harness.find(QStringLiteral("menuBar"));
    QObject* menu = harness.window->findChild<QObject*>(QStringLiteral("menu.file"));
    ASSERT_TRUE(bar && menu);
    QQuickItem* title = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, 0));
    ASSERT_TRUE(title);
    QTest::keyClick(harness.window.get(), Qt::Key_D, Qt::AltModifier);
    ASSERT_EVENTUALLY(menu->property("opened").toBool());
    // The open menu is the item Qt shows it in, the one its background lies on.
    auto* background = menu->property("background").value<QQuickItem*>();
    ASSERT_TRUE(background && background->parentItem());
    // As when a screen reader starts listening: Qt's controls take part in accessibility only then.
    QAccessible::setActive(true);
    // A failed ASSERT returns from the test early; the guard switches accessibility off again on
    // that path too.
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });

    struct Row {
        const char* what;
        QQuickItem* item;
        QAccessible::Role role;
        const char* name;
    };
    // The expected name is "Datei" without the ampersand of the title property, which is a
    // mnemonic mark and not something to be read out.
    const Row rows[] = {
        {"its title", title, QAccessible::MenuItem, "Datei"},
        {"the open menu", background->parentItem(), QAccessible::PopupMenu, "Datei"},
        {"an item of the menu", harness.find(QStringLiteral("menu.saveSession")), QAccessible::MenuItem,
         "Sitzung sichern \u2026"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A lookup in the table may have given null, so each item is checked here, where the trace
        // says which one it was.
        ASSERT_TRUE(row.item);
        // Qt keeps the interface in its own cache, so it is not deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row.item);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), row.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(row.name));
    }
}

TEST(MainWindowMenu, OpenKeyWorksWhileTheAuditWindowHasTheFocus)
{
    MainWindowHarness harness;
    QSignalSpy loads(harness.controller->sessionCommands(), &SessionCommands::loadSessionRequested);
    test::WarningCapture offscreenRaise;  // the offscreen platform cannot raise a window and says so
    // Emitting the controller's signal directly opens the audit window without a review having to
    // be set up first.
    emit harness.controller->auditWindowRequested();
    QQuickWindow* audit = harness.auditWindow();
    ASSERT_TRUE(audit);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(audit));

    // The key goes to the audit window, not to the main one. The count has to rise by exactly one
    // for each press, so the command may neither be missed nor run once for each window.
    QTest::keyClick(audit, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(loads.count(), 1);
    QTest::keyClick(audit, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(loads.count(), 2);
}

TEST(MainWindowAlert, EachMessageShowsLiterallyAndANewOneReplacesTheShownText)
{
    MainWindowHarness harness;
    // The text holds tags and an ampersand, which have to reach the label unchanged.
    harness.viewModel->setAlertMessage(QStringLiteral("Erste <b>Meldung</b> & mehr"));
    ASSERT_EVENTUALLY(alertShown(harness));
    EXPECT_EQ(alertText(harness), QStringLiteral("Erste <b>Meldung</b> & mehr"));
    harness.viewModel->setAlertMessage(QStringLiteral("Zweite Meldung"));
    // No waiting here: the alert is already open and its label has to follow the view model at
    // once.
    EXPECT_EQ(alertText(harness), QStringLiteral("Zweite Meldung"));
    // A single OK has to be enough. The first message was replaced and not queued, so it must not
    // come back after the second.
    harness.click(harness.find(QStringLiteral("alert.ok")));
    ASSERT_EVENTUALLY(!alertShown(harness));
    EXPECT_FALSE(harness.viewModel->alertMessage().has_value());

    // After being closed the alert must still open for a later message.
    harness.viewModel->setAlertMessage(QStringLiteral("Dritte Meldung"));
    ASSERT_EVENTUALLY(alertShown(harness));
    EXPECT_EQ(alertText(harness), QStringLiteral("Dritte Meldung"));
}

// Follows one audit window through request, display, focus, closing and a second request. The
// point is the gap between being visible and being presented, which the view model may bridge only
// once the window has the keyboard.
TEST(MainWindowAudit, ARequestOpensOneWindowPresentedOnceItHoldsTheKeysAndIsConsumed)
{
    MainWindowHarness harness;
    // With a single photo, one decision settles the whole review.
    harness.fakes.folders->insert(QStringLiteral("/p/Urlaub"), {test::photoItem(QStringLiteral("/p/Urlaub/IMG_1.JPG"))});
    harness.fakes.store->autoRelease = true;
    test::startReview(*harness.viewModel, QStringLiteral("/p/Urlaub"));
    ASSERT_EQ(harness.viewModel->route(), AppRoute::reviewing);
    test::openGate(*harness.viewModel);
    harness.viewModel->classify(PhotoDecision::keep);
    // The decision is committed asynchronously; the audit is requested only once that has
    // finished.
    ASSERT_TRUE(test::waitFor([&] { return !harness.viewModel->isCommittingDecision(); }));

    // Not presented while the window is only asked for: the main window keeps the keys until the
    // window is mapped and holds them.
    bool presentedWhenOpened = true;
    // The flag starts as true and is overwritten when the signal arrives, so the check below also
    // fails if the signal never comes.
    QObject::connect(harness.controller.get(), &MainWindowController::auditWindowRequested, harness.window.get(),
                     [&] { presentedWhenOpened = harness.viewModel->isReviewAuditPresented(); });
    // A request may already be pending when the last motif is decided; a fresh one in any case.
    test::WarningCapture offscreenRaise;  // the offscreen platform cannot raise a window and says so
    harness.viewModel->requestReviewAudit();
    // The window is there as soon as the request returns, so it is fetched without waiting.
    QQuickWindow* audit = harness.auditWindow();
    ASSERT_TRUE(audit);
    EXPECT_FALSE(presentedWhenOpened);
    EXPECT_TRUE(audit->isVisible());
    // Visible but not yet presented: that state may change only when the event loop has run and
    // the window has become exposed and focused.
    EXPECT_FALSE(harness.viewModel->isReviewAuditPresented());
    ASSERT_EVENTUALLY(harness.viewModel->isReviewAuditPresented());
    EXPECT_TRUE(audit->isExposed());
    EXPECT_EQ(QGuiApplication::focusWindow(), audit);
    EXPECT_EQ(audit->title(), QStringLiteral("Auswahl prüfen"));
    // Without a transient parent the audit window is a top-level window in its own right and is
    // not kept above the main one.
    EXPECT_EQ(audit->transientParent(), nullptr);
    // The request is used up once the window has been presented, so it cannot open the window a
    // second time.
    EXPECT_TRUE(harness.viewModel->reviewAuditRequestID().isEmpty());

    // A second request raises the same window.
    audit->close();
    ASSERT_EVENTUALLY(!audit->isVisible());
    EXPECT_EQ(harness.quits, 0);  // closing the audit window alone never quits
    EXPECT_FALSE(harness.viewModel->isReviewAuditPresented());  // the arrow keys work again
    harness.viewModel->requestReviewAudit();
    // Closing only hid the window; the second request has to bring back the same object.
    EXPECT_EQ(harness.auditWindow(), audit);
    EXPECT_TRUE(audit->isVisible());
    ASSERT_EVENTUALLY(harness.viewModel->isReviewAuditPresented());
    // Counted by object name, so a second window that was created but never shown would be noticed
    // too.
    EXPECT_EQ(harness.window->findChildren<QQuickWindow*>(QStringLiteral("reviewAuditWindow")).size(), 1);
    // Only the expected complaint about raising is let through; any other warning captured along
    // the way fails the test.
    for (const QString& message : offscreenRaise.messages())
        EXPECT_TRUE(message.contains(QStringLiteral("raise()"))) << message.toStdString();
}

TEST(MainWindowLife, FirstShowInstallsTheMonitorOnceAndClosingSavesThenQuits)
{
    // The hooks' order, recorded by the fakes: monitor removed, snapshot asked, then quit.
    auto log = std::make_shared<QStringList>();
    // Hands out the running count as the token, so the first install returns 1. The handler is
    // dropped, so no key presses reach the view model through this host.
    struct RecordingKeyHost final : KeyMonitorHost {
        std::shared_ptr<QStringList> log;
        int installed = 0;
        quint64 install(Handler) override
        {
            ++installed;
            log->append(QStringLiteral("install"));
            return quint64(installed);
        }
        void remove(quint64) override { log->append(QStringLiteral("remove")); }
    };
    // Passes every call on to the gated store and adds a log entry only for snapshots. inner has
    // to be set before first use, as each method goes through it.
    struct RecordingStore final : ControllerStore {
        std::shared_ptr<test::GatedStore> inner;
        std::shared_ptr<QStringList> log;
        QFuture<qint64> append(SessionEvent::Kind kind, QStringList paths, std::optional<PhotoDecision> decision,
                               std::optional<QString> category, qint64 index, qint64 after, QUuid id) override
        {
            return inner->append(kind, paths, decision, category, index, after, id);
        }
        QFuture<void> saveSnapshot(SortSession session) override
        {
            // Logged when the call is made, not when the future finishes: the log shows that the
            // snapshot was asked for before quitting, not that it was complete by then.
            log->append(QStringLiteral("snapshot"));
            return inner->saveSnapshot(std::move(session));
        }
        QFuture<qint64> appendExecution(ExecutionRecord record, qint64 after, QUuid id) override
        {
            return inner->appendExecution(std::move(record), after, id);
        }
        QFuture<ResumeLookup> lookUpResumable() override { return inner->lookUpResumable(); }
        QFuture<qint64> highestJournalSequence(QUuid id) override { return inner->highestJournalSequence(id); }
        QString logURL(const QUuid& id) const override { return inner->logURL(id); }
        QString baseDirectory() const override { return inner->baseDirectory(); }
        bool waitIdle(int milliseconds) override { return inner->waitIdle(milliseconds); }
    };
    // These are the fakes in use here. Since the test hands its own services to the harness,
    // harness.fakes is left out, and folders and store settings have to go on this object.
    test::FakeServices fakes;
    auto keys = std::make_shared<RecordingKeyHost>();
    // One list shared by the key host, the store and the quit handler, so that the order between
    // them can be read off.
    keys->log = log;
    auto store = std::make_shared<RecordingStore>();
    store->inner = fakes.store;
    store->log = log;
    ControllerServices services = fakes.services();
    services.keyMonitorHost = keys;
    services.store = store;
    fakes.folders->insert(QStringLiteral("/p/Urlaub"), twoJpegs());
    fakes.store->autoRelease = true;
    // Captures folders by value and scans by plain lookup; a folder that was not registered gives
    // an empty list.
    services.scanner = [folders = fakes.folders](const QString& folder) { return folders->value(folder); };

    MainWindowHarness harness(true, &services);
    // Has to follow the construction, because the harness sets its own counting handler while it
    // is being built.
    harness.controller->setQuitHandler([&] { log->append(QStringLiteral("quit")); });
    EXPECT_EQ(keys->installed, 1);
    // Showing a window that is already visible must not install the monitor a second time.
    harness.window->show();
    EXPECT_EQ(keys->installed, 1);
    test::startReview(*harness.viewModel, QStringLiteral("/p/Urlaub"));
    ASSERT_EQ(harness.viewModel->route(), AppRoute::reviewing);
    // Starting the review saves as well. That save has to be over before the log is cleared, or
    // its entry could end up among those of closing.
    EXPECT_TRUE(test::waitFor([&] { return harness.viewModel->lastSavedAt().has_value(); })) << "never came: harness.viewModel->lastSavedAt().has_value()";

    // Drops the install entry and the snapshot from the start, so that only what closing causes is
    // compared.
    log->clear();
    harness.window->close();
    // Read right after close(), without waiting: the hook has to do all three steps in this order
    // before the call returns.
    EXPECT_EQ(*log, (QStringList{QStringLiteral("remove"), QStringLiteral("snapshot"), QStringLiteral("quit")}));
    // Closing also has to withdraw the preview request, leaving no path asked for.
    EXPECT_EQ(harness.controller->previewLoader().requestedPath(), QString());
}

// Runs once through the menu entry and once through Ctrl+Q, each with a harness of its own, as the
// first run closes its window.
TEST(MainWindowLife, QuitItemAndKeyCloseTheWindowThroughTheSameHook)
{
    for (const bool useKey : {false, true}) {
        SCOPED_TRACE(useKey ? "Strg+Q" : "Beenden");
        MainWindowHarness harness;
        EXPECT_EQ(harness.fakes.keyHost->installedCount(), 1);
        if (useKey) {
            QTest::keyClick(harness.window.get(), Qt::Key_Q, Qt::ControlModifier);
        } else {
            QTest::keyClick(harness.window.get(), Qt::Key_D, Qt::AltModifier);
            QQuickItem* quit = nullptr;
            // The menu opens with a delay, so the lookup is repeated inside the wait until the
            // entry is visible; only then does it have a place to click on.
            ASSERT_EVENTUALLY((quit = harness.find(QStringLiteral("menu.quit"))) && quit->isVisible());
            harness.click(quit);
        }
        ASSERT_EVENTUALLY((harness.quits) == (1));
        // The monitor being gone shows that the close hook ran, and not merely the quit handler.
        EXPECT_EQ(harness.fakes.keyHost->installedCount(), 0);
    }
}

TEST(MainWindowIdle, TheWelcomeScreenDrawsNoFrameWhileNothingChanges)
{
    MainWindowHarness harness;
    int frames = 0;
    // The signal can come from a render thread. The direct connection counts the frame where it is
    // emitted, while a queued call would wait for the main thread's event loop.
    QObject::connect(harness.window.get(), &QQuickWindow::afterRendering, harness.window.get(), [&] { ++frames; },
                     Qt::DirectConnection);
    // The first frames (fonts, images) may come late on a busy machine; after them the window falls
    // quiet. What is watched is an absence, so the two seconds are a stretch of observation: no frame
    // in one of them, within a minute. A window that keeps drawing never gets there.
    bool quiet = false;
    // At most about thirty rounds of two seconds. A count going from 5 to 6 leads to another
    // round, 6 staying at 6 ends the loop. The deadline is looked at only between rounds, so the
    // last one may run slightly past the minute.
    for (const QDeadlineTimer deadline(60000); !quiet && !deadline.hasExpired();) {
        const int before = frames;
        QTest::qWait(2000);
        quiet = frames == before;
    }
    EXPECT_TRUE(quiet) << "never came: two seconds without a frame";
    // The counter does see frames when something changes.
    harness.viewModel->setAlertMessage(QStringLiteral("Meldung"));
    ASSERT_EVENTUALLY(frames > 0);
}
