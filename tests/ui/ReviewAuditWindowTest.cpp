// The audit window in the real main window on the view model with fake services (offscreen,
// software renderer): opening once and fresh, counts, search, filter and empty state, a pair's
// row, a held and a failing save, confirming, closing, "Groß ansehen", thumbnails from a fake
// source, and the guards while a run is in progress.
#include "FakeAuditServices.h"
#include "MainWindowHarness.h"
#include "UiTestSupport.h"
#include "support/CaseRows.h"
#include "ui/audit/ReviewAuditState.h"
#include "ui/design/Appearance.h"
#include "ui/design/Vocabulary.h"
#include "ui/shell/KeyPressFilter.h"
#include "ui/shell/FileDialogPanels.h"

#include <QAccessible>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMap>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// 40 motifs: ten keep (two of them "Hafen-…"), ten maybe, ten delete, ten JPEG + RAW pairs keep.
QList<PhotoItem> fortyMotifs()
{
    QList<PhotoItem> photos;
    auto add = [&](const QString& name, std::optional<PhotoDecision> decision) {
        PhotoItem photo = photoItem(QStringLiteral("/p/") + name);
        photo.decision = decision;
        photo.fileSize = 2'000'000;
        photos.append(photo);
    };
    for (int i = 1; i <= 10; ++i) {
        const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        add(i <= 2 ? QStringLiteral("Hafen-%1.jpg").arg(i) : QStringLiteral("k%1.jpg").arg(n), PhotoDecision::keep);
        add(QStringLiteral("m%1.jpg").arg(n), PhotoDecision::maybe);
        add(QStringLiteral("d%1.jpg").arg(n), PhotoDecision::del);
        add(QStringLiteral("p%1.JPG").arg(n), PhotoDecision::keep);
        add(QStringLiteral("p%1.NEF").arg(n), PhotoDecision::keep);
    }
    return photos;
}

QString accessibleName(QQuickItem* item)
{
    return item ? QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString() : QString();
}

class AuditWindowTest : public ::testing::Test {
protected:
    MainWindowHarness harness;
    std::shared_ptr<FakeThumbnailSource> thumbnails = std::make_shared<FakeThumbnailSource>();
    QQuickWindow* audit = nullptr;
    // The offscreen platform cannot raise a window nor size a file dialog by its hints, and says so.
    WarningCapture offscreenRaise;

    void SetUp() override
    {
        harness.controller->auditServices()->setThumbnails(thumbnails);
        thumbnails->autoAnswer = [](const QString& path) {
            return path.contains(QLatin1String("broken")) ? QImage() : FakeThumbnailSource::picture();
        };
    }
    void TearDown() override
    {
        for (const QString& message : offscreenRaise.messages())
            EXPECT_TRUE(message.contains(QStringLiteral("raise()"))
                        || message.contains(QStringLiteral("propagateSizeHints()")))
                << message.toStdString();
        harness.fakes.store->releaseAll();
        harness.fakes.settle();
    }

    void openAudit(QList<PhotoItem> photos = fortyMotifs())
    {
        review(std::move(photos));
        if (HasFatalFailure())
            return;
        harness.viewModel->requestReviewAudit();
        audit = harness.auditWindow();
        ASSERT_TRUE(audit);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(audit));
        ASSERT_EVENTUALLY(state() && list() && list()->property("count").toInt() > 0);
    }
    // The review of `photos` with their decisions, in the main window; the store holds each write
    // until the test releases it.
    void review(QList<PhotoItem> photos)
    {
        QList<PhotoItem> scanned = photos;
        for (PhotoItem& photo : scanned)
            photo.decision = std::nullopt;
        harness.fakes.folders->insert(QStringLiteral("/p"), scanned);
        harness.fakes.store->autoRelease = true;
        startReview(*harness.viewModel, QStringLiteral("/p"));
        ASSERT_EQ(harness.viewModel->route(), AppRoute::reviewing);
        ASSERT_TRUE(waitFor([&] { return harness.viewModel->lastSavedAt().has_value(); }));
        harness.viewModel->replacePhotosForTesting(photos);
        harness.fakes.store->autoRelease = false;
    }

    ReviewAuditState* state() const
    {
        return audit ? qobject_cast<ReviewAuditState*>(audit->property("auditState").value<QObject*>()) : nullptr;
    }
    QQuickItem* find(const QString& name) const { return audit ? findItem(audit->contentItem(), name) : nullptr; }
    QQuickItem* list() const { return find(QStringLiteral("audit.list")); }
    QString idOf(const QString& file) const
    {
        for (const ReviewGroup& group : harness.viewModel->reviewGroups())
            if (group.memberURLs.first().endsWith(QLatin1Char('/') + file))
                return group.id;
        return {};
    }
    QQuickItem* row(const QString& file) const { return find(QStringLiteral("audit.row.") + idOf(file)); }
    QQuickItem* inRow(const QString& file, const QString& name) const { return findItem(row(file), name); }
    QString text(const QString& name) const
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    void search(const QString& text)
    {
        state()->setSearchText(text);
        QCoreApplication::processEvents();
    }
    int rowCount() const { return list()->property("count").toInt(); }
    bool alertShownIn(QQuickWindow* window) const
    {
        for (QObject* alert : window->findChildren<QObject*>())
            if (alert->inherits("QQuickDialog") && alert->property("visible").toBool())
                return true;
        return false;
    }
};

}  // namespace

TEST_F(AuditWindowTest, OpensOnceWithCountsSearchEmptyStateAndAPairsRow)
{
    openAudit();
    EXPECT_TRUE(audit->isVisible());
    EXPECT_EQ(audit->title(), QStringLiteral("Auswahl prüfen"));
    EXPECT_EQ(audit->size(), QSize(1180, 780));
    EXPECT_EQ(audit->minimumSize(), QSize(1040, 680));
    EXPECT_TRUE(harness.viewModel->isReviewAuditPresented());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
    harness.viewModel->requestReviewAudit();
    EXPECT_EQ(harness.auditWindow(), audit);
    EXPECT_EQ(harness.window->findChildren<QQuickWindow*>(QStringLiteral("reviewAuditWindow")).size(), 1);

    EXPECT_EQ(accessibleName(find("audit.count.keep")), QStringLiteral("Behalten: 20"));
    EXPECT_EQ(accessibleName(find("audit.count.maybe")), QStringLiteral("Vielleicht: 10"));
    EXPECT_EQ(accessibleName(find("audit.count.delete")), QStringLiteral("Aussortiert: 10"));
    EXPECT_EQ(text("audit.summary"), QStringLiteral("40 Motive \u00b7 50 Dateien"));
    EXPECT_EQ(accessibleName(find("audit.filter")), QStringLiteral("Filter"));

    // Typed into the field: the list narrows, the footer and the badges stay.
    QQuickItem* field = find("audit.search");
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    for (const char key : {'h', 'a', 'f', 'e', 'n'})
        QTest::keyClick(audit, key);
    EXPECT_EQ(state()->searchText(), QStringLiteral("hafen"));
    ASSERT_EVENTUALLY(rowCount() == 2);
    EXPECT_TRUE(row("Hafen-1.jpg") && row("Hafen-2.jpg"));
    EXPECT_EQ(text("audit.summary"), QStringLiteral("40 Motive \u00b7 50 Dateien"));
    EXPECT_EQ(accessibleName(find("audit.count.keep")), QStringLiteral("Behalten: 20"));

    search(QStringLiteral("zzz"));
    ASSERT_EVENTUALLY(find("audit.empty") && find("audit.empty")->isVisible());
    EXPECT_EQ(rowCount(), 0);

    search(QStringLiteral("p07"));
    ASSERT_EVENTUALLY(row("p07.JPG") != nullptr);
    EXPECT_TRUE(accessibleName(inRow("p07.JPG", "audit.row.formatLine"))
                    .startsWith(QStringLiteral("JPEG + RAW \u00b7 2 Dateien \u00b7 ")));
    EXPECT_EQ(inRow("p07.JPG", "audit.row.memberLine")->property("text").toString(),
              QStringLiteral("p07.JPG \u00b7 p07.NEF"));
    EXPECT_EQ(accessibleName(inRow("p07.JPG", "audit.thumbnail")), QStringLiteral("Vorschau p07.JPG"));
    EXPECT_EQ(accessibleName(inRow("p07.JPG", "audit.decision.keep")), QStringLiteral("Behalten, ausgewählt"));
    EXPECT_EQ(accessibleName(inRow("p07.JPG", "audit.decision.maybe")), QStringLiteral("Vielleicht"));
    ASSERT_EVENTUALLY(inRow("p07.JPG", "audit.thumbnail.image")->isVisible());
}

