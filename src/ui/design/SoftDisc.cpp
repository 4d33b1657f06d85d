/*
 * Draws a Gaussian-blurred disc as a radial gradient, without filtering an image. The item's
 * setters share one change signal, which the constructor ties to a repaint. Painting halves the
 * diameter and blur into radius and sigma for a free function that any QPainter can use.
 */
#include "ui/design/SoftDisc.h"

#include "platform/AssignIfChanged.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tavelin {

void paintSoftDisc(QPainter& painter, QPointF centre, qreal radius, qreal sigma, const QColor& color)
{
    if (radius <= 0)
        return;
    // A nearly sharp disc is filled directly, which also avoids dividing by a zero sigma below.
    if (sigma <= 0.01) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(centre, radius, radius);
        return;
    }
    // Across the edge a blurred disc falls off like the blurred half-plane, 0.5 erfc(d / (sigma
    // sqrt 2)); the disc's curvature changes that very little while the radius exceeds sigma.
    const qreal outer = radius + 3 * sigma;
    QRadialGradient gradient(centre, outer);
    constexpr int kStops = 48;
    for (int i = 0; i <= kStops; ++i) {
        const qreal rho = outer * i / kStops;
        // Coverage is 0.5 at the radius and about 0.001 at the outer edge, so the gradient ends
        // without a visible rim.
        const qreal coverage = 0.5 * std::erfc((rho - radius) / (sigma * std::sqrt(2.0)));
        QColor stop = color;
        stop.setAlphaF(float(color.alphaF() * std::clamp<qreal>(coverage, 0, 1)));
        gradient.setColorAt(qreal(i) / kStops, stop);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, outer, outer);
}

SoftDisc::SoftDisc(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &SoftDisc::appearanceChanged, this, [this] { update(); });
}

void SoftDisc::setColor(const QColor& color)
{
    if (assignIfChanged(m_color, color))
        emit appearanceChanged();
}

void SoftDisc::setBlur(qreal blur)
{
    if (assignIfChanged(m_blur, blur))
        emit appearanceChanged();
}

void SoftDisc::setDiameter(qreal diameter)
{
    if (assignIfChanged(m_diameter, diameter))
        emit appearanceChanged();
}

void SoftDisc::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    // Diameter 100 and blur 20 give radius 50 and sigma 10, so the paint reaches 80 from the
    // centre and needs an item 160 wide.
    paintSoftDisc(*painter, QPointF(width() / 2, height() / 2), m_diameter / 2, m_blur / 2, m_color);
}

}  // namespace tavelin
