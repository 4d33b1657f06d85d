// The timeline's arithmetic (track, segments, thumb, runs, accessible text) and the strip it draws.
#include "UiTestSupport.h"
#include "ui/design/Appearance.h"
#include "ui/review/DecisionTimelineLayout.h"
#include "ui/design/TavelinTheme.h"

#include <gtest/gtest.h>

using namespace tavelin;
namespace Layout = tavelin::DecisionTimelineLayout;
using Range = Layout::Range;

TEST(DecisionTimelineLayout, TrackSegmentsAndThumbAreClampedAndInset)
{
    // The inset is 7.5 a side, or half the width where that is less: 100 gives 7.5 to 92.5, while
    // 10 collapses to the point 5 instead of an inverted range.
    const std::pair<double, Range> tracks[] = {
        {0, {0, 0}}, {-5, {0, 0}}, {10, {5, 5}}, {15, {7.5, 7.5}}, {100, {7.5, 92.5}}, {440, {7.5, 432.5}}};
    for (const auto& [width, range] : tracks)
        EXPECT_EQ(Layout::trackBounds(width), range) << width;

    struct Segment {
        qsizetype index, count;
        double width;
        Range range;
    };
    // At width 100 four segments share 85, so each is 21.25 wide and segment 1 runs from 28.75 to
    // 50. Indices 9 and -1 are held to the last and first segment; a count of 0 gives the whole
    // track.
    const Segment segments[] = {
        {0, 4, 100, {7.5, 28.75}}, {1, 4, 100, {28.75, 50}}, {3, 4, 100, {71.25, 92.5}},
        {9, 4, 100, {71.25, 92.5}}, {-1, 4, 100, {7.5, 28.75}}, {2, 0, 100, {7.5, 92.5}},
        {2, 4, 0, {0, 0}},
    };
    for (const Segment& s : segments)
        EXPECT_EQ(Layout::segmentBounds(s.index, s.count, s.width), s.range) << s.index << "/" << s.count;

    // The thumb sits in the middle of its clamped segment: (7.5 + 28.75) / 2 = 18.125. With a
    // count of 0 it rests at the middle of the track.
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(0, 4, 100), 18.125);
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(-2, 4, 100), 18.125);
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(3, 4, 100), 81.875);
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(7, 4, 100), 81.875);
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(1, 0, 100), 50);
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(1, 4, 0), 0);
    EXPECT_DOUBLE_EQ(Layout::thumbPosition(2, 5, 440), 220);
}

TEST(DecisionTimelineLayout, EqualNeighboursFormOneRunAndOpenRunsDrawNothing)
{
    // The explicit length keeps the zero byte, at which the bare literal would end. A run is its
    // first and last index, both inclusive, then the decision byte.
    const QByteArray five("\x01\x01\x00\x03\x03", 5);
    EXPECT_EQ(Layout::decidedRuns(five), (QList<Layout::Run>{{0, 1, 1}, {3, 4, 3}}));
    // At 440 each of five segments is 85 wide. From its first segment's lower bound to its last
    // one's upper bound, run 0–1 covers 7.5 to 177.5 and run 3–4 covers 262.5 to 432.5, with the
    // open motif's gap between.
    EXPECT_EQ(Layout::segmentBounds(0, 5, 440).lower, 7.5);
    EXPECT_EQ(Layout::segmentBounds(1, 5, 440).upper, 177.5);
    EXPECT_EQ(Layout::segmentBounds(3, 5, 440).lower, 262.5);
    EXPECT_EQ(Layout::segmentBounds(4, 5, 440).upper, 432.5);

    EXPECT_TRUE(Layout::decidedRuns(QByteArray()).isEmpty());
    EXPECT_TRUE(Layout::decidedRuns(QByteArray(3, '\0')).isEmpty());
    // Alternating decisions are the worst case: one run per motif.
    EXPECT_EQ(Layout::decidedRuns(QByteArray("\x01\x02\x01\x03", 4)).size(), 4);
    // Fifty thousand motifs in blocks are a handful of runs.
    QByteArray blocks(50000, '\x01');
    // Each replacement is as long as what it replaces, so later indices hold. The open block from
    // 40000 to 44999 yields no run, hence the last start at 45000.
    blocks.replace(20000, 10000, QByteArray(10000, '\x03'));
    blocks.replace(40000, 5000, QByteArray(5000, '\0'));
    EXPECT_EQ(Layout::decidedRuns(blocks),
              (QList<Layout::Run>{{0, 19999, 1}, {20000, 29999, 3}, {30000, 39999, 1}, {45000, 49999, 1}}));
}

