#pragma once

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QPainter;
class QPainterPath;

namespace tavelin {

// One rounded rectangle: filled with a colour or a linear gradient whose start and end are unit
// points of the shape (top-leading (0, 0) to bottom-trailing (1, 1) by default, so the gradient
// stretches with the shape), and stroked with a width and a colour or such a gradient.
class StudioSurface : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(bool capsule READ capsule WRITE setCapsule NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(QVariantList gradient READ gradient WRITE setGradient NOTIFY appearanceChanged)
    Q_PROPERTY(QPointF gradientStart READ gradientStart WRITE setGradientStart NOTIFY appearanceChanged)
    Q_PROPERTY(QPointF gradientEnd READ gradientEnd WRITE setGradientEnd NOTIFY appearanceChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY appearanceChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY appearanceChanged)
    Q_PROPERTY(QVariantList strokeGradient READ strokeGradient WRITE setStrokeGradient NOTIFY appearanceChanged)

public:
    explicit StudioSurface(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool capsule() const { return m_capsule; }
    void setCapsule(bool capsule);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    QVariantList gradient() const { return m_gradient; }
    void setGradient(const QVariantList& gradient);
    QPointF gradientStart() const { return m_gradientStart; }
    void setGradientStart(QPointF point);
    QPointF gradientEnd() const { return m_gradientEnd; }
    void setGradientEnd(QPointF point);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color);
    QVariantList strokeGradient() const { return m_strokeGradient; }
    void setStrokeGradient(const QVariantList& gradient);

signals:
    void appearanceChanged();

protected:
    // The rounded outline the fill covers, in the item's coordinates.
    QPainterPath outline() const;

private:
    template <typename T>
    void assign(T& field, const T& value);

    qreal m_radius = 0;
    bool m_capsule = false;
    QColor m_color = Qt::transparent;
    QVariantList m_gradient;
    QPointF m_gradientStart{0, 0};
    QPointF m_gradientEnd{1, 1};
    qreal m_strokeWidth = 0;
    QColor m_strokeColor = Qt::transparent;
    QVariantList m_strokeGradient;
};

}  // namespace tavelin
