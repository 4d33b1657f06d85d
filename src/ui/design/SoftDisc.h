#pragma once

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tavelin {

// A disc blurred with a Gaussian (sigma = blur / 2), drawn analytically: the soft light of the
// artwork and the backdrop's glow.
class SoftDisc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY appearanceChanged)
    // The disc's own diameter; the item is larger by the blur's spill, the disc centred in it.
    Q_PROPERTY(qreal diameter READ diameter WRITE setDiameter NOTIFY appearanceChanged)

public:
    explicit SoftDisc(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal blur() const { return m_blur; }
    void setBlur(qreal blur);
    qreal diameter() const { return m_diameter; }
    void setDiameter(qreal diameter);

signals:
    void appearanceChanged();

private:
    QColor m_color = Qt::white;
    qreal m_blur = 0;
    qreal m_diameter = 0;
};

// Paints a disc of `radius` at `centre`, blurred with `sigma`, in `color`.
void paintSoftDisc(QPainter& painter, QPointF centre, qreal radius, qreal sigma, const QColor& color);

}  // namespace tavelin
