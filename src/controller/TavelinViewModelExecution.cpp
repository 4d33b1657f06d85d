// The way from the review to a verified result folder: the confirmation screen's storage check and
// the copy or move run, with its plan saved before the first file and each file's record journaled
// before the next.
#include "controller/TavelinViewModel.h"

#include "controller/ControllerAsync.h"
#include "controller/MainThreadHops.h"
#include "controller/ProgressMailbox.h"
#include "controller/RunRecords.h"
#include "controller/RunResults.h"
#include "controller/RunValues.h"
#include "execution/ResumableSortError.h"
#include "execution/StoragePreflight.h"
#include "platform/AssignIfChanged.h"
#include "platform/DurableIO.h"
#include "session/SessionStoreError.h"

#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace tavelin {

namespace {

const QString notConfirmed = QStringLiteral("Die Ausführung ist noch nicht sicher bestätigt.");

}  // namespace

// --- Published values ----------------------------------------------------------------------------

QVariant TavelinViewModel::qmlSortProgress() const
{
    return m_sortProgress ? QVariant::fromValue(SortProgressValue(*m_sortProgress)) : QVariant();
}

QVariant TavelinViewModel::qmlLastResult() const
{
    return m_lastResult ? QVariant::fromValue(SortResultValue(*m_lastResult)) : QVariant();
}

QVariant TavelinViewModel::qmlStorageEstimate() const
{
    return m_storageEstimate ? QVariant::fromValue(StorageEstimateValue(*m_storageEstimate)) : QVariant();
}

QVariant TavelinViewModel::qmlTrashPreparation() const
{
    return m_trashPreparation ? QVariant::fromValue(TrashPreparationValue(*m_trashPreparation)) : QVariant();
}

void TavelinViewModel::setSortProgress(std::optional<SortProgress> progress)
{
    checkThread();
    if (assignIfChanged(m_sortProgress, std::move(progress)))
        emit sortProgressChanged();
}

void TavelinViewModel::setIsCheckingStorage(bool value)
{
    checkThread();
    if (assignIfChanged(m_isCheckingStorage, value))
        emit isCheckingStorageChanged();
}

// --- Figures -------------------------------------------------------------------------------------

QList<PhotoItem> TavelinViewModel::itemsForExecution() const
{
    QList<PhotoItem> items = m_photos;
    items.reserve(m_photos.size() + m_passThroughPhotos.size());
    for (PhotoItem photo : m_passThroughPhotos) {
        if (!photo.decision)
            photo.decision = PhotoDecision::keep;
        items.append(std::move(photo));
    }
    return items;
}

qint64 TavelinViewModel::sourceBytes() const
{
    qint64 sum = 0;
    for (const QList<PhotoItem>* list : {&m_photos, &m_passThroughPhotos}) {
        for (const PhotoItem& photo : *list)
            sum += std::max<qint64>(photo.fileSize, 0);
    }
    return sum;
}

qint64 TavelinViewModel::totalBytes(const ReviewGroup& group) const
{
    qint64 sum = 0;
    for (const QString& member : group.memberURLs) {
        const qsizetype at = m_photoIndex.find(member);
        if (at >= 0)
            sum += std::max<qint64>(m_photos[at].fileSize, 0);
    }
    return sum;
}

int TavelinViewModel::trashFileCount() const
{
    int count = 0;
    for (const QList<PhotoItem>* list : {&m_photos, &m_passThroughPhotos}) {
        for (const PhotoItem& photo : *list)
            count += photo.decision == PhotoDecision::del;
    }
    return count;
}

SortOptions TavelinViewModel::currentOptions(const QString& destination) const
{
    SortOptions options;
    options.destinationRoot = destination;
    options.eventName = QString();  // the run folder already carries the event
    options.groupByDate = m_groupByDate;
    options.operationMode = selectedMode();
    options.verificationMode = m_verificationMode;
    if (m_session) {
        options.madeResultFolder = m_session->resultFolderPlace;
        options.chosenBase = m_session->resultBasePlace;
        options.photoFolder = m_session->sourceFolderPlace;
    }
    return options;
}

bool TavelinViewModel::canExecute() const
{
    return m_storageEstimate && m_storageEstimate->isSufficient && !m_destinationFolder.isEmpty() &&
           m_selectedOperationMode && !m_isCheckingStorage;
}

