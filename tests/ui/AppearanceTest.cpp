#include "FakeDesktopSettings.h"
#include "ui/design/Appearance.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tavelin;

TEST(Appearance, DarkComesFromThePortalElseFromThePalette)
{
    const QColor darkWindow(30, 30, 30), lightWindow(239, 239, 239);
    struct Case {
        const char* name;
        std::optional<uint> scheme;
        QColor window;
        bool dark;
    };
    const Case cases[] = {
        {"portal prefers dark", 1u, lightWindow, true},
        {"portal prefers light", 2u, darkWindow, false},
        {"portal has no preference: dark palette", 0u, darkWindow, true},
        {"no portal: dark palette", std::nullopt, darkWindow, true},
        {"no portal: light palette", std::nullopt, lightWindow, false},
        {"nothing at all", std::nullopt, QColor(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopRules::isDark(c.scheme, c.window), c.dark) << c.name;
}

TEST(Appearance, FollowsThePortalAndSwapsItsSemanticColours)
{
    test::FakeDesktopSettings settings;
    const QString nameSpace = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("color-scheme");
    settings.values.insert(nameSpace + QLatin1Char('|') + key, 2u);
    Appearance appearance(&settings);
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(appearance.primary(), Appearance::colorsFor(false).primary);

    QSignalSpy changed(&appearance, &Appearance::changed);
    settings.change(nameSpace, key, 1u);
    EXPECT_TRUE(appearance.dark());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(appearance.primary(), Appearance::colorsFor(true).primary);
    EXPECT_NE(Appearance::colorsFor(true).materialRegular, Appearance::colorsFor(false).materialRegular);

    appearance.setDarkOverride(false);
    EXPECT_FALSE(appearance.dark());
    appearance.setDarkOverride(std::nullopt);
    EXPECT_TRUE(appearance.dark());
}
