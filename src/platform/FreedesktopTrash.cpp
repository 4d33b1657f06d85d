#include "platform/FreedesktopTrash.h"

#include "platform/Volumes.h"

#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/UuidText.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin {
namespace {

std::function<void(const QString&, const QString&)>& beforeRenameHook()
{
    static std::function<void(const QString&, const QString&)> hook;
    return hook;
}

std::function<void(const QString&)>& originalHeldHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString baseName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString& directory, const QString& name)
{
    return directory == QLatin1String("/") ? QLatin1Char('/') + name : directory + QLatin1Char('/') + name;
}

std::optional<QString> realPath(const QString& path)
{
    char* resolved = ::realpath(native(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// The mount a path lies on. Two paths can be renamed into each other only on the same mount (bind
// mounts and btrfs subvolumes share a device number but not a mount), so the mount id decides;
// kernels without it fall back to the device number.
std::optional<quint64> mountKey(const QString& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, native(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_MNT_ID)
        return quint64(info.stx_mnt_id);
    return (quint64(1) << 63) | (quint64(info.stx_dev_major) << 32) | quint64(info.stx_dev_minor);
}

QString closestExistingAncestor(const QString& path)
{
    return Volumes::closestExisting(path);
}

// The mount point of a canonical folder: the highest ancestor still on the same mount.
QString mountRoot(const QString& canonicalDirectory)
{
    const std::optional<quint64> key = mountKey(canonicalDirectory);
    QString root = canonicalDirectory;
    while (root != QLatin1String("/")) {
        const QString parent = DurableIO::parentDirectory(root);
        if (mountKey(parent) != key)
            break;
        root = parent;
    }
    return root;
}

// A trash folder or one of its parts must be a real folder of ours: never a symbolic link an
// attacker or an accident put there, never someone else's folder. Looked at in its held parent.
void requireOwnDirectoryIn(const HeldFolder& parent, const QString& name)
{
    const QString path = parent.pathOf(name);
    struct stat st {};
    if (::fstatat(parent.fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw PosixError(errno, path);
    if (S_ISLNK(st.st_mode))
        throw FreedesktopTrash::UnusableTrashFolder(ELOOP, path);
    if (!S_ISDIR(st.st_mode))
        throw FreedesktopTrash::UnusableTrashFolder(ENOTDIR, path);
    if (st.st_uid != ::geteuid())
        throw FreedesktopTrash::UnusableTrashFolder(EPERM, path);
}

// The folder `name` of a held parent, made (0700) where missing and opened without following a
// link: made and opened only in the folder held, never where a path leads by now.
HeldFolder ownFolderIn(const HeldFolder& parent, const QString& name)
{
    if (!parent.status(name)) {
        try {
            parent.makeFolders({name}, 0700);
        } catch (const PosixError& error) {
            // Something put there a moment ago is judged below like anything found there.
            if (error.code() != EEXIST && error.code() != ENOTDIR)
                throw;
        }
        try {
            parent.sync();
        } catch (const PosixError&) {
            // The folder exists; a lost folder entry after a power cut is recreated next time.
        }
    }
    requireOwnDirectoryIn(parent, name);
    return parent.openFolder(name);
}

// A folder opened once and taken only on the drive of the original's folder held: a drive gone
// since leaves only the disk beneath at the path, where no trash folder is ever made. The original
// is then out of reach as far as this move can tell (ENOENT, naming it).
HeldFolder heldOnDriveOf(HeldFolder held, const HeldFolder& source, const QString& original)
{
    struct stat here {};
    struct stat there {};
    if (::fstat(held.fd(), &here) != 0 || ::fstat(source.fd(), &there) != 0 || here.st_dev != there.st_dev)
        throw PosixError(ENOENT, original);
    return held;
}

// The folder at path, with every missing folder on the way made (0700) below its closest existing
// folder, opened once ($XDG_DATA_HOME may not exist yet); none of it made by path.
HeldFolder madeFolder(const QString& path)
{
    const QString existing = closestExistingAncestor(path);
    QStringList missing;
    for (QString p = path; p != existing; p = DurableIO::parentDirectory(p))
        missing.prepend(baseName(p));
    return HeldFolder::open(existing).makeFolders(missing, 0700);
}

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QFile::decodeName(entry->pw_dir);
    return QStringLiteral("/");
}

QString uidText()
{
    return QString::number(::geteuid());
}

bool isStickyAdminTrash(const QString& adminTrash)
{
    struct stat st {};
    return ::lstat(native(adminTrash).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

struct TrashChoice {
    QString directory;
    QString topdir;  // empty for the home trash, whose Path= is absolute
};

// The trash directories that apply to a folder's mount, in the order they are tried. Nothing is
// created here.
std::vector<TrashChoice> applicableTrashes(const QString& canonicalDirectory)
{
    const QString home = FreedesktopTrash::homeTrashDirectory();
    const std::optional<quint64> key = mountKey(canonicalDirectory);
    if (key && mountKey(closestExistingAncestor(home)) == key)
        return {{home, {}}};
    const QString topdir = mountRoot(canonicalDirectory);
    std::vector<TrashChoice> result;
    const QString adminTrash = joined(topdir, QStringLiteral(".Trash"));
    if (isStickyAdminTrash(adminTrash))
        result.push_back({joined(adminTrash, uidText()), topdir});
    result.push_back({joined(topdir, QStringLiteral(".Trash-") + uidText()), topdir});
    return result;
}

struct HeldTrash {
    TrashChoice choice;
    HeldFolder folder;
};

// The trash for a file of the held folder `source` (at canonicalDirectory), made where missing: every
// folder of it made and opened below a folder held on the original's own drive.
HeldTrash establishTrash(const QString& canonicalDirectory, const HeldFolder& source, const QString& original)
{
    const std::vector<TrashChoice> choices = applicableTrashes(canonicalDirectory);
    if (choices.front().topdir.isEmpty()) {
        const QString parent = DurableIO::parentDirectory(choices.front().directory);
        const HeldFolder held = heldOnDriveOf(madeFolder(parent), source, original);
        return {choices.front(), ownFolderIn(held, baseName(choices.front().directory))};
    }
    const QString& topdir = choices.front().topdir;
    const HeldFolder top = heldOnDriveOf(HeldFolder::open(topdir), source, original);
    // $topdir/.Trash/$uid is used when it can be made ours; otherwise $topdir/.Trash-$uid. When that
    // fails too, the file is refused: it is never copied to the home trash on another mount.
    for (size_t i = 0; i < choices.size(); ++i) {
        try {
            const QString relative = choices[i].directory.mid(topdir == QLatin1String("/") ? 1 : topdir.size() + 1);
            const qsizetype slash = relative.indexOf(QLatin1Char('/'));
            if (slash < 0)
                return {choices[i], ownFolderIn(top, relative)};
            const HeldFolder admin = top.openFolder(relative.left(slash));
            return {choices[i], ownFolderIn(admin, relative.mid(slash + 1))};
        } catch (const PosixError&) {
            if (i + 1 == choices.size())
                throw;
        }
    }
    throw PosixError(ENOENT, canonicalDirectory);
}

QString candidateName(const QString& name, int attempt)
{
    if (attempt == 1)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QLatin1Char('.') + QString::number(attempt);
    return name.left(dot) + QLatin1Char('.') + QString::number(attempt) + name.mid(dot);
}

QByteArray infoContent(const QString& originalPath, const TrashChoice& trash, const QDateTime& now)
{
    QString stored = originalPath;
    if (!trash.topdir.isEmpty()) {
        const QString prefix = trash.topdir == QLatin1String("/") ? QStringLiteral("/") : trash.topdir + QLatin1Char('/');
        stored = originalPath.mid(prefix.size());
    }
    return QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(native(stored), "/")
        + QByteArrayLiteral("\nDeletionDate=") + now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1()
        + '\n';
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

void unlinkAndSync(const HeldFolder& folder, const QString& name)
{
    try {
        folder.unlink(name);
        folder.sync();
    } catch (const PosixError&) {
    }
}

constexpr int maximumNameAttempts = 10000;

// The path an info file records (Path=, percent-decoded), or nothing when it records none.
std::optional<QString> recordedPathIn(const QByteArray& info)
{
    for (const QByteArray& line : info.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith("Path="))
            return QFile::decodeName(QByteArray::fromPercentEncoding(text.mid(5)));
    }
    return std::nullopt;
}

// Where an info file's Path= points: absolute as written in the home trash, relative to $topdir in
// a trash on another mount.
QString absoluteOrigin(const QString& recorded, const QString& topdir)
{
    if (recorded.startsWith(QLatin1Char('/')) || topdir.isEmpty())
        return recorded;
    return joined(topdir, recorded);
}

constexpr qint64 maximumInfoSize = 64 * 1024;

// The first bytes of an info file, read as a regular file only (never through a link).
QByteArray readInfo(const QString& infoPath)
{
    const UniqueFd file = DurableIO::openRegularForReading(infoPath, false);
    QByteArray content(maximumInfoSize, Qt::Uninitialized);
    content.truncate(qsizetype(DurableIO::readFully(file.get(), content.data(), size_t(content.size()), infoPath)));
    return content;
}

}  // namespace

namespace FreedesktopTrash {

QString homeTrashDirectory()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !dataHome.startsWith(QLatin1Char('/')))
        dataHome = homeDirectory() + QStringLiteral("/.local/share");
    while (dataHome.size() > 1 && dataHome.endsWith(QLatin1Char('/')))
        dataHome.chop(1);
    return joined(dataHome, QStringLiteral("Trash"));
}

TrashedItem moveToTrash(const QString& path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        throw PosixError(errno, path);
    const QString name = baseName(path);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw PosixError(EINVAL, path);
    const std::optional<QString> folder = realPath(DurableIO::parentDirectory(path));
    if (!folder)
        throw PosixError(errno, path);
    const QString originalPath = joined(*folder, name);

    // The original's folder is opened once; the trash is made on its drive and the entry renamed
    // out of this very folder, so a drive gone meanwhile gets nothing made beneath its mount folder.
    const HeldFolder source = HeldFolder::open(*folder);
    if (::fstatat(source.fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw PosixError(errno, path);
    if (const auto& hook = originalHeldHook())
        hook(originalPath);
    const HeldTrash trash = establishTrash(*folder, source, path);
    const HeldFolder files = ownFolderIn(trash.folder, QStringLiteral("files"));
    const HeldFolder info = ownFolderIn(trash.folder, QStringLiteral("info"));

    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        const QString candidate = candidateName(name, attempt);
        const QString target = files.pathOf(candidate);
        const QString infoName = candidate + QStringLiteral(".trashinfo");
        const QString infoPath = info.pathOf(infoName);
        struct stat taken {};
        if (::fstatat(files.fd(), native(candidate).constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;

        // Reserve the name: only the info file's exclusive creation decides who owns it.
        UniqueFd infoFile;
        try {
            infoFile = info.createFile(infoName, O_WRONLY | O_CLOEXEC, 0600);
        } catch (const PosixError& error) {
            if (error.code() == EEXIST)
                continue;
            throw;  // Permission, space, a read-only trash: a new name cannot help.
        }
        try {
            DurableIO::writeAll(infoFile.get(), infoContent(originalPath, trash.choice, QDateTime::currentDateTime()),
                                infoPath);
            DurableIO::syncFile(infoFile.get(), infoPath);
            infoFile.reset();
            info.sync();
        } catch (...) {
            infoFile.reset();
            unlinkAndSync(info, infoName);
            throw;
        }

        if (const auto& hook = beforeRenameHook())
            hook(originalPath, target);

        try {
            source.renameNoReplace(name, files, candidate);
        } catch (const PosixError& error) {
            unlinkAndSync(info, infoName);
            if (error.code() == EEXIST)
                continue;
            throw PosixError(error.code(), path);
        }
        files.sync();
        source.sync();
        return {target, infoPath, QDateTime::currentDateTimeUtc(), originalPath};
    }
    throw PosixError(EEXIST, path);
}

bool isInTrash(const QString& path)
{
    const QString name = baseName(path);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (!exists(path))
        return false;
    const std::optional<QString> folder = realPath(DurableIO::parentDirectory(path));
    if (!folder)
        return false;
    for (const TrashChoice& trash : applicableTrashes(*folder)) {
        const std::optional<QString> files = realPath(joined(trash.directory, QStringLiteral("files")));
        if (files && *files == *folder)
            return true;
    }
    return false;
}

namespace {

// Each info file of the trashes that apply to `folder` (a real path) that records `canonical` as
// where its item came from, with the <trash>/files/<name> path of that item (which may be gone).
template <class Visit>
void forEachRecordOf(const QString& folder, const QString& canonical, const Visit& visit)
{
    for (const TrashChoice& trash : applicableTrashes(folder)) {
        const QString infoDirectory = joined(trash.directory, QStringLiteral("info"));
        const QString filesDirectory = joined(trash.directory, QStringLiteral("files"));
        QDir info(infoDirectory);
        if (!info.exists())
            continue;
        const QStringList candidates = info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden);
        for (const QString& infoName : candidates) {
            QByteArray content;
            try {
                content = readInfo(joined(infoDirectory, infoName));
            } catch (const PosixError&) {
                continue;
            }
            const std::optional<QString> recorded = recordedPathIn(content);
            const QString item = joined(filesDirectory, infoName.chopped(int(std::strlen(".trashinfo"))));
            if (recorded && absoluteOrigin(*recorded, trash.topdir) == canonical)
                visit(item);
        }
    }
}

}  // namespace

std::vector<QString> itemsTrashedFrom(const QString& originalPath)
{
    std::vector<QString> found;
    const QString name = baseName(originalPath);
    const std::optional<QString> folder = realPath(DurableIO::parentDirectory(originalPath));
    if (name.isEmpty() || !folder)
        return found;
    forEachRecordOf(*folder, joined(*folder, name), [&](const QString& item) {
        if (exists(item))
            found.push_back(item);
    });
    return found;
}

bool recordsAnythingFrom(const QString& originalPath)
{
    // The folders of the path that are still there resolved, the rest as the path names them: an
    // info file records the folder as it was resolved at the move.
    const QString existing = Volumes::closestExisting(DurableIO::parentDirectory(originalPath));
    const std::optional<QString> folder = realPath(existing);
    if (!folder)
        return true;
    // What lies below the existing folder, joined to where that folder resolves (also when it is "/").
    const QString canonical = QDir::cleanPath(*folder + QLatin1Char('/') + originalPath.mid(existing.size()));
    bool found = false;
    forEachRecordOf(*folder, canonical, [&](const QString&) { found = true; });
    return found;
}

QString infoPathOf(const QString& resultingPath)
{
    const QString trash = DurableIO::parentDirectory(DurableIO::parentDirectory(resultingPath));
    return joined(joined(trash, QStringLiteral("info")), baseName(resultingPath) + QStringLiteral(".trashinfo"));
}

std::optional<QString> recordedOrigin(const QString& resultingPath)
{
    const QString infoPath = infoPathOf(resultingPath);
    const std::optional<QString> recorded = recordedPathIn(readInfo(infoPath));
    if (!recorded)
        return std::nullopt;
    // A relative path belongs to a trash on another mount, whose $topdir is that mount's root.
    QString topdir;
    if (!recorded->startsWith(QLatin1Char('/'))) {
        const std::optional<QString> trash = realPath(DurableIO::parentDirectory(infoPath));
        if (!trash)
            return std::nullopt;
        topdir = mountRoot(*trash);
    }
    return absoluteOrigin(*recorded, topdir);
}

void removeTrashedFile(const QString& resultingPath)
{
    const QString name = baseName(resultingPath);
    const HeldFolder files = HeldFolder::open(DurableIO::parentDirectory(resultingPath), HeldFolder::LastLink::refuse);
    const std::optional<struct stat> st = files.status(name);
    if (!st)
        throw PosixError(ENOENT, resultingPath);
    if (!S_ISREG(st->st_mode))
        throw PosixError(S_ISDIR(st->st_mode) ? EISDIR : EINVAL, resultingPath);
    // Taken only while it is still a regular file: anything put in its place meanwhile stays.
    const HeldFolder::Removal removal = files.removeRegularFile(name);
    if (removal != HeldFolder::Removal::removed)
        throw PosixError(removal == HeldFolder::Removal::absent ? ENOENT : EINVAL, resultingPath);
    // Its info file goes from the trash's own info folder; one already gone is fine.
    const QString infoPath = infoPathOf(resultingPath);
    try {
        HeldFolder::open(DurableIO::parentDirectory(infoPath), HeldFolder::LastLink::refuse).unlink(baseName(infoPath));
    } catch (const PosixError& error) {
        if (error.code() != ENOENT)
            throw PosixError(error.code(), infoPath);
    }
}

namespace {

constexpr QLatin1String probeFolderPrefix(".tavelin-probe-");
constexpr QLatin1String probeFilePrefix(".tavelin-trash-probe-");

bool isProbeFileName(const QString& name)
{
    return name.startsWith(probeFilePrefix);
}

// What an earlier probe left when its drive went in the middle of it: its temporary folders
// beside the representative (with the empty probe file inside), and the probe file in the trash of
// the representative's mount (or its info file alone). Each is Tavelin's own by its name and goes;
// a leftover that cannot be removed stays for the next time.
void removeProbeLeftovers(const HeldFolder& parent)
{
    for (const QString& name : parent.entries()) {
        if (!name.startsWith(probeFolderPrefix))
            continue;
        try {
            const HeldFolder folder = parent.openFolder(name);
            folder.removeLeftovers(isProbeFileName);
            parent.removeEmptyFolder(name);
        } catch (const PosixError&) {
        }
    }
    const std::optional<QString> folder = realPath(parent.path());
    if (!folder)
        return;
    for (const TrashChoice& trash : applicableTrashes(*folder)) {
        try {
            const HeldFolder files =
                HeldFolder::open(joined(trash.directory, QStringLiteral("files")), HeldFolder::LastLink::refuse);
            files.removeLeftovers(isProbeFileName);
        } catch (const PosixError&) {
        }
        try {
            const HeldFolder info =
                HeldFolder::open(joined(trash.directory, QStringLiteral("info")), HeldFolder::LastLink::refuse);
            info.removeLeftovers(isProbeFileName);
        } catch (const PosixError&) {
        }
    }
}

}  // namespace

bool probe(const QString& representativeSource, std::optional<UnusableTrashFolder>* unusable,
           std::optional<PosixError>* failure)
{
    return probe(HeldFolder::open(DurableIO::parentDirectory(representativeSource)), unusable, failure);
}

bool probe(const HeldFolder& parent, std::optional<UnusableTrashFolder>* unusable, std::optional<PosixError>* failure)
{
    // The temporary folder is made, and emptied and removed again, only in the folder held beside
    // the representative: a drive gone meanwhile gets none of it on the disk beneath.
    removeProbeLeftovers(parent);
    QString folderName;
    HeldFolder folder;
    for (int attempt = 0; !folder.valid(); ++attempt) {
        folderName = probeFolderPrefix + newUuidText().left(8);
        if (parent.status(folderName)) {
            if (attempt < 100)
                continue;
            throw PosixError(EEXIST, parent.pathOf(folderName));
        }
        folder = parent.makeFolders({folderName}, 0700);
    }
    const QString probeName = probeFilePrefix + newUuidText();

    bool ok = false;
    try {
        folder.createFile(probeName, O_WRONLY | O_CLOEXEC, 0600);
        const TrashedItem item = moveToTrash(folder.pathOf(probeName));
        if (exists(item.resultingPath)) {
            removeTrashedFile(item.resultingPath);
            ok = true;
        }
    } catch (const UnusableTrashFolder& error) {
        if (unusable)
            *unusable = error;
    } catch (const PosixError& error) {
        if (failure)
            *failure = error;
    }
    try {
        folder.removeRegularFile(probeName);
        parent.removeEmptyFolder(folderName);
    } catch (const PosixError&) {
    }
    return ok;
}

void setBeforeRenameHookForTesting(std::function<void(const QString&, const QString&)> hook)
{
    beforeRenameHook() = std::move(hook);
}

void setOriginalHeldHookForTesting(std::function<void(const QString& original)> hook)
{
    originalHeldHook() = std::move(hook);
}

}  // namespace FreedesktopTrash
}  // namespace tavelin
