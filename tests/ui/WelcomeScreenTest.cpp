// The welcome screen and its resume card in the main window, on the view model with fake services:
// which ways in ask which panel, what the resume offer shows and leads to, and the layout rules
// that depend on the window's size.
#include "MainWindowHarness.h"
#include "UiTestSupport.h"
#include "ui/design/Appearance.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tavelin;
using tavelin::test::MainWindowHarness;

namespace {

// A main window whose store offers `session` at start-up.
struct OfferingWindow {
    explicit OfferingWindow(std::optional<SortSession> session)
    {
        fakes.store->latestIncomplete = std::move(session);
        fakes.store->autoRelease = true;
        services = fakes.services();
        harness = std::make_unique<MainWindowHarness>(true, &services);
    }
    test::FakeServices fakes;
    ControllerServices services;
    std::unique_ptr<MainWindowHarness> harness;
};

QString routeShown(const MainWindowHarness& harness)
{
    for (const char* route : {"welcome", "scanning", "setup", "reviewing"})
        if (harness.find(QStringLiteral("route.") + QLatin1String(route)))
            return QLatin1String(route);
    return {};
}

}  // namespace

TEST(WelcomeScreen, ResumeCardIsShownWhileASessionIsOfferedAndNotJetztWritesNothing)
{
    {
        OfferingWindow none(std::nullopt);
        ASSERT_EVENTUALLY(none.fakes.store->lookups > 0);
        EXPECT_EQ(none.harness->find(QStringLiteral("resume.continue")), nullptr);
    }

    OfferingWindow window(test::savedSession(2));
    MainWindowHarness& harness = *window.harness;
    ASSERT_EVENTUALLY(harness.find(QStringLiteral("resume.description")));
    EXPECT_EQ(harness.find(QStringLiteral("resume.description"))->property("text").toString(),
              QStringLiteral("2 Dateien entschieden · Hochzeit"));

    harness.click(harness.find(QStringLiteral("resume.ignore")));
    EXPECT_EQ(harness.find(QStringLiteral("resume.continue")), nullptr);
    EXPECT_EQ(routeShown(harness), QStringLiteral("welcome"));
    EXPECT_TRUE(window.fakes.store->snapshotsAsked.isEmpty());
    EXPECT_TRUE(window.fakes.store->appendsAsked.isEmpty());
}

TEST(WelcomeScreen, FortsetzenLeadsWhereTheSavedSessionStood)
{
    for (const auto& [withResultFolder, route] : {std::pair{true, "reviewing"}, std::pair{false, "setup"}}) {
        SCOPED_TRACE(route);
        OfferingWindow window(test::savedSession(2, withResultFolder));
        MainWindowHarness& harness = *window.harness;
        ASSERT_EVENTUALLY(harness.find(QStringLiteral("resume.continue")));
        harness.click(harness.find(QStringLiteral("resume.continue")));
        ASSERT_EVENTUALLY(routeShown(harness) == QLatin1String(route));
        EXPECT_EQ(harness.find(QStringLiteral("resume.continue")), nullptr);
    }
}