TEST_F(AuditWindowTest, AHeldSaveKeepsTheRowAndDisablesTheControlsUntilItEnds)
{
    openAudit();
    harness.click(find("audit.filter.1"));
    ASSERT_EQ(state()->filter(), ReviewAuditFilter::keep);
    ASSERT_EVENTUALLY(rowCount() == 20);
    ASSERT_TRUE(row("Hafen-1.jpg"));

    harness.click(inRow("Hafen-1.jpg", "audit.decision.maybe"));
    EXPECT_EQ(harness.viewModel->pendingDecisionGroupID(), idOf("Hafen-1.jpg"));
    auto saving = [&](const QString& file, const char* decision) {
        QQuickItem* indicator =
            findItem(inRow(file, QLatin1String("audit.decision.") + QLatin1String(decision)), "audit.decision.saving");
        return indicator && indicator->isVisible();
    };
    ASSERT_EVENTUALLY(saving("Hafen-1.jpg", "maybe"));
    EXPECT_EQ(rowCount(), 20);
    for (const QString& file : {QStringLiteral("Hafen-1.jpg"), QStringLiteral("Hafen-2.jpg")}) {
        for (const char* decision : {"keep", "maybe", "delete"})
            EXPECT_FALSE(inRow(file, QLatin1String("audit.decision.") + QLatin1String(decision))->isEnabled());
        EXPECT_TRUE(inRow(file, "audit.showLarge")->isEnabled());
    }
    EXPECT_FALSE(saving("Hafen-1.jpg", "keep"));
    EXPECT_FALSE(saving("Hafen-1.jpg", "delete"));
    for (const char* decision : {"keep", "maybe", "delete"})
        EXPECT_FALSE(saving("Hafen-2.jpg", decision));
    EXPECT_EQ(accessibleName(find("audit.saveStatus")), QStringLiteral("Änderung wird gesichert"));
    EXPECT_FALSE(find("audit.confirm")->isEnabled());
    EXPECT_EQ(accessibleName(find("audit.count.keep")), QStringLiteral("Behalten: 19"));

    harness.fakes.store->releaseNext();
    ASSERT_EVENTUALLY(rowCount() == 19);
    EXPECT_FALSE(row("Hafen-1.jpg"));
    EXPECT_EQ(accessibleName(find("audit.saveStatus")), harness.viewModel->savedStatusText());
    EXPECT_TRUE(find("audit.confirm")->isEnabled());
    EXPECT_TRUE(inRow("Hafen-2.jpg", "audit.decision.delete")->isEnabled());
}

TEST_F(AuditWindowTest, AFailedSaveRestoresTheDecisionAndAlertsInBothWindows)
{
    openAudit();
    harness.click(inRow("Hafen-1.jpg", "audit.decision.delete"));
    ASSERT_TRUE(harness.viewModel->isCommittingDecision());
    harness.fakes.store->failNext();
    ASSERT_EVENTUALLY(!harness.viewModel->isCommittingDecision());
    ASSERT_EVENTUALLY(accessibleName(find("audit.count.keep")) == QStringLiteral("Behalten: 20"));
    EXPECT_EQ(accessibleName(find("audit.count.delete")), QStringLiteral("Aussortiert: 10"));
    ASSERT_EVENTUALLY(accessibleName(inRow("Hafen-1.jpg", "audit.decision.keep")) ==
                      QStringLiteral("Behalten, ausgewählt"));
    ASSERT_TRUE(harness.viewModel->alertMessage());
    EXPECT_TRUE(harness.viewModel->alertMessage()->startsWith(
        QStringLiteral("Die Änderung konnte nicht sicher gespeichert werden: ")));
    ASSERT_EVENTUALLY(alertShownIn(audit) && alertShownIn(harness.window.get()));
    EXPECT_EQ(find("alert.message")->property("text").toString(), *harness.viewModel->alertMessage());

    harness.click(find("alert.ok"));
    ASSERT_EVENTUALLY(!alertShownIn(audit) && !alertShownIn(harness.window.get()));
    EXPECT_FALSE(harness.viewModel->alertMessage());
    EXPECT_TRUE(audit->isVisible());
}

TEST_F(AuditWindowTest, ReturnConfirmsTheAlertInEitherWindow)
{
    openAudit();
    for (QQuickWindow* window : {audit, harness.window.get()}) {
        SCOPED_TRACE(window == audit ? "the audit window" : "the main window");
        harness.viewModel->setAlertMessage(QStringLiteral("Hinweis"));
        ASSERT_EVENTUALLY(alertShownIn(window));
        QQuickItem* ok = findItem(window->contentItem(), QStringLiteral("alert.ok"));
        ASSERT_TRUE(ok);
        window->requestActivate();
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == window && ok->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_EVENTUALLY(!alertShownIn(audit) && !alertShownIn(harness.window.get()));
        EXPECT_FALSE(harness.viewModel->alertMessage());
    }
}

TEST_F(AuditWindowTest, TheFilterShowsItsFocusAndMovesWithTheArrows)
{
    openAudit();
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
    QQuickItem* search = find("audit.search");
    ASSERT_TRUE(search);
    // The search field's edge is the keyboard's ring while the field has the focus, however it came
    // there, in either appearance, and its plain edge once the focus left it.
    QQuickItem* searchFace = find("audit.search.face");
    ASSERT_TRUE(searchFace);
    // "2 px #ff5c5ce1": the edge's width and colour.
    const auto edge = [](int width, const QColor& colour) {
        return QStringLiteral("%1 px %2").arg(width).arg(colour.name(QColor::HexArgb));
    };
    const auto searchEdge = [&] {
        return edge(QQmlProperty(searchFace, QStringLiteral("border.width")).read().toInt(),
                    QQmlProperty(searchFace, QStringLiteral("border.color")).read().value<QColor>());
    };
    const auto expectSearchRing = [&] {
        ASSERT_TRUE(search->hasActiveFocus());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(search)->state().focused);
        for (const bool dark : {false, true}) {
            Appearance::instance()->setDarkOverride(dark);
            EXPECT_EQ(searchEdge(), edge(2, Appearance::instance()->focusRing())) << (dark ? "dark" : "light");
        }
        Appearance::instance()->setDarkOverride(std::nullopt);
    };
    search->forceActiveFocus();
    expectSearchRing();
    QTest::keyClick(audit, Qt::Key_Tab);
    EXPECT_TRUE(searchEdge().startsWith(QStringLiteral("1 px "))) << searchEdge().toStdString();
    EXPECT_FALSE(searchEdge().endsWith(Appearance::instance()->focusRing().name(QColor::HexArgb)))
        << searchEdge().toStdString();
    QQuickItem* all = find("audit.filter.0");
    ASSERT_TRUE(all);
    ASSERT_TRUE(all->hasActiveFocus());
    const auto ringOf = [&](int index) {
        QQuickItem* face = find(QStringLiteral("audit.filter.%1.face").arg(index));
        return face ? QQmlProperty(face, QStringLiteral("border.width")).read().toInt() : -1;
    };
    EXPECT_EQ(ringOf(0), 2);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(all)->state().focused);

    // Right and Left choose the segment beside and take the focus along; the ends stop them.
    struct Step {
        Qt::Key key;
        ReviewAuditFilter filter;
    };
    const Step steps[] = {{Qt::Key_Right, ReviewAuditFilter::keep}, {Qt::Key_Right, ReviewAuditFilter::maybe},
                          {Qt::Key_Right, ReviewAuditFilter::del},  {Qt::Key_Right, ReviewAuditFilter::del},
                          {Qt::Key_Left, ReviewAuditFilter::maybe}, {Qt::Key_Left, ReviewAuditFilter::keep},
                          {Qt::Key_Left, ReviewAuditFilter::all},   {Qt::Key_Left, ReviewAuditFilter::all}};
    for (const Step& step : steps) {
        QTest::keyClick(audit, step.key);
        ASSERT_EQ(state()->filter(), step.filter);
        const int index = int(step.filter);
        QQuickItem* segment = find(QStringLiteral("audit.filter.%1").arg(index));
        EXPECT_TRUE(segment->hasActiveFocus()) << index;
        EXPECT_TRUE(segment->property("checked").toBool()) << index;
        for (int other = 0; other < 4; ++other)
            EXPECT_EQ(ringOf(other), other == index ? 2 : 0) << index << " " << other;
    }
    QTest::keyClick(audit, Qt::Key_Backtab);
    expectSearchRing();
}

