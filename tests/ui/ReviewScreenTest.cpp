// The review screen in the real main window on the real view model (gated store, manual
// scheduler) and the real preview loader on small photo files made here: the pill and the dock
// while a preview loads or a save runs, the feedback overlay, the stage's states and texts, the
// top bar, the inspector, the sizes, and the arrow keys (held, meant for a menu or the alert, after
// a document is opened in the review).
#include "MainWindowHarness.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "tools/DatedPhotoFixtures.h"
#include "ui/review/PreviewImage.h"
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/review/StageGeometry.h"
#include "ui/design/TavelinTheme.h"
#include "ui/design/Vocabulary.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace tavelin;
using tavelin::test::MainWindowHarness;

namespace {

// Solid JPEGs (and damaged files) in a scratch folder, listed for the fake scanner.
struct PhotoFolder {
    test::ScratchDir dir;
    QList<PhotoItem> photos;

    void jpeg(const QString& name, QColor color, QSize size = {300, 200})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.file(name);
        ASSERT_TRUE(image.save(path, "JPEG", 95));
        add(path, PhotoFormatGroup::jpeg);
    }
    // A JPEG and a DNG whose embedded preview has the same colour; `jpegDamaged` breaks the JPEG.
    void pair(const QString& base, QColor color, bool jpegDamaged = false)
    {
        QImage image(240, 160, QImage::Format_RGB32);
        image.fill(color);
        QByteArray preview;
        QBuffer buffer(&preview);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 95);
        if (jpegDamaged)
            damaged(base + QStringLiteral(".jpg"));
        else
            jpeg(base + QStringLiteral(".jpg"), color, image.size());
        const QString raw = dir.file(base + QStringLiteral(".dng"));
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::minimalDng({}, preview, image.width(), image.height()));
        file.close();
        add(raw, PhotoFormatGroup::raw);
    }
    void damaged(const QString& name, PhotoFormatGroup group = PhotoFormatGroup::jpeg)
    {
        const QString path = dir.file(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a photo at all");
        add(path, group);
    }
    void add(const QString& path, PhotoFormatGroup group)
    {
        PhotoItem photo = test::photoItem(path, QFileInfo(path).fileName());
        photo.formatGroup = group;
        photo.fileSize = QFileInfo(path).size();
        photos.append(photo);
    }
    QString folder() const { return dir.path(); }
};

struct ReviewHarness : MainWindowHarness {
    explicit ReviewHarness(const PhotoFolder& folder, bool reduceMotion = true)
        : MainWindowHarness(reduceMotion, nullptr, false, /*realKeys=*/true)
    {
        window->resize(1240, 820);
        controller->contentAppeared();
        fakes.folders->insert(folder.folder(), folder.photos);
        viewModel->load(folder.folder());
        EXPECT_TRUE(test::waitFor([&] { return viewModel->route() != AppRoute::scanning; })) << "never came: viewModel->route() != AppRoute::scanning";
        viewModel->chooseFormatReview(FormatReviewChoice::both);
        viewModel->selectOperationMode(SortOperationMode::safeCopy);
        viewModel->startReviewing();
    }
    QQuickItem* item(const char* name) const { return find(QString::fromLatin1(name)); }
    QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }
    QString accessibleName(const char* name) const
    {
        QQuickItem* it = item(name);
        if (!it)
            return {};
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(it);
        return iface ? iface->text(QAccessible::Name) : QString();
    }
    bool visible(const char* name) const { return item(name) && item(name)->isVisible(); }
    void waitReady() const { ASSERT_EVENTUALLY(viewModel->isPreviewReady() && !viewModel->isCommittingDecision()); }
    void press(Qt::Key key) const { QTest::keyClick(window.get(), key); }
    QImage grab() const { return window->grabWindow(); }
};

PhotoFolder threeColours()
{
    PhotoFolder folder;
    folder.jpeg(QStringLiteral("A.jpg"), QColor(200, 30, 30));
    folder.jpeg(QStringLiteral("B.jpg"), QColor(30, 200, 30), {200, 300});
    folder.jpeg(QStringLiteral("C.jpg"), QColor(30, 30, 200));
    return folder;
}

int countItems(QQuickItem* root, const QString& name)
{
    int count = root->objectName() == name;
    for (QQuickItem* child : root->childItems())
        count += countItems(child, name);
    return count;
}

QColor centreOf(const QImage& image, QQuickItem* item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    return image.pixelColor(centre.toPoint());
}

}  // namespace

TEST(ReviewScreen, ThePillAndTheDockWaitForThePreviewAndTheSave)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    ASSERT_TRUE(h.item("route.reviewing"));
    h.waitReady();
    EXPECT_FALSE(h.visible("review.pill"));
    EXPECT_TRUE(h.item("review.dock")->isEnabled());
    ASSERT_EVENTUALLY(h.item("review.dock")->opacity() == 1.0);

    // A click on "Vielleicht": exactly one decision, held open by the store.
    h.click(h.item("review.dock.maybe"));
    ASSERT_EQ(h.fakes.store->appendsAsked.size(), 1);
    EXPECT_EQ(h.fakes.store->appendsAsked.first().event.decision, PhotoDecision::maybe);
    EXPECT_TRUE(h.viewModel->isCommittingDecision());
    EXPECT_TRUE(h.visible("review.pill"));
    EXPECT_EQ(h.text("review.pill.text"), QStringLiteral("Entscheidung wird gesichert"));
    EXPECT_FALSE(h.item("review.dock")->isEnabled());
    ASSERT_EVENTUALLY(qFuzzyCompare(h.item("review.dock")->opacity(), 0.55));
    h.click(h.item("review.dock.keep"));  // refused: the dock takes no click while disabled
    h.click(h.item("review.dock.undo"));
    EXPECT_EQ(h.fakes.store->appendsAsked.size(), 1);
    // The pill lies in front of the overlay.
    QQuickItem* feedback = h.item("review.feedback");
    ASSERT_TRUE(feedback);
    EXPECT_GT(h.item("review.pill")->z(), feedback->parentItem()->z());

    h.fakes.store->releaseNext();
    ASSERT_EVENTUALLY(!h.viewModel->isCommittingDecision());
    // Saved, and the next preview not yet there or there already: the pill says which.
    if (!h.viewModel->isPreviewReady()) {
        EXPECT_EQ(h.text("review.pill.text"), QStringLiteral("Nächstes Foto wird geladen"));
    }
    h.waitReady();
    EXPECT_FALSE(h.visible("review.pill"));
    ASSERT_EVENTUALLY(qFuzzyCompare(h.item("review.dock")->opacity(), 1.0));
    EXPECT_EQ(h.viewModel->currentIndex(), 1);

    // Undo is clickable with an empty history too: the view model steps back a motif.
    h.click(h.item("review.dock.undo"));
    h.fakes.store->releaseAll();
    ASSERT_EVENTUALLY(h.viewModel->currentIndex() == 0);
}

