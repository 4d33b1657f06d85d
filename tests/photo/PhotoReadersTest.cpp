// Both readers of photo files, the preview renderer and the capture-date reader, facing files that
// lie or are not files at all. Each read runs in a child process, so that a read that hangs or
// eats memory fails the test instead of the test run.
#include "preview_fixtures.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavelin;
using tavelin::test::ScratchDir;

namespace {

struct ChildAnswer {
    bool finished = false;
    QString answer;
    qint64 elapsedMs = -1;
    qint64 peakRssKb = -1;
};

// Generous: a read that is refused takes milliseconds; one that is not would take minutes.
constexpr int kChildDeadlineMs = 20000;

ChildAnswer runChild(const QStringList& arguments)
{
    QProcess child;
    child.start(test::testToolPath(QStringLiteral("photo_reader_child")), arguments);
    ChildAnswer result;
    if (!child.waitForFinished(kChildDeadlineMs)) {
        child.kill();
        EXPECT_TRUE(child.waitForFinished(60000)) << "never came: the end of the killed reader child";
        return result;
    }
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.finished = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && lines.size() == 2;
    if (!result.finished)
        return result;
    result.answer = lines[0];
    const QStringList figures = lines[1].split(' ');
    if (figures.size() == 4) {
        result.elapsedMs = figures[1].toLongLong();
        result.peakRssKb = figures[3].toLongLong();
    }
    return result;
}

// A small JPEG whose frame header claims side × side pixels.
QByteArray lyingJpeg(bool progressive, int side)
{
    QByteArray jpeg = fixtures::encodeJpeg(fixtures::photoLikeImage(64, 64, 7), 85, progressive ? TJFLAG_PROGRESSIVE : 0);
    const char frame[2] = {char(0xFF), char(progressive ? 0xC2 : 0xC0)};
    const qsizetype at = jpeg.indexOf(QByteArray(frame, 2));
    if (at < 0)
        throw std::runtime_error("no frame header");
    // Marker, length (2), precision (1), then height and width, big-endian.
    for (const qsizetype field : {at + 5, at + 7}) {
        jpeg[field] = char(side >> 8);
        jpeg[field + 1] = char(side & 0xFF);
    }
    return jpeg;
}

QByteArray dngWithPreview(const QByteArray& preview, int side)
{
    fixtures::DngSpec spec;
    spec.rawWidth = 64;  // small, so that the sensor decode the lie leads to costs little
    spec.rawHeight = 48;
    spec.previewJpeg = preview;
    spec.previewWidth = side;
    spec.previewHeight = side;
    return fixtures::makeDng(spec);
}

// A file that begins with an ISO base media 'ftyp' box declaring a size of 1 GB.
QByteArray ftypClaimingAGigabyte(const char brand[4])
{
    QByteArray bytes;
    for (const int shift : {24, 16, 8, 0})
        bytes.append(char((1u << 30) >> shift & 0xFF));
    bytes.append("ftyp", 4).append(brand, 4).append(QByteArray(4, '\0')).append(brand, 4).append("isom", 4);
    bytes.append(QByteArray(311 - bytes.size(), '\x01'));
    return bytes;
}

QString makeFifo(const ScratchDir& dir, const QString& name)
{
    const QString path = dir.file(name);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    return path;
}

QString makeSocket(const ScratchDir& dir, const QString& name)
{
    const QString path = dir.file(name);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (size_t(native.size()) >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);  // the socket's file stays
    if (!bound)
        throw std::runtime_error("bind failed");
    return path;
}

}  // namespace

