#include "photo/PreviewRenderer.h"

#include "photo/PhotoFile.h"
#include "photo/PhotoLibraries.h"
#include "photo/ScratchBuffer.h"

#include <QFile>
#include <QImageReader>
#include <QBuffer>
#include <QTransform>

#include <libraw/libraw.h>
#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace tavelin::PreviewRenderer {
namespace {

// Larger decodes are refused: a damaged header can claim 65535 × 65535 pixels, and even the
// smallest DCT scale of that would need a quarter of a gigabyte.
constexpr std::int64_t kMaxDecodedPixels = 64LL * 1024 * 1024;
// Photo files beyond this are not read into memory (no camera writes such JPEGs).
constexpr qint64 kMaxJpegFileBytes = 512LL * 1024 * 1024;
// The largest frame a JPEG may declare. No camera writes more than about 200 megapixels, and a
// header that claims more is a lie: libjpeg-turbo sizes its buffers by the declared frame, so a
// few kilobytes could otherwise cost seconds and gigabytes. Progressive frames are held whole as
// coefficients (about 3 bytes a pixel), hence their lower ceiling.
constexpr std::int64_t kMaxJpegFramePixels = 250'000'000;
constexpr std::int64_t kMaxProgressiveJpegFramePixels = 100'000'000;
// A thread keeps its read and decode buffers between previews up to this size, so that a photo
// costs no fresh pages; a larger buffer (a panorama) is given back after use.
constexpr qsizetype kMaxKeptBufferBytes = 64LL * 1024 * 1024;

constexpr TJPF kRgb32PixelFormat = (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) ? TJPF_BGRX : TJPF_XRGB;

struct TjDecompressor {
    tjhandle handle = tjInitDecompress();
    ~TjDecompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

// What a render thread keeps from one preview to the next: the photo's bytes and the decoded
// pixels before scaling. Render threads are the decode slots' threads, so there are as many sets
// as slots.
struct ThreadBuffers {
    ScratchBuffer fileBytes;
    ScratchBuffer pixels;

    static ThreadBuffers& local()
    {
        thread_local ThreadBuffers buffers;
        return buffers;
    }
};

// Calls visit(marker, body, length) for each marker segment of JPEG bytes that carries a length,
// up to the start of the image data or until visit returns false.
template <typename Visit>
void walkJpegSegments(const QByteArray& bytes, Visit visit)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return;
        const uchar marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return;  // image data begins: metadata and frame header come before it
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        const size_t end = at + 2 + length;
        if (length < 2 || end > size)
            return;
        if (!visit(marker, data + at + 4, end - at - 4))
            return;
        at = end;
    }
}

// Whether the first frame header of JPEG bytes is a progressive one (SOF2, SOF6, SOF10, SOF14).
bool jpegIsProgressive(const QByteArray& bytes)
{
    bool progressive = false;
    walkJpegSegments(bytes, [&](uchar marker, const uchar*, size_t) {
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        return !frame;
    });
    return progressive;
}

int longerSide(const QImage& image) { return std::max(image.width(), image.height()); }

