// The view model's state: construction, published setters, derived state and snapshots. Folder
// loading, setup and capture dates are in TavelinViewModelSetup.cpp, the review operations in
// TavelinViewModelReview.cpp, the way to the result folder in TavelinViewModelExecution.cpp, the
// completed screen's actions in TavelinViewModelCompleted.cpp, the saved sessions, session
// documents and the recovery import in TavelinViewModelSessions.cpp.

#include "controller/TavelinViewModel.h"

#include "controller/ControllerAsync.h"
#include "controller/MainThreadHops.h"
#include "execution/ResumableSortError.h"
#include "execution/trash/TrashModel.h"
#include "photo/DestinationPlanner.h"
#include "photo/PhotoInventoryScanner.h"
#include "platform/AssignIfChanged.h"
#include "platform/DurableIO.h"
#include "platform/FolderWatch.h"
#include "platform/Json.h"
#include "platform/UuidText.h"
#include "session/SessionStoreError.h"

#include <QException>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

namespace tavelin {

QString controllerErrorDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& e) {
        // A worker's exception that is not a QException arrives wrapped.
        if (e.exception())
            return controllerErrorDescription(e.exception());
        return describeFailure(std::current_exception());
    } catch (const JournalStateUncertainError& e) {
        return e.description();
    } catch (const SessionStoreError& e) {
        return e.description();
    } catch (const PhotoScannerError& e) {
        return e.description();
    } catch (const PosixError& e) {
        return e.description();
    } catch (const TrashTransactionError& e) {
        return e.description();
    } catch (const JsonDecodeError& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Es ist nicht genügend Arbeitsspeicher verfügbar.");
    } catch (...) {
        return describeFailure(std::current_exception());
    }
}

TavelinViewModel::TavelinViewModel(ControllerServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.scheduler)
        m_services.scheduler = makeTimerScheduler();
    if (!m_services.clock)
        m_services.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_services.interactivePool) {
        m_services.interactivePool = std::make_shared<QThreadPool>();
        m_services.interactivePool->setMaxThreadCount(2);
    }
    if (!m_services.backgroundPool) {
        m_services.backgroundPool = std::make_shared<QThreadPool>();
        m_services.backgroundPool->setMaxThreadCount(1);
    }
    connect(this, &TavelinViewModel::routeChanged, this, &TavelinViewModel::resumeChoiceChanged);
    connect(this, &TavelinViewModel::resumableSessionChanged, this, &TavelinViewModel::resumeChoiceChanged);
    connect(this, &TavelinViewModel::runStateChanged, this, &TavelinViewModel::sortProgressChanged);
    connect(this, &TavelinViewModel::setupChanged, this, &TavelinViewModel::resultOperationModeChanged);
    connect(this, &TavelinViewModel::runStateChanged, this, &TavelinViewModel::resultOperationModeChanged);
    for (auto signal : {&TavelinViewModel::setupChanged, &TavelinViewModel::isCheckingStorageChanged,
                        &TavelinViewModel::isApplyingChanged, &TavelinViewModel::runStateChanged,
                        &TavelinViewModel::photosChanged, &TavelinViewModel::countsChanged})
        connect(this, signal, this, &TavelinViewModel::executionStateChanged);
    // Queued, so the screens (and tests) connect to the view model before the offer arrives.
    if (m_services.store)
        QMetaObject::invokeMethod(this, &TavelinViewModel::discoverResumableSession, Qt::QueuedConnection);
}

TavelinViewModel::~TavelinViewModel()
{
    // Late results find the guard empty; timers and the capture-date job are stopped here.
    if (m_feedbackTask)
        m_feedbackTask->cancel();
    if (m_reviewCompletionTask)
        m_reviewCompletionTask->cancel();
    if (m_sessionCheckTask)
        m_sessionCheckTask->cancel();
    if (m_metadataCancel)
        m_metadataCancel->store(true);
    // A run's worker may be waiting for this thread to journal a record: it is answered now.
    if (m_executionCancel)
        m_executionCancel->store(true);
    if (m_hops)
        m_hops->cancelAll();
    if (m_runJournal)
        m_runJournal->abandon();
}

void TavelinViewModel::checkThread() const
{
    if (QThread::currentThread() == thread())
        return;
#ifdef NDEBUG
    qWarning("TavelinViewModel: state changed outside its thread");
#else
    qFatal("TavelinViewModel: state changed outside its thread");
#endif
}

