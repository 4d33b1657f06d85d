#pragma once

// The folder scanner: turns the source folder the user picked into the list of photos the
// review works on.
//
// One walk with openat/readdir/statx that opens no file but result markers. It is iterative and depth first: a
// folder is listed whole when entered (its sub-folders kept as pending names), and at most 16
// folder descriptors are held, the deepest of the current path. Going back up, the parent is
// reached through ".." of the folder being left; otherwise a folder whose descriptor was given up
// is reopened from the root one openat at a time. Either way it must still have the device and
// inode it was listed with. Memory follows the number of entries, not the depth, and no path is
// ever opened whole, so chains of tens of thousands of levels are walked under a low open-file
// limit. Photos whose absolute path exceeds PATH_MAX are still returned; the rest of the
// application opens photos by path, so their preview and their copy fail with the system's
// "name too long". Long lists are sorted in parallel parts.

#include "photo/PhotoModel.h"
#include "platform/Volumes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tavelin {

// The scanner's only error: the picked folder itself cannot be listed (missing, unreadable), or
// what was picked is no folder (a file, a FIFO, a socket), which is named. Failures below it never
// surface.
class PhotoScannerError : public std::exception {
public:
    enum class Case { folderUnavailable, notAFolder };

    static PhotoScannerError folderUnavailable() { return PhotoScannerError(Case::folderUnavailable, {}); }
    static PhotoScannerError notAFolder(const QString& path) { return PhotoScannerError(Case::notAFolder, path); }

    Case errorCase() const { return m_case; }
    // "Der ausgewählte Ordner konnte nicht gelesen werden."; for what is no folder, its path named.
    QString description() const;
    const char* what() const noexcept override;

    bool operator==(const PhotoScannerError& other) const
    {
        return m_case == other.m_case && m_path == other.m_path;
    }

private:
    PhotoScannerError(Case c, QString path);
    Case m_case;
    QString m_path;
    std::string m_what;
};
size_t qHash(const PhotoScannerError& error, size_t seed = 0);

namespace PhotoInventoryScanner {

// The hidden file every result folder carries (written by the run that fills it). It names the
// place on its file system where the folder was made (Volumes::FileSystemPlace), so it keeps a
// result out of the scan of the folder the result was made in, whatever the result's name and
// wherever that drive is mounted today (the same drive as /media/u/DISK1 instead of
// /media/u/DISK, or bound a second time elsewhere); a result folder moved or copied elsewhere (a
// finished result put into the photo archive, or onto another drive) no longer lies where its
// marker says and is scanned like any folder.
inline constexpr char resultFolderMarkerName[] = ".tavelin-result";

// The marker's bytes for a result folder: a line saying what the folder is and the rule above,
// the folder's resolved path (no symbolic link in it) as a file URL, then its place on its file
// system: "st_dev: <major>:<minor>", "fs_uuid: <UUID>" when the UUID is known, and
// "fs_path: <file URL of the path from the file system's root>". The place is left out when it
// cannot be told; the folder must exist. Last, "token: <token>" where one is given: what the
// session recorded for the folder, so that it is known again where nothing tells its drive.
QByteArray resultFolderMarker(const QString& resolvedFolder, const std::optional<QString>& token = std::nullopt);
// The token a marker carries; no value for a marker without one.
std::optional<QString> markedToken(const QByteArray& marker);
// The folder a marker names by its absolute path; no value for a marker that names none (one
// written before markers named their folder, or a damaged one).
std::optional<QString> markedFolder(const QByteArray& marker);
// The place on its file system a marker names; no value for a marker without one (written before
// markers named it, or where it could not be told), which is then judged by markedFolder.
std::optional<Volumes::FileSystemPlace> markedPlace(const QByteArray& marker);
// The most a marker is read of: a file URL of any path the walk reaches fits many times over.
inline constexpr qsizetype resultFolderMarkerReadLimit = 1024 * 1024;

// The facts the walk takes from the file system for every entry, all from one statx call of
// the directory walk (no file is opened).
enum class ResourceKey { isDirectory, isRegularFile, fileSize, creationDate, contentModificationDate };
inline constexpr std::array resourceKeys{ResourceKey::isDirectory, ResourceKey::isRegularFile, ResourceKey::fileSize,
                                         ResourceKey::creationDate, ResourceKey::contentModificationDate};

// Every regular JPEG and RAW file below `folder` as an undecided PhotoItem, sorted by relative
// path in FinderOrder. Rules of the walk:
//   - hidden entries (name starting with ".") are passed over, files and folders alike;
//   - folders named "Tavelin-Ergebnis…" (earlier results) or ".tavelin…", and folders holding
//     a result marker (resultFolderMarkerName) that names the place where the folder lies now (its
//     place on its file system; for a marker without one, its path as picked or resolved), or
//     names no folder at all, are not entered; the picked folder itself is always scanned;
//   - package folders (macOS bundles and libraries: .app, .photoslibrary, …) are not entered;
//   - symbolic links are neither returned nor followed (no loops);
//   - names that are not valid UTF-8 are passed over;
//   - a sub-folder or entry that cannot be read is passed over silently.
// captureDate and modificationDate are the file date (see fileDate). Blocking; call it off the
// GUI thread. Throws PhotoScannerError::folderUnavailable() when `folder` cannot be listed.
QList<PhotoItem> scan(const QString& folder);

// The same, telling `onOpenDirectory` the absolute path of every folder the walk lists (the
// root first). Lets tests see which sub-trees were entered.
QList<PhotoItem> scan(const QString& folder, const std::function<void(const QString& directory)>& onOpenDirectory);

// The file date: the content modification date, else the creation date, else distantPast().
QDateTime fileDate(const std::optional<QDateTime>& modification, const std::optional<QDateTime>& creation);

// 0001-01-01T00:00:00Z, the date of a file whose dates cannot be read.
QDateTime distantPast();

// Whether a folder name marks a package (bundle or library) whose contents are not scanned.
bool isPackageName(const QString& folderName);

}  // namespace PhotoInventoryScanner
}  // namespace tavelin
