#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tavelin {

// A stretch of a circle's outline, stroked with round caps: the scanning screen's still ring and the
// run's progress ring. The circle is the largest one whose stroke fits the item. `trimFrom` and
// `trimTo` are fractions of the outline, counted clockwise from 3 o'clock; `layerRotation` (degrees,
// clockwise) turns the whole drawing, gradient included, about the item's centre, so -90 starts the
// outline at 12 o'clock. The stroke is filled with `gradient` (one colour, or evenly spaced stops
// from the top-leading to the bottom-trailing corner of the circle's square, before the turn).
class GradientArc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal trimFrom READ trimFrom WRITE setTrimFrom NOTIFY appearanceChanged)
    Q_PROPERTY(qreal trimTo READ trimTo WRITE setTrimTo NOTIFY appearanceChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY appearanceChanged)
    Q_PROPERTY(qreal layerRotation READ layerRotation WRITE setLayerRotation NOTIFY appearanceChanged)
    Q_PROPERTY(QVariantList gradient READ gradient WRITE setGradient NOTIFY appearanceChanged)

public:
    explicit GradientArc(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    qreal trimFrom() const { return m_trimFrom; }
    void setTrimFrom(qreal fraction);
    qreal trimTo() const { return m_trimTo; }
    void setTrimTo(qreal fraction);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);
    qreal layerRotation() const { return m_layerRotation; }
    void setLayerRotation(qreal degrees);
    QVariantList gradient() const { return m_gradient; }
    void setGradient(const QVariantList& gradient);

signals:
    void appearanceChanged();

private:
    template <typename T>
    void assign(T& field, const T& value);

    qreal m_trimFrom = 0;
    qreal m_trimTo = 1;
    qreal m_lineWidth = 1;
    qreal m_layerRotation = 0;
    QVariantList m_gradient;
};

}  // namespace tavelin
