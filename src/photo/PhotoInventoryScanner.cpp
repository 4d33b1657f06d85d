#include "photo/PhotoInventoryScanner.h"

#include "platform/FinderOrder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace {
const char* const folderUnavailableText = "Der ausgewählte Ordner konnte nicht gelesen werden.";
}

QString PhotoScannerError::description() const
{
    return QString::fromUtf8(folderUnavailableText);
}

const char* PhotoScannerError::what() const noexcept
{
    return folderUnavailableText;
}

size_t qHash(const PhotoScannerError& error, size_t seed)
{
    return ::qHash(static_cast<int>(error.errorCase()), seed);
}

namespace PhotoInventoryScanner {
namespace {

unsigned statxMask()
{
    unsigned mask = 0;
    for (ResourceKey key : resourceKeys) {
        switch (key) {
        case ResourceKey::isDirectory:
        case ResourceKey::isRegularFile: mask |= STATX_TYPE; break;
        case ResourceKey::fileSize: mask |= STATX_SIZE; break;
        case ResourceKey::creationDate: mask |= STATX_BTIME; break;
        case ResourceKey::contentModificationDate: mask |= STATX_MTIME; break;
        }
    }
    return mask;
}

QDateTime fromTimestamp(const struct statx_timestamp& t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

// The entry's metadata, or nothing when it cannot be read.
std::optional<struct statx> entryValues(int directoryFd, const char* name)
{
    struct statx values {};
    if (::statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statxMask(), &values) == 0)
        return values;
    if (errno != ENOSYS)
        return std::nullopt;
    // Kernels without statx: the same facts minus the creation date.
    struct stat st {};
    if (::fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    values.stx_mask = STATX_TYPE | STATX_SIZE | STATX_MTIME;
    values.stx_mode = st.st_mode;
    values.stx_size = st.st_size;
    values.stx_mtime.tv_sec = st.st_mtim.tv_sec;
    values.stx_mtime.tv_nsec = st.st_mtim.tv_nsec;
    return values;
}

// Names the walk can represent: valid UTF-8 only (a path we cannot write back as text could
// never be copied or reported correctly).
std::optional<QString> decodeName(const char* bytes)
{
    const qsizetype length = qstrlen(bytes);
    bool ascii = true;
    for (qsizetype i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii)
        return QString::fromLatin1(bytes, length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

bool skipsSubtree(const QString& folderName)
{
    // Earlier result folders and the application's own folders are never scanned again.
    return folderName.startsWith(QLatin1String("Tavelin-Ergebnis")) || folderName.startsWith(QLatin1String(".tavelin"))
        || isPackageName(folderName);
}

class Walker {
public:
    explicit Walker(const std::function<void(const QString&)>& onOpenDirectory)
        : m_onOpenDirectory(onOpenDirectory)
    {
    }

    // Lists one folder (taking ownership of `fd`) and everything below it.
    void walk(int fd, const QString& absoluteDirectory, const QString& relativeDirectory)
    {
        DIR* directory = ::fdopendir(fd);
        if (!directory) {
            ::close(fd);
            return;
        }
        if (m_onOpenDirectory)
            m_onOpenDirectory(absoluteDirectory.size() > 1 && absoluteDirectory.endsWith(QLatin1Char('/'))
                                  ? absoluteDirectory.chopped(1)
                                  : absoluteDirectory);
        const int directoryFd = ::dirfd(directory);
        while (true) {
            errno = 0;
            const struct dirent* entry = ::readdir(directory);
            if (!entry)
                break;  // the end, or a read error: what was listed so far stands
            if (entry->d_name[0] == '.')
                continue;  // hidden, and "." and ".."
            const std::optional<QString> name = decodeName(entry->d_name);
            if (!name)
                continue;

            unsigned char type = entry->d_type;
            std::optional<struct statx> values;
            if (type == DT_UNKNOWN) {
                values = entryValues(directoryFd, entry->d_name);
                if (!values)
                    continue;
                type = S_ISDIR(values->stx_mode) ? DT_DIR : S_ISREG(values->stx_mode) ? DT_REG : DT_LNK;
            }

            if (type == DT_DIR) {
                if (skipsSubtree(*name))
                    continue;
                const int childFd = ::openat(directoryFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (childFd < 0)
                    continue;  // unreadable sub-folder: passed over
                walk(childFd, absoluteDirectory + *name + QLatin1Char('/'), relativeDirectory + *name + QLatin1Char('/'));
                continue;
            }
            if (type != DT_REG)
                continue;  // symbolic links, devices, sockets, pipes

            // The name decides first, so files of other types cost no system call.
            const PhotoFormatGroup group = PhotoFormat::classify(*name);
            if (group == PhotoFormatGroup::other)
                continue;
            if (!values)
                values = entryValues(directoryFd, entry->d_name);
            if (!values || !(values->stx_mask & STATX_TYPE) || !S_ISREG(values->stx_mode))
                continue;

            std::optional<QDateTime> modification, creation;
            if (values->stx_mask & STATX_MTIME)
                modification = fromTimestamp(values->stx_mtime);
            if (values->stx_mask & STATX_BTIME)
                creation = fromTimestamp(values->stx_btime);
            const QDateTime date = fileDate(modification, creation);

            PhotoItem item;
            item.sourceURL = absoluteDirectory + *name;
            item.captureDate = date;
            item.formatGroup = group;
            item.fileSize = (values->stx_mask & STATX_SIZE) ? qint64(values->stx_size) : 0;
            item.modificationDate = date;
            item.relativePath = relativeDirectory + *name;
            m_items.append(std::move(item));
        }
        ::closedir(directory);
    }

    QList<PhotoItem> take() { return std::move(m_items); }

private:
    const std::function<void(const QString&)>& m_onOpenDirectory;
    QList<PhotoItem> m_items;
};

bool finderLess(const PhotoItem& a, const PhotoItem& b)
{
    return FinderOrder::less(a.relativePath, b.relativePath);
}

// A stable sort by relative path in FinderOrder. Collation dominates the cost of a large scan
// (about 3 µs per comparison with numeric runs), so long lists are sorted in parts on several
// threads and the sorted parts merged; every step is stable, so the result is that of one
// stable sort.
void sortInFinderOrder(QList<PhotoItem>& items)
{
    constexpr qsizetype minimumPart = 4096;
    const qsizetype count = items.size();
    const int parts = int(std::clamp<qsizetype>(count / minimumPart, 1, std::clamp(int(std::thread::hardware_concurrency()), 1, 8)));
    PhotoItem* const data = items.data();  // detaches here, before any thread touches the list
    if (parts == 1) {
        std::stable_sort(data, data + count, finderLess);
        return;
    }
    std::vector<qsizetype> bounds;
    for (int i = 0; i <= parts; ++i)
        bounds.push_back(count * i / parts);

    auto inParallel = [](int jobs, const auto& job) {
        std::vector<std::thread> threads;
        for (int i = 1; i < jobs; ++i)
            threads.emplace_back(job, i);
        job(0);
        for (std::thread& thread : threads)
            thread.join();
    };
    inParallel(parts, [&](int i) { std::stable_sort(data + bounds[i], data + bounds[i + 1], finderLess); });
    // Merge neighbouring runs pairwise until one run is left.
    for (size_t width = 1; width < size_t(parts); width *= 2) {
        std::vector<std::array<qsizetype, 3>> merges;
        for (size_t first = 0; first + width < size_t(parts); first += 2 * width)
            merges.push_back({bounds[first], bounds[first + width], bounds[std::min(first + 2 * width, size_t(parts))]});
        inParallel(int(merges.size()), [&](int i) {
            std::inplace_merge(data + merges[i][0], data + merges[i][1], data + merges[i][2], finderLess);
        });
    }
}

}  // namespace

QList<PhotoItem> scan(const QString& folder)
{
    return scan(folder, {});
}

QList<PhotoItem> scan(const QString& folder, const std::function<void(const QString& directory)>& onOpenDirectory)
{
    if (folder.isEmpty())
        throw PhotoScannerError::folderUnavailable();
    // Paths below the root are joined to the cleaned root, never canonicalised, so the photos
    // keep the path the user picked (a symbolic link to the folder stays as it is).
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');

    int fd;
    do {
        fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw PhotoScannerError::folderUnavailable();

    Walker walker(onOpenDirectory);
    walker.walk(fd, rootPrefix, QString());
    QList<PhotoItem> items = walker.take();
    sortInFinderOrder(items);
    return items;
}

QDateTime fileDate(const std::optional<QDateTime>& modification, const std::optional<QDateTime>& creation)
{
    if (modification && modification->isValid())
        return *modification;
    if (creation && creation->isValid())
        return *creation;
    return distantPast();
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

bool isPackageName(const QString& folderName)
{
    static const QStringList packageExtensions{
        QStringLiteral("app"),           QStringLiteral("bundle"),          QStringLiteral("framework"),
        QStringLiteral("plugin"),        QStringLiteral("photoslibrary"),   QStringLiteral("photolibrary"),
        QStringLiteral("aplibrary"),     QStringLiteral("migratedphotolibrary"), QStringLiteral("imovielibrary"),
        QStringLiteral("fcpbundle"),     QStringLiteral("tvlibrary")};
    const int dot = folderName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return packageExtensions.contains(folderName.mid(dot + 1).toLower());
}

}  // namespace PhotoInventoryScanner
}  // namespace tavelin