TEST(ReviewScreen, TheDockHighlightsTheCurrentDecisionAndNamesItsButtons)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    EXPECT_EQ(h.accessibleName("review.dock.keep"), QStringLiteral("Behalten"));
    EXPECT_EQ(h.item("review.dock.delete")->property("help").toString(), QStringLiteral("Aussortieren · Taste ↓"));
    EXPECT_EQ(h.accessibleName("review.dock.undo"), QStringLiteral("Letzte Entscheidung zurücknehmen"));
    h.press(Qt::Key_Up);
    h.waitReady();
    h.press(Qt::Key_Left);  // back to the kept motif
    h.waitReady();
    ASSERT_EQ(h.viewModel->currentIndex(), 0);
    EXPECT_EQ(h.accessibleName("review.dock.keep"), QStringLiteral("Behalten"));  // undone: no decision
    h.press(Qt::Key_Up);
    h.waitReady();
    h.viewModel->showGroupInMainReview(h.viewModel->effectiveReviewGroups().first().id);
    h.waitReady();
    EXPECT_EQ(h.accessibleName("review.dock.keep"), QStringLiteral("Behalten, aktuelle Entscheidung"));
    EXPECT_TRUE(h.item("review.dock.keep")->property("selected").toBool());
    EXPECT_FALSE(h.item("review.dock.maybe")->property("selected").toBool());
    EXPECT_TRUE(h.visible("review.chip"));
    EXPECT_EQ(h.accessibleName("review.chip"), QStringLiteral("Aktuelle Entscheidung: Behalten"));
}

TEST(ReviewScreen, TheFeedbackOverlayShowsTheDecisionAndLeavesInItsDirection)
{
    struct Row {
        Qt::Key key;
        PhotoDecision decision;
        QPointF exit;
    };
    const Row rows[] = {{Qt::Key_Up, PhotoDecision::keep, {0, -24}},
                        {Qt::Key_Right, PhotoDecision::maybe, {24, 0}},
                        {Qt::Key_Down, PhotoDecision::del, {0, 24}}};
    for (const bool reduceMotion : {false, true}) {
        PhotoFolder folder = threeColours();
        ReviewHarness h(folder, reduceMotion);
        h.fakes.store->autoRelease = true;
        for (const Row& row : rows) {
            SCOPED_TRACE(int(row.decision));
            h.waitReady();
            h.press(row.key);
            ASSERT_TRUE(h.viewModel->decisionFeedback().has_value());
            QQuickItem* overlay = h.item("review.feedback");
            ASSERT_TRUE(overlay);
            EXPECT_EQ(h.accessibleName("review.feedback"), h.viewModel->decisionFeedback()->title());
            EXPECT_EQ(h.text("review.feedback.title"), QStringLiteral("%1 · 1 Datei · 1 Datei")
                                                           .arg(row.decision == PhotoDecision::keep    ? "Behalten"
                                                                : row.decision == PhotoDecision::maybe ? "Vielleicht"
                                                                                                       : "Aussortiert"));
            EXPECT_EQ(overlay->property("ink").value<QColor>(), Vocabulary::decision(row.decision).ink);
            h.fakes.scheduler->advance(620);
            ASSERT_TRUE(h.viewModel->feedbackIsExiting());
            ASSERT_EVENTUALLY(overlay->property("exitProgress").toDouble() == 1.0);
            EXPECT_DOUBLE_EQ(overlay->opacity(), 0);
            EXPECT_NEAR(overlay->scale(), 0.96, 0.002);  // the pop-in spring settles within its epsilon
            const QPointF expected = reduceMotion ? QPointF(0, 0) : row.exit;
            EXPECT_DOUBLE_EQ(overlay->property("offsetX").toDouble(), expected.x());
            EXPECT_DOUBLE_EQ(overlay->property("offsetY").toDouble(), expected.y());
            h.fakes.scheduler->advance(180);
            EXPECT_FALSE(h.item("review.feedback"));
        }
    }
}

TEST(ReviewScreen, QuickDecisionsShareOneOverlayThatLetsClicksThrough)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    QQuickItem* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        h.waitReady();
        h.press(Qt::Key_Up);
        h.fakes.scheduler->advance(100);
        if (!first)
            first = h.item("review.feedback");
        EXPECT_EQ(h.item("review.feedback"), first);
    }
    EXPECT_EQ(countItems(h.window->contentItem(), QStringLiteral("review.feedback")), 1);
    // Nothing under the overlay's centre is blocked by it: a click there reaches the stage area.
    QQuickItem* overlay = h.item("review.feedback");
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->acceptedMouseButtons());
    EXPECT_TRUE(overlay->childItems().size() > 0);
    for (QQuickItem* child : overlay->findChildren<QQuickItem*>())
        EXPECT_FALSE(child->acceptedMouseButtons()) << child->metaObject()->className();
}

TEST(ReviewScreen, TheStageShowsThePreviewItsBadgeAndTheFailureState)
{
    PhotoFolder folder;
    folder.jpeg(QStringLiteral("Farbe.jpg"), QColor(220, 40, 40));
    folder.damaged(QStringLiteral("Kaputt.jpg"));
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    ASSERT_EVENTUALLY(h.visible("review.stage.image"));
    EXPECT_TRUE(test::colorNear(centreOf(h.grab(), h.item("review.stage.card")), QColor(220, 40, 40), 12));
    const QString size = h.viewModel->property("currentGroupID").isValid() ? h.item("review.badge")->property("sizeText").toString() : QString();
    EXPECT_EQ(h.accessibleName("review.badge"), QStringLiteral("Farbe.jpg, 1 Datei, ") + size);
    EXPECT_EQ(h.accessibleName("review.stage"), QStringLiteral("Farbe.jpg"));
    EXPECT_FALSE(h.visible("review.chip"));

    h.press(Qt::Key_Up);
    // The damaged file: the failure state, and the motif can still be decided.
    h.waitReady();
    ASSERT_EVENTUALLY(h.visible("review.stage.failure"));
    EXPECT_FALSE(h.visible("review.stage.image"));
    EXPECT_FALSE(h.visible("review.stage.loading"));
    EXPECT_FALSE(h.visible("review.pill"));
    EXPECT_TRUE(h.item("review.dock")->isEnabled());
    // Both texts whole and inside the card.
    QQuickItem* card = h.item("review.stage.card");
    for (const char* name : {"review.stage.failureText", "review.stage.failureName"}) {
        QQuickItem* text = h.item(name);
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->property("truncated").toBool()) << name;
        EXPECT_TRUE(card->mapRectToScene(card->boundingRect()).contains(text->mapRectToScene(text->boundingRect()))) << name;
    }
    const qsizetype before = h.fakes.store->journal.size();
    h.press(Qt::Key_Up);
    ASSERT_EVENTUALLY(h.fakes.store->journal.size() == before + 1);
    EXPECT_EQ(h.fakes.store->journal.last().sourcePaths, QStringList{folder.dir.file(QStringLiteral("Kaputt.jpg"))});
}

