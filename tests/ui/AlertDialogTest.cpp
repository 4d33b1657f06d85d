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
        property int dismissals: 0
        AlertDialog {
            message: parent.shown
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
