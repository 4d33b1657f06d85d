// The setup screen in the main window, on the view model with fake services: which cards it offers
// and selects, what each control hands to the view model (seen in the snapshots the store gets),
// the locked card, the start button, the summary panel and the destination card.
#include "MainWindowHarness.h"
#include "UiTestSupport.h"
#include "ui/design/Vocabulary.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFont>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavelin;
using tavelin::test::MainWindowHarness;

namespace {

QList<PhotoItem> photos(const QString& folder, int jpegs, int raws)
{
    QList<PhotoItem> items;
    for (int i = 1; i <= jpegs; ++i)
        items.append(test::photoItem(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i)));
    for (int i = 1; i <= raws; ++i)
        items.append(test::photoItem(QStringLiteral("%1/IMG_%2.CR2").arg(folder).arg(i)));
    return items;
}

class SetupScreenTest : public testing::Test {
public:
    explicit SetupScreenTest(bool reduceMotion = true) : m_reduceMotion(reduceMotion) {}

    // A main window on the setup screen after scanning `folder`.
    void open(const QString& folder = QStringLiteral("/p/Urlaub"), int jpegs = 2, int raws = 2,
              QString pictures = QStringLiteral("/home/anna/Bilder"))
    {
        fakes.store->autoRelease = true;
        fakes.pictures = std::move(pictures);
        fakes.folders->insert(folder, photos(folder, jpegs, raws));
        services = fakes.services();
        harness = std::make_unique<MainWindowHarness>(m_reduceMotion, &services);
        // The offscreen screen is 800 pixels wide, narrower than the window may be: a window
        // manager keeps the window at its minimum size, and the screen is laid out for that.
        harness->window->resize(harness->window->size().expandedTo(harness->window->minimumSize()));
        harness->viewModel->load(folder);
        ASSERT_EVENTUALLY(harness->find(QStringLiteral("route.setup")));
        // The base's place is saved once it comes: before a test counts snapshots.
        ASSERT_EVENTUALLY(!harness->viewModel->isTakingChosenBase());
        screen = harness->find(QStringLiteral("route.setup"));
    }

    QQuickItem* item(const QString& name) const { return test::findItem(screen, name); }
    TavelinViewModel& vm() const { return *harness->viewModel; }
    void click(const QString& name) const
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name.toStdString();
        harness->click(target);
    }

    // The titles of the cards in a row, left to right, and which of them is selected.
    QList<std::pair<QString, bool>> cards(const QString& row) const
    {
        QList<QQuickItem*> found;
        for (QQuickItem* child : item(row)->childItems())
            if (child->objectName().startsWith(QLatin1String("setup.")) && child->isVisible())
                found.append(child);
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
        QList<std::pair<QString, bool>> result;
        for (QQuickItem* card : found)
            result.append({card->property("title").toString(), card->property("selected").toBool()});
        return result;
    }

    qsizetype snapshots() const { return fakes.store->snapshotsAsked.size(); }
    const SortSession& lastSnapshot() const { return fakes.store->snapshotsAsked.constLast(); }

    // Empties the name field by keys, as a person would.
    void clearName() const
    {
        QQuickItem* field = item(QStringLiteral("destination.name"));
        harness->click(field);
        QTest::keyClick(harness->window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(harness->window.get(), Qt::Key_Delete);
    }

    // Types Latin-1 text into the focused item, one key press per character.
    void type(const QString& text) const
    {
        for (const QChar c : text)
            QTest::keyClick(harness->window.get(), c.toLatin1());
    }

    test::FakeServices fakes;
    ControllerServices services;
    std::unique_ptr<MainWindowHarness> harness;
    QQuickItem* screen = nullptr;

private:
    bool m_reduceMotion;
};

class SetupScreenCrossFadeTest : public SetupScreenTest {
protected:
    SetupScreenCrossFadeTest() : SetupScreenTest(/*reduceMotion=*/false) {}
};

}  // namespace

