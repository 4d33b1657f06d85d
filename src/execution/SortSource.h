#pragma once

// What the run loop and the transactional copy share about one source file: the file opened once,
// what was validated about it, and the check that it is still that file before anything is
// declared done or an original is removed.

#include "execution/CopyHashing.h"
#include "execution/HeldPhotoFolder.h"
#include "execution/ResumableSortExecutor.h"
#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace tavelin::ResumableSortExecutor {

// A source is reached from its photo folder (the folder the scan started at, which may itself be
// reached through a link, as the user picked it) one folder at a time, never through a link: a
// folder swapped for a link after the review (a sync tool, another user) would otherwise bring
// another folder's files into the result, or move them there. Working from the descriptors also
// reaches photos deeper than PATH_MAX. The photo folder is the source path less the photo's
// relative path; a photo whose relative path does not end its source path is reached from its own
// folder.
struct OpenedSource {
    QString path;
    UniqueFd folder;  // the folder holding the file, as it was reached
    QByteArray name;  // the file's name in that folder
    UniqueFd fd;
    struct stat status {};  // fstat right after the open
};

// Opens a regular file for reading; never blocks on a FIFO and never follows a link, neither at the
// file nor at a folder below the photo folder. A link on the way or anything but a plain file at
// the path (a link, a folder, a FIFO, a socket) fails with sourceChanged; other failures throw
// PosixError (ENOENT, EACCES, …). With `photoFolder`, a source below its recorded path is reached
// from that folder held (on the drive the photos were reviewed on), never by the path.
OpenedSource openSource(const PhotoItem& item, const HeldPhotoFolder* photoFolder = nullptr);

// The same for a source that an earlier run may have moved already: nothing when the file or a
// folder on its way is gone. Something other than a plain file there throws PosixError
// (kNotRegularFileError), a link on the way sourceChanged.
std::optional<OpenedSource> openSourceIfPresent(const PhotoItem& item, const HeldPhotoFolder* photoFolder = nullptr);

// The opened folder still holds the opened file itself under its name (not a link to it, not a
// file put in its place). Throws sourceChanged with the file name otherwise.
void requireStillAtPath(const OpenedSource& source, const QString& name);

// The source is unchanged since it was opened: its folder still holds the opened file (device and
// inode), and its size, modification time and status change time are those of the open. Throws
// sourceChanged with the file name otherwise.
void requireUnchanged(const OpenedSource& source, const QString& name);

// Removes the opened file from the folder it was opened in, and syncs that folder ("originalUnlinked"
// between the two). Throws PosixError, also when the sync fails: until the folder is synced the
// removal may still be undone by a power cut.
void removeOpened(const OpenedSource& source, const ExecutionSeams& seams = {});

// SHA-256 of the opened file from its start.
QByteArray sha256(const OpenedSource& source, const CancelCheck& cancelled);
// SHA-256 of a regular file entry of a held folder (never through a link, never blocking on a
// FIFO), its cached pages dropped first: the file on the drive the folder was opened on, whatever
// stands at its path now.
QByteArray sha256(const HeldFolder& folder, const QString& name, const CancelCheck& cancelled);

// A copy written to its temporary file and synced, its size and its source checked, and (in
// SHA-256 mode) its read-back from the disk running on threads of its own. Nothing of it is named
// yet: dropped before nameCopy() has named it, it stops the read-back and removes the temporary.
struct WrittenCopy {
    QString name;  // the photo's file name, for the errors
    QString temporary;  // its path, for the errors
    QString destination;
    const HeldFolder* folder = nullptr;  // the destination's folder, held by the caller for the copy's life
    QString temporaryName;
    qint64 expected = 0;
    UniqueFd target;  // declared before the read-back, which reads through it
    QByteArray sourceDigest;
    std::optional<ReadBackDigest> readBack;
    bool named = false;

    WrittenCopy() = default;
    ~WrittenCopy();
    WrittenCopy(const WrittenCopy&) = delete;
    WrittenCopy& operator=(const WrittenCopy&) = delete;
};

// The transactional copy of an opened, validated source up to its verification by SHA-256, which
// it starts and leaves running: the caller may copy the next file meanwhile. The copy goes into a
// temporary ".tavelin-<UUID>.partial" in `folder`, the destination's folder held open (`destination`
// names the file in it), and is synced with the photo's modification date already set; its size is
// checked, and that the source is still the file it read. `copied` receives the bytes copied so far
// after every block; `prefetch`, when given, is called once the copy's data is written and before it
// is synced, so the next file can be read ahead meanwhile. Throws on any failure, leaving no
// temporary file behind.
std::unique_ptr<WrittenCopy> writeCopy(const PhotoItem& item, const OpenedSource& source, const HeldFolder& folder,
                                       const QString& destination, VerificationMode mode,
                                       const std::function<void(qint64)>& copied, const CancelCheck& cancelled,
                                       const ExecutionSeams& seams, const std::function<void()>& prefetch = {});
// The rest of the copy: waits for the read-back, compares it with the source's digest and only
// then gives the copy its final name (never replacing a file) and syncs its folder, so the name is
// durable on return. `copied` receives the expected size.
// `cancellable`: the wait may end in a cancellation (ReadBackDigest::result). Throws
// verificationFailed when the digests differ, else what the read-back or rename threw.
void nameCopy(WrittenCopy& copy, const std::function<void(qint64)>& copied, const ExecutionSeams& seams,
              bool cancellable = true);

// Asks the kernel to start reading the beginning of a photo's file into the page cache; changes
// nothing else and never blocks on a FIFO. Errors are ignored.
void readAhead(const PhotoItem& item, const HeldPhotoFolder* photoFolder = nullptr);

// Gives the file `name` of the held folder the photo's modification time unless it already has it:
// the original's own time to the nanosecond where the original is open, else the reviewed date (to
// the millisecond; an invalid date does nothing). A failure is not reported: the date is kept
// where the file system allows it.
void ensureModificationDate(const HeldFolder& folder, const QString& name, const QDateTime& date,
                            const OpenedSource* original);

}  // namespace tavelin::ResumableSortExecutor
