// The design system's components on screen (offscreen, software renderer), one behaviour per test.
#include "UiTestSupport.h"
#include "ui/design/Appearance.h"
#include "ui/design/Motion.h"
#include "ui/design/StudioBackground.h"
#include "ui/design/TavelinTheme.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tavelin;
using tavelin::test::colorNear;
using tavelin::test::QmlScene;

namespace {

// Appearance and reduce motion are process-wide; every test sets what it needs and restores.
struct Overrides {
    // Construct it before the scene: locals are destroyed in reverse order, so the scene is gone
    // before the overrides are lifted.
    Overrides(bool dark, bool reduceMotion)
    {
        Appearance::instance()->setDarkOverride(dark);
        Motion::instance()->setReduceMotionOverride(reduceMotion);
    }
    ~Overrides()
    {
        // An empty optional clears the override; it does not bring back an earlier one. Two of
        // these must therefore not be nested, or the inner one's end would also undo the outer
        // one's settings.
        Appearance::instance()->setDarkOverride(std::nullopt);
        Motion::instance()->setReduceMotionOverride(std::nullopt);
    }
};

// Linear per channel: `t` = 0 gives `a`, 1 gives `b`, 0.5 the midpoint. The result is opaque,
// since alpha is not carried over.
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The sum of the three channel differences, from 0 for equal colours to 765 between black and
// white; alpha does not count.
int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

}  // namespace

TEST(DesignSystemGallery, PrimaryLabelIsAsTallAsItsContentPlusItsPadding)
{
    Overrides overrides(false, false);
    QmlScene scene(R"(
        Column {
            spacing: 20
            StudioPrimaryButtonLabel { objectName: "plain"; width: 320; title: "Auswahl starten"; systemImage: "arrow.right" }
            StudioPrimaryButtonLabel { objectName: "subtitled"; width: 320; title: "Auswahl starten"; subtitle: "12 Motive"; systemImage: "arrow.right" }
            StudioPrimaryButtonLabel { objectName: "empty"; width: 320; title: "Auswahl starten"; subtitle: ""; systemImage: "arrow.right" }
        })",
                   {400, 400});
    struct Case {
        const char* name;
        int padding;
    };
    // The label's height is its text block, at least 34, plus the padding. A 20-high title alone
    // would give 34 + 28 = 62; with a 14-high subtitle the block is 20 + 2 + 14 = 36 and the label
    // 66. An empty subtitle is not the same as none: it takes the larger padding too.
    for (const Case c : {Case{"plain", 28}, Case{"subtitled", 30}, Case{"empty", 30}}) {
        QQuickItem* label = scene.find(QString::fromLatin1(c.name));
        ASSERT_TRUE(label);
        auto* text = test::findItem(label, QStringLiteral("primaryLabel.text"));
        ASSERT_TRUE(text);
        // The children are read by position, title first and subtitle second, so another item
        // placed before them in the text block would shift what is measured here.
        const QList<QQuickItem*> lines = text->childItems();
        double block = lines.at(0)->implicitHeight();
        // The padding doubles as the mark of a case that sets a subtitle; the plain case must not
        // ask for a second line.
        if (c.padding == 30)
            block += 2 + lines.at(1)->implicitHeight();  // an empty subtitle still takes its line
        EXPECT_DOUBLE_EQ(text->implicitHeight(), block) << c.name;
        EXPECT_DOUBLE_EQ(label->height(), std::max(block, 34.0) + c.padding) << c.name;
    }
}

TEST(DesignSystemGallery, KeyCapStaysTwentyOneSquareWhateverItsGlyph)
{
    Overrides overrides(false, false);
    QmlScene scene(R"(
        Row {
            KeyCap { objectName: "arrow"; symbol: "↓" }
            KeyCap { objectName: "letter"; symbol: "W" }
            KeyCap { objectName: "empty"; symbol: "" }
        })");
    // The empty symbol is the telling case: a cap sized by its glyph would shrink there, and one
    // sized by its letter would differ between the arrow and the W.
    for (const char* name : {"arrow", "letter", "empty"}) {
        QQuickItem* cap = scene.find(QString::fromLatin1(name));
        ASSERT_TRUE(cap);
        EXPECT_EQ(QSizeF(cap->width(), cap->height()), QSizeF(21, 21)) << name;
    }
}

