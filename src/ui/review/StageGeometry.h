#pragma once

// The photo stage's arithmetic: which aspect ratio the card takes, how the card fits its space,
// the ratio remembered from the last image, and how wide the badge column may grow. Pure
// functions; QML reaches them through the `StageGeometry` singleton.

#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class StageGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double initialRatio READ initialRatioValue CONSTANT)

public:
    using QObject::QObject;

    // The card's shape before the first image arrives.
    static constexpr double initialRatio = 1.5;
    double initialRatioValue() const { return initialRatio; }

    // The image's width / height limited to 0.25…4 while it has a height; else the remembered ratio.
    Q_INVOKABLE static double currentAspectRatio(double imageWidth, double imageHeight, double rememberedRatio);
    // The largest card of ratio `ratio` inside width × height; 0 × 0 for an empty space.
    Q_INVOKABLE static QSizeF fitCard(double width, double height, double ratio);
    // The ratio a newly shown image leaves behind (not limited); `previous` when it has none.
    Q_INVOKABLE static double rememberRatio(double imageWidth, double imageHeight, double previous);
    Q_INVOKABLE static double badgeColumnMaxWidth(double cardWidth);
    // A loading or failure card keeps the remembered shape, but never so extreme that its text
    // no longer fits (a 10000 × 10 strip would leave a card under one pixel high): kept in 0.1…10.
    Q_INVOKABLE static double placeholderRatio(double rememberedRatio);

    // How a newly shown image appears. Only an image that changes the card's target shape fades
    // in, with the card's spring; the target is compared, not the card's animating size, so that
    // motifs following a shape change while the card still springs are not faded again. A fade
    // that is already running goes on rather than starting over from transparent, and with reduce
    // motion, or when the shape stays, the image is whole at once (a running fade ends).
    enum ImageFade { ShowWhole, StartFade, LetFadeRun };
    Q_ENUM(ImageFade)
    // `rememberedRatio` is the ratio of the image shown before (not yet updated for this one).
    Q_INVOKABLE static tavelin::StageGeometry::ImageFade imageFade(double imageWidth, double imageHeight,
                                                                   double rememberedRatio, bool reduceMotion,
                                                                   bool fadeRunning);
};

}  // namespace tavelin