TEST(SetupScreenCards, OfferTheFormatsTheScanFoundWithThePresetOneSelected)
{
    struct Case {
        const char* name;
        int jpegs;
        int raws;
        QList<std::pair<QString, bool>> formats;
    };
    const Case cases[] = {
        {"JPEG and RAW", 2, 2,
         {{QStringLiteral("JPEG + RAW gemeinsam"), true}, {QStringLiteral("Nur JPEG"), false},
          {QStringLiteral("Nur RAW"), false}}},
        {"JPEG only", 3, 0, {{QStringLiteral("Nur JPEG"), true}}},
        {"RAW only", 0, 3, {{QStringLiteral("Nur RAW"), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Open : SetupScreenTest {
            void TestBody() override {}
        } t;
        t.open(QStringLiteral("/p/Urlaub"), c.jpegs, c.raws);
        ASSERT_TRUE(t.screen);
        EXPECT_EQ(t.cards(QStringLiteral("setup.formatCards")), c.formats);
        const QList<std::pair<QString, bool>> modes{{QStringLiteral("Sicher kopieren"), false},
                                                    {QStringLiteral("Originale verschieben"), false},
                                                    {QStringLiteral("Aufräumen & Papierkorb"), false}};
        EXPECT_EQ(t.cards(QStringLiteral("setup.modeCards")), modes);
    }
}

TEST_F(SetupScreenTest, StartWaitsForAModeAndANameThatIsNotBlank)
{
    open();
    QQuickItem* start = item(QStringLiteral("setup.start"));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_DOUBLE_EQ(start->opacity(), 0.48);

    click(QStringLiteral("setup.mode.safeCopy"));
    EXPECT_TRUE(item(QStringLiteral("setup.mode.safeCopy"))->property("selected").toBool());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_DOUBLE_EQ(start->opacity(), 1.0);

    clearName();
    type(QStringLiteral("   "));
    EXPECT_EQ(vm().runFolderName(), QStringLiteral("   "));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_DOUBLE_EQ(start->opacity(), 0.48);
}

TEST_F(SetupScreenTest, LockedCardCannotBeActivatedInAnyWay)
{
    open();
    QQuickItem* locked = item(QStringLiteral("setup.mode.organizeAndTrash"));
    ASSERT_TRUE(locked);
    EXPECT_FALSE(locked->isEnabled());
    EXPECT_DOUBLE_EQ(locked->opacity(), 0.42);
    const qsizetype before = snapshots();

    harness->click(locked);
    locked->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(harness->window.get(), Qt::Key_Space);
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(locked))
        if (QAccessibleActionInterface* actions = accessible->actionInterface())
            actions->doAction(QAccessibleActionInterface::pressAction());
    harness->fakes.settle();

    EXPECT_FALSE(vm().selectedOperationMode().has_value());
    EXPECT_EQ(snapshots(), before);
}

TEST_F(SetupScreenTest, ASelectedCardRunsItsActionAgain)
{
    open();
    ASSERT_TRUE(item(QStringLiteral("setup.format.both"))->property("selected").toBool());
    const qsizetype before = snapshots();
    click(QStringLiteral("setup.format.both"));
    EXPECT_EQ(snapshots(), before + 1);
    click(QStringLiteral("setup.format.jpeg"));
    EXPECT_EQ(vm().selectedReviewChoice(), FormatReviewChoice::jpeg);
    EXPECT_EQ(cards(QStringLiteral("setup.formatCards")).at(1), (std::pair{QStringLiteral("Nur JPEG"), true}));
}

TEST_F(SetupScreenTest, EveryKeystrokeHandsTheWholeNameOverAndIsSaved)
{
    open();
    clearName();
    const qsizetype before = snapshots();
    type(QStringLiteral("abc"));
    ASSERT_EQ(snapshots(), before + 3);
    QStringList saved;
    for (qsizetype i = before; i < snapshots(); ++i)
        saved.append(fakes.store->snapshotsAsked.at(i).runFolderName);
    EXPECT_EQ(saved, (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}));

    // Shown and stored exactly as typed, slash and colon included.
    type(QStringLiteral("/d:e"));
    EXPECT_EQ(vm().runFolderName(), QStringLiteral("abc/d:e"));
    EXPECT_EQ(item(QStringLiteral("destination.name"))->property("text").toString(), QStringLiteral("abc/d:e"));

    // Return commits nothing more and starts nothing.
    const qsizetype typed = snapshots();
    QTest::keyClick(harness->window.get(), Qt::Key_Return);
    EXPECT_EQ(snapshots(), typed);
    EXPECT_EQ(vm().route(), AppRoute::setup);

    // The view model's own change shows at once, also after typing.
    vm().updateRunFolderName(QStringLiteral("Neu"));
    EXPECT_EQ(item(QStringLiteral("destination.name"))->property("text").toString(), QStringLiteral("Neu"));
}

TEST_F(SetupScreenTest, AdvancedOptionsReachTheViewModelAndTheSectionStaysOpen)
{
    // Grouping by date again starts reading capture dates, whose end saves a snapshot of its own
    // whenever the worker gets there; held at the gate, only the clicks' snapshots are counted.
    fakes.enrichGate = std::make_shared<test::Gate>();
    const auto releaseDates = qScopeGuard([this] { fakes.enrichGate->open(); });
    open();
    EXPECT_FALSE(item(QStringLiteral("setup.advancedContent"))->isVisible());
    click(QStringLiteral("setup.advanced"));
    EXPECT_TRUE(vm().advancedOptionsVisible());
    EXPECT_TRUE(item(QStringLiteral("setup.advancedContent"))->isVisible());

    const qsizetype before = snapshots();
    click(QStringLiteral("setup.groupByDate"));
    click(QStringLiteral("setup.groupByDate"));
    ASSERT_EQ(snapshots(), before + 2);
    EXPECT_FALSE(fakes.store->snapshotsAsked.at(before).groupByDate);
    EXPECT_TRUE(fakes.store->snapshotsAsked.at(before + 1).groupByDate);
    EXPECT_TRUE(item(QStringLiteral("setup.groupByDate"))->property("checked").toBool());
    // The dates' own snapshot keeps the choice.
    fakes.enrichGate->open();
    fakes.settle();
    ASSERT_GT(snapshots(), before + 2);
    EXPECT_TRUE(lastSnapshot().groupByDate);

    click(QStringLiteral("setup.verification.sha256"));
    EXPECT_EQ(vm().verificationMode(), VerificationMode::sha256);
    EXPECT_TRUE(item(QStringLiteral("setup.verification.sha256"))->property("checked").toBool());
    EXPECT_FALSE(item(QStringLiteral("setup.verification.fileSize"))->property("checked").toBool());
    // Each choice is titled and chooses as its own mode's words say.
    for (const VerificationMode mode : allVerificationModes) {
        const Vocabulary::VerificationTerm& term = Vocabulary::verification(mode);
        QQuickItem* choice = item(QStringLiteral("setup.verification.") + term.name);
        ASSERT_TRUE(choice) << term.name.toStdString();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(choice)->text(QAccessible::Name), term.title);
        click(QStringLiteral("setup.verification.") + term.name);
        EXPECT_EQ(vm().verificationMode(), mode);
    }

    // Back to the start without a question, and in again: the section is still open.
    click(QStringLiteral("setup.back"));
    ASSERT_EVENTUALLY(harness->find(QStringLiteral("route.welcome")));
    EXPECT_EQ(vm().route(), AppRoute::welcome);
    vm().load(QStringLiteral("/p/Urlaub"));
    ASSERT_EVENTUALLY(harness->find(QStringLiteral("route.setup")));
    screen = harness->find(QStringLiteral("route.setup"));
    EXPECT_TRUE(item(QStringLiteral("setup.advancedContent"))->isVisible());
    click(QStringLiteral("setup.advanced"));
    EXPECT_FALSE(vm().advancedOptionsVisible());
}

