// Nothing hides below the fold: the rule that brings a focused control into view, and every screen
// at the window's minimum size, where a screen taller than the window scrolls with a visible bar and
// every control the keyboard reaches is scrolled into view when it gets the focus.
#include "ScreenStates.h"
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/design/ScreenScrolling.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tavelin;
using namespace tavelin::test;

TEST(ScreenScrolling, RevealsAFocusedControlWithRoomAndMovesAsLittleAsNeeded)
{
    // A view 500 high over 2000 of content, 24 of room around the control.
    struct Case {
        const char* name;
        qreal contentY;
        qreal itemTop;
        qreal itemHeight;
        qreal expected;
    };
    const Case cases[] = {
        {"shown whole: stays", 100, 300, 40, 100},
        {"room counts: a control at the very top of the view moves down", 100, 110, 40, 86},
        {"below the view: bottom edge plus room", 0, 900, 40, 900 + 40 + 24 - 500},
        {"partly below: the same", 0, 480, 40, 480 + 40 + 24 - 500},
        {"above the view: top edge minus room", 800, 300, 40, 276},
        {"near the start: not above the content", 400, 10, 40, 0},
        {"near the end: not beyond the content", 0, 1980, 20, 1500},
        {"taller than the view: its top", 0, 1000, 700, 1000},
        {"as tall as the view: its top, no room", 0, 1000, 500, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ScreenScrolling::revealedContentY(c.contentY, 500, 2000, c.itemTop, c.itemHeight, 24),
                         c.expected);
    }
    // Content shorter than the view never scrolls.
    EXPECT_DOUBLE_EQ(ScreenScrolling::revealedContentY(0, 500, 300, 250, 40, 24), 0);
}

TEST(ScreenScrolling, AListWhoseRowsChangedKeepsItsOffsetHeldWithinItsNewContent)
{
    // A view 500 high with 22 of room above and below its rows.
    struct Case {
        const char* name;
        qreal keptY;
        qreal originY;
        qreal contentHeight;
        qreal expected;
    };
    const Case cases[] = {
        {"room for it: stays", 1500, 0, 4000, 1500},
        {"past the new end: the end on the view's bottom", 1500, 0, 1200, 1200 + 22 - 500},
        {"exactly at the end: stays", 722, 0, 1200, 722},
        {"above the first row's room: its room", -100, 0, 4000, -22},
        {"shorter than the view: the top with its room", 300, 0, 200, -22},
        {"rows starting further down: the range moves with them", 100, 400, 4000, 378},
        {"rows starting further down, past the end", 9000, 400, 4000, 400 + 4000 + 22 - 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ScreenScrolling::keptContentY(c.keptY, 500, c.originY, c.contentHeight, 22, 22), c.expected);
    }
}

namespace {

class MinimumWindow : public ScreenStates {
protected:
    // The screen's scrolling area, or null for a screen that fits by design.
    QQuickItem* scroller(const QString& route) const
    {
        const QString base = route == QLatin1String("trashConfirmation") ? QStringLiteral("trash") : route;
        return findItem(find(QStringLiteral("route.") + route), base + QStringLiteral(".scroll"));
    }

    // Presses Tab until the focus comes back to where it started (at most `limit` times). After
    // every press the focused control must lie whole inside the window and, on a scrolling screen,
    // inside the visible part of the scrolling area. Returns the object names that took the focus.
    QStringList tabThrough(const QString& route, int limit = 80)
    {
        QQuickItem* screen = find(QStringLiteral("route.") + route);
        if (!screen) {
            ADD_FAILURE() << route.toStdString() << " is not shown";
            return {};
        }
        QQuickItem* area = scroller(route);
        QQuickWindow* window = h->window.get();
        QStringList reached;
        QQuickItem* first = nullptr;
        for (int i = 0; i < limit; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem* focused = window->activeFocusItem();
            if (!focused || !screen->isAncestorOf(focused))
                continue;
            if (focused == first)
                break;
            if (!first)
                first = focused;
            // Controls are named; the focus may sit on an unnamed part of one.
            QQuickItem* control = focused;
            while (control != screen && control->objectName().isEmpty())
                control = control->parentItem();
            const QString name = control->objectName();
            reached.append(name);
            window->grabWindow();  // the frame a person would see
            const QRectF inWindow = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
            EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(inWindow))
                << route.toStdString() << ": " << name.toStdString() << " at " << inWindow.y() << "…"
                << inWindow.bottom();
            if (area && area->isAncestorOf(focused)) {
                const QRectF inArea = focused->mapRectToItem(area, QRectF(0, 0, focused->width(), focused->height()));
                EXPECT_GE(inArea.top(), -0.5) << route.toStdString() << ": " << name.toStdString();
                EXPECT_LE(inArea.bottom(), area->height() + 0.5) << route.toStdString() << ": " << name.toStdString();
            }
        }
        return reached;
    }

    // A screen taller than its area shows the bar; one that fits shows none.
    void expectBarFollowsContent(const QString& route, bool taller)
    {
        QQuickItem* area = scroller(route);
        ASSERT_TRUE(area) << route.toStdString();
        h->window->grabWindow();
        const bool scrolls = area->property("contentHeight").toReal() > area->height();
        EXPECT_EQ(scrolls, taller) << route.toStdString();
        QQuickItem* bar = findItem(area, area->objectName() + QStringLiteral("Bar"));
        ASSERT_TRUE(bar) << route.toStdString();
        EXPECT_EQ(bar->isVisible(), scrolls) << route.toStdString();
    }

