/*
 * Draws rounded panels, blurred discs and a full-window backdrop with QPainter. The setters store
 * a value and signal when it differs, and the constructors connect that signal to update(), so a
 * real change leads to a new paint from the stored values and the item's current size. Blur is not
 * a filter pass: one shared helper imitates it with a radial gradient, and the photo card, the
 * standalone disc and the backdrop all draw through it. The backdrop has no setters and takes its
 * dark or light state from the application's appearance.
 */
#include "ui/StudioSurface.h"

#include "ui/Appearance.h"
#include "ui/TavelinTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tavelin {

namespace {

// A non-empty list wins over the plain colour. One entry has to return early as a solid brush,
// because the spacing of the stops divides by size - 1.
QBrush brushFor(const QColor& color, const QVariantList& stops, QPointF start, QPointF end)
{
    if (stops.isEmpty())
        return color;
    if (stops.size() == 1)
        return stops.constFirst().value<QColor>();
    QLinearGradient gradient(start, end);
    // Makes start and end fractions of the painted shape's bounding box instead of pixels.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    // Stops are spread evenly: three colours land at 0, 0.5 and 1.
    for (qsizetype i = 0; i < stops.size(); ++i)
        gradient.setColorAt(qreal(i) / qreal(stops.size() - 1), stops.at(i).value<QColor>());
    return gradient;
}

}  // namespace

StudioSurface::StudioSurface(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &StudioSurface::appearanceChanged, this, [this] { update(); });
}

template <typename T>
void StudioSurface::assign(T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    emit appearanceChanged();
}

void StudioSurface::setRadius(qreal radius) { assign(m_radius, radius); }
void StudioSurface::setCapsule(bool capsule) { assign(m_capsule, capsule); }
void StudioSurface::setColor(const QColor& color) { assign(m_color, color); }
void StudioSurface::setGradient(const QVariantList& gradient) { assign(m_gradient, gradient); }
void StudioSurface::setGradientStart(QPointF point) { assign(m_gradientStart, point); }
void StudioSurface::setGradientEnd(QPointF point) { assign(m_gradientEnd, point); }
void StudioSurface::setStrokeWidth(qreal width) { assign(m_strokeWidth, width); }
void StudioSurface::setStrokeColor(const QColor& color) { assign(m_strokeColor, color); }
void StudioSurface::setStrokeGradient(const QVariantList& gradient) { assign(m_strokeGradient, gradient); }

QPainterPath StudioSurface::outline() const
{
    const QRectF bounds(0, 0, width(), height());
    QPainterPath path;
    if (bounds.isEmpty())
        return path;
    // The radius is capped at half the shorter side, where the ends become half circles: on a 200
    // x 60 item a radius of 50 is cut to 30, which is also what capsule gives.
    const qreal limit = std::min(bounds.width(), bounds.height()) / 2;
    const qreal radius = m_capsule ? limit : std::min(m_radius, limit);
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

void StudioSurface::paint(QPainter* painter)
{
    const QRectF bounds(0, 0, width(), height());
    if (bounds.isEmpty())
        return;
    const qreal limit = std::min(bounds.width(), bounds.height()) / 2;
    const qreal radius = m_capsule ? limit : std::min(m_radius, limit);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brushFor(m_color, m_gradient, m_gradientStart, m_gradientEnd));
    painter->drawPath(outline());
    if (m_strokeWidth > 0) {
        // A pen straddles its path, so the path moves in by half the width to keep the whole
        // stroke inside the item. With width 4 on a 100 x 60 item it runs around a 96 x 56
        // rectangle at (2, 2).
        const qreal inset = m_strokeWidth / 2;
        QPen pen(brushFor(m_strokeColor, m_strokeGradient, m_gradientStart, m_gradientEnd), m_strokeWidth);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Taking the inset off the radius keeps the stroke's outer edge concentric with the fill's
        // corner: radius 12 and width 4 give 10. A stroke wider than twice the radius would go
        // negative, hence the floor of 0.
        const qreal strokeRadius = std::max<qreal>(radius - inset, 0);
        painter->drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), strokeRadius, strokeRadius);
    }
}

