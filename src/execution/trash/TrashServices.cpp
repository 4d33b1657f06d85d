#include "execution/trash/TrashServices.h"

#include "platform/DurableIO.h"
#include "platform/FreedesktopTrash.h"
#include "platform/HeldFolder.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace tavelin {
namespace {

QString fileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

TrashTransactionError receiptInvalid(const TrashReceipt& receipt, const QString& cause)
{
    return TrashTransactionError::receiptInvalid(fileName(receipt.sourceURL), cause);
}

QString quoted(const QString& text)
{
    return QStringLiteral("„") + text + QStringLiteral("“");
}

// The info file must name the original: the path the move was given, or the path the move wrote
// into it with the original's folder resolved at that moment. That path is kept with the receipt,
// because the folder may since have been reached through a link that is gone or points elsewhere.
// A receipt of an older build, which kept no such path, is compared with the folder resolved now.
bool namesTheOriginal(const QString& recorded, const TrashReceipt& receipt)
{
    if (recorded == receipt.sourceURL)
        return true;
    if (receipt.recordedOrigin)
        return recorded == *receipt.recordedOrigin;
    const QFileInfo folder(DurableIO::parentDirectory(receipt.sourceURL));
    const QString canonical = folder.canonicalFilePath();
    return !canonical.isEmpty() && recorded == canonical + QLatin1Char('/') + fileName(receipt.sourceURL);
}

}  // namespace

TrashReceipt FreedesktopTrashService::trash(const QString& path) const
{
    const TrashedItem item = FreedesktopTrash::moveToTrash(path);
    TrashReceipt receipt;
    receipt.sourceURL = path;
    receipt.resultingURL = item.resultingPath;
    receipt.movedAt = TrashReceipt::nowMilliseconds();
    receipt.identity = FileIdentity::capture(item.resultingPath, false);
    receipt.recordedOrigin = item.recordedOrigin;
    return receipt;
}

std::optional<TrashReceipt> TrashService::findTrashed(const QString&, const FileIdentity&) const
{
    return std::nullopt;
}

bool TrashService::recordsAnythingFrom(const QString&) const
{
    return true;
}

bool FreedesktopTrashService::recordsAnythingFrom(const QString& originalPath) const
{
    return FreedesktopTrash::recordsAnythingFrom(originalPath);
}

std::optional<TrashReceipt> FreedesktopTrashService::findTrashed(const QString& originalPath,
                                                                 const FileIdentity& original) const
{
    for (const QString& item : FreedesktopTrash::itemsTrashedFrom(originalPath)) {
        FileIdentity identity;
        try {
            identity = FileIdentity::capture(item, false);
        } catch (const std::exception&) {
            continue;
        }
        // A rename keeps the file itself: same inode where its file system keeps inode numbers
        // across mounts, same bytes (its drive's device number may have changed with a plug since
        // it was reviewed, and on a FAT or exFAT card its inode number with it).
        if (!identity.sameInodeWhereKept(original) || identity.size != original.size
            || identity.sha256 != original.sha256)
            continue;
        TrashReceipt receipt;
        receipt.sourceURL = originalPath;
        receipt.resultingURL = item;
        // The rename into the trash is the item's last change of status.
        receipt.movedAt = double(identity.statusChangeSeconds) * 1000.0 + double(identity.statusChangeNanoseconds) / 1e6;
        receipt.identity = identity;
        // The info file named the original with its folder resolved now; later checks compare with
        // that path, whatever becomes of a link on the way to the folder.
        try {
            receipt.recordedOrigin = FreedesktopTrash::recordedOrigin(item);
        } catch (const PosixError&) {
        }
        return receipt;
    }
    return std::nullopt;
}

