#include "UiTestSupport.h"
#include "ui/design/TavelinTheme.h"

#include <gtest/gtest.h>

using namespace tavelin;

TEST(TavelinTheme, DecisionsAndModesAreColouredAlikeInCppAndQml)
{
    // QML passes the enumerations' numeric values; each must land on the same colour as in C++.
    TavelinThemeObject theme;
    struct DecisionRow {
        PhotoDecision decision;
        QColor color, ink;
    };
    const DecisionRow decisions[] = {
        {PhotoDecision::keep, QColor(0x2E, 0xAD, 0x91), QColor(0x05, 0x26, 0x21)},
        {PhotoDecision::maybe, QColor(0xD1, 0x87, 0x29), QColor(0x3D, 0x21, 0x03)},
        {PhotoDecision::del, QColor(0xD6, 0x4F, 0x61), QColor(Qt::white)},  // plain white, no third ink
    };
    for (const DecisionRow& row : decisions) {
        EXPECT_TRUE(test::colorNear(theme.decisionColor(int(row.decision)), row.color, 1)) << int(row.decision);
        EXPECT_TRUE(test::colorNear(theme.decisionInk(int(row.decision)), row.ink, 1)) << int(row.decision);
        EXPECT_EQ(theme.decisionColor(int(row.decision)), TavelinTheme::decisionColor(row.decision));
    }
    struct ModeRow {
        SortOperationMode mode;
        QColor color;
        const char* symbol;
    };
    const ModeRow modes[] = {
        {SortOperationMode::safeCopy, QColor(0x2E, 0xAD, 0x91), "doc.on.doc.fill"},
        {SortOperationMode::moveOriginals, QColor(0x5C, 0x4F, 0xE0), "arrow.right.circle.fill"},
        {SortOperationMode::organizeAndTrash, QColor(0xD6, 0x4F, 0x61), "trash.circle.fill"},
    };
    for (const ModeRow& row : modes) {
        EXPECT_TRUE(test::colorNear(theme.modeColor(int(row.mode)), row.color, 1)) << int(row.mode);
        EXPECT_EQ(theme.modeSymbol(int(row.mode)), QLatin1String(row.symbol));
    }
    // A gradient's first stop is the colour it names.
    EXPECT_EQ(theme.brandGradient().constFirst().value<QColor>(), TavelinTheme::indigo());
    EXPECT_EQ(theme.safeGradient().constFirst().value<QColor>(), TavelinTheme::aqua());

    // A value outside the enumeration is reported, never coloured like a real decision.
    test::WarningCapture warnings;
    EXPECT_FALSE(theme.decisionColor(3).isValid());
    EXPECT_FALSE(theme.modeColor(-1).isValid());
    EXPECT_EQ(warnings.messages().size(), 2);
}