TEST_F(AuditWindowTest, ConfirmHandsOverToTheConfirmationScreenAndRaisesTheMainWindow)
{
    openAudit();
    harness.fakes.store->autoRelease = true;
    // Without a result folder the flow refuses with its alert, shown in the window that stays open.
    harness.viewModel->updateRunFolderName(QStringLiteral("Neuer Name"));
    ASSERT_TRUE(harness.viewModel->destinationFolder().isEmpty());
    harness.click(find("audit.confirm"));
    EXPECT_EQ(harness.viewModel->alertMessage(), QStringLiteral("Der Ergebnisordner ist noch nicht festgelegt."));
    EXPECT_EQ(harness.viewModel->route(), AppRoute::reviewing);
    EXPECT_TRUE(audit->isVisible());
    ASSERT_EVENTUALLY(alertShownIn(audit));
    harness.click(find("alert.ok"));
    ASSERT_EVENTUALLY(!alertShownIn(audit) && !alertShownIn(harness.window.get()));

    harness.viewModel->startReviewing();  // resolves the result folder again
    ASSERT_FALSE(harness.viewModel->destinationFolder().isEmpty());
    harness.click(find("audit.confirm"));
    EXPECT_EQ(harness.viewModel->route(), AppRoute::confirmation);
    EXPECT_FALSE(audit->isVisible());
    EXPECT_FALSE(harness.viewModel->isReviewAuditPresented());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == harness.window.get());
    EXPECT_EQ(state(), nullptr);  // hidden, the window holds no state
}

// What assistive technologies are told is on screen below the list: the names of the rows that are
// not invisible, and of every button inside them that is not.
struct ExposedRows {
    QStringList rows;
    QStringList buttons;
};

void collectExposed(QAccessibleInterface* node, int depth, ExposedRows& exposed)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        if (depth == 0 && child->role() == QAccessible::Grouping)
            exposed.rows.append(child->text(QAccessible::Name));
        if (child->role() == QAccessible::Button)
            exposed.buttons.append(child->text(QAccessible::Name));
        collectExposed(child, depth + 1, exposed);
    }
}

