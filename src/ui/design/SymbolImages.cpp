/*
 * Turns symbol names into tinted icon images and serves them to QML through an image provider. A
 * fixed table maps each name to an SVG resource, which is recoloured as text, given the weight's
 * stroke width and rendered at the requested pixel size. The QML-facing object checks a name and
 * builds the URL; the provider parses that URL, looks in its cache and renders on a miss. A mutex
 * guards the cache and the last requested size, but not the rendering.
 */
#include "ui/design/SymbolImages.h"

#include <QFile>
#include <QMutexLocker>
#include <QPainter>
#include <QSvgRenderer>

#include <array>

namespace tavelin::SymbolImages {

namespace {

// Screens add their rows here; keep the design's names so they stay searchable.
constexpr std::array kTable{
    Entry{"checkmark", "outline/check"},
    Entry{"questionmark", "outline/question-mark"},
    Entry{"trash", "outline/trash"},
    Entry{"arrow.down", "outline/arrow-down"},
    Entry{"arrow.right", "outline/arrow-right"},
    Entry{"arrow.uturn.backward", "outline/arrow-back-up"},
    Entry{"xmark", "outline/x"},
    Entry{"link", "outline/link"},
    Entry{"sidebar.right", "outline/layout-sidebar-right"},
    Entry{"circle.dotted", "outline/circle-dotted"},
    Entry{"checkmark.circle.fill", "filled/circle-check"},
    Entry{"doc.on.doc.fill", "filled/copy"},
    Entry{"arrow.right.circle.fill", "filled/circle-arrow-right"},
    Entry{"trash.circle.fill", ""},  // a filled circle with the trash knocked out
    Entry{"photo.fill", "filled/photo"},
    Entry{"photo.badge.exclamationmark", "outline/photo-exclamation"},
    Entry{"photo.stack.fill", "filled/library-photo"},
    Entry{"square.stack.3d.up.fill", "filled/stack-2"},
    Entry{"camera.aperture", "outline/aperture"},
    Entry{"mountain.2.fill", "filled/mountain"},
    Entry{"arrow.down.doc", "outline/file-download"},
    Entry{"lock.fill", "filled/lock"},
    Entry{"clock.arrow.circlepath", "outline/history"},
    Entry{"slider.horizontal.3", "outline/adjustments-horizontal"},
    Entry{"shield.lefthalf.filled", "filled/shield-half"},
    Entry{"folder.fill", "filled/folder"},
    // Setup screen: the disclosure of the advanced settings.
    Entry{"chevron.right", "outline/chevron-right"},
    // The run screens: confirmation, execution, completed, trash confirmation.
    Entry{"exclamationmark", "outline/exclamation-mark"},
    Entry{"xmark.octagon.fill", "filled/circle-x"},
    Entry{"externaldrive.badge.questionmark", "outline/progress-help"},
    Entry{"externaldrive", "outline/device-sd-card"},
    Entry{"photo.on.rectangle.angled", "outline/library-photo"},
    Entry{"shield.fill", "filled/shield"},
    Entry{"externaldrive.fill.badge.checkmark", "filled/device-sd-card"},
    Entry{"shield.checkered", "filled/shield-checkered"},
    Entry{"clock.fill", "filled/clock"},
    Entry{"plus", "outline/plus"},
    Entry{"hand.raised.fill", "outline/hand-stop"},
    Entry{"externaldrive.fill", "filled/device-sd-card"},
    Entry{"doc.on.doc", "outline/copy"},
    Entry{"externaldrive.badge.checkmark", "outline/shield-check"},
    Entry{"externaldrive.badge.exclamationmark", "outline/alert-circle"},
    Entry{"internaldrive", "outline/server"},
    Entry{"exclamationmark.triangle.fill", "filled/alert-triangle"},
    // The audit window.
    Entry{"arrow.up.left.and.arrow.down.right", "outline/arrows-maximize"},
    Entry{"magnifyingglass", "outline/search"},
    Entry{"square.stack.3d.up", "outline/stack-2"},
};

// Scans the table in order with a case-sensitive comparison. The pointer leads into the constant
// table, so it stays valid for the program's whole run.
const Entry* find(const QString& symbol)
{
    for (const Entry& entry : kTable)
        if (symbol == QLatin1String(entry.symbol))
            return &entry;
    return nullptr;
}

QString fileResource(const char* file)
{
    return QStringLiteral(":/Tavelin/icons/%1.svg").arg(QLatin1String(file));
}

// QtSvg draws currentColor as black, so the colour is written into the text before parsing; the
// alpha is applied when painting. Outline icons get the weight's stroke width.
QImage renderFile(const QString& path, const QColor& color, double stroke, QSize pixelSize)
{
    // A resource that cannot be opened gives a null image, which the callers pass on as their own
    // failure result.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // Only this exact spelling is replaced; a stroke width written in another way keeps its value.
    // Medium weight writes 2 back and so changes nothing.
    svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(stroke) + '"');
    QSvgRenderer renderer(svg);
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared before the icon is drawn over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The text above received only #RRGGBB, so the alpha comes in here: alpha 128 draws at about
    // half opacity.
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    return image;
}

// Builds the one composed icon by erasing the trash shape from a filled circle, so whatever lies
// behind the icon shows through the hole.
QImage renderTrashCircle(const QColor& color, double stroke, QSize pixelSize)
{
    QImage circle = renderFile(fileResource("filled/circle"), color, stroke, pixelSize);
    // Only the alpha of this image counts when erasing. Opaque black cuts the hole fully, even
    // when the circle's own colour is translucent.
    const QImage trash = renderFile(fileResource("outline/trash"), Qt::black, stroke, pixelSize);
    // Checked before the painter starts, because QPainter cannot paint on a null image.
    if (circle.isNull() || trash.isNull())
        return {};
    QPainter painter(&circle);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    // At 40 by 40 pixels the trash is scaled to 22 by 22 and placed at (9, 9). Its strokes shrink
    // by the same factor.
    const QSizeF inner = QSizeF(pixelSize) * 0.55;
    const QPointF origin((pixelSize.width() - inner.width()) / 2, (pixelSize.height() - inner.height()) / 2);
    painter.drawImage(QRectF(origin, inner), trash);
    return circle;
}

}  // namespace