TEST(ReviewScreen, ALongFileNameStaysOnOneLineElidedInTheMiddle)
{
    PhotoFolder folder;
    const QString name = QString(116, QLatin1Char('a')).replace(50, 1, QLatin1Char('b')) + QStringLiteral(".jpg");
    ASSERT_EQ(name.size(), 120);
    folder.jpeg(name, QColor(90, 90, 200));
    ReviewHarness h(folder);
    h.waitReady();
    QQuickItem* text = h.item("review.badge.fileName");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->property("truncated").toBool());
    EXPECT_EQ(text->property("lineCount").toInt(), 1);
    EXPECT_EQ(text->property("elide").toInt(), int(Qt::ElideMiddle));  // the start and the extension stay
    QQuickItem* badge = h.item("review.badge");
    EXPECT_LE(badge->width(), 380);
    EXPECT_GT(text->width(), 200);  // elided to the badge's room, not to nothing
    EXPECT_EQ(h.accessibleName("review.badge").left(120), name);
}

TEST(ReviewScreen, TheTopBarCountsAndOffersTheAuditOnceEverythingIsDecided)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    EXPECT_EQ(h.text("review.counter"), QStringLiteral("Motiv 1 von 3"));
    EXPECT_TRUE(h.visible("review.openCount"));
    EXPECT_FALSE(h.visible("review.audit"));
    EXPECT_EQ(h.accessibleName("review.count.keep"), QStringLiteral("Behalten: 0"));
    EXPECT_EQ(h.accessibleName("review.mode"), QStringLiteral("Kopieren"));
    EXPECT_EQ(h.accessibleName("review.savedStatus"), h.viewModel->savedStatusText());
    QQuickItem* timeline = h.item("review.timeline");
    QAccessibleInterface* timelineAccess = QAccessible::queryAccessibleInterface(timeline);
    EXPECT_EQ(timelineAccess->text(QAccessible::Description), QStringLiteral("Motiv 1 von 3 · Offen, Nur Statusanzeige"));

    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}) {
        h.waitReady();
        h.press(key);
    }
    ASSERT_EVENTUALLY(h.viewModel->openGroupCount() == 0 && !h.viewModel->isCommittingDecision());
    EXPECT_EQ(h.accessibleName("review.count.keep"), QStringLiteral("Behalten: 1"));
    EXPECT_TRUE(h.visible("review.audit"));
    EXPECT_FALSE(h.visible("review.openCount"));
    EXPECT_EQ(h.accessibleName("review.audit"), QStringLiteral("Prüfen"));
    EXPECT_EQ(h.text("review.counter"), QStringLiteral("Motiv 3 von 3"));
    EXPECT_EQ(timelineAccess->text(QAccessible::Description), QStringLiteral("Motiv 3 von 3 · Aussortiert, Nur Statusanzeige"));

    h.waitReady();
    h.press(Qt::Key_Left);
    ASSERT_EVENTUALLY(h.viewModel->openGroupCount() == 1 && !h.viewModel->isCommittingDecision());
    EXPECT_TRUE(h.visible("review.openCount"));
    EXPECT_FALSE(h.visible("review.audit"));
}

TEST(ReviewScreen, TheInspectorShowsTheFileAndHandsEveryEditToTheViewModel)
{
    PhotoFolder folder;
    folder.jpeg(QStringLiteral("IMG_7.JPG"), QColor(200, 200, 30));
    folder.damaged(QStringLiteral("IMG_7.DNG"), PhotoFormatGroup::raw);
    folder.jpeg(QStringLiteral("IMG_8.JPG"), QColor(30, 200, 200));
    ReviewHarness h(folder, false);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    const double stageWidth = h.item("review.stageArea")->width();
    EXPECT_FALSE(h.item("review.inspector"));

    h.click(h.item("review.inspectorButton"));
    EXPECT_TRUE(h.viewModel->inspectorVisible());
    ASSERT_EVENTUALLY(h.item("route.reviewing")->property("inspectorProgress").toDouble() == 1.0);
    EXPECT_NEAR(stageWidth - h.item("review.stageArea")->width(), 286, 1);
    QQuickItem* dock = h.item("review.dock");
    EXPECT_NEAR(dock->x() + dock->width() / 2, h.item("review.stageArea")->width() / 2, 1);
    // The open state's ring in the text's colour: dark on the light bar, light on the dark one.
    for (const bool dark : {false, true}) {
        Appearance::instance()->setDarkOverride(dark);
        const QColor ring = h.item("review.inspectorButton.ring")->property("strokeColor").value<QColor>();
        EXPECT_EQ(ring, Appearance::faded(Appearance::colorsFor(dark).primary, 0.22)) << dark;
    }
    Appearance::instance()->setDarkOverride(std::nullopt);

    ASSERT_TRUE(h.item("review.inspector"));
    const auto value = [&](const char* row) {
        QQuickItem* r = h.item(row);
        return r ? test::findItem(r, QStringLiteral("detailRow.value"))->property("text").toString() : QString();
    };
    EXPECT_EQ(value("review.inspector.file"), QStringLiteral("IMG_7.JPG"));
    EXPECT_EQ(value("review.inspector.format"), QStringLiteral("JPEG + RAW"));
    EXPECT_EQ(value("review.inspector.path"), QStringLiteral("IMG_7.JPG"));

    // Typing: one call per character with the whole text; the arrow keys edit, not decide.
    QQuickItem* field = h.item("review.inspector.category");
    h.click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    for (const QChar c : QStringLiteral("Hochzeit"))
        QTest::keyClick(h.window.get(), c.toLatin1());
    const auto journalCategories = [&] {
        QStringList texts;
        for (const SessionEvent& event : h.fakes.store->journal)
            if (event.kind == SessionEvent::Kind::category)
                texts.append(event.category.value_or(QString()));
        return texts;
    };
    ASSERT_EVENTUALLY(journalCategories().size() == 8);
    EXPECT_EQ(journalCategories(), (QStringList{"H", "Ho", "Hoc", "Hoch", "Hochz", "Hochze", "Hochzei", "Hochzeit"}));
    h.press(Qt::Key_Up);
    h.press(Qt::Key_Down);
    EXPECT_EQ(h.viewModel->currentIndex(), 0);
    EXPECT_FALSE(h.viewModel->currentGroupDecision().has_value());
    h.press(Qt::Key_Escape);
    EXPECT_FALSE(field->hasActiveFocus());
    h.press(Qt::Key_Up);
    h.waitReady();
    EXPECT_EQ(h.viewModel->currentIndex(), 1);
    EXPECT_EQ(field->property("text").toString(), QString());  // the next motif's own category

    h.click(h.item("review.inspector.close"));
    EXPECT_FALSE(h.viewModel->inspectorVisible());
    QObject* animation = h.item("route.reviewing")->findChild<QObject*>(QStringLiteral("inspectorAnimation"));
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->property("duration").toInt(), 350);
    ASSERT_EVENTUALLY(!h.item("review.inspector"));
    EXPECT_NEAR(h.item("review.stageArea")->width(), stageWidth, 0.5);
}