// --- Setters -----------------------------------------------------------------------------------

void TavelinViewModel::setRoute(AppRoute route)
{
    checkThread();
    if (!assignIfChanged(m_route, route))
        return;
    // A trash transaction's result folder is held only while its staging, its confirmation and its
    // commit are shown.
    if (route != AppRoute::trashStaging && route != AppRoute::trashConfirmation && route != AppRoute::executing)
        m_trashResultFolder.reset();
    // The review left: a review entered again awaits no audit window of an earlier one.
    if (route != AppRoute::reviewing)
        m_auditAwaited = false;
    emit routeChanged();
    emit shortcutsChanged();
}

void TavelinViewModel::setCurrentIndex(qint64 index)
{
    checkThread();
    if (!assignIfChanged(m_currentIndex, index))
        return;
    emit currentIndexChanged();
    emit currentMotifChanged();
}

void TavelinViewModel::setIsApplying(bool value)
{
    checkThread();
    if (assignIfChanged(m_isApplying, value))
        emit isApplyingChanged();
}

void TavelinViewModel::setIsPreviewReady(bool value)
{
    checkThread();
    if (assignIfChanged(m_isPreviewReady, value))
        emit isPreviewReadyChanged();
}

void TavelinViewModel::setIsCommittingDecision(bool value)
{
    checkThread();
    if (assignIfChanged(m_isCommittingDecision, value))
        emit isCommittingDecisionChanged();
}

void TavelinViewModel::setAlertMessage(std::optional<QString> message)
{
    checkThread();
    const bool answersPressChanged = message && assignIfChanged(m_alertAnswersPress, true);
    if (assignIfChanged(m_alertMessage, std::move(message)) || answersPressChanged)
        emit alertMessageChanged();
}

void TavelinViewModel::setUnaskedAlert(const QString& message)
{
    checkThread();
    if (m_alertMessage && m_alertAnswersPress) {
        if (!m_alertMessage->contains(message)) {
            *m_alertMessage += QStringLiteral("\n\n") + message;
            emit alertMessageChanged();
        }
        return;
    }
    const bool answersPressChanged = assignIfChanged(m_alertAnswersPress, false);
    if (assignIfChanged(m_alertMessage, std::optional<QString>(message)) || answersPressChanged)
        emit alertMessageChanged();
}

void TavelinViewModel::setInspectorVisible(bool visible)
{
    checkThread();
    if (assignIfChanged(m_inspectorVisible, visible))
        emit inspectorVisibleChanged();
}

void TavelinViewModel::setAdvancedOptionsVisible(bool visible)
{
    checkThread();
    if (assignIfChanged(m_advancedOptionsVisible, visible))
        emit advancedOptionsVisibleChanged();
}

void TavelinViewModel::setTrashCommitConfirmationAccepted(bool accepted)
{
    checkThread();
    if (assignIfChanged(m_trashCommitConfirmationAccepted, accepted))
        emit runStateChanged();
}

void TavelinViewModel::setFeedback(std::optional<DecisionFeedback> feedback, bool exiting)
{
    checkThread();
    if (m_decisionFeedback == feedback && m_feedbackIsExiting == exiting)
        return;
    m_decisionFeedback = std::move(feedback);
    m_feedbackIsExiting = exiting;
    emit feedbackChanged();
}

void TavelinViewModel::setLastSavedAt(QDateTime when)
{
    checkThread();
    if (assignIfChanged(m_lastSavedAt, std::move(when)))
        emit lastSavedAtChanged();
}

void TavelinViewModel::askFilePanel(FilePanel panel, FilePanelRequest request,
                                    std::function<void(const QString&)> chosen)
{
    QMetaObject::invokeMethod(
        this,
        [this, panel, request = std::move(request), chosen = std::move(chosen)] {
            const auto& choose = m_services.filePanels.*panel;
            if (!choose)
                return;
            const std::optional<QString> path = choose(request);
            if (path && !path->isEmpty())
                chosen(*path);
        },
        Qt::QueuedConnection);
}

void TavelinViewModel::setAudit(QString requestID, bool presented, QString pendingGroupID)
{
    checkThread();
    const bool presentedChanged = m_isReviewAuditPresented != presented;
    if (m_reviewAuditRequestID == requestID && !presentedChanged && m_pendingDecisionGroupID == pendingGroupID)
        return;
    m_reviewAuditRequestID = std::move(requestID);
    m_isReviewAuditPresented = presented;
    // Once the window has opened, what follows is the photographer's own choice again.
    if (presented)
        m_auditAwaited = false;
    m_pendingDecisionGroupID = std::move(pendingGroupID);
    emit auditChanged();
    if (presentedChanged)
        emit shortcutsChanged();
}

