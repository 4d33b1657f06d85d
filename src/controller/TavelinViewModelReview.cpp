// The review operations: decisions with their journal writes, feedback, undo and corrections,
// the audit requests and the arrow-key monitor.

#include "controller/TavelinViewModel.h"

#include "controller/ControllerAsync.h"
#include "platform/FolderWatch.h"
#include "platform/UuidText.h"
#include "session/SessionStoreError.h"

#include <QPointer>

namespace tavelin {

// --- Preview gate --------------------------------------------------------------------------------

void TavelinViewModel::setPreviewReady(bool ready, const QString& url)
{
    checkThread();
    if (m_currentIndex < 0 || m_currentIndex >= m_effectiveGroups.size())
        return;
    if (!m_effectiveGroups[m_currentIndex].memberURLs.contains(url))
        return;
    setIsPreviewReady(ready);
}

void TavelinViewModel::setPreviewUnavailable(const QString& url)
{
    // No candidate of the motif gives a preview (a damaged file, a RAW the decoder cannot open).
    // The stage says so; the motif must still be decidable, or the review is stuck on it.
    setPreviewReady(true, url);
}

// --- Decisions -----------------------------------------------------------------------------------

std::optional<PhotoDecision> TavelinViewModel::fileDecision(const QString& path) const
{
    const qsizetype at = m_photoIndex.find(path);
    return at < 0 ? std::nullopt : m_photos[at].decision;
}

void TavelinViewModel::setFileDecision(const QString& path, std::optional<PhotoDecision> decision)
{
    const qsizetype at = m_photoIndex.find(path);
    if (at >= 0 && m_photos[at].decision != decision)
        m_photos[at].decision = decision;
}

void TavelinViewModel::applyDecisions(std::optional<PhotoDecision> decision, const std::optional<QString>& category,
                                      const QStringList& urls)
{
    checkThread();
    bool changed = false;
    for (const QString& url : urls) {
        const qsizetype at = m_photoIndex.find(url);
        if (at < 0)
            continue;
        PhotoItem& photo = m_photos[at];
        if (decision && photo.decision != decision) {
            photo.decision = decision;
            changed = true;
        }
        if (category && photo.category != *category) {
            photo.category = *category;
            changed = true;
        }
    }
    if (changed)
        emit photosChanged();
}

quint64 TavelinViewModel::beginWrite(QHash<QString, std::optional<PhotoDecision>> restore)
{
    const quint64 token = ++m_nextWriteToken;
    m_inFlight = InFlightWrite{token, std::move(restore)};
    setIsCommittingDecision(true);
    return token;
}

bool TavelinViewModel::endWrite(quint64 token)
{
    if (!m_inFlight || m_inFlight->token != token)
        return false;
    m_inFlight.reset();
    setIsCommittingDecision(false);
    // A request that fell due during this write found it on its way and was dropped.
    if (awaitsAudit())
        scheduleReviewCompletion();
    return true;
}

void TavelinViewModel::classify(PhotoDecision decision)
{
    checkThread();
    if (m_currentIndex < 0 || m_currentIndex >= m_effectiveGroups.size() || m_isApplying || !m_isPreviewReady ||
        m_isCommittingDecision || awaitsAudit())
        return;
    const ReviewGroup group = m_effectiveGroups[m_currentIndex];

    HistoryEntry entry{group.id, {}};
    QList<std::optional<PhotoDecision>> previousValues;
    QHash<QString, std::optional<PhotoDecision>> restore;
    for (const QString& url : group.memberURLs) {
        const auto before = fileDecision(url);
        entry.previous.append({url, before});
        previousValues.append(before);
        restore.insert(url, before);
    }
    const bool shouldPresentCompletion = ReviewRules::completionFlag(openGroupCount(), previousValues);
    m_history.append(entry);
    applyDecisions(decision, std::nullopt, group.memberURLs);
    refreshMotifsOf(group.memberURLs);
    showFeedback(decision, group);
    const qint64 previousIndex = m_currentIndex;
    const qint64 nextIndex = ReviewRules::nextIndex(m_currentIndex, m_effectiveGroups.size());

    if (!m_services.store || !m_session) {
        finishDecisionCommit(nextIndex, previousIndex, shouldPresentCompletion);
        return;
    }
    const quint64 token = beginWrite(restore);
    persistEvent(SessionEvent::Kind::decision, group.memberURLs, decision, std::nullopt, nextIndex,
                 [this, token, nextIndex, previousIndex, shouldPresentCompletion, entry](const WriteOutcome& outcome) {
                     if (outcome.state == WriteOutcome::State::stale) {
                         endWrite(token);
                         return;
                     }
                     if (outcome.state == WriteOutcome::State::written) {
                         if (endWrite(token))
                             finishDecisionCommit(nextIndex, previousIndex, shouldPresentCompletion);
                         return;
                     }
                     if (!m_inFlight || m_inFlight->token != token)
                         return;
                     QStringList paths;
                     for (const auto& [url, before] : entry.previous) {
                         setFileDecision(url, before);
                         paths.append(url);
                     }
                     emit photosChanged();
                     refreshMotifsOf(paths);
                     endWrite(token);
                     setUnaskedAlert(QStringLiteral("Die Entscheidung konnte nicht sicher gespeichert werden: ") +
                                     outcome.error);
                 });
}

void TavelinViewModel::persistEvent(SessionEvent::Kind kind, const QStringList& urls,
                                    std::optional<PhotoDecision> decision, std::optional<QString> category,
                                    qint64 nextIndex, WriteCallback done)
{
    writeEvent(PendingEvent{kind, urls, decision, std::move(category), nextIndex, std::move(done)});
}

void TavelinViewModel::writeEvent(const PendingEvent& event)
{
    if (!m_services.store || !m_session) {
        event.done(WriteOutcome{});
        return;
    }
    // A continuation under way decides which session this event belongs to: it waits for it.
    if (m_continuing) {
        m_continuing->append(writeEventAfter(event));
        return;
    }
    const quint64 generation = m_sessionGeneration;
    const QUuid sessionID = m_session->id;
    if (!m_snapshotDurable) {
        // The session's first snapshot may still be on its way (the snapshot queue is not the
        // journal's): without one on disk a restart could not find the line about to be written.
        if (std::optional<SortSession> snapshot = makeSessionSnapshot(std::nullopt)) {
            deliverQueued(storeSnapshot(std::move(*snapshot)), this,
                          [this, generation, sessionID, event](QFuture<void> saved) {
                              if (eventOutlived(event, generation, sessionID))
                                  return;
                              try {
                                  saved.waitForFinished();
                              } catch (...) {
                                  eventRefused(event, std::current_exception(), false);
                                  return;
                              }
                              m_snapshotDurable = true;
                              writeEvent(event);
                          });
            return;
        }
    }
    const quint64 token = m_inFlight ? m_inFlight->token : 0;
    QFuture<qint64> written = m_services.store->append(event.kind, event.urls, event.decision, event.category,
                                                       event.nextIndex, m_session->lastEventSequence, sessionID);
    deliverQueued(written, this, [this, generation, sessionID, token, event](QFuture<qint64> finished) {
        if (eventOutlived(event, generation, sessionID))
            return;
        qint64 sequence = 0;
        try {
            sequence = finished.result();
        } catch (...) {
            eventRefused(event, std::current_exception(), true);
            return;
        }
        eventWritten(event, sequence, token);
    });
}

std::function<void(std::optional<QString> failure)> TavelinViewModel::writeEventAfter(const PendingEvent& event)
{
    return [this, event](std::optional<QString> failure) {
        if (failure)
            event.done(WriteOutcome{WriteOutcome::State::failed, *failure, 0});
        else
            writeEvent(event);
    };
}

bool TavelinViewModel::eventOutlived(const PendingEvent& event, quint64 generation, const QUuid& sessionID)
{
    if (generation == m_sessionGeneration && m_session && m_session->id == sessionID)
        return false;
    // The session was replaced meanwhile: nothing of this write belongs to the current one. Unless
    // the window went on in a session of its own because another process had gone on with this
    // one: its snapshot shows this event undone (it was being written), so the event is written
    // there, whether it reached the old session's files or was refused.
    if (m_session && continuedAs(sessionID) == m_session->id)
        writeEvent(event.retry());
    else
        event.done(WriteOutcome{WriteOutcome::State::stale, {}, 0});
    return true;
}

void TavelinViewModel::eventRefused(const PendingEvent& event, const std::exception_ptr& error, bool appending)
{
    try {
        std::rethrow_exception(error);
    } catch (const SessionStoreError& refusal) {
        if (refusal.kind() == SessionStoreError::Kind::snapshotMissing && appending && !event.retried) {
            // Written again with everything acknowledged so far, then this event.
            m_snapshotDurable = false;
            writeEvent(event.retry());
            return;
        }
        if (refusal.kind() == SessionStoreError::Kind::continuedElsewhere && !event.retried) {
            // Another process went on with the session: everything acknowledged so far goes into a
            // session of its own, then this event there (once; a second refusal fails the write).
            continueAsOwnSession(refusal, writeEventAfter(event.retry()));
            return;
        }
        event.done(WriteOutcome{WriteOutcome::State::failed, refusal.description(), 0});
    } catch (...) {
        event.done(WriteOutcome{WriteOutcome::State::failed, controllerErrorDescription(std::current_exception()), 0});
    }
}

void TavelinViewModel::eventWritten(const PendingEvent& event, qint64 sequence, quint64 token)
{
    const QDateTime now = m_services.clock();
    m_session->lastEventSequence = std::max(m_session->lastEventSequence, sequence);
    for (const QString& url : event.urls) {
        Acknowledged& acknowledged = m_acknowledgedAt[url];
        if (event.kind == SessionEvent::Kind::category)
            acknowledged.category = sequence;
        else
            acknowledged.decision = sequence;
    }
    m_session->currentIndex = event.nextIndex;
    m_session->updatedAt = now;
    setLastSavedAt(now);
    // These files are durable now; snapshots may show their new decisions.
    if (event.kind == SessionEvent::Kind::decision && m_inFlight && m_inFlight->token == token) {
        for (const QString& url : event.urls)
            m_inFlight->restore.remove(url);
    }
    if (sequence % 100 == 0) {
        // Built before the position moves, so it holds exactly the state up to this event; handed
        // over, not awaited: the journal already holds the decision, and a failed snapshot takes
        // nothing back.
        std::optional<SortSession> snapshot = makeSessionSnapshot(std::nullopt);
        if (snapshot) {
            snapshot->currentIndex = event.nextIndex;
            const quint64 snapshotGeneration = m_sessionGeneration;
            deliverQueued(storeSnapshot(std::move(*snapshot)), this, [this, snapshotGeneration](QFuture<void> saved) {
                if (snapshotGeneration != m_sessionGeneration)
                    return;
                try {
                    saved.waitForFinished();
                    m_snapshotDurable = true;
                } catch (...) {
                    setUnaskedAlert(QStringLiteral("Sitzung konnte nicht gespeichert werden: ") +
                                    controllerErrorDescription(std::current_exception()));
                }
            });
        }
    }
    watchSessionFiles();
    event.done(WriteOutcome{WriteOutcome::State::written, {}, sequence});
}

void TavelinViewModel::watchSessionFiles()
{
    if (!m_services.store || !m_session)
        return;
    if (!m_sessionFolderWatch) {
        m_sessionFolderWatch = std::make_unique<FolderWatch>();
        // Whatever it concerns (the journal written or cut in place, a file removed or replaced,
        // the folder moved): the store tells whether a restart would miss anything. Its own
        // appends are reported too, and it finds the journal as it left it.
        connect(m_sessionFolderWatch.get(), &FolderWatch::changed, this, [this] { checkSessionFiles(); });
        // The folder's place changed: the watch follows the path anew, to whatever it names now, and
        // the store looks at the path again before its next write.
        connect(m_sessionFolderWatch.get(), &FolderWatch::placeChanged, this, [this] {
            if (m_sessionFolderWatch && m_services.store)
                m_sessionFolderWatch->watch(m_services.store->baseDirectory());
            checkSessionFiles();
        });
    }
    // Set when nothing is watched yet or any more, or another folder stands at the path (the folder
    // was gone when its place changed, or a mount over it hides it, which only this check finds; a
    // folder made anew at the path by the fresh snapshot is watched from here on), not at every
    // decision: the path is looked up level by level. Where nothing can be watched, the periodic
    // check is all there is.
    if (!m_sessionFolderWatch->watchesFolderAtPath())
        m_sessionFolderWatch->watch(m_services.store->baseDirectory());
    if (m_sessionCheckTask)
        return;
    QPointer<TavelinViewModel> self(this);
    m_sessionCheckTask = m_services.scheduler->after(int(m_services.sessionCheckInterval.count()), [self] {
        if (!self)
            return;
        self->m_sessionCheckTask.reset();
        self->checkSessionFiles();
        self->watchSessionFiles();
    });
}

void TavelinViewModel::checkSessionFiles()
{
    if (!m_services.store || !m_session)
        return;
    followContinuation();
    if (m_sessionCheckRunning) {
        m_sessionCheckAgain = true;
        return;
    }
    m_sessionCheckRunning = true;
    const quint64 generation = m_sessionGeneration;
    const QUuid sessionID = m_session->id;
    deliverQueued(
        m_services.store->sessionFilesIntact(sessionID), this, [this, generation, sessionID](QFuture<bool> checked) {
            m_sessionCheckRunning = false;
            bool intact = true;
            try {
                intact = checked.result();
            } catch (const SessionStoreError& error) {
                // Another process went on with the session here: said at once, and what this
                // window acknowledged kept where a restart finds it.
                if (error.kind() == SessionStoreError::Kind::continuedElsewhere && generation == m_sessionGeneration
                    && m_session && m_session->id == sessionID)
                    continueAsOwnSession(error);
            } catch (...) {
                // Not knowable now (the folder cannot be read): the next check asks again.
            }
            if (!intact && generation == m_sessionGeneration && m_session && m_session->id == sessionID) {
                // Everything acknowledged, in one snapshot, before anything else is asked
                // of the user: a kill or a power loss now loses nothing.
                m_snapshotDurable = false;
                if (std::optional<SortSession> snapshot = makeSessionSnapshot(std::nullopt)) {
                    deliverQueued(storeSnapshot(std::move(*snapshot)), this,
                                  [this, generation](QFuture<void> saved) {
                                      if (generation != m_sessionGeneration)
                                          return;
                                      try {
                                          saved.waitForFinished();
                                          m_snapshotDurable = true;
                                          m_freshSnapshotFailed = false;
                                          // The folder may be a new one now: watched from here on.
                                          watchSessionFiles();
                                      } catch (...) {
                                          // Said once, not at every check that finds it so again.
                                          if (!m_freshSnapshotFailed)
                                              setUnaskedAlert(
                                                  QStringLiteral("Sitzung konnte nicht gespeichert werden: ") +
                                                  controllerErrorDescription(std::current_exception()));
                                          m_freshSnapshotFailed = true;
                                      }
                                  });
                }
            }
            if (m_sessionCheckAgain) {
                m_sessionCheckAgain = false;
                checkSessionFiles();
            }
        });
}

void TavelinViewModel::finishDecisionCommit(qint64 nextIndex, qint64 previousIndex, bool shouldPresentCompletion)
{
    // A jump made while the write was on its way (from the audit window) wins over the move.
    if (nextIndex != previousIndex && m_currentIndex == previousIndex) {
        setCurrentIndex(nextIndex);
        setIsPreviewReady(false);
    }
    setIsCommittingDecision(false);
    if (shouldPresentCompletion && openGroupCount() == 0) {
        m_auditAwaited = true;
        scheduleReviewCompletion();
    }
}

// --- Feedback ------------------------------------------------------------------------------------

void TavelinViewModel::showFeedback(PhotoDecision decision, const ReviewGroup& group)
{
    if (m_feedbackTask)
        m_feedbackTask->cancel();
    DecisionFeedback feedback{QUuid::createUuid(), decision, ReviewRules::feedbackScopeTitle(group),
                              qint64(group.memberURLs.size())};
    setFeedback(feedback, false);
    if (m_services.hasMainWindow && m_services.hasMainWindow() && m_services.announcer)
        m_services.announcer(ReviewRules::announcementText(decision, group, openGroupCount()));
    QPointer<TavelinViewModel> self(this);
    m_feedbackTask = m_services.scheduler->after(620, [self] {
        if (!self)
            return;
        self->setFeedback(self->m_decisionFeedback, true);
        self->m_feedbackTask = self->m_services.scheduler->after(180, [self] {
            if (self)
                self->setFeedback(std::nullopt, false);
        });
    });
}

// --- Completion and audit requests ---------------------------------------------------------------

bool TavelinViewModel::awaitsAudit() const
{
    return m_auditAwaited && !m_isReviewAuditPresented && m_route == AppRoute::reviewing && openGroupCount() == 0;
}

void TavelinViewModel::cancelReviewCompletion()
{
    if (m_reviewCompletionTask)
        m_reviewCompletionTask->cancel();
}

void TavelinViewModel::scheduleReviewCompletion()
{
    cancelReviewCompletion();
    QPointer<TavelinViewModel> self(this);
    m_reviewCompletionTask = m_services.scheduler->after(820, [self] {
        if (!self || self->m_route != AppRoute::reviewing || self->openGroupCount() > 0)
            return;
        self->requestReviewAudit(true);
    });
}

void TavelinViewModel::requestReviewAudit()
{
    requestReviewAudit(false);
}

void TavelinViewModel::requestReviewAudit(bool byItself)
{
    checkThread();
    const qint64 open = openGroupCount();
    if (open > 0) {
        setAlertMessage(QStringLiteral("Bitte entscheide zuerst alle ") + QString::number(open) +
                        QStringLiteral(" offenen Motive."));
        return;
    }
    if (!m_pendingDecisionGroupID.isEmpty() || m_isCommittingDecision)
        return;
    cancelReviewCompletion();
    m_reviewAuditRequestByItself = byItself;
    setAudit(newUuidText(), m_isReviewAuditPresented, m_pendingDecisionGroupID);
}

void TavelinViewModel::consumeReviewAuditRequest(const QString& requestID)
{
    checkThread();
    if (!m_reviewAuditRequestID.isEmpty() && m_reviewAuditRequestID == requestID)
        setAudit(QString(), m_isReviewAuditPresented, m_pendingDecisionGroupID);
}

void TavelinViewModel::setReviewAuditPresented(bool presented)
{
    checkThread();
    setAudit(m_reviewAuditRequestID, presented, m_pendingDecisionGroupID);
}

void TavelinViewModel::showGroupInMainReview(const QString& groupID)
{
    checkThread();
    // During a run the audit window may still be open; the running sort must not turn into a review.
    if (m_isApplying)
        return;
    const qsizetype index = motifIndexOf(groupID);
    if (index < 0)
        return;
    cancelReviewCompletion();
    setAudit(QString(), false, m_pendingDecisionGroupID);
    const qint64 previous = m_currentIndex;
    setCurrentIndex(index);
    setRoute(AppRoute::reviewing);
    if (index != previous)
        setIsPreviewReady(false);
    saveSessionSnapshot(SortSessionStatus::reviewing);
}

// --- Undo and corrections ------------------------------------------------------------------------

void TavelinViewModel::previousPhoto()
{
    if (m_currentIndex <= 0 || m_isCommittingDecision)
        return;
    setCurrentIndex(m_currentIndex - 1);
    setIsPreviewReady(false);
    saveSessionSnapshot(std::nullopt);
}

void TavelinViewModel::undoLastDecision()
{
    checkThread();
    if (m_isCommittingDecision)
        return;
    cancelReviewCompletion();
    setAudit(QString(), m_isReviewAuditPresented, m_pendingDecisionGroupID);
    if (m_history.isEmpty()) {
        previousPhoto();
        return;
    }
    const HistoryEntry entry = m_history.takeLast();
    const qsizetype index = motifIndexOf(entry.groupID);
    if (index < 0) {
        previousPhoto();
        return;
    }
    QHash<QString, std::optional<PhotoDecision>> rollback;
    QStringList paths;
    for (const auto& [url, before] : entry.previous) {
        rollback.insert(url, fileDecision(url));
        paths.append(url);
    }
    for (const auto& [url, before] : entry.previous)
        setFileDecision(url, before);
    emit photosChanged();
    refreshMotifsOf(paths);
    const qint64 previousIndex = m_currentIndex;
    setCurrentIndex(index);
    if (index != previousIndex)
        setIsPreviewReady(false);
    if (!m_services.store || !m_session)
        return;

    // One event per distinct earlier decision, so a replay gives every file its own value back
    // (a pair whose files disagreed must not come back with one decision for both).
    QList<QPair<QStringList, std::optional<PhotoDecision>>> events;
    // A plain pair, not a structured binding: clang 14 refuses a binding captured by the lambda.
    for (const auto& change : entry.previous) {
        const std::optional<PhotoDecision>& before = change.second;
        auto found = std::find_if(events.begin(), events.end(), [&](const auto& event) { return event.second == before; });
        if (found == events.end())
            events.append({QStringList{change.first}, before});
        else
            found->first.append(change.first);
    }
    const quint64 token = beginWrite(rollback);
    writeUndoEvents(events, 0, rollback, index, token);
}

void TavelinViewModel::writeUndoEvents(QList<QPair<QStringList, std::optional<PhotoDecision>>> events, qsizetype next,
                                       QHash<QString, std::optional<PhotoDecision>> rollback, qint64 motifIndex,
                                       quint64 token)
{
    if (next >= events.size()) {
        endWrite(token);
        return;
    }
    persistEvent(SessionEvent::Kind::decision, events[next].first, events[next].second, std::nullopt, motifIndex,
                 [this, events, next, rollback, motifIndex, token](const WriteOutcome& outcome) {
                     if (outcome.state == WriteOutcome::State::stale) {
                         endWrite(token);
                         return;
                     }
                     if (!m_inFlight || m_inFlight->token != token)
                         return;
                     if (outcome.state == WriteOutcome::State::written) {
                         writeUndoEvents(events, next + 1, rollback, motifIndex, token);
                         return;
                     }
                     // Events already written stand; the files of the others get back what they
                     // had before the undo, so memory says what the journal says.
                     QStringList paths;
                     for (qsizetype i = next; i < events.size(); ++i) {
                         for (const QString& path : events[i].first) {
                             setFileDecision(path, rollback.value(path));
                             paths.append(path);
                         }
                     }
                     emit photosChanged();
                     refreshMotifsOf(paths);
                     endWrite(token);
                     setUnaskedAlert(outcome.error);
                 });
}

void TavelinViewModel::reclassify(PhotoDecision decision, const QString& groupID)
{
    checkThread();
    if (m_isApplying || m_isCommittingDecision || !m_pendingDecisionGroupID.isEmpty())
        return;
    const qsizetype index = motifIndexOf(groupID);
    if (index < 0)
        return;
    const ReviewGroup group = m_effectiveGroups[index];
    HistoryEntry entry{group.id, {}};
    QHash<QString, std::optional<PhotoDecision>> restore;
    bool allEqual = true;
    for (const QString& url : group.memberURLs) {
        const auto before = fileDecision(url);
        entry.previous.append({url, before});
        restore.insert(url, before);
        allEqual = allEqual && before == decision;
    }
    if (allEqual)
        return;
    m_history.append(entry);
    applyDecisions(decision, std::nullopt, group.memberURLs);
    refreshMotifsOf(group.memberURLs);
    setAudit(m_reviewAuditRequestID, m_isReviewAuditPresented, group.id);
    if (!m_services.store || !m_session) {
        setAudit(m_reviewAuditRequestID, m_isReviewAuditPresented, QString());
        return;
    }
    const quint64 token = beginWrite(restore);
    persistEvent(SessionEvent::Kind::decision, group.memberURLs, decision, std::nullopt, m_currentIndex,
                 [this, token, entry](const WriteOutcome& outcome) {
                     if (!m_inFlight || m_inFlight->token != token)
                         return;
                     if (outcome.state != WriteOutcome::State::failed) {
                         endWrite(token);
                         setAudit(m_reviewAuditRequestID, m_isReviewAuditPresented, QString());
                         return;
                     }
                     QStringList paths;
                     for (const auto& [url, before] : entry.previous) {
                         setFileDecision(url, before);
                         paths.append(url);
                     }
                     emit photosChanged();
                     if (!m_history.isEmpty() && m_history.last().groupID == entry.groupID)
                         m_history.removeLast();
                     refreshMotifsOf(paths);
                     setAudit(m_reviewAuditRequestID, m_isReviewAuditPresented, QString());
                     endWrite(token);
                     setUnaskedAlert(QStringLiteral("Die Änderung konnte nicht sicher gespeichert werden: ") +
                                     outcome.error);
                 });
}

void TavelinViewModel::updateCurrentCategory(const QString& category)
{
    checkThread();
    if (m_currentIndex < 0 || m_currentIndex >= m_effectiveGroups.size())
        return;
    const ReviewGroup group = m_effectiveGroups[m_currentIndex];
    applyDecisions(std::nullopt, category, group.memberURLs);
    m_motifModel.motifChanged(m_currentIndex);
    // Not awaited and not taken back: the text stays in memory and reaches disk with the next
    // snapshot if this write fails.
    persistEvent(SessionEvent::Kind::category, group.memberURLs, std::nullopt, category, m_currentIndex,
                 [](const WriteOutcome&) {});
}

// --- Arrow keys ----------------------------------------------------------------------------------

void TavelinViewModel::installArrowKeyMonitor()
{
    checkThread();
    if (m_keyMonitor || !m_services.keyMonitorHost)
        return;
    QPointer<TavelinViewModel> self(this);
    m_keyMonitor = m_services.keyMonitorHost->install([self](const ReviewRules::KeyInput& input) {
        const auto action = ReviewRules::arrowKeyAction(input, !self.isNull(), self && self->acceptsReviewShortcuts());
        switch (action) {
        case ReviewRules::ArrowKeyAction::pass: return false;
        case ReviewRules::ArrowKeyAction::keep: self->classify(PhotoDecision::keep); return true;
        case ReviewRules::ArrowKeyAction::maybe: self->classify(PhotoDecision::maybe); return true;
        case ReviewRules::ArrowKeyAction::del: self->classify(PhotoDecision::del); return true;
        case ReviewRules::ArrowKeyAction::undo: self->undoLastDecision(); return true;
        }
        return false;
    });
}

void TavelinViewModel::removeArrowKeyMonitor()
{
    checkThread();
    if (!m_keyMonitor)
        return;
    if (m_services.keyMonitorHost)
        m_services.keyMonitorHost->remove(*m_keyMonitor);
    m_keyMonitor.reset();
}

}  // namespace tavelin
