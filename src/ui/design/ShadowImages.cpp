/*
 * Renders blurred rounded rectangles as nine-patch images and serves them to QML through an image
 * provider. A URL carries the four parameters; the provider decodes them from the id, renders the
 * patch and caches it under the undecoded id. Rendering draws an opaque shape into an alpha mask,
 * blurs the mask and then tints it. The mutex guards the cache but is released while rendering, so
 * two threads may render the same id, and the later insert replaces an equal image.
 */
#include "ui/design/ShadowImages.h"

#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavelin::ShadowImages {

namespace {

// Separable Gaussian blur of an 8-bit alpha image, edges treated as transparent.
void blurAlpha(QImage& alpha, double sigma)
{
    // Leaving early also keeps the kernel's division by sigma squared away from zero.
    if (sigma <= 0.01)
        return;
    // Sigma 4 gives radius 12 and a kernel of 25 weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[size_t(i + radius)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
    // Weights that sum to 1 leave fully covered areas at 255.
    for (float& k : kernel)
        k /= sum;

    const int w = alpha.width(), h = alpha.height();
    std::vector<float> source(size_t(w) * size_t(h)), temp(source.size());
    for (int y = 0; y < h; ++y) {
        const uchar* line = alpha.constScanLine(y);
        for (int x = 0; x < w; ++x)
            source[size_t(y) * w + x] = line[x];
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float value = 0;
            // The bounds skip samples outside the image without rescaling the remaining weights,
            // so the missing samples count as zero.
            for (int k = std::max(-radius, -x); k <= std::min(radius, w - 1 - x); ++k)
                value += kernel[size_t(k + radius)] * source[size_t(y) * w + x + k];
            temp[size_t(y) * w + x] = value;
        }
    // The vertical pass reads the unrounded floats of the horizontal one, so each pixel is rounded
    // only once.
    for (int y = 0; y < h; ++y) {
        uchar* line = alpha.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float value = 0;
            for (int k = std::max(-radius, -y); k <= std::min(radius, h - 1 - y); ++k)
                value += kernel[size_t(k + radius)] * temp[size_t(y + k) * w + x];
            line[x] = uchar(std::clamp(std::lround(value), 0L, 255L));
        }
    }
}

// Reads eight hex digits as AARRGGBB, with or without a leading #; any other text gives black at
// alpha 64.
QColor parseArgb(const QString& text)
{
    const QString hex = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok || hex.size() != 8)
        return QColor(0, 0, 0, 64);
    return QColor::fromRgba(value);
}

}  // namespace

// Three sigma with sigma half the radius: radius 5 gives 7.5, rounded up to 8. A negative radius
// counts as 0.
int margin(double shadowRadius) { return int(std::ceil(3 * std::max(shadowRadius, 0.0) / 2)); }

int border(double cornerRadius, double shadowRadius)
{
    return margin(shadowRadius) + int(std::ceil(std::max(cornerRadius, 0.0)));
}

QImage render(double cornerRadius, double shadowRadius, const QColor& color, double devicePixelRatio)
{
    const double dpr = std::clamp(devicePixelRatio, 0.5, 8.0);
    const int m = margin(shadowRadius);
    const int b = border(cornerRadius, shadowRadius);
    // The shape fills the patch but its margins: corners and middle come from one image, so the
    // stretched middle joins the corners without a seam.
    const int side = int(std::lround((2 * b + 1) * dpr));
    // Corner radius 10 and shadow radius 5 make a border of 18, so at ratio 2 the side is 37 * 2 =
    // 74 pixels and the inset 16.
    const double inset = m * dpr;
    QImage alpha(side, side, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The inner scope ends the painter before the blur writes to the same image's scan lines.
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(inset, inset, side - 2 * inset, side - 2 * inset), cornerRadius * dpr,
                                cornerRadius * dpr);
    }
    blurAlpha(alpha, shadowRadius / 2 * dpr);

    QImage patch(side, side, QImage::Format_ARGB32_Premultiplied);
    const QRgb base = color.rgba();
    for (int y = 0; y < side; ++y) {
        const uchar* source = alpha.constScanLine(y);
        QRgb* line = reinterpret_cast<QRgb*>(patch.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // The mask scales the colour's own alpha: alpha 64 under a mask value of 128 gives 32.
            // Premultiplying is needed because of the patch's format.
            const int a = qAlpha(base) * source[x] / 255;
            line[x] = qPremultiply(qRgba(qRed(base), qGreen(base), qBlue(base), a));
        }
    }
    patch.setDevicePixelRatio(dpr);
    return patch;
}

QUrl source(double cornerRadius, double shadowRadius, const QColor& color, double devicePixelRatio)
{
    // The # is written as %23 so that it does not start a URL fragment. To arg() that text is also
    // place marker 23, but the lowest marker is filled first, so the four calls use up 1 to 4 and
    // a fifth would overwrite it.
    return QUrl(QStringLiteral("image://shadow/r=%1&b=%2&c=%23%3&dpr=%4")
                    .arg(cornerRadius)
                    .arg(shadowRadius)
                    .arg(color.name(QColor::HexArgb).mid(1).toUpper())
                    .arg(devicePixelRatio));
}

}  // namespace tavelin::ShadowImages

namespace tavelin {

ShadowProvider::ShadowProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ShadowProvider::requestImage(const QString& id, QSize* size, const QSize&)
{
    {
        QMutexLocker lock(&m_mutex);
        if (const auto cached = m_cache.constFind(id); cached != m_cache.constEnd()) {
            *size = cached->size();
            return *cached;
        }
    }
    double cornerRadius = 0, shadowRadius = 0, dpr = 1;
    QColor color(0, 0, 0, 64);
    // Decoding turns %23 back into #. Unknown keys are ignored and absent ones keep the defaults
    // above.
    for (const QString& item : QUrl::fromPercentEncoding(id.toUtf8()).split(QLatin1Char('&'))) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        const QString value = item.section(QLatin1Char('='), 1);
        if (key == QLatin1String("r"))
            cornerRadius = value.toDouble();
        else if (key == QLatin1String("b"))
            shadowRadius = value.toDouble();
        else if (key == QLatin1String("c"))
            color = ShadowImages::parseArgb(value);
        else if (key == QLatin1String("dpr"))
            dpr = value.toDouble();
    }
    const QImage image = ShadowImages::render(cornerRadius, shadowRadius, color, dpr > 0 ? dpr : 1);
    *size = image.size();
    QMutexLocker lock(&m_mutex);
    m_cache.insert(id, image);
    return image;
}

QUrl Shadows::source(double cornerRadius, double shadowRadius, const QColor& color, double dpr) const
{
    return ShadowImages::source(cornerRadius, shadowRadius, color, dpr);
}

}  // namespace tavelin
