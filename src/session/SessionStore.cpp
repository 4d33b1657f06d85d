#include "session/SessionStore.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Json.h"
#include "platform/JsonValue.h"
#include "platform/UuidText.h"
#include "platform/Volumes.h"
#include "session/AbsentDrive.h"
#include "session/ParallelSlices.h"
#include "session/SessionStoreError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace {

const QString snapshotSuffix = QStringLiteral(".session.json");
const char* const folderLockName = ".sessions.lock";
const QString journalSuffix = QStringLiteral(".events.jsonl");
const QString logSuffix = QStringLiteral(".execution.log");

// True for a regular file, false when nothing is there; anything else is refused, naming the file.
bool requireRegularOrMissing(const QString& path)
{
    struct stat status {};
    if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0) {
        if (errno == ENOENT)
            return false;
        throw PosixError(errno, path);
    }
    if (!S_ISREG(status.st_mode))
        throw SessionStoreError::notRegularFile(path);
    return true;
}

// Appends whole lines to a journal or log (see DurableIO::appendLine: one flock-guarded, synced
// line; a torn tail cut first; a failed append leaves the file as it was). An append whose cut-back
// failed too is reported as such, since the decision may or may not be in the file.
DurableIO::AppendedFile appendDurably(int folder, const QString& path, const QByteArray& data)
{
    try {
        requireRegularOrMissing(path);
        return DurableIO::appendLineAt(folder, QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)),
                                       path, data, 0600);
    } catch (const UncertainAppendError& error) {
        throw JournalStateUncertainError(path, error.code(), error.repairError());
    } catch (const PosixError& error) {
        // Put in place between the check and the open: named like any other such file.
        if (error.code() == ELOOP || error.code() == EINVAL)
            requireRegularOrMissing(path);
        throw;
    }
}

// Calls visit(line) for every complete line (without its "\n"), skipping empty ones; returns
// whether an unterminated last segment was left over.
template <typename Visit>
bool forEachCompleteLine(const QByteArray& bytes, Visit visit)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            return true;
        if (end > start)
            visit(QByteArray(bytes.constData() + start, end - start));
        start = end + 1;
    }
    return false;
}

