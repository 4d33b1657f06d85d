#pragma once

#include "platform/DurableIO.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavelin {

class HeldFolder;

// One item that was moved to the desktop trash.
struct TrashedItem {
    QString resultingPath;  // <trash>/files/<name>
    QString infoPath;       // <trash>/info/<name>.trashinfo
    QDateTime movedAt;
    // The original's path as its info file records it: the folder resolved at the move, so it stays
    // what the info file says even once a link on the way to the folder is gone or points elsewhere.
    QString recordedOrigin = {};
};

// The desktop trash as freedesktop.org describes it (Trash 1.0), implemented by hand so that
// every step is ordered and durable and nothing is ever copied between file systems:
//
// - a file on the mount of $XDG_DATA_HOME (default ~/.local/share) goes to $XDG_DATA_HOME/Trash;
// - a file on another mount goes to $topdir/.Trash/$uid when $topdir/.Trash is a real folder
//   (not a symbolic link) with the sticky bit, else to $topdir/.Trash-$uid (created 0700);
//   $topdir is the mount point of the file's folder;
// - a file whose own mount has no usable trash is refused.
//
// The original's folder is opened once and the trash's folders are made, the info file created and
// the original renamed only through folders held on the original's own drive: a drive gone during
// the move gets nothing made on the disk beneath its mount folder.
//
// The name is reserved first by creating info/<name>.trashinfo exclusively; its content is written
// and synced with its folder before the file is renamed (never replacing anything) into
// files/<name>. A crash therefore leaves at worst an info file without its item, never an item
// without the information needed to put it back. Clashing names become <stem>.2.<ext>, ...
//
// Every failure throws PosixError. Folder checks throw UnusableTrashFolder (a PosixError naming
// the trash folder): ELOOP for a symbolic link, ENOTDIR for something that is not a folder and
// EPERM for a folder owned by someone else.
namespace FreedesktopTrash {

// A trash folder (or its files/ or info/ folder) that cannot be used: a symbolic link (ELOOP),
// something that is not a folder (ENOTDIR) or someone else's folder (EPERM). path() is that folder.
class UnusableTrashFolder : public PosixError {
public:
    using PosixError::PosixError;
};

// ${XDG_DATA_HOME:-$HOME/.local/share}/Trash; a relative XDG_DATA_HOME is ignored, as the
// base-directory rules say.
QString homeTrashDirectory();

// Moves the file (or empty folder) at path into the trash of its own mount.
TrashedItem moveToTrash(const QString& path);

// True when path is an entry directly inside the files/ folder of a trash directory that applies
// to the mount it lies on (nothing is created to find out).
bool isInTrash(const QString& path);

// The items of the trash of originalPath's own mount whose info file records exactly that path as
// where they came from (the original's folder must still exist), as <trash>/files/<name> paths of
// items that exist, in no particular order. Nothing is created or changed.
std::vector<QString> itemsTrashedFrom(const QString& originalPath);

// Whether the trash of originalPath's own mount holds any record of an item that came from exactly
// that path: an info file naming it, whether its item is still there or not. The path's folders
// need not exist any more (the trash is the one of the mount their closest existing folder lies
// on). True where that folder cannot be resolved, since then nothing tells that there is none.
bool recordsAnythingFrom(const QString& originalPath);

// The info file of a trashed item: <trash>/info/<name>.trashinfo beside <trash>/files/<name>.
QString infoPathOf(const QString& resultingPath);

// Where the info file of a trashed item says the item came from, as an absolute path (a relative
// Path= is taken from the trash's $topdir), or nothing when it records no path. Without its info
// file an item is no longer the original in the trash: nothing can put it back. Throws PosixError
// naming the info file: ENOENT when it is missing, kNotRegularFileError (EISDIR for a folder,
// ELOOP for a symbolic link) when it is no file, or the error of reading it.
std::optional<QString> recordedOrigin(const QString& resultingPath);

// Removes a trashed regular file and its info file for good (never recursively).
void removeTrashedFile(const QString& resultingPath);

// Proves that a file beside representativeSource could be trashed: makes a hidden temporary folder
// next to it (".tavelin-probe-XXXXXX", so the folder scanner never looks inside), creates an empty
// ".tavelin-trash-probe-<UUID>" there, trashes it, checks the trashed item and removes it with its
// info file. The temporary folder is always removed. Returns false when the probe could not be
// trashed and cleaned up, and then, when the trash folder itself was the reason, sets *unusable to
// it, else, when a system call failed (a trash folder that cannot be made on a drive whose top
// folder the user cannot write), *failure to that error; throws PosixError when the temporary
// folder cannot be created.
bool probe(const QString& representativeSource, std::optional<UnusableTrashFolder>* unusable = nullptr,
           std::optional<PosixError>* failure = nullptr);
// The same beside a source of `parent`, the folder held open it lies in: the temporary folder is
// made, emptied and removed only there, so a drive gone since that folder was opened gets none of
// it on the disk beneath its mount folder (and its probe file, not found at its path, is not moved).
bool probe(const HeldFolder& parent, std::optional<UnusableTrashFolder>* unusable = nullptr,
           std::optional<PosixError>* failure = nullptr);

// Test seam: called after the info file is written and synced, just before the rename.
void setBeforeRenameHookForTesting(std::function<void(const QString& source, const QString& target)> hook);
// Test seam: called once the original's folder is held, before its trash is looked for or made.
void setOriginalHeldHookForTesting(std::function<void(const QString& original)> hook);

}  // namespace FreedesktopTrash
}  // namespace tavelin
