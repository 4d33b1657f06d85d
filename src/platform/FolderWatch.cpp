#include "platform/FolderWatch.h"

#include "platform/DurableIO.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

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
// A link on the way, as a link: itself removed or renamed.
constexpr uint32_t linkMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
// Its entries too. IN_MODIFY covers a cut as well as a write (truncate and open with O_TRUNC
// report it); IN_ATTRIB a changed mode or link count.
constexpr uint32_t folderMask =
    placeMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB;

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

bool FolderWatch::watch(const QString& folder)
{
    if (m_fd < 0)
        return false;
    const QString path = QDir::cleanPath(folder);
    std::set<int> held;
    std::map<int, std::set<QString>> leading;
    // The folders above first, from the root down: should one of them be the folder itself (a bind
    // mount), the folder's own, wider mask is the one that stays. Each is watched for the entry
    // that leads on; an entry that is a link is watched as a link too (lstat: only what stands at
    // the name), and the watch on the next level follows it to the folder it leads to.
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString level = QStringLiteral("/");
    for (const QString& name : names) {
        const int watch = ::inotify_add_watch(m_fd, DurableIO::encodePath(level).constData(), aboveMask);
        if (watch >= 0) {
            held.insert(watch);
            leading[watch].insert(name);
        }
        level = level == QLatin1String("/") ? level + name : level + QLatin1Char('/') + name;
        const QByteArray native = DurableIO::encodePath(level);
        struct stat status {};
        if (::lstat(native.constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
            const int link = ::inotify_add_watch(m_fd, native.constData(), linkMask);
            if (link >= 0)
                held.insert(link);
        }
    }
    const int entries = ::inotify_add_watch(m_fd, DurableIO::encodePath(path).constData(), folderMask);
    if (entries >= 0)
        held.insert(entries);
    for (const int old : m_watches) {
        if (!held.contains(old))
            ::inotify_rm_watch(m_fd, old);
    }
    m_watches = std::move(held);
    m_leadingNames = std::move(leading);
    m_folder = entries;
    return entries >= 0;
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
    const auto note = [&changes](const QString& entry) {
        if (!changes.contains(entry))
            changes.append(entry);
    };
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
                note(QString());  // events were lost: anything may have happened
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
                note(QString());
                continue;
            }
            if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
                note(QString());
                continue;
            }
            if (event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            // An entry on the way to the folder removed or renamed: its place changed.
            const auto above = m_leadingNames.find(event->wd);
            if (above != m_leadingNames.end() && above->second.contains(name)
                && (event->mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                note(QString());
            if (event->wd == m_folder)
                note(name);
        }
    }
    const QPointer<FolderWatch> alive(this);
    for (const QString& entry : std::as_const(changes)) {
        emit changed(entry);
        if (!alive)
            return;
    }
}

}  // namespace tavelin