TEST(DesignSystemGallery, PressedButtonShrinksAndFadesAndReturnsWithOrWithoutReduceMotion)
{
    // Both passes expect the same end values, so reducing motion must not take away the pressed
    // look itself. Each pass builds its own scene and starts from an unpressed button.
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "full motion");
        Overrides overrides(false, reduceMotion);
        QmlScene scene(R"(
            PressableButton {
                objectName: "button"; x: 50; y: 50; width: 200; height: 60
                Accessible.name: "Auswahl starten"
                Rectangle { anchors.fill: parent; color: "steelblue" }
            })");
        auto* label = scene.find(QStringLiteral("pressable.label"));
        ASSERT_TRUE(label);
        // The point is the button's centre: 50 + 200 / 2 = 150 and 50 + 60 / 2 = 80. The mouse
        // stays down through the following waits, because the pressed values are only held until
        // the release.
        QTest::mousePress(scene.window(), Qt::LeftButton, {}, QPoint(150, 80));
        // Midway the spring is neither at rest nor at its target.
        ASSERT_EVENTUALLY_WITHIN(label->scale() < 0.999, 5000);
        // The target is approached over time, so the value is polled until it comes within 0.001
        // of 0.965 instead of being read once.
        ASSERT_EVENTUALLY_WITHIN(std::abs(label->scale() - 0.965) < 0.001, 5000);
        ASSERT_EVENTUALLY_WITHIN(std::abs(label->opacity() - 0.92) < 0.001, 5000);
        QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, QPoint(150, 80));
        ASSERT_EVENTUALLY_WITHIN(std::abs(label->scale() - 1) < 0.001, 5000);
        ASSERT_EVENTUALLY_WITHIN(std::abs(label->opacity() - 1) < 0.001, 5000);
    }
}

TEST(DesignSystemGallery, ArtworkEntranceHidesTheFirstFramesUnlessMotionIsReduced)
{
    for (const bool reduceMotion : {true, false}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "full motion");
        Overrides overrides(false, reduceMotion);
        // The scene starts as a bare white ground and the artwork is added afterwards, so the grab
        // follows its creation directly. White at the centre then means that nothing of the
        // artwork has been drawn yet.
        QmlScene scene("Rectangle { width: 400; height: 420; color: \"white\" }", {400, 420});
        QQuickItem* artwork = scene.add("HeroPhotoConstellation { x: 65; y: 39 }");
        ASSERT_TRUE(artwork);
        auto* group = test::findItem(artwork, QStringLiteral("artwork.group"));
        ASSERT_TRUE(group);
        // The first frame, before the event loop has run once.
        const QImage frame = scene.grab();
        const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        if (reduceMotion) {
            EXPECT_EQ(group->opacity(), 1.0);
            EXPECT_EQ(group->scale(), 1.0);
            EXPECT_FALSE(colorNear(centre, Qt::white, 30));
        } else {
            // Exactly 0, not merely small: even a faint first frame would tint the centre, which
            // the next check compares with no tolerance.
            EXPECT_EQ(group->opacity(), 0.0);
            EXPECT_TRUE(colorNear(centre, Qt::white, 0));
            // Hiding the first frame is only half of it; the entrance must also finish, or the
            // artwork would stay invisible. The scale gets a margin on both sides of 1, so it may
            // arrive from above or below.
            ASSERT_EVENTUALLY_WITHIN(group->opacity() > 0.999 && std::abs(group->scale() - 1) < 0.002, 10000);
        }
    }
}

