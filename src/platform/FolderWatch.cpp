#include "platform/FolderWatch.h"

#include "platform/DurableIO.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {

namespace {

// A folder's place: it, or the folder it stands in, removed or renamed.
constexpr uint32_t placeMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// A folder above: the entry that leads on removed, renamed away or replaced by a rename (told at once,
// whoever holds the folder it names open). One made at a free name finds nothing there to lose.
constexpr uint32_t aboveMask = placeMask | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Its entries too. IN_MODIFY covers a cut as well as a write (truncate and open with O_TRUNC
// report it); IN_ATTRIB a changed mode or link count.
constexpr uint32_t folderMask =
    placeMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB;

std::atomic<quint64> watchCalls{0};

}  // namespace

FolderWatch::FolderWatch(QObject* parent) : QObject(parent)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;  // no inotify (limits reached): watch() answers false
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
}

FolderWatch::~FolderWatch()
{
    // The notifier lets go of the descriptor before it is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

quint64 FolderWatch::watchesSet()
{
    return watchCalls.load(std::memory_order_relaxed);
}

bool FolderWatch::watch(const QString& folder)
{
    watchCalls.fetch_add(1, std::memory_order_relaxed);
    if (m_fd < 0)
        return false;
    const QString path = QDir::cleanPath(folder);
    std::set<int> held;
    std::map<int, std::set<QString>> leading;
    // The folders above first, from the root down: should one of them be the folder itself (a bind
    // mount), the folder's own, wider mask is the one that stays. Each is watched for the entry
    // that leads on, a link as well as a folder (its removal or rename is an entry's there), and the
    // watch on the next level follows a link to the folder it leads to.
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString level = QStringLiteral("/");
    for (const QString& name : names) {
        const int watch = ::inotify_add_watch(m_fd, DurableIO::encodePath(level).constData(), aboveMask);
        if (watch >= 0) {
            held.insert(watch);
            leading[watch].insert(name);
        }
        level = level == QLatin1String("/") ? level + name : level + QLatin1Char('/') + name;
    }
    const QByteArray native = DurableIO::encodePath(path);
    const int entries = ::inotify_add_watch(m_fd, native.constData(), folderMask);
    struct stat status {};
    m_path = path;
    if (entries >= 0 && ::stat(native.constData(), &status) == 0) {
        held.insert(entries);
        m_device = status.st_dev;
        m_inode = status.st_ino;
    } else {
        m_device = 0;
        m_inode = 0;
    }
    for (const int old : m_watches) {
        if (!held.contains(old))
            ::inotify_rm_watch(m_fd, old);
    }
    m_watches = held;
    m_leadingNames = std::move(leading);
    m_folder = held.contains(entries) ? entries : -1;
    return m_folder >= 0;
}

bool FolderWatch::watchesFolderAtPath() const
{
    if (m_folder < 0)
        return false;
    struct stat status {};
    return ::stat(DurableIO::encodePath(m_path).constData(), &status) == 0 && status.st_dev == m_device
           && status.st_ino == m_inode;
}

void FolderWatch::clear()
{
    for (const int watch : m_watches)
        ::inotify_rm_watch(m_fd, watch);
    m_watches.clear();
    m_leadingNames.clear();
    m_folder = -1;
}

void FolderWatch::readEvents()
{
    QStringList changes;
    bool placeChangedNow = false;
    const auto note = [&changes](const QString& entry) {
        if (!changes.contains(entry))
            changes.append(entry);
    };
    const auto notePlace = [&placeChangedNow] { placeChangedNow = true; };
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;  // EAGAIN: all read
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                notePlace();  // events were lost: anything may have happened
                continue;
            }
            // A watch let go here may still report what happened before.
            if (!m_watches.contains(event->wd))
                continue;
            if (event->mask & IN_IGNORED) {
                // The kernel ended the watch (its folder is gone or unmounted).
                m_watches.erase(event->wd);
                m_leadingNames.erase(event->wd);
                if (event->wd == m_folder)
                    m_folder = -1;
                notePlace();
                continue;
            }
            if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
                notePlace();
                continue;
            }
            if (event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            // An entry on the way to the folder removed or renamed: its place changed.
            const auto above = m_leadingNames.find(event->wd);
            if (above != m_leadingNames.end() && above->second.contains(name)
                && (event->mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                notePlace();
            if (event->wd == m_folder)
                note(name);
        }
    }
    const QPointer<FolderWatch> alive(this);
    if (placeChangedNow) {
        emit placeChanged();
        if (!alive)
            return;
    }
    for (const QString& entry : std::as_const(changes)) {
        emit changed(entry);
        if (!alive)
            return;
    }
}

}  // namespace tavelin
