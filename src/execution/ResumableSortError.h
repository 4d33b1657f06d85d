#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace tavelin {

// The sort executor's own failures. The description is the German text the user sees; file names
// are the last path component of the photo's source file.
class ResumableSortError : public std::exception {
public:
    enum class Kind {
        sourceChanged,
        verificationFailed,
        operationAlreadyRunning,
        resultFolderUnreachable,
        baseDriveNotAttached,
        driveMountedElsewhere,
        folderReachableElsewhere,
        driveFolderEmpty,
        driveCannotBeToldApart,
        baseCannotBeToldApart,
        baseNotMarkedAtChoice,
        folderBeneathDriveFolder,
        photoDriveGone,
        originalsOnAnotherDrive,
        photoDriveWriteProtected
    };

    static ResumableSortError sourceChanged(const QString& fileName) { return {Kind::sourceChanged, fileName}; }
    static ResumableSortError verificationFailed(const QString& fileName)
    {
        return {Kind::verificationFailed, fileName};
    }
    static ResumableSortError operationAlreadyRunning() { return {Kind::operationAlreadyRunning, {}}; }
    // The result folder an earlier run of the session made is not where it was made (carries the
    // folder's path in place of a file name).
    static ResumableSortError resultFolderUnreachable(const QString& folder)
    {
        return {Kind::resultFolderUnreachable, folder};
    }

    // The base chosen for the result folder lies on another file system than when it was chosen:
    // the empty mount folder of a pulled drive, or another drive at its path.
    static ResumableSortError baseDriveNotAttached(const QString& folder)
    {
        return {Kind::baseDriveNotAttached, folder};
    }
    // The drive holding `folder` (the base or the result folder) is attached, but mounted at
    // `mountPoint` instead of `formerMountPoint`, so the folder is not at its path.
    static ResumableSortError driveMountedElsewhere(const QString& folder, const QString& mountPoint,
                                                    const QString& formerMountPoint)
    {
        return {Kind::driveMountedElsewhere, folder, mountPoint, formerMountPoint};
    }

    // The drive holding `folder` is attached at `mountPoint`, where the folder is reached as
    // `pathNow`, but no longer at `folder` (it was reached through a bind mount that is gone).
    static ResumableSortError folderReachableElsewhere(const QString& folder, const QString& mountPoint,
                                                       const QString& pathNow)
    {
        return {Kind::folderReachableElsewhere, folder, mountPoint, pathNow};
    }

    // A base without a recorded drive leads into a folder where a drive is mounted, and none is
    // there: what lies there is the disk beneath.
    static ResumableSortError driveFolderEmpty(const QString& folder) { return {Kind::driveFolderEmpty, folder}; }

    // The result folder's drive has neither a UUID nor folders with a birth time, and the folder
    // at the path does not carry the token its marker was written with: another drive of the kind
    // cannot be told from it.
    static ResumableSortError driveCannotBeToldApart(const QString& folder)
    {
        return {Kind::driveCannotBeToldApart, folder};
    }
    // The same for the base before its result folder is made: the folder the base lies in does not
    // carry the token Tavelin left there when the base was chosen.
    static ResumableSortError baseCannotBeToldApart(const QString& folder)
    {
        return {Kind::baseCannotBeToldApart, folder};
    }

    // The same where the place carries no token: none could be left at the choice (the drive was
    // read-only then), or it was recorded before tokens were. Only choosing the destination again,
    // with the drive writable, lets it be told apart.
    static ResumableSortError baseNotMarkedAtChoice(const QString& folder)
    {
        return {Kind::baseNotMarkedAtChoice, folder};
    }
    // `folder` is reached through a bind of a folder below `driveFolder`, where drives are mounted,
    // taken of the disk beneath while no drive was mounted there: whatever a drive mounted there
    // now, what is written through the bind lands beneath it.
    static ResumableSortError folderBeneathDriveFolder(const QString& folder, const QString& driveFolder)
    {
        return {Kind::folderBeneathDriveFolder, folder, driveFolder};
    }

    // The drive the originals lie on (`drive`: its label, else the folder it was mounted on) is not
    // attached, or was pulled while the originals were read.
    static ResumableSortError photoDriveGone(const QString& drive) { return {Kind::photoDriveGone, drive}; }
    // What stands at the photo folder's path lies on another drive than the photos were reviewed
    // on: the disk beneath the drive's empty mount folder, or another drive mounted there.
    static ResumableSortError originalsOnAnotherDrive(const QString& folder)
    {
        return {Kind::originalsOnAnotherDrive, folder};
    }
    // A move takes the originals off their drive, which refuses every write.
    static ResumableSortError photoDriveWriteProtected(const QString& drive)
    {
        return {Kind::photoDriveWriteProtected, drive};
    }

    Kind kind() const { return m_kind; }
    const QString& fileName() const { return m_fileName; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    // The same refusal, given once the result folder was made on the drive checked just before it
    // went: the text no longer says that nothing was written.
    ResumableSortError afterTheResultFolderWasMade() const;

private:
    QString refusal() const;
    ResumableSortError(Kind kind, QString fileName, QString mountPoint = {}, QString formerMountPoint = {});
    Kind m_kind;
    QString m_fileName;
    QString m_mountPoint;
    QString m_formerMountPoint;
    bool m_resultFolderMade = false;
    std::string m_what;
};

// A cooperative cancellation noticed inside an operation (between copy blocks, between hashed
// blocks). Its description is the text the user sees after the file name.
class OperationCancelled : public std::exception {
public:
    static QString description() { return QStringLiteral("Der Vorgang wurde abgebrochen."); }
    const char* what() const noexcept override { return "operation cancelled"; }
};

// Asks whether the operation has been cancelled; an empty function never cancels.
using CancelCheck = std::function<bool()>;

// The user-facing German description of any failure an execution step can throw
// (ResumableSortError, OperationCancelled, PosixError, others as a generic text).
QString describeFailure(const std::exception_ptr& failure);

}  // namespace tavelin
