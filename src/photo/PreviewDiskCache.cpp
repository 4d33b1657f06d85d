/*
 * Keeps previews as JPEG files in one folder, turning images into bytes and back through
 * TurboJPEG. A load reads the file for a key, decodes it strictly and renews its times, and those
 * times are what a prune later sorts by, so hits protect a file from deletion. A save encodes in
 * memory first, then writes through a temporary file that replaces the final one on commit.
 * Pruning lists the folder afresh rather than relying on remembered sizes, and its total lets the
 * caller correct a running estimate.
 */
#include "photo/PreviewDiskCache.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <turbojpeg.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace tavelin {
namespace {

// Format_RGB32 holds each pixel as a native 32-bit 0xffRRGGBB value, so its bytes lie as B, G, R,
// X on little-endian machines and X, R, G, B on big-endian ones. Encoder and decoder must share
// this constant or colours swap.
constexpr TJPF kRgb32PixelFormat = (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) ? TJPF_BGRX : TJPF_XRGB;
constexpr qint64 kMaxCacheFileBytes = 64LL * 1024 * 1024;
// Bounds the allocation a file's header can ask for: 16384 × 16384 × 4 bytes is 1 GiB at most.
constexpr int kMaxCachedSide = 16384;

// An item that is already gone counts as removed, since remove_all reports an error only when a
// deletion fails.
bool removeItem(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    return !error;
}

}  // namespace

PreviewDiskCache::PreviewDiskCache(std::optional<QString> directory, Remover remover)
    : m_directory(std::move(directory))
    , m_remover(remover ? std::move(remover) : Remover(removeItem))
{
}

QString PreviewDiskCache::filePath(const QString& key) const
{
    return m_directory ? *m_directory + QLatin1Char('/') + key + QStringLiteral(".jpg") : QString();
}

std::optional<QImage> PreviewDiskCache::decodeStrict(const QByteArray& bytes)
{
    // Two-byte start and end markers alone take 4 bytes, so anything shorter, an empty file
    // included, cannot be a JPEG.
    if (bytes.size() < 4)
        return std::nullopt;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return std::nullopt;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<QImage> result;
    if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) == 0 && width > 0
        && height > 0 && width <= kMaxCachedSide && height <= kMaxCachedSide) {
        QImage image(width, height, QImage::Format_RGB32);
        // The image is null when its memory could not be allocated. The stop-on-warning flag turns
        // a recoverable defect, such as missing data at the end, into a failure instead of a
        // partly filled picture.
        if (!image.isNull()
            && tjDecompress2(handle, data, size, image.bits(), width, int(image.bytesPerLine()), height, kRgb32PixelFormat,
                             TJFLAG_STOPONWARNING)
                   == 0)
            result = std::move(image);
    }
    tjDestroy(handle);
    return result;
}

QByteArray PreviewDiskCache::encode(const QImage& source, int quality)
{
    if (source.isNull())
        return {};
    const QImage image = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    QByteArray bytes;
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(), kRgb32PixelFormat,
                    &buffer, &length, TJSAMP_420, quality, TJFLAG_FASTDCT)
        == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(length));
    // TurboJPEG allocated this buffer, so it must release it; the bytes were copied before.
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

std::optional<PreviewPayload> PreviewDiskCache::load(const QString& key) const
{
    if (!m_directory)
        return std::nullopt;
    const QString path = filePath(key);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Checked before reading, so an oversized file is a miss without being loaded into memory; it
    // stays in place.
    if (file.size() > kMaxCacheFileBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    std::optional<QImage> image = decodeStrict(bytes);
    if (!image) {
        // A damaged file would otherwise be read, and fail, on every request until a prune.
        QFile::remove(path);
        return std::nullopt;
    }
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);  // last use; failure is harmless
    return PreviewPayload::fromImage(std::move(*image));
}

std::optional<std::int64_t> PreviewDiskCache::save(const QImage& image, const QString& key) const
{
    if (!m_directory)
        return std::nullopt;
    const QByteArray bytes = encode(image, jpegQuality);
    if (bytes.isEmpty())
        return std::nullopt;
    QDir().mkpath(*m_directory);
    const QString path = filePath(key);
    // Returning before a successful commit discards the temporary file and leaves an earlier file
    // of this key untouched.
    QSaveFile file(path);
    // Unbuffered, so that a full volume fails the write itself rather than a flush that a
    // commit might not look at; the size is checked again once the file is in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return std::nullopt;
    if (file.write(bytes) != bytes.size() || !file.commit())
        return std::nullopt;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || status.st_size != bytes.size()) {
        QFile::remove(path);
        return std::nullopt;
    }
    return std::int64_t(bytes.size());
}

std::optional<std::int64_t> PreviewDiskCache::prune() const
{
    if (!m_directory)
        return std::nullopt;
    const QByteArray directoryName = QFile::encodeName(*m_directory);
    DIR* directory = ::opendir(directoryName.constData());
    if (!directory)
        return std::nullopt;

    struct Item {
        QByteArray name;
        std::int64_t size;
        struct timespec modified;
    };
    std::vector<Item> items;
    std::int64_t total = 0;
    const int directoryFd = ::dirfd(directory);
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;  // hidden items, "." and "..": never counted, never deleted
        struct stat status {};
        // A symbolic link is measured as itself, not as its target.
        if (::fstatat(directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A folder adds nothing to the total, so deleting one brings the total no nearer the
        // limit.
        const std::int64_t size = S_ISDIR(status.st_mode) ? 0 : std::int64_t(status.st_size);
        items.push_back({QByteArray(entry->d_name), size, status.st_mtim});
        total += size;
    }
    ::closedir(directory);

    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                      : a.modified.tv_nsec < b.modified.tv_nsec;
    });
    for (const Item& item : items) {
        // A total exactly at the limit is accepted. With 300 bytes too many and oldest files of
        // 200 bytes each, two go and the total ends 100 below the limit.
        if (total <= byteLimit)
            break;
        m_remover(*m_directory + QLatin1Char('/') + QFile::decodeName(item.name));
        total -= item.size;  // counted as freed even when the deletion failed; the next prune sees it again
    }
    return total;
}

}  // namespace tavelin