TEST(WelcomeScreen, EachWayInAsksItsPanelOnceAndACancelledPanelStaysHere)
{
    test::ScratchDir pictures;
    struct Case {
        const char* name;
        QStringList clicks;  // a control, or the menu and its item
        QString title;
        QString prompt;
        QStringList filters;
        bool startsInPictures;
    };
    const QStringList sessionFilter{QStringLiteral("Tavelin-Sitzung oder JSON (*.tavelin *.TAVELIN *.json *.JSON)")};
    const Case cases[] = {
        {"Fotos auswählen", {QStringLiteral("welcome.chooseSource")}, QStringLiteral("Fotos auswählen"),
         QStringLiteral("Ordner verwenden"), {}, true},
        {"Sitzung laden", {QStringLiteral("welcome.loadSession")}, QStringLiteral("Sitzung laden"),
         QStringLiteral("Laden"), sessionFilter, false},
        {"Alte JSON-Sitzung öffnen …", {QStringLiteral("welcome.recovery"), QStringLiteral("welcome.openLegacySession")},
         QStringLiteral("Sitzung laden"), QStringLiteral("Laden"), sessionFilter, false},
        {"Recovery-CSV importieren …", {QStringLiteral("welcome.recovery"), QStringLiteral("welcome.importRecoveryCSV")},
         QStringLiteral("Recovery-CSV auswählen"), {}, {QStringLiteral("CSV-Dateien (*.csv *.CSV)")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeServices fakes;
        fakes.pictures = pictures.path();
        ControllerServices services = fakes.services();
        MainWindowHarness harness(true, &services);
        for (const QString& name : c.clicks) {
            ASSERT_EVENTUALLY(harness.find(name) && harness.find(name)->isVisible());
            harness.click(harness.find(name));
        }
        ASSERT_EVENTUALLY(fakes.panels->requests().size() == 1);
        const FilePanelRequest& request = fakes.panels->requests().constFirst();
        EXPECT_EQ(request.title, c.title);
        EXPECT_EQ(request.prompt, c.prompt);
        EXPECT_EQ(request.nameFilters, c.filters);
        // Only the result folder's panel may make folders; every other one is read-only.
        EXPECT_FALSE(request.canCreateFolders);
        if (c.startsInPictures) {
            EXPECT_EQ(request.startFolder, pictures.path());
        }
        EXPECT_EQ(routeShown(harness), QStringLiteral("welcome"));
        EXPECT_EQ(fakes.panels->requests().size(), 1);
    }
}

TEST(WelcomeScreen, RecoveryAsksForTheListThenForItsPhotoFolder)
{
    test::FakeServices fakes;
    fakes.panels->answer(QStringLiteral("/tmp/liste.csv"));
    ControllerServices services = fakes.services();
    MainWindowHarness harness(true, &services);
    harness.click(harness.find(QStringLiteral("welcome.recovery")));
    ASSERT_EVENTUALLY(harness.find(QStringLiteral("welcome.importRecoveryCSV")));
    harness.click(harness.find(QStringLiteral("welcome.importRecoveryCSV")));
    ASSERT_EVENTUALLY(fakes.panels->requests().size() == 2);
    const FilePanelRequest& folder = fakes.panels->requests().at(1);
    EXPECT_EQ(folder.title, QStringLiteral("Original-Fotoordner zuordnen"));
    EXPECT_TRUE(folder.nameFilters.isEmpty());
    EXPECT_FALSE(folder.canCreateFolders);
    EXPECT_EQ(routeShown(harness), QStringLiteral("welcome"));
}

// The recovery menu is made at its first use and kept: it opens again after a choice and offers
// both entries every time.
TEST(WelcomeScreen, RecoveryMenuOpensAgainAfterAChoice)
{
    test::FakeServices fakes;
    ControllerServices services = fakes.services();
    MainWindowHarness harness(true, &services);
    const QString choices[] = {QStringLiteral("welcome.openLegacySession"), QStringLiteral("welcome.importRecoveryCSV")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(choices[i].toStdString());
        ASSERT_EVENTUALLY(harness.find(QStringLiteral("welcome.recovery")));
        harness.click(harness.find(QStringLiteral("welcome.recovery")));
        ASSERT_EVENTUALLY(harness.find(choices[i]) && harness.find(choices[i])->isVisible());
        harness.click(harness.find(choices[i]));
        ASSERT_EVENTUALLY(fakes.panels->requests().size() == i + 1);
        // Closed: its items leave the window (or are hidden) until it opens again.
        ASSERT_EVENTUALLY(!harness.find(choices[i]) || !harness.find(choices[i])->isVisible());
    }
    EXPECT_EQ(fakes.panels->requests().at(0).title, QStringLiteral("Sitzung laden"));
    EXPECT_EQ(fakes.panels->requests().at(1).title, QStringLiteral("Recovery-CSV auswählen"));
    EXPECT_EQ(routeShown(harness), QStringLiteral("welcome"));
}

// Opened from the keyboard, the recovery menu shows where the arrow keys start: its first entry
// highlighted, at every opening; from the mouse, none. It and the window's tooltips are drawn in the appearance's
// colours, dark ones in the dark appearance.
TEST(WelcomeScreen, RecoveryMenuOpenedByTheKeyboardHighlightsItsFirstEntryInTheAppearancesColours)
{
    const auto colour = [](QObject* owner, const char* role) {
        return owner->property("palette").value<QObject*>()->property(role).value<QColor>();
    };
    for (const bool dark : {false, true}) {
        for (const bool byKeyboard : {true, false}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (byKeyboard ? ", Space" : ", a click"));
            Appearance::instance()->setDarkOverride(dark);
            test::FakeServices fakes;
            ControllerServices services = fakes.services();
            MainWindowHarness harness(true, &services);
            QQuickItem* button = harness.find(QStringLiteral("welcome.recovery"));
            ASSERT_TRUE(button);
            if (byKeyboard) {
                button->forceActiveFocus(Qt::TabFocusReason);
                QTest::keyClick(harness.window.get(), Qt::Key_Space);
            } else {
                harness.click(button);
            }
            QObject* menu = nullptr;
            ASSERT_EVENTUALLY((menu = harness.window->findChild<QObject*>(QStringLiteral("welcome.recoveryMenu")))
                              && menu->property("opened").toBool());
            EXPECT_EQ(menu->property("currentIndex").toInt(), byKeyboard ? 0 : -1);
            QQuickItem* first = harness.find(QStringLiteral("welcome.importRecoveryCSV"));
            ASSERT_TRUE(first);
            EXPECT_EQ(first->property("highlighted").toBool(), byKeyboard);
            EXPECT_EQ(colour(menu, "window"), Appearance::instance()->chrome());
            EXPECT_EQ(colour(menu, "text"), Appearance::instance()->primary());
            EXPECT_EQ(colour(harness.window.get(), "toolTipBase"), Appearance::instance()->chrome());
            EXPECT_EQ(colour(harness.window.get(), "toolTipText"), Appearance::instance()->primary());
            if (byKeyboard) {
                // Closed and opened again from the keyboard: the keys are back on the button with
                // its ring, where Return would press it, and the menu opens on its first entry again.
                QTest::keyClick(harness.window.get(), Qt::Key_Escape);
                ASSERT_EVENTUALLY(!menu->property("visible").toBool() && button->hasActiveFocus());
                EXPECT_TRUE(button->property("visualFocus").toBool()) << "the keys came back with no ring";
                QTest::keyClick(harness.window.get(), Qt::Key_Space);
                ASSERT_EVENTUALLY(menu->property("opened").toBool());
                EXPECT_EQ(menu->property("currentIndex").toInt(), 0);
                EXPECT_TRUE(first->property("highlighted").toBool());
            }
        }
    }
    Appearance::instance()->setDarkOverride(std::nullopt);
}

TEST(WelcomeScreen, HeroRowKeepsItsWidthCentredAndALowWindowScrolls)
{
    test::FakeServices fakes;
    TavelinViewModel viewModel(fakes.services());
    test::QmlScene scene("Item {}", {1600, 1000});
    scene.engine().rootContext()->setContextProperty(QStringLiteral("testViewModel"), &viewModel);

    struct Case {
        QSize size;
        qreal heroWidth;
        bool scrolls;
        qreal headlineSize;
    };
    const Case cases[] = {
        {{1600, 1000}, 1260, false, 61},
        {{1240, 600}, 1240 - 96, true, 58.28},
        {{1060, 1200}, 1060 - 96, false, 49.82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        scene.window()->resize(c.size);
        QQuickItem* screen = scene.add(QByteArrayLiteral("WelcomeScreen { viewModel: testViewModel; width: ")
                                       + QByteArray::number(c.size.width()) + "; height: "
                                       + QByteArray::number(c.size.height()) + " }");
        ASSERT_TRUE(screen);
        scene.grab();  // lays the screen out
        QQuickItem* hero = test::findItem(screen, QStringLiteral("welcome.hero"));
        ASSERT_TRUE(hero);
        EXPECT_DOUBLE_EQ(hero->width(), c.heroWidth);
        EXPECT_DOUBLE_EQ(hero->mapToItem(screen, QPointF(0, 0)).x(), (c.size.width() - c.heroWidth) / 2);
        QQuickItem* scrollBar = test::findItem(screen, QStringLiteral("welcome.scrollBar"));
        ASSERT_TRUE(scrollBar);
        EXPECT_EQ(scrollBar->isVisible(), c.scrolls);
        QQuickItem* headline = test::findItem(screen, QStringLiteral("welcome.headline"));
        // Pixel sizes are whole numbers: the computed size, rounded.
        EXPECT_NEAR(headline->property("font").value<QFont>().pixelSize(), c.headlineSize, 0.5);
        // The break after the comma holds at every width.
        EXPECT_GE(headline->property("lineCount").toInt(), 2);
        delete screen;
    }
}

// A window made wider or narrower lays the hero's texts out as one opened at that size: the
// headline's size follows the width, and each text starts below the one above it. (A window that
// opens larger than the screen's free room, as at device pixel ratio 2 on a small screen, starts at
// the screen's width and is widened right after.)
TEST(WelcomeScreen, AResizedWindowLaysTheHeroTextsOutAsOneOpenedAtThatSize)
{
    test::FakeServices fakes;
    TavelinViewModel viewModel(fakes.services());
    test::QmlScene scene("Item {}", {1600, 1000});
    scene.engine().rootContext()->setContextProperty(QStringLiteral("testViewModel"), &viewModel);
    const QStringList texts{QStringLiteral("welcome.headline"), QStringLiteral("welcome.intro"),
                            QStringLiteral("welcome.chooseSource")};
    // The top of each text in the screen, and its bottom.
    const auto layout = [&texts](QQuickItem* screen) {
        QList<QPair<qreal, qreal>> spans;
        for (const QString& name : texts) {
            QQuickItem* item = test::findItem(screen, name);
            const QRectF box = item->mapRectToItem(screen, QRectF(0, 0, item->width(), item->height()));
            spans.append({box.top(), box.bottom()});
        }
        return spans;
    };
    // Made at its size, as the window makes it.
    const auto made = [](QSize size) {
        return QByteArrayLiteral("WelcomeScreen { viewModel: testViewModel; width: ") + QByteArray::number(size.width())
               + "; height: " + QByteArray::number(size.height()) + " }";
    };
    for (const auto& [from, to] : {std::pair{QSize(800, 600), QSize(1240, 820)}, std::pair{QSize(1600, 1000), QSize(1060, 720)},
                                   std::pair{QSize(1060, 720), QSize(1240, 820)}}) {
        SCOPED_TRACE(testing::Message() << from.width() << " to " << to.width());
        std::unique_ptr<QQuickItem> opened(scene.add(made(to)));
        ASSERT_TRUE(opened);
        scene.grab();
        const auto expected = layout(opened.get());
        opened.reset();

        std::unique_ptr<QQuickItem> resized(scene.add(made(from)));
        ASSERT_TRUE(resized);
        scene.grab();
        resized->setSize(to);
        scene.grab();
        const auto spans = layout(resized.get());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts.at(i).toStdString());
            EXPECT_DOUBLE_EQ(spans.at(i).first, expected.at(i).first);
            EXPECT_DOUBLE_EQ(spans.at(i).second, expected.at(i).second);
            if (i > 0) {
                EXPECT_LE(spans.at(i - 1).second, spans.at(i).first) << "drawn across the text above it";
            }
        }
    }
}