// --- QML forms -----------------------------------------------------------------------------------

QVariant TavelinViewModel::qmlSelectedOperationMode() const
{
    return m_selectedOperationMode ? QVariant::fromValue(qmlOperationMode(*m_selectedOperationMode)) : QVariant();
}

QVariant TavelinViewModel::qmlAlertMessage() const
{
    return m_alertMessage ? QVariant(*m_alertMessage) : QVariant();
}

void TavelinViewModel::setQmlAlertMessage(const QVariant& value)
{
    setAlertMessage(value.isValid() && !value.isNull() ? std::optional<QString>(value.toString()) : std::nullopt);
}

QVariant TavelinViewModel::qmlDecisionFeedback() const
{
    return m_decisionFeedback ? QVariant::fromValue(DecisionFeedbackValue(*m_decisionFeedback)) : QVariant();
}

QVariant TavelinViewModel::qmlSelectedReviewChoice() const
{
    return m_selectedReviewChoice ? QVariant::fromValue(ReviewChoice(int(*m_selectedReviewChoice))) : QVariant();
}

TavelinViewModel::Decision TavelinViewModel::qmlDecision(std::optional<PhotoDecision> decision)
{
    return decision ? Decision(int(*decision)) : Decision::Undecided;
}

std::optional<PhotoDecision> TavelinViewModel::photoDecision(int qmlDecision)
{
    // Bounded by the core's list, so a decision added there is taken without a change here.
    if (qmlDecision < 0 || size_t(qmlDecision) >= allPhotoDecisions.size())
        return std::nullopt;
    return allPhotoDecisions[size_t(qmlDecision)];
}

void TavelinViewModel::classify(Decision decision)
{
    if (const auto value = photoDecision(int(decision)))
        classify(*value);
    else
        qWarning("TavelinViewModel: %d is no decision to take", int(decision));
}

void TavelinViewModel::reclassify(Decision decision, const QString& groupID)
{
    if (const auto value = photoDecision(int(decision)))
        reclassify(*value, groupID);
    else
        qWarning("TavelinViewModel: %d is no decision to take", int(decision));
}

QVariant TavelinViewModel::qmlLastSavedAt() const
{
    return m_lastSavedAt ? QVariant(*m_lastSavedAt) : QVariant();
}

QString TavelinViewModel::currentGroupID() const
{
    const auto group = currentGroup();
    return group ? group->id : QString();
}

// --- Derived state -------------------------------------------------------------------------------

QMap<PhotoDecision, qint64> TavelinViewModel::decisionCounts() const
{
    QMap<PhotoDecision, qint64> map;
    for (PhotoDecision decision : allPhotoDecisions) {
        if (m_counts[size_t(decision)] > 0)
            map.insert(decision, m_counts[size_t(decision)]);
    }
    return map;
}

std::optional<ReviewGroup> TavelinViewModel::currentGroup() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_effectiveGroups.size())
        return std::nullopt;
    return m_effectiveGroups[m_currentIndex];
}

std::optional<PhotoItem> TavelinViewModel::currentPhoto() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_effectiveGroups.size())
        return std::nullopt;
    const qsizetype at = m_photoIndex.find(m_effectiveGroups[m_currentIndex].previewURL);
    return at < 0 ? std::nullopt : std::optional<PhotoItem>(m_photos[at]);
}

std::optional<PhotoDecision> TavelinViewModel::currentGroupDecision() const
{
    return decision(qsizetype(m_currentIndex));
}

std::optional<PhotoDecision> TavelinViewModel::decision(const ReviewGroup& group) const
{
    return ReviewRules::uniformDecision(group, m_photos, m_photoIndex);
}

std::optional<PhotoDecision> TavelinViewModel::decision(qsizetype motifIndex) const
{
    if (motifIndex < 0 || motifIndex >= m_timeline.size())
        return std::nullopt;
    return ReviewRules::timelineDecision(m_timeline[motifIndex]);
}