void paintSoftDisc(QPainter& painter, QPointF centre, qreal radius, qreal sigma, const QColor& color)
{
    if (radius <= 0)
        return;
    // A sigma near zero gets a hard-edged disc, since the falloff below divides by sigma.
    if (sigma <= 0.01) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(centre, radius, radius);
        return;
    }
    // Across the edge a blurred disc falls off like the blurred half-plane, 0.5 erfc(d / (sigma
    // sqrt 2)); the disc's curvature changes that very little while the radius exceeds sigma.
    const qreal outer = radius + 3 * sigma;
    // The drawing ends three sigmas past the edge, where coverage is down to about 0.1 percent, so
    // the cut does not show.
    QRadialGradient gradient(centre, outer);
    constexpr int kStops = 48;
    for (int i = 0; i <= kStops; ++i) {
        const qreal rho = outer * i / kStops;
        // Coverage is one half exactly on the disc's edge. With radius 100 and sigma 20, outer is
        // 160 and stop 30 lies at rho 100, so it gets half the colour's own alpha.
        const qreal coverage = 0.5 * std::erfc((rho - radius) / (sigma * std::sqrt(2.0)));
        QColor stop = color;
        stop.setAlphaF(float(color.alphaF() * std::clamp<qreal>(coverage, 0, 1)));
        gradient.setColorAt(qreal(i) / kStops, stop);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, outer, outer);
}

PhotoArtFace::PhotoArtFace(QQuickItem* parent) : StudioSurface(parent)
{
}

void PhotoArtFace::paint(QPainter* painter)
{
    StudioSurface::paint(painter);
    const QPainterPath card = outline();
    if (card.isEmpty())
        return;
    // Save and restore keep the clip from reaching whatever is drawn with this painter afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An antialiased clip path keeps the discs' edge as smooth as the fill's along the corners.
    painter->setClipPath(card);
    const QPointF centre(width() / 2, height() / 2);
    // Offsets and radii are fixed item units from the centre, so the discs do not scale with the
    // card. This one has a slightly soft edge; the shade after it has sigma 0 and a sharp one.
    paintSoftDisc(*painter, centre + QPointF(75, -105), 105, 2, QColor::fromRgbF(1, 1, 1, 0.12f));
    paintSoftDisc(*painter, centre + QPointF(-80, 145), 130, 0, QColor::fromRgbF(0, 0, 0, 0.16f));
    painter->restore();
}

SoftDisc::SoftDisc(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &SoftDisc::appearanceChanged, this, [this] { update(); });
}

void SoftDisc::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit appearanceChanged();
}

void SoftDisc::setBlur(qreal blur)
{
    if (m_blur == blur)
        return;
    m_blur = blur;
    emit appearanceChanged();
}

void SoftDisc::setDiameter(qreal diameter)
{
    if (m_diameter == diameter)
        return;
    m_diameter = diameter;
    emit appearanceChanged();
}

void SoftDisc::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    // The item's size only centres the disc. Its paint reaches diameter / 2 + 1.5 * blur from the
    // centre, so diameter 100 with blur 40 needs an item 220 wide to show uncut.
    paintSoftDisc(*painter, QPointF(width() / 2, height() / 2), m_diameter / 2, m_blur / 2, m_color);
}

BackdropGlow backdropGlow(QSizeF size)
{
    // For 1200 x 800 the centre is (168, 64) and the diameter is min(840, 800) = 800.
    return {QPointF(0.14 * size.width(), 0.08 * size.height()), std::min(0.7 * size.width(), size.height())};
}

StudioBackground::StudioBackground(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Promises that paint covers every pixel, which its full-size gradient fill does. Keep that
    // fill if paint changes.
    setOpaquePainting(true);
    Appearance* appearance = Appearance::instance();
    m_dark = appearance->dark();
    connect(appearance, &Appearance::changed, this, [this, appearance] {
        // The appearance can report a change that leaves dark as it was; that needs neither a
        // signal nor a repaint.
        if (m_dark == appearance->dark())
            return;
        m_dark = appearance->dark();
        emit darkChanged();
        update();
    });
}

void StudioBackground::paint(QPainter* painter)
{
    const QSizeF size(width(), height());
    QLinearGradient gradient(0, 0, 0, size.height());
    if (m_dark) {
        gradient.setColorAt(0, Appearance::colorsFor(true).chrome);
        gradient.setColorAt(1, QColor::fromRgbF(0.055f, 0.057f, 0.064f));
    } else {
        gradient.setColorAt(0, Appearance::colorsFor(false).chrome);
        gradient.setColorAt(1, QColor::fromRgbF(0.944f, 0.946f, 0.955f));
    }
    painter->fillRect(QRectF(QPointF(0, 0), size), gradient);
    QColor glow = TavelinTheme::indigo();
    glow.setAlphaF(m_dark ? 0.1f : 0.075f);
    const BackdropGlow geometry = backdropGlow(size);
    painter->setRenderHint(QPainter::Antialiasing);
    // The sigma of 75 is fixed while the diameter follows the window, so the glow spills 225 units
    // past its radius at any size.
    paintSoftDisc(*painter, geometry.centre, geometry.diameter / 2, 150.0 / 2, glow);
}

}  // namespace tavelin
