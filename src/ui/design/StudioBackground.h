#pragma once

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tavelin {

// The backdrop's glow: centre and diameter for a backdrop of the given size.
struct BackdropGlow {
    QPointF centre;
    qreal diameter = 0;
};
BackdropGlow backdropGlow(QSizeF size);
// The glow's colour at its centre, over the backdrop of the appearance.
QColor backdropGlowColor(bool dark);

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