std::optional<PhotoItem> TavelinViewModel::photo(const ReviewGroup& group) const
{
    qsizetype at = m_photoIndex.find(group.previewURL);
    for (qsizetype i = 0; at < 0 && i < group.memberURLs.size(); ++i)
        at = m_photoIndex.find(group.memberURLs[i]);
    return at < 0 ? std::nullopt : std::optional<PhotoItem>(m_photos[at]);
}

std::optional<PhotoItem> TavelinViewModel::photo(qsizetype motifIndex) const
{
    if (motifIndex < 0 || motifIndex >= m_effectiveGroups.size())
        return std::nullopt;
    return photo(m_effectiveGroups[motifIndex]);
}

QStringList TavelinViewModel::previewCandidates() const
{
    const auto group = currentGroup();
    return group ? ReviewRules::previewCandidates(*group) : QStringList();
}

QStringList TavelinViewModel::prefetchPreviewURLs() const
{
    return ReviewRules::prefetchPreviewURLs(m_effectiveGroups, m_currentIndex);
}

bool TavelinViewModel::canStartReview() const
{
    return !m_sourceFolder.isEmpty() && !m_destinationBaseFolder.isEmpty() && m_selectedReviewChoice &&
           m_selectedOperationMode && !DestinationPlanner::sanitize(m_runFolderName).isEmpty();
}

void TavelinViewModel::rebuildReviewGroups()
{
    checkThread();
    m_reviewGroups = ReviewGroup::build(m_photos, m_selectedReviewChoice);
    // The lookups are rebuilt before anyone hears of the change: a listener reads through them.
    rebuildDerived();
    emit reviewGroupsChanged();
    const qint64 count = m_reviewGroups.size();
    setCurrentIndex(std::min<qint64>(std::max<qint64>(m_currentIndex, 0), std::max<qint64>(count - 1, 0)));
}

void TavelinViewModel::rebuildDerived()
{
    m_motifModel.beginReplace();
    m_photoIndex.rebuild(m_photos);
    if (!m_reviewGroups.isEmpty())
        m_effectiveGroups = m_reviewGroups;
    else if (!m_photos.isEmpty())
        m_effectiveGroups = ReviewGroup::build(m_photos, m_selectedReviewChoice);
    else
        m_effectiveGroups.clear();
    DerivedReview::indexMotifs(m_effectiveGroups, m_motifOfPath, m_motifIndexByID);
    // The decisions of the new list are counted by the caller; until then none is shown.
    m_timeline = QByteArray(m_effectiveGroups.size(), char(0));
    m_counts = {0, 0, 0};
    m_motifModel.endReplace();
    emit countsChanged();
    emit currentMotifChanged();
}

void TavelinViewModel::recalculateCounts()
{
    checkThread();
    const ReviewRules::Tally tally = ReviewRules::recount(m_effectiveGroups, m_photos, m_photoIndex);
    if (tally.counts == m_counts && tally.timeline == m_timeline)
        return;
    for (qsizetype i = 0; i < tally.timeline.size() && i < m_timeline.size(); ++i) {
        if (tally.timeline[i] != m_timeline[i])
            m_motifModel.motifChanged(i);
    }
    m_counts = tally.counts;
    m_timeline = tally.timeline;
    emit countsChanged();
    emit currentMotifChanged();
}

// Files belong to exactly one motif, so recounting the motifs of the changed files gives the
// same counts as a full recount, at the cost of the change.
void TavelinViewModel::refreshMotifsOf(const QStringList& paths)
{
    bool changed = false;
    for (const QString& path : paths) {
        const qsizetype motif = m_motifOfPath.value(path, -1);
        if (motif < 0)
            continue;
        const char now = ReviewRules::timelineByte(
            ReviewRules::uniformDecision(m_effectiveGroups[motif], m_photos, m_photoIndex));
        const char before = m_timeline[motif];
        if (now == before)
            continue;
        if (const auto was = ReviewRules::timelineDecision(before))
            --m_counts[size_t(*was)];
        if (const auto is = ReviewRules::timelineDecision(now))
            ++m_counts[size_t(*is)];
        m_timeline[motif] = now;
        m_motifModel.motifChanged(motif);
        changed = true;
    }
    if (changed) {
        emit countsChanged();
        emit currentMotifChanged();
    }
}

qsizetype TavelinViewModel::motifIndexOf(const QString& groupID) const
{
    return m_motifIndexByID.value(groupID, -1);
}

// --- Snapshots -----------------------------------------------------------------------------------