TEST_F(SetupScreenTest, ChangeAsksForTheBaseFolderStartingAtTheCurrentOne)
{
    const QString longBase = QStringLiteral("/media") + QString(QStringLiteral("/Archiv-Ordner")).repeated(28);
    ASSERT_GE(longBase.size(), 390);
    fakes.panels->answer(longBase);
    open();
    click(QStringLiteral("destination.change"));
    ASSERT_EVENTUALLY(vm().destinationBaseFolder() == longBase);
    ASSERT_EQ(fakes.panels->requests().size(), 1);
    const FilePanelRequest& request = fakes.panels->requests().constFirst();
    EXPECT_EQ(request.title, QStringLiteral("Basis für den Ergebnisordner"));
    EXPECT_EQ(request.prompt, QStringLiteral("Hier ablegen"));
    EXPECT_TRUE(request.canCreateFolders);
    EXPECT_EQ(request.startFolder, QStringLiteral("/home/anna/Bilder"));

    // The long path stays on one line and loses its middle.
    QQuickItem* base = item(QStringLiteral("destination.base"));
    harness->window->grabWindow();
    EXPECT_EQ(base->property("text").toString(), longBase);
    EXPECT_TRUE(base->property("truncated").toBool());
    EXPECT_EQ(base->property("lineCount").toInt(), 1);
}

TEST_F(SetupScreenTest, SummaryAndDestinationShowTheScanAndTheBase)
{
    open(QStringLiteral("/media/karte/DCIM"), 1234, 1234, QString());
    EXPECT_EQ(item(QStringLiteral("summary.sourceName"))->property("text").toString(), QStringLiteral("DCIM"));
    EXPECT_EQ(item(QStringLiteral("summary.location"))->property("fullText").toString(), QStringLiteral("/media/karte"));
    EXPECT_EQ(item(QStringLiteral("summary.badge"))->property("text").toString(), QStringLiteral("2468"));
    for (const char* metric : {"summary.jpeg", "summary.raw"})
        EXPECT_EQ(test::findItem(item(QLatin1String(metric)), QStringLiteral("metric.value"))->property("text").toString(),
                  QStringLiteral("1234"));
    EXPECT_EQ(item(QStringLiteral("destination.base"))->property("text").toString(), QStringLiteral("Noch nicht gewählt"));
    EXPECT_EQ(item(QStringLiteral("destination.name"))->property("placeholderText").toString(),
              QStringLiteral("Tavelin – 2026-07-18 14-30"));
}

