#include "UiTestSupport.h"
#include "ui/design/Appearance.h"
#include "ui/design/TavelinTheme.h"
#include "ui/shell/KeyPressFilter.h"

#include <QTest>

#include <functional>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tavelin;

namespace {

// The owner's part: clear the message when the alert is dismissed, as the view model will.
constexpr const char* kScene = R"(
    Item {
        width: 600; height: 400
        property var shown: undefined
        property bool answersPress: true
        property int dismissals: 0
        AlertDialog {
            message: parent.shown
            answersPress: parent.answersPress
            onDismissed: { parent.dismissals += 1; parent.shown = undefined }
        }
    })";

}  // namespace

TEST(AlertDialog, ShowsEachMessageVerbatimAndClearsItOnOkReturnSpaceOrEscape)
{
    // The application's keys: Return, Enter and Space press "OK" through it.
    KeyPressFilter keys;
    test::QmlScene scene(kScene, {600, 400});
    QObject* root = scene.root();
    ASSERT_TRUE(root);
    QQuickItem* message = nullptr;
    auto visible = [&] {
        QObject* alert = root->findChild<QObject*>(QStringLiteral("alert"));
        return alert && alert->property("visible").toBool();
    };

    root->setProperty("shown", QStringLiteral("Sichern fehlgeschlagen: <b>A & B</b>"));
    ASSERT_EVENTUALLY(visible());
    message = test::findItem(scene.window()->contentItem(), QStringLiteral("alert.message"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("Sichern fehlgeschlagen: <b>A & B</b>"));
    EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));

    // A new message while shown replaces the text.
    root->setProperty("shown", QStringLiteral("Zweite Meldung"));
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("Zweite Meldung"));

    QQuickItem* ok = test::findItem(scene.window()->contentItem(), QStringLiteral("alert.ok"));
    ASSERT_TRUE(ok);

    // Each way of saying "OK" dismisses the message once; the next message shows again.
    struct Row {
        const char* what;
        std::function<void()> answer;
    };
    const auto key = [&](Qt::Key k) { return [&scene, k] { QTest::keyClick(scene.window(), k); }; };
    const Row rows[] = {
        {"a click on OK",
         [&] {
             QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                               ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
         }},
        {"Return", key(Qt::Key_Return)},
        {"Enter", key(Qt::Key_Enter)},
        {"Space", key(Qt::Key_Space)},
        {"Escape", key(Qt::Key_Escape)},
    };
    int dismissals = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (dismissals > 0) {
            root->setProperty("shown", QStringLiteral("Nächste Meldung"));
            ASSERT_EVENTUALLY(visible());
        }
        ASSERT_EVENTUALLY(ok->hasActiveFocus());
        row.answer();
        ASSERT_EVENTUALLY(!visible());
        EXPECT_EQ(root->property("dismissals").toInt(), ++dismissals);
        EXPECT_FALSE(root->property("shown").isValid());
    }
}

TEST(AlertDialog, OkIsDrawnInTheAppearancesColoursEitherWay)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance::instance()->setDarkOverride(dark);
        test::QmlScene scene(kScene, {600, 400});
        scene.root()->setProperty("shown", QStringLiteral("Hinweis"));
        QQuickItem* ok = nullptr;
        ASSERT_EVENTUALLY((ok = test::findItem(scene.window()->contentItem(), QStringLiteral("alert.ok"))) &&
                          ok->hasActiveFocus());
        QQuickItem* dialog = ok;
        while (dialog && !dialog->inherits("QQuickPopupItem"))
            dialog = dialog->parentItem();
        ASSERT_TRUE(dialog);
        ASSERT_EVENTUALLY(dialog->opacity() == 1.0 && dialog->scale() == 1.0);
        const QImage image = scene.grab();
        const qreal ratio = image.devicePixelRatio();
        // The button's face beside its title: the accent, never the Basic style's light grey.
        const QColor face = image.pixelColor((ok->mapToScene(QPointF(4, ok->height() / 2)) * ratio).toPoint());
        EXPECT_TRUE(test::colorNear(face, TavelinTheme::indigo(), 40)) << qPrintable(face.name());
    }
    Appearance::instance()->setDarkOverride(std::nullopt);
}

