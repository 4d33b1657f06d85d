// The painted ring stretch: where it draws, where it leaves a gap, and how its gradient is turned.
#include "UiTestSupport.h"
#include "ui/design/TavelinTheme.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tavelin;
using tavelin::test::colorNear;
using tavelin::test::QmlScene;

namespace {

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The pixel on a circle of `radius` around `centre`, `degrees` clockwise from 12 o'clock.
QPoint onCircle(QPointF centre, qreal radius, qreal degrees)
{
    const qreal radians = degrees * std::numbers::pi / 180;
    return QPointF(centre.x() + radius * std::sin(radians), centre.y() - radius * std::cos(radians)).toPoint();
}

}  // namespace

TEST(GradientArc, DrawsNothingWhenTheStretchIsEmptyOrReversed)
{
    struct Case {
        qreal from;
        qreal to;
    };
    for (const Case& c : {Case{0.3, 0.3}, Case{0, 0}, Case{1, 1}, Case{0.7, 0.2}}) {
        SCOPED_TRACE(testing::Message() << c.from << " … " << c.to);
        QmlScene scene(QByteArrayLiteral(R"(
            Rectangle {
                width: 200; height: 200; color: "white"
                GradientArc {
                    x: 26; y: 26; width: 148; height: 148
                    lineWidth: 6; layerRotation: -90
                    gradient: TavelinTheme.brandGradient
                    trimFrom: )") + QByteArray::number(c.from) + "; trimTo: " + QByteArray::number(c.to) + " } }",
                       {200, 200});
        const QImage image = scene.grab();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_TRUE(colorNear(image.pixelColor(x, y), Qt::white, 0)) << x << "," << y;
    }
}

TEST(GradientArc, ScanningRingLeavesItsGapBeforeTwelveAndTurnsItsGradientWithTheLayer)
{
    // The scanning ring: a circle of radius 71, stroke 6, trimmed 0.08 … 0.78 and turned by -90°, so
    // it runs clockwise from 28.8° to 280.8° past 12 o'clock.
    QmlScene scene(R"(
        Rectangle {
            width: 200; height: 200; color: "white"
            GradientArc {
                x: 26; y: 26; width: 148; height: 148
                trimFrom: 0.08; trimTo: 0.78; lineWidth: 6; layerRotation: -90
                gradient: TavelinTheme.brandGradient
            }
        })",
                   {200, 200});
    const QImage image = scene.grab();
    const QPointF centre(100, 100);
    const auto at = [&](qreal degrees) {
        const QPoint p = onCircle(centre, 71, degrees);
        return image.pixelColor(p);
    };

    EXPECT_TRUE(colorNear(at(0), Qt::white, 0)) << "12 o'clock lies in the gap";
    EXPECT_TRUE(colorNear(at(334.8), Qt::white, 0)) << "the gap's middle";
    for (const qreal degrees : {45.0, 90.0, 180.0, 225.0, 270.0})
        EXPECT_FALSE(colorNear(at(degrees), Qt::white, 40)) << degrees << "° lies on the arc";

    // The gradient turned with the layer: its first colour (indigo) now at the bottom-leading side,
    // its last (violet) at the top-trailing side.
    const QColor indigo = TavelinTheme::indigo();
    const QColor violet = TavelinTheme::violet();
    EXPECT_LT(distance(at(225), indigo), distance(at(225), violet));
    EXPECT_LT(distance(at(45), violet), distance(at(45), indigo));
}
