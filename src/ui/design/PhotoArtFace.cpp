#include "ui/design/PhotoArtFace.h"

#include "ui/design/SoftDisc.h"

#include <QPainter>
#include <QPainterPath>

namespace tavelin {

PhotoArtFace::PhotoArtFace(QQuickItem* parent) : StudioSurface(parent)
{
}

void PhotoArtFace::paint(QPainter* painter)
{
    StudioSurface::paint(painter);
    const QPainterPath card = outline();
    if (card.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An antialiased clip path keeps the discs' edge as smooth as the fill's along the corners.
    painter->setClipPath(card);
    const QPointF centre(width() / 2, height() / 2);
    paintSoftDisc(*painter, centre + QPointF(75, -105), 105, 2, QColor::fromRgbF(1, 1, 1, 0.12f));
    paintSoftDisc(*painter, centre + QPointF(-80, 145), 130, 0, QColor::fromRgbF(0, 0, 0, 0.16f));
    painter->restore();
}

}  // namespace tavelin
