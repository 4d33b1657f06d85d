/*
 * Draws an image fitted into the item and cut to rounded corners, through one scene-graph node
 * that is kept between frames. The setters store values and schedule an update; updatePaintNode()
 * then creates a texture only for a new image, a changed mipmap setting or a missing node, and
 * renews the geometry each time. Hardware renderers get a triangle mesh built from
 * clippedOutline(), the software renderer a plain image node. After a new texture is in the node,
 * synced() reports the stored path.
 */
#include "ui/review/PreviewImage.h"

#include "platform/AssignIfChanged.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTextureMaterial>

#include <cmath>
#include <memory>

namespace tavelin {

namespace {

// Steps per quarter circle: 11.25 degrees each, so 9 points per corner and 36 for the whole
// outline before clipping.
constexpr int kArcSteps = 8;

// The hardware path: textured triangles; it owns its texture.
class ClippedTextureNode final : public QSGGeometryNode {
public:
    ClippedTextureNode() : m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0)
    {
        m_geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        // Geometry and materials are members, and the node's ownership flags stay unset, so the
        // scene graph does not delete them itself.
        setGeometry(&m_geometry);
        setMaterial(&m_material);
        setOpaqueMaterial(&m_opaque);
    }
    void setTexture(QSGTexture* texture, bool mipmap)
    {
        // This deletes the previous texture while both materials still point to it, so both must
        // be given the new one before the next frame is rendered.
        m_texture.reset(texture);
        for (QSGOpaqueTextureMaterial* material : {static_cast<QSGOpaqueTextureMaterial*>(&m_material), &m_opaque}) {
            material->setTexture(texture);
            material->setFiltering(QSGTexture::Linear);
            material->setMipmapFiltering(mipmap ? QSGTexture::Linear : QSGTexture::None);
        }
        markDirty(DirtyMaterial);
    }
    void setOutline(const QList<QPointF>& outline, const QRectF& imageRect)
    {
        // A convex outline of n points becomes a fan of n - 2 triangles around its first point: 36
        // points give 34 triangles and 102 vertices. Fewer than three points, as when nothing is
        // left after clipping, give an empty mesh.
        const int triangles = std::max<int>(0, int(outline.size()) - 2);
        m_geometry.allocate(triangles * 3);
        QSGGeometry::TexturedPoint2D* vertex = m_geometry.vertexDataAsTexturedPoint2D();
        const auto put = [&](const QPointF& p) {
            // Texture coordinates follow the point's place in the whole image rectangle, so
            // clipping cuts the picture instead of squeezing it. With the left edge at 100 and a
            // width of 400, x = 200 gives u = 0.25. This needs a texture of its own, not one
            // placed in an atlas.
            const float u = imageRect.width() > 0 ? float((p.x() - imageRect.left()) / imageRect.width()) : 0.f;
            const float v = imageRect.height() > 0 ? float((p.y() - imageRect.top()) / imageRect.height()) : 0.f;
            (vertex++)->set(float(p.x()), float(p.y()), u, v);
        };
        for (int i = 1; i + 1 < outline.size(); ++i) {
            put(outline[0]);
            put(outline[i]);
            put(outline[i + 1]);
        }
        markDirty(DirtyGeometry);
    }

private:
    QSGGeometry m_geometry;
    QSGTextureMaterial m_material;
    QSGOpaqueTextureMaterial m_opaque;
    std::unique_ptr<QSGTexture> m_texture;
};

bool softwareRenderer(QQuickWindow* window)
{
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

// Keeps the points of `polygon` on the inner side of the line through a and b (Sutherland–Hodgman).
QList<QPointF> clipAgainst(const QList<QPointF>& polygon, const std::function<double(const QPointF&)>& inside)
{
    QList<QPointF> result;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF a = polygon[i];
        const QPointF b = polygon[(i + 1) % polygon.size()];
        const double da = inside(a);
        const double db = inside(b);
        if (da >= 0)
            result.append(a);
        // The edge crosses the line only when its ends lie on different sides, so da - db is never
        // zero here. Distances 3 and -1 give t = 0.75, three quarters of the way from a to b.
        if ((da >= 0) != (db >= 0)) {
            const double t = da / (da - db);
            result.append(a + (b - a) * t);
        }
    }
    return result;
}

}  // namespace

PreviewImage::PreviewImage(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode().
    setFlag(ItemHasContents);
}

void PreviewImage::setImage(const QImage& image)
{
    // Copies of a QImage share their cache key, so this recognises the same picture without
    // comparing pixels. Equal pixels loaded a second time count as a new image.
    if (image.cacheKey() == m_image.cacheKey() && image.isNull() == m_image.isNull())
        return;
    m_image = image;
    m_imageDirty = true;
    emit imageChanged();
    update();
}

void PreviewImage::setSourcePath(const QString& path)
{
    // No update() here: the path is not drawn, only passed along by synced(), which sends whatever
    // path is stored when the new image is synced.
    if (assignIfChanged(m_sourcePath, path))
        emit sourcePathChanged();
}

void PreviewImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void PreviewImage::setMipmap(bool mipmap)
{
    if (!assignIfChanged(m_mipmap, mipmap))
        return;
    // Mipmaps are made together with the texture, so a change needs a new one. It also makes
    // synced() fire again for the same picture.
    m_imageDirty = true;
    emit mipmapChanged();
    update();
}

void PreviewImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The geometry is in the item's own coordinates, so a mere move needs no new outline.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QRectF PreviewImage::fittedRect(const QSizeF& imageSize, const QRectF& bounds)
{
    if (imageSize.isEmpty() || bounds.isEmpty())
        return {};
    // An image of 1600 x 1200 in bounds of 950 x 950 becomes 950 x 712.5, with its top edge 118.75
    // below that of the bounds.
    const QSizeF fitted = imageSize.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

QList<QPointF> PreviewImage::clippedOutline(const QRectF& rect, const QRectF& bounds, qreal radius)
{
    // The rounded rectangle as a convex polygon, corner arcs in a few steps each.
    const qreal r = std::max<qreal>(0, std::min({radius, bounds.width() / 2, bounds.height() / 2}));
    QList<QPointF> outline;
    const QPointF centres[] = {{bounds.right() - r, bounds.top() + r},
                               {bounds.left() + r, bounds.top() + r},
                               {bounds.left() + r, bounds.bottom() - r},
                               {bounds.right() - r, bounds.bottom() - r}};
    for (int corner = 0; corner < 4; ++corner) {
        for (int step = 0; step <= kArcSteps; ++step) {
            // The angle runs from 0 to 360 degrees over the corners top right, top left, bottom
            // left and bottom right, so the order of `centres` must match. The sine is negated
            // because y grows downwards. With radius 0 the nine points of a corner coincide and
            // only add triangles without area.
            const double angle = (corner * 90.0 + step * 90.0 / kArcSteps) * M_PI / 180.0;
            outline.append(centres[corner] + QPointF(std::cos(angle) * r, -std::sin(angle) * r));
        }
    }
    // Each function gives the distance to one edge of `rect`, positive inside, and each pass clips
    // the result of the one before. Cutting a convex polygon along a line leaves it convex, which
    // the triangle fan in setOutline() relies on.
    outline = clipAgainst(outline, [&](const QPointF& p) { return p.x() - rect.left(); });
    outline = clipAgainst(outline, [&](const QPointF& p) { return rect.right() - p.x(); });
    outline = clipAgainst(outline, [&](const QPointF& p) { return p.y() - rect.top(); });
    outline = clipAgainst(outline, [&](const QPointF& p) { return rect.bottom() - p.y(); });
    return outline;
}

QSGNode* PreviewImage::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    QQuickWindow* win = window();
    if (m_image.isNull() || width() <= 0 || height() <= 0 || !win) {
        // The item has to delete its old node itself when it returns a different one or none; the
        // node's texture goes with it.
        delete oldNode;
        if (m_imageDirty) {
            m_imageDirty = false;
        }
        return nullptr;
    }
    const QRectF bounds = boundingRect();
    const QRectF imageRect = fittedRect(m_image.size(), bounds);
    // A missing node counts as a new image, so the early return above can clear the flag: the next
    // node gets its texture anyway.
    const bool newImage = m_imageDirty || !oldNode;
    m_imageDirty = false;
    QSGTexture* texture = nullptr;
    if (newImage) {
        texture = win->createTextureFromImage(m_image, m_mipmap ? QQuickWindow::TextureHasMipmaps
                                                                : QQuickWindow::CreateTextureOptions());
    }

    QSGNode* node = oldNode;
    if (softwareRenderer(win)) {
        // The cast is unchecked and relies on the old node having come from this same branch, that
        // is, on the kind of renderer staying the same for the node's life.
        auto* imageNode = static_cast<QSGImageNode*>(oldNode);
        if (!imageNode) {
            imageNode = win->createImageNode();
            // The node deletes its texture when another replaces it or the node itself goes,
            // matching what ClippedTextureNode does with its own.
            imageNode->setOwnsTexture(true);
            imageNode->setFiltering(QSGTexture::Linear);
        }
        if (texture) {
            imageNode->setTexture(texture);
            imageNode->setMipmapFiltering(m_mipmap ? QSGTexture::Linear : QSGTexture::None);
        }
        imageNode->setRect(imageRect);
        node = imageNode;
    } else {
        auto* clipped = static_cast<ClippedTextureNode*>(oldNode);
        if (!clipped)
            clipped = new ClippedTextureNode;
        if (texture)
            clipped->setTexture(texture, m_mipmap);
        // Rebuilt on every call, since size or radius may have changed while the texture stayed.
        clipped->setOutline(clippedOutline(imageRect, bounds, m_radius), imageRect);
        node = clipped;
    }
    if (newImage)
        emit synced(m_sourcePath);
    return node;
}

}  // namespace tavelin
