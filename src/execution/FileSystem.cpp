/*
 * Answers questions about paths partly from their text and partly from the disk. standardized()
 * works on the text alone and isStrictlyInside() compares two of its results, so neither notices a
 * symbolic link. firstLinkBelow() looks at the disk: it goes down from an opened folder name by
 * name, each step relative to the descriptor of the folder before, and stops at the first link.
 * The last folder reached stays open between paths, so neighbours in one folder cost one check
 * each.
 */
#include "execution/FileSystem.h"

#include "platform/DurableIO.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::FileSystem {

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(DurableIO::encodePath(path).constData(), &st) == 0;
}

qint64 fileSize(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(DurableIO::encodePath(path).constData(), &st) < 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

QString standardized(const QString& path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList kept;
    // "/a/./b//../c" keeps a, then a and b, drops b at "..", and ends as "/a/c". A relative "a/.."
    // keeps nothing and becomes ".".
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (!absolute)
                kept.append(part);  // a relative path keeps what it cannot resolve
            continue;               // above the root there is only the root
        }
        kept.append(part);
    }
    const QString joined = kept.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

bool isStrictlyInside(const QString& candidate, const QString& folder)
{
    const QString inner = standardized(candidate);
    QString outer = standardized(folder);
    // The closing slash makes the prefix end at a whole component. The root already ends in one; a
    // second would match no path.
    if (!outer.endsWith(QLatin1Char('/')))
        outer += QLatin1Char('/');
    return inner.size() > outer.size() && inner.startsWith(outer);
}

namespace {

enum class Entry { folder, link, other };

// What stands at name in the open folder, without following a link; "other" also when it cannot be
// told.
Entry entryAt(int folder, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return Entry::other;
    if (S_ISLNK(st.st_mode))
        return Entry::link;
    return S_ISDIR(st.st_mode) ? Entry::folder : Entry::other;
}

UniqueFd openFolderAt(int folder, const QByteArray& name)
{
    // O_PATH asks for no read permission on the folder itself, and O_NOFOLLOW refuses a link put
    // at the name after entryAt() looked.
    return UniqueFd(DurableIO::tryOpenForReadingAt(folder, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
}

}  // namespace

std::optional<LinkOnTheWay> firstLinkBelow(const QString& folder, const QStringList& relativePaths)
{
    const UniqueFd root = DurableIO::openForReading(folder, O_PATH | O_DIRECTORY);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Paths come grouped by folder (in Finder order), so the last folder walked is kept open.
    QString lastFolder;
    UniqueFd lastFd;
    for (qsizetype i = 0; i < relativePaths.size(); ++i) {
        const QStringList names = relativePaths[i].split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (names.isEmpty())
            continue;
        const QString parent = names.mid(0, names.size() - 1).join(QLatin1Char('/'));
        // The validity test matters at the start: lastFolder is empty then, which is also the
        // parent of a name directly in the folder. After a way that ended early lastFd is empty
        // too, so the next path walks again.
        if (!lastFd.valid() || parent != lastFolder) {
            lastFd = UniqueFd();
            UniqueFd at;
            int current = root.get();
            bool reached = true;
            for (qsizetype n = 0; n + 1 < names.size(); ++n) {
                const QByteArray name = QFile::encodeName(names[n]);
                const Entry entry = entryAt(current, name);
                if (entry == Entry::link)
                    return LinkOnTheWay{i, prefix + names.mid(0, n + 1).join(QLatin1Char('/'))};
                UniqueFd next = entry == Entry::folder ? openFolderAt(current, name) : UniqueFd();
                if (!next.valid()) {
                    reached = false;
                    break;
                }
                // The folder above is let go only here, once the next one has been opened relative
                // to it.
                at = std::move(next);
                current = at.get();
            }
            if (!reached)
                continue;
            lastFolder = parent;
            // A name directly in the folder gets a duplicate of root, since lastFd closes what it
            // owns and root must last for the later paths.
            lastFd = names.size() > 1 ? std::move(at) : UniqueFd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
        }
        if (entryAt(lastFd.get(), QFile::encodeName(names.last())) == Entry::link)
            return LinkOnTheWay{i, prefix + relativePaths[i]};
    }
    return std::nullopt;
}

}  // namespace tavelin::FileSystem