std::optional<SessionEvent> decodeJournalLine(const QByteArray& line)
{
    if (!Json::isValidUtf8(std::string_view(line.constData(), size_t(line.size()))))
        return std::nullopt;
    try {
        return SessionEvent::decodeLine(line);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

struct DecodedJournal {
    std::vector<std::optional<SessionEvent>> events;  // one per complete line, nullopt when bad
    bool unterminatedTail = false;
};

// Lines are decoded in parallel (the costly part of a long journal); the caller applies them
// in file order.
DecodedJournal decodeJournal(const QByteArray& journal)
{
    DecodedJournal decoded;
    QList<QByteArray> lines;
    decoded.unterminatedTail = forEachCompleteLine(journal, [&](const QByteArray& line) { lines.append(line); });
    decoded.events.resize(size_t(lines.size()));
    forSlices(lines.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            decoded.events[size_t(i)] = decodeJournalLine(lines[i]);
    });
    return decoded;
}

// A text as it stands in the one-line-per-record execution log: a line feed or other control
// character in a file name must not start a forged line, so controls are written as \n, \t, \r
// or \xNN, and a backslash as two, which keeps the spelling unambiguous.
QString logText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x") + QString::number(int(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Only regular files are session files: a FIFO or device in the session folder must not hang
// start-up, and a link is neither followed when reading nor when writing, so what the lookup
// replays is always what the next append extends.
bool isRegularFile(const QString& path)
{
    struct stat status {};
    return ::lstat(DurableIO::encodePath(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

QDateTime modificationTime(const struct stat& status)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}

qint64 changeTime(const struct stat& status)
{
    return qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

// A line that names another session came with a journal copied over this one; a line that names
// none was written before lines named their session and counts as the file's own.
bool belongsTo(const SessionEvent& event, const QUuid& sessionID)
{
    return event.sessionID.isNull() || event.sessionID == sessionID;
}

qint64 highestSequenceInJournal(const QString& path, const QUuid& sessionID)
{
    if (!requireRegularOrMissing(path))
        return 0;
    qint64 highest = 0;
    for (const auto& event : decodeJournal(DurableIO::readFile(path)).events) {
        if (event && belongsTo(*event, sessionID))
            highest = std::max(highest, event->sequence);
    }
    return highest;
}

// What a session file ends with: its last bytes, the last lines' worth, of the file (not of the
// line last written). The change time ticks coarsely on some systems, so a write in the tick of the
// store's own leaves it alone; the last bytes tell such a write over the lines that end the file,
// the last one kept or not (one that leaves the same bytes there changed nothing there).
constexpr qsizetype tailBytes = 4096;

QByteArray tailOf(const QByteArray& bytes)
{
    return bytes.right(tailBytes);
}

// The last bytes of an open file of `size` bytes; empty when they cannot be read.
QByteArray readTail(int fd, qint64 size)
{
    QByteArray tail(qsizetype(std::min<qint64>(size, tailBytes)), Qt::Uninitialized);
    ssize_t count;
    do
        count = ::pread(fd, tail.data(), size_t(tail.size()), off_t(size - tail.size()));
    while (count < 0 && errno == EINTR);
    return count == tail.size() ? tail : QByteArray();
}

// True when the file of `size` bytes ends with tail; a failed read counts as a change.
bool lastBytesAre(int fd, qint64 size, const QByteArray& tail)
{
    if (tail.size() > size)
        return false;
    QByteArray read(tail.size(), Qt::Uninitialized);
    ssize_t count;
    do
        count = ::pread(fd, read.data(), size_t(read.size()), off_t(size - tail.size()));
    while (count < 0 && errno == EINTR);
    return count == read.size() && read == tail;
}

// The digest of a file's whole content, as the store keeps it of a journal it left or read.
size_t contentDigest(const QByteArray& bytes)
{
    return qHashBits(bytes.constData(), size_t(bytes.size()));
}

// The digest of an open file of `size` bytes read whole; none when it cannot be read whole.
std::optional<size_t> readDigest(int fd, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::pread(fd, bytes.data() + done, size_t(size - done), off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        done += count;
    }
    return contentDigest(bytes);
}

// True when the open file of `size` bytes holds what the digest was taken of. A file no longer than
// its last bytes kept is told whole by them; a digest not known cannot tell anything.
bool wholeContentIs(int fd, qint64 size, const std::optional<size_t>& digest)
{
    if (size <= tailBytes || !digest)
        return true;
    return readDigest(fd, size) == digest;
}

// First index of each path in a photo list; exact text first, and only when no file has that
// exact path, a canonically equivalent (NFC) spelling. Linux file names are bytes, so the NFC
// and the NFD spelling can be two different files in one folder.
class PathIndex {
public:
    explicit PathIndex(const QList<PhotoItem>& photos) : m_photos(photos)
    {
        m_exact.reserve(photos.size());
        for (qsizetype i = 0; i < photos.size(); ++i)
            if (!m_exact.contains(photos[i].sourceURL))
                m_exact.insert(photos[i].sourceURL, i);
    }
    qsizetype exact(const QString& path) const { return m_exact.value(path, -1); }
    qsizetype equivalent(const QString& path)
    {
        if (!m_nfcBuilt) {
            for (qsizetype i = 0; i < m_photos.size(); ++i) {
                const QString key = m_photos[i].sourceURL.normalized(QString::NormalizationForm_C);
                if (!m_nfc.contains(key))
                    m_nfc.insert(key, i);
            }
            m_nfcBuilt = true;
        }
        return m_nfc.value(path.normalized(QString::NormalizationForm_C), -1);
    }

private:
    const QList<PhotoItem>& m_photos;
    QHash<QString, qsizetype> m_exact;
    QHash<QString, qsizetype> m_nfc;
    bool m_nfcBuilt = false;
};

template <typename T, typename Work>
QFuture<T> runQueued(QThreadPool& queue, Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Runs a write; a failure names where (the system's text alone says nothing of where): the drive
// when the folder's place is refused now (the drive went during the write), the folder where
// permissions or a read-only drive refuse it, else the file or folder the system refused.
template <typename Work, typename PlaceRefusal>
auto namingFolder(const QString& folder, Work work, PlaceRefusal placeRefusal)
{
    try {
        return work();
    } catch (const JournalStateUncertainError&) {
        throw;
    } catch (const PosixError& error) {
        if (std::optional<SessionStoreError> refusal = placeRefusal())
            throw *refusal;
        if (error.code() == EACCES || error.code() == EPERM || error.code() == EROFS)
            throw SessionStoreError::folderNotWritable(folder, error.code());
        throw SessionStoreError::notSaved(error.path().isEmpty() ? folder : error.path(), folder, error.code());
    }
}

}  // namespace

// The folder lock file of one process; shared by every store of the process on that folder, because
// a second flock on another descriptor of the same file would refuse the process itself.
struct SessionStore::FolderClaim {
    UniqueFd lock;
    FileIdentity lockFile;
    // The folder it lies in, held open so that its inode cannot pass to a folder made in its place:
    // the same folder at the path (isAtPath) means the folder whose lock this was. Every session
    // file is written through it.
    HeldFolder directory;
};

struct SessionStore::PendingSnapshot {
    SortSession session;
    QList<std::shared_ptr<QPromise<void>>> promises;
};

SessionStore::SessionStore(QString baseDirectory, FileReader readFile, StatusReader readStatus, ChangeTime changeTime)
    : m_baseDirectory(std::move(baseDirectory)),
      m_readFile(readFile ? std::move(readFile) : FileReader(&DurableIO::readFile)),
      m_readStatus(readStatus ? std::move(readStatus) : StatusReader([](const QString& path, struct stat& status) {
          return ::lstat(DurableIO::encodePath(path).constData(), &status) == 0 ? 0 : errno;
      })),
      m_changeTime(changeTime ? std::move(changeTime) : ChangeTime(&tavelin::changeTime))
{
    // One worker each keeps every queue in call order.
    m_journalQueue.setMaxThreadCount(1);
    m_snapshotQueue.setMaxThreadCount(1);
}

SessionStore::~SessionStore()
{
    m_snapshotQueue.waitForDone();
    m_journalQueue.waitForDone();
}

QString SessionStore::defaultDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/Tavelin/Sessions");
}

std::shared_ptr<SessionStore> SessionStore::live()
{
    // Never destroyed: the store must outlive every task of the process, and the termination
    // flush waits for it explicitly (waitIdle).
    static auto* const instance = new std::shared_ptr<SessionStore>(std::make_shared<SessionStore>(defaultDirectory()));
    return *instance;
}

QString SessionStore::logURL(const QUuid& sessionID) const
{
    return m_baseDirectory + QLatin1Char('/') + uuidText(sessionID) + logSuffix;
}

QString SessionStore::snapshotPath(const QUuid& sessionID) const
{
    return m_baseDirectory + QLatin1Char('/') + uuidText(sessionID) + snapshotSuffix;
}

QString SessionStore::journalPath(const QUuid& sessionID) const
{
    return m_baseDirectory + QLatin1Char('/') + uuidText(sessionID) + journalSuffix;
}

SessionStore::FileMark SessionStore::markOf(const struct stat& status) const
{
    return FileMark{qint64(status.st_size), m_changeTime(status)};
}


std::optional<SessionStoreError> SessionStore::refusalOnDrive(int fd, const QString& path) const
{
    // A drive plugged in again may come under another device number; its UUID, where it has one,
    // still tells it. The folder (or the folder it would be made in) on any other file system is
    // not the store's: the drive's empty mount folder, or another drive mounted there.
    struct stat opened {};
    if (::fstat(fd, &opened) < 0)
        throw PosixError(errno, path);
    if (!m_drive || opened.st_dev == m_drive->device)
        return std::nullopt;
    if (m_drive->uuid && Volumes::uuid(path) == m_drive->uuid)
        return std::nullopt;
    // Another file system mounted over a folder of the store's drive hides the folder; the drive
    // itself is still there, beneath it.
    if (const std::optional<Volumes::MountEntry> mount = Volumes::mountOf(path);
        mount && mount->mountPoint != QLatin1String("/")) {
        struct stat beneath {};
        if (::stat(DurableIO::encodePath(QFileInfo(mount->mountPoint).path()).constData(), &beneath) == 0
            && beneath.st_dev == m_drive->device)
            return SessionStoreError::folderCovered(m_baseDirectory, Volumes::displayName(path));
    }
    return SessionStoreError::driveGone(m_baseDirectory, m_drive->name);
}

std::optional<SessionStoreError> SessionStore::placeRefusal()
{
    std::lock_guard guard(m_claimMutex);
    if (!m_drive) {
        if (const std::optional<QString> drive = absentDriveOf(m_baseDirectory))
            return SessionStoreError::driveGone(m_baseDirectory, *drive);
        return std::nullopt;
    }
    const QString existing = Volumes::closestExisting(QDir::cleanPath(m_baseDirectory));
    const int fd = ::open(DurableIO::encodePath(existing).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const UniqueFd opened(fd);
    try {
        return refusalOnDrive(opened.get(), existing);
    } catch (const PosixError&) {
        return std::nullopt;
    }
}

HeldFolder SessionStore::openFolderOnDrive()
{
    // Before the store knows its drive, a folder whose place lies in a drive's mount folder with no
    // drive mounted there is never made or taken: it would land on the disk beneath and hide there
    // what is saved once the drive is back. Decided by the mount the place lies on, not its spelling.
    if (!m_drive) {
        if (const std::optional<QString> drive = absentDriveOf(m_baseDirectory))
            throw SessionStoreError::driveGone(m_baseDirectory, *drive);
    }

    // Only the levels that are missing are made, with mode 0700 (the session files name the user's
    // private photos), each relative to the one above it as opened, so every level made lies on
    // the file system of the closest folder that exists: the store's drive, or nothing is made.
    const QString clean = QDir::cleanPath(m_baseDirectory);
    QStringList missing;
    QString existing = clean;
    struct stat status {};
    while (::stat(DurableIO::encodePath(existing).constData(), &status) < 0) {
        if (errno != ENOENT || existing == QLatin1String("/"))
            throw PosixError(errno, existing);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        missing.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    if (!S_ISDIR(status.st_mode))
        throw PosixError(ENOTDIR, existing);
    UniqueFd folder = DurableIO::open(existing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto requireDrive = [&](int fd, const QString& path) {
        if (std::optional<SessionStoreError> refusal = refusalOnDrive(fd, path))
            throw *refusal;
    };
    requireDrive(folder.get(), existing);
    QString path = existing;
    for (const QString& name : std::as_const(missing)) {
        const QString above = path;
        path = path == QLatin1String("/") ? path + name : path + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(name);
        if (::mkdirat(folder.get(), native.constData(), 0700) < 0 && errno != EEXIST)
            throw PosixError(errno, path);
        DurableIO::syncFile(folder.get(), above);
        int fd;
        do
            fd = ::openat(folder.get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw PosixError(errno, path);
        folder.reset(fd);
        requireDrive(folder.get(), path);
    }
    return HeldFolder(std::move(folder), m_baseDirectory);
}

std::shared_ptr<SessionStore::FolderClaim> SessionStore::claimFolder(HeldFolder directory)
{
    const QString folder = directory.path();
    static std::mutex registryMutex;
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FolderClaim>> registry;

    struct stat folderStatus {};
    if (::fstat(directory.fd(), &folderStatus) < 0)
        throw PosixError(errno, folder);
    const QString lockPath = folder + QLatin1Char('/') + QLatin1String(folderLockName);
    // Close-on-exec: a program started from here must not keep the folder after this process ends.
    // Read-only: the lock is taken with flock and never written, and a file held open for writing
    // would keep the drive from being made read-only under a running review, whose writes are then
    // refused naming the folder.
    int fd;
    do
        fd = ::openat(directory.fd(), folderLockName, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw SessionStoreError::notRegularFile(lockPath);
        if (error == EISDIR)
            throw SessionStoreError::folderInTheWay(lockPath);
        // A socket or a device there cannot be opened as a file: named as what it is, not by the
        // system's word for the failed open ("not available").
        struct stat there {};
        if (::fstatat(directory.fd(), folderLockName, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode))
            throw SessionStoreError::notRegularFile(lockPath);
        throw PosixError(error, lockPath);
    }
    UniqueFd lock(fd);
    struct stat status {};
    if (::fstat(lock.get(), &status) < 0)
        throw PosixError(errno, lockPath);
    if (!S_ISREG(status.st_mode))
        throw SessionStoreError::notRegularFile(lockPath);

    std::lock_guard guard(registryMutex);
    const std::pair<dev_t, ino_t> key{status.st_dev, status.st_ino};
    if (auto held = registry[key].lock())
        return held;
    int result;
    do
        result = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno == EWOULDBLOCK)
            throw SessionStoreError::storeInUse();
        throw PosixError(errno, lockPath);
    }
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    auto claim = std::make_shared<FolderClaim>();
    claim->lock = std::move(lock);
    claim->lockFile = FileIdentity{status.st_dev, status.st_ino};
    claim->directory = std::move(directory);
    registry[key] = claim;
    return claim;
}

void SessionStore::claim()
{
    namingFolder(m_baseDirectory, [&] { prepareClaimedDirectory(); }, [&] { return placeRefusal(); });
}

std::shared_ptr<SessionStore::FolderClaim> SessionStore::prepareClaimedDirectory()
{
    std::lock_guard guard(m_claimMutex);
    const QByteArray native = DurableIO::encodePath(m_baseDirectory);
    struct stat status {};
    // The one look at the path of every write: it still leads to the folder held, whose lock file
    // is still the one held (its inode cannot pass to another file while it is open). Only when it
    // does not is the path followed level by level.
    if (m_claim && m_claim->directory.isAtPath()) {
        struct stat lock {};
        if (::fstatat(m_claim->directory.fd(), folderLockName, &lock, AT_SYMLINK_NOFOLLOW) == 0
            && FileIdentity{lock.st_dev, lock.st_ino} == m_claim->lockFile)
            return m_claim;
        // The lock file went from the very folder this store claimed. Whether another process
        // took the folder meanwhile, worked on these sessions and ended cannot be told from a free
        // lock: the folder is taken back only where it holds nothing but this store's own files as
        // it left them. A process that took it would have left its lock file or its own writes;
        // and a removal that a write of this store outran (a file made after the removal listed
        // the folder keeps the folder from going) would otherwise stop all saving, the acknowledged
        // decisions in a folder a restart may not read whole.
        if (std::shared_ptr<FolderClaim> taken = retakeOwnFolder(m_claim->directory))
            return m_claim = std::move(taken);
        loseClaim();
        throw lostClaimRefusal();
    }
    if (m_claimLost) {
        // A folder removed whole loses its lock file before the folder itself (a removal goes entry
        // by entry), and a write that fell between the two found the folder without its lock:
        // refused, as another process might have taken it. Once nothing at all stands at the
        // folder's path, nothing of any process is left there to overwrite and none holds it: the
        // folder is made and claimed anew as after any removal, so the acknowledged decisions reach
        // a snapshot again. Anything at the path (another folder, a copy moved back) keeps the refusal.
        if (::lstat(native.constData(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            // The folder still there, left without its lock, holding only this store's files: the
            // same as above, found by a later write.
            if (S_ISDIR(status.st_mode)) {
                const HeldFolder there = openFolderOnDrive();
                if (std::shared_ptr<FolderClaim> taken = retakeOwnFolder(there)) {
                    m_claimLost = false;
                    m_everClaimed = true;
                    return m_claim = std::move(taken);
                }
            }
            throw lostClaimRefusal();
        }
        m_claimLost = false;
    }
    HeldFolder folder = openFolderOnDrive();
    struct stat opened {};
    if (::fstat(folder.get(), &opened) < 0)
        throw PosixError(errno, m_baseDirectory);
    try {
        m_claim = claimFolder(std::move(folder));
    } catch (const SessionStoreError& error) {
        // This process held the folder, which was removed or replaced meanwhile, and another
        // process holds the one now at the path: it was started since, not there first.
        if (m_everClaimed && error.kind() == SessionStoreError::Kind::storeInUse) {
            loseClaim();
            throw SessionStoreError::storeTakenOver();
        }
        throw;
    }
    m_everClaimed = true;
    if (!m_drive)
        m_drive = Drive{opened.st_dev, Volumes::uuid(m_baseDirectory), Volumes::displayName(m_baseDirectory)};
    return m_claim;
}

std::shared_ptr<SessionStore::FolderClaim> SessionStore::retakeOwnFolder(const HeldFolder& directory)
{
    if (!holdsOnlyOwnFiles(directory.fd()))
        return nullptr;
    try {
        return claimFolder(directory.duplicate());
    } catch (const SessionStoreError& error) {
        // Another process made its lock there in the meantime: it holds the folder now.
        if (error.kind() == SessionStoreError::Kind::storeInUse) {
            loseClaim();
            throw SessionStoreError::storeTakenOver();
        }
        throw;
    }
}

bool SessionStore::holdsOnlyOwnFiles(int directory) const
{
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
    ::rewinddir(listing);
    std::lock_guard guard(m_identityMutex);
    // A session's files as this store left them: its snapshot and journal by file and by mark (a
    // write by anyone else changes the mark), its execution log, and a snapshot being replaced.
    const auto own = [&](const QByteArray& name, const struct stat& status) {
        const QString text = QFile::decodeName(name);
        const QString body = text.startsWith(QLatin1Char('.')) ? text.mid(1) : text;
        const QUuid id = QUuid::fromString(body.left(body.indexOf(QLatin1Char('.'))));
        if (id.isNull() || !S_ISREG(status.st_mode))
            return false;
        const QString stem = uuidText(id);
        const FileIdentity file{status.st_dev, status.st_ino};
        if (text == stem + snapshotSuffix)
            return m_snapshotFiles.value(id) == file && m_snapshotMarks.value(id) == markOf(status);
        if (text == stem + journalSuffix) {
            const auto seen = m_journalSeen.constFind(id);
            return seen != m_journalSeen.constEnd() && seen->file == file && seen->mark == markOf(status);
        }
        const bool known = m_snapshotFiles.contains(id) || m_journalSeen.contains(id);
        if (text == stem + logSuffix)
            return known;
        return known && text.startsWith(QLatin1Char('.') + stem + snapshotSuffix + QStringLiteral(".tmp-"));
    };
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing), name.constData(), &status, AT_SYMLINK_NOFOLLOW) < 0) {
            if (errno == ENOENT)
                continue;
            return false;
        }
        if (!own(name, status))
            return false;
    }
    return errno == 0;
}

void SessionStore::loseClaim()
{
    // The refusal stands on its own from here on. The old folder is let go: nothing of it is used
    // any more, and held open it would outlive its removal (its own watch would tell that only once
    // nothing holds it; the folder above tells it at once), after which the folder is made anew.
    m_claimLost = true;
    m_claim.reset();
}

SessionStoreError SessionStore::lostClaimRefusal() const
{
    // What stands at the lock file's path now is the true cause: a lock another process holds, or
    // a lock file gone or replaced with no one holding the folder. The probe's shared lock lasts
    // a moment; a process started in that moment is refused as beside a running one, which it is.
    const QString lockPath = m_baseDirectory + QLatin1Char('/') + QLatin1String(folderLockName);
    const QByteArray native = DurableIO::encodePath(lockPath);
    struct stat status {};
    if (::lstat(native.constData(), &status) < 0)
        return SessionStoreError::lockFileRemoved(lockPath);
    if (!S_ISREG(status.st_mode))
        return SessionStoreError::lockFileReplaced(lockPath);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SessionStoreError::lockFileReplaced(lockPath);
    const UniqueFd probe(fd);
    int result;
    do
        result = ::flock(probe.get(), LOCK_SH | LOCK_NB);
    while (result < 0 && errno == EINTR);
    if (result < 0 && errno == EWOULDBLOCK)
        return SessionStoreError::storeTakenOver();
    return SessionStoreError::lockFileReplaced(lockPath);
}

void SessionStore::noteSnapshot(const QUuid& sessionID, const struct stat& status, const QByteArray& bytes)
{
    std::lock_guard guard(m_identityMutex);
    m_snapshotFiles.insert(sessionID, FileIdentity{status.st_dev, status.st_ino});
    m_snapshotMarks.insert(sessionID, markOf(status));
    m_snapshotTails.insert(sessionID, tailOf(bytes));
}

void SessionStore::requireSnapshot(const QUuid& sessionID)
{
    const auto matches = [&] {
        FileIdentity known;
        FileMark mark;
        QByteArray tail;
        {
            std::lock_guard guard(m_identityMutex);
            const auto it = m_snapshotFiles.constFind(sessionID);
            if (it == m_snapshotFiles.constEnd())
                return true;  // a session this store has never seen a snapshot of
            known = *it;
            mark = m_snapshotMarks.value(sessionID);
            tail = m_snapshotTails.value(sessionID);
        }
        // Opened, not looked up: its last bytes are read from the very file whose identity is compared.
        const int fd = ::open(DurableIO::encodePath(snapshotPath(sessionID)).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const UniqueFd file(fd);
        struct stat status {};
        if (::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode)
            || FileIdentity{status.st_dev, status.st_ino} != known || markOf(status) != mark)
            return false;
        return lastBytesAre(file.get(), mark.size, tail);
    };
    if (matches())
        return;
    // A snapshot being replaced right now is a new file until it is noted: wait for that write.
    {
        std::lock_guard snapshots(m_snapshotMutex);
    }
    if (!matches())
        throw SessionStoreError::snapshotMissing(snapshotPath(sessionID));
}

void SessionStore::requireJournal(const QUuid& sessionID)
{
    const QString path = journalPath(sessionID);
    const auto matches = [&] {
        JournalWatch known;
        {
            std::lock_guard guard(m_identityMutex);
            // Without a snapshot a restart finds no line of the journal anyway (see requireSnapshot).
            const auto it = m_journalFiles.constFind(sessionID);
            if (it == m_journalFiles.constEnd() || !m_snapshotFiles.contains(sessionID))
                return true;  // every line this store wrote or read is in a snapshot
            known = *it;
        }
        if (!known.file)
            return false;  // replaced the moment this store had written it, or gone since
        // A journal no longer at its path is let go: a restart cannot reach it, and held open it
        // would keep its removed folder alive.
        const auto gone = [&] {
            std::lock_guard guard(m_identityMutex);
            const auto it = m_journalFiles.find(sessionID);
            if (it != m_journalFiles.end() && it->file == known.file)
                it->file.reset();
            return false;
        };
        struct stat status {};
        if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0) {
            if (errno != ENOENT)
                throw PosixError(errno, path);
            return gone();
        }
        // Anything but the file this store wrote (a link, a folder) holds none of those lines.
        if (!S_ISREG(status.st_mode))
            return gone();
        // The watched file is held open, so its inode number cannot pass to a new file meanwhile.
        struct stat held {};
        if (::fstat(known.file->get(), &held) < 0)
            throw PosixError(errno, path);
        if (status.st_dev != held.st_dev || status.st_ino != held.st_ino)
            return gone();
        // Written by anyone else, at any length (over in place, emptied, cut, another session's
        // journal copied over it): its lines are no longer known to be the ones acknowledged.
        if (markOf(status) != known.mark)
            return false;
        return lastBytesAre(known.file->get(), known.mark.size, known.tail)
               && wholeContentIs(known.file->get(), known.mark.size, known.digest);
    };
    if (matches())
        return;
    // A snapshot holding every line may be being written right now: wait for that write.
    {
        std::lock_guard snapshots(m_snapshotMutex);
    }
    if (!matches())
        throw SessionStoreError::snapshotMissing(path);
}

namespace {

// Opens the journal at path to hold it, when it is still the file of that device and inode; else
// none.
std::shared_ptr<UniqueFd> holdJournal(const QString& path, dev_t device, ino_t inode)
{
    const int fd = ::open(DurableIO::encodePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto held = std::make_shared<UniqueFd>(fd);
    struct stat status {};
    if (::fstat(fd, &status) < 0 || status.st_dev != device || status.st_ino != inode)
        return nullptr;
    return held;
}

}  // namespace

void SessionStore::noteJournal(const QUuid& sessionID, const DurableIO::AppendedFile& file, qint64 sequence)
{
    const QString path = journalPath(sessionID);
    std::lock_guard guard(m_identityMutex);
    JournalWatch& watch = m_journalFiles[sessionID];
    struct stat held {};
    if (!watch.file || ::fstat(watch.file->get(), &held) < 0 || held.st_dev != file.device || held.st_ino != file.inode)
        watch.file = holdJournal(path, file.device, file.inode);
    // Its mark and last bytes as they are now, read from the very file the line went into: a write
    // by anyone else from here on changes one of them.
    JournalSeen& seen = m_journalSeen[sessionID];
    seen.file = FileIdentity{file.device, file.inode};
    seen.highest = std::max(seen.highest, sequence);
    if (watch.file && ::fstat(watch.file->get(), &held) == 0) {
        seen.mark = markOf(held);
        seen.tail = readTail(watch.file->get(), seen.mark.size);
        seen.digest = readDigest(watch.file->get(), seen.mark.size);
    } else {
        seen.mark = FileMark{file.size, file.changed};
        seen.tail.clear();
        seen.digest.reset();
    }
    watch.mark = seen.mark;
    watch.tail = seen.tail;
    watch.digest = seen.digest;
    watch.highest = std::max(watch.highest, sequence);
}

void SessionStore::requireJournalAsSeen(const QUuid& sessionID)
{
    const QString path = journalPath(sessionID);
    std::optional<JournalSeen> seen;
    {
        std::lock_guard guard(m_identityMutex);
        if (m_continuedElsewhere.contains(sessionID))
            throw SessionStoreError::continuedElsewhere(path);
        if (const auto it = m_journalSeen.constFind(sessionID); it != m_journalSeen.constEnd())
            seen = *it;
    }
    if (!seen)
        return;  // never read or written here: the next number follows what the journal holds
    // Seen missing (no file identity): any journal there now was made by someone else.
    const int fd = ::open(DurableIO::encodePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;  // gone: it holds no line of anyone (what it held is the journal watch's matter)
    const UniqueFd file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode))
        return;
    if (FileIdentity{status.st_dev, status.st_ino} == seen->file && markOf(status) == seen->mark
        && readTail(file.get(), seen->mark.size) == seen->tail
        && wholeContentIs(file.get(), seen->mark.size, seen->digest))
        return;
    // Changed since this store left or read it: lines of another process are numbered beyond
    // anything this store knows of the session.
    qint64 known = seen->highest;
    known = std::max(known, m_sequences.value(sessionID, 0));
    known = std::max(known, m_replayedHighest.value(sessionID, 0));
    const qint64 highest = highestSequenceInJournal(path, sessionID);
    if (highest <= known)
        return;
    m_sequences.insert(sessionID, highest);
    {
        std::lock_guard guard(m_identityMutex);
        m_continuedElsewhere.insert(sessionID);
    }
    throw SessionStoreError::continuedElsewhere(path);
}

qint64 SessionStore::nextSequence(const QUuid& sessionID, qint64 after)
{
    qint64 base = std::max<qint64>(after, 0);
    const auto known = m_sequences.constFind(sessionID);
    const auto replayed = m_replayedHighest.constFind(sessionID);
    if (known != m_sequences.constEnd())
        base = std::max(base, *known);
    if (replayed != m_replayedHighest.constEnd())
        base = std::max(base, *replayed);  // read by the resume lookup
    if (known == m_sequences.constEnd() && replayed == m_replayedHighest.constEnd())
        base = std::max(base, highestSequenceInJournal(journalPath(sessionID), sessionID));
    // A line at or below what a snapshot on disk holds would be skipped by every replay.
    raiseFloorToSnapshotOnDisk(sessionID);
    {
        std::lock_guard guard(m_identityMutex);
        base = std::max(base, m_snapshotFloor.value(sessionID, 0));
    }
    // Decoded documents and journal lines never carry the last number; a caller's `after` could.
    if (base == std::numeric_limits<qint64>::max())
        throw SessionStoreError::corruptSession();
    const qint64 next = base + 1;
    // Taken before anything is written: a failed append leaves its number used.
    m_sequences.insert(sessionID, next);
    return next;
}

qint64 SessionStore::append(SessionEvent::Kind kind, const QStringList& sourcePaths,
                            std::optional<PhotoDecision> decision, std::optional<QString> category,
                            qint64 currentIndex, qint64 after, const QUuid& sessionID)
{
    return namingFolder(
        m_baseDirectory,
        [&] { return appendLocked(kind, sourcePaths, decision, std::move(category), currentIndex, after, sessionID); },
        [&] { return placeRefusal(); });
}

qint64 SessionStore::appendLocked(SessionEvent::Kind kind, const QStringList& sourcePaths,
                                  std::optional<PhotoDecision> decision, std::optional<QString> category,
                                  qint64 currentIndex, qint64 after, const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    const std::shared_ptr<FolderClaim> folder = prepareClaimedDirectory();
    // Lines of another process first: no snapshot of this store's view is to be written over them.
    requireJournalAsSeen(sessionID);
    requireSnapshot(sessionID);
    requireJournal(sessionID);
    SessionEvent event;
    event.sequence = nextSequence(sessionID, after);
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.kind = kind;
    event.sourcePaths = sourcePaths;
    event.decision = decision;
    event.category = std::move(category);
    event.currentIndex = currentIndex;
    event.sessionID = sessionID;
    const QByteArray line = event.line();
    if (m_beforeWrite)
        m_beforeWrite(uuidText(sessionID) + journalSuffix);
    try {
        noteJournal(sessionID, appendDurably(folder->directory.fd(), journalPath(sessionID), line), event.sequence);
    } catch (const PosixError& error) {
        // The folder was removed after it was looked at: the session's files went with it, and the
        // caller saves a fresh snapshot (into the folder at the path now) before this line again.
        if (error.code() == ENOENT && !folder->directory.isAtPath())
            throw SessionStoreError::snapshotMissing(snapshotPath(sessionID));
        throw;
    }
    return event.sequence;
}

qint64 SessionStore::appendExecution(const ExecutionRecord& record, qint64 after, const QUuid& sessionID)
{
    return namingFolder(
        m_baseDirectory, [&] { return appendExecutionLocked(record, after, sessionID); },
        [&] { return placeRefusal(); });
}

qint64 SessionStore::appendExecutionLocked(const ExecutionRecord& record, qint64 after, const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    const std::shared_ptr<FolderClaim> folder = prepareClaimedDirectory();
    // Lines of another process first: no snapshot of this store's view is to be written over them.
    requireJournalAsSeen(sessionID);
    requireSnapshot(sessionID);
    requireJournal(sessionID);
    SessionEvent event;
    event.sequence = nextSequence(sessionID, after);
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.kind = SessionEvent::Kind::execution;
    event.sourcePaths = QStringList{record.sourcePath};
    event.currentIndex = 0;
    event.executionRecord = record;
    event.sessionID = sessionID;
    const QByteArray journalLine = event.line();
    noteJournal(sessionID, appendDurably(folder->directory.fd(), journalPath(sessionID), journalLine), event.sequence);

    const QString logPath = logURL(sessionID);
    const QString movement = logText(record.sourcePath) + QStringLiteral(" -> ") +
                             (record.destinationPath ? logText(*record.destinationPath) : QStringLiteral("\u2013"));
    if (record.status == ExecutionActionStatus::skipped && record.destinationPath) {
        if (!m_loggedCompletions.contains(sessionID))
            m_loggedCompletions.insert(sessionID, readCompletions(sessionID));
        LoggedCompletions& completions = m_loggedCompletions[sessionID];
        // The file's completion was journaled, but the process stopped before its log line.
        if (completions.journaled.contains(record.sourcePath) && !completions.logged.contains(movement)) {
            appendDurably(folder->directory.fd(), logPath,
                          (Json::isoDateText(QDateTime::currentDateTimeUtc()) + QStringLiteral(" [")
                           + toRaw(ExecutionActionStatus::completed) + QStringLiteral("] ") + movement
                           + QLatin1Char('\n'))
                              .toUtf8());
            completions.logged.insert(movement);
        }
    }

    QString line = Json::isoDateText(QDateTime::currentDateTimeUtc()) + QStringLiteral(" [") + toRaw(record.status) +
                   QStringLiteral("] ") + movement;
    if (record.errorMessage)
        line += QStringLiteral(" \u00B7 ") + logText(*record.errorMessage);
    line += QLatin1Char('\n');
    appendDurably(folder->directory.fd(), logPath, line.toUtf8());
    if (record.status == ExecutionActionStatus::completed) {
        if (const auto cached = m_loggedCompletions.find(sessionID); cached != m_loggedCompletions.end()) {
            cached->journaled.insert(record.sourcePath);
            cached->logged.insert(movement);
        }
    }
    return event.sequence;
}

SessionStore::LoggedCompletions SessionStore::readCompletions(const QUuid& sessionID) const
{
    LoggedCompletions completions;
    const QString journal = journalPath(sessionID);
    if (isRegularFile(journal)) {
        for (const auto& event : decodeJournal(DurableIO::readFile(journal)).events) {
            if (event && belongsTo(*event, sessionID) && event->executionRecord
                && event->executionRecord->status == ExecutionActionStatus::completed)
                completions.journaled.insert(event->executionRecord->sourcePath);
        }
    }
    const QString log = logURL(sessionID);
    if (isRegularFile(log)) {
        // "<time> [completed] <source> -> <destination>"
        const QString marker = QStringLiteral(" [") + toRaw(ExecutionActionStatus::completed) + QStringLiteral("] ");
        for (const QByteArray& raw : DurableIO::readFile(log).split('\n')) {
            const QString text = QString::fromUtf8(raw);
            const qsizetype at = text.indexOf(marker);
            if (at <= 0 || text.left(at).contains(QLatin1Char(' ')))
                continue;
            // A record may carry an (empty) message after " · ".
            const QString movement = text.mid(at + marker.size());
            completions.logged.insert(movement);
            if (const qsizetype dot = movement.lastIndexOf(QStringLiteral(" \u00B7 ")); dot > 0)
                completions.logged.insert(movement.left(dot));
        }
    }
    return completions;
}

void SessionStore::saveSnapshot(SortSession session)
{
    if (session.revision == 0)
        session.stampRevision();
    std::lock_guard lock(m_snapshotMutex);
    writeSnapshotLocked(session);
}

void SessionStore::writeSnapshotLocked(const SortSession& session)
{
    namingFolder(m_baseDirectory, [&] { writeSnapshotNamed(session); }, [&] { return placeRefusal(); });
}

void SessionStore::writeSnapshotNamed(const SortSession& session)
{
    std::shared_ptr<FolderClaim> folder = prepareClaimedDirectory();
    {
        std::lock_guard guard(m_identityMutex);
        if (m_continuedElsewhere.contains(session.id))
            throw SessionStoreError::continuedElsewhere(journalPath(session.id));
    }
    const quint64 accepted = m_snapshotRevisions.value(session.id, 0);
    if (session.revision < accepted)
        return;  // a snapshot built later is already on disk
    m_snapshotRevisions.insert(session.id, session.revision);
    const QString path = snapshotPath(session.id);
    // A snapshot this store did not write may hold events this one lacks; its number stays the
    // floor for the journal lines that follow, so a replay of this snapshot still applies them.
    raiseFloorToSnapshotOnDisk(session.id);
    const QByteArray bytes = session.encode();
    const QByteArray name = QFile::encodeName(uuidText(session.id) + snapshotSuffix);
    for (int attempt = 1;; ++attempt) {
        if (m_beforeWrite)
            m_beforeWrite(QFile::decodeName(name));
        try {
            DurableIO::atomicReplaceAt(folder->directory.fd(), name, path, bytes, 0600);
            break;
        } catch (const PosixError& error) {
            if (error.code() == EISDIR)
                throw SessionStoreError::folderInTheWay(path);
            // A removal of the folder outran the write (the folder went after it was looked at): the
            // snapshot is written again into the folder at the path now, made anew where nothing
            // is left there. A few times at most; a folder removed again and again is said.
            if (error.code() == ENOENT && attempt < 3 && !folder->directory.isAtPath()) {
                folder = prepareClaimedDirectory();
                continue;
            }
            throw;
        }
    }
    struct stat written {};
    if (::fstatat(folder->directory.fd(), name.constData(), &written, AT_SYMLINK_NOFOLLOW) == 0)
        noteSnapshot(session.id, written, bytes);
    std::lock_guard guard(m_identityMutex);
    m_snapshotFloor[session.id] = std::max(m_snapshotFloor.value(session.id, 0), session.lastEventSequence);
    // Every line the journal holds is in this snapshot now: a restart needs none of them, so the
    // journal may go without a decision going with it.
    const auto watched = m_journalFiles.constFind(session.id);
    if (watched != m_journalFiles.constEnd() && watched->highest <= session.lastEventSequence)
        m_journalFiles.erase(watched);
}

JournalReplay SessionStore::replayEvents(SortSession& session, const QByteArray& journal)
{
    JournalReplay result;
    PathIndex photos(session.photos);
    PathIndex passThrough(session.passThroughPhotos);
    const auto target = [&](const QString& path) -> PhotoItem* {
        qsizetype i = photos.exact(path);
        if (i >= 0)
            return &session.photos[i];
        if ((i = passThrough.exact(path)) >= 0)
            return &session.passThroughPhotos[i];
        if ((i = photos.equivalent(path)) >= 0)
            return &session.photos[i];
        if ((i = passThrough.equivalent(path)) >= 0)
            return &session.passThroughPhotos[i];
        return nullptr;
    };

    const DecodedJournal decoded = decodeJournal(journal);
    result.unterminatedTail = decoded.unterminatedTail;
    for (const std::optional<SessionEvent>& event : decoded.events) {
        if (!event) {
            ++result.badLines;
            continue;
        }
        if (!belongsTo(*event, session.id)) {
            ++result.foreignLines;
            continue;
        }
        result.highestSequence = std::max(result.highestSequence, event->sequence);
        if (event->sequence <= session.lastEventSequence)
            continue;
        for (const QString& path : event->sourcePaths) {
            PhotoItem* photo = target(path);
            if (!photo)
                continue;
            if (event->kind == SessionEvent::Kind::decision)
                photo->decision = event->decision;
            else if (event->kind == SessionEvent::Kind::category && event->category)
                photo->category = *event->category;
        }
        if (event->kind != SessionEvent::Kind::execution)
            session.currentIndex = event->currentIndex;
        if (event->executionRecord)
            session.executionRecords.insert(event->executionRecord->sourcePath, *event->executionRecord);
        session.lastEventSequence = event->sequence;
        session.updatedAt = event->timestamp;
        ++result.appliedEvents;
    }
    return result;
}

void SessionStore::raiseFloorToSnapshotOnDisk(const QUuid& sessionID)
{
    const QString path = snapshotPath(sessionID);
    struct stat status {};
    if (::lstat(DurableIO::encodePath(path).constData(), &status) < 0 || !S_ISREG(status.st_mode))
        return;
    const FloorSource source{FileIdentity{status.st_dev, status.st_ino}, qint64(status.st_size),
                             qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
    {
        std::lock_guard guard(m_identityMutex);
        const auto known = m_snapshotFiles.constFind(sessionID);
        if (known != m_snapshotFiles.constEnd() && *known == source.file)
            return;  // the file this store wrote or read: its number is known
        const auto read = m_floorSources.constFind(sessionID);
        if (read != m_floorSources.constEnd() && *read == source)
            return;  // read here before, unchanged since
    }
    qint64 held = 0;
    try {
        const QByteArray bytes = DurableIO::readFile(path);
        const Json::Value document =
            Json::parse(Json::afterByteOrderMark(std::string_view(bytes.constData(), size_t(bytes.size()))));
        if (const Json::Value* sequence =
                Json::optional(Json::asObject(document, "Das Sitzungsdokument"), "lastEventSequence"))
            held = sequence->integral().value_or(0);
    } catch (...) {
        return;  // unreadable or no session: no restart replays onto it
    }
    std::lock_guard guard(m_identityMutex);
    m_snapshotFloor[sessionID] = std::max(m_snapshotFloor.value(sessionID, 0), held);
    m_floorSources.insert(sessionID, source);
}

bool SessionStore::sessionFilesIntact(const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    // A session another process went on with is not this store's to save anew: asked here, the
    // refusal reaches no fresh snapshot.
    requireJournalAsSeen(sessionID);
    try {
        requireSnapshot(sessionID);
        requireJournal(sessionID);
    } catch (const SessionStoreError& error) {
        if (error.kind() == SessionStoreError::Kind::snapshotMissing)
            return false;
        throw;
    }
    return true;
}

QFuture<bool> SessionStore::sessionFilesIntactAsync(QUuid sessionID)
{
    return runQueued<bool>(m_journalQueue, [=, this] { return sessionFilesIntact(sessionID); });
}

// The newest line of a session in a journal: the time of the last decision saved, so of the
// session. `read` only when the journal was a regular file and read whole.
struct SessionStore::NewestLine {
    int statusError = 0;
    struct stat status {};
    bool read = false;
    QDateTime newest;  // invalid when no line of the session tells one
};

SessionStore::NewestLine SessionStore::newestLineOf(const QString& journal, const QUuid& sessionID) const
{
    NewestLine found;
    found.statusError = m_readStatus(journal, found.status);
    if (found.statusError != 0 || !S_ISREG(found.status.st_mode))
        return found;
    try {
        for (const auto& event : decodeJournal(m_readFile(journal)).events) {
            if (event && belongsTo(*event, sessionID) && (!found.newest.isValid() || found.newest < event->timestamp))
                found.newest = event->timestamp;
        }
    } catch (const PosixError&) {
        found.newest = QDateTime();
        return found;
    }
    found.read = true;
    return found;
}

// What one listed snapshot turned out to be.
struct SessionStore::SnapshotLookup {
    enum class Outcome {
        gone,        // gone since the listing
        passedOver,  // no session document of this build, completed, or of an empty folder
        unreadable,  // there, but its status or bytes cannot be read, or no regular file
        session
    };
    Outcome outcome = Outcome::gone;
    SortSession session;
    QByteArray bytes;
    struct stat status {};
    std::optional<UnreadableSession> unreadable;
};

SessionStore::SnapshotLookup SessionStore::lookUpSnapshot(const QString& path, const QUuid& stemID) const
{
    SnapshotLookup found;
    const int statusError = m_readStatus(path, found.status);
    if (statusError == ENOENT || statusError == ENOTDIR)
        return found;
    // A session whose snapshot cannot be read is unknown: its photo folder with it, so it is named
    // by its file, and dated by its journal's newest line where that reads (the session's last
    // decision), else by the time its file was last written, said as such (that may be when it was
    // damaged), or not at all when even that cannot be read.
    const auto unreadable = [&](int errorNumber) {
        UnreadableSession named{UnreadableSession::File::snapshot, path, errorNumber, QString(),
                                stemID.isNull() ? QDateTime() : newestLineOf(journalPath(stemID), stemID).newest};
        if (!named.savedAt.isValid() && statusError == 0) {
            named.savedAt = modificationTime(found.status);
            named.datedByFile = true;
        }
        found.outcome = SnapshotLookup::Outcome::unreadable;
        found.unreadable = std::move(named);
        return found;
    };
    if (statusError != 0)
        return unreadable(statusError);
    if (!S_ISREG(found.status.st_mode))
        return unreadable(0);
    try {
        found.bytes = m_readFile(path);
    } catch (const PosixError& error) {
        return unreadable(error.code());
    }
    found.outcome = SnapshotLookup::Outcome::passedOver;
    try {
        const Json::Value document = Json::parse(
            Json::afterByteOrderMark(std::string_view(found.bytes.constData(), size_t(found.bytes.size()))));
        const Json::Object& object = Json::asObject(document, "Das Sitzungsdokument");
        // A finished current-version session is never offered: skip it before decoding its
        // photos. (Older versions can turn "completed" into "paused" while migrating.)
        const Json::Value* version = Json::optional(object, "version");
        const Json::Value* status = Json::optional(object, "status");
        if (version && version->integral() == SortSession::currentVersion && status && status->string()
            && *status->string() == "completed")
            return found;
        found.session = SortSession::read(object);
    } catch (...) {
        return found;  // malformed or of a newer version: no session document of this build, not offered
    }
    // A session of an empty folder has nothing to resume and must not hide a real one.
    if (found.session.status == SortSessionStatus::completed
        || (found.session.photos.isEmpty() && found.session.passThroughPhotos.isEmpty()))
        return found;
    found.outcome = SnapshotLookup::Outcome::session;
    return found;
}

std::optional<UnreadableSession> SessionStore::lookUpJournal(SortSession& session)
{
    // Its decisions are unknown while its journal cannot be read: it is named, never offered as if
    // it had none (the next decision would be written as if they never were).
    const QString journal = journalPath(session.id);
    const auto unreadable = [&](int errorNumber) {
        return UnreadableSession{UnreadableSession::File::journal, journal, errorNumber, session.sourceFolder,
                                 session.updatedAt};
    };
    struct stat status {};
    if (const int journalError = m_readStatus(journal, status); journalError != 0) {
        if (journalError != ENOENT)
            return unreadable(journalError);
        // No journal is a state seen too: one that appears later holding lines is another
        // process's, which went on with the session after this lookup read it.
        std::lock_guard guard(m_identityMutex);
        m_journalSeen.insert(session.id, JournalSeen{});
        m_journalFiles.remove(session.id);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode))
        return unreadable(0);
    const qint64 snapshotSequence = session.lastEventSequence;
    std::shared_ptr<UniqueFd> held = holdJournal(journal, status.st_dev, status.st_ino);
    QByteArray bytes;
    try {
        bytes = m_readFile(journal);
    } catch (const PosixError& error) {
        return unreadable(error.code());
    }
    const JournalReplay replay = replayEvents(session, bytes);
    m_replayedHighest.insert(session.id, replay.highestSequence);
    {
        std::lock_guard guard(m_identityMutex);
        const FileMark mark{qint64(bytes.size()), m_changeTime(status)};
        m_journalSeen.insert(session.id, JournalSeen{FileIdentity{status.st_dev, status.st_ino}, mark, tailOf(bytes),
                                                     replay.highestSequence, contentDigest(bytes)});
        // Lines beyond the snapshot are known only from this file: it is watched as if this store
        // had written them.
        if (replay.highestSequence > snapshotSequence)
            m_journalFiles.insert(session.id, JournalWatch{std::move(held), mark, tailOf(bytes),
                                                           replay.highestSequence, contentDigest(bytes)});
        else
            m_journalFiles.remove(session.id);
    }
    if (replay.badLines > 0)
        qInfo("Sitzungsjournal %s: %lld beschädigte Zeilen übersprungen", qPrintable(journal),
              static_cast<long long>(replay.badLines));
    if (replay.foreignLines > 0)
        qInfo("Sitzungsjournal %s: %lld Zeilen einer anderen Sitzung übersprungen", qPrintable(journal),
              static_cast<long long>(replay.foreignLines));
    return std::nullopt;
}

ResumeLookup SessionStore::lookUpResumable()
{
    std::scoped_lock lock(m_snapshotMutex, m_journalMutex);
    {
        // Read, not written: the folder is made where it is missing (on the store's drive), not
        // claimed.
        std::lock_guard guard(m_claimMutex);
        // Named either way: a folder there that cannot be opened cannot be read, one that cannot be
        // made cannot be written.
        try {
            openFolderOnDrive();
        } catch (const PosixError& error) {
            const int code = error.code();
            if (code != EACCES && code != EPERM && code != EROFS)
                throw;
            struct stat there {};
            if (code != EROFS && ::stat(DurableIO::encodePath(m_baseDirectory).constData(), &there) == 0)
                throw SessionStoreError::folderUnreadable(m_baseDirectory, code);
            throw SessionStoreError::folderNotWritable(m_baseDirectory, code);
        }
        // The sessions are read anew from disk: what this process offers from here on is what the
        // folder holds, so it may claim the folder again (and is refused while another holds it).
        if (m_claimLost) {
            m_claimLost = false;
            m_claim.reset();
            // The numbers handed out before may have been taken by the other process too: the next
            // ones follow what the files hold.
            m_sequences.clear();
        }
    }
    {
        // What this store saw of the journals before is superseded by what it reads now; a journal
        // it does not read here (no session to offer) is numbered after what it holds.
        std::lock_guard guard(m_identityMutex);
        m_continuedElsewhere.clear();
        m_journalSeen.clear();
    }

    const QByteArray nativeDirectory = DurableIO::encodePath(m_baseDirectory);
    DIR* directory = ::opendir(nativeDirectory.constData());
    if (!directory)
        throw SessionStoreError::folderUnreadable(m_baseDirectory, errno);
    QList<QByteArray> names;
    QList<QByteArray> journals;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        if (name.endsWith(".session.json"))
            names.append(name);
        else if (name.endsWith(".events.jsonl"))
            journals.append(name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(directory);
    if (listError != 0)
        throw SessionStoreError::folderUnreadable(m_baseDirectory, listError);
    // Name order makes the choice between sessions saved in the same second repeatable.
    std::sort(names.begin(), names.end());

    ResumeLookup found;
    QList<UnreadableSession> unreadable;  // every unfinished (or unknown) session that cannot be read whole
    for (const QByteArray& name : names) {
        const QString path = m_baseDirectory + QLatin1Char('/') + QFile::decodeName(name);
        const QUuid stemID = QUuid::fromString(QLatin1String(name.chopped(int(qstrlen(".session.json")))));
        SnapshotLookup snapshot = lookUpSnapshot(path, stemID);
        if (snapshot.outcome == SnapshotLookup::Outcome::unreadable)
            unreadable.append(std::move(*snapshot.unreadable));
        if (snapshot.outcome != SnapshotLookup::Outcome::session)
            continue;
        SortSession& session = snapshot.session;
        noteSnapshot(session.id, snapshot.status, snapshot.bytes);
        {
            std::lock_guard guard(m_identityMutex);
            m_snapshotFloor[session.id] = std::max(m_snapshotFloor.value(session.id, 0), session.lastEventSequence);
        }
        if (std::optional<UnreadableSession> journal = lookUpJournal(session)) {
            unreadable.append(std::move(*journal));
            continue;
        }
        if (!found.session || found.session->updatedAt < session.updatedAt)
            found.session = std::move(session);
    }
    // A journal whose snapshot is gone: a session's first snapshot is written before its first
    // line, so decisions are there that no lookup can offer. Dated by its newest line.
    for (const QByteArray& name : journals) {
        const QByteArray stem = name.chopped(int(qstrlen(".events.jsonl")));
        const QUuid id = QUuid::fromString(QLatin1String(stem));
        if (id.isNull() || std::binary_search(names.begin(), names.end(), stem + ".session.json"))
            continue;
        const NewestLine line = newestLineOf(m_baseDirectory + QLatin1Char('/') + QFile::decodeName(name), id);
        if (line.statusError == ENOENT || line.statusError == ENOTDIR)
            continue;
        if (line.read && !line.newest.isValid())
            continue;  // no decision of its session in it
        const bool datedByFile = !line.read && line.statusError == 0;
        unreadable.append(UnreadableSession{UnreadableSession::File::snapshot, snapshotPath(id), ENOENT, QString(),
                                            datedByFile ? modificationTime(line.status) : line.newest, datedByFile});
    }
    // Damage to an older session hides nothing: it is named only where its session would have been
    // offered, or is newer than the one offered. Equal times are named too: which of the two the
    // listing order would have offered is not worth a guess.
    for (UnreadableSession& session : unreadable) {
        if (!found.session || !session.savedAt.isValid() || session.savedAt >= found.session->updatedAt)
            found.unreadable.append(std::move(session));
    }
    std::stable_sort(found.unreadable.begin(), found.unreadable.end(),
                     [](const UnreadableSession& a, const UnreadableSession& b) { return a.savedAt > b.savedAt; });
    return found;
}

qint64 SessionStore::highestJournalSequence(const QUuid& sessionID)
{
    std::lock_guard lock(m_journalMutex);
    return highestSequenceInJournal(journalPath(sessionID), sessionID);
}

QFuture<qint64> SessionStore::highestJournalSequenceAsync(QUuid sessionID)
{
    return runQueued<qint64>(m_journalQueue, [=, this] { return highestJournalSequence(sessionID); });
}

QFuture<qint64> SessionStore::appendAsync(SessionEvent::Kind kind, QStringList sourcePaths,
                                          std::optional<PhotoDecision> decision, std::optional<QString> category,
                                          qint64 currentIndex, qint64 after, QUuid sessionID)
{
    return runQueued<qint64>(m_journalQueue, [=, this] {
        return append(kind, sourcePaths, decision, category, currentIndex, after, sessionID);
    });
}

QFuture<qint64> SessionStore::appendExecutionAsync(ExecutionRecord record, qint64 after, QUuid sessionID)
{
    return runQueued<qint64>(m_journalQueue, [=, this] { return appendExecution(record, after, sessionID); });
}

QFuture<ResumeLookup> SessionStore::lookUpResumableAsync()
{
    return runQueued<ResumeLookup>(m_journalQueue, [this] { return lookUpResumable(); });
}

QFuture<void> SessionStore::saveSnapshotAsync(SortSession session)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    saveSnapshotAsync(std::move(session), std::move(promise));
    return future;
}

void SessionStore::saveSnapshotAsync(SortSession session, std::shared_ptr<QPromise<void>> promise)
{
    if (session.revision == 0)
        session.stampRevision();
    const QUuid id = session.id;
    bool schedule = false;
    {
        std::lock_guard lock(m_pendingMutex);
        auto& pending = m_pendingSnapshots[id];
        if (!pending) {
            pending = std::make_shared<PendingSnapshot>();
            pending->session = std::move(session);
            schedule = true;
        } else if (session.revision >= pending->session.revision) {
            pending->session = std::move(session);
        }
        pending->promises.append(std::move(promise));
    }
    if (schedule)
        m_snapshotQueue.start([this, id] { drainSnapshot(id); });
}

void SessionStore::drainSnapshot(const QUuid& sessionID)
{
    std::shared_ptr<PendingSnapshot> pending;
    {
        std::lock_guard lock(m_pendingMutex);
        pending = m_pendingSnapshots.take(sessionID);
    }
    if (!pending)
        return;
    std::exception_ptr error;
    try {
        std::lock_guard lock(m_snapshotMutex);
        writeSnapshotLocked(pending->session);
    } catch (...) {
        error = std::current_exception();
    }
    for (const auto& promise : pending->promises) {
        if (error)
            promise->setException(error);
        promise->finish();
    }
}

bool SessionStore::waitIdle(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    if (!m_journalQueue.waitForDone(int(std::max<qint64>(0, deadline.remainingTime()))))
        return false;
    return m_snapshotQueue.waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
}

}  // namespace tavelin
