/*
 * Generates photo files in a scratch folder, renders them with PreviewRenderer::render into a box
 * of a given pixel size, and checks the picture that comes back. Orientation is judged by a red
 * marker near one corner together with the width and height. Colour tells where a picture came
 * from: green stands for an embedded thumbnail, orange for an embedded RAW preview. Other tests
 * pass unreadable or damaged input, where an empty result is required or at least accepted.
 */
#include "photo/PreviewRenderer.h"

#include "preview_fixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <random>

using namespace tavelin;
using tavelin::test::ScratchDir;

namespace {

enum class Corner { topLeft, topRight, bottomRight, bottomLeft };

// The limits leave room for the colour drift of JPEG compression and scaling, yet no pixel can
// count as both red and green.
bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }
bool isGreen(QRgb pixel) { return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60; }

// Where the red marker lies in an image (the corner whose inset pixel is red), if exactly one.
std::optional<Corner> redCorner(const QImage& image)
{
    // Sampling 1/32 inside the edge avoids border pixels blended by scaling. At 400×300 the insets
    // are 12 and 9, so the far corner is read at (387, 290). The minimum of 1 serves images under
    // 32 pixels; a side of 1 would put the far sample at -1, so both sides must be at least 2.
    const int dx = std::max(1, image.width() / 32), dy = std::max(1, image.height() / 32);
    const int right = image.width() - 1 - dx, bottom = image.height() - 1 - dy;
    std::vector<Corner> found;
    if (isRed(image.pixel(dx, dy)))
        found.push_back(Corner::topLeft);
    if (isRed(image.pixel(right, dy)))
        found.push_back(Corner::topRight);
    if (isRed(image.pixel(right, bottom)))
        found.push_back(Corner::bottomRight);
    if (isRed(image.pixel(dx, bottom)))
        found.push_back(Corner::bottomLeft);
    // No marker and several markers both give an empty optional, which equals no Corner, so the
    // caller's comparison fails in either case.
    if (found.size() != 1)
        return std::nullopt;
    return found.front();
}

// Expected result for one EXIF orientation value. The marker alone cannot tell 1 from 5, as both
// leave it at the top left, but each pairing of shape and corner occurs once in the table, so the
// two checks together identify all eight values.
struct OrientationCase {
    int orientation;
    // True for 5 to 8, which swap width and height.
    bool portrait;
    Corner marker;
};

// The stored image is landscape with the marker at its top left; this is where an upright
// rendering must put it.
const OrientationCase orientationCases[] = {
    {1, false, Corner::topLeft},  {2, false, Corner::topRight}, {3, false, Corner::bottomRight}, {4, false, Corner::bottomLeft},
    {5, true, Corner::topLeft},   {6, true, Corner::topRight},  {7, true, Corner::bottomRight},  {8, true, Corner::bottomLeft},
};

}  // namespace

// The 400×300 source is smaller than the 2048 box, so the expected sizes are the stored ones, with
// the sides swapped for orientations 5 to 8.
TEST(PreviewRenderer, JpegIsTurnedUprightForEveryOrientationAndNeverUpscaled)
{
    ScratchDir dir;
    // Encoded once, so the cases differ only in the orientation tag that withExif adds.
    const QByteArray plain = fixtures::encodeJpeg(fixtures::photoLikeImage(400, 300, 3, true));
    for (const auto& c : orientationCases) {
        SCOPED_TRACE(c.orientation);
        const QString path = dir.write(QStringLiteral("o%1.jpg").arg(c.orientation), fixtures::withExif(plain, c.orientation));
        const auto payload = PreviewRenderer::render(path, 2048);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->image.size(), c.portrait ? QSize(300, 400) : QSize(400, 300));
        EXPECT_EQ(redCorner(payload->image), c.marker);
        // Four bytes per pixel, here 400 × 300 × 4 = 480000. The cast comes before the
        // multiplication so that the product is formed in 64 bits.
        EXPECT_EQ(payload->memoryCost, std::int64_t(payload->image.width()) * payload->image.height() * 4);
    }
}

