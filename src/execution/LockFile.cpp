#include "execution/LockFile.h"

#include "platform/UuidText.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <charconv>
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

// What examining the file that stands at the lock's name found.
enum class Existing {
    held,       // someone holds its flock, or it cannot be examined: someone's lock
    lookAgain,  // it was nobody's and is removed, or the name changed meanwhile: the name is tried again
};

// A file at the lock's name is someone's lock exactly while its flock is held: every holder keeps
// it from before the file has the name until the name is gone. The process number it names says
// nothing: after a power cut and a reboot, or written on another computer, it may belong to any
// program. A file whose flock is free is a leftover, whatever it names, and is removed while its
// flock is held here, as long as the name still names that very file.
Existing removeIfNobodys(const HeldFolder& folder, const QString& name)
{
    UniqueFd fd;
    try {
        // Not blocking: a FIFO at the name is opened without waiting for a writer.
        fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    } catch (const PosixError& failure) {
        // Gone meanwhile: the name is free. Anything else (a link planted at the name, a file that
        // cannot be read) is never guessed to be a leftover.
        return failure.code() == ENOENT ? Existing::lookAgain : Existing::held;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) < 0 || !S_ISREG(opened.st_mode))
        return Existing::held;  // only a file is ever a lock's leftover; a folder there stays
    if (auto hook = takeoverProbeHook.load())
        hook(folder.pathOf(name));
    if (flockRetrying(fd.get(), LOCK_EX | LOCK_NB) < 0)
        return Existing::held;
    const std::optional<struct stat> current = folder.status(name);
    if (!current || opened.st_dev != current->st_dev || opened.st_ino != current->st_ino)
        return Existing::lookAgain;  // someone else removed or replaced it first
    try {
        folder.unlink(name);
    } catch (const PosixError& failure) {
        // A leftover that cannot be removed (a read-only drive) is the user's to fix; it is no run.
        throw PosixError(failure.code(), folder.path());
    }
    return Existing::lookAgain;  // fd closes here, after the unlink
}

// A file system without hard links (FAT, exFAT) refuses the link itself, whatever the names.
bool refusesHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// The owner written into the lock file held, and made durable when the settings ask for it.
void writeOwner(int fd, const QString& lockPath, const LockFile::Settings& settings)
{
    const QByteArray content = QByteArray::number(qint64(::getpid())) + '\n';
    if (settings.checkedWrite) {
        DurableIO::writeAll(fd, content, lockPath);
    } else {
        [[maybe_unused]] ssize_t ignored = ::write(fd, content.constData(), size_t(content.size()));
    }
    if (settings.syncAfterWrite)
        DurableIO::syncFile(fd, lockPath);
}

// One try at the lock: the file made, its flock taken and its owner written, then placed at the
// name, never replacing anything there.
class Taking {
public:
    enum class Outcome { placed, held, lookAgain, noHardLinks };

    Taking(const HeldFolder& folder, const QString& name, const LockFile::Settings& settings)
        : m_folder(folder), m_name(name), m_lockPath(folder.pathOf(name)), m_settings(settings)
    {
    }

    // Made under a name of its own, complete, then linked to the lock's name: whatever a pull or a
    // power cut leaves at the lock's name was held by its maker before it had that name, and has
    // its owner.
    Outcome byLink()
    {
        const QString temporary = QLatin1Char('.') + m_name + QStringLiteral(".tmp-") + newUuidText();
        try {
            m_fd = m_folder.createFile(temporary, O_WRONLY, 0600);
        } catch (const PosixError& failure) {
            throw PosixError(failure.code(), m_folder.path());
        }
        const auto removeTemporary = [&] {
            try {
                m_folder.unlink(temporary);
            } catch (const PosixError&) {
            }
        };
        try {
            hold();
            writeOwner(m_fd.get(), m_lockPath, m_settings);
        } catch (...) {
            removeTemporary();
            throw;
        }
        try {
            m_folder.link(temporary, m_name);
        } catch (const PosixError& failure) {
            removeTemporary();
            switch (failure.code()) {
            case EEXIST: return removeIfNobodys(m_folder, m_name) == Existing::held ? Outcome::held : Outcome::lookAgain;
            // Taken for a leftover by the lock's holder, who removes such files: the lock is held.
            case ENOENT: return Outcome::lookAgain;
            default:
                if (refusesHardLinks(failure.code()))
                    return Outcome::noHardLinks;
                throw PosixError(failure.code(), m_folder.path());
            }
        }
        removeTemporary();
        return placed();
    }