TEST(ReviewScreen, AtTheSmallestWindowWithTheInspectorNothingIsCutOff)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.window->resize(1060, 720);
    h.waitReady();
    h.viewModel->setInspectorVisible(true);
    ASSERT_EVENTUALLY(h.item("route.reviewing")->property("inspectorProgress").toDouble() == 1.0);
    QQuickItem* area = h.item("review.stageArea");
    EXPECT_NEAR(area->width(), 1060 - 286, 1);
    QQuickItem* dock = h.item("review.dock");
    EXPECT_GE(dock->x(), 0);
    EXPECT_LE(dock->x() + dock->width(), area->width());
    EXPECT_GE(h.item("review.timeline")->width(), 240);
    QQuickItem* counter = h.item("review.counter");
    EXPECT_GE(counter->width(), counter->property("implicitWidth").toDouble());
    // Every element of the top bar ends inside the window.
    QQuickItem* audit = h.item("review.openCount");
    EXPECT_LE(audit->mapToScene(QPointF(audit->width(), 0)).x(), 1060 - 24 + 0.5);
    const QRectF mode = h.item("review.mode")->mapRectToScene(h.item("review.mode")->boundingRect());
    const QRectF line = h.item("review.timeline")->mapRectToScene(h.item("review.timeline")->boundingRect());
    EXPECT_LE(mode.right(), line.left());
}

// The binding guarantee of the stage: whatever order keys, saves, undos, jumps and preview
// results come in, no frame shows a preview that is not one of the current motif's files.
TEST(ReviewScreenStage, NeverShowsAnotherMotifsPreview)
{
    PhotoFolder folder;
    QHash<QString, QColor> colours;  // motif's first candidate → its colour
    for (int i = 0; i < 12; ++i) {
        const QColor colour = QColor::fromHsv(i * 30, 220, 220);
        const QString base = QStringLiteral("M%1").arg(i, 2, 10, QLatin1Char('0'));
        if (i == 4)
            folder.pair(base, colour, /*jpegDamaged=*/true);
        else if (i == 7)
            folder.damaged(base + QStringLiteral(".jpg"));
        else if (i % 3 == 0)
            folder.pair(base, colour);
        else
            folder.jpeg(base + QStringLiteral(".jpg"), colour);
        colours.insert(base, colour);
    }
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    auto* image = qobject_cast<PreviewImage*>(h.item("review.stage.image"));
    ASSERT_TRUE(image);
    // When the script happens to decide every motif and the clock passes the pause after the last
    // one, the audit window opens and is raised, which the offscreen platform cannot do and says.
    test::WarningCapture offscreenRaise;

    QStringList strays;
    QSet<QString> shown;
    QObject::connect(h.window.get(), &QQuickWindow::afterSynchronizing, h.window.get(), [&] {
        // The software renderer syncs on this thread, so the view model can be read here.
        if (image->imageSize().isEmpty())
            return;
        shown.insert(image->sourcePath());
        if (!h.viewModel->previewCandidates().contains(image->sourcePath()))
            strays.append(image->sourcePath());
    }, Qt::DirectConnection);

    const auto expectSettledColour = [&](int step) {
        ASSERT_EVENTUALLY(h.viewModel->isPreviewReady() && !h.viewModel->isCommittingDecision());
        const QString base = QFileInfo(h.viewModel->previewCandidates().value(0)).completeBaseName();
        if (base == QLatin1String("M07")) {
            ASSERT_EVENTUALLY(h.visible("review.stage.failure"));
            return;
        }
        ASSERT_EVENTUALLY(h.visible("review.stage.image"));
        EXPECT_TRUE(test::colorNear(centreOf(h.grab(), h.item("review.stage.card")), colours.value(base), 14))
            << "step " << step << " motif " << base.toStdString();
    };

    std::mt19937 random(1412);
    const Qt::Key keys[] = {Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left};
    for (int step = 0; step < 150; ++step) {
        const int action = int(random() % 10);
        if (action == 9) {
            const auto& groups = h.viewModel->effectiveReviewGroups();
            h.viewModel->showGroupInMainReview(groups.at(qsizetype(random() % groups.size())).id);
        } else {
            h.press(keys[action < 3 ? action : action < 8 ? action % 3 : 3]);
        }
        // A few turns of the event loop between presses, so that some keys meet a closed gate.
        for (int turn = int(random() % 6); turn > 0; --turn)
            QCoreApplication::processEvents();
        h.fakes.scheduler->advance(int(random() % 300));
        if (step % 10 == 9)
            expectSettledColour(step);
    }
    EXPECT_GE(shown.size(), 9);  // the script went through most motifs
    EXPECT_TRUE(strays.isEmpty()) << strays.join(QLatin1Char(' ')).toStdString();
    for (const QString& message : offscreenRaise.messages())
        EXPECT_TRUE(message.contains(QStringLiteral("raise()"))) << message.toStdString();
}

TEST(ReviewScreen, HoveringADockButtonLiftsItUnlessMotionIsReduced)
{
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion);
        PhotoFolder folder = threeColours();
        ReviewHarness h(folder, reduceMotion);
        h.waitReady();
        QQuickItem* button = h.item("review.dock.keep");
        ASSERT_TRUE(button);
        // From elsewhere first: a move to where the pointer already was is not sent at all.
        QTest::mouseMove(h.window.get(), QPoint(5, 5));
        QTest::mouseMove(h.window.get(), button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        ASSERT_EVENTUALLY(std::abs(button->property("hoverProgress").toDouble() - 1) < 0.003);
        EXPECT_NEAR(button->scale(), reduceMotion ? 1.0 : 1.025, 0.001);
        QQuickItem* surface = test::findItem(button, QStringLiteral("dockButton.surface"));
        ASSERT_TRUE(surface);
        const QColor fill = surface->property("color").value<QColor>();
        EXPECT_NEAR(fill.alphaF(), 0.085 * Appearance::instance()->primary().alphaF(), 0.003);
    }
}

