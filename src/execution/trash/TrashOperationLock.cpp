#include "execution/trash/TrashOperationLock.h"

#include "execution/FileSystem.h"
#include "execution/ResumableSortError.h"
#include "execution/trash/TrashModel.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Volumes.h"

#include <cerrno>

namespace tavelin {

namespace {

// The session folder is the session store's: it made it and holds it. Made here, by a path whose
// drive may be gone, it would land on the disk beneath the empty mount folder, and the transaction's
// lock and journal with it.
[[noreturn]] void refuseMissing(const QString& folder)
{
    if (Volumes::driveFolderWithoutDrive(folder))
        throw ResumableSortError::driveFolderEmpty(folder);
    throw TrashTransactionError::journalUnavailable(QStringLiteral("Der Sitzungsordner „") + folder
                                                    + QStringLiteral("“ ist nicht da."));
}

}  // namespace

TrashOperationLock::TrashOperationLock(const QString& baseDirectory)
{
    const QString folder = FileSystem::standardized(baseDirectory);
    // A folder that stands where a drive is mounted, with none mounted there, is the disk beneath.
    if (Volumes::driveFolderWithoutDrive(folder))
        refuseMissing(folder);
    HeldFolder held;
    try {
        held = HeldFolder::open(folder);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT)
            refuseMissing(folder);
        throw;
    }
    m_lock = LockFile::tryAcquire(held, QLatin1String(fileName),
                                  LockFile::Settings{.checkedWrite = true, .syncAfterWrite = true});
    if (!m_lock)
        throw TrashTransactionError::transactionAlreadyRunning();
    // The new name itself is made durable too; like the file's flush, its failure is not fatal.
    try {
        held.sync();
    } catch (const PosixError&) {
    }
}

}  // namespace tavelin
