#include "ui/design/GradientArc.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavelin {

GradientArc::GradientArc(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &GradientArc::appearanceChanged, this, [this] { update(); });
}

template <typename T>
void GradientArc::assign(T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    emit appearanceChanged();
}

void GradientArc::setTrimFrom(qreal fraction) { assign(m_trimFrom, fraction); }
void GradientArc::setTrimTo(qreal fraction) { assign(m_trimTo, fraction); }
void GradientArc::setLineWidth(qreal width) { assign(m_lineWidth, width); }
void GradientArc::setLayerRotation(qreal degrees) { assign(m_layerRotation, degrees); }
void GradientArc::setGradient(const QVariantList& gradient) { assign(m_gradient, gradient); }

void GradientArc::paint(QPainter* painter)
{
    const qreal from = std::clamp<qreal>(m_trimFrom, 0, 1);
    const qreal to = std::clamp<qreal>(m_trimTo, 0, 1);
    const qreal lineWidth = std::max<qreal>(m_lineWidth, 0);
    const qreal side = std::min(width(), height()) - lineWidth;
    // An empty stretch must stay invisible: a round cap alone would still put a dot on the ring.
    if (to <= from || lineWidth <= 0 || side <= 0 || m_gradient.isEmpty())
        return;

    const QPointF centre(width() / 2, height() / 2);
    const QRectF circle(centre.x() - side / 2, centre.y() - side / 2, side, side);

    // The stops run across the circle's square from its top-leading to its bottom-trailing corner;
    // drawn in unit coordinates and scaled onto the square, they stretch with it.
    QBrush brush;
    if (m_gradient.size() == 1) {
        brush = m_gradient.constFirst().value<QColor>();
    } else {
        QLinearGradient gradient(0, 0, 1, 1);
        for (qsizetype i = 0; i < m_gradient.size(); ++i)
            gradient.setColorAt(qreal(i) / qreal(m_gradient.size() - 1), m_gradient.at(i).value<QColor>());
        brush = QBrush(gradient);
        brush.setTransform(QTransform::fromScale(circle.width(), circle.height())
                           * QTransform::fromTranslate(circle.x(), circle.y()));
    }

    // Clockwise on screen from 3 o'clock: QPainterPath counts angles anticlockwise, hence the signs.
    QPainterPath path;
    path.arcMoveTo(circle, -from * 360);
    path.arcTo(circle, -from * 360, -(to - from) * 360);

    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(centre);
    painter->rotate(m_layerRotation);
    painter->translate(-centre);
    QPen pen(brush, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
}

}  // namespace tavelin
