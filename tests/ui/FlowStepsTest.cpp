#include "ui/design/FlowSteps.h"
#include "ui/design/Typography.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavelin;

namespace {

// One letter per step (d done, c current, a ahead) and one per connector (+ lit, - grey).
std::string row(int count, int current)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        const StepPresentation step = stepState(i, current);
        text += step.state == StepState::done ? 'd' : step.state == StepState::current ? 'c' : 'a';
        if (i + 1 < count)
            text += step.connectorLit ? '+' : '-';
    }
    return text;
}

}  // namespace

TEST(FlowSteps, StepStatesAndConnectorsFollowTheCurrentIndex)
{
    struct Case {
        int count, current;
        const char* expected;
    };
    const Case cases[] = {
        {4, -1, "a-a-a-a"},  // nothing current, nothing done
        {4, 0, "c-a-a-a"},
        {4, 1, "d+c-a-a"},
        {4, 3, "d+d+d+c"},   // the last index
        {4, 4, "d+d+d+d"},   // beyond the last: everything done
        {4, 9, "d+d+d+d"},
        {1, 0, "c"},
        {0, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row(c.count, c.current), c.expected) << c.count << " steps, current " << c.current;
}

TEST(FlowSteps, EyebrowsAreUpperCasedByGermanRules)
{
    EXPECT_EQ(Typography::upperCase(QStringLiteral("Schritt 2 von 4")), QStringLiteral("SCHRITT 2 VON 4"));
    EXPECT_EQ(Typography::upperCase(QStringLiteral("Größe prüfen")), QStringLiteral("GRÖSSE PRÜFEN"));
}