std::optional<SortSession> TavelinViewModel::makeSessionSnapshot(std::optional<SortSessionStatus> status) const
{
    if (m_sourceFolder.isEmpty())
        return std::nullopt;
    const QDateTime now = m_services.clock();
    SortSession snapshot;
    snapshot.id = m_session ? m_session->id : QUuid::createUuid();
    snapshot.createdAt = m_session ? m_session->createdAt : now;
    snapshot.updatedAt = now;
    snapshot.status = status ? *status : (m_session ? m_session->status : SortSessionStatus::reviewing);
    snapshot.sourceFolder = m_sourceFolder;
    if (!m_destinationBaseFolder.isEmpty())
        snapshot.destinationBaseFolder = m_destinationBaseFolder;
    if (!m_destinationFolder.isEmpty())
        snapshot.destinationFolder = m_destinationFolder;
    snapshot.runFolderName = m_runFolderName;
    snapshot.photos = m_photos;
    // A decision still being written is shown as it was before: if its write fails, no snapshot
    // on disk may carry it. A replay adds it once its line is in the journal.
    if (m_inFlight && !m_inFlight->restore.isEmpty()) {
        for (auto it = m_inFlight->restore.cbegin(); it != m_inFlight->restore.cend(); ++it) {
            const qsizetype at = m_photoIndex.find(it.key());
            if (at >= 0)
                snapshot.photos[at].decision = it.value();
        }
    }
    snapshot.passThroughPhotos = m_passThroughPhotos;
    snapshot.ignoredPhotoCount = m_ignoredPhotoCount;
    snapshot.selectedReviewChoice = m_selectedReviewChoice;
    snapshot.pairingWasTransferred = m_pairingWasTransferred;
    snapshot.pairingChoiceResolved = true;
    snapshot.currentIndex = m_currentIndex;
    snapshot.eventName = m_eventName;
    snapshot.groupByDate = m_groupByDate;
    snapshot.operationMode = selectedMode();
    snapshot.requiresModeSelection = !m_selectedOperationMode.has_value();
    snapshot.verificationMode = m_verificationMode;
    if (m_session) {
        snapshot.executionRecords = m_session->executionRecords;
        snapshot.resultBasePlace = m_session->resultBasePlace;
        snapshot.resultFolderPlace = m_session->resultFolderPlace;
        snapshot.sourceFolderPlace = m_session->sourceFolderPlace;
    }
    snapshot.trashPreparation = m_trashPreparation;
    snapshot.lastEventSequence = m_session ? m_session->lastEventSequence : 0;
    return snapshot;
}

void TavelinViewModel::saveSessionSnapshot(std::optional<SortSessionStatus> status)
{
    checkThread();
    if (!m_services.store)
        return;
    std::optional<SortSession> snapshot = makeSessionSnapshot(status);
    if (!snapshot)
        return;
    // The session's own fields follow the snapshot; its lists stay the view model's.
    SortSession own = *snapshot;
    own.photos.clear();
    own.passThroughPhotos.clear();
    if (!m_session || m_session->id != own.id) {
        bumpSessionGeneration();
        m_snapshotDurable = false;
    }
    m_session = std::move(own);
    const quint64 generation = m_sessionGeneration;
    deliverQueued(storeSnapshot(std::move(*snapshot)), this,
                  [this, generation](QFuture<void> finished) {
                      if (generation != m_sessionGeneration)
                          return;
                      try {
                          finished.waitForFinished();
                          m_snapshotDurable = true;
                          setLastSavedAt(m_services.clock());
                      } catch (...) {
                          setUnaskedAlert(QStringLiteral("Sitzung konnte nicht gespeichert werden: ") +
                                          controllerErrorDescription(std::current_exception()));
                      }
                  });
}

