/*
 * Decides whether motion is reduced and turns a spring's response and damping into SpringAnimation
 * values. The constructor gathers the environment variable, the KDE globals file and two desktop
 * settings into one set of sources, from which DesktopRules draws the answer. Later setting
 * changes and overrides go through update(), which signals only when the answer changes.
 */
#include "ui/design/Motion.h"

#include "platform/AssignIfChanged.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJSEngine>
#include <QStandardPaths>

#include <cmath>
#include <numbers>

namespace tavelin {

namespace {

const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kAnimationFactor = QStringLiteral("AnimationDurationFactor");

// A missing or unconvertible value gives nullopt, so it stays distinct from an explicit false.
std::optional<bool> boolFrom(const std::optional<QVariant>& value)
{
    if (!value || !value->canConvert<bool>())
        return std::nullopt;
    return value->toBool();
}

std::optional<double> doubleFrom(const std::optional<QVariant>& value)
{
    bool ok = false;
    // ok stays false for a missing value, so the placeholder 0 is never returned as a factor.
    const double number = value ? value->toDouble(&ok) : 0;
    return ok ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

SpringParameters springParameters(double response, double dampingFraction)
{
    const double h = kSpringStepSeconds;
    const double w0 = 2 * std::numbers::pi / response;
    // A fraction above 1 would put a negative number under the root and give NaN.
    const double wd = w0 * std::sqrt(1 - dampingFraction * dampingFraction);
    const double decay = std::exp(-dampingFraction * w0 * h);
    // For response 0.5 and damping fraction 0.8, decay is about 0.851 per step, giving a spring of
    // about 2.15 and a damping of about 0.275.
    return {(1 + decay * decay - 2 * decay * std::cos(wd * h)) / h, 1 - decay * decay};
}

Motion::Environment Motion::processEnvironment()
{
    return {
        [] { return qEnvironmentVariableIsSet("TAVELIN_REDUCE_MOTION")
                        ? std::optional<QByteArray>(qgetenv("TAVELIN_REDUCE_MOTION"))
                        : std::nullopt; },
        [] {
            QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/kdeglobals"));
            if (!file.open(QIODevice::ReadOnly))
                return std::optional<QByteArray>();
            return std::optional<QByteArray>(file.read(1 << 20));
        },
    };
}

Motion::Motion(DesktopSettings* settings, Environment environment, QObject* parent)
    : QObject(parent), m_settings(settings), m_environment(std::move(environment))
{
    m_sources.environment = m_environment.variable ? m_environment.variable() : std::nullopt;
    if (m_environment.kdeglobals)
        if (const auto text = m_environment.kdeglobals())
            m_sources.kdeglobalsFileFactor = DesktopRules::kdeglobalsAnimationFactor(*text);
    if (m_settings) {
        m_sources.gnomeEnableAnimations = boolFrom(m_settings->read(kGnomeInterface, kEnableAnimations));
        m_sources.kdeAnimationFactor = doubleFrom(m_settings->read(kKdeGlobals, kAnimationFactor));
        // The slot replaces only the source that changed; a value that doesn't convert clears it.
        // The environment variable and the file aren't read again.
        connect(m_settings, &DesktopSettings::settingChanged, this,
                [this](const QString& nameSpace, const QString& key, const QVariant& value) {
                    if (nameSpace == kGnomeInterface && key == kEnableAnimations)
                        m_sources.gnomeEnableAnimations = boolFrom(value);
                    else if (nameSpace == kKdeGlobals && key == kAnimationFactor)
                        m_sources.kdeAnimationFactor = doubleFrom(value);
                    else
                        return;
                    update();
                });
    }
    // Set directly, without a signal: nothing can be connected to the object yet.
    m_reduceMotion = DesktopRules::reduceMotion(m_sources);
}

Motion* Motion::instance()
{
    static Motion* const motion = [] {
        return new Motion(PortalDesktopSettings::shared(), processEnvironment(), qApp);
    }();
    return motion;
}

Motion* Motion::create(QQmlEngine*, QJSEngine*)
{
    Motion* motion = instance();
    // The process-wide object belongs to qApp; without this the QML engine could delete it while
    // C++ still uses it.
    QJSEngine::setObjectOwnership(motion, QJSEngine::CppOwnership);
    return motion;
}

void Motion::setReduceMotionOverride(std::optional<bool> reduce)
{
    // Passing nullopt lifts the override; the sources kept following the settings meanwhile, so
    // the current answer returns.
    m_override = reduce;
    update();
}

QVariantMap Motion::spring(double response, double dampingFraction) const
{
    const SpringParameters p = springParameters(response, dampingFraction);
    return {{QStringLiteral("spring"), p.spring}, {QStringLiteral("damping"), p.damping}};
}

void Motion::update()
{
    const bool reduce = m_override ? *m_override : DesktopRules::reduceMotion(m_sources);
    if (assignIfChanged(m_reduceMotion, reduce))
        emit reduceMotionChanged();
}

}  // namespace tavelin