TEST(DesignSystemGallery, StepIndicatorBadgesAndConnectors)
{
    Overrides overrides(false, false);
    QmlScene scene(R"(
        Column {
            FlowStepIndicator { objectName: "four"; width: 460; current: 1; steps: ["Quelle", "Einrichten", "Auswahl", "Ergebnis"] }
            FlowStepIndicator { objectName: "one"; width: 200; current: 0; steps: ["Quelle"] }
            FlowStepIndicator { objectName: "none"; width: 200; current: 0; steps: [] }
        })",
                   {500, 200});
    // A name that is not found yields an invalid colour, so the comparison with the theme's colour
    // fails instead of a null item being dereferenced.
    auto color = [&](const char* name) {
        QQuickItem* item = scene.find(QString::fromLatin1(name));
        return item ? item->property("color").value<QColor>() : QColor();
    };
    const QColor secondary = Appearance::instance()->secondary();
    // With `current` at 1, steps 0 and 1 count as reached and are filled in indigo, while 2 stays
    // muted. A connector takes the colour of the step it leads to: connector 0 ends at the reached
    // step 1, connector 1 at the open step 2.
    EXPECT_EQ(color("steps.badge.0"), TavelinTheme::indigo());
    EXPECT_EQ(color("steps.badge.1"), TavelinTheme::indigo());
    EXPECT_TRUE(colorNear(color("steps.badge.2"), Appearance::faded(secondary, 0.13), 1));
    EXPECT_TRUE(colorNear(color("steps.connector.0"), Appearance::faded(TavelinTheme::indigo(), 0.65), 1));
    EXPECT_TRUE(colorNear(color("steps.connector.1"), Appearance::faded(secondary, 0.15), 1));

    // One step draws no connector; no steps draw nothing.
    QQuickItem* one = scene.find(QStringLiteral("one"));
    ASSERT_TRUE(one);
    // Searched below `one` because the four-step indicator has a connector of the same name. The
    // item exists even for a single step and is merely hidden, so visibility is what is checked.
    auto* lonely = test::findItem(one, QStringLiteral("steps.connector.0"));
    ASSERT_TRUE(lonely);
    EXPECT_FALSE(lonely->isVisible());
    QQuickItem* none = scene.find(QStringLiteral("none"));
    ASSERT_TRUE(none);
    // The implicit width is the one that tells, as `width` is set to 200 from outside whatever the
    // content.
    EXPECT_EQ(none->implicitWidth(), 0);
}

TEST(DesignSystemGallery, TopBarEyebrowInCapitalsAndCompactNameNeverTruncated)
{
    Overrides overrides(false, false);
    QmlScene scene(R"(
        Column {
            StudioTopBar { width: 900; title: "Einrichten"; eyebrow: "Schritt 2 von 4" }
            Item {
                width: 100; height: 50
                BrandLockup { objectName: "compact"; compact: true; width: 100 }
            }
        })",
                   {900, 200});
    QQuickItem* eyebrow = scene.find(QStringLiteral("topBar.eyebrow"));
    ASSERT_TRUE(eyebrow);
    // The source is in mixed case and the `text` property itself is compared, so capitals made by
    // the font's capitalization setting alone would not pass.
    EXPECT_EQ(eyebrow->property("text").toString(), QStringLiteral("SCHRITT 2 VON 4"));

    QQuickItem* compact = scene.find(QStringLiteral("compact"));
    ASSERT_TRUE(compact);
    auto* name = test::findItem(compact, QStringLiteral("brand.name"));
    ASSERT_TRUE(name);
    // The lockup gets only 100 px. The name must neither be elided nor be given less than its
    // natural width, even if it then needs more room than the lockup has.
    EXPECT_FALSE(name->property("truncated").toBool());
    EXPECT_GE(name->width(), name->implicitWidth());
}

