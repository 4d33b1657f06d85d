#pragma once

#include "ui/design/DesktopSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tavelin {

// SpringAnimation advances in fixed steps of 16 ms.
inline constexpr double kSpringStepSeconds = 0.016;

struct SpringParameters {
    double spring = 0;
    double damping = 0;
};

// The SpringAnimation values (mass 1) whose stepped motion has the same decay and frequency as a
// spring with the given response (seconds per undamped oscillation) and damping fraction (< 1):
// with w0 = 2 pi / response and wd = w0 sqrt(1 - zeta^2),
//   damping = 1 - exp(-2 zeta w0 h),  spring = (1 + exp(-2 zeta w0 h) - 2 exp(-zeta w0 h) cos(wd h)) / h.
// Reading the response as a stiffness directly (spring = h w0^2) would settle far too early.
SpringParameters springParameters(double response, double dampingFraction);

// Reduce motion (live) and the shared animation parameters. One object for the whole process.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // Ease-in-out as an Easing.Bezier curve, and the platform's default animation length (ms).
    Q_PROPERTY(QVariantList easeInOut READ easeInOut CONSTANT)
    Q_PROPERTY(int defaultDuration READ defaultDuration CONSTANT)
    // epsilon of a SpringAnimation on pixels and on scale or opacity.
    Q_PROPERTY(double pixelEpsilon READ pixelEpsilon CONSTANT)
    Q_PROPERTY(double unitEpsilon READ unitEpsilon CONSTANT)

public:
    struct Environment {
        std::function<std::optional<QByteArray>()> variable;   // TAVELIN_REDUCE_MOTION
        std::function<std::optional<QByteArray>()> kdeglobals; // the file's text, if it exists
    };
    static Environment processEnvironment();

    Motion(DesktopSettings* settings, Environment environment, QObject* parent = nullptr);

    static Motion* instance();
    static Motion* create(QQmlEngine*, QJSEngine*);

    void setReduceMotionOverride(std::optional<bool> reduce);

    bool reduceMotion() const { return m_reduceMotion; }
    QVariantList easeInOut() const { return {0.42, 0.0, 0.58, 1.0, 1.0, 1.0}; }
    int defaultDuration() const { return 350; }
    double pixelEpsilon() const { return 0.25; }
    double unitEpsilon() const { return 0.002; }

    // { spring, damping } for a SpringAnimation with mass 1.
    Q_INVOKABLE QVariantMap spring(double response, double dampingFraction) const;

signals:
    void reduceMotionChanged();

private:
    void update();

    QPointer<DesktopSettings> m_settings;
    Environment m_environment;
    DesktopRules::ReduceMotionSources m_sources;
    std::optional<bool> m_override;
    bool m_reduceMotion = false;
};

}  // namespace tavelin
