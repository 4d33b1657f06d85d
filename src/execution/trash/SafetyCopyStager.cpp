#include "execution/trash/SafetyCopyStager.h"

#include "execution/FileSystem.h"
#include "execution/ResumableSortError.h"
#include "execution/trash/DurableTrashJournal.h"
#include "execution/trash/TrashFileOps.h"
#include "execution/trash/TrashStepHook.h"
#include "platform/DurableIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace tavelin::SafetyCopyStager {
namespace {

constexpr size_t copyBlockSize = 4 * 1024 * 1024;

QString temporaryName(const QString& name)
{
    return name + QStringLiteral(".partial");
}

bool sameContent(const FileIdentity& copy, const FileIdentity& original)
{
    return copy.size == original.size && copy.sha256 == original.sha256;
}

TrashTransactionError entryError(TrashTransactionError::Kind kind, const TrashEntry& entry)
{
    return {kind, TrashFileOps::fileName(entry.sourceURL)};
}

void journal(DurableTrashJournal& journal, TrashEntry& entry, TrashTransactionState state, const QUuid& sessionID)
{
    entry.state = state;
    journal.append(state, entry, sessionID);
}

}  // namespace

void copyWithoutClone(const HeldFolder& originals, const QString& originalName, const HeldFolder& folder,
                      const QString& name, const ProgressHook& progress, const CancelCheck& isCancelled)
{
    const QString from = originals.pathOf(originalName);
    const QString to = folder.pathOf(name);
    // O_NONBLOCK: a FIFO swapped in for the original must not hang the prepare; for a regular file
    // it changes nothing. Never through a link, and only in the folder held.
    UniqueFd source;
    try {
        source = originals.openFile(originalName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } catch (const PosixError&) {
        throw TrashTransactionError(TrashTransactionError::Kind::fileUnavailable, originalName);
    }
    struct stat st {};
    if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw TrashTransactionError(TrashTransactionError::Kind::fileUnavailable, originalName);

    UniqueFd destination;
    try {
        destination = folder.createFile(name, O_WRONLY, 0600);
    } catch (const PosixError& error) {
        if (error.code() == EEXIST)
            throw TrashTransactionError(TrashTransactionError::Kind::stagingCollision, TrashFileOps::fileName(from));
        throw;
    }

    // A small photo needs no whole block: sized to the file, a card of many small files is copied
    // without clearing a block per file.
    std::vector<char> buffer(size_t(std::clamp<qint64>(qint64(st.st_size) + 1, 64 * 1024, qint64(copyBlockSize))));
    qint64 total = 0;
    for (;;) {
        if (isCancelled && isCancelled())
            throw OperationCancelled();
        const size_t n = DurableIO::readSome(source.get(), buffer.data(), buffer.size(), from);
        if (n == 0)
            break;
        DurableIO::writeAll(destination.get(), buffer.data(), n, to);
        total += qint64(n);
        if (progress)
            progress(total);
    }
    int rc;
    do {
        rc = ::fsync(destination.get());
    } while (rc < 0 && errno == EINTR);
    if (rc != 0)
        throw TrashTransactionError::journalUnavailable(TrashTransactionError::incompleteFlushDetail());
    // The verification must read the disk, not the pages this copy just wrote.
    ::posix_fadvise(destination.get(), 0, 0, POSIX_FADV_DONTNEED);
}

TrashEntry stage(TrashEntry entry, const HeldFolder& originals, const HeldFolder& safetyFolder,
                 DurableTrashJournal& journalFile, const QUuid& sessionID, const ProgressHook& progress,
                 const CancelCheck& isCancelled)
{
    const QString entryFolder = FileSystem::standardized(DurableIO::parentDirectory(entry.stagingURL));
    const QString root = FileSystem::standardized(safetyFolder.path());
    // Only below the safety folder held: a copy is never made where its path alone leads.
    if (!FileSystem::isStrictlyInside(entryFolder, root))
        throw entryError(TrashTransactionError::Kind::stagingCollision, entry);
    const HeldFolder folder =
        safetyFolder.makeFolders(entryFolder.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts));
    const QString name = TrashFileOps::fileName(entry.stagingURL);
    const QString partial = temporaryName(name);
    const QString partialPath = folder.pathOf(partial);

    if (folder.status(name)) {
        // Only a copy this transaction may have put there is looked at: the journal has the entry
        // past its intent (an earlier run moved its verified copy into place but died, or failed,
        // before journaling it verified; a drive gone right after the rename is one such failure).
        // A file at the name of an entry never copied is someone else's.
        if (entry.state != TrashTransactionState::stagingIntent && entry.state != TrashTransactionState::failed)
            throw entryError(TrashTransactionError::Kind::stagingCollision, entry);
        const FileIdentity found = FileIdentity::captureIn(folder, name, false, true);
        if (sameContent(found, entry.sourceIdentity)) {
            entry.stagingIdentity = found;
            journal(journalFile, entry, TrashTransactionState::stagedVerified, sessionID);
            return entry;
        }
        entry.message = QStringLiteral("Vorhandenes Stagingziel stimmt nicht mit dem Original überein.");
        journal(journalFile, entry, TrashTransactionState::needsReview, sessionID);
        throw entryError(TrashTransactionError::Kind::stagingCollision, entry);
    }

    if (const std::optional<struct stat> left = folder.status(partial)) {
        if (S_ISDIR(left->st_mode))
            throw PosixError(EISDIR, partialPath);
        folder.unlink(partial);
    }

    journal(journalFile, entry, TrashTransactionState::stagingIntent, sessionID);
    TrashSteps::reached("after-staging-intent", entry);

    try {
        copyWithoutClone(originals, TrashFileOps::fileName(entry.sourceURL), folder, partial, progress, isCancelled);
        const FileIdentity temporary = FileIdentity::captureIn(folder, partial, false);
        if (!sameContent(temporary, entry.sourceIdentity))
            throw entryError(TrashTransactionError::Kind::stagingChanged, entry);
        try {
            folder.renameNoReplace(partial, name);
        } catch (const PosixError& error) {
            if (error.code() == EEXIST)
                throw entryError(TrashTransactionError::Kind::stagingCollision, entry);
            throw;
        }
        folder.sync();
        TrashSteps::reached("after-stage-rename", entry);
        // Read back through the folder it was written into, from the disk: never whatever file
        // happens to stand at its path by now.
        const FileIdentity copy = FileIdentity::captureIn(folder, name, false, true);
        if (!sameContent(copy, entry.sourceIdentity))
            throw entryError(TrashTransactionError::Kind::stagingChanged, entry);
        entry.stagingIdentity = copy;
        journal(journalFile, entry, TrashTransactionState::stagedVerified, sessionID);
        TrashSteps::reached("after-staged-verified", entry);
        return entry;
    } catch (const std::exception& error) {
        try {
            if (const std::optional<struct stat> left = folder.status(partial); left && !S_ISDIR(left->st_mode))
                folder.unlink(partial);
        } catch (const PosixError&) {
        }
        entry.message = TrashFileOps::describe(error);
        try {
            journal(journalFile, entry, TrashTransactionState::failed, sessionID);
        } catch (const std::exception&) {
            // The original error is what the user must see; the entry stays restageable either way.
        }
        throw;
    }
}

}  // namespace tavelin::SafetyCopyStager