void TavelinViewModel::continueAsOwnSession(const SessionStoreError& refusal,
                                            std::function<void(std::optional<QString> failure)> then)
{
    // One continuation at a time: a write refused while it is under way waits for its outcome.
    if (m_continuing) {
        m_continuing->append(std::move(then));
        return;
    }
    m_continuing = QList<std::function<void(std::optional<QString>)>>{std::move(then)};
    const QString why = refusal.description();
    if (!m_session) {
        continueAsOwnSessionOf(why, std::nullopt);
        return;
    }
    const quint64 generation = m_sessionGeneration;
    const QUuid from = m_session->id;
    deliverQueued(m_services.store->readContinuation(from), this,
                  [this, generation, from, why](QFuture<std::optional<SessionContinuation>> read) {
                      std::optional<SessionContinuation> other;
                      std::optional<QString> driveGone;
                      try {
                          other = read.result();
                      } catch (const SessionStoreError& error) {
                          // Out of reach with the session folder's drive, not unreadable: a
                          // session of this window's own view made now would hide the other's
                          // decisions once the drive is back. The session stays refused, and the
                          // next write or check reads it anew.
                          if (error.kind() == SessionStoreError::Kind::driveGone)
                              driveGone = error.description();
                      } catch (...) {
                          // Not readable now: this window's view is all there is to keep.
                      }
                      if (driveGone) {
                          finishContinuation(driveGone);
                          return;
                      }
                      if (generation != m_sessionGeneration || !m_session || m_session->id != from) {
                          finishContinuation(why);
                          return;
                      }
                      // A refusal met before the review went on in the other's session, answered
                      // already: the store lets the session be written again.
                      if (!other && continuedAs(from) == from) {
                          finishContinuation(std::nullopt);
                          return;
                      }
                      continueAsOwnSessionOf(why, other);
                  });
}

void TavelinViewModel::finishContinuation(const std::optional<QString>& failure)
{
    const QList<std::function<void(std::optional<QString>)>> waiting = m_continuing.value_or(
        QList<std::function<void(std::optional<QString>)>>());
    m_continuing.reset();
    bool told = false;
    for (const auto& then : waiting) {
        if (then) {
            then(failure);
            told = true;
        }
    }
    if (failure && !told)
        setUnaskedAlert(QStringLiteral("Sitzung konnte nicht gespeichert werden: ") + *failure);
}

std::optional<QUuid> TavelinViewModel::continuedAs(const QUuid& id) const
{
    std::optional<QUuid> found;
    QUuid at = id;
    for (int step = 0; step < m_continuedAs.size(); ++step) {
        const auto next = m_continuedAs.constFind(at);
        if (next == m_continuedAs.constEnd())
            break;
        found = *next;
        if (*next == at)
            break;
        at = *next;
    }
    return found;
}

void TavelinViewModel::takeOverContinuation(const SortSession& other, const QHash<QString, OwnFields>& own,
                                            const QSet<QString>& acknowledged)
{
    QHash<QString, const PhotoItem*> theirs;
    for (const PhotoItem& photo : other.photos)
        theirs.insert(photo.sourceURL, &photo);
    QStringList changed;
    for (PhotoItem& photo : m_photos) {
        const auto it = theirs.constFind(photo.sourceURL);
        if (it == theirs.constEnd())
            continue;
        const OwnFields mine = own.value(photo.sourceURL);
        bool differs = false;
        if (!mine.decision && photo.decision != (*it)->decision) {
            photo.decision = (*it)->decision;
            differs = true;
        }
        if (!mine.category && photo.category != (*it)->category) {
            photo.category = (*it)->category;
            differs = true;
        }
        if (differs)
            changed.append(photo.sourceURL);
    }
    // A decision still being written: should its write fail, the photo shows what the other holds
    // (or what this window acknowledged on it since).
    if (m_inFlight) {
        for (auto it = m_inFlight->restore.begin(); it != m_inFlight->restore.end(); ++it) {
            const auto other = theirs.constFind(it.key());
            if (other != theirs.constEnd() && !acknowledged.contains(it.key()))
                it.value() = (*other)->decision;
        }
    }
    if (!changed.isEmpty()) {
        emit photosChanged();
        refreshMotifsOf(changed);
        recalculateCounts();
    }
}