TEST(PreviewRenderer, RawEmbeddedPreviewTakesTheFilesOrientation)
{
    // The embedded JPEG carries its own orientation 3, which must be ignored: the RAW's counts.
    ScratchDir dir;
    // If this tag were applied as well, the marker for file orientation 1 would land at the bottom
    // right instead of the top left.
    const QByteArray preview = fixtures::withExif(fixtures::encodeJpeg(fixtures::photoLikeImage(640, 480, 4, true)), 3);
    for (const auto& c : orientationCases) {
        SCOPED_TRACE(c.orientation);
        fixtures::DngSpec spec;
        spec.orientation = c.orientation;
        spec.previewJpeg = preview;
        spec.previewWidth = 640;
        spec.previewHeight = 480;
        const QString path = dir.write(QStringLiteral("o%1.dng").arg(c.orientation), fixtures::makeDng(spec));
        const auto payload = PreviewRenderer::render(path, 512);
        ASSERT_TRUE(payload);
        // 640×480 shrinks by 512/640 = 0.8 to 512×384, and the sides swap for orientations 5 to 8.
        EXPECT_EQ(payload->image.size(), c.portrait ? QSize(384, 512) : QSize(512, 384));
        EXPECT_EQ(redCorner(payload->image), c.marker);
    }
}

TEST(PreviewRenderer, LargeJpegIsDecodedFromTheMainImageNotTheTinyExifThumbnail)
{
    // A camera JPEG: 4000×3000 stored, orientation 6, a green 160×120 EXIF thumbnail.
    ScratchDir dir;
    // The thumbnail is green all over and has no red marker, so a picture made from it fails both
    // the centre check and the corner check below.
    const QByteArray jpeg = fixtures::withExif(fixtures::encodeJpeg(fixtures::photoLikeImage(4000, 3000, 5, true)), 6,
                                               fixtures::greenThumbnail());
    const QString path = dir.write(QStringLiteral("big_o6.jpg"), jpeg);
    const auto payload = PreviewRenderer::render(path, 2048);
    ASSERT_TRUE(payload);
    // Upright, the image is 3000×4000; the long side sets the scale 2048/4000 = 0.512, and 3000 ×
    // 0.512 = 1536.
    EXPECT_EQ(payload->image.size(), QSize(1536, 2048));
    EXPECT_FALSE(isGreen(payload->image.pixel(768, 1024)));
    EXPECT_EQ(redCorner(payload->image), Corner::topRight);
    EXPECT_EQ(payload->memoryCost, 1536LL * 2048 * 4);
}

// An embedded image is enough when its long side reaches the smaller of the box and the sensor's
// long side. In table order that means 1600 against 256 (used), 160 against 256 (not used), 160
// against 100 (used) and 320 against 512 (not used).
TEST(PreviewRenderer, EmbeddedRawPreviewIsUsedOnlyWhenLargeEnough)
{
    struct Case {
        const char* name;
        int rawWidth, rawHeight;
        int previewSide;  // 0: only the 160×120 green RGB thumbnail
        int maxPixelSize;
        QSize expected;
        bool fromPreview;  // the picture comes from the embedded image (orange preview, green thumbnail)
    };
    const Case cases[] = {
        // A preview larger than the sensor image still covers min(box, sensor): used as it is.
        {"preview larger than sensor", 256, 192, 1600, 2048, QSize(1600, 1200), true},
        // The 160-pixel thumbnail cannot fill a 2048 box from a 256-pixel sensor: decode the sensor.
        {"thumbnail below sensor size", 256, 192, 0, 2048, QSize(256, 192), false},
        // A small box is covered by the thumbnail: no sensor decode needed.
        {"thumbnail covers small box", 256, 192, 0, 100, QSize(100, 75), true},
        // A 320-pixel preview for a 512 box of a 1024-pixel sensor: too small, decode at half size.
        {"preview below box", 1024, 768, 320, 512, QSize(512, 384), false},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DngSpec spec;
        spec.rawWidth = c.rawWidth;
        spec.rawHeight = c.rawHeight;
        // With a side of 0 the preview fields stay at their defaults, which leaves the green
        // thumbnail as the only embedded picture.
        if (c.previewSide) {
            QImage orange(c.previewSide, c.previewSide * 3 / 4, QImage::Format_RGB32);
            orange.fill(qRgb(255, 128, 0));
            spec.previewJpeg = fixtures::encodeJpeg(orange);
            spec.previewWidth = orange.width();
            spec.previewHeight = orange.height();
        }
        const QString path = dir.write(QStringLiteral("%1.dng").arg(QString::fromLatin1(c.name).replace(' ', '_')),
                                       fixtures::makeDng(spec));
        const auto payload = PreviewRenderer::render(path, c.maxPixelSize);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->image.size(), c.expected);
        const QRgb centre = payload->image.pixel(payload->image.width() / 2, payload->image.height() / 2);
        // Accepts pure green or a range around the orange fill (255, 128, 0), wide enough for JPEG
        // drift. A picture decoded from the sensor data must match neither.
        const bool embedded = isGreen(centre) || (qRed(centre) > 220 && qGreen(centre) > 100 && qGreen(centre) < 160 && qBlue(centre) < 40);
        EXPECT_EQ(embedded, c.fromPreview) << std::hex << centre;
    }
}

