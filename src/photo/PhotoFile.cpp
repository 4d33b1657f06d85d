/*
 * Ties a photo to one open descriptor, so that the type check and the metadata read concern the
 * same inode. Opening records the size fstat reports, and that size later caps how much of the
 * head is read. For metadata, the head decides the image type first; exiv2 gets the descriptor's
 * name only if that type is accepted. exiv2's exceptions pass through to the caller.
 */
#include "photo/PhotoFile.h"

#include "photo/PhotoLibraries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavelin {

std::optional<PhotoFile> PhotoFile::open(const QString& path)
{
    try {
        UniqueFd fd = DurableIO::openRegularForReading(path);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return std::nullopt;
        return PhotoFile(std::move(fd), qint64(info.st_size));
    } catch (const PosixError&) {
        return std::nullopt;
    }
}

// The name works only while this object holds its descriptor open, and only inside this process.
std::string PhotoFile::libraryPath() const
{
    // Opening this name opens the inode behind the descriptor, never a path lookup again.
    return "/proc/self/fd/" + std::to_string(m_fd.get());
}

QByteArray PhotoFile::head(qint64 count) const
{
    QByteArray bytes;
    // 4096 bytes asked of a 1000-byte file reserve 1000; a negative count reserves none.
    bytes.resize(qsizetype(std::max<qint64>(0, std::min(count, m_size))));
    const qint64 read = readFromStart(bytes.data(), bytes.size());
    // A read error (-1) becomes an empty array, just like an empty file.
    bytes.truncate(qsizetype(std::max<qint64>(0, read)));
    return bytes;
}

qint64 PhotoFile::readFromStart(char* buffer, qint64 capacity) const
{
    qint64 done = 0;
    while (done < capacity) {
        // pread leaves the descriptor's offset alone, so repeated calls all start at byte 0.
        const ssize_t n = ::pread(m_fd.get(), buffer + done, size_t(capacity - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

Exiv2ImagePtr openPhotoMetadata(const PhotoFile& file)
{
    PhotoLibraries::initialize();
    // The type is told from the file's first bytes (exiv2's tests look at a few dozen), read
    // from our descriptor: no second open just to ask.
    const QByteArray head = file.head(4096);
    const auto type = Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(head.constData()), head.size());
    const bool readable = type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::cr2
                          || type == Exiv2::ImageType::crw || type == Exiv2::ImageType::mrw || type == Exiv2::ImageType::orf
                          || type == Exiv2::ImageType::raf || type == Exiv2::ImageType::rw2
#ifdef EXV_ENABLE_BMFF
                          || type == Exiv2::ImageType::bmff
#endif
        ;
    if (!readable)
        return Exiv2ImagePtr();
    Exiv2ImagePtr image = Exiv2::ImageFactory::open(file.libraryPath());
    if (image.get())
        image->readMetadata();
    return image;
}

}  // namespace tavelin
