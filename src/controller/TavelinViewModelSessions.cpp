// The view model's saved sessions: snapshots on the way out, the resume offer, applying a saved
// session, session documents and the recovery import.
#include "controller/TavelinViewModel.h"

#include "controller/ControllerAsync.h"
#include "controller/MainThreadHops.h"
#include "controller/RunResults.h"
#include "controller/SessionDocumentFiles.h"
#include "photo/DestinationPlanner.h"
#include "platform/DurableIO.h"
#include "session/RecoveryCSVImporter.h"
#include "session/SessionStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace tavelin {

namespace {

const QString runningWorkRefusal = QStringLiteral("Während einer laufenden Ausführung kann keine Sitzung geladen werden.");

// A session document as read, with the review state derived from it on the same worker.
struct OpenedDocument {
    SortSession session;
    std::shared_ptr<const PreparedReview> prepared;
};

}  // namespace

// --- Snapshots on the way out --------------------------------------------------------------------

void TavelinViewModel::saveSessionNow()
{
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::flushSessionBeforeTermination()
{
    checkThread();
    // A running execution stops at its next check, and a worker waiting for a record to be
    // journaled is answered at once: nothing may wait for this thread once it stops serving.
    if (m_executionCancel)
        m_executionCancel->store(true);
    if (m_hops)
        m_hops->cancelAll();
    // The records journaled so far go into the last snapshot; a record written after this is
    // still in the journal.
    if (m_runJournal) {
        m_runJournal->close();
        m_runJournal.reset();
    }
    if (!m_services.store)
        return;
    // The application is going: nothing here may change what the screens show, and the wait is
    // bounded because the store's threads never need this one.
    std::optional<SortSession> snapshot = makeSessionSnapshot(std::nullopt);
    if (snapshot)
        storeSnapshot(std::move(*snapshot));
    m_services.store->waitIdle(3000);
}

QString TavelinViewModel::savedStatusText() const
{
    if (!m_lastSavedAt)
        return QStringLiteral("Wird automatisch gesichert");
    return QStringLiteral("Gespeichert · ") +
           QLocale().toString(m_lastSavedAt->toLocalTime().time(), QLocale::ShortFormat);
}

// --- Resume offer --------------------------------------------------------------------------------

void TavelinViewModel::setResumableSession(std::optional<SortSession> session,
                                           std::shared_ptr<const PreparedReview> prepared)
{
    m_resumablePrepared = session ? std::move(prepared) : nullptr;
    if (!session && !m_resumableSession)
        return;
    m_resumableSession = std::move(session);
    emit resumableSessionChanged();
}

void TavelinViewModel::discoverResumableSession()
{
    checkThread();
    if (!m_services.store)
        return;
    // The session found is made ready on a worker: its motifs, lookups and counts are derived
    // there, so that resuming a large session only swaps them in.
    struct Found {
        ResumeLookup lookup;
        std::shared_ptr<const PreparedReview> prepared;
        std::exception_ptr failure;
        bool cancelled = false;
    };
    const quint64 generation = ++m_lookupGeneration;
    QFuture<ResumeLookup> lookup = m_services.store->lookUpResumable();
    QFuture<Found> ready = QtConcurrent::run(m_services.interactivePool.get(), [lookup]() mutable {
        Found found;
        try {
            lookup.waitForFinished();
            if (lookup.isCanceled()) {
                found.cancelled = true;
                return found;
            }
            found.lookup = lookup.result();
        } catch (...) {
            found.failure = std::current_exception();
            return found;
        }
        if (found.lookup.session)
            found.prepared = PreparedReview::of(*found.lookup.session);
        return found;
    });
    deliverQueued(ready, this, [this, generation](QFuture<Found> finished) {
        // Two lookups may finish in either order: the later one's answer is the current one.
        if (generation != m_lookupGeneration)
            return;
        Found found = finished.result();
        if (found.cancelled)
            return;
        if (found.failure) {
            // The session folder's drive not attached: its sessions are unknown, not absent. The
            // lookup is asked again until the drive comes, so that its unfinished session is
            // offered then (a new review of the same card would otherwise become the newest and
            // hide it); the drive is named once, not at every ask.
            std::optional<QString> waitsFor;
            bool saidAlready = false;
            try {
                std::rethrow_exception(found.failure);
            } catch (const SessionStoreError& error) {
                if (error.kind() == SessionStoreError::Kind::driveGone
                    || error.kind() == SessionStoreError::Kind::placeChanged) {
                    waitsFor = error.drive();
                    // A save that failed as the drive went said so already: said once.
                    saidAlready = m_alertMessage && m_alertMessage->contains(error.description());
                }
            } catch (...) {
            }
            // Nobody's press asked for it (a start, a retry): the keys stay off its "OK", so that a
            // stray Return cannot dismiss it unread.
            if ((!waitsFor || *waitsFor != m_lookupWaitsForDrive) && !saidAlready)
                setUnaskedAlert(controllerErrorDescription(found.failure));
            m_lookupWaitsForDrive = waitsFor.value_or(QString());
            if (waitsFor && m_services.scheduler) {
                QPointer<TavelinViewModel> self(this);
                m_lookupRetryTask =
                    m_services.scheduler->after(int(m_services.sessionCheckInterval.count()), [self] {
                        if (!self)
                            return;
                        self->m_lookupRetryTask.reset();
                        // Not while a session is open here: a lookup reads every session anew and
                        // the store forgets what it knew of their journals, this window's own
                        // session's too (a continuation elsewhere it had refused included). An
                        // offer is shown on the start screen only, and the next start makes it.
                        if (!self->m_session)
                            self->discoverResumableSession();
                    });
            }
            return;
        }
        m_lookupWaitsForDrive.clear();
        // A session that could not be read whole is named, beside the older one still offered; so
        // is a record of the folder's drive that could not be kept. Unasked, as above.
        QStringList said;
        for (const UnreadableSession& session : found.lookup.unreadable)
            said.append(session.description());
        if (found.lookup.driveRecordNotice)
            said.append(*found.lookup.driveRecordNotice);
        if (!said.isEmpty())
            setUnaskedAlert(said.join(QStringLiteral("\n\n")));
        setResumableSession(std::move(found.lookup.session), std::move(found.prepared));
    });
}

QString TavelinViewModel::resumableSessionDescription() const
{
    if (!m_resumableSession)
        return QString();
    return QString::number(m_resumableSession->decidedCount()) + QStringLiteral(" Dateien entschieden · ") +
           QFileInfo(m_resumableSession->sourceFolder).fileName();
}

void TavelinViewModel::resumeSavedSession()
{
    checkThread();
    if (!m_resumableSession || m_isApplying || isWritingDecision())
        return;
    const SortSession session = *m_resumableSession;
    std::shared_ptr<const PreparedReview> prepared = std::move(m_resumablePrepared);
    setResumableSession(std::nullopt);
    apply(session, AppliedFrom::store, std::move(prepared));
    // Journal lines the lookup replayed may be in no snapshot yet.
    watchSessionFiles();
}

void TavelinViewModel::ignoreSavedSession()
{
    checkThread();
    setResumableSession(std::nullopt);
}

bool TavelinViewModel::alertOffersNewPlace() const
{
    if (!m_alertMessage || !m_services.store)
        return false;
    const std::optional<SessionStoreError> change = m_services.store->placeChangeToConfirm();
    return change && m_alertMessage->contains(change->description());
}

void TavelinViewModel::useNewSessionFolderPlace()
{
    checkThread();
    if (!m_alertMessage || !m_services.store)
        return;
    // Answered meanwhile (the recorded drive came back and was claimed): nothing to confirm, the
    // alert closes all the same.
    if (alertOffersNewPlace())
        m_services.store->acceptPlaceChange();
    if (m_lookupRetryTask) {
        m_lookupRetryTask->cancel();
        m_lookupRetryTask.reset();
    }
    m_lookupWaitsForDrive.clear();
    setAlertMessage(std::nullopt);
    // As the retry: a lookup only while no session is open here.
    if (!m_session)
        discoverResumableSession();
}

bool TavelinViewModel::isWritingDecision() const
{
    return m_isCommittingDecision || !m_pendingDecisionGroupID.isEmpty() || m_inFlight.has_value();
}

// --- Applying a saved session --------------------------------------------------------------------

QString TavelinViewModel::journalBase() const
{
    return m_services.store ? m_services.store->baseDirectory() : SessionStore::defaultDirectory();
}

void TavelinViewModel::apply(const SortSession& s, AppliedFrom from, std::shared_ptr<const PreparedReview> prepared)
{
    checkThread();
    const bool otherSession = !m_session || m_session->id != s.id;
    if (m_feedbackTask)
        m_feedbackTask->cancel();
    cancelMetadataEnrichment();
    cancelReviewCompletion();
    // Whatever was on its way for the session being left (a scan, a reload, a write) is dropped.
    bumpSessionGeneration();
    ++m_loadGeneration;
    m_snapshotDurable = from == AppliedFrom::store;

    // The photos and everything derived from them (motifs, lookups, counts) are replaced in one
    // step, so no listener reads the new photos through the old motifs. They normally come ready
    // from the worker that read the session; a session that came another way is derived here.
    const std::shared_ptr<const PreparedReview> ready =
        prepared && prepared->isFor(s) ? std::move(prepared) : PreparedReview::of(s);
    m_motifModel.beginReplace();
    m_photos = s.photos;
    m_passThroughPhotos = s.passThroughPhotos;
    m_scannedInventory = ready->scannedInventory;
    m_reviewGroups = ready->review.groups;
    m_effectiveGroups = m_reviewGroups;  // built from the photos: empty only without photos
    m_photoIndex = ready->review.photoIndex;
    m_motifOfPath = ready->review.motifOfPath;
    m_motifIndexByID = ready->review.motifIndexByID;
    m_counts = ready->review.tally.counts;
    m_timeline = ready->review.tally.timeline;
    m_motifModel.endReplace();
    emit photosChanged();
    emit reviewGroupsChanged();
    emit countsChanged();
    emit currentMotifChanged();
    const qint64 jpeg = ready->jpegCount, raw = ready->rawCount;
    assignSetup(m_sourceFolder, s.sourceFolder);
    assignSetup(m_destinationBaseFolder, s.destinationBaseFolder.value_or(QString()));
    assignSetup(m_destinationFolder, s.destinationFolder.value_or(QString()));
    assignSetup(m_eventName, s.eventName);
    assignSetup(m_runFolderName, s.runFolderName.isEmpty()
                                     ? DestinationPlanner::suggestedRunName(s.eventName, m_services.clock())
                                     : s.runFolderName);
    assignSetup(m_groupByDate, s.groupByDate);
    assignSetup(m_verificationMode, s.verificationMode);
    assignSetup(m_selectedReviewChoice, s.selectedReviewChoice);
    assignSetup(m_pairingWasTransferred, s.pairingWasTransferred);
    assignSetup(m_ignoredPhotoCount, s.ignoredPhotoCount);
    assignSetup(m_jpegAvailableCount, jpeg);
    assignSetup(m_rawAvailableCount, raw);
    std::optional<SortOperationMode> mode;
    if (!s.requiresModeSelection)
        mode = m_services.modePolicy.admitted(s.operationMode);
    assignSetup(m_selectedOperationMode, mode);

    SortSession own = s;
    own.photos.clear();
    own.passThroughPhotos.clear();
    m_session = std::move(own);
    m_trashPreparation = s.trashPreparation;

    // Undo steps belong to the session they were made in; results to the session they were made for.
    m_history.clear();
    m_auditAwaited = false;
    if (otherSession) {
        m_lastResult.reset();
        m_resultMode.reset();
        m_preparedOrganizationResult.reset();
        m_sortProgress.reset();
        m_storageEstimate.reset();
        setAudit(QString(), false, QString());
    }
    m_trashCommitConfirmationAccepted = false;
    emit runStateChanged();
    // Dates are read again for these files: the session may have been saved before they were.
    m_metadataWasEnriched = false;

    m_currentIndex = -1;  // forces the notification of the index below
    const qint64 lastMotif = std::max<qint64>(m_effectiveGroups.size() - 1, 0);
    setCurrentIndex(std::clamp<qint64>(s.currentIndex, 0, lastMotif));
    setIsPreviewReady(false);
    setLastSavedAt(s.updatedAt);

    // The route follows the session. A transaction the session left waiting for its confirmation
    // goes back there at once, but nothing can be committed until the journal has said where its
    // entries stand (the snapshot may predate a commit that went on and was interrupted); the
    // journal's answer then decides the screen (see startTrashReload).
    AppRoute route = AppRoute::setup;
    if (s.status == SortSessionStatus::completed)
        route = AppRoute::completed;
    else if (s.destinationFolder && s.decidedCount() > 0)
        route = AppRoute::reviewing;
    const AppRoute routeWithoutTransaction = route;
    const bool awaitedConfirmation = RunResults::isCommittable(s.trashPreparation);
    if (!s.requiresModeSelection && awaitedConfirmation)
        route = AppRoute::trashConfirmation;
    m_trashReloadPending = false;
    if (s.requiresModeSelection) {
        setRoute(AppRoute::setup);
        setAlertMessage(QStringLiteral("Diese ältere Sitzung verwendete eine nicht eindeutige "
                                       "Verschieben-/Papierkorb-Kombination. Bitte wähle den Modus erneut."));
    } else {
        setRoute(route);
        if (m_trashPreparation)
            startTrashReload(awaitedConfirmation, routeWithoutTransaction);
    }
    if (m_groupByDate && s.status != SortSessionStatus::completed)
        startMetadataEnrichment();
    // The gate closed above although the motif on the stage may be this session's current one too
    // (a document of the session under review, opened in the review): no change of motif or route
    // tells the window to show it again, so this does.
    emit sessionApplied();
}

void TavelinViewModel::startTrashReload(bool awaitedConfirmation, AppRoute routeWithoutTransaction)
{
    if (!m_services.execution || !m_trashPreparation)
        return;
    const quint64 generation = m_sessionGeneration;
    const TrashPreparation preparation = *m_trashPreparation;
    const QString base = journalBase();
    auto execution = m_services.execution;
    m_trashReloadPending = true;
    emit runStateChanged();
    QFuture<TrashPreparation> job =
        QtConcurrent::run(m_services.backgroundPool.get(), [execution, preparation, base] {
            lowerCurrentThreadPriority();
            return execution->reloadTrash(preparation, base);
        });
    const AppRoute routeOnApply = m_route;
    deliverQueued(job, this, [this, generation, preparation, routeOnApply, awaitedConfirmation,
                              routeWithoutTransaction](QFuture<TrashPreparation> finished) {
        if (generation != m_sessionGeneration)
            return;  // another session was applied since: this transaction is not its own
        m_trashReloadPending = false;
        try {
            m_trashPreparation = finished.result();
            emit runStateChanged();
            // A transaction staged and verified (or deferred), or one whose commit was interrupted,
            // must reach its confirmation again, or its safety copies would be orphaned by the next
            // run; one the journal shows finished does not. Only the screen this session was opened
            // on gives way.
            const bool finishedTransaction =
                std::all_of(m_trashPreparation->entries.cbegin(), m_trashPreparation->entries.cend(),
                            [](const TrashEntry& e) { return e.state == TrashTransactionState::stageCleaned; });
            const bool confirm = RunResults::leadsToConfirmation(m_trashPreparation) ||
                                 (awaitedConfirmation && !finishedTransaction);
            if (!m_isApplying && m_route == routeOnApply)
                setRoute(confirm ? AppRoute::trashConfirmation : routeWithoutTransaction);
        } catch (...) {
            const QString description = controllerErrorDescription(std::current_exception());
            TrashPreparation doubtful = preparation;
            for (TrashEntry& entry : doubtful.entries) {
                if (entry.state != TrashTransactionState::stageCleaned) {
                    entry.state = TrashTransactionState::needsReview;
                    entry.message = description;
                }
            }
            m_trashPreparation = std::move(doubtful);
            emit runStateChanged();
            if (!m_isApplying)
                setRoute(AppRoute::trashConfirmation);
            setAlertMessage(QStringLiteral("Das Papierkorb-Journal konnte nicht sicher fortgesetzt werden: ") +
                            description);
        }
    });
}

// --- Session documents ---------------------------------------------------------------------------

void TavelinViewModel::saveSessionDocument()
{
    checkThread();
    std::optional<SortSession> snapshot = m_services.store ? makeSessionSnapshot(std::nullopt) : std::nullopt;
    if (!snapshot) {
        setAlertMessage(QStringLiteral("Es ist noch keine Sitzung vorhanden."));
        return;
    }
    FilePanelRequest request;
    request.title = QStringLiteral("Sitzung sichern");
    request.sessionDocument = true;
    request.proposedFileName = DestinationPlanner::sanitize(m_runFolderName) + QStringLiteral(".tavelin");
    request.nameFilters = {QStringLiteral("Tavelin-Sitzung (*.tavelin)")};
    request.defaultSuffix = QStringLiteral("tavelin");
    askFilePanel(&FilePanels::chooseSaveFile, std::move(request),
                 [this, snapshot = std::move(*snapshot)](const QString& path) mutable {
                     QFuture<void> job =
                         QtConcurrent::run(m_services.interactivePool.get(), [path, snapshot = std::move(snapshot)] {
                             SessionDocumentFiles::write(path, snapshot.encode());
                         });
                     deliverQueued(job, this, [this](QFuture<void> finished) {
                         try {
                             finished.waitForFinished();
                             setLastSavedAt(m_services.clock());
                         } catch (...) {
                             setAlertMessage(SessionDocumentFiles::describe(std::current_exception()));
                         }
                     });
                 });
}

void TavelinViewModel::chooseSessionDocument()
{
    checkThread();
    if (!m_services.store)
        return;
    if (m_isApplying) {
        setAlertMessage(runningWorkRefusal);
        return;
    }
    if (isWritingDecision())
        return;
    FilePanelRequest request;
    request.title = QStringLiteral("Sitzung laden");
    request.prompt = QStringLiteral("Laden");
    request.sessionDocument = true;
    request.nameFilters = {QStringLiteral("Tavelin-Sitzung oder JSON (*.tavelin *.TAVELIN *.json *.JSON)")};
    askFilePanel(&FilePanels::chooseOpenFile, std::move(request), [this](const QString& path) {
        // The worker that reads and decodes the document also derives its review state.
        QFuture<OpenedDocument> read = QtConcurrent::run(m_services.interactivePool.get(), [path] {
            OpenedDocument document{SessionDocumentFiles::read(path), nullptr};
            document.prepared = PreparedReview::of(document.session);
            return document;
        });
        deliverQueued(read, this, [this](QFuture<OpenedDocument> finished) {
            SortSession opened;
            std::shared_ptr<const PreparedReview> prepared;
            try {
                OpenedDocument document = finished.result();
                opened = std::move(document.session);
                prepared = std::move(document.prepared);
            } catch (...) {
                setAlertMessage(SessionDocumentFiles::describe(std::current_exception()));
                return;
            }
            // Reading took time: work that started meanwhile keeps its session.
            if (m_isApplying) {
                setAlertMessage(runningWorkRefusal);
                return;
            }
            if (isWritingDecision())
                return;
            // The session's journal may have gone on after the document was saved. Its later
            // lines must count as contained, or a restart would replay the abandoned branch
            // over what the document holds.
            deliverQueued(m_services.store->highestJournalSequence(opened.id), this,
                          [this, opened, prepared](QFuture<qint64> highest) mutable {
                              if (m_isApplying) {
                                  setAlertMessage(runningWorkRefusal);
                                  return;
                              }
                              if (isWritingDecision())
                                  return;
                              try {
                                  opened.lastEventSequence = std::max(opened.lastEventSequence, highest.result());
                              } catch (...) {
                                  setAlertMessage(controllerErrorDescription(std::current_exception()));
                                  return;
                              }
                              const qint64 decided = opened.decidedCount();
                              apply(opened, AppliedFrom::document, std::move(prepared));
                              saveSessionSnapshot(std::nullopt);
                              setAlertMessage(QStringLiteral("Sitzung mit ") + QString::number(decided) +
                                              QStringLiteral(" gespeicherten Dateientscheidungen geladen."));
                          });
        });
    });
}

}  // namespace tavelin