    // Where the file system has no hard links: made at the lock's name itself. Until its flock is
    // held it is a file with a free flock, which anyone may take for a leftover and remove; so once
    // it holds the flock the maker checks that the name still names its file, and else tries again.
    Outcome atTheName()
    {
        try {
            m_fd = m_folder.createFile(m_name, O_WRONLY, 0600);
        } catch (const PosixError& failure) {
            // Only an existing file is someone's lock. A folder that is read-only, not ours to write,
            // full or out of reach is the user's to fix, and must not send them waiting for a run
            // that does not exist.
            if (failure.code() != EEXIST)
                throw PosixError(failure.code(), m_folder.path());
            return removeIfNobodys(m_folder, m_name) == Existing::held ? Outcome::held : Outcome::lookAgain;
        }
        try {
            hold();
            const std::optional<struct stat> named = m_folder.status(m_name);
            if (!named || named->st_dev != m_status.st_dev || named->st_ino != m_status.st_ino)
                return Outcome::lookAgain;
            writeOwner(m_fd.get(), m_lockPath, m_settings);
        } catch (...) {
            removeOwn();
            throw;
        }
        return placed();
    }

    UniqueFd takeFile() { return std::move(m_fd); }
    const struct stat& status() const { return m_status; }

private:
    void hold()
    {
        // A restrictive umask cannot have widened 0600, but it could have narrowed it below what
        // the owner needs to read the number back; set it exactly.
        ::fchmod(m_fd.get(), 0600);
        if (::fstat(m_fd.get(), &m_status) < 0)
            throw PosixError(errno, m_lockPath);
        if (auto hook = createdHook.load())
            hook(m_lockPath);
        if (flockRetrying(m_fd.get(), LOCK_EX) < 0)
            throw PosixError(errno, m_lockPath);
    }

    // The name durable before the lock counts, and Tavelin's own temporary files of earlier tries
    // that a pull or a power cut cut short removed: with the lock held, no one else's is placed.
    Outcome placed()
    {
        if (m_settings.syncAfterWrite) {
            try {
                m_folder.sync();
            } catch (...) {
                removeOwn();
                throw;
            }
        }
        m_folder.removeLeftovers(
            [this](const QString& entry) { return DurableIO::isTemporaryReplacementOf(entry, m_name); });
        return Outcome::placed;
    }

    // The file made here removed from the name, while the name still names it.
    void removeOwn() const
    {
        try {
            const std::optional<struct stat> named = m_folder.status(m_name);
            if (named && named->st_dev == m_status.st_dev && named->st_ino == m_status.st_ino)
                m_folder.unlink(m_name);
        } catch (const PosixError&) {
        }
    }

    const HeldFolder& m_folder;
    const QString& m_name;
    const QString m_lockPath;
    const LockFile::Settings& m_settings;
    UniqueFd m_fd;
    struct stat m_status {};
};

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
    // Never made through a link: a link planted at the name counts as someone's lock.
    bool hardLinks = true;
    for (int attempt = 0; attempt < 3;) {
        Taking taking(folder, name, settings);
        const Taking::Outcome outcome = hardLinks ? taking.byLink() : taking.atTheName();
        switch (outcome) {
        case Taking::Outcome::placed:
            return std::unique_ptr<LockFile>(new LockFile(folder.duplicate(), name, taking.takeFile(),
                                                          taking.status().st_dev, taking.status().st_ino));
        case Taking::Outcome::held: return nullptr;
        case Taking::Outcome::lookAgain: ++attempt; break;
        case Taking::Outcome::noHardLinks: hardLinks = false; break;
        }
    }
    return nullptr;  // a race for the name lost every time: someone else holds it now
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
