/*
 * Tests how light or dark is chosen, how a live Appearance reacts to a changed setting, and
 * whether the focus ring stays visible. The first test feeds a table of inputs to the bare rule;
 * the second drives an Appearance through a fake settings object and a signal spy. The third
 * flattens translucent layers with over() and measures the result with contrast().
 */
#include "FakeDesktopSettings.h"
#include "ui/design/Appearance.h"
#include "ui/design/StudioBackground.h"

#include <QSignalSpy>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

using namespace tavelin;

TEST(Appearance, DarkComesFromThePortalElseFromThePalette)
{
    // In the portal rows the window colour contradicts the scheme, so a rule that read the palette
    // first would fail them: scheme 1 with the 239 window must still give dark.
    const QColor darkWindow(30, 30, 30), lightWindow(239, 239, 239);
    struct Case {
        const char* name;
        // nullopt means no portal answer at all, while 0 is an answer without a preference; both
        // fall back to the window colour.
        std::optional<uint> scheme;
        // A default QColor is invalid but its channels read as black, so the last row fails if
        // validity is not checked before darkness.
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
    // Stored before the Appearance is built, because the checks right after construction expect
    // the value without any change signal.
    settings.values.insert(nameSpace + QLatin1Char('|') + key, 2u);
    Appearance appearance(&settings);
    EXPECT_FALSE(appearance.dark());
    EXPECT_EQ(appearance.primary(), Appearance::colorsFor(false).primary);

    QSignalSpy changed(&appearance, &Appearance::changed);
    settings.change(nameSpace, key, 1u);
    EXPECT_TRUE(appearance.dark());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(appearance.primary(), Appearance::colorsFor(true).primary);
    // The two primary checks would also pass if both palettes were identical; this one proves they
    // differ.
    EXPECT_NE(Appearance::colorsFor(true).materialRegular, Appearance::colorsFor(false).materialRegular);

    // The portal still says 1 here, so the override must win over it, and clearing it must bring
    // dark back without a new settings change.
    appearance.setDarkOverride(false);
    EXPECT_FALSE(appearance.dark());
    appearance.setDarkOverride(std::nullopt);
    EXPECT_TRUE(appearance.dark());
}

namespace {

// `layer` painted over the opaque `base`.
QColor over(const QColor& base, const QColor& layer)
{
    // A black layer at alpha 0.25 over white gives about 0.75 per channel. The result is opaque,
    // so it can serve as the next base.
    const double a = layer.alphaF();
    return QColor::fromRgbF(float(layer.redF() * a + base.redF() * (1 - a)),
                            float(layer.greenF() * a + base.greenF() * (1 - a)),
                            float(layer.blueF() * a + base.blueF() * (1 - a)));
}

// The contrast ratio of two opaque colours, from their relative luminance (sRGB).
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking max and min makes the argument order irrelevant. White on black gives 1.05 / 0.05 =
    // 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The keyboard's ring stands out from whatever it is drawn on by at least 3:1, in both appearances:
// each surface of the windows over each part of the backdrop (top, bottom, the glow).
TEST(Appearance, TheFocusRingStandsOutFromEverySurfaceInBothAppearances)
{
    for (const bool dark : {false, true}) {
        const Appearance::Colors colors = Appearance::colorsFor(dark);
        const QColor primary = colors.primary;
        const auto primaryAt = [&](double opacity) { return Appearance::faded(primary, opacity); };
        const struct {
            const char* what;
            // Listed from bottom to top, the order in which they are painted; an empty list leaves
            // the bare backdrop.
            QList<QColor> layers;
        } surfaces[] = {
            {"the backdrop, the menu bar", {}},
            {"a card, the dock, the alert", {colors.materialRegular}},
            {"the audit window's header", {colors.materialUltraThin}},
            {"the search field and the chosen filter on the header",
             {colors.materialUltraThin, colors.materialRegular}},
            {"a dock button, hovered", {colors.materialRegular, primaryAt(0.085)}},
            {"an audit row in the list", {primaryAt(0.018), colors.materialRegular}},
            {"an audit row's chosen decision", {primaryAt(0.018), colors.materialRegular, primaryAt(0.075)}},
            {"a filter not chosen on the header", {colors.materialUltraThin, primaryAt(0.045)}},
        };
        const struct {
            const char* where;
            QColor colour;
        } backdrops[] = {
            {"top", colors.chrome},
            {"bottom", colors.backdropBottom},
            {"top, in the glow", over(colors.chrome, backdropGlowColor(dark))},
            {"bottom, in the glow", over(colors.backdropBottom, backdropGlowColor(dark))},
        };
        for (const auto& surface : surfaces) {
            for (const auto& backdrop : backdrops) {
                // Restarts from the backdrop for each pair, so no layers carry over: 8 surfaces on
                // 4 backdrops, 32 checks per appearance.
                QColor shown = backdrop.colour;
                for (const QColor& layer : surface.layers)
                    shown = over(shown, layer);
                // A non-fatal check, so one run reports every failing pair along with its
                // flattened colour.
                EXPECT_GE(contrast(colors.focusRing, shown), 3.0)
                    << (dark ? "dark: " : "light: ") << surface.what << ", backdrop " << backdrop.where << ": "
                    << shown.name().toStdString();
            }
        }
    }
}