TEST(PhotoReaders, HostileFilesGiveNoPreviewAndNoDateWithinTimeAndMemory)
{
    ScratchDir dir;
    const QString good = dir.write(QStringLiteral("good.jpg"), fixtures::encodeJpeg(fixtures::photoLikeImage(64, 48)));
    const ChildAnswer baseline = runChild({QStringLiteral("render"), good, QStringLiteral("1024")});
    ASSERT_TRUE(baseline.finished);
    ASSERT_EQ(baseline.answer, QStringLiteral("preview 64x48"));
    // The lies below cost gigabytes when believed; a refused read stays near an ordinary one.
    const qint64 memoryBoundKb = baseline.peakRssKb + 200 * 1024;

    struct Case {
        const char* name;
        QString path;
        QString preview = QStringLiteral("none");
    };
    // A DNG whose embedded preview lies still has its sensor data: that is what is shown.
    const QString sensorImage = QStringLiteral("preview 64x48");
    const Case cases[] = {
        {"FIFO named like a JPEG", makeFifo(dir, QStringLiteral("fifo.jpg"))},
        {"FIFO named like a RAW", makeFifo(dir, QStringLiteral("fifo.CR2"))},
        {"folder", dir.mkdir(QStringLiteral("folder.NEF"))},
        {"socket", makeSocket(dir, QStringLiteral("socket.jpg"))},
        {"progressive JPEG claiming 30000²", dir.write(QStringLiteral("p30.jpg"), lyingJpeg(true, 30000))},
        {"progressive JPEG claiming 60000²", dir.write(QStringLiteral("p60.jpg"), lyingJpeg(true, 60000))},
        {"baseline JPEG claiming 30000²", dir.write(QStringLiteral("b30.jpg"), lyingJpeg(false, 30000))},
        {"baseline JPEG claiming 60000²", dir.write(QStringLiteral("b60.jpg"), lyingJpeg(false, 60000))},
        {"DNG preview: progressive 30000²", dir.write(QStringLiteral("p30.dng"), dngWithPreview(lyingJpeg(true, 30000), 30000)), sensorImage},
        {"DNG preview: progressive 60000²", dir.write(QStringLiteral("p60.dng"), dngWithPreview(lyingJpeg(true, 60000), 60000)), sensorImage},
        {"DNG preview: baseline 60000²", dir.write(QStringLiteral("b60.dng"), dngWithPreview(lyingJpeg(false, 60000), 60000)), sensorImage},
        {"ftyp box claiming 1 GB, brand qt", dir.write(QStringLiteral("qt.CR3"), ftypClaimingAGigabyte("qt  "))},
        {"ftyp box claiming 1 GB, brand crx", dir.write(QStringLiteral("crx.CR3"), ftypClaimingAGigabyte("crx "))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QStringList& arguments : {QStringList{QStringLiteral("render"), c.path, QStringLiteral("1024")},
                                             QStringList{QStringLiteral("date"), c.path}}) {
            SCOPED_TRACE(arguments.front().toStdString());
            const ChildAnswer read = runChild(arguments);
            ASSERT_TRUE(read.finished) << "the read did not end";
            EXPECT_EQ(read.answer, arguments.front() == QLatin1String("render") ? c.preview : QStringLiteral("fallback"));
            // Believing a lie decodes for many seconds (or is stopped by the memory bound); the bound
            // is wide because a sanitizer build on a loaded machine takes over a second even to refuse.
            EXPECT_LT(read.elapsedMs, 10000);
            EXPECT_LT(read.peakRssKb, memoryBoundKb);
        }
    }
}

TEST(PhotoReaders, PreviewsAreStillAnsweredAfterTwoFifoRenders)
{
    // Two renders of FIFOs would hold both decode slots for good if their opens blocked.
    ScratchDir dir;
    const QString first = makeFifo(dir, QStringLiteral("a.jpg"));
    const QString second = makeFifo(dir, QStringLiteral("b.ARW"));
    const QString good = dir.write(QStringLiteral("c.jpg"), fixtures::encodeJpeg(fixtures::photoLikeImage(640, 480)));
    const ChildAnswer read = runChild({QStringLiteral("pipeline"), QStringLiteral("320"), first, second, good});
    ASSERT_TRUE(read.finished) << "the pipeline did not answer";
    EXPECT_EQ(read.answer, QStringLiteral("preview 320x240"));
}