TEST_F(AuditWindowTest, RowsASearchOrFilterLeavesOutAreNotExposedToAssistiveTechnologies)
{
    openAudit();
    ASSERT_GT(rowCount(), 4);
    struct Case {
        const char* name;
        QString search;
        ReviewAuditFilter filter;
        QStringList rows;
    };
    const Case cases[] = {
        {"a search", QStringLiteral("Hafen"), ReviewAuditFilter::all,
         {QStringLiteral("Hafen-1.jpg"), QStringLiteral("Hafen-2.jpg")}},
        {"a filter and a search", QStringLiteral("07"), ReviewAuditFilter::maybe, {QStringLiteral("m07.jpg")}},
        {"one motif", QStringLiteral("k05"), ReviewAuditFilter::all, {QStringLiteral("k05.jpg")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state()->setFilter(ReviewAuditFilter::all);
        search(QString());
        ASSERT_EVENTUALLY(rowCount() == 40);
        state()->setFilter(c.filter);
        search(c.search);
        ASSERT_EVENTUALLY(rowCount() == c.rows.size());

        ExposedRows exposed;
        QAccessibleInterface* listNode = QAccessible::queryAccessibleInterface(list());
        ASSERT_TRUE(listNode);
        collectExposed(listNode, 0, exposed);
        exposed.rows.sort();
        EXPECT_EQ(exposed.rows, c.rows);
        const qsizetype selected = std::count_if(exposed.buttons.cbegin(), exposed.buttons.cend(), [](const QString& b) {
            return b.endsWith(QStringLiteral(", ausgewählt"));
        });
        EXPECT_EQ(selected, exposed.rows.size()) << exposed.buttons.join(QStringLiteral(" | ")).toStdString();
    }
}

TEST_F(AuditWindowTest, CloseGivesTheArrowKeysBackAndReopensFresh)
{
    openAudit();
    state()->setFilter(ReviewAuditFilter::del);
    search(QStringLiteral("d0"));
    list()->setProperty("contentY", 400);
    harness.click(find("audit.close"));
    EXPECT_FALSE(audit->isVisible());
    EXPECT_FALSE(harness.viewModel->isReviewAuditPresented());
    EXPECT_EQ(harness.viewModel->route(), AppRoute::reviewing);
    harness.fakes.store->autoRelease = true;
    openGate(*harness.viewModel);
    const qsizetype appends = harness.fakes.store->appendsAsked.size();
    EXPECT_TRUE(harness.fakes.keyHost->press(Qt::Key_Down));
    ASSERT_EVENTUALLY(harness.fakes.store->appendsAsked.size() == appends + 1);
    ASSERT_EVENTUALLY(!harness.viewModel->isCommittingDecision());

    harness.viewModel->requestReviewAudit();
    ASSERT_EVENTUALLY(state() && list());
    EXPECT_TRUE(state()->searchText().isEmpty());
    EXPECT_EQ(state()->filter(), ReviewAuditFilter::all);
    EXPECT_TRUE(find("audit.search")->property("text").toString().isEmpty());
    EXPECT_TRUE(find("audit.filter.0")->property("checked").toBool());
    EXPECT_LE(list()->property("contentY").toReal(), 0);
}

TEST_F(AuditWindowTest, ShowLargeOpensTheMotifInTheMainWindow)
{
    openAudit();
    const QString seventh = harness.viewModel->reviewGroups()[6].memberURLs.first().section(QLatin1Char('/'), -1);
    list()->setProperty("contentY", 6 * 212 - 22);
    ASSERT_EVENTUALLY(row(seventh));
    harness.click(inRow(seventh, "audit.showLarge"));
    EXPECT_EQ(harness.viewModel->route(), AppRoute::reviewing);
    EXPECT_EQ(harness.viewModel->currentIndex(), 6);
    EXPECT_FALSE(audit->isVisible());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == harness.window.get());
}

TEST_F(AuditWindowTest, AFilterChangeKeepsTheListsPlaceClampedToItsNewHeight)
{
    openAudit();
    list()->setProperty("contentY", 1500);
    QCoreApplication::processEvents();
    // The list lays its rows out when it is polished, before the window's next frame: the place
    // is judged after a frame that came once the rows had changed. Frames are counted from the
    // change on, since an idle window draws none when asked and nothing changed since its last one.
    int frames = 0;
    QObject::connect(audit, &QQuickWindow::frameSwapped, audit, [&] { ++frames; }, Qt::DirectConnection);
    const auto laidOutSince = [&](int seen) {
        audit->requestUpdate();
        return waitFor([&] { return frames > seen; }, 30000);
    };
    int before = frames;
    harness.click(find("audit.filter.1"));  // 20 rows: still room for 1500
    ASSERT_EVENTUALLY(rowCount() == 20);
    ASSERT_TRUE(laidOutSince(before)) << "never came: a frame after the filter changed";
    EXPECT_NEAR(list()->property("contentY").toReal(), 1500, 1);
    before = frames;
    harness.click(find("audit.filter.3"));
    search(QStringLiteral("d0"));  // 9 rows: clamped to the end
    ASSERT_EVENTUALLY(rowCount() == 9);
    ASSERT_TRUE(laidOutSince(before)) << "never came: a frame after the search";
    const qreal end = list()->property("contentHeight").toReal() + 22 - list()->height();
    ASSERT_LT(end, 1500);
    EXPECT_NEAR(list()->property("contentY").toReal(), end, 1);
    QObject::disconnect(audit, &QQuickWindow::frameSwapped, audit, nullptr);
}

TEST_F(AuditWindowTest, ThumbnailsShowTheWarningOrTheRawPartnersPicture)
{
    QList<PhotoItem> photos = fortyMotifs();
    photos[0].sourceURL = QStringLiteral("/p/broken.jpg");
    photos[3].sourceURL = QStringLiteral("/p/broken2.JPG");
    photos[4].sourceURL = QStringLiteral("/p/broken2.NEF");
    // "broken…" files give none, except the RAW partner of the pair.
    thumbnails->autoAnswer = [](const QString& path) {
        return path.contains(QLatin1String("broken")) && !path.endsWith(QLatin1String(".NEF"))
                   ? QImage()
                   : FakeThumbnailSource::picture();
    };
    openAudit(photos);
    search(QStringLiteral("broken"));
    ASSERT_EVENTUALLY(row("broken.jpg") && row("broken2.JPG"));
    ASSERT_EVENTUALLY(inRow("broken.jpg", "audit.thumbnail.failed")->isVisible());
    EXPECT_FALSE(inRow("broken.jpg", "audit.thumbnail.image")->isVisible());
    ASSERT_EVENTUALLY(inRow("broken2.JPG", "audit.thumbnail.image")->isVisible());
    EXPECT_FALSE(inRow("broken2.JPG", "audit.thumbnail.failed")->isVisible());
    EXPECT_TRUE(thumbnails->askedPaths().contains(QStringLiteral("/p/broken2.NEF")));
}

TEST_F(AuditWindowTest, DuringARunConfirmDoesNothingAndShowLargeOnlyClosesTheWindow)
{
    openAudit();
    harness.fakes.store->autoRelease = true;
    TavelinViewModel& vm = *harness.viewModel;
    audit->close();
    vm.beginCompletionFlow();
    ASSERT_TRUE(waitFor([&] { return !vm.isCheckingStorage(); }));
    harness.fakes.execution->runGate = std::make_shared<Gate>();
    harness.fakes.execution->holdAfterRecords = 1;
    vm.applySort();
    ASSERT_TRUE(waitFor([&] { return harness.fakes.execution->runGate->isWaiting(); }));
    ASSERT_EQ(vm.route(), AppRoute::executing);

    vm.requestReviewAudit();  // as a loaded session's request would
    ASSERT_EVENTUALLY(audit->isVisible() && state() && rowCount() > 0);
    const qsizetype snapshots = harness.fakes.store->snapshotsAsked.size();
    const qsizetype appends = harness.fakes.store->appendsAsked.size();
    harness.click(find("audit.confirm"));
    EXPECT_EQ(vm.route(), AppRoute::executing);
    EXPECT_FALSE(vm.alertMessage());
    EXPECT_EQ(harness.fakes.store->snapshotsAsked.size(), snapshots);
    EXPECT_TRUE(audit->isVisible());

    harness.click(inRow("Hafen-1.jpg", "audit.decision.delete"));
    EXPECT_EQ(vm.decision(vm.reviewGroups()[0]), PhotoDecision::keep);
    EXPECT_EQ(harness.fakes.store->appendsAsked.size(), appends);

    harness.click(inRow("Hafen-1.jpg", "audit.showLarge"));
    EXPECT_EQ(vm.route(), AppRoute::executing);
    EXPECT_FALSE(audit->isVisible());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == harness.window.get());
    harness.fakes.execution->runGate->open();
    ASSERT_TRUE(waitFor([&] { return !vm.isApplying(); }));
}

// Each list that shows one element per decision kind (the review's count chips and dock, the
// audit's count badges and a row's buttons) is repeated over the kinds, each element bound to its
// own kind and count. The counts differ, so an element bound to another kind's count shows it.
TEST_F(AuditWindowTest, EveryDecisionKindShowsItsOwnCountInTheReviewAndTheAudit)
{
    const QList<std::pair<PhotoDecision, int>> expected{{PhotoDecision::keep, 1},
                                                        {PhotoDecision::maybe, 2},
                                                        {PhotoDecision::del, 3}};
    ASSERT_EQ(test::valuesWithoutRow(allPhotoDecisions, expected, &std::pair<PhotoDecision, int>::first), QStringList())
        << "kinds without their count";
    QList<PhotoItem> photos;
    for (const auto& [decision, count] : expected)
        for (int i = 1; i <= count; ++i) {
            photos.append(photoItem(QStringLiteral("/p/%1-%2.jpg").arg(toRaw(decision)).arg(i)));
            photos.last().decision = decision;
        }
    openAudit(photos);
    TavelinViewModel& vm = *harness.viewModel;
    QQuickItem* keepRow = row(QStringLiteral("keep-1.jpg"));
    ASSERT_TRUE(keepRow);

    for (const auto& [decision, count] : expected) {
        const Vocabulary::DecisionTerm& term = Vocabulary::decision(decision);
        SCOPED_TRACE(term.name.toStdString());
        const int value = int(TavelinViewModel::qmlDecision(decision));
        const QString shown = term.label + QStringLiteral(": ") + QString::number(count);

        QQuickItem* chip = findItem(harness.window->contentItem(), QStringLiteral("review.count.") + term.name);
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->property("decision").toInt(), value);
        EXPECT_EQ(chip->property("count").toInt(), count);
        EXPECT_EQ(accessibleName(chip), shown);

        QQuickItem* dockButton = findItem(harness.window->contentItem(), QStringLiteral("review.dock.") + term.name);
        ASSERT_TRUE(dockButton);
        EXPECT_EQ(dockButton->property("decision").toInt(), value);
        EXPECT_EQ(dockButton->property("title").toString(), term.action);

        QQuickItem* badge = find(QStringLiteral("audit.count.") + term.name);
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->property("decision").toInt(), value);
        EXPECT_EQ(accessibleName(badge), shown);
    }

    // A row's buttons each give the motif their own kind.
    const QString id = idOf(QStringLiteral("keep-1.jpg"));
    for (const PhotoDecision decision : {PhotoDecision::del, PhotoDecision::maybe, PhotoDecision::keep}) {
        const Vocabulary::DecisionTerm& term = Vocabulary::decision(decision);
        SCOPED_TRACE(term.name.toStdString());
        QQuickItem* button = findItem(keepRow, QStringLiteral("audit.decision.") + term.name);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->property("decision").toInt(), int(TavelinViewModel::qmlDecision(decision)));
        harness.click(button);
        const auto group = std::find_if(vm.reviewGroups().begin(), vm.reviewGroups().end(),
                                        [&](const ReviewGroup& g) { return g.id == id; });
        ASSERT_NE(group, vm.reviewGroups().end());
        EXPECT_EQ(vm.decision(*group), decision);
        harness.fakes.store->releaseAll();
        harness.fakes.settle();
        ASSERT_EVENTUALLY(!state()->isSaving());
    }
}

