#pragma once

// Small camera-like files made at run time, for the capture-date tests and benchmarks:
//   - tinyJpeg(): a plain JPEG without metadata;
//   - writeExifTags(): sets EXIF/TIFF tags on an existing file through exiv2;
//   - minimalDng(): a DNG as a camera writes it, reduced to what LibRaw and exiv2 need: IFD0 is
//     the JPEG preview (NewSubFileType 1, Orientation, DateTime, DNGVersion 1.4, an identity
//     ColorMatrix1), one SubIFD holds a tiny uncompressed 16-bit RGGB sensor image, and an EXIF
//     IFD holds DateTimeOriginal and DateTimeDigitized.
// Header-only so the benchmarks can use it without the test support library.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavelin::test {

inline QByteArray tinyJpeg(int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// Sets each tag ("Exif.Photo.DateTimeOriginal" …) to an ASCII value, keeping the others.
inline void writeExifTags(const QString& path, const QList<QPair<QString, QString>>& tags)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : tags) {
        Exiv2::AsciiValue text(value.toStdString());
        exif[key.toStdString()].setValue(&text);
    }
    image->writeMetadata();
}

struct DngDates {
    std::optional<QByteArray> dateTimeOriginal;   // EXIF IFD
    std::optional<QByteArray> dateTimeDigitized;  // EXIF IFD
    std::optional<QByteArray> dateTime;           // IFD0
};

namespace detail {

class TiffIfd {
public:
    void add(uint16_t tag, uint16_t type, uint32_t count, QByteArray data)
    {
        m_entries.push_back({tag, type, count, std::move(data)});
    }
    void addShort(uint16_t tag, std::initializer_list<uint16_t> values)
    {
        QByteArray data;
        for (uint16_t v : values)
            appendLe(data, v, 2);
        add(tag, 3, uint32_t(values.size()), data);
    }
    void addLong(uint16_t tag, uint32_t value)
    {
        QByteArray data;
        appendLe(data, value, 4);
        add(tag, 4, 1, data);
    }
    void addAscii(uint16_t tag, const QByteArray& text)
    {
        add(tag, 2, uint32_t(text.size() + 1), text + '\0');
    }
    // Bytes of the IFD itself plus the values that do not fit in an entry.
    uint32_t size() const
    {
        uint32_t total = 2 + 12 * uint32_t(m_entries.size()) + 4;
        for (const auto& e : m_entries)
            if (e.data.size() > 4)
                total += uint32_t(e.data.size() + (e.data.size() & 1));
        return total;
    }
    // Serialises at file offset `offset` (entries sorted by tag, no next IFD).
    QByteArray bytes(uint32_t offset) const
    {
        std::vector<Entry> sorted = m_entries;
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        QByteArray ifd, extra;
        const uint32_t extraStart = offset + 2 + 12 * uint32_t(sorted.size()) + 4;
        appendLe(ifd, sorted.size(), 2);
        for (const auto& e : sorted) {
            appendLe(ifd, e.tag, 2);
            appendLe(ifd, e.type, 2);
            appendLe(ifd, e.count, 4);
            if (e.data.size() <= 4) {
                ifd += e.data + QByteArray(4 - e.data.size(), '\0');
            } else {
                appendLe(ifd, extraStart + uint32_t(extra.size()), 4);
                extra += e.data;
                if (e.data.size() & 1)
                    extra += '\0';
            }
        }
        appendLe(ifd, 0, 4);
        return ifd + extra;
    }
    static void appendLe(QByteArray& out, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xff);
    }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        QByteArray data;
    };
    std::vector<Entry> m_entries;
};

}  // namespace detail

