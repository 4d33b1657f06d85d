#include "execution/trash/TrashOperationLock.h"

#include "execution/FileSystem.h"
#include "execution/trash/TrashModel.h"

#include "platform/DurableIO.h"

namespace tavelin {

TrashOperationLock::TrashOperationLock(const QString& baseDirectory)
{
    FileSystem::makeDirectories(baseDirectory);  // held-writes: the session store's folder
    const QString folder = FileSystem::standardized(baseDirectory);
    m_lock = LockFile::tryAcquire(folder + QLatin1Char('/') + QLatin1String(fileName),
                                  LockFile::Settings{.checkedWrite = true, .syncAfterWrite = true});
    if (!m_lock)
        throw TrashTransactionError::transactionAlreadyRunning();
    // The new name itself is made durable too; like the file's flush, its failure is not fatal.
    try {
        DurableIO::syncDirectory(folder);  // held-writes: the session store's folder
    } catch (const PosixError&) {
    }
}

}  // namespace tavelin
