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
// A lock is its flock. The holder keeps an advisory flock(LOCK_EX) on the file for as long as it
// holds the lock, and a file at the lock's name is someone's lock exactly while its flock is held.
// A file there whose flock is free is a leftover (its holder ended, or a power cut or a pull left
// it) and is taken over, whatever it holds.
//
// File format: the holder's process id in plain decimal followed by one line feed ("1234\n"), mode
// 0600, for a person (and a test) to read; no decision reads it. A process number means nothing
// after a reboot, in another pid namespace or from another computer, where it may belong to any
// program.
//
// Taking the lock: the file is made under a temporary name of its own ("." + name + ".tmp-" +
// UUID), its flock taken, the owner written and synced, and only then linked to the lock's name
// (link(2), which never replaces anything: EEXIST when the name is taken). So no file ever stands
// at the name without its flock held and its owner written. The temporary name goes after the link;
// one left by a pull is removed by the next holder. A file system without hard links (FAT, exFAT)
// gets the file made at the name itself (O_EXCL), its flock taken right after: a taker may take
// the still free file for a leftover in that instant and remove it, so the maker, once it holds the
// flock, checks that the name still names its file, and else tries again.
//
// Taking over a leftover: the taker holds its flock while it checks that the name still names that
// file, and removes it only then; a racing taker finds either another file or a held flock. A
// symbolic link at the name is never followed or removed: someone's lock.
//
// Where the file system does not share flocks between computers (some network shares), a lock held
// on another computer looks free here.
class LockFile {
public:
    struct Settings {
        // Write every byte of the content and fail (removing the new file) when that is impossible.
        // Without it one write is tried and its result ignored.
        bool checkedWrite = false;
        // Sync the file and its folder after writing, so the owner is durable before the lock
        // counts; a failed sync fails the lock (removing the new file).
        bool syncAfterWrite = false;
    };

    // Tries to take the lock at lockPath (its folder must exist). Returns nullptr when the lock is
    // held by someone else: its flock held, a link or anything unreadable at the name, or a race
    // for the name lost. Throws PosixError (with the folder's path) when the lock file cannot be
    // made, or a leftover removed, for any other reason (a read-only or full volume, no permission,
    // a name too long), and when a checked write of the content fails.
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

    // Test seam: called during a takeover once the file at the name is opened and before its flock
    // is tried, so a test can let a second taker race in at exactly that moment.
    static void setTakeoverProbeHookForTesting(void (*hook)(const QString& lockPath));
    // Test seam: called once a lock file is made (under its temporary name, or at the lock's name
    // where the file system has no hard links) and before its flock is taken.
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
