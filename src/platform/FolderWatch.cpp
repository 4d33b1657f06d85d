#include "platform/FolderWatch.h"

#include "platform/DurableIO.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace tavelin {

namespace {

// A folder's place: it, or the folder it stands in, removed or renamed.
constexpr uint32_t placeMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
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
    // The folders above first: should one of them be the folder itself (a bind mount), the
    // folder's own, wider mask is the one that stays.
    for (QString above = path;;) {
        const qsizetype slash = above.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || above == QLatin1String("/"))
            break;
        above = slash == 0 ? QStringLiteral("/") : above.left(slash);
        const int watch = ::inotify_add_watch(m_fd, DurableIO::encodePath(above).constData(), placeMask);
        if (watch >= 0)
            held.insert(watch);
    }
    const int entries = ::inotify_add_watch(m_fd, DurableIO::encodePath(path).constData(), folderMask);
    if (entries >= 0)
        held.insert(entries);
    for (const int old : m_watches) {
        if (!held.contains(old))
            ::inotify_rm_watch(m_fd, old);
    }
    m_watches = std::move(held);
    m_folder = entries;
    return entries >= 0;
}

void FolderWatch::clear()
{
    for (const int watch : m_watches)
        ::inotify_rm_watch(m_fd, watch);
    m_watches.clear();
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
                if (event->wd == m_folder)
                    m_folder = -1;
                note(QString());
                continue;
            }
            if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
                note(QString());
                continue;
            }
            if (event->wd == m_folder && event->len > 0)
                note(QFile::decodeName(event->name));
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
