#pragma once

// What the run loop and the transactional copy share about one source file: the file opened once,
// what was validated about it, and the check that it is still that file before anything is
// declared done or an original is removed.

#include "execution/ResumableSortExecutor.h"
#include "platform/DurableIO.h"

#include <sys/stat.h>

namespace tavelin::ResumableSortExecutor {

struct OpenedSource {
    QString path;
    UniqueFd fd;
    struct stat status {};  // fstat right after the open
};

// Opens a regular file for reading; never blocks on a FIFO and never follows a link at the path
// itself. Anything but a plain file at the path (a link, a folder, a FIFO, a socket) fails with
// sourceChanged; other failures throw PosixError (ENOENT, EACCES, …).
OpenedSource openSource(const QString& path);

// The path still names the opened file itself (not a link to it, not a file put in its place).
// Throws sourceChanged with the file name otherwise.
void requireStillAtPath(const OpenedSource& source, const QString& name);

// The source is unchanged since it was opened: the path still names the opened file (device and
// inode), and its size, modification time and status change time are those of the open. Throws
// sourceChanged with the file name otherwise.
void requireUnchanged(const OpenedSource& source, const QString& name);

// The transactional copy of an opened, validated source. `prefetch`, when given, is called once the
// copy's data is written and before it is synced, so the next file can be read ahead meanwhile.
void copyOpened(const PhotoItem& item, const OpenedSource& source, const QString& destination, VerificationMode mode,
                const std::function<void(qint64)>& copied, const CancelCheck& cancelled, const ExecutionSeams& seams,
                const std::function<void()>& prefetch = {});

// Asks the kernel to start reading the beginning of a file into the page cache; changes nothing
// else and never blocks on a FIFO. Errors are ignored.
void readAhead(const QString& path);

// Gives the file at path the photo's modification date unless it already has it (an invalid date
// does nothing). A failure is not reported: the date is kept where the file system allows it.
void ensureModificationDate(const QString& path, const QDateTime& date);

}  // namespace tavelin::ResumableSortExecutor
