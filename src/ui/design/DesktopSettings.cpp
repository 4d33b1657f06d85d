#include "ui/design/DesktopSettings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaType>

namespace tavelin {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal wraps its answer in one or two variants, depending on its version.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

PortalDesktopSettings::PortalDesktopSettings(QObject* parent) : DesktopSettings(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_connected = bus.isConnected();
    if (!m_connected)
        return;
    // QtDBus finds the slot's parameter types by their names, and QDBusVariant is known by name only
    // once it is registered. QtDBus does that itself when it first decodes a variant, which is the
    // answer to the first read, after this subscription: unregistered, connect() refuses the slot
    // without a word, no match rule is added and no change of the desktop's settings ever arrives.
    // (QDBUS_DEBUG=1 hides this: printing the bus's first messages registers the type early.)
    qRegisterMetaType<QDBusVariant>();
    if (!bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qWarning("Tavelin: changes of the desktop's settings cannot be followed: %s",
                 qPrintable(bus.lastError().message()));
}

PortalDesktopSettings* PortalDesktopSettings::shared()
{
    static PortalDesktopSettings* const settings = new PortalDesktopSettings(qApp);
    return settings;
}

std::optional<QVariant> PortalDesktopSettings::read(const QString& nameSpace, const QString& key)
{
    if (!m_connected)
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    call << nameSpace << key;
    // Start-up waits for this answer; a portal that hangs must not hold the first frame for long.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().constFirst());
}

void PortalDesktopSettings::onSettingChanged(const QString& nameSpace, const QString& key,
                                             const QDBusVariant& value)
{
    emit settingChanged(nameSpace, key, unwrap(value.variant()));
}

namespace DesktopRules {

bool isDark(std::optional<uint> portalColorScheme, const QColor& paletteWindow)
{
    if (portalColorScheme == 1u)
        return true;
    if (portalColorScheme == 2u)
        return false;
    return paletteWindow.isValid() && paletteWindow.lightness() < 128;
}

bool reduceMotion(const ReduceMotionSources& sources)
{
    if (sources.environment == QByteArrayLiteral("1"))
        return true;
    if (sources.environment == QByteArrayLiteral("0"))
        return false;
    if (sources.gnomeEnableAnimations)
        return !*sources.gnomeEnableAnimations;
    if (sources.kdeAnimationFactor)
        return *sources.kdeAnimationFactor == 0.0;
    if (sources.kdeglobalsFileFactor)
        return *sources.kdeglobalsFileFactor == 0.0;
    return false;
}

std::optional<double> kdeglobalsAnimationFactor(const QByteArray& fileText)
{
    bool inKdeGroup = false;
    std::optional<double> factor;
    for (QByteArray line : fileText.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inKdeGroup = line == QByteArrayLiteral("[KDE]");
            continue;
        }
        if (!inKdeGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != QByteArrayLiteral("AnimationDurationFactor"))
            continue;
        bool ok = false;
        const double value = line.mid(equals + 1).trimmed().toDouble(&ok);
        if (ok)
            factor = value;
    }
    return factor;
}

}  // namespace DesktopRules
}  // namespace tavelin
