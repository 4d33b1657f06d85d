#pragma once

#include <QByteArray>
#include <QDBusVariant>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace tavelin {

// The desktop's settings as the XDG desktop portal publishes them (org.freedesktop.portal.Settings):
// read one value, and hear about changes while the application runs. Tests pass a fake.
class DesktopSettings : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // The value, or nothing when the desktop has no portal or the portal does not know the key.
    virtual std::optional<QVariant> read(const QString& nameSpace, const QString& key) = 0;

signals:
    void settingChanged(const QString& nameSpace, const QString& key, const QVariant& value);
};

// The real portal on the session bus. Without a bus or a portal every read answers nothing, quickly.
class PortalDesktopSettings final : public DesktopSettings {
    Q_OBJECT

public:
    explicit PortalDesktopSettings(QObject* parent = nullptr);
    // The one reader the application's appearance and motion share.
    static PortalDesktopSettings* shared();
    std::optional<QVariant> read(const QString& nameSpace, const QString& key) override;

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    bool m_connected = false;
};

namespace DesktopRules {

// Dark when the portal's color-scheme says 1, light when it says 2; otherwise (no portal, 0 = no
// preference) the application palette decides: a window colour darker than the middle is dark.
bool isDark(std::optional<uint> portalColorScheme, const QColor& paletteWindow);

struct ReduceMotionSources {
    std::optional<QByteArray> environment;         // TAVELIN_REDUCE_MOTION
    std::optional<bool> gnomeEnableAnimations;     // portal org.gnome.desktop.interface
    std::optional<double> kdeAnimationFactor;      // portal org.kde.kdeglobals.KDE
    std::optional<double> kdeglobalsFileFactor;    // $XDG_CONFIG_HOME/kdeglobals, group KDE
};

// The first source that says something decides: the variable ("1" on, "0" off), then the portal's
// GNOME and KDE settings, then the KDE configuration file; nothing at all means full motion.
bool reduceMotion(const ReduceMotionSources& sources);

// AnimationDurationFactor from the [KDE] group of a kdeglobals file's text, if present.
std::optional<double> kdeglobalsAnimationFactor(const QByteArray& fileText);

}  // namespace DesktopRules
}  // namespace tavelin