bool TavelinViewModel::canCommitTrash() const
{
    return !RunResults::commitRefusal(m_trashPreparation, m_trashCommitConfirmationAccepted,
                                      m_isApplying || m_trashReloadPending);
}

// --- Completion flow -----------------------------------------------------------------------------

void TavelinViewModel::beginCompletionFlow()
{
    checkThread();
    // A run in progress keeps its screen; the audit window's confirmation must not replace it.
    if (m_isApplying)
        return;
    const qint64 open = openGroupCount();
    if (open > 0) {
        setAlertMessage(QStringLiteral("Bitte entscheide zuerst alle ") + QString::number(open) +
                        QStringLiteral(" offenen Motive."));
        return;
    }
    if (m_destinationFolder.isEmpty()) {
        setAlertMessage(QStringLiteral("Der Ergebnisordner ist noch nicht festgelegt."));
        return;
    }
    if (!m_pendingDecisionGroupID.isEmpty() || m_isCommittingDecision)
        return;
    cancelReviewCompletion();
    setAudit(QString(), false, m_pendingDecisionGroupID);
    setTrashCommitConfirmationAccepted(false);
    setRoute(AppRoute::confirmation);
    refreshStorageEstimate();
    saveSessionSnapshot(SortSessionStatus::ready);
}

void TavelinViewModel::returnToReview()
{
    checkThread();
    setRoute(AppRoute::reviewing);
    setTrashCommitConfirmationAccepted(false);
}

void TavelinViewModel::refreshStorageEstimate()
{
    checkThread();
    if (m_destinationFolder.isEmpty() || !m_selectedOperationMode) {
        if (m_storageEstimate) {
            m_storageEstimate.reset();
            emit runStateChanged();
        }
        return;
    }
    const QList<PhotoItem> items = itemsForExecution();
    const ExecutionRecords records = RunRecords::forExecution(m_session ? m_session->executionRecords
                                                                        : RunRecords::SessionRecords());
    const SortOptions options = currentOptions(m_destinationFolder);
    // A session saved before the base's file system was recorded with the choice takes it now.
    const bool takeBase =
        m_session && !m_session->resultBasePlace && !m_session->resultFolderPlace && !m_destinationBaseFolder.isEmpty();
    const QString base = m_destinationBaseFolder;
    setIsCheckingStorage(true);
    auto execution = m_services.execution;
    struct Checked {
        StorageEstimate estimate;
        std::optional<ResultFolderPlace> base;
    };
    QFuture<Checked> job =
        QtConcurrent::run(m_services.backgroundPool.get(), [execution, items, options, records, takeBase, base] {
            lowerCurrentThreadPriority();
            Checked checked;
            // Checked as a base without a recorded drive first, so that none is taken where no
            // drive is (an empty mount folder), nor from a check that did not reach the drive: a
            // folder whose earlier result folder is gone lies on whatever disk holds its path today.
            checked.estimate = execution->estimate(items, options, records);
            if (takeBase && checked.estimate.availableBytes)
                checked.base = execution->chosenBasePlace(base);
            return checked;
        });
    const std::optional<QUuid> sessionID = m_session ? std::optional(m_session->id) : std::nullopt;
    // Overlapping checks are not ordered: the last one to finish is what the screen shows.
    deliverQueued(job, this, [this, sessionID, base](QFuture<Checked> finished) {
        try {
            Checked checked = finished.result();
            m_storageEstimate = checked.estimate;
            if (checked.base)
                takeChosenBase(sessionID, base, *checked.base);
        } catch (...) {
            m_storageEstimate.reset();
        }
        emit runStateChanged();
        setIsCheckingStorage(false);
    });
}

// --- The standard run ----------------------------------------------------------------------------

void TavelinViewModel::applySort()
{
    checkThread();
    // One run at a time: a second click while the screen fades out starts nothing.
    if (m_isApplying)
        return;
    if (selectedMode() == SortOperationMode::organizeAndTrash)
        prepareTrashSort();
    else
        applyStandardSort();
}

void TavelinViewModel::cancelExecution()
{
    checkThread();
    if (m_executionCancel)
        m_executionCancel->store(true);
    // A run still waiting for capture dates goes on now and stops at the executor's first check.
    if (!m_afterCaptureDates.isEmpty()) {
        const auto waiting = std::exchange(m_afterCaptureDates, {});
        for (const auto& next : waiting)
            next();
    }
}

