#pragma once

// One rendered preview: the upright image and the bytes the memory cache charges for it.

#include <QImage>

#include <algorithm>
#include <cstdint>

namespace tavelin {

struct PreviewPayload {
    QImage image;
    std::int64_t memoryCost = 1;

    // The one cost rule: bytes per line × height (for the 32-bit images the renderer makes that
    // is width × height × 4), never below 1.
    static std::int64_t costOf(const QImage& image)
    {
        return std::max<std::int64_t>(1, std::int64_t(image.bytesPerLine()) * image.height());
    }
    static PreviewPayload fromImage(QImage image)
    {
        PreviewPayload payload;
        payload.memoryCost = costOf(image);
        payload.image = std::move(image);
        return payload;
    }
};

}  // namespace tavelin