TEST(ReviewScreen, TheCardJumpsToTheNextShapeUnderReduceMotionAndSpringsWithout)
{
    for (const bool reduceMotion : {true, false}) {
        SCOPED_TRACE(reduceMotion);
        PhotoFolder folder = threeColours();  // landscape, portrait, landscape
        ReviewHarness h(folder, reduceMotion);
        h.fakes.store->autoRelease = true;
        h.waitReady();
        QQuickItem* card = h.item("review.stage.card");
        QQuickItem* stage = h.item("review.stage");
        ASSERT_EVENTUALLY(std::abs(card->width() / card->height() - 1.5) < 0.01);
        h.press(Qt::Key_Up);
        h.waitReady();
        ASSERT_EVENTUALLY(h.visible("review.stage.image"));
        const QSizeF target = StageGeometry::fitCard(stage->width(), stage->height(), 200.0 / 300.0);
        if (reduceMotion) {
            EXPECT_NEAR(card->width(), target.width(), 0.5);
        } else {
            EXPECT_GT(card->width(), target.width() + 1);  // still on its way
            ASSERT_EVENTUALLY(std::abs(card->width() - target.width()) < 0.5);
        }
        EXPECT_NEAR(card->height(), target.height(), reduceMotion ? 0.5 : 1e9);
    }
}

namespace {

// The stage on a clock the test moves: each frame of the card's spring and of the image's fade is
// read as it comes, and between frames nothing moves, however long a preview takes to load.
// Records the least opacity each picture was drawn with (at every scene-graph sync) and every
// time the image became transparent, which is where a fade starts from the beginning.
struct SteppedStage {
    struct Frame {
        double opacity;
        bool fading;
        bool cardMoving;
    };

    test::SteppedAnimationDriver driver;
    PhotoFolder folder;
    std::unique_ptr<ReviewHarness> h;
    PreviewImage* image = nullptr;
    QObject* fade = nullptr;
    QQuickItem* stage = nullptr;
    QQuickItem* card = nullptr;
    QHash<QString, double> leastDrawn;
    int fadesFromTransparent = 0;

    // Landscape (3 : 2) or portrait (2 : 3) pictures, decided one after the other in this order.
    explicit SteppedStage(const QList<std::pair<const char*, QSize>>& pictures)
    {
        driver.install();
        int hue = 0;
        for (const auto& [name, size] : pictures)
            folder.jpeg(QString::fromLatin1(name), QColor::fromHsv((hue += 70) % 360, 200, 200), size);
        h = std::make_unique<ReviewHarness>(folder, /*reduceMotion=*/false);
        h->fakes.store->autoRelease = true;
        h->waitReady();
        image = qobject_cast<PreviewImage*>(h->item("review.stage.image"));
        stage = h->item("review.stage");
        card = h->item("review.stage.card");
        fade = image ? image->findChild<QObject*>(QStringLiteral("review.stage.imageFade")) : nullptr;
        if (!image || !stage || !card || !fade) {
            ADD_FAILURE() << "the stage, its card, its image or the image's fade is missing";
            return;
        }
        QObject::connect(image, &QQuickItem::opacityChanged, image, [this] { fadesFromTransparent += image->opacity() == 0; });
        QObject::connect(h->window.get(), &QQuickWindow::afterSynchronizing, image, [this] {
            if (!image->isVisible() || image->imageSize().isEmpty())
                return;
            const QString name = QFileInfo(image->sourcePath()).fileName();
            leastDrawn[name] = std::min(leastDrawn.value(name, 1.0), image->opacity());
        }, Qt::DirectConnection);
        waitUntilDrawn(QString::fromLatin1(pictures.value(0).first));
        // The routes' cross-fades and the first picture's own fade, if any, end.
        for (int i = 0; i < 100; ++i)
            driver.step();
    }
    ~SteppedStage()
    {
        h.reset();
        driver.uninstall();
    }

    bool shows(const QString& name) const
    {
        return h->visible("review.stage.image") && QFileInfo(image->sourcePath()).fileName() == name;
    }
    void waitUntilDrawn(const QString& name)
    {
        ASSERT_TRUE(test::waitFor([&] { return shows(name) && leastDrawn.contains(name); }))
            << "never came: " << name.toStdString() << " on the stage and drawn";
    }
    // Keeps the current motif; the next one, `name`, is on the stage and drawn (the clock stands still).
    void next(const char* name)
    {
        h->press(Qt::Key_Up);
        h->waitReady();
        waitUntilDrawn(QString::fromLatin1(name));
    }
    Frame now() const
    {
        const QSizeF target = stage->property("cardSize").toSizeF();
        return {image->opacity(), fade->property("running").toBool(),
                std::abs(card->width() - target.width()) > 0.5 || std::abs(card->height() - target.height()) > 0.5};
    }
    std::vector<Frame> frames(int count)
    {
        std::vector<Frame> seen;
        for (int i = 0; i < count; ++i) {
            driver.step();
            seen.push_back(now());
        }
        return seen;
    }
    // Every frame until neither the card nor the fade moves any more; fails after ten seconds of
    // the stepped clock.
    std::vector<Frame> framesUntilStill()
    {
        std::vector<Frame> seen;
        while (now().fading || now().cardMoving) {
            if (seen.size() * test::SteppedAnimationDriver::frameMilliseconds > 10000) {
                ADD_FAILURE() << "never came: the card and the image at rest";
                break;
            }
            driver.step();
            seen.push_back(now());
        }
        return seen;
    }
};

constexpr QSize kLandscape{300, 200};
constexpr QSize kPortrait{200, 300};

}  // namespace

TEST(ReviewScreen, AShapeChangeFadesTheImageInOnceAndTheNextMotifOfThatShapeIsWholeAtOnce)
{
    SteppedStage s({{"A.jpg", kPortrait}, {"B.jpg", kLandscape}, {"C.jpg", kPortrait}, {"D.jpg", kPortrait}});
    ASSERT_FALSE(::testing::Test::HasFailure());
    // A portrait changes the shape the screen starts with: it faded in, and its fade has ended
    // before the next motif comes (a shape change while a fade still runs carries that fade on:
    // the next test).
    EXPECT_EQ(s.leastDrawn.value("A.jpg"), 0.0);
    s.framesUntilStill();
    ASSERT_EQ(s.image->opacity(), 1.0);
    s.fadesFromTransparent = 0;

    // Portrait to landscape: the card springs and the image fades in with it, from transparent
    // to whole, once.
    ASSERT_NO_FATAL_FAILURE(s.next("B.jpg"));
    EXPECT_EQ(s.leastDrawn.value("B.jpg"), 0.0);
    EXPECT_EQ(s.fadesFromTransparent, 1);
    const auto fadeOfB = s.framesUntilStill();
    const auto partly = [](const SteppedStage::Frame& f) { return f.opacity > 0 && f.opacity < 1; };
    EXPECT_TRUE(std::any_of(fadeOfB.begin(), fadeOfB.end(), partly)) << "B appeared at once instead of fading in";
    EXPECT_TRUE(std::any_of(fadeOfB.begin(), fadeOfB.end(), [](const auto& f) { return f.fading && f.cardMoving; }))
        << "the fade did not run while the card sprang";
    EXPECT_EQ(s.fadesFromTransparent, 1) << "B's fade started over";
    EXPECT_EQ(s.image->opacity(), 1.0);

    // Landscape to portrait again, and a few frames later, while the card still springs, the next
    // portrait: it is whole from its first frame on, and stays whole while the card comes to rest.
    ASSERT_NO_FATAL_FAILURE(s.next("C.jpg"));
    EXPECT_EQ(s.fadesFromTransparent, 2);
    const auto startOfC = s.frames(3);
    EXPECT_TRUE(startOfC.back().fading && startOfC.back().cardMoving && startOfC.back().opacity < 1);
    ASSERT_NO_FATAL_FAILURE(s.next("D.jpg"));
    const SteppedStage::Frame arrival = s.now();
    EXPECT_TRUE(arrival.cardMoving) << "D came after the card had come to rest";
    EXPECT_FALSE(arrival.fading);
    EXPECT_EQ(arrival.opacity, 1.0);
    EXPECT_EQ(s.leastDrawn.value("D.jpg"), 1.0);
    const auto restOfD = s.framesUntilStill();
    EXPECT_TRUE(std::all_of(restOfD.begin(), restOfD.end(), [](const auto& f) { return f.opacity == 1.0; }));
    EXPECT_EQ(s.leastDrawn.value("D.jpg"), 1.0);
    EXPECT_EQ(s.fadesFromTransparent, 2);
}