namespace tavelin {

// --- Recovery import -----------------------------------------------------------------------------

void TavelinViewModel::chooseRecoveryCSV()
{
    checkThread();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_services.filePanels.chooseOpenFile || !m_services.filePanels.chooseFolder)
                return;
            FilePanelRequest csvRequest;
            csvRequest.title = QStringLiteral("Recovery-CSV auswählen");
            csvRequest.nameFilters = {QStringLiteral("CSV-Dateien (*.csv *.CSV)")};
            const auto csv = m_services.filePanels.chooseOpenFile(csvRequest);
            if (!csv || csv->isEmpty())
                return;
            FilePanelRequest folderRequest;
            folderRequest.title = QStringLiteral("Original-Fotoordner zuordnen");
            const auto chosen = m_services.filePanels.chooseFolder(folderRequest);
            if (!chosen || chosen->isEmpty())
                return;
            const QString folder = QDir::cleanPath(QFileInfo(*chosen).absoluteFilePath());
            auto scanner = m_services.scanner;
            auto execution = m_services.execution;
            // Read, parse, scan and match in one job: a failure anywhere changes nothing, and a list
            // that cannot be parsed never has its folder scanned. The drive the photos are read from
            // is taken as the scan begins, as for a review.
            struct Recovered {
                RecoveryMatch match;
                qsizetype rows = 0;
                std::optional<ResultFolderPlace> place;
            };
            QFuture<Recovered> job =
                QtConcurrent::run(m_services.interactivePool.get(), [csv = *csv, folder, scanner, execution] {
                    const QList<RecoveryCSVRow> rows = RecoveryCSVImporter::parse(DurableIO::readFile(csv));
                    std::optional<ResultFolderPlace> place =
                        execution ? execution->photoFolderPlace(folder) : std::nullopt;
                    const QList<PhotoItem> inventory = scanner ? scanner(folder) : QList<PhotoItem>();
                    return Recovered{RecoveryMatcher::match(rows, inventory), rows.size(), std::move(place)};
                });
            deliverQueued(job, this, [this, folder](QFuture<Recovered> finished) {
                Recovered outcome;
                try {
                    outcome = finished.result();
                } catch (...) {
                    setAlertMessage(controllerErrorDescription(std::current_exception()));
                    return;
                }
                // A run started meanwhile keeps its session.
                if (m_isApplying) {
                    setAlertMessage(
                        QStringLiteral("Während einer laufenden Ausführung kann keine Wiederherstellung angewendet werden."));
                    return;
                }
                if (isWritingDecision())
                    return;
                applyRecovery(outcome.match, folder, outcome.place);
                setRoute(AppRoute::setup);
                setAlertMessage(QString::number(outcome.rows) +
                                QStringLiteral(" Entscheidungen wurden vollständig wiederhergestellt."));
            });
        },
        Qt::QueuedConnection);
}

