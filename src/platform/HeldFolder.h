#pragma once

#include "platform/DurableIO.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace tavelin {

// A folder opened once and written into only through that descriptor. Whatever is mounted, moved or
// linked at its path afterwards, everything made, opened, renamed, linked or removed here lands in
// the very folder that was opened, on the drive it was opened on; nothing is made by path and no
// missing parent is made by path. The path is kept only to name the folder in errors and to tell
// whether the folder still stands there (isAtPath). Names are single entries of the folder, never
// paths; sub-folders are reached one entry at a time without following a link.
//
// Every failure throws PosixError naming the path concerned (German text, as DurableIO's). A
// name with nothing at it is the one answer that is no failure: status() gives no value and a
// removal reports it as absent. Any other error (EACCES, EIO, …) throws, and is never taken for
// a missing entry: a folder that cannot be read says nothing about what it holds.
class HeldFolder {
public:
    // What open does with a symbolic link at the path's last name.
    enum class LastLink {
        follow,  // opens the folder it leads to
        refuse,  // fails with ENOTDIR
    };
    // What a removal found at the name.
    enum class Removal {
        removed,  // it was there and is gone now
        absent,   // nothing was there
        kept,     // something stands there that this removal does not take; it stays
    };

    HeldFolder() = default;
    // Takes over an open folder descriptor (O_DIRECTORY) and the path it was opened at.
    HeldFolder(UniqueFd fd, QString path);
    HeldFolder(HeldFolder&&) noexcept = default;
    HeldFolder& operator=(HeldFolder&&) noexcept = default;

    // Opens the folder at path once.
    static HeldFolder open(const QString& path, LastLink lastLink = LastLink::follow);

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    const QString& path() const { return m_path; }
    // The path of an entry, for errors and records.
    QString pathOf(const QString& name) const;
    // A second descriptor of the same folder.
    HeldFolder duplicate() const;

    // Whether this folder is what stands at its path now (links followed).
    bool isAtPath() const;

    // The folders `names` ({"a", "b"}: a, then b inside it) below this one, each made where missing
    // (mkdirat, the folder it is made in synced after) and opened without following a link; the
    // last one is returned open. None: this folder again. Each is a single entry's name: "", ".",
    // ".." or one holding "/" would lead elsewhere than below this folder, and is refused (EINVAL)
    // before anything is made.
    HeldFolder makeFolders(const QStringList& names, mode_t mode = 0777) const;
    // The same without making anything, for the names of `relative` between its slashes: ENOENT
    // when a folder is missing, EINVAL for "." or "..", before anything is opened.
    HeldFolder openFolder(const QString& relative) const;

    // A new file that must not exist yet (O_CREAT|O_EXCL|O_NOFOLLOW added to flags).
    UniqueFd createFile(const QString& name, int flags, mode_t mode) const;
    // An existing entry, never through a link (O_NOFOLLOW added); O_CREAT is not taken here.
    UniqueFd openFile(const QString& name, int flags) const;
    // The status of an entry without following a link; no value when there is none (ENOENT).
    std::optional<struct stat> status(const QString& name) const;
    // The size of a regular file entry, -1 for anything else (a link included), nothing, or an entry
    // that cannot be examined: a size that is never equal to an expected one.
    qint64 fileSize(const QString& name) const;
    // The names of the entries ("." and ".." left out).
    QStringList entries() const;

    // Renames an entry to another name here, or into another held folder, never replacing anything
    // (EEXIST); see DurableIO::renameNoReplaceAt for file systems without the no-replace flag.
    void renameNoReplace(const QString& from, const QString& to) const;
    void renameNoReplace(const QString& from, const HeldFolder& target, const QString& to) const;
    // A second name for a file of this folder; EEXIST when the name is taken.
    void link(const QString& from, const QString& to) const;
    // Removes an entry that is no folder (a link itself, never what it leads to): removed or
    // absent; a folder at the name throws (EISDIR).
    Removal unlink(const QString& name) const;
    // Removes the entry only while it is a regular file: anything else at the name (a link, a FIFO,
    // a folder) is kept.
    Removal removeRegularFile(const QString& name) const;
    // Removes the regular files whose names `leftover` knows as Tavelin's own leftovers, as far as
    // it can, and syncs this folder after: what cannot be listed, removed or synced now stays (or
    // comes back) for the next time, never taken for anything else.
    void removeLeftovers(const std::function<bool(const QString&)>& leftover) const;
    // Removes an empty sub-folder (never through a link) and syncs this folder, so that the removal
    // lasts; a failed sync throws, as the removal may not. A folder that holds anything, or no
    // folder at the name, is kept.
    Removal removeEmptyFolder(const QString& name) const;

    // fsync of the held descriptor: created, renamed or removed entries survive a power cut.
    void sync() const;

    // A new file with data, synced, and the folder synced (EEXIST when the name is taken).
    void writeNewFile(const QString& name, const QByteArray& data, mode_t mode = 0600) const;
    // Replaces the entry with data atomically (DurableIO::atomicReplaceAt): a temporary entry
    // written, synced and renamed over it, then the folder synced. `written`, when given, is called
    // between the temporary's sync and its rename.
    void replaceFile(const QString& name, const QByteArray& data, mode_t mode = 0644,
                     const std::function<void()>& written = {}) const;

private:
    // makeFolders and openFolder: `mode` makes each missing folder first.
    HeldFolder descend(const QStringList& names, std::optional<mode_t> mode) const;

    UniqueFd m_fd;
    QString m_path;
};

}  // namespace tavelin