TEST(ReviewScreen, ShapeChangesInQuickSuccessionFadeInOnceWithoutStartingOver)
{
    SteppedStage s({{"A.jpg", kLandscape}, {"B.jpg", kPortrait}, {"C.jpg", kLandscape}, {"D.jpg", kPortrait}});
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The first landscape has the shape the screen starts with: whole at once.
    EXPECT_EQ(s.leastDrawn.value("A.jpg"), 1.0);
    EXPECT_EQ(s.fadesFromTransparent, 0);

    ASSERT_NO_FATAL_FAILURE(s.next("B.jpg"));
    EXPECT_EQ(s.leastDrawn.value("B.jpg"), 0.0);
    EXPECT_EQ(s.fadesFromTransparent, 1);
    // Two more shape changes, each three frames after the last, while the card springs and the
    // image fades: the fade goes on from where it is.
    for (const char* name : {"C.jpg", "D.jpg"}) {
        SCOPED_TRACE(name);
        const auto before = s.frames(3);
        ASSERT_TRUE(before.back().fading && before.back().cardMoving);
        ASSERT_GT(before.back().opacity, 0.0);
        ASSERT_NO_FATAL_FAILURE(s.next(name));
        const SteppedStage::Frame arrival = s.now();
        EXPECT_TRUE(arrival.fading);
        EXPECT_EQ(arrival.opacity, before.back().opacity);
        EXPECT_EQ(s.leastDrawn.value(QString::fromLatin1(name)), before.back().opacity);
    }
    const auto rest = s.framesUntilStill();
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](const auto& f) { return f.opacity > 0; }));
    EXPECT_EQ(s.image->opacity(), 1.0);
    EXPECT_EQ(s.fadesFromTransparent, 1) << "the fade started over from transparent";
}

TEST(ReviewScreen, TabVisitsTheControlsInOrder)
{
    PhotoFolder folder;
    folder.jpeg(QStringLiteral("A.jpg"), QColor(200, 30, 30));
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    h.press(Qt::Key_Up);  // everything decided: "Prüfen" is shown
    ASSERT_EVENTUALLY(h.visible("review.audit") && !h.viewModel->isCommittingDecision());
    h.viewModel->setInspectorVisible(true);
    ASSERT_EVENTUALLY(h.item("review.inspector.category"));
    h.item("route.reviewing")->forceActiveFocus();
    // One press per expected stop, so a stop added to the list is pressed to as well.
    const QStringList expected{
        "review.inspectorButton", "review.audit",     "review.dock.delete",     "review.dock.keep",
        "review.dock.maybe",      "review.dock.undo", "review.inspector.close", "review.inspector.category"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        h.press(Qt::Key_Tab);
        QQuickItem* focus = h.window->activeFocusItem();
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentItem();
        visited.append(focus ? focus->objectName() : QStringLiteral("?"));
    }
    EXPECT_EQ(visited, expected);
}

TEST(ReviewScreen, KeyboardFocusStaysVisibleThroughDecisionsByKey)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    QQuickItem* keep = h.item("review.dock.keep");
    QQuickItem* maybe = h.item("review.dock.maybe");
    ASSERT_TRUE(keep && maybe);
    const auto ringOf = [](QQuickItem* button) {
        return button->findChild<QQuickItem*>(QStringLiteral("pressable.focusRing"));
    };
    ASSERT_TRUE(ringOf(keep) && ringOf(maybe));
    h.item("route.reviewing")->forceActiveFocus();
    for (int i = 0; i < 6 && !keep->hasActiveFocus(); ++i)
        h.press(Qt::Key_Tab);
    ASSERT_TRUE(keep->hasActiveFocus());
    EXPECT_TRUE(ringOf(keep)->isVisible());

    // Each key disables the dock while its decision is saved and the next preview loads.
    const struct {
        Qt::Key key;
        int index;
    } steps[] = {{Qt::Key_Up, 1}, {Qt::Key_Down, 2}, {Qt::Key_Left, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        h.press(step.key);
        h.waitReady();
        ASSERT_EQ(h.viewModel->currentIndex(), step.index);
        EXPECT_TRUE(keep->hasActiveFocus());
        EXPECT_TRUE(ringOf(keep)->isVisible());
        EXPECT_FALSE(ringOf(maybe)->isVisible());
    }
    h.press(Qt::Key_Tab);
    EXPECT_TRUE(maybe->hasActiveFocus());
    EXPECT_TRUE(ringOf(maybe)->isVisible());
    EXPECT_FALSE(ringOf(keep)->isVisible());
}

TEST(ReviewScreen, ADocumentOpenedInTheReviewTakesTheNextKeyOnTheMotifAlreadyShown)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    h.press(Qt::Key_Up);
    h.waitReady();
    ASSERT_EQ(h.viewModel->currentIndex(), 1);

    // Strg+S, then Strg+O of the same document: the session comes back on the motif on the stage.
    const QString document = folder.dir.file(QStringLiteral("d1.tavelin"));
    h.fakes.panels->answer(document);
    QTest::keyClick(h.window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EVENTUALLY(QFileInfo::exists(document));
    h.fakes.panels->answer(document);
    QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EVENTUALLY(h.viewModel->alertMessage() ==
                      QStringLiteral("Sitzung mit 1 gespeicherten Dateientscheidungen geladen."));
    ASSERT_EQ(h.viewModel->route(), AppRoute::reviewing);
    ASSERT_EQ(h.viewModel->currentIndex(), 1);
    h.click(h.item("alert.ok"));
    ASSERT_EVENTUALLY(!h.viewModel->alertMessage().has_value());

    // The picture already shown opens the gate again; the next key decides that motif.
    h.waitReady();
    EXPECT_FALSE(h.visible("review.pill"));
    const qsizetype appends = h.fakes.store->appendsAsked.size();
    h.press(Qt::Key_Up);
    ASSERT_EQ(h.fakes.store->appendsAsked.size(), appends + 1);
    EXPECT_EQ(h.fakes.store->appendsAsked.last().event.sourcePaths, QStringList{folder.photos[1].sourceURL});
    h.waitReady();
    EXPECT_EQ(h.viewModel->currentIndex(), 2);
}