TEST(DesignSystemGallery, BackdropAndBrandGradientColours)
{
    struct Case {
        bool dark;
        QColor bottom;
    };
    for (const Case c : {Case{true, QColor(0x0E, 0x0F, 0x10)}, Case{false, QColor(0xF1, 0xF1, 0xF4)}}) {
        Overrides overrides(c.dark, false);
        QmlScene scene("StudioBackground { width: 1240; height: 820 }", {1240, 820});
        const QImage frame = scene.grab();
        // The sample lies in the last row, about 1270 px from the centre that `backdropGlow` gives
        // for 1240 × 820 and so far beyond its radius of 410; what remains there is the backdrop's
        // bottom colour.
        EXPECT_TRUE(colorNear(frame.pixelColor(1200, 819), c.bottom)) << c.dark;
    }

    // A diagonal gradient: its leading corner nearer indigo, its trailing corner nearer violet, and
    // the middle colour at the other two corners.
    Overrides overrides(false, false);
    // The box is deliberately not square in its check: stretched to the box, the gradient is at
    // (1.5 / 300 + 118.5 / 120) / 2, about 0.5, near the lower left corner. Measured along the
    // pixel diagonal it would be only about 0.14 there.
    QmlScene scene("StudioSurface { width: 300; height: 120; gradient: TavelinTheme.brandGradient }", {300, 120});
    const QImage frame = scene.grab();
    const QColor indigo = TavelinTheme::indigo(), violet = TavelinTheme::violet();
    const QColor leading = frame.pixelColor(1, 1), trailing = frame.pixelColor(298, 118);
    EXPECT_LT(distance(leading, indigo), distance(leading, violet));
    EXPECT_LT(distance(trailing, violet), distance(trailing, indigo));
    EXPECT_TRUE(colorNear(frame.pixelColor(1, 118), mix(indigo, violet, 0.5), 4));
}

// The welcome artwork's light and shade discs are wider than the card they sit on; whatever of
// them lies outside the card's rounded outline must not reach the screen around it (there it drew
// grey shade onto the resume card).
TEST(DesignSystemGallery, PhotoCardDiscsStayWithinTheCardsRoundedOutline)
{
    Overrides overrides(false, false);
    const QColor backdrop(0x80, 0x80, 0x80);
    // These repeat the numbers in the QML below, and `backdrop` repeats its #808080; a change to
    // one side has to be made on the other, or the outline is tested in the wrong place.
    constexpr int left = 40, top = 40, width = 270, height = 342, radius = 31;
    QmlScene scene(R"(
        Rectangle {
            width: 350; height: 422; color: "#808080"
            PhotoArtFace {
                x: 40; y: 40; width: 270; height: 342; radius: 31
                gradient: [Qt.rgba(0.27, 0.32, 0.68, 1), Qt.rgba(0.45, 0.30, 0.72, 1)]
            }
        })",
                   {350, 422});
    const QImage frame = scene.grab();
    // The outline is computed in the scene's units and compared with pixels, which only works
    // while one unit is one pixel.
    ASSERT_EQ(frame.size(), QSize(350, 422));

    // How far a pixel's centre lies outside the card's rounded rectangle (negative: inside).
    auto outside = [&](int px, int py) {
        const double x = px + 0.5 - left, y = py + 0.5 - top;
        // The nearest point of the rectangle inset by the radius; the outline lies exactly one
        // radius from it. Pixel (40, 40) has x = y = 0.5 and the nearest point (31, 31), so it is
        // 43.1 - 31 = 12.1 outside the rounded corner, though within the card's bounding box.
        const double cx = std::clamp<double>(x, radius, width - radius), cy = std::clamp<double>(y, radius, height - radius);
        return std::hypot(x - cx, y - cy) - radius;
    };
    int leaks = 0;
    QString firstLeak;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // The 1.5 px margin leaves out the outline's antialiased pixels, which mix card and
            // backdrop. Beyond it the match must be exact, so even a one-level tint counts as a
            // leak.
            if (outside(x, y) > 1.5 && frame.pixelColor(x, y) != backdrop) {
                if (leaks++ == 0)
                    firstLeak = QStringLiteral("(%1, %2)").arg(x).arg(y);
            }
        }
    }
    EXPECT_EQ(leaks, 0) << "first at " << firstLeak.toStdString();

    // Both discs are drawn where they belong: points on one gradient line (x / w + y / h equal)
    // differ only by the disc over one of them.
    auto at = [&](double u, double v) { return frame.pixelColor(left + int(u * width), top + int(v * height)); };
    // All three points have u + v = 1 and so share one gradient colour: (175, 211) in the middle,
    // (80, 330) for the shade and (269, 91) for the light. The margin of 8 lightness levels keeps
    // rounding from passing as a disc.
    const QColor plain = at(0.5, 0.5);
    const QColor shaded = at(0.15, 0.85), lit = at(0.85, 0.15);
    EXPECT_LT(shaded.lightness() + 8, plain.lightness());
    EXPECT_GT(lit.lightness(), plain.lightness() + 8);
}