namespace {

// Motifs r01.jpg, r02.jpg, … decided keep, maybe, delete in turn: twelve make a list three times as
// tall as the window.
QList<PhotoItem> motifs(int count = 12)
{
    QList<PhotoItem> photos;
    for (int i = 1; i <= count; ++i) {
        PhotoItem photo = photoItem(QStringLiteral("/p/r%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        photo.decision = allPhotoDecisions[size_t((i - 1) % 3)];
        photos.append(photo);
    }
    return photos;
}

// A row's controls in the order the keyboard walks them.
const QStringList rowControls{QStringLiteral("audit.showLarge"), QStringLiteral("audit.decision.keep"),
                              QStringLiteral("audit.decision.maybe"), QStringLiteral("audit.decision.delete")};

class AuditKeyboardTest : public AuditWindowTest {
protected:
    // Where the keyboard is: "r04.jpg audit.decision.maybe" for a row's control, else the item's name.
    QString focused() const
    {
        QQuickItem* item = audit->activeFocusItem();
        if (!item)
            return QStringLiteral("(none)");
        for (QQuickItem* up = item; up; up = up->parentItem())
            if (up->objectName().startsWith(QLatin1String("audit.row."))) {
                const QString id = up->objectName().mid(10);
                for (const ReviewGroup& group : harness.viewModel->reviewGroups())
                    if (group.id == id)
                        return group.memberURLs.first().section(QLatin1Char('/'), -1) + QLatin1Char(' ') +
                               item->objectName();
            }
        return item->objectName();
    }
    // The focused control is drawn, lies whole inside the list's visible area, shows the keyboard's
    // ring and tells assistive technologies it has the focus.
    void expectFocusShown() const
    {
        QQuickItem* item = audit->activeFocusItem();
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isVisible()) << focused().toStdString();
        const QRectF inList = item->mapRectToItem(list(), QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(inList.top(), 0) << focused().toStdString();
        EXPECT_LE(inList.bottom(), list()->height()) << focused().toStdString();
        QQuickItem* ring = findItem(item, QStringLiteral("pressable.focusRing"));
        ASSERT_TRUE(ring) << focused().toStdString();
        EXPECT_TRUE(ring->isVisible()) << focused().toStdString();
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(node);
        EXPECT_TRUE(node->state().focused) << focused().toStdString();
    }
    // The rows the list shows whole, by file name, top to bottom.
    QStringList shownWhole() const
    {
        QMap<qreal, QString> shown;
        auto* content = list()->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* card : content->childItems()) {
            if (!card->isVisible() || !card->objectName().startsWith(QLatin1String("audit.row.")))
                continue;
            const QRectF inList = card->mapRectToItem(list(), QRectF(0, 0, card->width(), card->height()));
            if (inList.top() < -0.5 || inList.bottom() > list()->height() + 0.5)
                continue;
            const QString id = card->objectName().mid(10);
            for (const ReviewGroup& group : harness.viewModel->reviewGroups())
                if (group.id == id)
                    shown.insert(inList.top(), group.memberURLs.first().section(QLatin1Char('/'), -1));
        }
        return shown.values();
    }
    qreal contentY() const { return list()->property("contentY").toReal(); }
    ulong wheelTime = 0;
    // One notch of the mouse wheel over the middle of the list, down.
    void wheelNotch()
    {
        const QPointF middle = list()->mapToScene(QPointF(list()->width() / 2, list()->height() / 2));
        QWheelEvent wheel(middle, audit->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // A time of its own, later than the last: a list takes no two wheel events of one time.
        wheelTime += 1000;
        wheel.setTimestamp(wheelTime);
        QCoreApplication::sendEvent(audit, &wheel);
        ASSERT_TRUE(wheel.isAccepted());
    }
    // A notch, and the list stopped.
    void wheelDown()
    {
        wheelNotch();
        ASSERT_EVENTUALLY(!list()->property("moving").toBool());
    }
    QStringList decisions() const
    {
        QStringList all;
        for (const ReviewGroup& group : harness.viewModel->reviewGroups()) {
            const auto decision = harness.viewModel->decision(group);
            all.append(decision ? toRaw(*decision) : QStringLiteral("-"));
        }
        return all;
    }
    void saved()
    {
        harness.fakes.store->releaseAll();
        harness.fakes.settle();
        ASSERT_EVENTUALLY(!state()->isSaving() && !harness.viewModel->isCommittingDecision());
    }
    // From the search field past the filter into the list, then to its first row's first control.
    void tabIntoTheList()
    {
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
        find("audit.search")->forceActiveFocus();
        QTest::keyClick(audit, Qt::Key_Tab);
        QTest::keyClick(audit, Qt::Key_Tab);
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(audit, Qt::Key_Up);
        for (qsizetype i = 0; i < rowControls.size(); ++i)
            QTest::keyClick(audit, Qt::Key_Left);
    }
};

}  // namespace

// The list is one stop of the window's Tab order. In it Up and Down walk the rows, Left and Right
// the controls of a row; the focused row is scrolled into view, and Space decides the focused row
// only.
TEST_F(AuditKeyboardTest, TheKeysWalkEveryRowInViewAndDecideOnlyTheFocusedOne)
{
    openAudit(motifs());
    ASSERT_EQ(rowCount(), 12);
    ASSERT_GT(list()->property("contentHeight").toReal(), 2 * list()->height());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
    find("audit.search")->forceActiveFocus();
    QTest::keyClick(audit, Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("audit.filter.0"));
    QTest::keyClick(audit, Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("r01.jpg audit.showLarge"));

    // Space on these stops, each a decision the row does not have yet.
    const QHash<QString, PhotoDecision> spaces{{QStringLiteral("r04.jpg audit.decision.maybe"), PhotoDecision::maybe},
                                               {QStringLiteral("r09.jpg audit.decision.keep"), PhotoDecision::keep},
                                               {QStringLiteral("r12.jpg audit.decision.delete"), PhotoDecision::del}};
    for (int row = 1; row <= 12; ++row) {
        const QString file = QStringLiteral("r%1.jpg").arg(row, 2, 10, QLatin1Char('0'));
        if (row > 1) {
            QTest::keyClick(audit, Qt::Key_Down);
            EXPECT_EQ(focused(), file + QLatin1Char(' ') + rowControls.last());
            for (int step = 0; step < rowControls.size(); ++step)  // back to the first, and held there
                QTest::keyClick(audit, Qt::Key_Left);
        }
        for (int control = 0; control < rowControls.size(); ++control) {
            if (control > 0)
                QTest::keyClick(audit, Qt::Key_Right);
            const QString stop = file + QLatin1Char(' ') + rowControls[control];
            SCOPED_TRACE(stop.toStdString());
            ASSERT_EQ(focused(), stop);
            expectFocusShown();
            if (!spaces.contains(stop))
                continue;
            QStringList expected = decisions();
            expected[row - 1] = toRaw(spaces[stop]);
            QTest::keyClick(audit, Qt::Key_Space);
            EXPECT_EQ(decisions(), expected);
            saved();
            EXPECT_EQ(focused(), stop);
            expectFocusShown();
        }
    }
    QTest::keyClick(audit, Qt::Key_Right);
    EXPECT_EQ(focused(), QStringLiteral("r12.jpg audit.decision.delete"));
    QTest::keyClick(audit, Qt::Key_Down);
    EXPECT_EQ(focused(), QStringLiteral("r12.jpg audit.decision.delete"));

    // Out of the list and back: the window's stops after it, and the row the keyboard left.
    QTest::keyClick(audit, Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("audit.close"));
    QTest::keyClick(audit, Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("audit.confirm"));
    QTest::keyClick(audit, Qt::Key_Backtab);
    QTest::keyClick(audit, Qt::Key_Backtab);
    EXPECT_EQ(focused(), QStringLiteral("r12.jpg audit.decision.delete"));
    expectFocusShown();
    QTest::keyClick(audit, Qt::Key_Up);
    EXPECT_EQ(focused(), QStringLiteral("r11.jpg audit.decision.delete"));
    expectFocusShown();
    QTest::keyClick(audit, Qt::Key_Backtab);
    EXPECT_EQ(focused(), QStringLiteral("audit.filter.0"));
}

// Wherever the rows go, the keyboard stays on a row the list shows, or leaves it for the filter
// when no row is left.
TEST_F(AuditKeyboardTest, TheFocusStaysOnAShownRowWhenItsRowLeavesOrScrollsAway)
{
    struct Case {
        const char* name;
        ReviewAuditFilter filter;  // chosen before the keyboard enters the list
        QString search;
        int down;                  // Down presses in the list
        std::function<void()> change;
        QString expected;          // where the keyboard is then
    };
    const auto spaceOnMaybe = [this] {
        QTest::keyClick(audit, Qt::Key_Right);
        QTest::keyClick(audit, Qt::Key_Right);
        QTest::keyClick(audit, Qt::Key_Space);
        saved();
    };
    using F = ReviewAuditFilter;
    // The rows of "Behalten": r01, r04, r07, r10, until the cases change them one by one. Each case starts at the first row's first control, the list at its top.
    const Case cases[] = {
        {"a kept row set to maybe leaves: the one after it", F::keep, {}, 1, spaceOnMaybe,
         QStringLiteral("r07.jpg audit.decision.maybe")},
        {"the last kept row leaves: the one before it", F::keep, {}, 3, spaceOnMaybe,
         QStringLiteral("r07.jpg audit.decision.maybe")},
        {"changed by the view model (as by the review) and gone: the row in its place", F::keep, {}, 0,
         [this] {
             harness.viewModel->reclassify(PhotoDecision::del, idOf(QStringLiteral("r01.jpg")));
             saved();
         },
         QStringLiteral("r07.jpg audit.showLarge")},
        {"gone while the window was behind the main window: the row in its place", F::del, {}, 1,
         [this] {
             harness.window->requestActivate();
             ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == harness.window.get());
             harness.viewModel->reclassify(PhotoDecision::keep, idOf(QStringLiteral("r03.jpg")));
             saved();
             audit->requestActivate();
             ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
         },
         QStringLiteral("r06.jpg audit.showLarge")},
        {"the only row leaves: the chosen filter", F::keep, QStringLiteral("r07"), 0, spaceOnMaybe,
         QStringLiteral("audit.filter.1")},
        {"scrolled down past the focused row: the first row shown", F::all, {}, 0,
         [this] { list()->setProperty("contentY", 5 * 212 - 22); }, QStringLiteral("r06.jpg audit.showLarge")},
        {"scrolled up past the focused row: the last row shown", F::all, {}, 11,
         [this] { list()->setProperty("contentY", -22); }, QStringLiteral("r02.jpg audit.showLarge")},
        {"moved on while a change is saved: the row moved to, once the save ends", F::all, {}, 3,
         [this] {
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(audit, Qt::Key_Right);
             QTest::keyClick(audit, Qt::Key_Space);
             ASSERT_TRUE(state()->isSaving());
             QTest::keyClick(audit, Qt::Key_Down);
             saved();
         },
         QStringLiteral("r05.jpg audit.decision.delete")},
        {"a filter chosen with the mouse: the same motif, now the first row", F::all, {}, 1,
         [this] { harness.click(find("audit.filter.2")); }, QStringLiteral("r02.jpg audit.showLarge")},
    };
    openAudit(motifs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state()->setFilter(c.filter);
        search(c.search);
        list()->setProperty("contentY", -22);
        tabIntoTheList();
        for (int i = 0; i < c.down; ++i)
            QTest::keyClick(audit, Qt::Key_Down);
        c.change();
        ASSERT_EVENTUALLY(focused() == c.expected);
        if (c.expected.startsWith(QLatin1String("audit.filter."))) {
            QQuickItem* face = find(c.expected + QStringLiteral(".face"));
            EXPECT_EQ(QQmlProperty(face, QStringLiteral("border.width")).read().toInt(), 2);
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(audit->activeFocusItem())->state().focused);
        } else {
            expectFocusShown();
        }
    }
}

