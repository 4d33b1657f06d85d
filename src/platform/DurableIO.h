#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <time.h>

namespace tavelin {

// A failed system call, with its error number and the path it concerned. The description is
// German (see systemErrorText) so it can reach the interface as it is; for ENAMETOOLONG it says
// from the path whether one name or the whole path is too long.
class PosixError : public std::exception {
public:
    PosixError(int code, QString path);
    int code() const { return m_code; }
    const QString& path() const { return m_path; }
    QString description() const;
    // The description of an error met at a folder, or at an entry of a short name made in it (a
    // lock, a marker, a sub-folder): ENAMETOOLONG there means the whole path grew beyond the
    // system's limit ("Der Pfad ist zu lang.") whenever each of the path's own names fits.
    QString folderDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    QString m_path;
    std::string m_what;
};

// An append failed and the file could not be cut back to its length before the append: whether the
// line is in the file is unknown. repairError is the error of the cut-back itself.
class UncertainAppendError : public PosixError {
public:
    UncertainAppendError(int writeError, int repairError, QString path)
        : PosixError(writeError, std::move(path)), m_repairError(repairError) {}
    int repairError() const { return m_repairError; }

private:
    int m_repairError;
};

// Owns one file descriptor and closes it (EINTR-safe) when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Careful file I/O. Every durable write of the application goes through here: reads and writes
// retry on EINTR, and every failure throws PosixError with the path involved.
namespace DurableIO {

QByteArray encodePath(const QString& path);

// open(2) retried on EINTR; throws on failure.
UniqueFd open(const QString& path, int flags, mode_t mode = 0644);
// Reads up to size bytes; returns 0 at end of file.
size_t readSome(int fd, char* buffer, size_t size, const QString& pathForErrors = {});
// Reads until size bytes or end of file; returns the count read.
size_t readFully(int fd, char* buffer, size_t size, const QString& pathForErrors = {});
void writeAll(int fd, const char* data, size_t size, const QString& pathForErrors = {});
inline void writeAll(int fd, const QByteArray& data, const QString& pathForErrors = {})
{
    writeAll(fd, data.constData(), size_t(data.size()), pathForErrors);
}
void syncFile(int fd, const QString& pathForErrors = {});
// fsync of a folder, so that a created, renamed or removed entry in it survives a power cut.
void syncDirectory(const QString& directory);
QString parentDirectory(const QString& path);

QByteArray readFile(const QString& path);

// Opens a file for reading only if it is a regular file. The open itself never blocks (O_NONBLOCK,
// so a FIFO put where a photo was cannot hang the reader); anything but a regular file fails with
// kNotRegularFileError (a folder with EISDIR). The descriptor is returned in blocking mode.
// followLinks false adds O_NOFOLLOW: a symbolic link then fails with ELOOP.
UniqueFd openRegularForReading(const QString& path, bool followLinks = true);
// The check of openRegularForReading for a descriptor opened with O_NONBLOCK some other way (an
// entry of a held folder): anything but a regular file throws as there; the descriptor is put
// into blocking mode.
void requireRegularForReading(int fd, const QString& path);

// Opens by path for reading only, whatever the caller passes: `flags` may add to O_RDONLY only
// O_DIRECTORY, O_NOFOLLOW, O_NONBLOCK, O_PATH, O_NOATIME, O_NOCTTY and O_CLOEXEC (always added);
// any other flag (an access mode that writes, a create, a truncation, an append) fails with EINVAL
// and opens nothing. So a caller that reads by path is named by these functions, and the build's
// held-writes check can tell it from a write by path. Retried on EINTR.
// openForReading throws PosixError; the try… forms return -1 with errno set, for a caller that
// tells what stood there from the error.
UniqueFd openForReading(const QString& path, int flags);
int tryOpenForReading(const char* path, int flags);
// The same relative to an open folder (AT_FDCWD for a path).
int tryOpenForReadingAt(int folder, const char* name, int flags);

// Changes below a folder the caller holds open, never by path: a descriptor below 0 (AT_FDCWD
// among them) fails with EBADF before anything is asked of the system, so none of these reaches a
// file by a path that a drive gone, a link put in a folder's place or a mount changed meanwhile
// would lead elsewhere.
// unlinkat(2) of `name` in `folder`: 0, or -1 with errno set.
int unlinkInFolder(int folder, const char* name, int flags);
// utimensat(2) of `name` in `folder`: 0, or -1 with errno set.
int setTimesInFolder(int folder, const char* name, const struct timespec times[2], int flags);
// renameNoReplaceAt between two open folders; throws PosixError (EBADF for a descriptor below 0).
void renameNoReplaceBetweenFolders(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                                   const QString& fromPath, const QString& toPath);

// Creates a new file that must not exist yet (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 by default).
UniqueFd createExclusive(const QString& path, mode_t mode = 0600);
// Creates a new file exclusively, writes data, syncs it and its folder.
void writeNewFile(const QString& path, const QByteArray& data, mode_t mode = 0600);
// The new entry `name` of an open folder (AT_FDCWD for a path), created exclusively and never
// through a link, with data written and synced; removed again when any of that fails. The folder
// is not synced. `path` names the file in errors.
void writeSyncedNewFileAt(int folder, const QByteArray& name, const QString& path, const QByteArray& data,
                          mode_t mode = 0600);

// Appends one whole line (a newline is added when missing) to a regular file under an exclusive
// flock, so two processes never interleave lines, and syncs it. A last line without its newline was
// never acknowledged (power loss, full disk): it is cut off first, so the new line never fuses with
// it. On a failed write or sync the file is cut back to its length before the append, so a line
// reported as not saved is never in the file; UncertainAppendError when even that fails.
// Returns the file the line went into, its length and its change time (st_ctim) after the line, so a
// caller can tell later whether that file was removed, replaced, cut short or written by anyone else.
struct AppendedFile {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 changed = 0;  // nanoseconds since the epoch
};
AppendedFile appendLine(const QString& path, const QByteArray& line, mode_t mode = 0644);
// The same for the entry `name` of an open folder, so the line reaches exactly the folder that was
// opened, whatever its path names by now; `path` names the file in errors.
AppendedFile appendLineAt(int folder, const QByteArray& name, const QString& path, const QByteArray& line,
                          mode_t mode = 0644);

// Replaces path with data atomically: a temporary file in the same folder is written and synced,
// renamed over path, and the folder is synced.
void atomicReplace(const QString& path, const QByteArray& data, mode_t mode = 0644);
// The same for the entry `name` of an open folder (the temporary file, the rename and the sync all
// relative to it); `path` names the file in errors. `written`, when given, is called between the
// temporary's sync and its rename.
void atomicReplaceAt(int folder, const QByteArray& name, const QString& path, const QByteArray& data,
                     mode_t mode = 0644, const std::function<void()>& written = {});
// Test seam: called at each step of atomicReplace and atomicReplaceAt with its name: "created" (the
// temporary file made, still open), "written" (its bytes written, not yet synced), "synced" (the
// temporary file synced and closed), "renamed" (over the name, the folder not yet synced),
// "folderSynced". Empty: none.
void setReplaceStepForTesting(std::function<void(std::string_view step)> hook);
// Whether `entry` is the name atomicReplace gives its temporary file for `name`
// (".<name>.tmp-<uuid>"): once no replacement runs, a leftover of one cut short.
bool isTemporaryReplacementOf(const QString& entry, const QString& name);

// Renames without ever replacing an existing target (EEXIST then). Where the file system does not
// support renameat2's no-replace flag (FUSE exFAT answers EINVAL) a hard link, or an exclusively
// created placeholder that the rename then replaces, keeps the guarantee.
void renameNoReplace(const QString& from, const QString& to);
// The same for names relative to open folders (AT_FDCWD for a path), so a rename reaches the file
// in exactly the folder that was opened, whatever its path names by now. The paths only name the
// files in errors.
void renameNoReplaceAt(int fromFolder, const QByteArray& fromName, int toFolder, const QByteArray& toName,
                       const QString& fromPath, const QString& toPath);

}  // namespace DurableIO
}  // namespace tavelin