TEST_F(SetupScreenCrossFadeTest, ADoubleClickStartsTheReviewOnce)
{
    open();
    click(QStringLiteral("setup.mode.safeCopy"));
    QQuickItem* start = item(QStringLiteral("setup.start"));
    ASSERT_TRUE(start->isEnabled());
    test::scrollIntoView(start);
    // The button's clicks are the screen's calls of startReviewing().
    QSignalSpy clicks(start, SIGNAL(clicked()));
    QSignalSpy doubleClicks(start, SIGNAL(doubleClicked()));
    QTest::mouseDClick(harness->window.get(), Qt::LeftButton, {},
                       start->mapToScene(QPointF(start->width() / 2, start->height() / 2)).toPoint());
    ASSERT_EVENTUALLY(vm().route() == AppRoute::reviewing);
    fakes.settle();
    EXPECT_EQ(clicks.count() + doubleClicks.count(), 1);
    EXPECT_FALSE(vm().alertMessage().has_value());
}

// "Erweiterte Einstellungen" opened in a window of the least height, by Space on its header (the
// keys stay there) or by a click: what it opened is shown, not left below the window's edge.
TEST_F(SetupScreenTest, TheAdvancedSectionOpenedShowsWhatItOpened)
{
    for (const bool byKeyboard : {true, false}) {
        SCOPED_TRACE(byKeyboard ? "Space on the header" : "a click on the header");
        open();
        QQuickItem* scroller = item(QStringLiteral("setup.scroll"));
        QQuickItem* header = item(QStringLiteral("setup.advanced"));
        ASSERT_TRUE(scroller && header);
        if (byKeyboard) {
            header->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(harness->window.get(), Qt::Key_Space);
        } else {
            click(QStringLiteral("setup.advanced"));
        }
        ASSERT_TRUE(vm().advancedOptionsVisible());
        QQuickItem* card = item(QStringLiteral("setup.advancedCard"));
        ASSERT_TRUE(card);
        harness->window->grabWindow();
        const auto bottom = [&] { return card->mapToItem(scroller, QPointF(0, card->height())).y(); };
        ASSERT_EVENTUALLY(bottom() <= scroller->height()) << "the card ends at " << bottom() << " of "
                                                          << scroller->height();
        EXPECT_GE(card->mapToItem(scroller, QPointF(0, 0)).y(), 0);
        harness.reset();
    }
}

TEST_F(SetupScreenCrossFadeTest, TheAdvancedSectionShowsTheViewModelsFlagAfterAFormatChangeAndANewScan)
{
    // As a person does it: open the section, choose another format, scroll down with the wheel,
    // back to the start and the same folder again, with the screens cross-fading.
    open();
    click(QStringLiteral("setup.advanced"));
    ASSERT_TRUE(vm().advancedOptionsVisible());
    click(QStringLiteral("setup.format.jpeg"));
    const QPoint middle(harness->window->width() / 2, harness->window->height() / 2);
    for (int i = 0; i < 10; ++i) {
        QWheelEvent wheel(middle, harness->window->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(harness->window.get(), &wheel);
    }
    click(QStringLiteral("setup.back"));
    ASSERT_EVENTUALLY(harness->find(QStringLiteral("route.welcome")));
    fakes.panels->answer(QStringLiteral("/p/Urlaub"));
    ASSERT_EVENTUALLY(!harness->find(QStringLiteral("route.setup")));  // the old screen has faded out
    harness->click(harness->find(QStringLiteral("welcome.chooseSource")));
    ASSERT_EVENTUALLY(harness->find(QStringLiteral("route.setup")));
    screen = harness->find(QStringLiteral("route.setup"));
    harness->window->grabWindow();

    // The section shows the flag, which nothing but its header changed, and its card holds it.
    EXPECT_TRUE(vm().advancedOptionsVisible());
    QQuickItem* content = item(QStringLiteral("setup.advancedContent"));
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->isVisible());
    EXPECT_DOUBLE_EQ(item(QStringLiteral("setup.advancedChevron"))->rotation(), 90);
    EXPECT_GT(item(QStringLiteral("setup.advancedCard"))->height(), content->height() + 2 * 17);
    click(QStringLiteral("setup.advanced"));
    EXPECT_FALSE(vm().advancedOptionsVisible());
    EXPECT_FALSE(content->isVisible());
}
