#pragma once

#include "execution/LockFile.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavelin {

// The destination lock of a sort run: ".tavelin.lock" in the run's result folder, in the shared
// lock-file format (see LockFile). Keeps a second run, in this or another process, out of the
// folder for as long as the object holds it.
class OperationLock {
public:
    static constexpr const char* fileName = ".tavelin.lock";

    // Takes the lock in the result folder the run holds open (made on the drive it checked); any
    // other failure passes on as PosixError. Throws ResumableSortError::operationAlreadyRunning when
    // it is held.
    explicit OperationLock(const HeldFolder& resultFolder);

    void release() { m_lock->release(); }
    bool isReleased() const { return m_lock->isReleased(); }
    const QString& url() const { return m_lock->path(); }

    static std::optional<qint32> readPID(const QString& lockPath) { return LockFile::readPID(lockPath); }

private:
    std::unique_ptr<LockFile> m_lock;
};

}  // namespace tavelin
