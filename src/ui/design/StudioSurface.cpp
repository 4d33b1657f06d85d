/*
 * Paints one rounded rectangle with an optional stroke, each in a plain colour or a gradient. The
 * setters go through one helper that signals a change, and the constructor connects that signal to
 * a repaint. Painting clamps the radius to the item's size, fills the outline and then strokes
 * inside the same bounds.
 */
#include "ui/design/StudioSurface.h"

#include "platform/AssignIfChanged.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavelin {

namespace {

// Stops take precedence over the colour. A single stop becomes a plain brush, because spacing by i
// / (size - 1) would divide by zero; three stops lie at 0, 0.5 and 1.
QBrush brushFor(const QColor& color, const QVariantList& stops, QPointF start, QPointF end)
{
    if (stops.isEmpty())
        return color;
    if (stops.size() == 1)
        return stops.constFirst().value<QColor>();
    QLinearGradient gradient(start, end);
    gradient.setCoordinateMode(QGradient::ObjectMode);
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

// The template can be defined here because its callers are the setters below.
template <typename T>
void StudioSurface::assign(T& field, const T& value)
{
    if (assignIfChanged(field, value))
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
    const qreal limit = std::min(bounds.width(), bounds.height()) / 2;
    // A 40 by 20 item has a limit of 10, so a radius of 30 is drawn as 10, the same as a capsule.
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
    // Qt draws a pen of width 0 as a one-pixel cosmetic line, so no stroke has to mean no pen.
    if (m_strokeWidth > 0) {
        // A pen is centred on its path, so half the width of inset keeps the stroke inside the
        // item. With radius 10 and width 2 the path has radius 9, and the stroke's outer edge
        // follows the fill's radius of 10.
        const qreal inset = m_strokeWidth / 2;
        QPen pen(brushFor(m_strokeColor, m_strokeGradient, m_gradientStart, m_gradientEnd), m_strokeWidth);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const qreal strokeRadius = std::max<qreal>(radius - inset, 0);
        painter->drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), strokeRadius, strokeRadius);
    }
}

}  // namespace tavelin
