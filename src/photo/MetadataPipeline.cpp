#include "photo/MetadataPipeline.h"

#include "photo/DecodeSlots.h"
#include "photo/PhotoFile.h"
#include "photo/PhotoLibraries.h"

#include <QDir>
#include <QFile>
#include <QPromise>

#include <exiv2/exiv2.hpp>

#include <array>

namespace tavelin {
namespace {

int digits(const char* p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// Pairing keys for a run of photos. Photos come grouped by folder, so the folder part of the
// last key is kept: a folder of a thousand photos is worked out once.
class PairingKeys {
public:
    QString keyFor(const PhotoItem& photo)
    {
        const qsizetype slash = photo.relativePath.lastIndexOf(QLatin1Char('/'));
        const QStringView directory = slash < 0 ? QStringView() : QStringView(photo.relativePath).left(slash);
        if (!m_valid || directory != QStringView(m_directory)) {
            m_directory = directory.toString();
            // Against "/", never the working directory: the key must not depend on how the
            // application was started.
            m_folderKey = QDir::cleanPath(QLatin1Char('/') + m_directory);
            m_folderKey.remove(QLatin1String("/JPEG"), Qt::CaseInsensitive);
            m_folderKey.remove(QLatin1String("/RAW"), Qt::CaseInsensitive);
            m_folderKey = m_folderKey.normalized(QString::NormalizationForm_C).toLower();
            m_valid = true;
        }
        const QStringView source(photo.sourceURL);
        const QStringView fileName = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        const QStringView baseName = dot > 0 ? fileName.left(dot) : fileName;
        // Canonically equivalent names are one name (a decomposed "u" + diaeresis is "ü").
        return m_folderKey + QLatin1Char('/') + baseName.toString().normalized(QString::NormalizationForm_C).toLower();
    }

private:
    bool m_valid = false;
    QString m_directory;
    QString m_folderKey;
};

}  // namespace

MetadataPipeline& MetadataPipeline::shared()
{
    static MetadataPipeline* const instance = new MetadataPipeline(DecodeSlots::shared());
    return *instance;
}

MetadataPipeline::MetadataPipeline(DecodeSlots& decodeSlots, DateReader reader)
    : m_slots(decodeSlots)
    , m_reader(reader ? std::move(reader) : DateReader(&MetadataPipeline::metadataDate))
{
    PhotoLibraries::initialize();
}

QList<PhotoItem> MetadataPipeline::enrich(QList<PhotoItem> photos, const std::function<bool()>& isCancelled)
{
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    // Only dates read from metadata are handed on: a JPEG that carries none (an export, a
    // stripped copy) says nothing about when its RAW original was taken.
    QHash<QString, QDateTime> partnerDates;
    PairingKeys keys;

    for (PhotoItem& photo : photos) {
        if (photo.formatGroup != PhotoFormatGroup::jpeg)
            continue;
        if (cancelled())
            return photos;
        const DatedRead read = date(photo);
        photo.captureDate = read.date;
        if (read.fromMetadata)
            partnerDates.insert(keys.keyFor(photo), read.date);
    }
    for (PhotoItem& photo : photos) {
        if (photo.formatGroup != PhotoFormatGroup::raw)
            continue;
        if (cancelled())
            return photos;
        const auto partner = partnerDates.isEmpty() ? partnerDates.constEnd() : partnerDates.constFind(keys.keyFor(photo));
        if (partner != partnerDates.constEnd())
            photo.captureDate = *partner;
        else
            photo.captureDate = date(photo).date;
    }
    return photos;
}

MetadataPipeline::DatedRead MetadataPipeline::date(const PhotoItem& photo)
{
    const FileFingerprint fingerprint{photo.relativePath, photo.fileSize, photo.modificationDate};
    {
        std::lock_guard lock(m_cacheMutex);
        if (const auto cached = m_cache.constFind(fingerprint); cached != m_cache.constEnd())
            return *cached;
    }
    const std::optional<QDateTime> read = m_slots.withReadAccess(photo.sourceURL, 0, [&] {
        m_readCount.fetch_add(1);
        try {
            return m_reader(photo.sourceURL);
        } catch (...) {
            return std::optional<QDateTime>();
        }
    });
    const DatedRead result = read && read->isValid() ? DatedRead{*read, true} : DatedRead{photo.modificationDate, false};
    std::lock_guard lock(m_cacheMutex);
    m_cache.insert(fingerprint, result);
    return result;
}

std::optional<QDateTime> MetadataPipeline::metadataDate(const QString& path)
{
    PhotoLibraries::initialize();
    // The candidates in order of preference. Tags are compared first: building the key text of
    // every datum of a file costs more than reading it.
    struct Candidate {
        uint16_t tag;
        const char* group;
    };
    static constexpr std::array<Candidate, 3> candidates{{
        {0x9003, "Photo"},  // Exif.Photo.DateTimeOriginal
        {0x9004, "Photo"},  // Exif.Photo.DateTimeDigitized
        {0x0132, "Image"},  // Exif.Image.DateTime (not the thumbnail's)
    }};
    try {
        // Only a regular file, opened without blocking, and only if its content is a photo.
        const std::optional<PhotoFile> file = PhotoFile::open(path);
        if (!file)
            return std::nullopt;
        auto image = openPhotoMetadata(*file);
        if (!image.get())
            return std::nullopt;
        const Exiv2::ExifData& exif = image->exifData();
        std::array<const Exiv2::Exifdatum*, candidates.size()> found{};
        for (const Exiv2::Exifdatum& datum : exif) {
            for (size_t i = 0; i < candidates.size(); ++i) {
                if (!found[i] && datum.tag() == candidates[i].tag && datum.groupName() == candidates[i].group)
                    found[i] = &datum;
            }
        }
        for (const Exiv2::Exifdatum* datum : found) {
            // Only text values count, as the camera writes them.
            if (!datum || datum->typeId() != Exiv2::asciiString)
                continue;
            const std::string text = datum->toString();
            if (auto date = parseExifDate(QByteArrayView(text.c_str())))  // up to the first NUL
                return date;
        }
    } catch (const std::exception&) {
        // Not an image, damaged, unreadable: the caller falls back to the file date.
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QDateTime> MetadataPipeline::parseExifDate(QByteArrayView text)
{
    // "yyyy:MM:dd HH:mm:ss", nothing more and nothing less.
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const char* p = text.data();
    const int year = digits(p, 4), month = digits(p + 5, 2), day = digits(p + 8, 2);
    const int hour = digits(p + 11, 2), minute = digits(p + 14, 2), second = digits(p + 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Stored in UTC at once: a local-time value would move if the time zone changed later.
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid())
        return local.toUTC();
    // The clocks skipped this wall time: read it with the offset of the day before, so
    // 02:30 on a spring-forward night in Berlin becomes 01:30 UTC (03:30 summer time).
    const QDateTime wallAsUtc(date, time, Qt::UTC);
    const QDateTime dayBefore = QDateTime::fromMSecsSinceEpoch(wallAsUtc.toMSecsSinceEpoch() - 86400000LL, Qt::LocalTime);
    if (!dayBefore.isValid())
        return std::nullopt;
    return wallAsUtc.addSecs(-dayBefore.offsetFromUtc());
}

QString MetadataPipeline::pairingKey(const PhotoItem& photo)
{
    return PairingKeys().keyFor(photo);
}

}  // namespace tavelin