std::span<const Entry> table() { return kTable; }

bool contains(const QString& symbol) { return find(symbol) != nullptr; }

// Returns nothing both for an unknown symbol and for one that is composed instead of read from a
// single file; contains() tells the two apart.
std::optional<QString> resourcePath(const QString& symbol)
{
    const Entry* entry = find(symbol);
    if (!entry || !*entry->file)
        return std::nullopt;
    return fileResource(entry->file);
}

double strokeWidth(const QString& weight)
{
    // Built once on first use; C++ makes that initialisation thread-safe, which matters as image
    // providers can be called from several threads.
    static const QHash<QString, double> widths{
        {QStringLiteral("thin"), 1.0},     {QStringLiteral("light"), 1.5},
        {QStringLiteral("regular"), 1.75}, {QStringLiteral("medium"), 2.0},
        {QStringLiteral("semibold"), 2.25}, {QStringLiteral("bold"), 2.5},
        {QStringLiteral("heavy"), 2.75},   {QStringLiteral("black"), 3.0},
    };
    // An unknown or empty weight gets the regular width.
    return widths.value(weight, 1.75);
}

// Gives a null image for an unknown symbol or an empty size, and also when a resource cannot be
// opened.
QImage render(const QString& symbol, const QColor& color, const QString& weight, QSize pixelSize)
{
    const Entry* entry = find(symbol);
    if (!entry || pixelSize.isEmpty())
        return {};
    const double stroke = strokeWidth(weight);
    if (!*entry->file)
        return renderTrashCircle(color, stroke, pixelSize);
    return renderFile(fileResource(entry->file), color, stroke, pixelSize);
}

