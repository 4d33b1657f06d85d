#include "execution/OperationLock.h"

#include "execution/ResumableSortError.h"

namespace tavelin {

OperationLock::OperationLock(const HeldFolder& resultFolder)
{
    // Its owner is durable before the run writes anything, so a lock file that comes back from a
    // pull without a readable owner can only be a leftover.
    m_lock = LockFile::tryAcquire(resultFolder, QLatin1String(fileName),
                                  LockFile::Settings{.checkedWrite = true, .syncAfterWrite = true});
    if (!m_lock)
        throw ResumableSortError::operationAlreadyRunning();
}

}  // namespace tavelin