TEST(DecisionTimelineLayout, TheAccessibleTextNamesTheClampedMotifAndItsState)
{
    // Indices count from 0 and the text from 1, after clamping: 12 becomes index 4 and reads as
    // motif 5.
    const QByteArray five("\x01\x01\x00\x03\x03", 5);
    EXPECT_EQ(Layout::tooltipText(five, 2), QStringLiteral("Motiv 3 von 5 · Offen"));
    EXPECT_EQ(Layout::tooltipText(five, 12), QStringLiteral("Motiv 5 von 5 · Aussortiert"));
    EXPECT_EQ(Layout::tooltipText(five, -3), QStringLiteral("Motiv 1 von 5 · Behalten"));
    EXPECT_EQ(Layout::tooltipText(QByteArray("\x02", 1), 0), QStringLiteral("Motiv 1 von 1 · Vielleicht"));
    EXPECT_EQ(Layout::tooltipText(QByteArray(), 0), QStringLiteral("Keine Motive"));
    EXPECT_EQ(Layout::tooltipText(QByteArray(12345, '\0'), 1233), QStringLiteral("Motiv 1234 von 12345 · Offen"));
}

TEST(DecisionTimelineCanvas, DrawsTheDecidedRunsOverTheTrack)
{
    test::QmlScene scene(R"(
        Item {
            width: 440; height: 32
            DecisionTimelineCanvas {
                objectName: "canvas"
                anchors.fill: parent
                timeline: Qt.atob("AQEAAwM=")
            }
        }
    )", QSize(440, 32));
    const QImage image = scene.grab();
    const QColor backdrop = image.pixelColor(2, 16);  // outside the track: the window's own colour
    // Blends onto an opaque ground: at 0.76 a channel takes 76 % of `color` and 24 % of `under`.
    // The alpha of `color` is ignored, so the caller multiplies it into `opacity`, as
    // `trackOpacity` does.
    const auto over = [](QColor color, double opacity, QColor under) {
        return QColor::fromRgbF(color.redF() * opacity + under.redF() * (1 - opacity),
                                color.greenF() * opacity + under.greenF() * (1 - opacity),
                                color.blueF() * opacity + under.blueF() * (1 - opacity));
    };
    // The bare track between the runs, then each bar at 0.76 over the track.
    const QColor secondary = Appearance::instance()->secondary();
    const double trackOpacity = (Appearance::instance()->dark() ? 0.22 : 0.15) * secondary.alphaF();
    const QColor track = over(secondary, trackOpacity, backdrop);
    EXPECT_TRUE(test::colorNear(image.pixelColor(220, 16), track, 4)) << image.pixelColor(220, 16).name().toStdString();
    EXPECT_TRUE(test::colorNear(image.pixelColor(100, 16), over(TavelinTheme::aqua(), 0.76, track), 4))
        << image.pixelColor(100, 16).name().toStdString();
    EXPECT_TRUE(test::colorNear(image.pixelColor(350, 16), over(TavelinTheme::coral(), 0.76, track), 4))
        << image.pixelColor(350, 16).name().toStdString();
    EXPECT_TRUE(test::colorNear(image.pixelColor(220, 4), backdrop, 1));  // above the 8-high bars
}
