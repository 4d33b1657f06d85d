#include "execution/FileSystem.h"

#include "platform/DurableIO.h"

#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace tavelin::FileSystem {

void makeDirectories(const QString& path)
{
    const QString clean = standardized(path);
    const QByteArray native = DurableIO::encodePath(clean);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw PosixError(ENOTDIR, clean);
    }
    const QString parent = DurableIO::parentDirectory(clean);
    if (parent != clean)
        makeDirectories(parent);
    if (::mkdir(native.constData(), 0777) < 0) {
        const int error = errno;
        if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;  // made by someone else in the meantime
        throw PosixError(error, clean);
    }
}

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
    if (!outer.endsWith(QLatin1Char('/')))
        outer += QLatin1Char('/');
    return inner.size() > outer.size() && inner.startsWith(outer);
}

}  // namespace tavelin::FileSystem
