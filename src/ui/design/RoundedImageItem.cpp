/*
 * Draws an image centred in the item, as large as fits undistorted, with rounded corners; a new
 * image or radius schedules a repaint.
 */
#include "ui/design/RoundedImageItem.h"

#include <QPainter>
#include <QPainterPath>

namespace tavelin {

RoundedImageItem::RoundedImageItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImageItem::setImage(const QImage& image)
{
    // Only null replacing null is skipped; any other image, even an equal one, signals and
    // repaints.
    if (image.isNull() && m_image.isNull())
        return;
    m_image = image;
    emit imageChanged();
    update();
}

void RoundedImageItem::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

QRectF RoundedImageItem::fittedRect(QSizeF imageSize, const QRectF& bounds)
{
    if (imageSize.isEmpty() || bounds.isEmpty())
        return {};
    // A 400 by 200 image in 100 by 100 bounds becomes 100 by 50, placed 25 down.
    const QSizeF fitted = imageSize.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - fitted.width()) / 2,
                  bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void RoundedImageItem::paint(QPainter* painter)
{
    const QRectF target = fittedRect(QSizeF(m_image.size()), boundingRect());
    if (target.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // Rounds the fitted picture's corners, not the item's, which may lie outside it.
    clip.addRoundedRect(target, m_radius, m_radius);
    painter->setClipPath(clip);
    painter->drawImage(target, m_image);
}

}  // namespace tavelin
