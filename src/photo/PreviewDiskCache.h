#pragma once

// The preview disk cache: one flat folder of <key>.jpg files (JPEG quality 82), written
// atomically, touched on every hit so that their modification date records the last use, and
// pruned to 2 GiB by deleting the least recently used items first.
//
// Every operation is silent: a failure is a miss, an unwritten file or a skipped prune. Reading
// is strict: a cache file that does not decode cleanly (cut short, damaged) is a miss and is
// removed, so that it can never be shown as a half-grey preview.
//
// The operations do file work and decoding; callers run them off the threads that must stay
// responsive. They hold no state of their own, so one instance may be used from any thread,
// but saves and prunes are meant to run one at a time (the pipeline runs them serially).

#include "photo/PreviewPayload.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tavelin {

class PreviewDiskCache {
public:
    static constexpr std::int64_t byteLimit = 2147483648LL;  // 2 GiB
    static constexpr int jpegQuality = 82;

    // Deletes one listed item (a file, or a folder with its content); returns whether it went.
    using Remover = std::function<bool(const QString& path)>;

    // Without a directory the cache is off: nothing is read or written.
    explicit PreviewDiskCache(std::optional<QString> directory, Remover remover = {});

    const std::optional<QString>& directory() const { return m_directory; }
    QString filePath(const QString& key) const;

    // The cached preview for key, its file touched to now; none on a miss.
    std::optional<PreviewPayload> load(const QString& key) const;

    // Writes the preview (creating the folder when needed); the file's size, or none.
    std::optional<std::int64_t> save(const QImage& image, const QString& key) const;

    // Deletes the oldest non-hidden items while the total exceeds byteLimit. Returns the total
    // after pruning (sizes of failed deletions subtracted all the same), none when the folder
    // could not be listed.
    std::optional<std::int64_t> prune() const;

    // Strictly decodes a JPEG: any decoder error or warning (a file cut short) gives none.
    static std::optional<QImage> decodeStrict(const QByteArray& bytes);
    static QByteArray encode(const QImage& image, int quality);

private:
    std::optional<QString> m_directory;
    Remover m_remover;
};

}  // namespace tavelin