inline QByteArray minimalDng(const DngDates& dates, const QByteArray& previewJpeg, int previewWidth, int previewHeight,
                             int orientation = 1)
{
    using detail::TiffIfd;
    constexpr uint32_t rawWidth = 64, rawHeight = 48;
    QByteArray raw;
    for (uint32_t i = 0; i < rawWidth * rawHeight; ++i)
        TiffIfd::appendLe(raw, 512 + (i * 37) % 2048, 2);

    // Offsets are fixed by sizes alone, so the layout is computed first and filled in after.
    auto buildIfd0 = [&](uint32_t previewOffset, uint32_t subIfdOffset, uint32_t exifOffset) {
        TiffIfd ifd;
        ifd.addLong(254, 1);  // NewSubFileType: reduced-resolution preview
        ifd.addLong(256, uint32_t(previewWidth));
        ifd.addLong(257, uint32_t(previewHeight));
        ifd.addShort(258, {8, 8, 8});
        ifd.addShort(259, {7});    // JPEG
        ifd.addShort(262, {6});    // YCbCr
        ifd.addAscii(271, "Tavelin");
        ifd.addAscii(272, "Fixture");
        ifd.addLong(273, previewOffset);
        ifd.addShort(274, {uint16_t(orientation)});
        ifd.addShort(277, {3});
        ifd.addLong(278, uint32_t(previewHeight));
        ifd.addLong(279, uint32_t(previewJpeg.size()));
        if (dates.dateTime)
            ifd.addAscii(306, *dates.dateTime);
        ifd.addLong(330, subIfdOffset);
        ifd.addLong(34665, exifOffset);
        ifd.add(50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4));  // DNGVersion 1.4
        ifd.addAscii(50708, "Tavelin Fixture");
        QByteArray matrix;
        for (int i = 0; i < 9; ++i) {
            TiffIfd::appendLe(matrix, (i % 4 == 0) ? 1 : 0, 4);
            TiffIfd::appendLe(matrix, 1, 4);
        }
        ifd.add(50721, 10, 9, matrix);  // ColorMatrix1: identity
        ifd.addShort(50778, {21});       // CalibrationIlluminant1: D65
        return ifd;
    };
    auto buildSubIfd = [&](uint32_t rawOffset) {
        TiffIfd ifd;
        ifd.addLong(254, 0);
        ifd.addLong(256, rawWidth);
        ifd.addLong(257, rawHeight);
        ifd.addShort(258, {16});
        ifd.addShort(259, {1});
        ifd.addShort(262, {32803});  // CFA
        ifd.addLong(273, rawOffset);
        ifd.addShort(277, {1});
        ifd.addLong(278, rawHeight);
        ifd.addLong(279, uint32_t(raw.size()));
        ifd.addShort(33421, {2, 2});
        ifd.add(33422, 1, 4, QByteArray("\x00\x01\x01\x02", 4));  // RGGB
        ifd.addLong(50717, 4095);                                 // WhiteLevel
        return ifd;
    };
    auto buildExif = [&] {
        TiffIfd ifd;
        if (dates.dateTimeOriginal)
            ifd.addAscii(36867, *dates.dateTimeOriginal);
        if (dates.dateTimeDigitized)
            ifd.addAscii(36868, *dates.dateTimeDigitized);
        if (!dates.dateTimeOriginal && !dates.dateTimeDigitized)
            ifd.add(36864, 7, 4, "0231");  // ExifVersion, so the IFD is never empty
        return ifd;
    };

    const uint32_t ifd0Offset = 8;
    const uint32_t subIfdOffset = ifd0Offset + buildIfd0(0, 0, 0).size();
    const uint32_t exifOffset = subIfdOffset + buildSubIfd(0).size();
    const uint32_t previewOffset = exifOffset + buildExif().size();
    const uint32_t rawOffset = previewOffset + uint32_t(previewJpeg.size()) + (previewJpeg.size() & 1);

    QByteArray file("II*\0", 4);
    TiffIfd::appendLe(file, ifd0Offset, 4);
    file += buildIfd0(previewOffset, subIfdOffset, exifOffset).bytes(ifd0Offset);
    file += buildSubIfd(rawOffset).bytes(subIfdOffset);
    file += buildExif().bytes(exifOffset);
    file += previewJpeg;
    if (previewJpeg.size() & 1)
        file += '\0';
    file += raw;
    return file;
}

}  // namespace tavelin::test
