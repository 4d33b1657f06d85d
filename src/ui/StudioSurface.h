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

// The face of one photo card of the welcome artwork: the surface's fill with a soft light disc
// towards the top-trailing corner and a shade disc towards the bottom-leading one. Both discs are
// larger than the card where they sit and are cut to its rounded outline: nothing of them falls on
// what lies around the artwork.
// The base is named with its namespace so QML's type information sees a StudioSurface (an item).
class PhotoArtFace : public tavelin::StudioSurface {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PhotoArtFace(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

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

// The backdrop's glow: centre and diameter for a backdrop of the given size.
struct BackdropGlow {
    QPointF centre;
    qreal diameter = 0;
};
BackdropGlow backdropGlow(QSizeF size);

// The full-window backdrop: a vertical gradient per appearance and the indigo glow top-leading.
// It follows the application's appearance by itself.
class StudioBackground : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    explicit StudioBackground(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    bool dark() const { return m_dark; }

signals:
    void darkChanged();

private:
    bool m_dark = false;
};

}  // namespace tavelin
