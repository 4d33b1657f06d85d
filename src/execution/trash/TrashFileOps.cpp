/*
 * Takes names from paths, tests whether a path has an entry, turns exceptions into text for people
 * and standardizes absolute paths. The functions keep no state and can be called in whatever
 * order.
 */
#include "execution/trash/TrashFileOps.h"

#include "execution/FileSystem.h"
#include "execution/ResumableSortError.h"
#include "execution/trash/TrashModel.h"
#include "platform/DurableIO.h"
#include "platform/Json.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::TrashFileOps {

QString fileName(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the whole text is returned; a trailing slash gives
    // an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool exists(const QString& path)
{
    // Every lstat failure reads as absent, a folder that denies the search as much as a missing
    // name.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString describe(const std::exception& error)
{
    if (const auto* e = dynamic_cast<const TrashTransactionError*>(&error))
        return e->description();
    if (const auto* e = dynamic_cast<const PosixError*>(&error))
        return e->description();
    if (dynamic_cast<const OperationCancelled*>(&error))
        return OperationCancelled::description();
    if (const auto* e = dynamic_cast<const JsonDecodeError*>(&error))
        return e->message();
    return QString::fromLocal8Bit(error.what());
}

QString lexicallyNormal(const QString& absolutePath)
{
    return absolutePath.startsWith(QLatin1Char('/')) ? FileSystem::standardized(absolutePath) : QString();
}

}  // namespace tavelin::TrashFileOps
