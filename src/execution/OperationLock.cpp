#include "execution/OperationLock.h"

#include "execution/ResumableSortError.h"

namespace tavelin {

OperationLock::OperationLock(const HeldFolder& resultFolder)
{
    m_lock = LockFile::tryAcquire(resultFolder, QLatin1String(fileName), LockFile::Settings{});
    if (!m_lock)
        throw ResumableSortError::operationAlreadyRunning();
}

}  // namespace tavelin