// An alert nobody's press asked for opens with the keys on its message, ringed: Return, Enter and
// Space there close nothing. Tab moves the keys to "OK", where they close it; Escape closes it at
// once, from either place.
TEST(AlertDialog, AnAlertNobodyAskedForClosesOnlyOnOkOrEscape)
{
    KeyPressFilter keys;
    test::QmlScene scene(kScene, {600, 400});
    QObject* root = scene.root();
    ASSERT_TRUE(root);
    root->setProperty("answersPress", false);
    const auto item = [&](const char* name) {
        return test::findItem(scene.window()->contentItem(), QString::fromLatin1(name));
    };
    struct Row {
        const char* what;
        QList<Qt::Key> keys;  // tapped in turn once the alert is open
        bool closes;
        const char* keysEndOn;  // where the keys are after them, while it is open
    };
    const Row rows[] = {
        {"Return, Enter and Space on the message", {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}, false, "alert.body"},
        {"Tab, then Space on OK", {Qt::Key_Tab, Qt::Key_Space}, true, nullptr},
        {"Tab, then Return on OK", {Qt::Key_Tab, Qt::Key_Return}, true, nullptr},
        {"Escape on the message", {Qt::Key_Escape}, true, nullptr},
        {"Tab, then Escape on OK", {Qt::Key_Tab, Qt::Key_Escape}, true, nullptr},
    };
    int dismissals = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        root->setProperty("shown", QStringLiteral("Die Entscheidung konnte nicht sicher gespeichert werden."));
        ASSERT_EVENTUALLY(item("alert.body") && item("alert.body")->hasActiveFocus());
        const QQuickItem* ring = item("alert.body.focusRing");
        EXPECT_TRUE(ring && ring->isVisible()) << "no ring on the message";
        for (const Qt::Key key : row.keys)
            QTest::keyClick(scene.window(), key);
        if (row.closes) {
            ASSERT_EVENTUALLY(!root->property("shown").isValid());
            EXPECT_EQ(root->property("dismissals").toInt(), ++dismissals);
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(root->property("shown").isValid()) << "closed";
            EXPECT_EQ(root->property("dismissals").toInt(), dismissals);
            EXPECT_TRUE(item(row.keysEndOn)->hasActiveFocus());
            // Closed for the next row.
            QTest::keyClick(scene.window(), Qt::Key_Escape);
            ASSERT_EVENTUALLY(!root->property("shown").isValid());
            ++dismissals;
        }
    }
}

// The alert that says the session folder now lies on another drive offers "Neuen Ort verwenden"
// beside "OK": never the default, after "OK" in the order of the keys and drawn after it (right of
// it, as the keys go), taken only by a press on it
// (Tab twice, then Space or Return, or a click), and then not counted as a dismissal. Without the
// offer there is no such button, and no stop of the keys.
TEST(AlertDialog, ANewPlaceIsTakenOnlyByAPressOnItsOwnButton)
{
    KeyPressFilter keys;
    test::QmlScene scene(R"(
        Item {
            width: 600; height: 400
            property var shown: undefined
            property bool offers: false
            property int dismissals: 0
            property int chosen: 0
            AlertDialog {
                message: parent.shown
                answersPress: false
                offersNewPlace: parent.offers
                onDismissed: { parent.dismissals += 1; parent.shown = undefined }
                onNewPlaceChosen: { parent.chosen += 1; parent.shown = undefined }
            }
        })",
                         {600, 400});
    QObject* root = scene.root();
    ASSERT_TRUE(root);
    const auto item = [&](const char* name) {
        return test::findItem(scene.window()->contentItem(), QString::fromLatin1(name));
    };
    struct Row {
        const char* what;
        bool offers;
        QList<Qt::Key> keys;  // tapped in turn once the alert is open; none: a click on the button
        const char* keysEndOn;  // where the keys are after them, the alert still open; else none
        int chosen;
        int dismissed;
    };
    const Row rows[] = {
        {"offered: Return on the message", true, {Qt::Key_Return}, "alert.body", 0, 0},
        {"offered: Tab, Return on OK", true, {Qt::Key_Tab, Qt::Key_Return}, nullptr, 0, 1},
        {"offered: Tab, Tab reach the button", true, {Qt::Key_Tab, Qt::Key_Tab}, "alert.newPlace", 0, 0},
        {"offered: Tab, Tab, Space", true, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, nullptr, 1, 0},
        {"offered: Tab, Tab, Return", true, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, nullptr, 1, 0},
        {"offered: a click", true, {}, nullptr, 1, 0},
        {"not offered: Tab, Tab pass no hidden button", false, {Qt::Key_Tab, Qt::Key_Tab}, "alert.body", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        root->setProperty("dismissals", 0);
        root->setProperty("chosen", 0);
        root->setProperty("offers", row.offers);
        root->setProperty("shown", QStringLiteral("Der Sitzungsordner liegt jetzt auf einem anderen Datenträger."));
        ASSERT_EVENTUALLY(item("alert.body") && item("alert.body")->hasActiveFocus());
        QQuickItem* button = item("alert.newPlace");
        ASSERT_EQ(button && button->isVisible(), row.offers);
        if (button) {
            EXPECT_EQ(button->property("text").toString(), QStringLiteral("Neuen Ort verwenden"));
            const QQuickItem* ok = item("alert.ok");
            ASSERT_TRUE(ok);
            EXPECT_GE(button->mapToScene(QPointF(0, 0)).x(), ok->mapToScene(QPointF(ok->width(), 0)).x())
                << "drawn before OK, which the keys reach first";
        }
        if (row.keys.isEmpty()) {
            QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        }
        for (const Qt::Key key : row.keys)
            QTest::keyClick(scene.window(), key);
        if (row.keysEndOn) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(root->property("shown").isValid()) << "closed";
            EXPECT_TRUE(item(row.keysEndOn)->hasActiveFocus());
            QTest::keyClick(scene.window(), Qt::Key_Escape);
        }
        ASSERT_EVENTUALLY(!root->property("shown").isValid());
        EXPECT_EQ(root->property("chosen").toInt(), row.chosen);
        EXPECT_EQ(root->property("dismissals").toInt(), row.dismissed + (row.keysEndOn ? 1 : 0));
    }
}
