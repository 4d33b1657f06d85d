#pragma once

// A photo opened for reading the safe way: only a regular file is opened, and the open never
// blocks (a FIFO, socket or device put at a photo's path after the scan fails at once). The
// libraries that insist on a file name (LibRaw, exiv2) are given `libraryPath`, which names the
// opened file itself, not the path it was found under: whatever replaces the path meanwhile,
// they read the checked file.

#include "platform/DurableIO.h"

#include <QByteArray>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <optional>

namespace tavelin {

class PhotoFile {
public:
    // Absent when the path is no regular file or cannot be opened.
    static std::optional<PhotoFile> open(const QString& path);

    int fd() const { return m_fd.get(); }
    qint64 size() const { return m_size; }
    std::string libraryPath() const;

    // The first up to `count` bytes (fewer when the file is shorter).
    QByteArray head(qint64 count) const;
    // Reads from the start into `buffer`, up to `capacity` bytes; the count read (less when the
    // file ends first, as when it was shortened since the open), or -1 on a read error.
    qint64 readFromStart(char* buffer, qint64 capacity) const;

private:
    PhotoFile(UniqueFd fd, qint64 size) : m_fd(std::move(fd)), m_size(size) {}
    UniqueFd m_fd;
    qint64 m_size = 0;
};

using Exiv2ImagePtr = decltype(Exiv2::ImageFactory::open(std::string()));

// The file as an exiv2 image with its metadata read, but only when its content is an image type
// this system reads (JPEG, the TIFF family of RAWs, CRW, MRW, RAF, and ISO base media for CR3):
// exiv2's video parsers trust the box sizes a file declares and can spin for minutes on a few
// hundred bytes. Null for anything else; throws what exiv2 throws.
Exiv2ImagePtr openPhotoMetadata(const PhotoFile& file);

}  // namespace tavelin