QString TavelinViewModel::continuedElsewhereText(const std::optional<SessionContinuation>& other) const
{
    // Named as a person knows the session: by its photo folder, and by when the other last saved
    // it where its continuation was read (the time the user worked there), never by its files.
    QString named;
    if (m_session && !m_session->sourceFolder.isEmpty())
        named = QStringLiteral("Fotoordner „") + m_session->sourceFolder + QStringLiteral("“");
    if (other && other->session.updatedAt.isValid())
        named += (named.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("dort zuletzt gesichert am ")
                 + other->session.updatedAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm 'Uhr'"));
    return QStringLiteral("Eine andere Tavelin-Instanz hat diese Sitzung inzwischen weitergeführt")
           + (named.isEmpty() ? QString() : QStringLiteral(" (") + named + QStringLiteral(")")) + QLatin1Char('.');
}

void TavelinViewModel::continueAsOwnSessionOf(const QString& refused, const std::optional<SessionContinuation>& other)
{
    const QString told = continuedElsewhereText(other);
    // Nothing of this window's could be saved as a session of its own: the session stays refused.
    const QString why = m_session ? told + QStringLiteral(" Damit nichts davon überschrieben wird, sichert Tavelin "
                                                          "sie erst nach einem Neustart wieder.")
                                  : refused;
    QHash<QString, OwnFields> setHere;
    if (other && m_session) {
        // What this window holds that the other lacks, field by field: what it set past the last
        // number both hold where the other shows something else, and the decisions being written.
        // Every other field is the other's, as it last set it: a photo whose category this window
        // changed keeps the decision the other made on it.
        QHash<QString, const PhotoItem*> theirs;
        for (const PhotoItem& photo : other->session.photos)
            theirs.insert(photo.sourceURL, &photo);
        QHash<QString, OwnFields> own;
        QSet<QString> acknowledged;
        for (auto it = m_acknowledgedAt.cbegin(); it != m_acknowledgedAt.cend(); ++it) {
            const qsizetype at = m_photoIndex.find(it.key());
            if (at < 0)
                continue;
            const auto there = theirs.constFind(it.key());
            const PhotoItem& mine = m_photos[at];
            // Set here past what both hold, unless the other's own snapshot shows it alike: what
            // only this window's snapshot still shows alike is never taken from the other's files
            // read later.
            const bool seenThere = other->snapshotTheirs && there != theirs.constEnd();
            const OwnFields set{it->decision > other->sharedUpTo && !(seenThere && mine.decision == (*there)->decision),
                                it->category > other->sharedUpTo && !(seenThere && mine.category == (*there)->category)};
            if (set.decision || set.category)
                setHere.insert(it.key(), set);
            OwnFields fields;
            fields.decision = set.decision && (there == theirs.constEnd() || mine.decision != (*there)->decision);
            fields.category = set.category && (there == theirs.constEnd() || mine.category != (*there)->category);
            if (!fields.decision && !fields.category)
                continue;
            own.insert(it.key(), fields);
            if (fields.decision)
                acknowledged.insert(it.key());
        }
        if (m_inFlight) {
            for (auto it = m_inFlight->restore.cbegin(); it != m_inFlight->restore.cend(); ++it) {
                own[it.key()].decision = true;
                setHere[it.key()].decision = true;
            }
        }
        takeOverContinuation(other->session, own, acknowledged);
        if (setHere.isEmpty()) {
            // Nothing set here past what both hold: the review goes on in the other's session, as
            // the store read it, and no session of its own is made. (A field set here that the
            // files read show alike may show it only from this window's own snapshot, which the
            // rest of the other's files replace: such a field makes a session of its own.)
            m_session->lastEventSequence = other->session.lastEventSequence;
            m_session->executionRecords = other->session.executionRecords;
            m_session->updatedAt = other->session.updatedAt;
            m_continuedAs.insert(m_session->id, m_session->id);
            m_services.store->goOnInContinuation(m_session->id);
            m_acknowledgedAt.clear();
            m_snapshotDurable = true;
            watchSessionFiles();
            setUnaskedAlert(told
                            + QStringLiteral(" Die dort getroffenen Entscheidungen sind hier übernommen; die weiteren "
                                             "Entscheidungen sichert Tavelin in dieser Sitzung."));
            finishContinuation(std::nullopt);
            return;
        }
    }
    std::optional<SortSession> copy = makeSessionSnapshot(std::nullopt);
    if (!copy) {
        finishContinuation(why);
        return;
    }
    // A session of its own: its snapshot holds the other's continuation and every decision
    // acknowledged here, and its journal starts empty beside the other process's files, none of
    // which is written over.
    const QUuid from = copy->id;
    copy->id = QUuid::createUuid();
    copy->revision = 0;
    copy->lastEventSequence = 0;
    m_continuedAs.insert(from, copy->id);
    SortSession own = *copy;
    own.photos.clear();
    own.passThroughPhotos.clear();
    bumpSessionGeneration();
    m_snapshotDurable = false;
    m_freshSnapshotFailed = false;
    m_session = std::move(own);
    // More of the other's files may come after what was read (a sync tool brings its snapshot and
    // its journal one after the other): what it decided there is taken up as it comes.
    if (other) {
        FollowedContinuation followed{from, {}, std::move(setHere), 0};
        for (const PhotoItem& photo : other->session.photos)
            followed.theirs.insert(photo.sourceURL, {photo.decision, photo.category});
        m_followed = std::move(followed);
    }
    const quint64 generation = m_sessionGeneration;
    deliverQueued(storeSnapshot(std::move(*copy)), this, [this, generation, why, told](QFuture<void> saved) {
        if (generation != m_sessionGeneration) {
            finishContinuation(why);
            return;
        }
        try {
            saved.waitForFinished();
        } catch (...) {
            finishContinuation(why + QLatin1Char(' ') + controllerErrorDescription(std::current_exception()));
            return;
        }
        m_snapshotDurable = true;
        setLastSavedAt(m_services.clock());
        watchSessionFiles();
        setUnaskedAlert(told
                        + QStringLiteral(" Was in diesem Fenster entschieden wurde, ist als eigene Sitzung gesichert; "
                                         "die weiteren Entscheidungen sichert Tavelin dort."));
        finishContinuation(std::nullopt);
    });
}

void TavelinViewModel::followContinuation()
{
    if (!m_followed || !m_session || !m_services.store)
        return;
    if (continuedAs(m_followed->other) != m_session->id) {
        m_followed.reset();
        return;
    }
    const quint64 generation = m_sessionGeneration;
    const QUuid from = m_followed->other;
    deliverQueued(
        m_services.store->followContinuation(from), this,
        [this, generation, from](QFuture<std::optional<SessionContinuation>> read) {
            std::optional<SessionContinuation> other;
            try {
                other = read.result();
            } catch (...) {
                return;  // not readable now (its drive gone, say): read again at the next check
            }
            if (!other || generation != m_sessionGeneration || !m_followed || m_followed->other != from || !m_session)
                return;
            // A field the other set since it was last read is taken, unless this window set it
            // since (or is writing it): each side's field as it last set it.
            QStringList changed;
            for (const PhotoItem& theirs : other->session.photos) {
                const auto found = m_followed->theirs.constFind(theirs.sourceURL);
                const bool known = found != m_followed->theirs.constEnd();
                const QPair<std::optional<PhotoDecision>, QString> last = known ? *found : decltype(last)();
                const qsizetype at = m_photoIndex.find(theirs.sourceURL);
                m_followed->theirs.insert(theirs.sourceURL, {theirs.decision, theirs.category});
                if (at < 0)
                    continue;
                PhotoItem& mine = m_photos[at];
                const Acknowledged set = m_acknowledgedAt.value(theirs.sourceURL);
                const OwnFields before = m_followed->setHere.value(theirs.sourceURL);
                bool differs = false;
                if ((!known || last.first != theirs.decision) && !before.decision && set.decision <= m_followed->mergedAt
                    && !(m_inFlight && m_inFlight->restore.contains(theirs.sourceURL))
                    && mine.decision != theirs.decision) {
                    mine.decision = theirs.decision;
                    differs = true;
                }
                if ((!known || last.second != theirs.category) && !before.category
                    && set.category <= m_followed->mergedAt
                    && mine.category != theirs.category) {
                    mine.category = theirs.category;
                    differs = true;
                }
                if (differs)
                    changed.append(theirs.sourceURL);
            }
            m_followed->mergedAt = m_session->lastEventSequence;
            if (changed.isEmpty())
                return;
            emit photosChanged();
            refreshMotifsOf(changed);
            recalculateCounts();
            // Into this window's session at once, where a restart finds it.
            saveSessionSnapshot(std::nullopt);
        });
}

QFuture<void> TavelinViewModel::storeSnapshot(SortSession snapshot)
{
    m_snapshotStoredFor = snapshot.id;
    return m_services.store->saveSnapshot(std::move(snapshot));
}

std::optional<SortSession> TavelinViewModel::session() const
{
    if (!m_session)
        return std::nullopt;
    SortSession whole = *m_session;
    whole.photos = m_photos;
    whole.passThroughPhotos = m_passThroughPhotos;
    return whole;
}

void TavelinViewModel::replacePhotosForTesting(QList<PhotoItem> photos)
{
    checkThread();
    m_photos = std::move(photos);
    rebuildReviewGroups();
    emit photosChanged();
    recalculateCounts();
}

}  // namespace tavelin