void TavelinViewModel::afterCaptureDates(std::function<void()> next)
{
    if (m_enrichmentsInFlight == 0) {
        next();
        return;
    }
    m_afterCaptureDates.append(std::move(next));
}

void TavelinViewModel::applyStandardSort()
{
    if (!m_services.execution || !canExecute() || m_destinationFolder.isEmpty()) {
        setAlertMessage(m_storageEstimate ? m_storageEstimate->message : notConfirmed);
        return;
    }
    beginExecution(AppRoute::executing, RunKind::standard, QString());
}

void TavelinViewModel::prepareTrashSort()
{
    if (!m_services.execution || !canExecute() || m_destinationFolder.isEmpty()) {
        setAlertMessage(m_storageEstimate ? m_storageEstimate->message
                                          : QStringLiteral("Die Sicherheitsablage kann noch nicht vorbereitet werden."));
        return;
    }
    if (!m_session) {
        std::optional<SortSession> made = makeSessionSnapshot(SortSessionStatus::running);
        if (made) {
            made->photos.clear();
            made->passThroughPhotos.clear();
            m_session = std::move(made);
            bumpSessionGeneration();
            m_snapshotDurable = false;
        }
    }
    if (!m_session) {
        setAlertMessage(QStringLiteral("Die Sitzung konnte nicht sicher angelegt werden."));
        return;
    }
    beginExecution(AppRoute::trashStaging, RunKind::trash, QStringLiteral("Sicherheitsablage wird vorbereitet"));
}

void TavelinViewModel::beginExecution(AppRoute route, RunKind kind, const QString& firstLabel)
{
    setRoute(route);
    setIsApplying(true);
    SortProgress first;
    first.phase = SortPhase::preparing;
    first.totalFiles = executionFileCount();
    first.totalBytes = m_storageEstimate ? m_storageEstimate->requiredBytes : 0;
    first.currentFilename = firstLabel;
    setSortProgress(first);
    saveSessionSnapshot(SortSessionStatus::running);
    // The flag exists from now on, so a cancel during the estimate or the plan reaches the run.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_executionCancel = cancel;
    const quint64 generation = m_sessionGeneration;
    // Capture dates still being read would leave the run with file dates: it waits for them.
    afterCaptureDates([this, generation, cancel, kind] {
        if (generation != m_sessionGeneration || m_executionCancel != cancel)
            return;
        startRun(kind, generation, cancel);
    });
}

void TavelinViewModel::startRun(RunKind kind, quint64 generation, std::shared_ptr<std::atomic<bool>> cancel)
{
    const QList<PhotoItem> items = itemsForExecution();
    const qint64 ignored = m_ignoredPhotoCount;
    const SortOptions options = currentOptions(m_destinationFolder);
    const ExecutionRecords records = RunRecords::forExecution(m_session ? m_session->executionRecords
                                                                        : RunRecords::SessionRecords());
    auto execution = m_services.execution;
    QFuture<StorageEstimate> estimated = QtConcurrent::run(m_services.backgroundPool.get(), [=] {
        lowerCurrentThreadPriority();
        return execution->estimate(items, options, records);
    });
    deliverQueued(estimated, this, [=, this](QFuture<StorageEstimate> finished) {
        if (generation != m_sessionGeneration)
            return;
        StorageEstimate estimate;
        try {
            estimate = finished.result();
        } catch (...) {
            estimate.message = controllerErrorDescription(std::current_exception());
        }
        m_storageEstimate = estimate;
        emit runStateChanged();
        if (!estimate.isSufficient) {
            endRunEarly(AppRoute::confirmation, estimate.message, SortSessionStatus::ready);
            return;
        }
        QFuture<SortExecutionPlan> planned = QtConcurrent::run(m_services.interactivePool.get(), [=] {
            return execution->buildPlan(items, options, records);
        });
        deliverQueued(planned, this, [=, this](QFuture<SortExecutionPlan> built) {
            if (generation != m_sessionGeneration)
                return;
            try {
                executePlan(kind, generation, cancel, built.result(), ignored);
            } catch (...) {
                endRunEarly(AppRoute::confirmation,
                            QStringLiteral("Der fortsetzbare Plan konnte nicht gespeichert werden: ") +
                                controllerErrorDescription(std::current_exception()),
                            SortSessionStatus::paused);
            }
        });
    });
}

