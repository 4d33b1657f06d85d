#pragma once

// The capture-date pipeline: gives scanned photos the date their camera wrote into them.

#include "photo/PhotoModel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

template <typename T>
class QPromise;

namespace tavelin {

class DecodeSlots;

// For each JPEG and RAW photo: EXIF DateTimeOriginal, else DateTimeDigitized, else TIFF
// DateTime, read as local wall time "yyyy:MM:dd HH:mm:ss" in the system time zone; without a
// usable one, the photo's modification date. Answers are remembered for the life of the process
// by file fingerprint (relative path, size, modification date), so a second enrichment of
// unchanged photos reads nothing. A RAW whose JPEG partner (same pairing key) carried a
// metadata date in the same call takes that date without being opened.
//
// Every file read takes a decode slot at priority 0, so previews waiting for a slot go first.
// No error ever leaves the pipeline: unreadable, damaged or foreign files get their
// modification date.
//
// Thread-safe: enrichments may run on several threads at once; each blocks its own thread.
// Never call `enrich` on a decode-slot thread.
class MetadataPipeline {
public:
    // Reads a file's metadata date; the default is `metadataDate`. Tests inject one to count reads.
    using DateReader = std::function<std::optional<QDateTime>(const QString& path)>;

    // The one pipeline of the process (shared decode slots, real reader), created on first use.
    static MetadataPipeline& shared();

    explicit MetadataPipeline(DecodeSlots& decodeSlots, DateReader reader = {});
    MetadataPipeline(const MetadataPipeline&) = delete;
    MetadataPipeline& operator=(const MetadataPipeline&) = delete;

    // The same list, same order, with captureDate replaced for JPEG and RAW photos: JPEGs first,
    // then RAWs. `isCancelled` is asked before each JPEG and each RAW; once it says yes, the
    // list is returned as far as it got (photos not reached keep their dates).
    QList<PhotoItem> enrich(QList<PhotoItem> photos, const std::function<bool()>& isCancelled = {});
    // The same, for a QtConcurrent task: cancelling its future stops the enrichment.
    template <typename T>
    QList<PhotoItem> enrich(QPromise<T>& promise, QList<PhotoItem> photos)
    {
        return enrich(std::move(photos), [&promise] { return promise.isCanceled(); });
    }

    // How many files this pipeline has read so far (cache misses).
    qint64 readCount() const { return m_readCount.load(); }

    // The EXIF/TIFF date of a file, or none: no file, not an image exiv2 knows, no date, or only
    // dates in another format. Never throws; decodes no pixels.
    static std::optional<QDateTime> metadataDate(const QString& path);

    // Parses "yyyy:MM:dd HH:mm:ss" (exactly) as wall time in the system time zone, returned in
    // UTC. A wall time the clocks skipped (spring forward) is read with the offset in force
    // before the change; a repeated one as its later occurrence.
    static std::optional<QDateTime> parseExifDate(QByteArrayView text);

    // The partner key: the folder of the relative path as an absolute path (against "/"), with
    // every "/JPEG" and then every "/RAW" removed regardless of case, lower-cased, then "/" and
    // the lower-cased file name without its last extension.
    static QString pairingKey(const PhotoItem& photo);

private:
    struct DatedRead {
        QDateTime date;
        bool fromMetadata = false;  // false: the modification-date fallback
    };
    DatedRead date(const PhotoItem& photo);

    DecodeSlots& m_slots;
    DateReader m_reader;
    std::mutex m_cacheMutex;
    QHash<FileFingerprint, DatedRead> m_cache;
    std::atomic<qint64> m_readCount{0};
};

}  // namespace tavelin