TEST(DesignSystemGallery, BackdropGlowIsLimitedByTheShorterSide)
{
    const BackdropGlow usual = backdropGlow({1240, 820});
    EXPECT_DOUBLE_EQ(usual.diameter, 820);  // 0.7 × 1240 = 868 would not fit the height
    EXPECT_EQ(usual.centre, QPointF(0.14 * 1240, 0.08 * 820));
    // 0.7 × 1000 = 700 fits the height, so no limit applies. It also shows that the factor belongs
    // to the width: taken from the longer side it would give 840.
    const BackdropGlow tall = backdropGlow({1000, 1200});
    EXPECT_DOUBLE_EQ(tall.diameter, 700);
    const BackdropGlow wide = backdropGlow({3000, 500});
    // 0.7 × 3000 = 2100 is cut to the height of 500. The centre is not affected by the cut and
    // stays at 14 % of the width and 8 % of the height.
    EXPECT_DOUBLE_EQ(wide.diameter, 500);
    EXPECT_EQ(wide.centre, QPointF(420, 40));
}

TEST(DesignSystemGallery, ShadowsAndIconsAtRatioTwoMatchRatioOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString one = dir.filePath(QStringLiteral("one")), two = dir.filePath(QStringLiteral("two"));
    // Qt reads the scale factor when the application starts, so each ratio needs a process of its
    // own, writing to its own folder.
    const test::ToolRun runOne = test::runTool(QStringLiteral("ui_probe"), {one}, {QStringLiteral("QT_SCALE_FACTOR=1")});
    const test::ToolRun runTwo = test::runTool(QStringLiteral("ui_probe"), {two}, {QStringLiteral("QT_SCALE_FACTOR=2")});
    ASSERT_EQ(runOne.exitCode, 0) << runOne.output.toStdString();
    ASSERT_EQ(runTwo.exitCode, 0) << runTwo.output.toStdString();
    // A 30-px icon is asked for, and drawn at, its device pixels.
    EXPECT_TRUE(runOne.output.contains("icon 30x30")) << runOne.output.toStdString();
    EXPECT_TRUE(runTwo.output.contains("icon 60x60")) << runTwo.output.toStdString();

    const QImage imageOne(one + QStringLiteral("/card.png"));
    const QImage imageTwo(two + QStringLiteral("/card.png"));
    ASSERT_EQ(imageTwo.size(), imageOne.size() * 2);
    // Smooth scaling averages the doubled pixels back to the first image's size, so that both can
    // be compared pixel by pixel.
    const QImage scaled = imageTwo.scaled(imageOne.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Compare the shadow around the card (the card itself holds text-free surfaces only).
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < imageOne.height(); ++y)
        for (int x = 0; x < imageOne.width(); ++x) {
            const QColor a = imageOne.pixelColor(x, y), b = scaled.pixelColor(x, y);
            // The largest difference of a single channel, not the sum that `distance` gives.
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            // Edges of shapes differ by antialiasing; the shadow is smooth.
            const bool nearEdge = x >= 68 && x <= 232 && y >= 38 && y <= 142 && !(x >= 72 && x <= 228 && y >= 42 && y <= 138);
            if (!nearEdge && d > worst) {
                worst = d;
                worstAt = QPoint(x, y);
            }
        }
    EXPECT_LE(worst, 3) << "at " << worstAt.x() << "," << worstAt.y();
}
