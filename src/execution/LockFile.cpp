#include "execution/LockFile.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace {

std::atomic<void (*)(const QString&)> takeoverProbeHook{nullptr};
std::atomic<void (*)(const QString&)> createdHook{nullptr};

int flockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

QByteArray readAllFrom(int fd)
{
    QByteArray content;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (n == 0)
            break;
        content.append(buffer, n);
        if (content.size() > 4096)  // a pid file is a few bytes; anything this long is not one
            return {};
    }
    return content;
}

// kill(pid, 0) says the process is gone.
bool processIsGone(qint32 pid)
{
    return ::kill(pid_t(pid), 0) < 0 && errno == ESRCH;
}

enum class Takeover { removed, held };

// Whether the owner a lock file names can no longer hold it: none readable (a lock file whose
// owner never reached the medium before a power cut, or was torn), a process that is gone, or
// this very process, whose own locks each keep their flock for as long as they are held.
bool ownerIsGone(const std::optional<qint32>& pid)
{
    return !pid || processIsGone(*pid) || *pid == qint32(::getpid());
}

// The stale-lock check of one existing lock file. Removes the file only when its owner is gone,
// its flock is free and the path still names the very file whose owner was probed.
Takeover tryRemoveStale(const HeldFolder& folder, const QString& name)
{
    const QString path = folder.pathOf(name);
    UniqueFd fd;
    try {
        fd = folder.openFile(name, O_RDONLY);
    } catch (const PosixError&) {
        return Takeover::held;  // unreadable (or vanished in between): never guess
    }
    const std::optional<qint32> pid = LockFile::parsePID(readAllFrom(fd.get()));
    if (!ownerIsGone(pid))
        return Takeover::held;

    if (auto hook = takeoverProbeHook.load())
        hook(path);

    if (flockRetrying(fd.get(), LOCK_EX | LOCK_NB) < 0)
        return Takeover::held;  // a live holder (or a racing taker) has it
    struct stat opened {};
    const std::optional<struct stat> current = folder.status(name);
    if (::fstat(fd.get(), &opened) < 0 || !current)
        return Takeover::held;
    if (opened.st_dev != current->st_dev || opened.st_ino != current->st_ino)
        return Takeover::held;  // someone else already replaced it
    if (::lseek(fd.get(), 0, SEEK_SET) < 0)
        return Takeover::held;
    const std::optional<qint32> again = LockFile::parsePID(readAllFrom(fd.get()));
    if (again != pid || !ownerIsGone(again))
        return Takeover::held;
    try {
        folder.unlink(name);
    } catch (const PosixError&) {
    }
    return Takeover::removed;  // fd closes here, after the unlink
}

}  // namespace

LockFile::LockFile(HeldFolder folder, QString name, UniqueFd fd, dev_t device, ino_t inode)
    : m_folder(std::move(folder)),
      m_name(std::move(name)),
      m_path(m_folder.pathOf(m_name)),
      m_fd(std::move(fd)),
      m_device(device),
      m_inode(inode)
{
}

LockFile::~LockFile()
{
    release();
}

void LockFile::setTakeoverProbeHookForTesting(void (*hook)(const QString&))
{
    takeoverProbeHook.store(hook);
}

void LockFile::setCreatedHookForTesting(void (*hook)(const QString&))
{
    createdHook.store(hook);
}

std::unique_ptr<LockFile> LockFile::tryAcquire(const QString& lockPath, const Settings& settings)
{
    const HeldFolder folder = HeldFolder::open(DurableIO::parentDirectory(lockPath));
    return tryAcquire(folder, lockPath.mid(lockPath.lastIndexOf(QLatin1Char('/')) + 1), settings);
}

