#include "execution/OperationLock.h"

#include "execution/FileSystem.h"
#include "execution/ResumableSortError.h"

namespace tavelin {

OperationLock::OperationLock(const QString& destinationRoot)
{
    const QString path = FileSystem::standardized(destinationRoot) + QLatin1Char('/') + QLatin1String(fileName);
    m_lock = LockFile::tryAcquire(path, LockFile::Settings{});
    if (!m_lock)
        throw ResumableSortError::operationAlreadyRunning();
}

}  // namespace tavelin