// Scales down (never up) so that the longer side is at most maxPixelSize, as 32-bit RGB.
QImage fitInto(QImage image, int maxPixelSize)
{
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (longerSide(image) > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// LibRaw's flip value as the EXIF orientation it stands for.
int orientationFromFlip(int flip)
{
    static constexpr int table[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return table[flip & 7];
}

int tiffOrientation(const uchar* tiff, size_t size)
{
    if (size < 8)
        return 0;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!little && !big)
        return 0;
    auto u16 = [&](size_t at) -> unsigned {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8 : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> size_t {
        return little ? size_t(u16(at)) | size_t(u16(at + 2)) << 16 : size_t(u16(at)) << 16 | size_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return 0;
    const size_t ifd = u32(4);
    if (ifd > size - 2)
        return 0;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + size_t(12) * i;
        if (entry + 12 > size)
            break;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 0;
}

QImage imageFromProcessed(const libraw_processed_image_t* processed)
{
    if (!processed || processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8)
        return {};
    const int width = processed->width;
    const int height = processed->height;
    const int colors = processed->colors;
    if (width <= 0 || height <= 0 || (colors != 3 && colors != 1))
        return {};
    if (std::uint64_t(width) * height * colors > processed->data_size)
        return {};
    if (std::int64_t(width) * height > kMaxDecodedPixels)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const uchar* source = processed->data;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, source += colors)
            line[x] = colors == 3 ? qRgb(source[0], source[1], source[2]) : qRgb(source[0], source[0], source[0]);
    }
    return image;
}

struct ProcessedImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageDeleter>;

// The largest JPEG preview exiv2 lists, upright; none when it is smaller than minLongSide.
std::optional<QImage> exiv2Preview(const PhotoFile& file, int maxPixelSize, int minLongSide)
{
    try {
        auto image = openPhotoMetadata(file);
        if (!image.get())
            return std::nullopt;
        Exiv2::PreviewManager manager(*image);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        const Exiv2::PreviewProperties* best = nullptr;
        for (const auto& properties : list) {
            if (properties.mimeType_ != "image/jpeg")
                continue;
            if (!best || std::uint64_t(properties.width_) * properties.height_ > std::uint64_t(best->width_) * best->height_)
                best = &properties;
        }
        if (!best || int(std::max(best->width_, best->height_)) < minLongSide)
            return std::nullopt;
        const Exiv2::PreviewImage preview = manager.getPreviewImage(*best);
        const QByteArray bytes(reinterpret_cast<const char*>(preview.pData()), int(preview.size()));
        std::optional<QImage> decoded = decodeScaledJpeg(bytes, maxPixelSize);
        if (!decoded || longerSide(*decoded) < std::min(minLongSide, maxPixelSize))
            return std::nullopt;
        int orientation = 1;
        const Exiv2::ExifData& exif = image->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (found != exif.end() && found->count() > 0) {
#if EXIV2_TEST_VERSION(0, 28, 0)
            const std::int64_t value = found->toInt64();
#else
            const long value = found->toLong();
#endif
            if (value >= 1 && value <= 8)
                orientation = int(value);
        }
        return applyOrientation(*decoded, orientation);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QImage> renderRaw(const PhotoFile& file, int maxPixelSize, const std::stop_token& stop)
{
    auto raw = std::make_unique<LibRaw>();  // about 750 KB: never on the stack
    std::stop_callback cancel(stop, [engine = raw.get()] { engine->setCancelFlag(); });

    const bool opened = raw->open_file(file.libraryPath().c_str()) == LIBRAW_SUCCESS;
    const int sensorLongSide = opened ? std::max<int>(raw->imgdata.sizes.width, raw->imgdata.sizes.height) : 0;
    // An embedded preview must be as large as the box, or as the sensor image when that is
    // smaller: a camera's 160-pixel thumbnail is no preview to judge a photo by. When LibRaw
    // cannot tell the sensor size, whatever preview exists is the best there is.
    const int minLongSide = sensorLongSide > 0 ? std::min(maxPixelSize, sensorLongSide) : 0;
    auto usable = [&](const std::optional<QImage>& image) { return image && !image->isNull() && longerSide(*image) >= minLongSide; };

    if (opened) {
        const auto& thumbnail = raw->imgdata.thumbnail;
        const bool declaredLargeEnough = std::max<int>(thumbnail.twidth, thumbnail.theight) >= minLongSide
                                         || (thumbnail.twidth == 0 && thumbnail.theight == 0);
        // The thumbnail's format is known only once it is unpacked.
        if (declaredLargeEnough && !stop.stop_requested() && raw->unpack_thumb() == LIBRAW_SUCCESS) {
            std::optional<QImage> image;
            if (thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG && thumbnail.thumb && thumbnail.tlength > 0) {
                image = decodeScaledJpeg(QByteArray::fromRawData(thumbnail.thumb, int(thumbnail.tlength)), maxPixelSize);
            } else if (thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP) {
                int error = 0;
                ProcessedImage memory(raw->dcraw_make_mem_thumb(&error));
                QImage bitmap = imageFromProcessed(memory.get());
                if (!bitmap.isNull())
                    image = fitInto(std::move(bitmap), maxPixelSize);
            }
            if (usable(image))
                return applyOrientation(*image, orientationFromFlip(raw->imgdata.sizes.flip));
        }
    }
    if (stop.stop_requested())
        return std::nullopt;

    if (std::optional<QImage> preview = exiv2Preview(file, maxPixelSize, minLongSide))
        return preview;
    if (!opened || stop.stop_requested())
        return std::nullopt;

    // No usable preview: decode the sensor data, at half size when that still covers the box.
    auto& params = raw->imgdata.params;
    params.half_size = sensorLongSide >= 2 * maxPixelSize ? 1 : 0;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    if (raw->unpack() != LIBRAW_SUCCESS || stop.stop_requested())
        return std::nullopt;
    if (raw->dcraw_process() != LIBRAW_SUCCESS || stop.stop_requested())
        return std::nullopt;
    int error = 0;
    ProcessedImage memory(raw->dcraw_make_mem_image(&error));
    QImage image = imageFromProcessed(memory.get());
    if (image.isNull())
        return std::nullopt;
    return fitInto(std::move(image), maxPixelSize);  // LibRaw has already turned it upright
}

// Any other image format Qt reads, recognised by content: a PNG or TIFF saved under a photo's
// name. The same pixel limit as every other decode; Qt turns it upright by its own tags.
std::optional<QImage> renderOtherFormat(const PhotoFile& file, int maxPixelSize)
{
    QFile device;
    if (!device.open(file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !device.seek(0))
        return std::nullopt;
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    // The JPEG path has had its say; Qt's JPEG reader would only retry what it refused.
    if (reader.format().isEmpty() || reader.format() == "jpeg")
        return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid() && std::int64_t(size.width()) * size.height() > kMaxDecodedPixels)
        return std::nullopt;
    reader.setAllocationLimit(int(kMaxDecodedPixels * 4 / (1024 * 1024)));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull() || std::int64_t(image.width()) * image.height() > kMaxDecodedPixels)
        return std::nullopt;
    return fitInto(std::move(image), maxPixelSize);
}

}  // namespace

int jpegOrientation(const QByteArray& bytes)
{
    int orientation = 1;
    walkJpegSegments(bytes, [&](uchar marker, const uchar* body, size_t length) {
        if (marker == 0xE1 && length >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            if (const int found = tiffOrientation(body + 6, length - 6)) {
                orientation = found;
                return false;
            }
        }
        return true;
    });
    return orientation;
}

QImage applyOrientation(const QImage& image, int orientation)
{
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

std::optional<QImage> decodeScaledJpeg(const QByteArray& bytes, int maxPixelSize)
{
    if (maxPixelSize <= 0 || bytes.size() < 4)
        return std::nullopt;
    TjDecompressor decompressor;
    if (!decompressor.handle)
        return std::nullopt;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0)
        return std::nullopt;
    const std::int64_t framePixels = std::int64_t(width) * height;
    if (framePixels > kMaxJpegFramePixels || (framePixels > kMaxProgressiveJpegFramePixels && jpegIsProgressive(bytes)))
        return std::nullopt;

    // The smallest DCT scale whose result still covers the box; only 1/8, 1/4, 1/2 and 1/1
    // have the fast SIMD paths.
    const int target = std::min(maxPixelSize, std::max(width, height));
    tjscalingfactor factor{1, 1};
    for (int denominator : {8, 4, 2}) {
        const tjscalingfactor candidate{1, denominator};
        if (std::max(TJSCALED(width, candidate), TJSCALED(height, candidate)) >= target) {
            factor = candidate;
            break;
        }
    }
    const int scaledWidth = TJSCALED(width, factor);
    const int scaledHeight = TJSCALED(height, factor);
    if (std::int64_t(scaledWidth) * scaledHeight > kMaxDecodedPixels)
        return std::nullopt;

    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        // TurboJPEG cannot convert these to RGB; Qt's reader can, with the same DCT scaling.
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(false);
        reader.setScaledSize(QSize(scaledWidth, scaledHeight));
        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        return fitInto(std::move(image), maxPixelSize);
    }

    // Decoded into the thread's kept pixel buffer; the scaled (or copied) result owns its own.
    ScratchBuffer& pixels = ThreadBuffers::local().pixels;
    const int stride = scaledWidth * 4;
    uchar* const decodedPixels = pixels.reserve(size_t(stride) * size_t(scaledHeight));
    if (!decodedPixels)
        return std::nullopt;
    std::optional<QImage> result;
    // A progressive file with an absurd number of scans is refused rather than decoded for ever.
    if (tjDecompress2(decompressor.handle, data, size, decodedPixels, scaledWidth, stride, scaledHeight, kRgb32PixelFormat,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE | TJFLAG_LIMITSCANS)
            == 0
        || tjGetErrorCode(decompressor.handle) == TJERR_WARNING) {
        const QImage decoded(decodedPixels, scaledWidth, scaledHeight, stride, QImage::Format_RGB32);
        result = longerSide(decoded) > maxPixelSize ? fitInto(decoded, maxPixelSize) : decoded.copy();
    }
    pixels.trim(size_t(kMaxKeptBufferBytes));
    return result;
}

std::optional<PreviewPayload> render(const QString& path, int maxPixelSize, std::stop_token stop)
{
    if (maxPixelSize <= 0 || stop.stop_requested())
        return std::nullopt;
    PhotoLibraries::initialize();
    try {
        const std::optional<PhotoFile> file = PhotoFile::open(path);
        if (!file)
            return std::nullopt;
        const QByteArray head = file->head(3);
        std::optional<QImage> image;
        if (head.size() == 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 && uchar(head[2]) == 0xFF) {
            if (file->size() > kMaxJpegFileBytes)
                return std::nullopt;
            ScratchBuffer& buffer = ThreadBuffers::local().fileBytes;
            char* const data = reinterpret_cast<char*>(buffer.reserve(size_t(file->size())));
            const qint64 read = data ? file->readFromStart(data, file->size()) : -1;
            if (read > 0) {
                const QByteArray bytes = QByteArray::fromRawData(data, qsizetype(read));
                image = decodeScaledJpeg(bytes, maxPixelSize);
                if (image)
                    image = applyOrientation(*image, jpegOrientation(bytes));
            }
            buffer.trim(size_t(kMaxKeptBufferBytes));
        } else {
            image = renderRaw(*file, maxPixelSize, stop);
            if ((!image || image->isNull()) && !stop.stop_requested())
                image = renderOtherFormat(*file, maxPixelSize);
        }
        // A finished image is returned even when a stop came too late to save any work.
        if (!image || image->isNull())
            return std::nullopt;
        if (image->format() != QImage::Format_RGB32)
            image = image->convertToFormat(QImage::Format_RGB32);
        return PreviewPayload::fromImage(std::move(*image));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tavelin::PreviewRenderer
