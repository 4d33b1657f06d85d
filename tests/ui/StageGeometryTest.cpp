// The photo stage's arithmetic: the card's ratio and fit, the remembered ratio, the badge column,
// and the limit that keeps a placeholder card readable after an extreme image.
#include "ui/review/StageGeometry.h"

#include <gtest/gtest.h>

using tavelin::StageGeometry;

// Each row sends the image size through currentAspectRatio() and the result into fitCard(), so the
// expected card shows both steps at once. The 6000 by 1000 panorama has ratio 6, is held at 4, and
// in a 900 square becomes 900 wide and 900 / 4 = 225 high.
TEST(StageGeometry, TheCardTakesTheImageRatioWithinLimitsAndFitsItsSpace)
{
    // `remembered` counts only when the image gives no usable ratio. The portrait row shows the
    // image winning: a remembered 1.5 would make the card 900 by 600, not 600 by 900.
    struct Row {
        const char* name;
        double imageWidth, imageHeight, remembered;
        double areaWidth, areaHeight;
        double cardWidth, cardHeight;
    };
    // The held sliver is limited by height, 900 * 0.25 = 225 wide. An area with a zero or negative
    // side must give an empty 0 by 0 card, never a negative size.
    const Row rows[] = {
        {"landscape 3:2 in a square", 3000, 2000, 1.5, 900, 900, 900, 600},
        {"portrait 2:3 in a square", 2000, 3000, 1.5, 900, 900, 600, 900},
        {"panorama 6:1 is held at 4", 6000, 1000, 1.5, 900, 900, 900, 225},
        {"a sliver 0.1 is held at 0.25", 100, 1000, 1.5, 900, 900, 225, 900},
        {"no image: the remembered ratio", 0, 0, 1.5, 900, 900, 900, 600},
        {"an image without height: the remembered ratio", 500, 0, 2.0, 900, 900, 900, 450},
        {"no width", 3000, 2000, 1.5, 0, 900, 0, 0},
        {"no height", 3000, 2000, 1.5, 900, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double ratio = StageGeometry::currentAspectRatio(row.imageWidth, row.imageHeight, row.remembered);
        const QSizeF card = StageGeometry::fitCard(row.areaWidth, row.areaHeight, ratio);
        EXPECT_DOUBLE_EQ(card.width(), row.cardWidth);
        EXPECT_DOUBLE_EQ(card.height(), row.cardHeight);
    }
}

// rememberRatio() keeps the image's own ratio and placeholderRatio() limits it to 0.1 up to 10
// only when it is used, so 10000 by 10 is remembered as 1000 and shown as 10.
TEST(StageGeometry, APlaceholderKeepsTheRememberedShapeButNeverAnUnreadableOne)
{
    struct Row {
        const char* name;
        double imageWidth, imageHeight;
        double placeholder;
    };
    // The last row has a height of 0.5, which counts as 1, so the result is 3 / 1 = 3 and not 6.
    const Row rows[] = {
        {"after a panorama of ratio 6 (not clamped like the image card)", 6000, 1000, 6},
        {"after a 1000:1 strip", 10000, 10, 10},
        {"after a 1:1000 strip", 10, 10000, 0.1},
        {"after a 3:2 photo", 3000, 2000, 1.5},
        {"after an image 1 pixel high: width / max(height, 1)", 3, 0.5, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double remembered = StageGeometry::rememberRatio(row.imageWidth, row.imageHeight, StageGeometry::initialRatio);
        EXPECT_DOUBLE_EQ(StageGeometry::placeholderRatio(remembered), row.placeholder);
    }
    // Before any image, and when an image gives no usable ratio, the first shape stays.
    EXPECT_DOUBLE_EQ(StageGeometry::placeholderRatio(StageGeometry::initialRatio), 1.5);
    // With a width of 0 the ratio passed in comes back, here 2.5, not the initial 1.5.
    EXPECT_DOUBLE_EQ(StageGeometry::rememberRatio(0, 100, 2.5), 2.5);
    // In a 900-wide area a card after the strip is still 90 high, not under one pixel.
    const QSizeF card = StageGeometry::fitCard(900, 700, StageGeometry::placeholderRatio(1000));
    // 1000 is cut to 10, and 900 / 10 = 90; uncut, the card would be 0.9 high.
    EXPECT_DOUBLE_EQ(card.height(), 90);
}

TEST(StageGeometry, TheBadgeColumnGrowsWithTheCardBetween150And380)
{
    // Between the limits the column is 28 narrower than the card: 300 gives 272, and 408 just
    // reaches 380. A card of 100 would leave 72 and gets the minimum of 150.
    const std::pair<double, double> rows[] = {{300, 272}, {500, 380}, {100, 150}, {0, 150}, {408, 380}};
    for (const auto& [card, column] : rows)
        EXPECT_DOUBLE_EQ(StageGeometry::badgeColumnMaxWidth(card), column) << card;
}

// The shapes compared are the limited ones the card really takes, so 6 after 8 is no change: both
// are held at 4. An unchanged shape or reduced motion gives ShowWhole, even during a fade; a
// changed shape gives StartFade, or LetFadeRun if one is under way.
TEST(StageGeometry, OnlyAChangeOfTheCardsTargetShapeFadesTheImageInAndARunningFadeIsNeverRestarted)
{
    using Fade = StageGeometry::ImageFade;
    struct Row {
        const char* name;
        double imageWidth, imageHeight, remembered;
        bool reduceMotion, fadeRunning;
        Fade fade;
    };
    const Row rows[] = {
        {"landscape after landscape", 3000, 2000, 1.5, false, false, Fade::ShowWhole},
        {"landscape after landscape while the last change still fades", 3000, 2000, 1.5, false, true, Fade::ShowWhole},
        {"same ratio at another size", 1500, 1000, 1.5, false, false, Fade::ShowWhole},
        {"landscape after portrait", 3000, 2000, 2.0 / 3.0, false, false, Fade::StartFade},
        {"portrait after landscape while that fade runs", 2000, 3000, 1.5, false, true, Fade::LetFadeRun},
        {"a ratio change under reduce motion", 2000, 3000, 1.5, true, false, Fade::ShowWhole},
        {"a ratio change under reduce motion ends a running fade", 2000, 3000, 1.5, true, true, Fade::ShowWhole},
        {"panorama 6 after panorama 8: both cards are held at 4", 6000, 1000, 8, false, false, Fade::ShowWhole},
        {"panorama after a 3:2 photo", 6000, 1000, 1.5, false, false, Fade::StartFade},
        {"the first image, 3:2 like the first placeholder", 3000, 2000, StageGeometry::initialRatio, false, false,
         Fade::ShowWhole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StageGeometry::imageFade(row.imageWidth, row.imageHeight, row.remembered, row.reduceMotion, row.fadeRunning),
                  row.fade);
    }
}
