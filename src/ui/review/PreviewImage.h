#pragma once

// The stage's preview: the image aspect-fitted and centred in the item, clipped to a rounded
// rectangle of the item's bounds. Under the hardware renderers the clip is the geometry itself
// (the fitted rectangle intersected with the rounded one, as triangles); the software renderer
// draws no custom textured geometry, so there it is a plain image node with square corners.
// Filtered linearly with mipmaps, kept because the downscaled picture needs them. The preview is
// requested at the screen's size, so at scale 1 it is drawn about 1.7 times smaller than it is
// (1600 px into a card of about 950), and plain linear minification there aliases the fine detail
// sharpness is judged by: on a fine-detail motif the picture without mipmaps carried 1.4 times the
// gradient of an area-averaged downscale (false detail) and lay 2.3 dB further from it, with
// mipmaps 0.7 times (a little soft) and closer. At scale 2 the preview is drawn at nearly its own
// size and both look alike. The price is the mipmap generation in the first frame of each new
// picture (key to swap about a quarter longer under Mesa's software OpenGL; bench_key_to_frame
// measures both). The texture is made once per image and kept while only the size changes.
//
// `synced(path)` is emitted from the scene-graph sync that puts a new image into the node; in the
// threaded render loop that is the render thread while the GUI thread waits, so connect directly.

#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class PreviewImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // A QImage; anything else (undefined while a binding is not yet evaluated) is no image.
    Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
    Q_PROPERTY(QString sourcePath READ sourcePath WRITE setSourcePath NOTIFY sourcePathChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool mipmap READ mipmap WRITE setMipmap NOTIFY mipmapChanged)

public:
    explicit PreviewImage(QQuickItem* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QVariant imageValue() const { return QVariant::fromValue(m_image); }
    void setImageValue(const QVariant& value) { setImage(value.value<QImage>()); }
    QSize imageSize() const { return m_image.size(); }
    QString sourcePath() const { return m_sourcePath; }
    void setSourcePath(const QString& path);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool mipmap() const { return m_mipmap; }
    void setMipmap(bool mipmap);

    // The image aspect-fitted and centred in `bounds`.
    static QRectF fittedRect(const QSizeF& imageSize, const QRectF& bounds);
    // The convex outline of `rect` ∩ the rounded rectangle (`bounds`, `radius`), counter-clockwise.
    static QList<QPointF> clippedOutline(const QRectF& rect, const QRectF& bounds, qreal radius);

signals:
    void imageChanged();
    void sourcePathChanged();
    void radiusChanged();
    void mipmapChanged();
    void synced(const QString& path);

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QImage m_image;
    QString m_sourcePath;
    qreal m_radius = 13;
    bool m_mipmap = true;
    bool m_imageDirty = false;
};

}  // namespace tavelin
