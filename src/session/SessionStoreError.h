#pragma once

#include <QDateTime>
#include <QString>

#include <exception>
#include <string>

namespace tavelin {

// The errors of the session subsystem with their German texts. File-system failures arrive as
// PosixError and malformed stored JSON as JsonDecodeError; these are the session's own cases.
class SessionStoreError : public std::exception {
public:
    enum class Kind {
        unsupportedVersion,
        csvInvalid,
        sourceFolderMissing,
        corruptSession,
        csvHeaderMissing,
        notRegularFile,
        storeInUse,
        snapshotMissing,
        storeTakenOver,
        folderInTheWay,
        lockFileRemoved,
        lockFileReplaced,
        folderUnreadable,
        driveGone,
        continuedElsewhere,
        folderNotWritable,
        folderCovered,
        notSaved,
        placeChanged,
        driveRecordUnreadable,
        numbersExhausted
    };

    static SessionStoreError unsupportedVersion(qint64 version);
    static SessionStoreError csvInvalid(const QString& detail);
    static SessionStoreError sourceFolderMissing(const QString& path);
    static SessionStoreError corruptSession();
    static SessionStoreError csvHeaderMissing();
    // A session file (journal or log) is a link, a folder, a FIFO or the like: neither read nor
    // written through.
    static SessionStoreError notRegularFile(const QString& path);
    // Another process holds the session folder: one Tavelin at a time works on a session store.
    static SessionStoreError storeInUse();
    // The session's snapshot is not in the session folder (the folder was removed or replaced, or
    // the file deleted), or its journal lost lines no snapshot holds (removed, replaced, emptied):
    // an event appended now, or one acknowledged before, could not be found after a restart. The
    // caller writes a fresh snapshot with everything acknowledged and appends again. The path is
    // the file that went.
    static SessionStoreError snapshotMissing(const QString& path);
    // This process held the session folder, its lock file was deleted, and another process has
    // taken the new one: the folder is that process's now.
    static SessionStoreError storeTakenOver();
    // A folder stands where a session file (the folder's lock file, a snapshot) belongs.
    static SessionStoreError folderInTheWay(const QString& path);
    // This process held the session folder and its lock file was removed, or replaced by another
    // file, a folder or a link, while no other process holds the folder. Another process may still
    // have used the folder meanwhile and ended, so nothing is written there until the sessions were
    // read anew (the next start). The path is the lock file.
    static SessionStoreError lockFileRemoved(const QString& path);
    static SessionStoreError lockFileReplaced(const QString& path);
    // The session folder cannot be listed (an I/O error, no permission): named with the system's reason.
    static SessionStoreError folderUnreadable(const QString& path, int errorNumber);
    // The drive the session folder lay on when it was claimed is not at the folder's path any more
    // (pulled, unmounted): nothing is written elsewhere until it is back. The path is the folder,
    // `drive` the drive's name.
    static SessionStoreError driveGone(const QString& path, const QString& drive);
    // Another file system (named `drive`) was mounted over the session folder, or over a folder
    // above it, on the drive the folder lies on: the folder is hidden beneath it, its drive still
    // attached. Nothing is written on the file system on top until it is unmounted.
    static SessionStoreError folderCovered(const QString& path, const QString& drive);
    // At a start, another file system is mounted where the drive the session folder was last used
    // on (`drive`, its name) was mounted: that drive replaced, or away with another in its place
    // (the drive simply absent, its mount folder bare, is driveGone). Nothing is made or read there
    // until that drive is back, or the photographer confirmed the new place
    // (SessionStore::acceptPlaceChange).
    static SessionStoreError placeChanged(const QString& path, const QString& drive);
    // At a start, the record of the drive the session folder was last used on (`record`, a file
    // outside the folder) is there but cannot be read: damaged (errorNumber 0), no regular file
    // (kNotRegularFileError) or unreadable for the system's reason. Which drive belongs at the
    // folder's path is unknown, so nothing is made or read there until the photographer confirmed
    // the place as it is (SessionStore::acceptPlaceChange). The path is the folder.
    static SessionStoreError driveRecordUnreadable(const QString& path, const QString& record, int errorNumber);
    // The session's journal or snapshot holds lines this store neither wrote nor read (another
    // process went on with the session meanwhile): nothing is appended on this store's view of it,
    // nor a snapshot written over it, until the session was read anew (the next start). The path
    // is the file that showed it.
    static SessionStoreError continuedElsewhere(const QString& path);
    // A session file cannot be made or written in the session folder (no permission, a read-only
    // drive): named with the folder and the system's reason.
    static SessionStoreError folderNotWritable(const QString& path, int errorNumber);

