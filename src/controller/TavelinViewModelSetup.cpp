// The view model's way into a review: choosing and scanning the photo folder, the setup screen's
// choices (formats, mode, verification, result folder and name, date structure), starting the review
// or a new sort, and reading the capture dates the date structure needs.

#include "controller/TavelinViewModel.h"

#include "controller/ControllerAsync.h"
#include "photo/DestinationPlanner.h"
#include "photo/PhotoInventoryScanner.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent>

namespace tavelin {

namespace {

// A folder as the session keeps it: absolute, with "." and ".." resolved.
QString standardizedPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

// --- Folder loading ------------------------------------------------------------------------------

void TavelinViewModel::chooseSourceFolder()
{
    FilePanelRequest request;
    request.title = QStringLiteral("Fotos auswählen");
    request.prompt = QStringLiteral("Ordner verwenden");
    // Photos usually live below the Pictures folder; without one the panel opens at home.
    const QString pictures = m_services.picturesFolder ? m_services.picturesFolder() : QString();
    request.startFolder = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    askFilePanel(&FilePanels::chooseFolder, std::move(request), [this](const QString& folder) { load(folder); });
}

void TavelinViewModel::resetTransientState()
{
    checkThread();
    if (m_feedbackTask)
        m_feedbackTask->cancel();
    cancelMetadataEnrichment();
    cancelReviewCompletion();

    m_photos.clear();
    m_reviewGroups.clear();
    m_passThroughPhotos.clear();
    m_scannedInventory.clear();
    rebuildDerived();  // before the signals: listeners read through the lookups
    emit photosChanged();
    emit reviewGroupsChanged();
    setCurrentIndex(0);
    m_history.clear();
    assignSetup(m_selectedReviewChoice, std::optional<FormatReviewChoice>());
    assignSetup(m_selectedOperationMode, std::optional<SortOperationMode>());
    assignSetup(m_jpegAvailableCount, qint64(0));
    assignSetup(m_rawAvailableCount, qint64(0));
    assignSetup(m_ignoredPhotoCount, qint64(0));
    rebuildDerived();
    recalculateCounts();
    assignSetup(m_destinationFolder, QString());
    m_resolvedRunIdentity.reset();
    m_lastResult.reset();
    m_resultMode.reset();
    m_trashReloadPending = false;
    m_storageEstimate.reset();
    m_sortProgress.reset();
    setFeedback(std::nullopt, false);
    setAudit(QString(), false, QString());
    m_trashCommitConfirmationAccepted = false;
    m_destructiveConfirmationAccepted = false;
    m_trashPreparation.reset();
    m_preparedOrganizationResult.reset();
    emit runStateChanged();
    setIsPreviewReady(false);
    // A write still on its way belongs to the sort being left: its flag and token go with it.
    m_inFlight.reset();
    setIsCommittingDecision(false);
    setIsApplying(false);
    m_metadataWasEnriched = false;
    assignSetup(m_pairingWasTransferred, false);
}

void TavelinViewModel::load(const QString& folderArgument)
{
    checkThread();
    const QString folder = standardizedPath(folderArgument);
    cancelMetadataEnrichment();
    resetTransientState();
    assignSetup(m_sourceFolder, folder);
    assignSetup(m_destinationBaseFolder,
                m_services.picturesFolder ? m_services.picturesFolder() : QString());
    const QDateTime now = m_services.clock();
    assignSetup(m_runFolderName, DestinationPlanner::suggestedRunName(m_eventName, now));
    setRoute(AppRoute::scanning);

    // Every other field starts from the session's declared defaults.
    SortSession session;
    session.id = QUuid::createUuid();
    session.createdAt = now;
    session.updatedAt = m_services.clock();
    session.sourceFolder = folder;
    session.runFolderName = m_runFolderName;
    session.pairingChoiceResolved = false;
    m_session = std::move(session);
    bumpSessionGeneration();
    m_snapshotDurable = false;
    recordChosenBase();

    const quint64 generation = ++m_loadGeneration;
    auto scanner = m_services.scanner;
    auto execution = m_services.execution;
    // The drive the photos are read from is taken as the scan begins: the trash later takes their
    // originals from that drive only.
    using Scanned = std::pair<QList<PhotoItem>, std::optional<ResultFolderPlace>>;
    QFuture<Scanned> scan = QtConcurrent::run(m_services.interactivePool.get(), [scanner, execution, folder] {
        std::optional<ResultFolderPlace> place = execution ? execution->photoFolderPlace(folder) : std::nullopt;
        return Scanned(scanner ? scanner(folder) : QList<PhotoItem>(), std::move(place));
    });
    deliverQueued(scan, this, [this, generation, folder](QFuture<Scanned> finished) {
        try {
            const Scanned scanned = finished.result();
            finishScan(generation, folder, &scanned.first, scanned.second, QString());
        } catch (...) {
            finishScan(generation, folder, nullptr, std::nullopt, controllerErrorDescription(std::current_exception()));
        }
    });
}

void TavelinViewModel::finishScan(quint64 loadGeneration, const QString& folder, const QList<PhotoItem>* photos,
                                  const std::optional<ResultFolderPlace>& folderPlace, const QString& error)
{
    // A scan overtaken by another load, a reset or another session is dropped whole.
    if (loadGeneration != m_loadGeneration || m_route != AppRoute::scanning || m_sourceFolder != folder)
        return;
    if (!photos) {
        setRoute(AppRoute::welcome);
        setAlertMessage(error);
        return;
    }
    if (m_session)
        m_session->sourceFolderPlace = folderPlace;
    prepareScannedPhotos(*photos);
    setRoute(photos->isEmpty() ? AppRoute::welcome : AppRoute::setup);
    saveSessionSnapshot(std::nullopt);
    if (photos->isEmpty())
        setAlertMessage(QStringLiteral("In diesem Ordner wurden keine unterstützten JPEG- oder RAW-Dateien gefunden."));
}

void TavelinViewModel::prepareScannedPhotos(const QList<PhotoItem>& photos)
{
    m_scannedInventory = photos;
    qint64 jpeg = 0, raw = 0, other = 0;
    for (const PhotoItem& photo : photos) {
        switch (photo.formatGroup) {
        case PhotoFormatGroup::jpeg: ++jpeg; break;
        case PhotoFormatGroup::raw: ++raw; break;
        case PhotoFormatGroup::other: ++other; break;
        }
    }
    assignSetup(m_jpegAvailableCount, jpeg);
    assignSetup(m_rawAvailableCount, raw);
    assignSetup(m_ignoredPhotoCount, other);
    std::optional<FormatReviewChoice> choice;
    if (jpeg > 0 && raw > 0)
        choice = FormatReviewChoice::both;
    else if (jpeg > 0)
        choice = FormatReviewChoice::jpeg;
    else if (raw > 0)
        choice = FormatReviewChoice::raw;
    assignSetup(m_selectedReviewChoice, choice);
    if (choice)
        applyReviewChoice(*choice);
    setRoute(AppRoute::setup);
}

void TavelinViewModel::applyReviewChoice(FormatReviewChoice choice)
{
    checkThread();
    QList<PhotoItem> jpegs, raws, both;
    for (const PhotoItem& photo : std::as_const(m_scannedInventory)) {
        if (photo.formatGroup == PhotoFormatGroup::jpeg)
            jpegs.append(photo);
        else if (photo.formatGroup == PhotoFormatGroup::raw)
            raws.append(photo);
        else
            continue;
        both.append(photo);
    }
    switch (choice) {
    case FormatReviewChoice::jpeg:
        m_photos = jpegs;
        m_passThroughPhotos = raws;
        break;
    case FormatReviewChoice::raw:
        m_photos = raws;
        m_passThroughPhotos = jpegs;
        break;
    case FormatReviewChoice::both:
        m_photos = both;
        m_passThroughPhotos.clear();
        break;
    }
    m_history.clear();
    setIsPreviewReady(false);
    rebuildReviewGroups();
    setCurrentIndex(0);
    emit photosChanged();
    recalculateCounts();
}

// --- Setup ---------------------------------------------------------------------------------------

void TavelinViewModel::chooseFormatReview(FormatReviewChoice choice)
{
    checkThread();
    assignSetup(m_selectedReviewChoice, std::optional<FormatReviewChoice>(choice));
    applyReviewChoice(choice);
    assignSetup(m_destinationFolder, QString());
    m_resolvedRunIdentity.reset();
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::selectOperationMode(SortOperationMode mode)
{
    checkThread();
    // A mode that cannot be chosen in this build gives way to the one the policy admits.
    assignSetup(m_selectedOperationMode, std::optional<SortOperationMode>(m_services.modePolicy.admitted(mode)));
    m_storageEstimate.reset();
    m_destructiveConfirmationAccepted = false;
    emit runStateChanged();
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::updateGroupByDate(bool value)
{
    checkThread();
    assignSetup(m_groupByDate, value);
    if (value)
        startMetadataEnrichment();
    refreshStorageEstimate();
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::updateVerificationMode(VerificationMode mode)
{
    checkThread();
    assignSetup(m_verificationMode, mode);
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::chooseDestinationFolder()
{
    FilePanelRequest request;
    request.title = QStringLiteral("Basis für den Ergebnisordner");
    request.prompt = QStringLiteral("Hier ablegen");
    request.canCreateFolders = true;
    request.startFolder = !m_destinationBaseFolder.isEmpty()
                              ? m_destinationBaseFolder
                              : (m_services.picturesFolder ? m_services.picturesFolder() : QString());
    askFilePanel(&FilePanels::chooseFolder, std::move(request), [this](const QString& folder) {
        assignSetup(m_destinationBaseFolder, standardizedPath(folder));
        assignSetup(m_destinationFolder, QString());
        m_resolvedRunIdentity.reset();
        m_storageEstimate.reset();
        emit runStateChanged();
        recordChosenBase();
        saveSessionSnapshot(std::nullopt);
    });
}

void TavelinViewModel::recordChosenBase()
{
    if (!m_session)
        return;
    // A place taken for another base no longer says anything.
    m_session->resultBasePlace.reset();
    const QString base = m_destinationBaseFolder;
    if (base.isEmpty() || !m_services.execution)
        return;
    // On a worker: the drive's superblock may be read for its UUID. It is back long before a run
    // can start; a session without it takes it at its storage check.
    const QUuid sessionID = m_session->id;
    auto execution = m_services.execution;
    QFuture<std::optional<ResultFolderPlace>> taken = QtConcurrent::run(
        m_services.interactivePool.get(), [execution, base] { return execution->chosenBasePlace(base); });
    ++m_chosenBasesBeingTaken;
    deliverQueued(taken, this, [this, sessionID, base](QFuture<std::optional<ResultFolderPlace>> finished) {
        --m_chosenBasesBeingTaken;
        std::optional<ResultFolderPlace> place;
        try {
            place = finished.result();
        } catch (...) {
        }
        if (place)
            takeChosenBase(sessionID, base, *place);
    });
}

void TavelinViewModel::takeChosenBase(const std::optional<QUuid>& sessionID, const QString& base,
                                      const ResultFolderPlace& place)
{
    // Only for the session and the base it was taken for, and never over a place already taken.
    if (!m_session || m_session->id != sessionID || m_destinationBaseFolder != base || m_session->resultBasePlace)
        return;
    m_session->resultBasePlace = place;
    // On disk at once, so a session killed before its run still knows the drive it was given. Only
    // for a session that is saved at all: one still scanning takes the place with its first
    // snapshot, and one whose load failed is never saved. A run under way carries it in its own.
    const bool saved = m_snapshotDurable || m_snapshotStoredFor == m_session->id;
    if (saved && !m_isApplying)
        saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::updateRunFolderName(const QString& name)
{
    checkThread();
    assignSetup(m_runFolderName, name);
    assignSetup(m_destinationFolder, QString());
    m_resolvedRunIdentity.reset();
    m_storageEstimate.reset();
    emit runStateChanged();
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::startReviewing()
{
    checkThread();
    if (!canStartReview() || m_destinationBaseFolder.isEmpty()) {
        setAlertMessage(QStringLiteral("Bitte wähle Format, Modus, Zielbasis und einen Namen für den Ergebnisordner."));
        return;
    }
    resolveRunFolderIfNeeded(m_destinationBaseFolder);
    setRoute(AppRoute::reviewing);
    setIsPreviewReady(false);
    m_destructiveConfirmationAccepted = false;
    saveSessionSnapshot(SortSessionStatus::reviewing);
    startMetadataEnrichment();
}

void TavelinViewModel::resolveRunFolderIfNeeded(const QString& base)
{
    const QString name = DestinationPlanner::sanitize(m_runFolderName);
    const QString standardBase = standardizedPath(base);
    const QString identity = standardBase + QLatin1Char('|') + name;
    if (m_resolvedRunIdentity == identity && !m_destinationFolder.isEmpty())
        return;
    const QString url = DestinationPlanner::uniqueRunFolder(standardBase, name);
    assignSetup(m_destinationFolder, url);
    const QString folderName = QFileInfo(url).fileName();
    assignSetup(m_runFolderName, folderName.isEmpty() ? name : folderName);
    m_resolvedRunIdentity = standardBase + QLatin1Char('|') + m_runFolderName;
}

void TavelinViewModel::newSort()
{
    checkThread();
    // A running execution stops at its next check; its outcome belongs to the sort being left.
    if (m_executionCancel)
        m_executionCancel->store(true);
    resetTransientState();
    assignSetup(m_sourceFolder, QString());
    assignSetup(m_destinationBaseFolder, QString());
    assignSetup(m_destinationFolder, QString());
    setRoute(AppRoute::welcome);
    bumpSessionGeneration();
    ++m_loadGeneration;
}

// --- Capture dates -------------------------------------------------------------------------------

void TavelinViewModel::cancelMetadataEnrichment()
{
    if (m_metadataCancel)
        m_metadataCancel->store(true);
    ++m_enrichGeneration;
}

void TavelinViewModel::startMetadataEnrichment()
{
    checkThread();
    if (!m_groupByDate || m_metadataWasEnriched)
        return;
    cancelMetadataEnrichment();
    QList<PhotoItem> input = m_photos;
    input.append(m_passThroughPhotos);
    if (input.isEmpty() || !m_services.enricher)
        return;
    const quint64 generation = m_enrichGeneration;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_metadataCancel = cancel;
    auto enricher = m_services.enricher;
    QFuture<QList<PhotoItem>> job =
        QtConcurrent::run(m_services.backgroundPool.get(), [enricher, cancel, input = std::move(input)]() mutable {
            lowerCurrentThreadPriority();
            return enricher(std::move(input), [cancel] { return cancel->load(); });
        });
    ++m_enrichmentsInFlight;
    deliverQueued(job, this, [this, generation, cancel](QFuture<QList<PhotoItem>> finished) {
        --m_enrichmentsInFlight;
        // A run waiting for the dates goes on once the last reading has ended, however it ended.
        const auto release = qScopeGuard([this] {
            if (m_enrichmentsInFlight > 0)
                return;
            const auto waiting = std::exchange(m_afterCaptureDates, {});
            for (const auto& next : waiting)
                next();
        });
        if (cancel->load() || generation != m_enrichGeneration)
            return;
        QList<PhotoItem> dated;
        try {
            dated = finished.result();
        } catch (...) {
            return;  // the pipeline reports no errors; a failed job writes nothing
        }
        QHash<QString, QDateTime> dates;
        dates.reserve(dated.size());
        for (const PhotoItem& photo : std::as_const(dated))
            dates.insert(photo.sourceURL, photo.captureDate);
        // The scanned inventory too: a later format choice rebuilds the lists from it.
        for (QList<PhotoItem>* list : {&m_photos, &m_passThroughPhotos, &m_scannedInventory}) {
            for (PhotoItem& photo : *list) {
                const auto found = dates.constFind(photo.sourceURL);
                if (found != dates.cend())
                    photo.captureDate = *found;
            }
        }
        emit photosChanged();
        m_motifModel.beginReplace();  // every row's date at once, one change
        m_motifModel.endReplace();
        m_metadataWasEnriched = true;
        saveSessionSnapshot(std::nullopt);
    });
}

}  // namespace tavelin