void TavelinViewModel::applyRecovery(const RecoveryMatch& match, const QString& sourceFolder,
                                     const std::optional<ResultFolderPlace>& sourceFolderPlace)
{
    checkThread();
    if (m_feedbackTask)
        m_feedbackTask->cancel();
    cancelMetadataEnrichment();
    bumpSessionGeneration();
    ++m_loadGeneration;
    const QDateTime now = m_services.clock();

    assignSetup(m_sourceFolder, sourceFolder);
    m_scannedInventory = match.inventory;
    m_photos = match.photos;
    m_passThroughPhotos.clear();
    emit photosChanged();
    assignSetup(m_selectedReviewChoice, std::optional<FormatReviewChoice>(FormatReviewChoice::both));
    rebuildReviewGroups();
    assignSetup(m_jpegAvailableCount, match.jpegCount);
    assignSetup(m_rawAvailableCount, match.rawCount);
    assignSetup(m_ignoredPhotoCount, match.ignoredPhotoCount);
    const QString pictures = m_services.picturesFolder ? m_services.picturesFolder() : QString();
    assignSetup(m_destinationBaseFolder, pictures);
    assignSetup(m_runFolderName, DestinationPlanner::suggestedRunName(QStringLiteral("Wiederhergestellt"), now));
    assignSetup(m_selectedOperationMode, std::optional<SortOperationMode>(SortOperationMode::safeCopy));

    SortSession session;
    session.id = QUuid::createUuid();
    session.createdAt = now;
    session.updatedAt = now;
    session.status = SortSessionStatus::paused;
    session.sourceFolder = sourceFolder;
    session.sourceFolderPlace = sourceFolderPlace;
    if (!pictures.isEmpty())
        session.destinationBaseFolder = pictures;
    session.runFolderName = m_runFolderName;
    session.selectedReviewChoice = FormatReviewChoice::both;
    session.pairingWasTransferred = true;
    session.executionRecords = match.records;
    session.lastEventSequence = 0;
    m_session = std::move(session);
    m_snapshotDurable = false;
    recordChosenBase();
    // The new session carries no transaction, and nothing of the session it replaces: no undo steps,
    // no results, and capture dates read for another folder.
    m_trashPreparation.reset();
    m_trashReloadPending = false;
    m_history.clear();
    m_auditAwaited = false;
    m_lastResult.reset();
    m_resultMode.reset();
    m_preparedOrganizationResult.reset();
    m_sortProgress.reset();
    m_storageEstimate.reset();
    m_trashCommitConfirmationAccepted = false;
    setAudit(QString(), false, QString());
    emit runStateChanged();
    m_metadataWasEnriched = false;

    recalculateCounts();
    saveSessionSnapshot(SortSessionStatus::paused);
}

}  // namespace tavelin