void TavelinViewModel::endRunEarly(AppRoute route, const QString& alert, SortSessionStatus status)
{
    setIsApplying(false);
    setRoute(route);
    setAlertMessage(alert);
    saveSessionSnapshot(status);
}

void TavelinViewModel::executePlan(RunKind kind, quint64 generation, std::shared_ptr<std::atomic<bool>> cancel,
                                   SortExecutionPlan plan, qint64 ignored)
{
    auto execution = m_services.execution;
    // `held`: the result folder as the storage check held it before the first file; the run goes
    // into that very folder and reads back from it, never opening it again by path.
    auto run = [this, kind, generation, cancel, execution,
                ignored](SortExecutionPlan plan, std::shared_ptr<const StoragePreflight::HeldResultFolder> held) {
        if (generation != m_sessionGeneration)
            return;
        QPointer<TavelinViewModel> self(this);
        // Published at most once a frame: a run of small files reports far more often.
        auto mailbox = ProgressMailbox::create(
            this,
            [self, cancel](const SortProgress& report) {
                if (self)
                    self->setSortProgress(
                        RunResults::shownRunProgress(report, self->m_sortProgress, cancel && cancel->load()));
            },
            std::chrono::milliseconds(16));
        if (!m_hops)
            m_hops = MainThreadHops::create(this);
        // The run's thread journals each record itself; the session here takes them in batches.
        std::shared_ptr<RunJournal> journal;
        RecordCallback record = [](const ExecutionRecord&) {};
        if (m_services.store && m_session) {
            const QUuid sessionID = m_session->id;
            journal = RunJournal::create(
                this, m_services.store, m_hops, sessionID, m_session->lastEventSequence,
                [self, generation, sessionID](const QList<RunJournal::Entry>& batch) {
                    if (self)
                        self->takeJournaledRecords(batch, generation, sessionID);
                },
                [self, generation](MainThreadHops::Answer answer) {
                    if (!self) {
                        answer(std::make_exception_ptr(OperationCancelled()));
                        return;
                    }
                    self->retryAfterFreshSnapshot(generation, [answer] { answer(nullptr); },
                                                  [answer](std::exception_ptr failure) { answer(failure); });
                },
                m_services.recordPacing);
            record = journal->callback();
            m_runJournal = journal;
        }
        // Only an organization phase has a trash transaction to hand its folder on to.
        m_trashResultFolder = kind == RunKind::standard ? nullptr : held;
        QFuture<SortResult> running =
            kind == RunKind::standard
                ? execution->execute(plan, mailbox->callback(), std::move(record), cancel, std::move(held))
                : execution->executeOrganizationPhase(plan, mailbox->callback(), std::move(record), cancel,
                                                      std::move(held));
        deliverQueued(running, this,
                      [this, kind, generation, cancel, plan, ignored, mailbox, journal](QFuture<SortResult> finished) {
                          mailbox->close();
                          // Every record journaled reaches the session before the result is merged.
                          if (journal) {
                              journal->close();
                              if (m_runJournal == journal)
                                  m_runJournal.reset();
                          }
                          SortResult result;
                          try {
                              result = finished.result();
                          } catch (...) {
                              result.errors.append(controllerErrorDescription(std::current_exception()));
                          }
                          finishRun(kind, generation, cancel, plan, std::move(result), ignored);
                      });
    };

    // Without a store nothing is persisted and the run goes on.
    if (!m_services.store || !m_session) {
        run(std::move(plan), {});
        return;
    }
    // Every file still to do is recorded as pending before the first one is touched, and so is the
    // place the result folder was made at (made now by the first run): a later run must find it
    // there, never make it anew. The map is built on a worker: a plan may hold a hundred thousand files.
    struct Prepared {
        std::shared_ptr<const StoragePreflight::HeldResultFolder> held;
        RunRecords::SessionRecords records;
    };
    QFuture<Prepared> prepared =
        QtConcurrent::run(m_services.interactivePool.get(), [records = m_session->executionRecords, plan, execution] {
            Prepared made;
            try {
                made.held = execution->prepareResultFolder(plan.options);
            } catch (const PosixError&) {
                // A folder that cannot be made: the run stops at it and says where and why.
            }
            made.records = RunRecords::withPendingPlan(records, plan);
            return made;
        });
    deliverQueued(prepared, this, [this, generation, plan, run](QFuture<Prepared> built) {
        if (generation != m_sessionGeneration || !m_session)
            return;
        Prepared made;
        try {
            made = built.result();
        } catch (...) {
            endRunEarly(AppRoute::confirmation, controllerErrorDescription(std::current_exception()),
                        SortSessionStatus::paused);
            return;
        }
        // The run checks the place too: the drive may go between this moment and its start.
        SortExecutionPlan checked = plan;
        if (made.held) {
            m_session->resultFolderPlace = made.held->place;
            checked.options.madeResultFolder = made.held->place;
        }
        m_session->executionRecords = std::move(made.records);
        m_session->status = SortSessionStatus::running;
        m_session->updatedAt = m_services.clock();
        std::optional<SortSession> snapshot = makeSessionSnapshot(SortSessionStatus::running);
        deliverQueued(storeSnapshot(std::move(*snapshot)), this,
                      [this, generation, plan = std::move(checked), run, held = made.held](QFuture<void> saved) {
                          if (generation != m_sessionGeneration)
                              return;
                          try {
                              saved.waitForFinished();
                              m_snapshotDurable = true;
                          } catch (...) {
                              endRunEarly(AppRoute::confirmation,
                                          QStringLiteral("Der fortsetzbare Plan konnte nicht gespeichert werden: ") +
                                              controllerErrorDescription(std::current_exception()),
                                          SortSessionStatus::paused);
                              return;
                          }
                          run(plan, held);
                      });
    });
}

