// Writes the end-to-end review fixture into a folder: six JPEG + DNG pairs and two single JPEGs,
// each motif a solid colour of its own; the third pair's JPEG and the last single file are damaged.
// Usage: review_fixture <folder>
#include "tools/DatedPhotoFixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>

namespace {

QByteArray jpegOf(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: review_fixture <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    const QSize size(640, 427);
    const QByteArray damaged("this file was cut off before its first marker");
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
        const QColor colour = QColor::fromHsv(i * 45, 200, 210);
        const QByteArray jpeg = jpegOf(colour, size);
        const QString base = folder.filePath(QStringLiteral("IMG_%1").arg(100 + i));
        ok = write(base + QStringLiteral(".JPG"), i == 2 ? damaged : jpeg) && ok;
        ok = write(base + QStringLiteral(".DNG"), tavelin::test::minimalDng({}, jpeg, size.width(), size.height())) && ok;
    }
    ok = write(folder.filePath(QStringLiteral("IMG_200.JPG")), jpegOf(QColor(240, 240, 240), size)) && ok;
    ok = write(folder.filePath(QStringLiteral("IMG_201.JPG")), damaged) && ok;
    return ok ? 0 : 1;
}
