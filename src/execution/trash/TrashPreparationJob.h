#pragma once

// The preparation of a trash transaction (TrashTransactionCoordinator::prepare) as one job over the
// result folder it is handed and the check that the folder is still there: under the trash lock it
// plans an entry for every member of the deletion groups, checks the photos' drives and the space,
// and writes a verified safety copy of each original into the safety folder it makes below the
// result folder. One method per step; run lists them. The originals are examined, probed beside
// and copied only through their folders as the first step found them on the photo drive: each
// opened again for the step that reads it, and only while it is that very folder on the mount held
// since (one descriptor per drive, not per folder), and each step that reads them first checks
// that those drives are still where they were.

#include "execution/trash/SafetyCopyStager.h"
#include "execution/trash/TrashOperationLock.h"
#include "execution/trash/TrashTransactionCoordinator.h"
#include "execution/trash/TrashTransactionParts.h"
#include "platform/HeldFolder.h"

#include <QHash>

#include <chrono>
#include <map>
#include <optional>

namespace tavelin::TrashTransactionCoordinator {

class TrashPreparationJob {
public:
    // `resultFolder` is held for the whole job; `requireHeld` throws the refusal naming its drive once
    // it is out of reach. Everything the job writes is made below it. `photoFolder`: the photo
    // folder and the drive its photos were reviewed on, where the session recorded one.
    // `resultFolder` and `capabilityChecker` are the caller's and outlive the job; everything else is
    // the job's own copy.
    TrashPreparationJob(const QUuid& sessionID, QList<TrashGroup> groups, const HeldFolder& resultFolder,
                        HeldFolderCheck requireHeld, QString journalBase,
                        const TrashCapabilityChecking& capabilityChecker, ProgressCallback progress,
                        SafetyCopyStager::CancelCheck isCancelled,
                        std::optional<ResultFolderPlace> photoFolder = std::nullopt);

    TrashPreparation run();

private:
    void lockJournal();
    void readJournal();
    void refuseNamesTooLong() const;
    void planEntries();
    void checkDrives();
    void checkSpace();
    void makeSafetyFolder();
    void stageCopies();
    void stageEntry(qsizetype position);
    void reportCopied(qsizetype position, qint64 before, qint64 written) const;
    TrashPreparation preparation() const;
    void requirePhotoDrives() const;

    // A folder of originals as it was found on its drive: the mount it lies on and the folder itself
    // on it. It is opened again for each step that reads it, and must be that very folder on that
    // mount then; the mount is held open meanwhile (m_drives), so its number is not handed on.
    struct OriginalsFolder {
        quint64 mountId = 0;
        dev_t device = 0;
        ino_t inode = 0;
        std::optional<QString> uuid;
    };
    // A folder of originals opened for one step.
    struct OpenOriginals {
        HeldFolder folder;
        std::optional<QString> uuid;
    };
    // A drive of originals: a folder of it held for the whole preparation, and its name.
    struct HeldDrive {
        HeldFolder folder;
        QString name;
    };
    OpenOriginals originalsFolderOf(const QString& source);
    std::optional<HeldFolder> openOriginals(const QString& path) const;
    void keepOriginals(const QString& path, HeldFolder folder);
    void requireReviewedDrive();
    void requireOnReviewedDrive(const QString& path, const HeldFolder& folder,
                                const std::optional<QString>& uuid) const;
    void requireOriginalsHeld() const;

    const QUuid m_sessionID;
    const QList<TrashGroup> m_groups;
    const HeldFolder& m_resultFolder;
    const HeldFolderCheck m_requireHeld;
    const QString m_journalBase;
    const TrashCapabilityChecking& m_capabilityChecker;
    const ProgressCallback m_progress;
    const SafetyCopyStager::CancelCheck m_isCancelled;
    const std::optional<ResultFolderPlace> m_photoFolder;

    std::optional<TrashOperationLock> m_lock;
    std::optional<DurableTrashJournal> m_journal;
    QString m_stagingRoot;
    LatestEntries m_latest;
    // The journal's entry for each source path.
    QHash<QString, QUuid> m_existingByPath;
    QList<TrashEntry> m_entries;
    QList<SourceVolumeSummary> m_summaries;
    qint64 m_requiredBytes = 0;
    qint64 m_completedBytes = 0;
    std::chrono::steady_clock::time_point m_start;
    // The originals' folders found on the photo drives, by their paths, and the drives they lie on
    // held, by their mounts' numbers: one descriptor per drive, whatever the number of folders.
    std::map<QString, OriginalsFolder> m_originals;
    std::map<quint64, HeldDrive> m_drives;
    // Last, so it is closed first: before the journal and the lock go.
    std::optional<HeldFolder> m_safetyFolder;
};

}  // namespace tavelin::TrashTransactionCoordinator
