/*
 * Builds images and file contents in memory; callers write the returned bytes where they need
 * them. photoLikeImage makes pixels, encodeJpeg compresses them, and the TIFF helpers append
 * values and IFDs to one growing byte array whose positions are the offsets stored in it. Data
 * must therefore be appended before the IFD that points at it, and setFirstIfd fills in the header
 * last. withExif and makeDng both work in this order, and withExif then wraps the result in a JPEG
 * segment.
 */
#pragma once

// Photo fixtures made by code: photo-like images, JPEGs with an EXIF orientation and thumbnail,
// and minimal DNG files (a small RGB thumbnail in IFD0, a 16-bit CFA raw image and an optional
// JPEG preview in sub-IFDs; IFD0 holds a 160×120 green RGB thumbnail) that LibRaw and exiv2 both read. Header-only, so that the benchmarks
// can make the same inputs.

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::fixtures {

// A deterministic image with gradients, texture and noise, so that JPEG encoding and decoding
// cost what they cost on a photo. With `marker`, the top-left eighth is pure red.
inline QImage photoLikeImage(int width, int height, std::uint32_t seed = 1, bool marker = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The multiplication spreads small seeds over all 32 bits, and the + 1 keeps seed 0 from
    // giving state 0, which the xorshift steps below would never leave.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int base = 60 + 120 * y / std::max(1, height);
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state & 31) - 16;
            const int texture = ((x / 7 + y / 5) & 3) * 12 + ((x * 3 + y) / 29 & 1) * 25;
            const int r = std::clamp(base + texture + noise, 0, 255);
            const int g = std::clamp(40 + 150 * x / std::max(1, width) + noise, 0, 255);
            const int b = std::clamp(200 - base / 2 + texture / 2 + noise, 0, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    if (marker) {
        // Painted over the finished image, so all other pixels are the same with and without a
        // marker; a width of 300 gives 37 columns, and tiny images still get one pixel.
        const int mw = std::max(1, width / 8), mh = std::max(1, height / 8);
        for (int y = 0; y < mh; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), mw, qRgb(255, 0, 0));
    }
    return image;
}

// flags are TurboJPEG's (TJFLAG_PROGRESSIVE for a progressive file).
inline QByteArray encodeJpeg(const QImage& source, int quality = 90, int flags = 0)
{
    // Fixes the memory layout: on a little-endian machine RGB32 lies as blue, green, red and a
    // filler byte, which is what TJPF_BGRX reads.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    tjhandle handle = tjInitCompress();
    // Left null so that TurboJPEG allocates it, which is why tjFree has to release it; if
    // compression fails, the returned array is empty.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    QByteArray bytes;
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(), TJPF_BGRX, &buffer,
                    &length, TJSAMP_420, quality, flags)
        == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(length));
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

// ---- a little-endian TIFF writer -------------------------------------------------------------

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
    // Counts values, not bytes: three SHORTs have count 3 and 6 bytes of value.
    std::uint32_t count;
    QByteArray value;
};

inline void put16(QByteArray& out, std::uint32_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8 & 0xFF));
}
inline void put32(QByteArray& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline TiffEntry shorts(std::uint16_t tag, std::vector<std::uint32_t> values)
{
    QByteArray v;
    for (auto x : values)
        put16(v, x);
    return {tag, 3, std::uint32_t(values.size()), v};
}
inline TiffEntry longs(std::uint16_t tag, std::vector<std::uint32_t> values)
{
    QByteArray v;
    for (auto x : values)
        put32(v, x);
    return {tag, 4, std::uint32_t(values.size()), v};
}
inline TiffEntry bytes(std::uint16_t tag, std::vector<std::uint8_t> values)
{
    QByteArray v;
    for (auto x : values)
        v.append(char(x));
    return {tag, 1, std::uint32_t(values.size()), v};
}
inline TiffEntry ascii(std::uint16_t tag, const std::string& text)
{
    // Takes in the closing NUL, which TIFF counts as part of an ASCII value: "Tavelin" has count
    // 8.
    QByteArray v(text.c_str(), qsizetype(text.size() + 1));
    return {tag, 2, std::uint32_t(v.size()), v};
}
inline TiffEntry rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<int, int>> values)
{
    QByteArray v;
    for (auto [n, d] : values) {
        // A negative number keeps its two's complement bits in the cast, as SRATIONAL stores it.
        put32(v, std::uint32_t(n));
        put32(v, std::uint32_t(d));
    }
    return {tag, type, std::uint32_t(values.size()), v};
}

