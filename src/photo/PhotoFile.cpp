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

std::string PhotoFile::libraryPath() const
{
    // Opening this name opens the inode behind the descriptor, never a path lookup again.
    return "/proc/self/fd/" + std::to_string(m_fd.get());
}

QByteArray PhotoFile::head(qint64 count) const
{
    QByteArray bytes;
    bytes.resize(qsizetype(std::max<qint64>(0, std::min(count, m_size))));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(m_fd.get(), bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

bool PhotoFile::readAll(QByteArray& buffer, qint64 limit) const
{
    if (m_size > limit)
        return false;
    // resize keeps the capacity a thread's buffer already has: no fresh pages per photo.
    buffer.resize(qsizetype(m_size));
    qsizetype done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(m_fd.get(), buffer.data() + done, size_t(buffer.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;  // shortened since the open: what is there is what there is
        done += n;
    }
    buffer.resize(done);
    return true;
}

Exiv2ImagePtr openPhotoMetadata(const PhotoFile& file)
{
    PhotoLibraries::initialize();
    const std::string path = file.libraryPath();
    const auto type = Exiv2::ImageFactory::getType(path);
    const bool readable = type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::cr2
                          || type == Exiv2::ImageType::crw || type == Exiv2::ImageType::mrw || type == Exiv2::ImageType::orf
                          || type == Exiv2::ImageType::raf || type == Exiv2::ImageType::rw2
#ifdef EXV_ENABLE_BMFF
                          || type == Exiv2::ImageType::bmff
#endif
        ;
    if (!readable)
        return Exiv2ImagePtr();
    Exiv2ImagePtr image = Exiv2::ImageFactory::open(path);
    if (image.get())
        image->readMetadata();
    return image;
}

}  // namespace tavelin