namespace {

// Sixty motifs, n01.jpg … n60.jpg, decided keep, maybe, delete in turn.
QList<PhotoItem> sixtyMotifs()
{
    QList<PhotoItem> photos;
    for (int i = 1; i <= 60; ++i) {
        PhotoItem photo = photoItem(QStringLiteral("/p/n%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        photo.decision = allPhotoDecisions[size_t((i - 1) % 3)];
        photos.append(photo);
    }
    return photos;
}

// How a key is pressed: tapped; held, its repeats marked as Qt marks them; held, its repeats plain
// release/press pairs of one time, as X11 delivers them when they arrive split.
enum class Hold { tap, heldMarked, heldSplit };

class DecisionKeyTest : public AuditKeyboardTest {
protected:
    quint64 clock = 100000;

    // Presses `key` in `window` as `hold` says and lets it go. Held, it repeats three times while the
    // decision is being saved; `saved` ends the save, and it repeats twelve times more once the
    // focused button takes keys again, then is released.
    void press(QWindow* window, Qt::Key key, Hold hold, const std::function<void()>& saved)
    {
        const bool split = hold == Hold::heldSplit;
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
        const auto send = [&](QEvent::Type type, bool repeat) {
            QKeyEvent event(type, key, modifiers, /*X11 scan code*/ split ? 65 : 0, 0, 0, text, repeat);
            event.setTimestamp(clock);
            QCoreApplication::sendEvent(window, &event);
        };
        const auto repeat = [&] {
            clock += 33;
            send(QEvent::KeyRelease, hold == Hold::heldMarked);
            send(QEvent::KeyPress, hold == Hold::heldMarked);
        };
        clock += 5000;
        send(QEvent::KeyPress, false);
        if (hold != Hold::tap)
            for (int i = 0; i < 3; ++i)
                repeat();
        saved();
        if (HasFatalFailure())
            return;
        auto* quickWindow = qobject_cast<QQuickWindow*>(window);
        ASSERT_EVENTUALLY(KeyPressFilter::carriesRule(quickWindow->activeFocusItem())
                          && quickWindow->activeFocusItem()->isEnabled());
        if (hold != Hold::tap)
            for (int i = 0; i < 12; ++i)
                repeat();
        clock += 40;
        send(QEvent::KeyRelease, false);
    }
};

const struct {
    Qt::Key key;
    const char* name;
} decisionKeys[] = {{Qt::Key_Space, "Space"}, {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}};
const struct {
    Hold hold;
    const char* name;
} holds[] = {{Hold::tap, "tapped"}, {Hold::heldMarked, "held"}, {Hold::heldSplit, "held, repeats split"}};

}  // namespace

// One press decides one motif on every button that decides, however long its key is held: the
// dock's three decisions in the review, and a row's three in the audit window, under "Alle" and
// under a filter the row leaves, for Space, Return and Enter, tapped or held with auto-repeat.
// Under a filter the keyboard moves on to the next row, which a second press decides.
TEST_F(DecisionKeyTest, APressDecidesOneMotifHoweverLongItsKeyIsHeld)
{
    review(sixtyMotifs());
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == harness.window.get());
    const auto dockReady = [&] {
        ASSERT_EVENTUALLY(harness.viewModel->isPreviewReady() && !harness.viewModel->isCommittingDecision());
    };
    for (const PhotoDecision decision : allPhotoDecisions) {
        for (const auto& key : decisionKeys) {
            for (const auto& hold : holds) {
                const std::string name =
                    "the dock's " + toRaw(decision).toStdString() + ", " + key.name + " " + hold.name;
                SCOPED_TRACE(name);
                dockReady();
                QQuickItem* button = harness.find(QStringLiteral("review.dock.") + Vocabulary::decision(decision).name);
                ASSERT_TRUE(button);
                button->forceActiveFocus(Qt::TabFocusReason);
                const qsizetype lines = harness.fakes.store->appendsAsked.size();
                const qint64 index = harness.viewModel->currentIndex();
                press(harness.window.get(), key.key, hold.hold, [&] {
                    harness.fakes.store->releaseAll();
                    harness.fakes.settle();
                    dockReady();
                });
                harness.fakes.store->releaseAll();
                harness.fakes.settle();
                dockReady();
                EXPECT_EQ(harness.fakes.store->appendsAsked.size(), lines + 1);
                EXPECT_EQ(harness.viewModel->currentIndex(), index + 1);
            }
        }
    }

    harness.viewModel->requestReviewAudit();
    audit = harness.auditWindow();
    ASSERT_TRUE(audit);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(audit));
    ASSERT_EVENTUALLY(state() && list() && rowCount() > 0);
    // Under a filter, a decision the row leaves it by: the next row of the filter takes its place.
    const auto leaving = [](ReviewAuditFilter filter) {
        switch (filter) {
        case ReviewAuditFilter::all: break;
        case ReviewAuditFilter::keep: return PhotoDecision::maybe;
        case ReviewAuditFilter::maybe: return PhotoDecision::del;
        case ReviewAuditFilter::del: return PhotoDecision::keep;
        }
        return PhotoDecision::keep;
    };
    for (const ReviewAuditFilter filter : allReviewAuditFilters) {
        for (const PhotoDecision decision : allPhotoDecisions) {
            if (filter != ReviewAuditFilter::all && leaving(filter) != decision)
                continue;
            for (const auto& key : decisionKeys) {
                for (const auto& hold : holds) {
                    const std::string name = "a row's " + toRaw(decision).toStdString() + " under filter "
                                             + std::to_string(int(filter)) + ", " + key.name + " " + hold.name;
                    SCOPED_TRACE(name);
                    state()->setFilter(filter);
                    search({});
                    list()->setProperty("contentY", -22);
                    tabIntoTheList();
                    // Down to the first row this decision changes.
                    const QStringList start = decisions();
                    const int control = int(
                        rowControls.indexOf(QStringLiteral("audit.decision.") + Vocabulary::decision(decision).name));
                    ASSERT_GT(control, 0);
                    for (int i = 0; i < control; ++i)
                        QTest::keyClick(audit, Qt::Key_Right);
                    for (int i = 0; i < 60 && focused().startsWith(QLatin1Char('n'))
                                    && start[focused().mid(1, 2).toInt() - 1] == toRaw(decision);
                         ++i)
                        QTest::keyClick(audit, Qt::Key_Down);
                    const QString first = focused();
                    ASSERT_TRUE(first.endsWith(rowControls[control])) << first.toStdString();
                    const qsizetype lines = harness.fakes.store->appendsAsked.size();
                    press(audit, key.key, hold.hold, [&] { saved(); });
                    if (HasFatalFailure())
                        return;
                    saved();
                    QStringList expected = start;
                    expected[first.mid(1, 2).toInt() - 1] = toRaw(decision);
                    EXPECT_EQ(harness.fakes.store->appendsAsked.size(), lines + 1);
                    EXPECT_EQ(decisions(), expected);
                    if (filter == ReviewAuditFilter::all)
                        continue;
                    // A second press, the key let go in between: the row now in the first one's place.
                    const QString second = focused();
                    ASSERT_NE(second, first);
                    ASSERT_TRUE(second.endsWith(rowControls[control])) << second.toStdString();
                    press(audit, key.key, Hold::tap, [&] { saved(); });
                    saved();
                    expected[second.mid(1, 2).toInt() - 1] = toRaw(decision);
                    EXPECT_EQ(harness.fakes.store->appendsAsked.size(), lines + 2);
                    EXPECT_EQ(decisions(), expected);
                }
            }
        }
    }
}