// Appends an IFD (entries sorted, long values after it) and returns its offset.
inline std::uint32_t appendIfd(QByteArray& out, std::vector<TiffEntry> entries, std::uint32_t next = 0)
{
    // TIFF wants the tags of an IFD in ascending order; sorting here lets callers list them in any
    // order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    if (out.size() % 2)
        out.append('\0');
    const auto offset = std::uint32_t(out.size());
    // Where values too long for their entry will start: after the 2-byte entry count, 12 bytes per
    // entry and the 4-byte link to the next IFD. Three entries at offset 100 give 100 + 2 + 36 + 4
    // = 142.
    std::uint32_t extra = offset + 2 + 12 * std::uint32_t(entries.size()) + 4;
    QByteArray ifd, tail;
    put16(ifd, std::uint32_t(entries.size()));
    for (const auto& e : entries) {
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        // Up to 4 bytes sit in the entry in place of an offset, padded with zeros: two SHORTs fit,
        // three go to the tail.
        if (e.value.size() <= 4) {
            QByteArray inlineValue = e.value;
            inlineValue.resize(4, '\0');
            ifd.append(inlineValue);
        } else {
            put32(ifd, extra + std::uint32_t(tail.size()));
            tail.append(e.value);
            if (tail.size() % 2)
                tail.append('\0');
        }
    }
    put32(ifd, next);
    out.append(ifd).append(tail);
    return offset;
}

inline QByteArray tiffHeader()
{
    QByteArray out("II");
    put16(out, 42);
    put32(out, 0);  // patched with the first IFD's offset
    return out;
}
inline void setFirstIfd(QByteArray& out, std::uint32_t offset)
{
    QByteArray v;
    put32(v, offset);
    // Overwrites bytes 4 to 7 without changing the length, so offsets already stored stay right.
    out.replace(4, 4, v);
}

// ---- JPEG with EXIF -----------------------------------------------------------------------------

