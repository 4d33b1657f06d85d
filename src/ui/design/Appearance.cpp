/*
 * Decides whether the application counts as dark and supplies the matching colours. Three inputs
 * feed the answer, strongest first: the override, the portal's color-scheme and the palette's
 * window colour. A change of one of them ends in update(), which works out the answer again and
 * emits changed() when it flipped. The colours themselves are not stored: the getters build them
 * from m_dark on each read.
 */
#include "ui/design/Appearance.h"

#include "platform/AssignIfChanged.h"
#include "ui/design/TavelinTheme.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

namespace tavelin {

namespace {

const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Empty when there is no value or it does not convert to an unsigned number; isDark then falls
// back to the palette.
std::optional<uint> schemeFrom(const std::optional<QVariant>& value)
{
    bool ok = false;
    const uint scheme = value ? value->toUInt(&ok) : 0;
    return ok ? std::optional<uint>(scheme) : std::nullopt;
}

}  // namespace

Appearance::Colors Appearance::colorsFor(bool dark)
{
    if (dark)
        return {withAlpha(Qt::white, 0.85),
                withAlpha(Qt::white, 0.55),
                withAlpha(Qt::white, 0.25),
                withAlpha(QColor(34, 34, 38), 0.78),
                withAlpha(QColor(40, 40, 46), 0.35),
                QColor::fromRgbF(0.095f, 0.098f, 0.11f),
                QColor::fromRgbF(0.055f, 0.057f, 0.064f),
                TavelinTheme::indigo().lighter(150)};
    return {withAlpha(Qt::black, 0.85),
            withAlpha(Qt::black, 0.50),
            withAlpha(Qt::black, 0.26),
            withAlpha(QColor(246, 246, 248), 0.80),
            withAlpha(QColor(255, 255, 255), 0.45),
            QColor::fromRgbF(0.975f, 0.975f, 0.981f),
            QColor::fromRgbF(0.944f, 0.946f, 0.955f),
            TavelinTheme::indigo()};
}

Appearance::Appearance(DesktopSettings* settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    if (m_settings) {
        // Listening first: a change announced while the first read is on its way is not lost.
        connect(m_settings, &DesktopSettings::settingChanged, this,
                [this](const QString& nameSpace, const QString& key, const QVariant& value) {
                    if (nameSpace != kAppearanceNamespace || key != kColorScheme)
                        return;
                    m_portalScheme = schemeFrom(value);
                    update();
                });
        m_portalScheme = schemeFrom(m_settings->read(kAppearanceNamespace, kColorScheme));
    }
    // A filter on the application object sees the events of other objects too, so eventFilter
    // checks `watched` first.
    if (qApp)
        qApp->installEventFilter(this);
    // Set directly, without update(): no override exists yet and nobody can be connected to
    // changed().
    m_dark = DesktopRules::isDark(m_portalScheme, QGuiApplication::palette().color(QPalette::Window));
}

Appearance* Appearance::instance()
{
    // The first call must come after the application object exists, since the parent and the event
    // filter depend on qApp and the object is built just once.
    static Appearance* const appearance = [] {
        return new Appearance(PortalDesktopSettings::shared(), qApp);
    }();
    return appearance;
}

Appearance* Appearance::create(QQmlEngine*, QJSEngine*)
{
    Appearance* appearance = instance();
    // Without this the QML engine would own the object and delete it on its own teardown, although
    // other engines and C++ share it.
    QJSEngine::setObjectOwnership(appearance, QJSEngine::CppOwnership);
    return appearance;
}

QColor Appearance::faded(const QColor& color, double opacity)
{
    // Multiplies instead of replacing: a colour with alpha 0.85 faded by 0.13 ends near 0.11.
    return withAlpha(color, color.alphaF() * opacity);
}

void Appearance::setDarkOverride(std::optional<bool> dark)
{
    m_override = dark;
    update();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void Appearance::update()
{
    // An override of false is still an override; only an empty one hands the choice back to the
    // desktop.
    const bool dark = m_override ? *m_override
                                 : DesktopRules::isDark(m_portalScheme,
                                                        QGuiApplication::palette().color(QPalette::Window));
    if (assignIfChanged(m_dark, dark))
        emit changed();
}

}  // namespace tavelin