TEST(ReviewScreen, ArrowKeysGoToAnOpenMenuOrTheAlertAndDecideNothing)
{
    PhotoFolder folder = threeColours();
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    QObject* menu = h.window->findChild<QObject*>(QStringLiteral("menu.file"));
    QQuickItem* bar = h.item("menuBar");
    ASSERT_TRUE(menu && bar);
    QQuickItem* title = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, 0));
    ASSERT_TRUE(title);

    struct Row {
        const char* what;
        std::function<void()> open;
        std::function<bool()> isOpen;
        // A menu: the current item when it opened and after Down, Down and Up (none: not a menu).
        QList<int> highlights;
    };
    const auto menuOpen = [&] { return menu->property("opened").toBool(); };
    const Row rows[] = {
        {"the menu opened with Alt+D",
         [&] { QTest::keyClick(h.window.get(), Qt::Key_D, Qt::AltModifier); },
         menuOpen,
         {0, 1, 3, 1}},  // opened by keyboard on its first item; the separator is skipped
        {"the menu opened with a click on its title", [&] { h.click(title); }, menuOpen, {-1, 0, 1, 0}},
        {"the alert",
         [&] { h.viewModel->setAlertMessage(QStringLiteral("Hinweis")); },
         [&] { return h.viewModel->alertMessage().has_value() && h.item("alert.ok")->hasActiveFocus(); },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.open();
        ASSERT_EVENTUALLY(row.isOpen());
        const qsizetype appends = h.fakes.store->appendsAsked.size();
        const qint64 index = h.viewModel->currentIndex();
        QList<int> highlighted{menu->property("currentIndex").toInt()};
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left}) {
            h.press(key);
            highlighted.append(menu->property("currentIndex").toInt());
        }
        EXPECT_EQ(h.fakes.store->appendsAsked.size(), appends);
        EXPECT_EQ(h.viewModel->currentIndex(), index);
        EXPECT_TRUE(row.isOpen());
        if (!row.highlights.isEmpty()) {
            EXPECT_EQ(highlighted.mid(0, 4), row.highlights);
        }

        // Closed, and (a menu) out of the menu bar's keyboard mode with a second Escape, the arrows
        // decide again.
        h.press(Qt::Key_Escape);
        ASSERT_EVENTUALLY(!row.isOpen() && !h.viewModel->alertMessage().has_value());
        ASSERT_EVENTUALLY(menu->property("visible").toBool() == false);
        h.press(Qt::Key_Escape);
        h.waitReady();
        h.press(Qt::Key_Down);
        EXPECT_EQ(h.fakes.store->appendsAsked.size(), appends + 1);
        h.waitReady();
    }
}