void TavelinViewModel::takeJournaledRecords(const QList<RunJournal::Entry>& batch, quint64 generation,
                                            const QUuid& sessionID)
{
    // A run whose session was replaced still journals into its own session; nothing of it
    // reaches the session now shown.
    if (generation != m_sessionGeneration || !m_session || m_session->id != sessionID)
        return;
    for (const RunJournal::Entry& entry : batch) {
        m_session->lastEventSequence = std::max(m_session->lastEventSequence, entry.sequence);
        m_session->executionRecords.insert(entry.record.sourcePath, entry.record);
    }
    const QDateTime now = m_services.clock();
    m_session->updatedAt = now;
    setLastSavedAt(now);
}

void TavelinViewModel::bumpSessionGeneration()
{
    ++m_sessionGeneration;
    m_acknowledgedAt.clear();
    m_followed.reset();
    m_trashResultFolder.reset();
    if (m_runJournal) {
        m_runJournal->leaveSession();
        m_runJournal.reset();
    }
}

void TavelinViewModel::retryAfterFreshSnapshot(quint64 generation, std::function<void()> retry,
                                               std::function<void(std::exception_ptr)> failed)
{
    std::optional<SortSession> snapshot = makeSessionSnapshot(std::nullopt);
    if (!snapshot) {
        failed(std::make_exception_ptr(SessionStoreError::snapshotMissing(m_services.store->baseDirectory() +
                                                                          QStringLiteral("/"))));
        return;
    }
    deliverQueued(storeSnapshot(std::move(*snapshot)), this,
                  [this, generation, retry, failed](QFuture<void> saved) {
                      try {
                          saved.waitForFinished();
                      } catch (...) {
                          failed(std::current_exception());
                          return;
                      }
                      if (generation == m_sessionGeneration)
                          m_snapshotDurable = true;
                      retry();
                  });
}