    void expectReached(const QStringList& reached, const QStringList& buttons)
    {
        for (const QString& button : buttons)
            EXPECT_TRUE(reached.contains(button)) << button.toStdString() << " never took the focus; reached: "
                                                  << reached.join(QStringLiteral(", ")).toStdString();
    }
};

}  // namespace

TEST_F(MinimumWindow, WelcomeWithTheResumeOffer)
{
    fakes.store->latestIncomplete = savedSession(2);
    make();
    ASSERT_EVENTUALLY(find("resume.continue"));
    expectBarFollowsContent(QStringLiteral("welcome"), true);
    expectReached(tabThrough(QStringLiteral("welcome")),
                  {QStringLiteral("welcome.chooseSource"), QStringLiteral("welcome.loadSession"),
                   QStringLiteral("resume.ignore"), QStringLiteral("resume.continue"),
                   QStringLiteral("welcome.recovery")});
}

TEST_F(MinimumWindow, SetupWithTheAdvancedOptionsOpen)
{
    toSetup();
    vm().selectOperationMode(SortOperationMode::safeCopy);
    vm().setAdvancedOptionsVisible(true);
    expectBarFollowsContent(QStringLiteral("setup"), true);
    expectReached(tabThrough(QStringLiteral("setup")),
                  {QStringLiteral("setup.format.both"), QStringLiteral("setup.mode.moveOriginals"),
                   QStringLiteral("destination.change"), QStringLiteral("destination.name"),
                   QStringLiteral("setup.advanced"), QStringLiteral("setup.groupByDate"),
                   QStringLiteral("setup.verification.sha256"), QStringLiteral("setup.back"),
                   QStringLiteral("setup.start")});
}

TEST_F(MinimumWindow, SetupWithTheAdvancedOptionsClosed)
{
    // Their row is the screen's last stop before the buttons below it.
    toSetup();
    vm().selectOperationMode(SortOperationMode::safeCopy);
    expectReached(tabThrough(QStringLiteral("setup")),
                  {QStringLiteral("destination.name"), QStringLiteral("setup.advanced"), QStringLiteral("setup.start")});
}

TEST_F(MinimumWindow, ReviewDockAndTopBar)
{
    toReview();
    // The dock takes keys once the preview is there (or known to be missing).
    ASSERT_EVENTUALLY(find("review.dock") && find("review.dock")->isEnabled());
    expectReached(tabThrough(QStringLiteral("reviewing")),
                  {QStringLiteral("review.dock.delete"), QStringLiteral("review.dock.keep"),
                   QStringLiteral("review.dock.maybe"), QStringLiteral("review.inspectorButton")});
}

TEST_F(MinimumWindow, Confirmation)
{
    toConfirmation();
    expectBarFollowsContent(QStringLiteral("confirmation"), false);
    expectReached(tabThrough(QStringLiteral("confirmation")),
                  {QStringLiteral("confirmation.back"), QStringLiteral("confirmation.primary")});
}

TEST_F(MinimumWindow, Execution)
{
    toExecution();
    expectReached(tabThrough(QStringLiteral("executing")), {QStringLiteral("execution.cancel")});
}

TEST_F(MinimumWindow, CompletedWithNotesAndPendingFiles)
{
    toCompleted([](SortResult& r) {
        r.pendingCount = 2;
        for (int i = 1; i <= 21; ++i)
            r.errors.append(QStringLiteral("IMG_%1.JPG: Ein Ein-/Ausgabefehler ist aufgetreten.").arg(i));
    });
    expectBarFollowsContent(QStringLiteral("completed"), true);
    expectReached(tabThrough(QStringLiteral("completed")),
                  {QStringLiteral("completed.reveal"), QStringLiteral("completed.report"),
                   QStringLiteral("completed.saveSession"), QStringLiteral("completed.log"),
                   QStringLiteral("completed.continue")});
}

TEST_F(MinimumWindow, TrashConfirmationWithTheReviewBanner)
{
    // The journal's reload finds one entry that needs a person's look.
    fakes.execution->reloaded = [](const TrashPreparation& p) {
        TrashPreparation copy = p;
        copy.entries[1].state = TrashTransactionState::needsReview;
        return copy;
    };
    toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                         TrashTransactionState::stagedVerified});
    ASSERT_EVENTUALLY(find("trash.banner") && find("trash.banner")->isVisible());
    expectBarFollowsContent(QStringLiteral("trashConfirmation"), true);
    expectReached(tabThrough(QStringLiteral("trashConfirmation")),
                  {QStringLiteral("trash.consent"), QStringLiteral("trash.reveal"), QStringLiteral("trash.defer")});
}

TEST_F(MinimumWindow, TrashConfirmationReadyToCommit)
{
    toTrashConfirmation({TrashTransactionState::stagedVerified, TrashTransactionState::stagedVerified,
                         TrashTransactionState::stagedVerified});
    vm().setTrashCommitConfirmationAccepted(true);
    ASSERT_TRUE(vm().canCommitTrash());
    // Scrolled back up, as after the tick: the commit button is below the fold again.
    scroller(QStringLiteral("trashConfirmation"))->setProperty("contentY", 0);
    expectReached(tabThrough(QStringLiteral("trashConfirmation")),
                  {QStringLiteral("trash.consent"), QStringLiteral("trash.reveal"), QStringLiteral("trash.defer"),
                   QStringLiteral("trash.commit")});
}
