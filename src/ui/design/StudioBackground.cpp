/*
 * Paints the window's backdrop, a vertical gradient with one large soft disc over it, in the
 * colours of the current appearance. The item keeps its own copy of the dark flag, and a change of
 * the shared Appearance object repaints it only when that flag differs.
 */
#include "ui/design/StudioBackground.h"

#include "platform/AssignIfChanged.h"
#include "ui/design/Appearance.h"
#include "ui/design/SoftDisc.h"
#include "ui/design/TavelinTheme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace tavelin {

BackdropGlow backdropGlow(QSizeF size)
{
    // A 1000 by 800 backdrop gets its centre at (140, 64) and a diameter of min(700, 800) = 700.
    return {QPointF(0.14 * size.width(), 0.08 * size.height()), std::min(0.7 * size.width(), size.height())};
}

StudioBackground::StudioBackground(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // This promises Qt that paint() covers the whole item, so the gradient fill must keep spanning
    // it.
    setOpaquePainting(true);
    Appearance* appearance = Appearance::instance();
    m_dark = appearance->dark();
    connect(appearance, &Appearance::changed, this, [this, appearance] {
        if (!assignIfChanged(m_dark, appearance->dark()))
            return;
        emit darkChanged();
        update();
    });
}

QColor backdropGlowColor(bool dark)
{
    QColor glow = TavelinTheme::indigo();
    glow.setAlphaF(dark ? 0.1f : 0.075f);
    return glow;
}

void StudioBackground::paint(QPainter* painter)
{
    const QSizeF size(width(), height());
    QLinearGradient gradient(0, 0, 0, size.height());
    const Appearance::Colors colors = Appearance::colorsFor(m_dark);
    gradient.setColorAt(0, colors.chrome);
    gradient.setColorAt(1, colors.backdropBottom);
    painter->fillRect(QRectF(QPointF(0, 0), size), gradient);
    const QColor glow = backdropGlowColor(m_dark);
    const BackdropGlow geometry = backdropGlow(size);
    painter->setRenderHint(QPainter::Antialiasing);
    paintSoftDisc(*painter, geometry.centre, geometry.diameter / 2, 150.0 / 2, glow);
}

}  // namespace tavelin