// The arrows belong to the review unless the user sees that something else holds them: an open
// menu, or the menu bar in its keyboard mode, its title ringed. Each row leaves the bar holding the
// keys and showing it, or the review taking the next arrow with no title ringed or current (a
// title stays filled only under the pointer).
TEST(ReviewScreen, TheMenuBarHoldsTheArrowsOnlyWhileItShowsIt)
{
    // Each row ends with one decision, and every one of them must find an open motif: once the last
    // is decided, nothing decides until the audit window has opened.
    PhotoFolder folder;
    for (int i = 0; i < 24; ++i)
        folder.jpeg(QStringLiteral("IMG_%1.jpg").arg(i, 2, 10, QLatin1Char('0')), QColor::fromHsv(i * 15, 200, 200));
    ReviewHarness h(folder);
    h.fakes.store->autoRelease = true;
    h.waitReady();
    QObject* menu = h.window->findChild<QObject*>(QStringLiteral("menu.file"));
    QQuickItem* bar = h.item("menuBar");
    ASSERT_TRUE(menu && bar);
    QQuickItem* title = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, 0));
    ASSERT_TRUE(title);
    QQuickItem* ring = test::findItem(title, QStringLiteral("menuBar.focusRing"));
    ASSERT_TRUE(ring);
    const auto menuOpen = [&] { return menu->property("opened").toBool(); };
    const auto altD = [&] { QTest::keyClick(h.window.get(), Qt::Key_D, Qt::AltModifier); };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        return [&h, k, modifiers] { QTest::keyClick(h.window.get(), k, modifiers); };
    };
    const auto clickTitle = [&] { h.click(title); };
    // Keys sent while a menu opens or closes land where the focus lies once it is there.
    const auto settled = [&] { return menu->property("visible").toBool() == menuOpen(); };
    // Another window takes the focus and gives it back, as a file dialog or another program does.
    const auto visitAnotherWindow = [&] {
        QWindow other;
        other.setTransientParent(h.window.get());
        other.setModality(Qt::ApplicationModal);
        other.resize(200, 100);
        other.show();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        other.close();
        h.window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.window.get()));
    };
    const QString document = folder.dir.file(QStringLiteral("nowhere/d1.tavelin"));

    struct Row {
        const char* what;
        QList<std::function<void()>> steps;
        bool holds;                         // the menu or the bar's keyboard mode holds the arrows
        std::optional<bool> menuOpenAfter;  // none: either way
        QStringList panels = {};            // the file panels the steps asked for
    };
    const Row rows[] = {
        {"Alt+D, Up, Up", {altD, key(Qt::Key_Up), key(Qt::Key_Up)}, true, {}},
        {"Alt+D, Escape, Down", {altD, key(Qt::Key_Escape), key(Qt::Key_Down)}, true, true},
        {"Alt+D, Down, Up, Right", {altD, key(Qt::Key_Down), key(Qt::Key_Up), key(Qt::Key_Right)}, true, {}},
        {"Alt+D, Escape, Left, Right", {altD, key(Qt::Key_Escape), key(Qt::Key_Left), key(Qt::Key_Right)}, true, false},
        {"click, Escape, click", {clickTitle, key(Qt::Key_Escape), clickTitle}, true, true},
        {"click, Escape, Up", {clickTitle, key(Qt::Key_Escape), key(Qt::Key_Up)}, true, false},
        {"click, click", {clickTitle, clickTitle}, false, false},
        {"Alt+D, Escape, Tab", {altD, key(Qt::Key_Escape), key(Qt::Key_Tab)}, false, false},
        {"Alt+D, Escape, Shift+Tab",
         {altD, key(Qt::Key_Escape), key(Qt::Key_Backtab, Qt::ShiftModifier)},
         false,
         false},
        {"Alt+D, Escape, a click on the bar beside its title",
         {altD, key(Qt::Key_Escape),
          [&] {
              QTest::mouseClick(h.window.get(), Qt::LeftButton, {},
                                bar->mapToScene(QPointF(bar->width() - 20, bar->height() / 2)).toPoint());
          }},
         false,
         false},
        {"Alt+D, Escape, a click on the photo",
         {altD, key(Qt::Key_Escape), [&] { h.click(h.item("review.stage.card")); }},
         false,
         false},
        {"Alt+D, Escape, another window and back", {altD, key(Qt::Key_Escape), visitAnotherWindow}, false, false},
        {"Alt+D, Escape, the save dialog opened and cancelled",
         {altD, key(Qt::Key_Escape), key(Qt::Key_S, Qt::ControlModifier)},
         false,
         false,
         {"Sitzung sichern"}},
        {"Alt+D, Escape, the alert after a failed load, confirmed",
         {altD, key(Qt::Key_Escape),
          [&] {
              h.fakes.panels->answer(document);
              QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
          },
          [&] {
              ASSERT_EVENTUALLY(h.viewModel->alertMessage().has_value() && h.item("alert.ok")->hasActiveFocus());
              h.press(Qt::Key_Return);
              ASSERT_EVENTUALLY(!h.viewModel->alertMessage().has_value() && !h.visible("alert.ok"));
          }},
         false,
         false,
         {"Sitzung laden"}},
        {"Alt+D, Return: the first item runs", {altD, key(Qt::Key_Return)}, false, false, {"Sitzung sichern"}},
    };
    // Every file panel shows a window of its own, which takes the focus until it is cancelled.
    h.fakes.panels->whileShown = [&](const FilePanelRequest&) { visitAnotherWindow(); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const qsizetype appends = h.fakes.store->appendsAsked.size();
        const qint64 index = h.viewModel->currentIndex();
        const qsizetype panelsBefore = h.fakes.panels->requests().size();
        for (const auto& step : row.steps) {
            step();
            ASSERT_EVENTUALLY(settled());
        }
        EXPECT_EQ(h.fakes.store->appendsAsked.size(), appends);
        EXPECT_EQ(h.viewModel->currentIndex(), index);
        if (row.menuOpenAfter) {
            EXPECT_EQ(menuOpen(), *row.menuOpenAfter);
        }
        QStringList panels;
        for (const FilePanelRequest& request : h.fakes.panels->requests().mid(panelsBefore))
            panels.append(request.title);
        EXPECT_EQ(panels, row.panels);

        // What the screen shows: an open menu, or the ring on the title that holds the focus.
        ASSERT_EVENTUALLY((menuOpen() || ring->isVisible()) == row.holds);
        EXPECT_EQ(ring->isVisible(), !menuOpen() && title->hasActiveFocus());
        if (!row.holds) {
            EXPECT_FALSE(title->property("highlighted").toBool() && !title->property("hovered").toBool());
            h.press(Qt::Key_Up);
            EXPECT_EQ(h.fakes.store->appendsAsked.size(), appends + 1);
            h.waitReady();
            continue;
        }

        // Escape closes the menu and then hands the keys back: the next arrow decides.
        for (int i = 0; i < 2 && menuOpen(); ++i) {
            h.press(Qt::Key_Escape);
            ASSERT_EVENTUALLY(settled());
        }
        ASSERT_FALSE(menuOpen());
        ASSERT_EVENTUALLY(ring->isVisible());
        h.press(Qt::Key_Escape);
        EXPECT_FALSE(ring->isVisible());
        h.press(Qt::Key_Down);
        EXPECT_EQ(h.fakes.store->appendsAsked.size(), appends + 1);
        h.waitReady();
    }
    h.fakes.panels->whileShown = nullptr;
}

TEST(ReviewScreen, AHeldKeyDecidesOnceWhenTheKeyboardRepeatsEarly)
{
    // Six motifs; the keys come as X11 delivers a held key with a 150 ms repeat delay at 30 repeats a
    // second: a plain press, then release/press pairs of one server time, unmarked (split).
    PhotoFolder folder;
    for (int i = 0; i < 6; ++i)
        folder.jpeg(QStringLiteral("IMG_%1.jpg").arg(i), QColor::fromHsv(i * 50, 200, 200));
    ReviewHarness h(folder);
    h.waitReady();
    quint64 clock = 100000;
    const auto send = [&](QEvent::Type type, Qt::Key key, quint64 at) {
        QKeyEvent event(type, key, Qt::NoModifier, /*X11 scan code*/ 111, 0, 0);
        event.setTimestamp(at);
        QCoreApplication::sendEvent(h.window.get(), &event);
    };
    const auto repeats = [&](Qt::Key key, int count) {
        for (int i = 0; i < count; ++i) {
            clock += i == 0 ? 150 : 33;
            send(QEvent::KeyRelease, key, clock);
            send(QEvent::KeyPress, key, clock);
        }
    };

    struct Row {
        const char* what;
        Qt::Key key;
        bool repeatsWhileSaving;  // else the first repeat comes once the next motif is shown
        qint64 move;
    };
    const Row rows[] = {
        {"up, repeating while the decision is saved", Qt::Key_Up, true, 1},
        {"right, repeating while the decision is saved", Qt::Key_Right, true, 1},
        {"down, repeating while the decision is saved", Qt::Key_Down, true, 1},
        {"left, repeating while the undo is saved", Qt::Key_Left, true, -1},
        {"up, repeating once the next motif is shown", Qt::Key_Up, false, 1},
        {"right, repeating once the next motif is shown", Qt::Key_Right, false, 1},
        {"down, repeating once the next motif is shown", Qt::Key_Down, false, 1},
        {"left, repeating once the motif before is shown", Qt::Key_Left, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const qsizetype appends = h.fakes.store->appendsAsked.size();
        const qint64 index = h.viewModel->currentIndex();
        clock += 5000;
        send(QEvent::KeyPress, row.key, clock);
        ASSERT_EQ(h.fakes.store->appendsAsked.size(), appends + 1);
        if (row.repeatsWhileSaving)
            repeats(row.key, 3);
        h.fakes.store->releaseAll();
        h.waitReady();
        repeats(row.key, row.repeatsWhileSaving ? 40 : 43);
        h.waitReady();
        send(QEvent::KeyRelease, row.key, clock + 20);
        EXPECT_EQ(h.fakes.store->appendsAsked.size(), appends + 1);
        EXPECT_EQ(h.viewModel->currentIndex(), index + row.move);
    }
}
