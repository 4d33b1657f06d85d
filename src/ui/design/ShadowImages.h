#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavelin::ShadowImages {

// A shadow blurred with radius b is a Gaussian of sigma b / 2, which fades out within 3 sigma.
int margin(double shadowRadius);
// The nine-patch border (logical pixels): the blur's margin plus the corner.
int border(double cornerRadius, double shadowRadius);

// A nine-patch of a blurred rounded rectangle, (2 border + 1) logical pixels square, rendered at
// `devicePixelRatio`.
QImage render(double cornerRadius, double shadowRadius, const QColor& color, double devicePixelRatio);

// image://shadow/r=<corner radius>&b=<shadow radius>&c=%23AARRGGBB&dpr=<ratio>
QUrl source(double cornerRadius, double shadowRadius, const QColor& color, double devicePixelRatio);

}  // namespace tavelin::ShadowImages

namespace tavelin {

// The `shadow` image provider. The ratio is part of the URL because BorderImage scales an
// image provider's borders by the screen's ratio and cannot be told the image's own ratio.
class ShadowProvider : public QQuickImageProvider {
public:
    ShadowProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    QMutex m_mutex;
    QHash<QString, QImage> m_cache;
};

class Shadows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QUrl source(double cornerRadius, double shadowRadius, const QColor& color,
                            double devicePixelRatio) const;
    Q_INVOKABLE int margin(double shadowRadius) const { return ShadowImages::margin(shadowRadius); }
    Q_INVOKABLE int border(double cornerRadius, double shadowRadius) const
    {
        return ShadowImages::border(cornerRadius, shadowRadius);
    }
};

}  // namespace tavelin
