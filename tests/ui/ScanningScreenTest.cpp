// The scanning screen in the main window while a scan is held open: its step, the folder's name
// that wraps and is never shortened, and a picture that does not change.
#include "MainWindowHarness.h"
#include "UiTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace tavelin;
using tavelin::test::MainWindowHarness;

TEST(ScanningScreen, ShowsTheFirstStepAndTheWholeFolderNameAndStaysStill)
{
    test::SteppedAnimationDriver driver;
    driver.install();
    {
        const QString name = QString(QStringLiteral("Sehr-langer-Ordnername-ohne-Leerzeichen-")).repeated(5).left(200);
        const QString folder = QStringLiteral("/media/karte/") + name;
        MainWindowHarness harness(/*reduceMotion=*/false, nullptr, /*holdScans=*/true);
        harness.fakes.folders->insert(folder, {test::photoItem(folder + QStringLiteral("/IMG_1.JPG"))});
        harness.viewModel->load(folder);
        ASSERT_EVENTUALLY(harness.find(QStringLiteral("route.scanning")));
        driver.step(1000);  // the route's cross-fade is over

        QQuickItem* screen = harness.find(QStringLiteral("route.scanning"));
        QQuickItem* eyebrow = test::findItem(screen, QStringLiteral("topBar.eyebrow"));
        ASSERT_TRUE(eyebrow);
        EXPECT_EQ(eyebrow->property("text").toString(), QStringLiteral("SCHRITT 1 VON 4"));
        QQuickItem* shown = test::findItem(screen, QStringLiteral("scanning.sourceName"));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->property("text").toString(), name);
        EXPECT_GT(shown->property("lineCount").toInt(), 1);
        EXPECT_FALSE(shown->property("truncated").toBool());
        EXPECT_LE(shown->width(), harness.window->width());

        const QImage before = harness.window->grabWindow();
        driver.step(1000);
        const QImage after = harness.window->grabWindow();
        EXPECT_EQ(before, after) << "something on the scanning screen moved";

        harness.fakes.scanGate->open();
        harness.fakes.settle();
    }
    driver.uninstall();
}