void FreedesktopTrashReceiptValidator::validate(const TrashReceipt& receipt, const QString& expectedSHA256) const
{
    const QString& item = receipt.resultingURL;
    if (!exists(item))
        throw receiptInvalid(receipt, QStringLiteral("Im Papierkorb fehlt ") + quoted(item) + QLatin1Char('.'));
    const bool inTrash = FreedesktopTrash::isInTrash(item);
    const FileIdentity fresh = FileIdentity::capture(item, false);
    if (!inTrash)
        throw receiptInvalid(receipt, quoted(item) + QStringLiteral(" liegt in keinem Papierkorb."));
    if (!receipt.identity.matchesOnAnyDevice(fresh) || fresh.sha256 != expectedSHA256)
        throw receiptInvalid(receipt, QStringLiteral("Die Datei ") + quoted(item) +
                                          QStringLiteral(" im Papierkorb wurde verändert."));
    // The trashed file alone proves nothing: only its info file says where it came from, and only
    // with it can the original be put back.
    const QString info = FreedesktopTrash::infoPathOf(item);
    std::optional<QString> recorded;
    try {
        recorded = FreedesktopTrash::recordedOrigin(item);
    } catch (const PosixError& error) {
        if (error.code() == ENOENT)
            throw receiptInvalid(receipt, QStringLiteral("Die Papierkorb-Information ") + quoted(info) +
                                              QStringLiteral(" fehlt."));
        throw receiptInvalid(receipt, QStringLiteral("Die Papierkorb-Information ") + quoted(info) +
                                          QStringLiteral(" lässt sich nicht lesen: ") + error.description());
    }
    if (!recorded || !namesTheOriginal(*recorded, receipt))
        throw receiptInvalid(receipt, QStringLiteral("Die Papierkorb-Information ") + quoted(info) +
                                          QStringLiteral(" nennt nicht ") + quoted(receipt.sourceURL) +
                                          QStringLiteral(" als Herkunft."));
}

void TrashCapabilityChecking::checkIn(const HeldFolder&, const QString& sourceVolumeRepresentedBy) const
{
    check(sourceVolumeRepresentedBy);
}

void FreedesktopTrashCapabilityChecker::check(const QString& sourceVolumeRepresentedBy) const
{
    struct stat st {};
    if (::lstat(QFile::encodeName(sourceVolumeRepresentedBy).constData(), &st) != 0)
        throw PosixError(errno, sourceVolumeRepresentedBy);
    checkIn(HeldFolder::open(DurableIO::parentDirectory(sourceVolumeRepresentedBy)), sourceVolumeRepresentedBy);
}

void FreedesktopTrashCapabilityChecker::checkIn(const HeldFolder& folder,
                                                const QString& sourceVolumeRepresentedBy) const
{
    const std::optional<Volumes::VolumeInfo> volume = Volumes::info(sourceVolumeRepresentedBy);
    if (!volume || !volume->isLocal || volume->isReadOnly) {
        const QString name = volume && !volume->name.isEmpty() ? volume->name : fileName(sourceVolumeRepresentedBy);
        throw TrashTransactionError(TrashTransactionError::Kind::unsupportedVolume, name);
    }
    // A trash folder that cannot be used is what the user has to look at: it is named, not the photo
    // that stood for its volume.
    std::optional<FreedesktopTrash::UnusableTrashFolder> unusable;
    std::optional<PosixError> failure;
    const QString drive = volume->name.isEmpty() ? volume->mountPoint : volume->name;
    bool probed = false;
    try {
        probed = FreedesktopTrash::probe(folder, &unusable, &failure);
    } catch (const PosixError& error) {
        // A drive full to the last block takes not even the probe's folder: said of the drive, as
        // below, not as a bare system error that reads as if the safety storage had no room.
        if (!TrashTransactionError::isDriveFull(error.code()))
            throw;
        throw TrashTransactionError::trashDriveFull(drive);
    }
    if (!probed) {
        if (unusable)
            throw TrashTransactionError::unusableTrash(unusable->path(), unusable->code());
        if (failure && TrashTransactionError::isDriveFull(failure->code()))
            throw TrashTransactionError::trashDriveFull(drive);
        // The drive and what failed on it (its trash folder not made where its top folder is not
        // the user's to write), never the photo that stood for it.
        throw TrashTransactionError::trashFailedOnDrive(drive, failure ? std::optional(*failure) : std::nullopt);
    }
}

}  // namespace tavelin
