#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"

namespace tavelin {

// A cross-process lock held as a file, shared by the destination lock of a sort run and the trash
// lock of the trash transaction.
//
// File format: the holder's process id in plain decimal followed by one line feed ("1234\n"),
// created exclusively (O_CREAT|O_EXCL, never through a symbolic link) with mode 0600. The file
// exists exactly while a process holds the lock, or after its holder died without releasing it (a
// stale lock).
//
// The holder also keeps an advisory flock(LOCK_EX) on the file for as long as it holds the lock. The
// pid alone cannot tell a takeover apart from a second taker racing on the same stale file (both see
// the dead pid, both remove "the" file, the second removes the first one's fresh lock); the flock can:
//   - a lock is stale only when its owner is gone AND its flock can be taken. The owner is gone when
//     the file names none that can be read (empty or torn: a lock file whose owner did not reach
//     the medium before a power cut), when its pid probes ESRCH with kill(pid, 0), or when it is
//     this very process (a lock of its own that came back with its drive; a lock it holds keeps its
//     flock);
//   - the taker holds the stale file's flock while it re-checks that the path still names the same
//     inode, and removes it only then, so a racing taker finds either a different inode or a held
//     flock and backs off;
//   - the creator, which cannot take the flock in the same step as it makes the file, checks once it
//     holds the flock that the name still names its file; a taker that took the fresh, still empty
//     file for a leftover has removed it then, and the creator tries the name again.
// A pid is meaningful on one host and in one pid namespace only; a lock on a network share held by
// another machine looks stale (the flock then protects only where the file system shares it).
class LockFile {
public:
    struct Settings {
        // Write every byte of the content and fail (removing the new file) when that is impossible.
        // Without it one write is tried and its result ignored, as the destination lock does.
        bool checkedWrite = false;
        // Sync the file and its folder after writing, so the owner is durable before the lock
        // counts; a failed sync fails the lock (removing the new file).
        bool syncAfterWrite = false;
    };

    // Tries to take the lock at lockPath (its folder must exist). Returns nullptr when the lock is
    // held by someone else: a live (or unprobeable) holder, a file without a readable pid, or a
    // takeover race lost. Throws PosixError (with the folder's path) when the lock file cannot be
    // created for any other reason (a read-only or full volume, no permission, a name too long),
    // and when a checked write of the content fails.
    static std::unique_ptr<LockFile> tryAcquire(const QString& lockPath, const Settings& settings);
    // The same for the entry `name` of a folder held open: the file is made, examined and removed
    // in that folder only, whatever its path leads to meanwhile.
    static std::unique_ptr<LockFile> tryAcquire(const HeldFolder& folder, const QString& name,
                                                const Settings& settings);

    // Releases the lock (see release()).
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Removes the lock file (only while the path still names the file this object created) and
    // drops the flock. Idempotent; never fails.
    void release();
    bool isReleased() const { return m_released; }
    const QString& path() const { return m_path; }

    // The holder's pid from a lock file: the whole file as UTF-8, white space trimmed at both ends,
    // a signed 32-bit decimal with an optional leading "+" or "-". No value for an unreadable file,
    // text that is not such a number, or a number out of range.
    static std::optional<qint32> readPID(const QString& lockPath);
    static std::optional<qint32> parsePID(const QByteArray& content);

    // Test seam: called during a takeover after the holder's pid has been probed dead and before
    // the flock re-check, so a test can let a second taker race in at exactly that moment.
    static void setTakeoverProbeHookForTesting(void (*hook)(const QString& lockPath));
    // Test seam: called once a lock file is made and before its flock is taken.
    static void setCreatedHookForTesting(void (*hook)(const QString& lockPath));

private:
    LockFile(HeldFolder folder, QString name, UniqueFd fd, dev_t device, ino_t inode);

    HeldFolder m_folder;
    QString m_name;
    QString m_path;
    UniqueFd m_fd;
    dev_t m_device;
    ino_t m_inode;
    bool m_released = false;
};

}  // namespace tavelin