// Inserts an EXIF APP1 segment after the SOI: IFD0 with the orientation (0 = no tag) and, when
// given, IFD1 with an embedded JPEG thumbnail.
inline QByteArray withExif(const QByteArray& jpeg, int orientation, const QByteArray& thumbnail = {})
{
    QByteArray tiff = tiffHeader();
    std::uint32_t ifd1 = 0;
    if (!thumbnail.isEmpty()) {
        // Counted from the TIFF header, not from the start of the JPEG; the thumbnail comes right
        // after the 8-byte header.
        const auto thumbOffset = std::uint32_t(tiff.size());
        tiff.append(thumbnail);
        // IFD1 is written before IFD0, because IFD0 ends with a link to it; without a thumbnail
        // the link stays 0 and ends the chain.
        ifd1 = appendIfd(tiff, {shorts(0x0103, {6}), longs(0x0201, {thumbOffset}), longs(0x0202, {std::uint32_t(thumbnail.size())})});
    }
    std::vector<TiffEntry> ifd0{ascii(0x010F, "Tavelin")};
    if (orientation > 0)
        ifd0.push_back(shorts(0x0112, {std::uint32_t(orientation)}));
    setFirstIfd(tiff, appendIfd(tiff, ifd0, ifd1));

    QByteArray segment("\xFF\xE1", 2);
    // Counts itself, the 6 identifier bytes and the TIFF data, but not the marker. JPEG stores it
    // high byte first in 16 bits, so a thumbnail has to be small enough to keep the sum within
    // 65535.
    const auto length = std::uint32_t(2 + 6 + tiff.size());
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(QByteArray("Exif\0\0", 6)).append(tiff);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Pure green, while photoLikeImage never puts red below 44, so colour tells which of the two a
// reader returned.
inline QByteArray greenThumbnail() { return encodeJpeg([] { QImage t(160, 120, QImage::Format_RGB32); t.fill(qRgb(0, 255, 0)); return t; }(), 80); }

// ---- DNG ----------------------------------------------------------------------------------------

struct DngSpec {
    int rawWidth = 256;
    int rawHeight = 192;
    int orientation = 1;
    QByteArray previewJpeg;     // none: the file has only the small RGB thumbnail
    int previewWidth = 0;       // the declared size of the preview
    int previewHeight = 0;
};

inline QByteArray makeDng(const DngSpec& spec)
{
    QByteArray out = tiffHeader();

    const int tw = 160, th = 120;
    const auto thumbOffset = std::uint32_t(out.size());
    for (int i = 0; i < tw * th; ++i)
        out.append('\0').append(char(255)).append('\0');

    // The CFA mosaic (RGGB) of a photo-like image, 12 bits in 16-bit samples.
    if (out.size() % 2)
        out.append('\0');
    const auto rawOffset = std::uint32_t(out.size());
    const QImage scene = photoLikeImage(spec.rawWidth, spec.rawHeight, 7);
    for (int y = 0; y < spec.rawHeight; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(scene.constScanLine(y));
        for (int x = 0; x < spec.rawWidth; ++x) {
            const QRgb p = line[x];
            // Even rows alternate red and green, odd rows green and blue; each sample keeps one
            // channel of its pixel.
            const int value = (y % 2 == 0) ? (x % 2 == 0 ? qRed(p) : qGreen(p)) : (x % 2 == 0 ? qGreen(p) : qBlue(p));
            // Scales 8 bits to 12: 255 becomes 4080, just below the white level of 4095 in tag
            // 50717.
            put16(out, std::uint32_t(value * 16));
        }
    }
    const auto rawBytes = std::uint32_t(spec.rawWidth * spec.rawHeight * 2);

    std::uint32_t previewOffset = 0;
    if (!spec.previewJpeg.isEmpty()) {
        if (out.size() % 2)
            out.append('\0');
        previewOffset = std::uint32_t(out.size());
        out.append(spec.previewJpeg);
    }

    const auto rw = std::uint32_t(spec.rawWidth), rh = std::uint32_t(spec.rawHeight);
    std::vector<std::uint32_t> subIfds;
    // The raw image as one uncompressed strip; the pattern bytes 0, 1, 1, 2 mean red, green,
    // green, blue and must match the mosaic written above.
    subIfds.push_back(appendIfd(out, {longs(254, {0}), longs(256, {rw}), longs(257, {rh}), shorts(258, {16}), shorts(259, {1}),
                                      shorts(262, {32803}), longs(273, {rawOffset}), shorts(277, {1}), longs(278, {rh}),
                                      longs(279, {rawBytes}), shorts(284, {1}), shorts(33421, {2, 2}),
                                      bytes(33422, {0, 1, 1, 2}), longs(50717, {4095})}));
    if (!spec.previewJpeg.isEmpty()) {
        const auto pw = std::uint32_t(spec.previewWidth), ph = std::uint32_t(spec.previewHeight);
        subIfds.push_back(appendIfd(out, {longs(254, {1}), longs(256, {pw}), longs(257, {ph}), shorts(258, {8, 8, 8}),
                                          shorts(259, {7}), shorts(262, {6}), longs(273, {previewOffset}), shorts(277, {3}),
                                          longs(278, {ph}), longs(279, {std::uint32_t(spec.previewJpeg.size())}),
                                          shorts(284, {1})}));
    }

    // Comes last, because tag 330 holds the sub-IFDs' offsets: one fits into the entry, two go to
    // the tail.
    std::vector<TiffEntry> ifd0{longs(254, {1}), longs(256, {std::uint32_t(tw)}), longs(257, {std::uint32_t(th)}),
                                shorts(258, {8, 8, 8}), shorts(259, {1}), shorts(262, {2}), ascii(271, "Tavelin"),
                                ascii(272, "Testkamera"), longs(273, {thumbOffset}), shorts(274, {std::uint32_t(spec.orientation)}),
                                shorts(277, {3}), longs(278, {std::uint32_t(th)}), longs(279, {std::uint32_t(tw * th * 3)}),
                                shorts(284, {1}), longs(330, subIfds), bytes(50706, {1, 4, 0, 0}),
                                ascii(50708, "Tavelin Testkamera"),
                                rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
                                rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}}), shorts(50778, {21})};
    setFirstIfd(out, appendIfd(out, ifd0));
    return out;
}

}  // namespace tavelin::fixtures
