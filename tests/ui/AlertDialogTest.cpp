#include "UiTestSupport.h"

#include <QTest>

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

TEST(AlertDialog, ShowsEachMessageVerbatimAndClearsItOnOkOrEscape)
{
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
    ASSERT_EVENTUALLY(ok->hasActiveFocus());
    QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                      ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    ASSERT_EVENTUALLY(!visible());
    EXPECT_EQ(root->property("dismissals").toInt(), 1);
    EXPECT_FALSE(root->property("shown").isValid());

    // The next message shows again; Escape dismisses it too.
    root->setProperty("shown", QStringLiteral("Dritte Meldung"));
    ASSERT_EVENTUALLY(visible());
    QTest::keyClick(scene.window(), Qt::Key_Escape);
    ASSERT_EVENTUALLY(!visible());
    EXPECT_EQ(root->property("dismissals").toInt(), 2);
    EXPECT_FALSE(root->property("shown").isValid());
}