std::unique_ptr<LockFile> LockFile::tryAcquire(const HeldFolder& folder, const QString& name, const Settings& settings)
{
    // Never made through a link: a link planted at the name counts as someone's lock (EEXIST).
    const QString lockPath = folder.pathOf(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd;
        try {
            fd = folder.createFile(name, O_WRONLY, 0600);
        } catch (const PosixError& failure) {
            const int error = failure.code();
            // Only an existing file is someone's lock. A folder that is read-only, not ours to write,
            // full or out of reach is the user's to fix, and must not send them waiting for a run
            // that does not exist.
            if (error != EEXIST)
                throw PosixError(error, folder.path());
            // Held or stale; only the first failure may try a takeover.
            if (attempt > 0)
                return nullptr;
            if (tryRemoveStale(folder, name) == Takeover::held)
                return nullptr;
            continue;
        }
        const auto removeNew = [&] {
            try {
                folder.unlink(name);
            } catch (const PosixError&) {
            }
        };
        // A restrictive umask cannot have widened 0600, but it could have narrowed it below what the
        // owner needs to read the pid back; set it exactly.
        ::fchmod(fd.get(), 0600);
        if (auto hook = createdHook.load())
            hook(lockPath);
        // Blocking: someone who opened the fresh file for a takeover check holds its flock only for
        // a moment, and backs off because our pid is alive.
        if (flockRetrying(fd.get(), LOCK_EX) < 0) {
            removeNew();
            return nullptr;
        }
        struct stat created {};
        if (::fstat(fd.get(), &created) < 0) {
            removeNew();
            return nullptr;
        }
        // Until its flock is held the fresh file has no owner anyone can read: a taker may have
        // taken it for a leftover and removed it in that moment. Then it is not the lock, and
        // the name is tried again (held by that taker now, or free).
        const std::optional<struct stat> named = folder.status(name);
        if (!named || named->st_dev != created.st_dev || named->st_ino != created.st_ino)
            continue;

        const QByteArray content = QByteArray::number(qint64(::getpid())) + '\n';
        if (settings.checkedWrite) {
            try {
                DurableIO::writeAll(fd.get(), content, lockPath);
            } catch (...) {
                removeNew();
                throw;
            }
        } else {
            [[maybe_unused]] ssize_t ignored = ::write(fd.get(), content.constData(), size_t(content.size()));
        }
        // The owner is durable before the lock counts: a lock file that reaches the medium without
        // it after a power cut could not be told from a running run's.
        if (settings.syncAfterWrite) {
            try {
                DurableIO::syncFile(fd.get(), lockPath);
                folder.sync();
            } catch (...) {
                removeNew();
                throw;
            }
        }
        return std::unique_ptr<LockFile>(
            new LockFile(folder.duplicate(), name, std::move(fd), created.st_dev, created.st_ino));
    }
    return nullptr;
}

void LockFile::release()
{
    if (m_released)
        return;
    m_released = true;
    // Remove the path only while it still names our file: if someone deleted it by hand and another
    // run created a new lock there, that lock is not ours to remove.
    try {
        const std::optional<struct stat> current = m_folder.status(m_name);
        if (current && current->st_dev == m_device && current->st_ino == m_inode)
            m_folder.unlink(m_name);
    } catch (const PosixError&) {
    }
    m_fd.reset();  // drops the flock after the unlink
}

std::optional<qint32> LockFile::parsePID(const QByteArray& content)
{
    QByteArray text = content.trimmed();
    // One optional sign; from_chars itself takes a "-" but no "+".
    if (text.startsWith('+')) {
        text.remove(0, 1);
        if (text.startsWith('-'))
            return std::nullopt;
    }
    if (text.isEmpty() || text.startsWith('+'))
        return std::nullopt;
    qint32 value = 0;
    const char* begin = text.constData();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<qint32> LockFile::readPID(const QString& lockPath)
{
    UniqueFd fd(DurableIO::tryOpenForReading(DurableIO::encodePath(lockPath).constData(), O_RDONLY));
    if (!fd.valid())
        return std::nullopt;
    return parsePID(readAllFrom(fd.get()));
}

}  // namespace tavelin
