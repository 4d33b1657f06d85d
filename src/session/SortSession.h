#pragma once

// The persisted state of one sort session: the snapshot the session store keeps and, byte for
// byte, the session document the user saves. Stored as compact JSON with sorted keys, version 3;
// older versions are still read and migrated. The values the fields are declared with are the
// session's defaults: a new session starts from them and the reader gives them to a field a
// document leaves out.

#include "execution/trash/TrashModel.h"
#include "photo/PhotoModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavelin {

enum class SortSessionStatus { reviewing, ready, running, paused, completed };

QString toRaw(SortSessionStatus value);
template <> std::optional<SortSessionStatus> fromRaw<SortSessionStatus>(const QString& raw);

struct SortSession {
    static constexpr int currentVersion = 3;

    int version = currentVersion;
    QUuid id;
    QDateTime createdAt;
    QDateTime updatedAt;
    SortSessionStatus status = SortSessionStatus::reviewing;
    QString sourceFolder;                          // absolute path, no trailing "/"
    // The photo folder and the file system it lay on when its review began: the originals are
    // trashed only from that drive, never from a same-named folder found at the path once it is
    // gone. Absent in sessions of older versions.
    std::optional<ResultFolderPlace> sourceFolderPlace;
    std::optional<QString> destinationBaseFolder;  // absolute path
    std::optional<QString> destinationFolder;      // absolute path
    QString runFolderName;
    // The base of the result folder and the file system it lay on when the user chose it (or, for
    // a session of an older version, at its first storage check): no run writes anywhere else.
    std::optional<ResultFolderPlace> resultBasePlace;
    // Where a run of this session made its result folder and on which file system; recorded before
    // the first file of the first run, absent before that (and in sessions of older versions).
    std::optional<ResultFolderPlace> resultFolderPlace;
    QList<PhotoItem> photos;
    QList<PhotoItem> passThroughPhotos;
    qint64 ignoredPhotoCount = 0;
    std::optional<FormatReviewChoice> selectedReviewChoice;
    bool pairingWasTransferred = false;
    bool pairingChoiceResolved = true;
    qint64 currentIndex = 0;
    QString eventName;
    bool groupByDate = true;
    SortOperationMode operationMode = SortOperationMode::safeCopy;
    bool requiresModeSelection = false;
    VerificationMode verificationMode = VerificationMode::fileSize;
    QMap<QString, ExecutionRecord> executionRecords;  // keyed by the record's sourcePath
    std::optional<TrashPreparation> trashPreparation;
    qint64 lastEventSequence = 0;

    // Never stored. Orders the snapshots of this process: a snapshot built later carries a
    // higher number, so the store can tell an outdated snapshot without trusting the wall clock
    // (which may step backwards). 0 means not yet stamped.
    quint64 revision = 0;

    // Decided entries of photos plus decided entries of passThroughPhotos.
    qint64 decidedCount() const;

    // Gives this value the next number of the process-wide revision counter.
    void stampRevision();

    void write(JsonWriter& json) const;
    // The stored bytes: compact JSON, keys sorted at every level, "/" written as "\/".
    QByteArray encode() const;

    // Decoding with every default and migration of older versions. Throws
    // SessionStoreError::unsupportedVersion for a version above 3 and JsonDecodeError for a
    // missing required key or a malformed value; nothing is partially applied.
    static SortSession read(const Json::Object& object);
    static SortSession decode(const QByteArray& bytes);
};

// A path read from a stored document must be absolute and lexically normal: no "." or ".."
// component can move it outside the folder it claims to be in.
bool isNormalAbsolutePath(const QString& path);

}  // namespace tavelin