// Does not check the symbol; Symbols::source() does that first. Red 255, green 128, blue 0 and
// alpha 64 become FF800040, and an empty weight is written as regular.
QUrl source(const QString& symbol, const QColor& color, const QString& weight)
{
    // #RRGGBBAA: the colour with its alpha last.
    const QString rgba = QStringLiteral("%1%2%3%4")
                             .arg(color.red(), 2, 16, QLatin1Char('0'))
                             .arg(color.green(), 2, 16, QLatin1Char('0'))
                             .arg(color.blue(), 2, 16, QLatin1Char('0'))
                             .arg(color.alpha(), 2, 16, QLatin1Char('0'))
                             .toUpper();
    return QUrl(QStringLiteral("image://icon/") + symbol + QStringLiteral("?color=%23") + rgba +
                QStringLiteral("&weight=") + (weight.isEmpty() ? QStringLiteral("regular") : weight));
}

}  // namespace tavelin::SymbolImages

namespace tavelin {

namespace {

// Reads # and eight digits with the alpha last, so the bytes are taken apart by hand:
// QColor::fromRgba() expects the alpha first. Malformed text gives an invalid colour, which
// requestImage() replaces with black.
QColor parseRgba(const QString& text)
{
    if (text.size() != 9 || !text.startsWith(QLatin1Char('#')))
        return {};
    bool ok = false;
    const uint value = text.mid(1).toUInt(&ok, 16);
    if (!ok)
        return {};
    return QColor(int(value >> 24), int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

}  // namespace

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // Decoding comes before the split, so that %23 is already # when the colour is parsed.
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    const qsizetype question = decoded.indexOf(QLatin1Char('?'));
    // Without a question mark the whole id is the symbol, drawn in black at regular weight.
    const QString symbol = decoded.left(question < 0 ? decoded.size() : question);
    QColor color(Qt::black);
    QString weight = QStringLiteral("regular");
    const QStringList items = question < 0 ? QStringList() : decoded.mid(question + 1).split(QLatin1Char('&'));
    for (const QString& item : items) {
        if (item.startsWith(QLatin1String("color=")))
            color = parseRgba(item.mid(6));
        else if (item.startsWith(QLatin1String("weight=")))
            weight = item.mid(7);
    }
    // QSize counts a zero width or height as valid, so emptiness is tested too; either case falls
    // back to 24 by 24.
    const QSize pixelSize = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);

    // The key is built from the parsed values, so ids that list the same options in another order
    // share one image.
    const QString key = symbol + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|') +
                        weight + QLatin1Char('|') + QString::number(pixelSize.width()) + QLatin1Char('x') +
                        QString::number(pixelSize.height());
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before the lookup, so a cache hit updates it as well.
        m_lastRequestedSize = pixelSize;
        if (const auto cached = m_cache.constFind(key); cached != m_cache.constEnd()) {
            *size = cached->size();
            return *cached;
        }
    }
    // Rendered without the lock, so a slow icon does not hold up other threads' cache hits. Two
    // threads may then render the same key, and the later insert replaces an equal image.
    const QImage image = SymbolImages::render(symbol, color.isValid() ? color : QColor(Qt::black), weight, pixelSize);
    if (image.isNull())
        qWarning("IconProvider: no icon for symbol \"%s\"", qPrintable(symbol));
    *size = image.size();
    QMutexLocker lock(&m_mutex);
    // Colours that animate would grow the cache without end; start over when it gets large.
    if (m_cache.size() > 1024)
        m_cache.clear();
    // Null images are stored too, so an unknown symbol is not rendered or warned about again until
    // the cache is cleared. The size is tested before the insert, so the cache peaks at 1025
    // entries.
    m_cache.insert(key, image);
    return image;
}

QSize IconProvider::lastRequestedSize() const
{
    // requestImage() may write the size on another thread, so the read takes the same lock.
    QMutexLocker lock(&m_mutex);
    return m_lastRequestedSize;
}

QUrl Symbols::source(const QString& name, const QColor& color, const QString& weight) const
{
    // Checking here reports a wrong name when the URL is built, and the empty URL keeps the
    // provider from being asked for it.
    if (!SymbolImages::contains(name)) {
        qWarning("SymbolIcon: unknown symbol \"%s\"", qPrintable(name));
        return {};
    }
    return SymbolImages::source(name, color, weight);
}

}  // namespace tavelin