// The short side must not reach 0: 20 × 1024/30000 is about 0.68 and still has to give 1 pixel.
// The 1×1 image must not grow, and 2000 × 2048/3000 = 1365.3 gives 1365.
TEST(PreviewRenderer, ExtremeShapesStayWithinTheBoxAndNeverVanish)
{
    ScratchDir dir;
    struct Case {
        QSize stored;
        int maxPixelSize;
        QSize expected;
    };
    const Case cases[] = {
        {QSize(1, 1), 2048, QSize(1, 1)},
        {QSize(30000, 20), 2048, QSize(2048, 1)},
        {QSize(20, 30000), 1024, QSize(1, 1024)},
        {QSize(3000, 2000), 2048, QSize(2048, 1365)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.width());
        const QString path = dir.write(QStringLiteral("s%1x%2.jpg").arg(c.stored.width()).arg(c.stored.height()),
                                       fixtures::encodeJpeg(fixtures::photoLikeImage(c.stored.width(), c.stored.height())));
        const auto payload = PreviewRenderer::render(path, c.maxPixelSize);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->image.size(), c.expected);
        EXPECT_EQ(payload->image.format(), QImage::Format_RGB32);
    }
}

// The 640×480 source scales by 256/640 = 0.4 to 256×192; the rotated TIFF must come out as 192×256
// with the marker moved to the top right.
TEST(PreviewRenderer, OtherImageFormatsUnderAPhotoNameAreReadByContent)
{
    // An export tool's mistake: a PNG or TIFF saved as ".jpg". The TIFF's orientation tag counts.
    struct Case {
        const char* format;
        QImageIOHandler::Transformations transformation;
        QSize expected;
        Corner marker;
    };
    const Case cases[] = {
        {"png", QImageIOHandler::TransformationNone, QSize(256, 192), Corner::topLeft},
        {"tiff", QImageIOHandler::TransformationNone, QSize(256, 192), Corner::topLeft},
        {"tiff", QImageIOHandler::TransformationRotate90, QSize(192, 256), Corner::topRight},
    };
    ScratchDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, c.format);
        // Must precede write(). For TIFF the writer stores this as an orientation tag and leaves
        // the pixels unturned, so the renderer has to do the turning.
        writer.setTransformation(c.transformation);
        ASSERT_TRUE(writer.write(fixtures::photoLikeImage(640, 480, 2, true)));
        // The counter keeps the names apart, since two rows share the format "tiff".
        const QString path = dir.write(QStringLiteral("export%1.jpg").arg(index++), buffer.data());
        const auto payload = PreviewRenderer::render(path, 256);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->image.size(), c.expected);
        EXPECT_EQ(redCorner(payload->image), c.marker);
    }
}

