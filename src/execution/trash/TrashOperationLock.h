#pragma once

#include "execution/LockFile.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavelin {

// The trash lock: "active-trash.lock" in the session directory (the journal base folder), in the
// shared lock-file format (see LockFile). Trash prepare and commit hold it for their whole run, so
// two destructive trash operations never overlap, in this or another process. Unlike the
// destination lock it refuses a planted symbolic link, writes its content completely or fails
// (removing the new file), and flushes the file and its folder.
class TrashOperationLock {
public:
    static constexpr const char* fileName = "active-trash.lock";

    // Takes the lock in the session folder, opened once; the lock file is made, examined and removed
    // in that folder only. The folder is never made here (the session store makes it): a folder
    // that is not there, or stands where a drive is mounted with none mounted, is refused naming it
    // (ResumableSortError::driveFolderEmpty for the latter, else TrashTransactionError
    // journalUnavailable). Throws TrashTransactionError::transactionAlreadyRunning when another
    // holder has it, or the PosixError of a failed content write.
    explicit TrashOperationLock(const QString& baseDirectory);

    // Removes the lock file; idempotent, never fails. The destructor releases as well.
    void release() { m_lock->release(); }
    bool released() const { return m_lock->isReleased(); }
    const QString& url() const { return m_lock->path(); }

    static std::optional<qint32> readPID(const QString& lockPath) { return LockFile::readPID(lockPath); }

private:
    std::unique_ptr<LockFile> m_lock;
};

}  // namespace tavelin
