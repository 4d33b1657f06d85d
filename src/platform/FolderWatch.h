#pragma once

// Tells at once (through inotify) when something happens to the files of one folder or to the
// folder's place: an entry made, removed, renamed, written, cut or changed in its mode; the folder,
// or any folder or link above it, removed or renamed. A QFileSystemWatcher sees neither a folder's
// own rename nor a rename further up, and adds a path only while it exists; this watch follows the
// path, so a folder made anew at it is watched once watch() is called again.
// Each name of the path is watched in the folder that holds it: the system tells a folder's own
// removal only once nothing holds it open (a shell in it, a backup tool), but the folder above at
// once; the same watch tells a link on the way renamed or removed, as it is an entry there too.
//
// Only the kernel's word: a change it does not report (another mount over the path, a network
// file system) is not seen here, so a caller that must not miss one keeps a periodic check too, and
// sets the watch anew when that check finds another folder at the path (watchesFolderAtPath).

#include <QObject>
#include <QString>

#include <map>
#include <set>

#include <sys/types.h>

class QSocketNotifier;

namespace tavelin {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches the folder the absolute path names now, and the folders above it. Called again it
    // follows the path anew: what it named before and no longer names is let go. False when the
    // folder itself cannot be watched now (missing, not readable, no inotify).
    bool watch(const QString& folder);
    // Lets everything go.
    void clear();
    // True while the folder's own entries are watched (its watch was set and the kernel has not
    // ended it) and the folder at the path is still the one watched (one stat): a caller sets the
    // watch anew only when this is false. A mount over the path is told by nothing else.
    bool watchesFolderAtPath() const;
    // How often watch() has been called in this process, by any watch: each call looks the path up
    // level by level, so a caller that must not pay that at every step shows here that it does not.
    static quint64 watchesSet();

signals:
    // On the owner's thread, once per event: the name of the folder's entry concerned.
    void changed(const QString& entry);
    // The folder's place changed (it or a folder or link above it was removed or renamed, its file
    // system unmounted), or the kernel dropped events: anything may have happened.
    void placeChanged();

private:
    void readEvents();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_folder = -1;      // the watch on the folder's entries, -1 for none
    QString m_path;         // the folder's path as watched
    dev_t m_device = 0;     // the folder watched there
    ino_t m_inode = 0;
    std::set<int> m_watches;  // every watch descriptor held: the folder's and those above it
    // Per watch on a folder above: the names in it that lead to the watched folder.
    std::map<int, std::set<QString>> m_leadingNames;
};

}  // namespace tavelin
