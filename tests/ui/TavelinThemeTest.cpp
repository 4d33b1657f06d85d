#include "UiTestSupport.h"
#include "ui/design/TavelinTheme.h"

#include <gtest/gtest.h>

using namespace tavelin;

// The decisions' and modes' colours are checked with their table (VocabularyTest.cpp).
TEST(TavelinTheme, GradientsStartWithTheColourTheyAreNamedFor)
{
    TavelinThemeObject theme;
    EXPECT_EQ(theme.brandGradient().constFirst().value<QColor>(), TavelinTheme::indigo());
    EXPECT_EQ(theme.safeGradient().constFirst().value<QColor>(), TavelinTheme::aqua());
}