namespace {

// Closes each file dialog as Escape would, once it is shown, and notes the window it belongs to.
class DialogCloser : public QObject {
public:
    DialogCloser() { QCoreApplication::instance()->installEventFilter(this); }
    ~DialogCloser() override { QCoreApplication::instance()->removeEventFilter(this); }
    QList<QWindow*> transientParents;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            transientParents.append(dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr);
            QMetaObject::invokeMethod(dialog, &QFileDialog::reject, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

// A file dialog of the session commands belongs to the window it was opened from: opened from the
// audit window (Strg+S, Strg+O) it is the audit window's, and closed, it gives the keys back there,
// where Down moves the list; so does the alert of a load that failed. From the main window it is
// the main window's.
TEST_F(AuditKeyboardTest, AFileDialogOpenedFromTheAuditWindowGivesTheKeysBackToIt)
{
    test::ScratchDir dir;
    dir.write(QStringLiteral("kaputt.tavelin"), QByteArray("no session at all"));
    struct Row {
        const char* what;
        Qt::Key key;
        bool fromAudit;
        std::optional<QString> answer;  // what the dialog's user chose
    };
    const Row rows[] = {
        {"Strg+S in the audit window", Qt::Key_S, true, std::nullopt},
        {"Strg+O in the audit window", Qt::Key_O, true, std::nullopt},
        {"Strg+O in the audit window, a file that is no session", Qt::Key_O, true,
         dir.file(QStringLiteral("kaputt.tavelin"))},
        {"Strg+S in the main window", Qt::Key_S, false, std::nullopt},
    };
    openAudit(motifs());
    tabIntoTheList();
    DialogCloser closer;
    // The panel the view model asks for is the application's dialog, over the window the controller
    // gives file dialogs to at that moment.
    harness.fakes.panels->whileShown = [&](const FilePanelRequest& request) {
        const auto kind = request.title == QStringLiteral("Sitzung sichern") ? FileDialogPanels::Kind::saveFile
                                                                             : FileDialogPanels::Kind::openFile;
        FileDialogPanels::run(kind, request, harness.controller->dialogParent());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QWindow* from = row.fromAudit ? static_cast<QWindow*>(audit) : harness.window.get();
        from->requestActivate();
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == from);
        const qsizetype shown = closer.transientParents.size();
        harness.fakes.panels->answer(row.answer);
        QTest::keyClick(from, row.key, Qt::ControlModifier);
        ASSERT_EVENTUALLY(closer.transientParents.size() == shown + 1);
        EXPECT_EQ(closer.transientParents.last(), from);
        if (row.answer) {
            ASSERT_EVENTUALLY(alertShownIn(audit));
            ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == from);
            QTest::keyClick(audit, Qt::Key_Return);
            ASSERT_EVENTUALLY(!alertShownIn(audit) && !alertShownIn(harness.window.get()));
        }
        ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == from);
        if (!row.fromAudit)
            continue;
        // The keys come back to a row once the window has them again, not necessarily in the same
        // event as the activation.
        ASSERT_EVENTUALLY(focused().startsWith(QLatin1Char('r'))) << focused().toStdString();
        const QString before = focused();
        QTest::keyClick(audit, before.startsWith(QLatin1String("r12")) ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_NE(focused(), before);
        EXPECT_EQ(focused().mid(3), before.mid(3));
    }
}

// Opened, the keyboard is in the list at its first row, ringed, so the first keys act there; the
// list is named. Page Down and Page Up move by the rows the view shows whole, Home and End to the
// first and the last row, each keeping the row's control, and the view follows the keyboard.
TEST_F(AuditKeyboardTest, TheWindowOpensInTheListAndThePagingKeysMoveWhatItShows)
{
    openAudit(motifs(24));
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
    ASSERT_EVENTUALLY(focused() == QStringLiteral("r01.jpg audit.showLarge"));
    expectFocusShown();
    QAccessibleInterface* listNode = QAccessible::queryAccessibleInterface(list());
    ASSERT_TRUE(listNode);
    EXPECT_EQ(listNode->text(QAccessible::Name), QStringLiteral("Prüfliste"));
    ASSERT_EQ(shownWhole(), (QStringList{QStringLiteral("r01.jpg"), QStringLiteral("r02.jpg")}));

    QTest::keyClick(audit, Qt::Key_Right);
    struct Case {
        const char* name;
        Qt::Key key;
        const char* expected;  // the focused row, at the control the keyboard holds
        const char* shownLast; // the last row the view shows whole
    };
    const Case cases[] = {
        {"End: the last row, at the end of the view", Qt::Key_End, "r24.jpg", "r24.jpg"},
        {"Home: the first row, at the top of the view", Qt::Key_Home, "r01.jpg", "r02.jpg"},
        {"Page Down: by the two rows shown", Qt::Key_PageDown, "r03.jpg", "r03.jpg"},
        {"Page Down again: two on", Qt::Key_PageDown, "r05.jpg", "r05.jpg"},
        {"Page Up: two back, at the top of the view", Qt::Key_PageUp, "r03.jpg", "r04.jpg"},
        {"Page Up again: the first row", Qt::Key_PageUp, "r01.jpg", "r02.jpg"},
        {"Down: the second row", Qt::Key_Down, "r02.jpg", "r02.jpg"},
        {"Page Up at the second row: held at the first", Qt::Key_PageUp, "r01.jpg", "r02.jpg"},
        {"Page Up at the first row: stays", Qt::Key_PageUp, "r01.jpg", "r02.jpg"},
        {"End again", Qt::Key_End, "r24.jpg", "r24.jpg"},
        {"Page Down at the last row: stays", Qt::Key_PageDown, "r24.jpg", "r24.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(audit, c.key);
        EXPECT_EQ(focused(), QLatin1String(c.expected) + QStringLiteral(" audit.decision.keep"));
        expectFocusShown();
        EXPECT_EQ(shownWhole().value(shownWhole().size() - 1), QLatin1String(c.shownLast));
    }

    // Every showing opens the same way.
    harness.click(find("audit.close"));
    ASSERT_FALSE(audit->isVisible());
    harness.viewModel->requestReviewAudit();
    ASSERT_EVENTUALLY(state() && list() && QGuiApplication::focusWindow() == audit);
    ASSERT_EVENTUALLY(focused() == QStringLiteral("r01.jpg audit.showLarge"));
    expectFocusShown();

    // With no motif to list: in the search field.
    harness.click(find("audit.close"));
    ASSERT_FALSE(audit->isVisible());
    harness.viewModel->replacePhotosForTesting({});
    harness.viewModel->requestReviewAudit();
    ASSERT_EVENTUALLY(state() && QGuiApplication::focusWindow() == audit);
    ASSERT_EQ(state()->visibleCount(), 0);
    ASSERT_EVENTUALLY(focused() == QStringLiteral("audit.search"));
}

// The wheel scrolls the list as far with the keyboard in it as with the keyboard in the search
// field; once the list stopped, the keyboard is on the first row it shows whole, at the same control.
TEST_F(AuditKeyboardTest, TheWheelScrollsAsFarWithTheKeyboardInTheListAsInTheSearchField)
{
    openAudit(motifs(24));
    ASSERT_EVENTUALLY(QGuiApplication::focusWindow() == audit);
    const auto threeNotches = [this] {
        list()->setProperty("contentY", -22);
        QCoreApplication::processEvents();
        const qreal from = contentY();
        for (int notch = 0; notch < 3; ++notch)
            wheelDown();
        return contentY() - from;
    };
    find("audit.search")->forceActiveFocus();
    const qreal inSearch = threeNotches();
    ASSERT_GT(inSearch, 150);
    EXPECT_EQ(focused(), QStringLiteral("audit.search"));

    tabIntoTheList();
    ASSERT_EQ(focused(), QStringLiteral("r01.jpg audit.showLarge"));
    const qreal inList = threeNotches();
    EXPECT_NEAR(inList, inSearch, 1);
    ASSERT_FALSE(shownWhole().isEmpty());
    ASSERT_EVENTUALLY(focused() == shownWhole().first() + QStringLiteral(" audit.showLarge"));
    expectFocusShown();

    // While the list moves, the keyboard waits on the list itself. A key then goes on from the rows
    // the view shows, not from the row the keyboard held before the motion took it out of sight:
    // one that moves the keyboard shows its row; one that does not leaves the motion going, and
    // Space decides nothing, not even the row it held. Each key comes a few frames into a notch
    // from r05 at the top, once r05 is no longer shown whole and r06 is the first row that is.
    QTest::keyClick(audit, Qt::Key_Right);
    ASSERT_TRUE(focused().endsWith(QStringLiteral(" audit.decision.keep")));
    struct Case {
        const char* name;
        Qt::Key key;
        const char* expected;  // the focused row right after the key; null: the list itself
    };
    const Case cases[] = {
        {"Space: nothing decided, the motion goes on", Qt::Key_Space, nullptr},
        {"Down: the row after the first one shown", Qt::Key_Down, "r07.jpg"},
        {"Up: the row before it", Qt::Key_Up, "r05.jpg"},
        {"Page Down: two rows on from it", Qt::Key_PageDown, "r08.jpg"},
        {"Page Up: two rows back from it", Qt::Key_PageUp, "r04.jpg"},
    };
    const qreal pitch = list()->property("rowHeight").toReal() + list()->property("spacing").toReal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // To the first row, then the view scrolled to r05: the keyboard comes down to it.
        QTest::keyClick(audit, Qt::Key_Home);
        list()->setProperty("contentY", 4 * pitch - 22);
        ASSERT_EVENTUALLY(focused() == QStringLiteral("r05.jpg audit.decision.keep"));
        const QStringList before = decisions();
        // The motion on a clock of the test's own, so the key comes while the list moves however
        // loaded the machine.
        SteppedAnimationDriver driver;
        driver.install();
        const auto stepUntil = [&](const std::function<bool()>& done) {
            for (int frame = 0; frame < 1000 && !done(); ++frame)
                driver.step();
            return done();
        };
        wheelNotch();
        ASSERT_TRUE(list()->property("moving").toBool());
        EXPECT_EQ(focused(), QStringLiteral("audit.list"));
        ASSERT_TRUE(stepUntil([&] { return shownWhole().value(0) != QStringLiteral("r05.jpg"); }));
        ASSERT_TRUE(list()->property("moving").toBool());
        ASSERT_EQ(shownWhole().value(0), QStringLiteral("r06.jpg"));

        QTest::keyClick(audit, c.key);
        EXPECT_EQ(decisions(), before);
        if (c.expected) {
            EXPECT_EQ(focused(), QLatin1String(c.expected) + QStringLiteral(" audit.decision.keep"));
            expectFocusShown();
        } else {
            EXPECT_TRUE(list()->property("moving").toBool());
        }
        ASSERT_TRUE(stepUntil([&] { return !list()->property("moving").toBool(); }));
        driver.uninstall();
        // At rest, the keyboard is where the key took it, or on the first row shown whole.
        const QString rest = c.expected ? QLatin1String(c.expected) : shownWhole().value(0);
        ASSERT_EVENTUALLY(focused() == rest + QStringLiteral(" audit.decision.keep"));
        expectFocusShown();
    }
}
