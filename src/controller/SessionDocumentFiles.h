#pragma once

// The file work behind session documents and the report, done off the main thread (a document of
// 100,000 photos is tens of megabytes).

#include "session/SortSession.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace tavelin::SessionDocumentFiles {

// Reads a session document whole (regular files only, so a FIFO cannot hang the reader), decodes
// it as the store does (older versions migrated) and requires its photo folder to exist. A document
// whose photo folder is the root, that names a file no scan of its photo folder could have listed
// (outside it, behind a link below it, not a JPEG or RAW, its relative path not its place), a photo
// twice, or a result folder that is the photo folder or holds it, is refused with a
// JsonDecodeError saying why.
// Throws PosixError, JsonDecodeError or SessionStoreError (unsupportedVersion, sourceFolderMissing).
SortSession read(const QString& path);

// A document that could not be written. The system's reason alone ("Der Datenträger ist
// schreibgeschützt.") would not say which file or that it was not saved: the text names both.
class DocumentNotSavedError : public std::exception {
public:
    DocumentNotSavedError(QString path, int errorNumber);
    // Its folder lies in the mount folder of a drive (named `drive`) that is not attached.
    static DocumentNotSavedError driveNotAttached(QString path, QString drive);
    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errorNumber; }
    // The drive of driveNotAttached; empty otherwise.
    const QString& drive() const { return m_drive; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_path;
    int m_errorNumber;
    QString m_drive;
    std::string m_what;
};

// Replaces the file at path with bytes atomically: an existing file is only ever replaced by a
// complete one. The folder is opened once and written through, after its place is checked: a folder
// in a drive's empty mount folder (its drive pulled, even in the moment of the open) is refused
// naming the drive, and nothing lands on the disk beneath. Throws DocumentNotSavedError.
// Once the folder is opened and checked, the document is written through it. A drive pulled from
// then on, whatever still reaches it: the save either reports done and the document is whole on
// the drive once it is back, or reports the drive not attached and the earlier document (if any)
// is whole there. A temporary file such a pull leaves beside it (".<name>.tmp-<uuid>") is removed
// by the next save of that name into the folder.
void write(const QString& path, const QByteArray& bytes);
// Test seam: called in write() after the folder was opened and checked, right before the document
// is written into it. Empty: none.
void setBeforeReplaceForTesting(std::function<void()> hook);
// Test seam: called in write() right after the folder was opened, before its place is checked.
void setAfterOpenForTesting(std::function<void()> hook);

// The German text an alert shows for what read, write or the session store threw, also when a
// worker handed it on wrapped.
QString describe(const std::exception_ptr& failure);

}  // namespace tavelin::SessionDocumentFiles
