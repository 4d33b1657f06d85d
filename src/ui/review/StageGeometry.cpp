/*
 * Computes the photo card's shape and size from plain numbers and keeps no state: the caller
 * passes the remembered ratio in and holds on to what rememberRatio returns.
 */
#include "ui/review/StageGeometry.h"

#include <algorithm>
#include <cmath>

namespace tavelin {

double StageGeometry::currentAspectRatio(double imageWidth, double imageHeight, double rememberedRatio)
{
    if (imageHeight > 0 && imageWidth > 0)
        return std::clamp(imageWidth / imageHeight, 0.25, 4.0);
    return rememberedRatio;
}

QSizeF StageGeometry::fitCard(double width, double height, double ratio)
{
    // The form !(ratio > 0) refuses NaN as well as zero and negative ratios.
    if (width <= 0 || height <= 0 || !(ratio > 0) || !std::isfinite(ratio))
        return {0, 0};
    // A space of 300 × 100 is wider than ratio 1.5, so the height decides and the card is 150 ×
    // 100.
    if (width / height > ratio)
        return {height * ratio, height};
    return {width, width / ratio};
}

double StageGeometry::rememberRatio(double imageWidth, double imageHeight, double previous)
{
    const double ratio = imageWidth / std::max(imageHeight, 1.0);
    return std::isfinite(ratio) && ratio > 0 ? ratio : previous;
}

double StageGeometry::badgeColumnMaxWidth(double cardWidth)
{
    return std::min(380.0, std::max(150.0, cardWidth - 28));
}

StageGeometry::ImageFade StageGeometry::imageFade(double imageWidth, double imageHeight, double rememberedRatio,
                                                 bool reduceMotion, bool fadeRunning)
{
    // Over a height of 1 the remembered ratio passes through the same limits as the new image:
    // after a 6:1 strip, a 5:1 image compares 4 with 4 and is shown whole.
    const double before = currentAspectRatio(rememberedRatio, 1, rememberedRatio);
    const double after = currentAspectRatio(imageWidth, imageHeight, rememberedRatio);
    if (reduceMotion || std::abs(after - before) <= 0.001)
        return ShowWhole;
    return fadeRunning ? LetFadeRun : StartFade;
}

double StageGeometry::placeholderRatio(double rememberedRatio)
{
    if (!std::isfinite(rememberedRatio) || rememberedRatio <= 0)
        return initialRatio;
    return std::clamp(rememberedRatio, 0.1, 10.0);
}

}  // namespace tavelin