TEST(PreviewRenderer, UnreadableInputsGiveNoPreview)
{
    ScratchDir dir;
    const QByteArray dng = fixtures::makeDng({});
    struct Case {
        const char* name;
        QString path;
    };
    // The explicit length 6 in the JPEG row is needed because the bytes include a zero, at which a
    // plain C string would end.
    const Case cases[] = {
        {"missing file", dir.file(QStringLiteral("nope.jpg"))},
        {"zero bytes", dir.write(QStringLiteral("empty.jpg"))},
        {"text named CR2", dir.write(QStringLiteral("notes.CR2"), "Dies ist keine Rohdatei.\n")},
        {"JPEG header only", dir.write(QStringLiteral("soi.jpg"), QByteArray("\xFF\xD8\xFF\xE0\x00\x10", 6))},
        {"DNG cut to its header", dir.write(QStringLiteral("cut.dng"), dng.left(64))},
        {"a folder", dir.mkdir(QStringLiteral("folder.jpg"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PreviewRenderer::render(c.path, 2048));
    }
    // A complete JPEG, so the two refusals below come from the box of 0 and from the stop request,
    // not from the file's content.
    const QString good = dir.write(QStringLiteral("good.jpg"), fixtures::encodeJpeg(fixtures::photoLikeImage(64, 48)));
    EXPECT_FALSE(PreviewRenderer::render(good, 0));
    std::stop_source stopped;
    // Stopping before the call makes the result independent of timing; no second thread is needed.
    stopped.request_stop();
    EXPECT_FALSE(PreviewRenderer::render(good, 2048, stopped.get_token()));
}

// Each of the three originals yields 24 cuts and 24 altered copies, 144 files in all. An empty
// result is accepted; a picture must have a long side of at most 256 and a short side of at least
// 1.
TEST(PreviewRenderer, DamagedFilesNeverCrashAndStayBounded)
{
    // Cut at many offsets and flipped at random bytes; any result must still be a bounded image.
    ScratchDir dir;
    fixtures::DngSpec spec;
    spec.previewJpeg = fixtures::withExif(fixtures::encodeJpeg(fixtures::photoLikeImage(320, 240, 9)), 6);
    spec.previewWidth = 320;
    spec.previewHeight = 240;
    const QByteArray originals[] = {
        fixtures::withExif(fixtures::encodeJpeg(fixtures::photoLikeImage(320, 240, 8)), 8, fixtures::greenThumbnail()),
        fixtures::makeDng(spec),
        fixtures::makeDng({}),
    };
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(20240601);
    int index = 0;
    for (const QByteArray& original : originals) {
        std::vector<QByteArray> variants;
        // Keeps 1/25 to 24/25 of the bytes, so the complete file is never among the cuts.
        for (int i = 1; i <= 24; ++i)
            variants.push_back(original.left(qsizetype(original.size() * i / 25)));
        for (int i = 0; i < 24; ++i) {
            QByteArray flipped = original;
            // Up to eight bytes change: a position may be drawn twice, or a byte may receive the
            // value it already had.
            for (int k = 0; k < 8; ++k)
                flipped[qsizetype(random() % flipped.size())] = char(random() & 0xFF);
            variants.push_back(flipped);
        }
        for (const QByteArray& variant : variants) {
            // The type is read from the original, not the variant, because the damage may have hit
            // the "II" byte-order mark that starts a little-endian TIFF or DNG.
            const QString path = dir.write(QStringLiteral("v%1.%2").arg(index++).arg(original.startsWith("II") ? "dng" : "jpg"), variant);
            const auto payload = PreviewRenderer::render(path, 256);
            if (payload) {
                EXPECT_LE(std::max(payload->image.width(), payload->image.height()), 256);
                EXPECT_GE(std::min(payload->image.width(), payload->image.height()), 1);
            }
        }
    }
}

TEST(PreviewRenderer, RawUnknownToLibRawFallsBackToItsEmbeddedJpegPreview)
{
    // A TIFF-based RAW from a body LibRaw does not know: only exiv2 finds its JPEG preview (in
    // IFD1), and the file's orientation 6 still applies.
    QByteArray file = fixtures::tiffHeader();
    const QByteArray jpeg = fixtures::encodeJpeg(fixtures::photoLikeImage(1024, 768, 3, true));
    // Taken before the append, so that it is the position where the JPEG will begin; pixelOffset
    // works the same way.
    const auto jpegOffset = std::uint32_t(file.size());
    file.append(jpeg);
    const auto pixelOffset = std::uint32_t(file.size());
    file.append(QByteArray(16 * 12 * 3, '\x80'));
    using namespace fixtures;
    // IFD1 is written first because IFD0 must hold its offset as the link to the next directory.
    // Its entries give the JPEG's offset and byte count.
    const std::uint32_t ifd1 = appendIfd(file, {shorts(0x0103, {6}), longs(0x0201, {jpegOffset}), longs(0x0202, {std::uint32_t(jpeg.size())})});
    // IFD0 describes a 16×12 RGB strip of 576 bytes and carries orientation 6 in tag 274. The
    // header is pointed at it last, once its offset is known.
    setFirstIfd(file, appendIfd(file,
                                {longs(256, {16}), longs(257, {12}), shorts(258, {8, 8, 8}), shorts(259, {1}), shorts(262, {2}),
                                 ascii(271, "Nobody"), ascii(272, "Future Camera"), longs(273, {pixelOffset}), shorts(274, {6}),
                                 shorts(277, {3}), longs(278, {12}), longs(279, {16 * 12 * 3})},
                                ifd1));
    ScratchDir dir;
    const QString path = dir.write(QStringLiteral("future.NEF"), file);
    struct Case {
        int maxPixelSize;
        QSize expected;
    };
    // Upright, the preview is 768×1024: the 512 box halves it, and the 2048 box leaves it at full
    // size. The 16×12 strip could reach neither size without enlargement.
    for (const Case c : {Case{512, QSize(384, 512)}, Case{2048, QSize(768, 1024)}}) {
        SCOPED_TRACE(c.maxPixelSize);
        const auto payload = PreviewRenderer::render(path, c.maxPixelSize);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->image.size(), c.expected);
        EXPECT_EQ(redCorner(payload->image), Corner::topRight);
    }
}
