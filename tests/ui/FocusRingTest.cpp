// The keyboard's ring: drawn where the keys are, and clear of what it rings. A ring stands a little
// outside its control with rounded corners, so a label that reaches the control's edges is crossed
// by the ring's corners.
#include "ScreenStates.h"
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/design/Appearance.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace tavelin;
using namespace tavelin::test;

namespace {

struct Screen : ScreenStates {
    void TestBody() override {}
};

// Whether `p` lies inside `box` with corners rounded by `radius`.
bool insideRounded(const QRectF& box, qreal radius, QPointF p)
{
    if (!box.adjusted(-0.01, -0.01, 0.01, 0.01).contains(p))
        return false;
    const qreal r = std::min({radius, box.width() / 2, box.height() / 2});
    const qreal cx = std::clamp(p.x(), box.left() + r, box.right() - r);
    const qreal cy = std::clamp(p.y(), box.top() + r, box.bottom() - r);
    return std::hypot(p.x() - cx, p.y() - cy) <= r + 0.01;
}

QQuickItem* firstText(QQuickItem* item)
{
    for (QQuickItem* child : item->childItems()) {
        if (child->inherits("QQuickText"))
            return child;
        if (QQuickItem* found = firstText(child))
            return found;
    }
    return nullptr;
}

// Where the words of a Text item are drawn, in scene coordinates: its box within the paddings,
// as high and as wide as its content, placed by its vertical alignment.
QRectF wordsOf(QQuickItem* text)
{
    const auto real = [text](const char* name) { return text->property(name).toReal(); };
    const qreal room = text->height() - real("topPadding") - real("bottomPadding") - real("contentHeight");
    const int vertical = text->property("verticalAlignment").toInt();
    const qreal top = real("topPadding") + (vertical == Qt::AlignVCenter ? room / 2 : vertical == Qt::AlignBottom ? room : 0);
    return text->mapRectToScene(QRectF(real("leftPadding"), top, real("contentWidth"), real("contentHeight")));
}

}  // namespace

TEST(FocusRing, ABareTextButtonsRingRunsClearOfItsWords)
{
    struct Case {
        const char* state;
        std::function<void(Screen&)> bring;
        const char* button;
    };
    const Case cases[] = {
        {"confirmation", [](Screen& s) { s.toConfirmation(); }, "confirmation.back"},
        {"setup", [](Screen& s) { s.toSetup(); }, "setup.back"},
        {"welcome with the resume offer",
         [](Screen& s) {
             s.fakes.store->latestIncomplete = savedSession(2);
             s.make();
             ASSERT_EVENTUALLY(s.find("resume.ignore"));
         },
         "resume.ignore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Screen screen;
        c.bring(screen);
        if (!testing::Test::HasFatalFailure()) {
            QQuickItem* button = screen.find(c.button);
            ASSERT_TRUE(button);
            button->forceActiveFocus(Qt::TabFocusReason);
            screen.h->window->grabWindow();
            QQuickItem* ring = findItem(button, QStringLiteral("pressable.focusRing"));
            ASSERT_TRUE(ring);
            EXPECT_TRUE(ring->isVisible());
            QQuickItem* text = firstText(button);
            ASSERT_TRUE(text);
            // The ring's inner edge: inside its stroke, the corners rounded less by as much.
            const qreal stroke = ring->property("border").value<QObject*>()->property("width").toReal();
            const QRectF inner = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()))
                                     .adjusted(stroke, stroke, -stroke, -stroke);
            const qreal radius = ring->property("radius").toReal() - stroke;
            const QRectF words = wordsOf(text);
            for (const QPointF corner : {words.topLeft(), words.topRight(), words.bottomLeft(), words.bottomRight()})
                EXPECT_TRUE(insideRounded(inner, radius, corner))
                    << "the ring crosses the words at " << corner.x() - inner.left() << ", " << corner.y() - inner.top()
                    << " of its inside " << inner.width() << " × " << inner.height() << " (radius " << radius << ")";
        }
        screen.TearDown();
    }
}

TEST(FocusRing, TheAdvancedSettingsShowItWhenTabReachesThem)
{
    Screen screen;
    screen.toSetup();
    ASSERT_FALSE(screen.vm().advancedOptionsVisible());
    QQuickWindow* window = screen.h->window.get();
    QQuickItem* advanced = screen.find("setup.advanced");
    ASSERT_TRUE(advanced);
    for (int i = 0; i < 40 && window->activeFocusItem() != advanced; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), advanced);
    window->grabWindow();
    QQuickItem* ring = screen.find("setup.advanced.focusRing");
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->property("border").value<QObject*>()->property("color").value<QColor>(),
              Appearance::instance()->focusRing());
    screen.TearDown();
}
