/*
 * Checks how springs are converted for stepwise animation and how the wish for reduced motion is
 * decided. For the springs, the parameters from springParameters drive a step-by-step simulation,
 * and its settling step and overshoot are compared with those of the exact formula on the same
 * time grid. For reduced motion, a table first tests the order of the sources without any object,
 * then a Motion on fake desktop settings is taken through a live change and an override.
 */
#include "FakeDesktopSettings.h"
#include "ui/design/Motion.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tavelin;

namespace {

struct Motion1D {
    int settleStep = 0;      // first step from which the value stays within 0.5 % of the target
    double overshoot = 0;    // largest excursion past the target, in percent of the travel
};

// SpringAnimation's own integration (mass 1, 16 ms steps): v += s·(to − x) − d·v; x += v·h.
Motion1D stepped(double spring, double damping)
{
    // Velocity is updated first and the new value moves x in the same step; swapping the two lines
    // would give a different motion. The coefficients apply per step, so v keeps a share of 1 −
    // damping each time.
    Motion1D result;
    double x = 0, v = 0;
    for (int step = 1; step <= 2000; ++step) {
        v += spring * (1 - x) - damping * v;
        x += v * kSpringStepSeconds;
        result.overshoot = std::max(result.overshoot, (x - 1) * 100);
        if (std::abs(1 - x) > 0.005)
            result.settleStep = step + 1;
    }
    return result;
}

// The continuous spring from rest, sampled at the same steps.
Motion1D continuous(double response, double zeta)
{
    Motion1D result;
    const double w0 = 2 * std::numbers::pi / response;
    // Valid only for zeta below 1: at 1 the division by wd fails, above it the root is not a
    // number. The rows use 0.72 to 0.86.
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    for (int step = 1; step <= 2000; ++step) {
        const double t = step * kSpringStepSeconds;
        const double x = 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
        result.overshoot = std::max(result.overshoot, (x - 1) * 100);
        if (std::abs(1 - x) > 0.005)
            result.settleStep = step + 1;
    }
    // The peak between samples: at t = pi / wd.
    result.overshoot = std::max(result.overshoot, 100 * std::exp(-zeta * w0 * std::numbers::pi / wd));
    return result;
}

}  // namespace

TEST(Motion, SteppedSpringSettlesAndOvershootsLikeTheContinuousSpring)
{
    struct Row {
        double response, zeta, spring, damping;
    };
    const Row rows[] = {
        {0.14, 0.78, 18.582, 0.6738}, {0.24, 0.72, 8.116, 0.4529}, {0.28, 0.75, 6.163, 0.4164},
        {0.38, 0.86, 3.494, 0.3656},  {0.24, 0.78, 7.935, 0.4798}, {0.75, 0.78, 1.012, 0.1887},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "response " << row.response << " damping fraction " << row.zeta);
        const SpringParameters p = springParameters(row.response, row.zeta);
        EXPECT_NEAR(p.spring, row.spring, 0.001);
        EXPECT_NEAR(p.damping, row.damping, 0.0001);

        const Motion1D expected = continuous(row.response, row.zeta);
        const Motion1D actual = stepped(p.spring, p.damping);
        EXPECT_NEAR(actual.settleStep, expected.settleStep, 1);
        EXPECT_NEAR(actual.overshoot, expected.overshoot, 0.1);

        // Reading the response as a stiffness directly misses the settle time by far.
        const double w0 = 2 * std::numbers::pi / row.response;
        const double directDamping = 2 * row.zeta * w0 * kSpringStepSeconds;
        // From 1 upwards the velocity would be cancelled or reversed in each step. With 16 ms
        // steps only the first row is skipped, at about 1.12.
        if (directDamping < 1) {
            // For response 0.24 and fraction 0.72 this gives a spring of about 10.97 instead of
            // 8.116. Missing on either measure is enough.
            const Motion1D direct = stepped(kSpringStepSeconds * w0 * w0, directDamping);
            EXPECT_TRUE(std::abs(direct.settleStep - expected.settleStep) > 1 ||
                        std::abs(direct.overshoot - expected.overshoot) > 0.1);
        }
    }
}

TEST(Motion, ReduceMotionComesFromTheFirstSourceThatSaysSomething)
{
    using Sources = DesktopRules::ReduceMotionSources;
    struct Case {
        const char* name;
        Sources sources;
        bool reduce;
    };
    // An empty optional passes the question on, while false or 0 is an answer and ends the search.
    // Mind the polarity: "1" in the variable asks for less motion, but true or factor 1 from the
    // desktop means animations are on.
    const Case cases[] = {
        {"variable on beats a desktop with animations", {QByteArray("1"), true, 1.0, 1.0}, true},
        {"variable off beats a desktop without animations", {QByteArray("0"), false, 0.0, 0.0}, false},
        {"another variable value is ignored", {QByteArray("yes"), false, std::nullopt, std::nullopt}, true},
        {"portal: GNOME animations off", {std::nullopt, false, std::nullopt, std::nullopt}, true},
        {"portal: GNOME animations on", {std::nullopt, true, 0.0, 0.0}, false},
        {"portal: KDE factor 0", {std::nullopt, std::nullopt, 0.0, std::nullopt}, true},
        {"portal: KDE factor 1", {std::nullopt, std::nullopt, 1.0, 0.0}, false},
        {"kdeglobals factor 0", {std::nullopt, std::nullopt, std::nullopt, 0.0}, true},
        {"nothing", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopRules::reduceMotion(c.sources), c.reduce) << c.name;

    EXPECT_EQ(DesktopRules::kdeglobalsAnimationFactor("[General]\nAnimationDurationFactor=1\n[KDE]\n"
                                                      "LookAndFeelPackage=x\nAnimationDurationFactor = 0\n"),
              0.0);
    // The key counts only in the [KDE] group. Elsewhere it yields no answer rather than 0, which
    // would switch animations off.
    EXPECT_EQ(DesktopRules::kdeglobalsAnimationFactor("[General]\nAnimationDurationFactor=0\n"), std::nullopt);
}

TEST(Motion, FollowsThePortalWhileRunningAndYieldsToTheOverride)
{
    // Declared before motion, so it is destroyed after the object that holds its address.
    test::FakeDesktopSettings settings;
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    const QString key = QStringLiteral("enable-animations");
    settings.values.insert(gnome + QLatin1Char('|') + key, true);
    Motion motion(&settings, {[] { return std::optional<QByteArray>(); },
                              [] { return std::optional<QByteArray>("[KDE]\nAnimationDurationFactor=0\n"); }});
    EXPECT_FALSE(motion.reduceMotion());  // the portal speaks before the file

    QSignalSpy changed(&motion, &Motion::reduceMotionChanged);
    settings.change(gnome, key, false);
    EXPECT_TRUE(motion.reduceMotion());
    EXPECT_EQ(changed.count(), 1);

    motion.setReduceMotionOverride(false);
    EXPECT_FALSE(motion.reduceMotion());
    // The portal reports again while the override is set, and the override must still win.
    // Clearing it brings back the portal's answer.
    settings.change(gnome, key, false);
    EXPECT_FALSE(motion.reduceMotion());
    motion.setReduceMotionOverride(std::nullopt);
    EXPECT_TRUE(motion.reduceMotion());
}
