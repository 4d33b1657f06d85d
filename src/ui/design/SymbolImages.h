#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <span>

namespace tavelin::SymbolImages {

// The screens name symbols as the design does ("checkmark", "photo.fill", …); this table maps each
// name to its vendored icon file below icons/ (outline/… or filled/…). An empty file marks an icon
// that is composed in code.
struct Entry {
    const char* symbol;
    const char* file;
};
std::span<const Entry> table();

bool contains(const QString& symbol);
// ":/Tavelin/icons/<file>.svg" for a table symbol whose icon is a file.
std::optional<QString> resourcePath(const QString& symbol);

// Outline icons draw strokes in a 24-unit box; a weight is a stroke width. Filled icons ignore it.
// Unknown weights read as regular.
double strokeWidth(const QString& weight);

// The icon at pixelSize in `color` (its alpha included), or a null image for an unknown symbol.
QImage render(const QString& symbol, const QColor& color, const QString& weight, QSize pixelSize);

// image://icon/<symbol>?color=%23RRGGBBAA&weight=<weight>
QUrl source(const QString& symbol, const QColor& color, const QString& weight);

}  // namespace tavelin::SymbolImages

namespace tavelin {

// The `icon` image provider. Qt asks for sourceSize × device pixel ratio, so icons stay sharp on
// HiDPI screens; rendered images are kept per symbol, colour, weight and pixel size.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The pixel size of the last request (for checks of the HiDPI path).
    QSize lastRequestedSize() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QImage> m_cache;
    QSize m_lastRequestedSize;
};

// QML's side: SymbolIcon builds its source here, and an unknown name is reported at once.
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QUrl source(const QString& name, const QColor& color, const QString& weight) const;
};

}  // namespace tavelin