void TavelinViewModel::finishRun(RunKind kind, quint64 generation, std::shared_ptr<std::atomic<bool>> cancel,
                                 const SortExecutionPlan& plan, SortResult result, qint64 ignored)
{
    if (generation != m_sessionGeneration)
        return;
    auto outcome = std::make_shared<SortResult>(std::move(result));
    auto apply = [this, kind, generation, cancel, plan, outcome,
                  ignored](std::optional<RunRecords::SessionRecords> merged) {
        if (merged && m_session)
            m_session->executionRecords = std::move(*merged);
        m_resultMode.reset();
        if (kind == RunKind::standard) {
            m_lastResult = RunResults::standardRun(*outcome, ignored);
        } else if (!outcome->errors.isEmpty() || outcome->pendingCount > 0) {
            // Nothing is staged after a failed or unfinished organization: every deletion waits.
            m_preparedOrganizationResult = *outcome;
            m_lastResult = RunResults::organizationStopped(*outcome, plan.deletions.size(), ignored);
        } else if (plan.deletionGroups.isEmpty()) {
            m_lastResult = RunResults::nothingToTrash(*outcome, ignored);
        } else {
            stageDeletions(generation, cancel, plan, *outcome);
            return;
        }
        emit runStateChanged();
        setIsApplying(false);
        setRoute(AppRoute::completed);
        saveSessionSnapshot(RunResults::statusAfter(*m_lastResult));
    };
    if (!m_session) {
        apply(std::nullopt);
        return;
    }
    // The result's records are merged on a worker; nothing else can change them meanwhile, as every
    // operation that would is refused while the run is in flight.
    QFuture<RunRecords::SessionRecords> merged = QtConcurrent::run(
        m_services.interactivePool.get(),
        [records = m_session->executionRecords, outcome] { return RunRecords::withResult(records, outcome->records); });
    deliverQueued(merged, this, [this, generation, apply](QFuture<RunRecords::SessionRecords> done) {
        if (generation != m_sessionGeneration)
            return;
        apply(done.result());
    });
}

void TavelinViewModel::stageDeletions(quint64 generation, std::shared_ptr<std::atomic<bool>> cancel,
                                      const SortExecutionPlan& plan, SortResult organization)
{
    QPointer<TavelinViewModel> self(this);
    auto mailbox = ProgressMailbox::create(this, [self](const SortProgress& report) {
        if (self)
            self->setSortProgress(report);
    });
    auto execution = m_services.execution;
    const QUuid sessionID = m_session ? m_session->id : QUuid();
    const SortOptions options = plan.options;
    const QString base = journalBase();
    const QList<TrashGroup> groups = plan.deletionGroups;
    // The copies go into the folder the organization phase placed the photos in, never one opened
    // again by path.
    const std::shared_ptr<const StoragePreflight::HeldResultFolder> held = m_trashResultFolder;
    QFuture<TrashPreparation> staged = QtConcurrent::run(m_services.interactivePool.get(), [=] {
        return execution->prepareTrash(sessionID, groups, options, base, mailbox->callback(), cancel, held);
    });
    deliverQueued(staged, this, [this, generation, mailbox, organization](QFuture<TrashPreparation> finished) {
        mailbox->close();
        if (generation != m_sessionGeneration)
            return;
        m_preparedOrganizationResult = organization;
        try {
            m_trashPreparation = finished.result();
        } catch (...) {
            const QString description = controllerErrorDescription(std::current_exception());
            emit runStateChanged();
            endRunEarly(AppRoute::confirmation,
                        QStringLiteral("Die Sicherheitsablage wurde nicht freigegeben: ") + description,
                        SortSessionStatus::paused);
            return;
        }
        m_trashCommitConfirmationAccepted = false;
        emit runStateChanged();
        setIsApplying(false);
        setRoute(AppRoute::trashConfirmation);
        saveSessionSnapshot(SortSessionStatus::paused);
    });
}

}  // namespace tavelin

