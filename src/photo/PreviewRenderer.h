#pragma once

// Turns one photo file into an upright preview whose longer side is at most maxPixelSize.
//
// JPEG (recognised by content): the main image, decoded with DCT scaling to the smallest
// factor that still covers the box, then scaled down smoothly; the EXIF orientation is applied.
// The small EXIF thumbnail is never used: judging focus needs the real pixels.
// RAW: the camera's embedded preview (LibRaw, else the largest JPEG preview exiv2 finds), but
// only when its longer side reaches min(maxPixelSize, the sensor image's longer side); otherwise
// the sensor data is decoded, at half size when that still covers the box. The file's
// orientation is applied to embedded previews (LibRaw leaves them as stored).
//
// Never upscales, caches nothing, throws nothing: every failure is an absent result. Safe to
// call from several threads at once. A stop request makes it return early where the decoder
// allows (LibRaw's sensor decode); the result of a stopped call is absent.
//
// Files that lie about their size are refused before they cost memory: a JPEG frame header
// declaring more than 250 megapixels (100 for a progressive file) is never decoded, and the
// number of progressive scans is limited (TJFLAG_LIMITSCANS). Each render thread reuses its file
// and decode buffers (ScratchBuffer), so a render costs few page faults. When neither the JPEG
// nor the RAW path yields an image, QImageReader tries the file in the format its content shows
// (a PNG or TIFF saved as ".jpg"; never JPEG, whose path has decided), under the same pixel limit.

#include "photo/PreviewPayload.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

namespace tavelin::PreviewRenderer {

std::optional<PreviewPayload> render(const QString& path, int maxPixelSize, std::stop_token stop = {});

// Decodes JPEG bytes to an image whose longer side is at most maxPixelSize, ignoring any
// orientation tag in them. Lenient: a damaged but partly decodable JPEG still gives an image.
std::optional<QImage> decodeScaledJpeg(const QByteArray& bytes, int maxPixelSize);

// The EXIF orientation (1…8) found in the APP1 segment of JPEG bytes; 1 when there is none.
int jpegOrientation(const QByteArray& bytes);

// Turns an image stored with EXIF orientation 1…8 upright (other values leave it unchanged).
QImage applyOrientation(const QImage& image, int orientation);

}  // namespace tavelin::PreviewRenderer
