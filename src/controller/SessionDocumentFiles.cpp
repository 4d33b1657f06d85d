#include "controller/SessionDocumentFiles.h"

#include "execution/FileSystem.h"
#include "platform/DurableIO.h"
#include "platform/HeldFolder.h"
#include "platform/Json.h"
#include "session/AbsentDrive.h"
#include "session/SessionStore.h"
#include "session/SessionStoreError.h"

#include <QException>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <mutex>
#include <new>

namespace tavelin::SessionDocumentFiles {

namespace {

[[noreturn]] void refuse(const QString& reason)
{
    throw JsonDecodeError(QStringLiteral("Ungültige Sitzung: ") + reason);
}

// A name of a path below the photo folder, as a scan reports it: no empty, "." or ".." name.
bool isPlainRelativePath(const QString& relative)
{
    const QStringList names = relative.split(QLatin1Char('/'));
    return std::none_of(names.begin(), names.end(), [](const QString& name) {
        return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
    });
}

// A document is a file from outside: it may only name files a scan of its photo folder could have
// listed (photos of a supported type, each once, below the photo folder with no link on the way
// down to them), and a result folder that neither is that folder nor holds it. A run acts on these
// paths (moving originals, filling the result folder), so a document that breaks any of this is
// refused whole rather than partly trusted.
void requireHeldToItsFolder(const SortSession& session)
{
    const QString source = FileSystem::standardized(session.sourceFolder);
    // Every file of the system lies below it.
    if (source == QLatin1String("/"))
        refuse(QStringLiteral("Der Fotoordner „%1“ ist die Wurzel des Dateisystems.").arg(session.sourceFolder));
    QSet<QString> seen;
    QStringList relativePaths;
    QList<const PhotoItem*> listed;
    for (const QList<PhotoItem>* list : {&session.photos, &session.passThroughPhotos}) {
        for (const PhotoItem& photo : *list) {
            const QString path = FileSystem::standardized(photo.sourceURL);
            if (!FileSystem::isStrictlyInside(path, source))
                refuse(QStringLiteral("Das Foto „%1“ liegt nicht im Fotoordner „%2“.").arg(photo.sourceURL, session.sourceFolder));
            // The run finds a photo from the photo folder through its relative path.
            if (photo.sourceURL != source + QLatin1Char('/') + photo.relativePath || !isPlainRelativePath(photo.relativePath))
                refuse(QStringLiteral("Der relative Pfad „%1“ passt nicht zum Foto „%2“.").arg(photo.relativePath, photo.sourceURL));
            if (PhotoFormat::classify(photo.sourceURL) == PhotoFormatGroup::other)
                refuse(QStringLiteral("Die Datei „%1“ ist kein JPEG- oder RAW-Foto.").arg(photo.sourceURL));
            if (seen.contains(path))
                refuse(QStringLiteral("Das Foto „%1“ ist mehrfach aufgeführt.").arg(photo.sourceURL));
            seen.insert(path);
            relativePaths.append(photo.relativePath);
            listed.append(&photo);
        }
    }
    if (const auto link = FileSystem::firstLinkBelow(session.sourceFolder, relativePaths))
        refuse(QStringLiteral("Das Foto „%1“ liegt hinter der Verknüpfung „%2“, nicht im Fotoordner „%3“.")
                   .arg(listed[link->index]->sourceURL, link->link, session.sourceFolder));
    if (session.destinationFolder) {
        const QString destination = FileSystem::standardized(*session.destinationFolder);
        if (destination == source)
            refuse(QStringLiteral("Der Ergebnisordner „%1“ ist der Fotoordner selbst.").arg(*session.destinationFolder));
        if (FileSystem::isStrictlyInside(source, destination))
            refuse(QStringLiteral("Der Ergebnisordner „%1“ enthält den Fotoordner „%2“.")
                       .arg(*session.destinationFolder, session.sourceFolder));
    }
}

}  // namespace

SortSession read(const QString& path)
{
    SortSession session = SessionStore::decodeSession(DurableIO::readFile(path));
    // A moved photo folder is named as such, before its photos are found to lie outside it.
    if (!QFileInfo::exists(session.sourceFolder))
        throw SessionStoreError::sourceFolderMissing(session.sourceFolder);
    requireHeldToItsFolder(session);
    return session;
}

DocumentNotSavedError::DocumentNotSavedError(QString path, int errorNumber)
    : m_path(std::move(path)),
      m_errorNumber(errorNumber)
{
    m_what = description().toStdString();
}

DocumentNotSavedError DocumentNotSavedError::driveNotAttached(QString path, QString drive)
{
    DocumentNotSavedError error(std::move(path), ENODEV);
    error.m_drive = std::move(drive);
    error.m_what = error.description().toStdString();
    return error;
}

QString DocumentNotSavedError::description() const
{
    const QFileInfo file(m_path);
    const QString reason = m_drive.isEmpty()
                               ? PosixError(m_errorNumber, m_path).description()
                               : QStringLiteral("Der Datenträger „%1“ ist nicht angeschlossen.").arg(m_drive);
    return QStringLiteral("Das Dokument „%1“ konnte nicht im Ordner „%2“ gesichert werden: %3")
        .arg(file.fileName(), file.path(), reason);
}

namespace {

std::function<void()>& beforeReplace()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& afterOpen()
{
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void setBeforeReplaceForTesting(std::function<void()> hook)
{
    beforeReplace() = std::move(hook);
}

void setAfterOpenForTesting(std::function<void()> hook)
{
    afterOpen() = std::move(hook);
}

namespace {

// Document saves of this process, one at a time: a save removes the temporary files of its
// document's name, which must never be those of another save of the same name still under way.
// (One Tavelin runs per user.)
std::mutex& savesOneAtATime()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void write(const QString& path, const QByteArray& bytes)
{
    const QFileInfo file(path);
    const QString folderPath = file.path();
    // The folder's place, looked at with the folder held: a drive pulled before the open left the
    // empty mount folder there (the folder held lies on the disk beneath), and one pulled after it
    // leaves the held folder off the path. Either way nothing is written yet.
    const auto requirePlace = [&](const HeldFolder& folder) {
        if (const std::optional<QString> drive = absentDriveOf(folder.fd(), folderPath, folderPath))
            throw DocumentNotSavedError::driveNotAttached(path, *drive);
        if (const std::optional<QString> drive = absentDriveOf(folderPath))
            throw DocumentNotSavedError::driveNotAttached(path, *drive);
        if (!folder.isAtPath())
            throw DocumentNotSavedError(path, ENOENT);
    };
    const std::lock_guard<std::mutex> oneAtATime(savesOneAtATime());
    try {
        const HeldFolder folder = HeldFolder::open(folderPath);
        if (afterOpen())
            afterOpen()();
        requirePlace(folder);
        if (beforeReplace())
            beforeReplace()();
        // Readable like any document the user saves (the umask still applies). Written, synced and
        // renamed into place through the folder held, so once this returns the document is whole
        // in that folder on its drive, even where the drive was pulled or the folder moved
        // meanwhile: it is saved, and found there (once the drive is back). Said failed, it would
        // be a document on the drive that the photographer was told is not there.
        folder.replaceFile(file.fileName(), bytes, 0644);
        // A save cut short between its temporary file's sync and the folder's sync (its drive
        // pulled) can leave that file on the drive, under a name only a save of this document
        // gives: the next save into the folder removes it, and is not failed by what it cannot.
        const QString name = file.fileName();
        folder.removeLeftovers(
            [&name](const QString& entry) { return DurableIO::isTemporaryReplacementOf(entry, name); });
    } catch (const PosixError& error) {
        if (const std::optional<QString> drive = absentDriveOf(folderPath))
            throw DocumentNotSavedError::driveNotAttached(path, *drive);
        throw DocumentNotSavedError(path, error.code());
    }
}

QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QUnhandledException& wrapped) {
        // A worker's failure arrives wrapped when it is no QException.
        if (wrapped.exception())
            return describe(wrapped.exception());
    } catch (const DocumentNotSavedError& error) {
        return error.description();
    } catch (const SessionStoreError& error) {
        return error.description();
    } catch (const JournalStateUncertainError& error) {
        return error.description();
    } catch (const PosixError& error) {
        return error.description();
    } catch (const JsonDecodeError& error) {
        return error.message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Es ist nicht genügend Arbeitsspeicher verfügbar.");
    } catch (...) {
    }
    return QStringLiteral("Ein unerwarteter Fehler ist aufgetreten.");
}

}  // namespace tavelin::SessionDocumentFiles