namespace tavelin {

// --- A prepared trash transaction ----------------------------------------------------------------

void TavelinViewModel::commitPreparedTrash()
{
    checkThread();
    if (const auto refusal =
            RunResults::commitRefusal(m_trashPreparation, m_trashCommitConfirmationAccepted,
                                      m_isApplying || m_trashReloadPending)) {
        setAlertMessage(*refusal);
        return;
    }
    if (!m_services.execution)
        return;
    const TrashPreparation preparation = *m_trashPreparation;
    setRoute(AppRoute::executing);
    setIsApplying(true);
    setSortProgress(RunResults::commitStarted(preparation));
    saveSessionSnapshot(SortSessionStatus::running);

    const quint64 generation = m_sessionGeneration;
    const QString base = journalBase();
    // The copies lie in the session's result folder: the one the preparation was made in when it was
    // made in this process, else held anew on the place the session recorded. Either way it is let go
    // once the commit is over (the completed screen drops it).
    const SortOptions options = currentOptions(m_destinationFolder);
    const std::shared_ptr<const StoragePreflight::HeldResultFolder> held = m_trashResultFolder;
    const std::optional<SortResult> organization = m_preparedOrganizationResult;
    const qint64 ignored = m_ignoredPhotoCount;
    auto execution = m_services.execution;
    QPointer<TavelinViewModel> self(this);
    auto mailbox = ProgressMailbox::create(this, [self](const SortProgress& report) {
        if (self)
            self->setSortProgress(report);
    });
    QFuture<TrashPreparation> job =
        QtConcurrent::run(m_services.interactivePool.get(), [execution, preparation, options, base, mailbox, held] {
            return execution->commitTrash(preparation, options, base, mailbox->callback(), held);
        });
    auto finish = [this, generation](TrashPreparation shownPreparation, SortResult result, SortSessionStatus status) {
        if (generation != m_sessionGeneration)
            return;
        m_trashPreparation = std::move(shownPreparation);
        m_lastResult = std::move(result);
        // Whatever mode is selected now, this transaction was prepared to organize and trash.
        m_resultMode = SortOperationMode::organizeAndTrash;
        emit runStateChanged();
        setIsApplying(false);
        setRoute(AppRoute::completed);
        saveSessionSnapshot(status);
    };
    deliverQueued(job, this, [=, this](QFuture<TrashPreparation> finished) {
        mailbox->close();
        if (generation != m_sessionGeneration)
            return;
        try {
            const TrashPreparation committed = finished.result();
            finish(committed, RunResults::commitSucceeded(committed, organization, ignored),
                   SortSessionStatus::completed);
            return;
        } catch (...) {
            const QString description = controllerErrorDescription(std::current_exception());
            // The journal tells how far the commit got; when it cannot be read, the transaction as it
            // was handed over stands in.
            QFuture<TrashPreparation> reloaded =
                QtConcurrent::run(m_services.interactivePool.get(), [execution, preparation, base] {
                    return execution->reloadTrash(preparation, base);
                });
            deliverQueued(reloaded, this, [=](QFuture<TrashPreparation> done) {
                TrashPreparation now = preparation;
                try {
                    now = done.result();
                } catch (...) {
                }
                finish(now, RunResults::commitFailed(now, organization, ignored, description),
                       SortSessionStatus::paused);
            });
        }
    });
}

void TavelinViewModel::deferPreparedTrash()
{
    checkThread();
    // One deferral at a time, and none while a commit runs: the screen shows it busy meanwhile.
    if (!m_trashPreparation || m_isApplying || !m_services.execution)
        return;
    const TrashPreparation preparation = *m_trashPreparation;
    // Only staged entries are marked deferred. A transaction with none staged or deferred (every
    // entry waiting for a person, after a journal that cannot be read, say) is put aside as it is:
    // neither its files nor its journal are touched.
    const bool anyReady = std::any_of(preparation.entries.cbegin(), preparation.entries.cend(), [](const TrashEntry& e) {
        return e.state == TrashTransactionState::stagedVerified || e.state == TrashTransactionState::deferred;
    });
    if (!anyReady) {
        finishDeferral(preparation);
        return;
    }
    setIsApplying(true);
    const quint64 generation = m_sessionGeneration;
    const QString base = journalBase();
    auto execution = m_services.execution;
    QFuture<TrashPreparation> job = QtConcurrent::run(m_services.interactivePool.get(), [execution, preparation,
                                                                                         base] {
        return execution->deferTrash(preparation, base);
    });
    deliverQueued(job, this, [this, generation](QFuture<TrashPreparation> finished) {
        if (generation != m_sessionGeneration)
            return;
        setIsApplying(false);
        TrashPreparation deferred;
        try {
            deferred = finished.result();
        } catch (...) {
            setAlertMessage(controllerErrorDescription(std::current_exception()));
            return;
        }
        finishDeferral(std::move(deferred));
    });
}

void TavelinViewModel::finishDeferral(TrashPreparation deferred)
{
    m_trashPreparation = std::move(deferred);
    emit runStateChanged();
    saveSessionSnapshot(SortSessionStatus::paused);
    setResumableSession(session());
    setRoute(AppRoute::welcome);
}

void TavelinViewModel::retryPendingSort()
{
    checkThread();
    if (RunResults::isCommittable(m_trashPreparation)) {
        setTrashCommitConfirmationAccepted(false);
        setRoute(AppRoute::trashConfirmation);
        return;
    }
    setRoute(AppRoute::confirmation);
    refreshStorageEstimate();
}

}  // namespace tavelin