    // A session file could not be written, or the session folder (or a folder above it) not made or
    // opened, for a reason other than those above: named with the file or folder (`path`) in the
    // session folder `folder`, and the system's reason. The system's text alone ("Die Datei oder der
    // Ordner existiert nicht.") says neither which file nor that the session was not saved.
    static SessionStoreError notSaved(const QString& path, const QString& folder, int errorNumber);
    // The session's events have reached the highest number a journal line may carry: the next one
    // would be refused by every restart as damaged, so it is not written (nor acknowledged).
    static SessionStoreError numbersExhausted(const QString& path);

    Kind kind() const { return m_kind; }
    qint64 version() const { return m_version; }
    // The system's reason of folderUnreadable, folderNotWritable and notSaved.
    int errorNumber() const { return m_errorNumber; }
    // The detail of csvInvalid, the folder path of sourceFolderMissing, the file of notRegularFile,
    // snapshotMissing, folderInTheWay, lockFileRemoved, lockFileReplaced, folderUnreadable, driveGone,
    // placeChanged and continuedElsewhere.
    const QString& detail() const { return m_detail; }
    // The drive's name of driveGone and placeChanged, and of the file system on top of folderCovered.
    const QString& drive() const { return m_drive; }
    // The session folder of notSaved; the record of driveRecordUnreadable.
    const QString& folder() const { return m_folder; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    SessionStoreError(Kind kind, qint64 version, QString detail);

    Kind m_kind;
    qint64 m_version = 0;
    QString m_detail;
    QString m_drive;
    QString m_folder;
    int m_errorNumber = 0;
    std::string m_what;
};

// Why the record of the session folder's drive (`record`, for the folder `folder`) could not be
// written: the drive of the folder it lies in not attached (`drive`, its name), else the system's
// reason. The sessions are saved all the same; a later start only cannot tell that drive from
// another one in its place.
QString driveRecordNotKept(const QString& folder, const QString& record, const QString& drive, int errorNumber);

// A session the resume lookup could not read whole: its snapshot or its journal is there but cannot
// be read, or is not a regular file. The user is told which session (its photo folder and when it
// was last saved, as far as known) and which file stands in the way.
struct UnreadableSession {
    enum class File { snapshot, journal };
    File file = File::snapshot;
    QString path;
    // The system's reason; 0: not a regular file (a link, a folder, a FIFO); ENOENT at a snapshot:
    // it is gone and only its journal is left.
    int errorNumber = 0;
    QString sourceFolder;  // empty when unknown (the snapshot holds it)
    // The session's time: its snapshot's, or its journal's newest line when the snapshot cannot be
    // read; else the time the file was last changed (datedByFile), which may be when it was damaged.
    QDateTime savedAt;
    bool datedByFile = false;

    QString description() const;
};

// A journal or log append failed and the file could not be cut back to its length before the
// write: whether the change is on disk is unknown, and callers must not pretend it is not. Where
// the session folder's drive went with the write, the store says SessionStoreError::driveGone
// instead: the line is as uncertain, and the drive is what to tell.
class JournalStateUncertainError : public std::exception {
public:
    JournalStateUncertainError(QString path, int writeError, int repairError);
    const QString& path() const { return m_path; }
    int writeError() const { return m_writeError; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_path;
    int m_writeError;
    int m_repairError;
    std::string m_what;
};

}  // namespace tavelin
