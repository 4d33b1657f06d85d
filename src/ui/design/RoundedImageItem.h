#pragma once

// A picture fitted inside the item (its whole area visible, aspect kept, smoothly scaled) and
// clipped to a rounded rectangle around the fitted picture itself, so the picture's own corners are
// round. A QML Image cannot clip to round corners without a shader effect, which the software
// renderer does not draw. Keeps only the current picture.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class RoundedImageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit RoundedImageItem(QQuickItem* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    // The picture's rectangle inside `bounds`: as large as fits, centred.
    static QRectF fittedRect(QSizeF imageSize, const QRectF& bounds);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void radiusChanged();

private:
    QImage m_image;
    qreal m_radius = 10;
};

}  // namespace tavelin
