#include "photo/PhotoInventoryScanner.h"

#include "platform/FinderOrder.h"
#include "platform/Json.h"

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

PhotoScannerError::PhotoScannerError(Case c, QString path) : m_case(c), m_path(std::move(path))
{
    m_what = description().toStdString();
}

QString PhotoScannerError::description() const
{
    if (m_case == Case::notAFolder)
        return QStringLiteral("„%1“ ist kein Ordner. Wähle den Ordner, in dem die Fotos liegen.").arg(m_path);
    return QString::fromUtf8(folderUnavailableText);
}

const char* PhotoScannerError::what() const noexcept
{
    return m_what.c_str();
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

// One folder on the walk's path from the root to the folder being listed. Its sub-folders are
// listed whole when it is opened and entered one by one afterwards, so what a folder costs while it
// waits is its pending names, never an open directory stream.
struct Frame {
    QByteArray name;                 // the folder's own name, as bytes (empty for the root)
    qsizetype relativeLength = 0;    // length of its relative path with the closing "/"
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;                     // open while it is among the deepest open folders
    std::vector<std::pair<QByteArray, QString>> pending;  // sub-folders not yet entered, last first
};

// The walk: depth first, one folder listed at a time. At most `maximumOpen` folders are held open
// (the deepest ones of the current path), whatever the depth, so a deep tree neither runs out of
// descriptors nor of stack; a folder whose descriptor was given up is opened again from the root
// one name at a time (openat, so no path ever exceeds PATH_MAX) and must still be the folder that
// was listed (same device and inode).
class Walker {
public:
    static constexpr int maximumOpen = 16;

    Walker(const QString& rootPrefix, const QString& resolvedRootPrefix,
           const std::function<void(const QString&)>& onOpenDirectory)
        : m_rootPrefix(rootPrefix), m_resolvedRootPrefix(resolvedRootPrefix), m_onOpenDirectory(onOpenDirectory)
    {
    }

    ~Walker()
    {
        for (Frame& frame : m_frames)
            closeFrame(frame);
    }

    // Takes ownership of the root's descriptor.
    void walk(int rootFd)
    {
        Frame root;
        root.fd = rootFd;
        m_frames.push_back(std::move(root));
        ++m_open;
        if (!list(m_frames.back()))
            return;
        while (!m_frames.empty()) {
            Frame& top = m_frames.back();
            if (top.pending.empty()) {
                reopenParentThroughDotDot();
                closeFrame(top);
                m_frames.pop_back();
                continue;
            }
            std::pair<QByteArray, QString> child = std::move(top.pending.back());
            top.pending.pop_back();
            const int parentFd = descriptorOf(m_frames.size() - 1);
            if (parentFd < 0) {
                // The folder is gone or was replaced meanwhile: what is left of it is passed over.
                top.pending.clear();
                continue;
            }
            const int childFd = openChild(parentFd, child.first);
            if (childFd < 0)
                continue;  // unreadable sub-folder: passed over
            m_relative.truncate(top.relativeLength);
            m_relative += child.second;
            m_relative += QLatin1Char('/');
            Frame frame;
            frame.name = std::move(child.first);
            frame.relativeLength = m_relative.size();
            frame.fd = childFd;
            m_frames.push_back(std::move(frame));
            ++m_open;
            m_firstOpen = std::min(m_firstOpen, m_frames.size() - 1);
            limitOpenFolders();
            if (!list(m_frames.back())) {
                closeFrame(m_frames.back());
                m_frames.pop_back();
            }
        }
    }

    QList<PhotoItem> take() { return std::move(m_items); }

private:
    static int openChild(int parentFd, const QByteArray& name)
    {
        int fd;
        do {
            fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    void closeFrame(Frame& frame)
    {
        if (frame.fd >= 0) {
            ::close(frame.fd);
            frame.fd = -1;
            --m_open;
        }
    }

    // Leaving the deepest folder for a parent whose descriptor was given up: ".." of the open folder
    // reaches it in one step (when it is still that folder), so on the way back up the folder being
    // returned to stays open and a sibling waiting in it costs no walk down from the root.
    void reopenParentThroughDotDot()
    {
        const size_t index = m_frames.size() - 1;
        if (index == 0 || m_frames[index].fd < 0 || m_frames[index - 1].fd >= 0)
            return;
        const int parentFd = openChild(m_frames[index].fd, QByteArrayLiteral(".."));
        if (parentFd < 0)
            return;
        if (!sameFolder(parentFd, m_frames[index - 1])) {
            ::close(parentFd);
            return;
        }
        m_frames[index - 1].fd = parentFd;
        ++m_open;
        m_firstOpen = std::min(m_firstOpen, index - 1);
    }

    // Gives up the descriptors of the shallowest open folders beyond the bound.
    void limitOpenFolders()
    {
        while (m_open > maximumOpen) {
            while (m_frames[m_firstOpen].fd < 0)
                ++m_firstOpen;
            closeFrame(m_frames[m_firstOpen]);
        }
    }

    // The descriptor of the folder at `index` on the path, opened again when it was given up;
    // -1 when it can no longer be reached as the folder that was listed.
    int descriptorOf(size_t index)
    {
        if (m_frames[index].fd >= 0)
            return m_frames[index].fd;
        // Open folders are always the deepest ones of the path, so the path is opened again from
        // its deepest open folder, or else from the root's path.
        size_t from = index;
        while (from > 0 && m_frames[from - 1].fd < 0)
            --from;
        int fd = from > 0 ? m_frames[from - 1].fd : -1;
        size_t next = from;
        m_firstOpen = std::min(m_firstOpen, from > 0 ? from - 1 : 0);
        if (from == 0) {
            const QByteArray root = QFile::encodeName(m_rootPrefix);
            do {
                fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 || !sameFolder(fd, m_frames[0])) {
                if (fd >= 0)
                    ::close(fd);
                return -1;
            }
            m_frames[0].fd = fd;
            ++m_open;
            next = 1;
        }
        for (size_t i = next; i <= index; ++i) {
            const int childFd = openChild(m_frames[i - 1].fd, m_frames[i].name);
            if (childFd < 0 || !sameFolder(childFd, m_frames[i])) {
                if (childFd >= 0)
                    ::close(childFd);
                return -1;
            }
            m_frames[i].fd = childFd;
            ++m_open;
            // The path is reopened from the top down: the ancestors just used can go again.
            limitOpenFolders();
        }
        return m_frames[index].fd;
    }

    static bool sameFolder(int fd, const Frame& frame)
    {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_dev == frame.device && st.st_ino == frame.inode;
    }

    // The bytes of the folder's result marker; no value when it holds none (a link or anything
    // but a regular file named like one is no marker).
    static std::optional<QByteArray> resultMarker(int fd)
    {
        int markerFd;
        do {
            markerFd = ::openat(fd, resultFolderMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (markerFd < 0 && errno == EINTR);
        if (markerFd < 0)
            return std::nullopt;
        struct stat st {};
        if (::fstat(markerFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(markerFd);
            return std::nullopt;
        }
        QByteArray bytes(qsizetype(std::min<qint64>(st.st_size, resultFolderMarkerReadLimit)), Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(markerFd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += got;
        }
        ::close(markerFd);
        bytes.truncate(filled);
        return bytes;
    }

    // A result folder still where it was made: at the place on its file system its marker names,
    // wherever that file system is mounted now; a marker without a place (or a folder whose place
    // cannot be told) by its path as picked or as resolved. A marker naming no folder keeps its
    // folder out wherever it lies, as every marker did before markers named their folder.
    bool isResultFolderInPlace(int fd) const
    {
        const std::optional<QByteArray> marker = resultMarker(fd);
        if (!marker)
            return false;
        const QString relative = m_relative.chopped(1);
        if (const std::optional<Volumes::FileSystemPlace> marked = markedPlace(*marker)) {
            if (const std::optional<Volumes::FileSystemPlace> here =
                    Volumes::placeOf(fd, m_resolvedRootPrefix + relative))
                return Volumes::sameFileSystem(*marked, *here) && marked->pathInFileSystem == here->pathInFileSystem;
        }
        const std::optional<QString> marked = markedFolder(*marker);
        if (!marked)
            return true;
        return *marked == m_rootPrefix + relative || *marked == m_resolvedRootPrefix + relative;
    }

    // Lists one folder: its photos become items, its sub-folders pending names. False when the
    // folder cannot be listed at all.
    bool list(Frame& frame)
    {
        struct stat st {};
        if (::fstat(frame.fd, &st) != 0)
            return false;
        frame.device = st.st_dev;
        frame.inode = st.st_ino;
        // A result folder below the picked one (the root itself may be one the user wants to cull).
        if (m_frames.size() > 1 && isResultFolderInPlace(frame.fd))
            return false;
        // The stream gets its own descriptor, so the folder's stays usable for openat after it.
        const int streamFd = ::dup(frame.fd);
        if (streamFd < 0)
            return false;
        DIR* directory = ::fdopendir(streamFd);
        if (!directory) {
            ::close(streamFd);
            return false;
        }
        // m_relative is this folder's relative path while it is listed; it is copied only into the
        // photos found here, so a deep chain of empty folders costs no copy of its long paths.
        const QString& relativeDirectory = m_relative;
        if (m_onOpenDirectory) {
            const QString absolute = m_rootPrefix + relativeDirectory;
            m_onOpenDirectory(absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')) ? absolute.chopped(1) : absolute);
        }
        const int directoryFd = frame.fd;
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
                if (!skipsSubtree(*name))
                    frame.pending.emplace_back(QByteArray(entry->d_name), *name);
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
            item.relativePath = relativeDirectory + *name;
            item.sourceURL = m_rootPrefix + item.relativePath;
            item.captureDate = date;
            item.formatGroup = group;
            item.fileSize = (values->stx_mask & STATX_SIZE) ? qint64(values->stx_size) : 0;
            item.modificationDate = date;
            m_items.append(std::move(item));
        }
        ::closedir(directory);
        // Entered in the order they were listed.
        std::reverse(frame.pending.begin(), frame.pending.end());
        return true;
    }

    const QString m_rootPrefix;
    const QString m_resolvedRootPrefix;  // the same folder with every symbolic link resolved
    const std::function<void(const QString&)>& m_onOpenDirectory;
    std::vector<Frame> m_frames;
    int m_open = 0;
    size_t m_firstOpen = 0;  // no folder above this index on the path is open
    QString m_relative;  // relative path of the folder being entered, with a closing "/"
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
    if (fd < 0) {
        // Something that is no folder (a file, a FIFO, a socket) is named: the open refuses it
        // without opening it, so a FIFO never blocks here.
        struct stat st {};
        if (errno == ENOTDIR && ::stat(QFile::encodeName(root).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            throw PhotoScannerError::notAFolder(root);
        throw PhotoScannerError::folderUnavailable();
    }

    // A result marker names its folder resolved; the folders below the root are reached without
    // following links, so resolving the root once resolves them all.
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    const QString resolvedRootPrefix = resolvedRoot.isEmpty() ? rootPrefix
        : resolvedRoot.endsWith(QLatin1Char('/'))       ? resolvedRoot
                                                        : resolvedRoot + QLatin1Char('/');

    Walker walker(rootPrefix, resolvedRootPrefix, onOpenDirectory);
    walker.walk(fd);
    QList<PhotoItem> items = walker.take();
    sortInFinderOrder(items);
    return items;
}

namespace {

constexpr char deviceKey[] = "st_dev: ";
constexpr char uuidKey[] = "fs_uuid: ";
constexpr char pathKey[] = "fs_path: ";
constexpr char tokenKey[] = "token: ";

}  // namespace

QByteArray resultFolderMarker(const QString& resolvedFolder, const std::optional<QString>& token)
{
    QByteArray bytes = QByteArrayLiteral(
        "Tavelin-Ergebnisordner: Tavelin liest diesen Ordner nicht als Fotoordner ein, solange er an dieser "
        "Stelle seines Datenträgers liegt, gleich wo der Datenträger eingehängt ist. Verschoben oder kopiert "
        "wird er wie jeder Ordner eingelesen.\n");
    bytes += Json::fileUrlText(resolvedFolder).toLatin1() + '\n';
    if (const std::optional<Volumes::FileSystemPlace> place = Volumes::placeOf(resolvedFolder)) {
        bytes += deviceKey + place->device.toLatin1() + '\n';
        if (place->uuid)
            bytes += uuidKey + place->uuid->toUtf8() + '\n';
        bytes += pathKey + Json::fileUrlText(place->pathInFileSystem).toLatin1() + '\n';
    }
    if (token)
        bytes += tokenKey + token->toUtf8() + '\n';
    return bytes;
}

std::optional<QString> markedToken(const QByteArray& marker)
{
    for (const QByteArray& line : marker.split('\n')) {
        if (line.startsWith(tokenKey)) {
            const QString token = QString::fromUtf8(line.mid(qsizetype(sizeof tokenKey) - 1)).trimmed();
            return token.isEmpty() ? std::nullopt : std::optional(token);
        }
    }
    return std::nullopt;
}

std::optional<QString> markedFolder(const QByteArray& marker)
{
    for (const QByteArray& line : marker.split('\n')) {
        if (!line.startsWith("file:"))
            continue;
        if (std::optional<QString> folder = Json::parseFileUrl(std::string_view(line.constData(), size_t(line.size()))))
            return QDir::cleanPath(*folder);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Volumes::FileSystemPlace> markedPlace(const QByteArray& marker)
{
    std::optional<QString> device;
    std::optional<QString> uuid;
    std::optional<QString> path;
    for (const QByteArray& line : marker.split('\n')) {
        if (line.startsWith(deviceKey) && !device) {
            device = QString::fromLatin1(line.mid(qsizetype(sizeof deviceKey) - 1)).trimmed();
        } else if (line.startsWith(uuidKey) && !uuid) {
            uuid = QString::fromUtf8(line.mid(qsizetype(sizeof uuidKey) - 1)).trimmed();
        } else if (line.startsWith(pathKey) && !path) {
            const QByteArray url = line.mid(qsizetype(sizeof pathKey) - 1).trimmed();
            if (std::optional<QString> parsed =
                    Json::parseFileUrl(std::string_view(url.constData(), size_t(url.size()))))
                path = QDir::cleanPath(*parsed);
        }
    }
    if (!device || device->isEmpty() || !path)
        return std::nullopt;
    if (uuid && uuid->isEmpty())
        uuid.reset();
    return Volumes::FileSystemPlace{*device, uuid, *path};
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
