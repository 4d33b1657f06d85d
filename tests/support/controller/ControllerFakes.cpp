#include "support/controller/ControllerFakes.h"

#include "execution/ResumableSortError.h"
#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoInventoryScanner.h"
#include "platform/DurableIO.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace tavelin::test {

// --- GatedStore ------------------------------------------------------------------------------------

QFuture<qint64> GatedStore::append(SessionEvent::Kind kind, QStringList sourcePaths,
                                   std::optional<PhotoDecision> decision, std::optional<QString> category,
                                   qint64 currentIndex, qint64 after, QUuid sessionID)
{
    // The number is given out when the append is asked for, not when it is settled. With 4 as the
    // last number and `after` 7 the event gets 8; a following call with `after` 0 gets 9. A failed
    // append does not give its number back, so the journal may have gaps.
    qint64 sequence = 0;
    {
        // Guards lastSequence against appendExecution() on a run's thread. The lock ends before
        // the promise is settled, so a continuation that appends again does not meet it held. The
        // lists and the queue below are outside it.
        std::lock_guard lock(m_numbering);
        sequence = std::max(lastSequence.value(sessionID), after) + 1;
        lastSequence[sessionID] = sequence;
    }
    SessionEvent event;
    event.sequence = sequence;
    // Built from whole seconds, so a time of 09:05:03.870 is stored as 09:05:03.000.
    event.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    event.kind = kind;
    event.sourcePaths = std::move(sourcePaths);
    event.decision = decision;
    event.category = std::move(category);
    event.currentIndex = currentIndex;
    appendsAsked.append(Append{event, sessionID, after});
    Pending pending;
    // A position rather than a pointer, because the list may move its elements as it grows;
    // finish() looks the event up again by this index.
    pending.index = appendsAsked.size() - 1;
    // QPromise can only be moved; the shared pointer lets a Pending be copied into the queue and
    // out again.
    pending.appendPromise = std::make_shared<QPromise<qint64>>();
    pending.appendPromise->start();
    // Taken before the promise may be finished just below, so with autoRelease the caller receives
    // a future that is already settled.
    QFuture<qint64> future = pending.appendPromise->future();
    if (autoRelease)
        finish(pending, nullptr);
    else
        m_pending.push_back(pending);
    return future;
}

// Snapshots wait in the same queue as appends, so releaseNext() settles both kinds in the order
// they were asked for. They wait only when gateSnapshots is set and autoRelease is not.
// snapshotError applies to a save settled at once; a queued one fails through failNext().
QFuture<void> GatedStore::saveSnapshot(SortSession session)
{
    snapshotsAsked.append(std::move(session));
    Pending pending;
    pending.snapshot = true;
    pending.index = snapshotsAsked.size() - 1;
    pending.snapshotPromise = std::make_shared<QPromise<void>>();
    pending.snapshotPromise->start();
    QFuture<void> future = pending.snapshotPromise->future();
    if (autoRelease || !gateSnapshots)
        finish(pending, snapshotError);
    else
        m_pending.push_back(pending);
    return future;
}

QFuture<qint64> GatedStore::appendExecution(ExecutionRecord record, qint64 after, QUuid sessionID)
{
    // A run journals from its own thread.
    std::lock_guard lock(m_numbering);
    const qint64 sequence = std::max(lastSequence.value(sessionID), after) + 1;
    lastSequence[sessionID] = sequence;
    // Noted before executionError is looked at, so a refused append is listed here too and has
    // used up its number.
    executions.append(ExecutionAppend{record, sessionID, after, sequence});
    if (executionError)
        return QtFuture::makeExceptionalFuture<qint64>(executionError);
    return QtFuture::makeReadyFuture(sequence);
}

QFuture<ResumeLookup> GatedStore::lookUpResumable()
{
    // Counted before the error is raised, so failed lookups are included.
    ++lookups;
    if (lookupError)
        return QtFuture::makeExceptionalFuture<ResumeLookup>(lookupError);
    return QtFuture::makeReadyFuture(ResumeLookup{latestIncomplete, unreadableSessions, driveRecordNotice});
}

// A held lookup gets its answer when it is released, not when it is asked: a change to
// journalHighest in between shows in the result.
QFuture<qint64> GatedStore::highestJournalSequence(QUuid sessionID)
{
    if (!holdJournalLookups)
        return QtFuture::makeReadyFuture(journalHighest.value(sessionID));
    auto promise = std::make_shared<QPromise<qint64>>();
    promise->start();
    heldJournalLookups.append({sessionID, promise});
    return promise->future();
}

void GatedStore::releaseJournalLookups()
{
    // The list is emptied before any promise is finished, because finish() may run a continuation
    // that looks up again; that request then goes into the fresh list instead of the one being
    // walked.
    const auto held = std::exchange(heldJournalLookups, {});
    for (const auto& [sessionID, promise] : held) {
        promise->addResult(journalHighest.value(sessionID));
        promise->finish();
    }
}

QString GatedStore::logURL(const QUuid& sessionID) const
{
    return base + QLatin1Char('/') + sessionID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".execution.log");
}

// Does not wait: it notes the limit it was given and answers at once whether the queue of appends
// and snapshots is empty. Held journal lookups do not count.
bool GatedStore::waitIdle(int milliseconds)
{
    waitIdleCalls.append(milliseconds);
    return m_pending.empty();
}

// Settles one request. Only a success reaches snapshotsWritten or journal, so a test can compare
// what was asked for with what was written. The written lists are filled before finish(), so a
// continuation that runs from there already finds its entry.
void GatedStore::finish(Pending pending, std::exception_ptr error)
{
    if (pending.snapshot) {
        if (error)
            pending.snapshotPromise->setException(error);
        else
            snapshotsWritten.append(snapshotsAsked[pending.index]);
        pending.snapshotPromise->finish();
        return;
    }
    if (error) {
        pending.appendPromise->setException(error);
    } else {
        journal.append(appendsAsked[pending.index].event);
        pending.appendPromise->addResult(appendsAsked[pending.index].event.sequence);
    }
    pending.appendPromise->finish();
}

void GatedStore::releaseNext()
{
    if (m_pending.empty())
        return;
    // Copied out and popped before it is settled, since a continuation may queue another request
    // or release the next one while finish() is still running.
    Pending pending = m_pending.front();
    m_pending.pop_front();
    finish(pending, nullptr);
}

// Fails the oldest request with a PosixError of this code, on a fixed, made-up path.
void GatedStore::failNext(int code)
{
    failNext(std::make_exception_ptr(PosixError(code, QStringLiteral("/sessions/journal"))));
}

// Settles the oldest request as failed and does nothing on an empty queue. A null `error` would
// settle it as a success, because finish() tests the pointer.
void GatedStore::failNext(std::exception_ptr error)
{
    if (m_pending.empty())
        return;
    Pending pending = m_pending.front();
    m_pending.pop_front();
    finish(pending, error);
}

void GatedStore::releaseAll()
{
    // The queue is tested anew on each round, so requests that continuations add meanwhile are
    // released as well.
    while (!m_pending.empty())
        releaseNext();
}

// --- ManualScheduler ---------------------------------------------------------------------------

struct ManualScheduler::Entry final : ScheduledCall {
    // A point on the scheduler's own clock: m_now at the time of the call plus the delay.
    qint64 due = 0;
    // Decides between entries due at the same time: the one scheduled first runs first.
    quint64 order = 0;
    std::function<void()> callback;
    // Also set by advance() when the entry fires, so it means "will not run any more" and a later
    // cancel() changes nothing.
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

std::shared_ptr<ScheduledCall> ManualScheduler::after(int milliseconds, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->due = m_now + milliseconds;
    entry->order = ++m_order;
    entry->callback = std::move(callback);
    m_entries.push_back(entry);
    return entry;
}

// Fires what falls due one entry at a time, with the clock standing at each due time. From 0 with
// entries at 100 and 250, advance(300) runs them at 100 and 250 and ends at 300. If the first one
// schedules another 50 ms ahead, that one is due at 150 and runs before the entry at 250.
void ManualScheduler::advance(int milliseconds)
{
    const qint64 target = m_now + milliseconds;
    for (;;) {
        std::shared_ptr<Entry> next;
        // The whole list is searched again after each callback, since a callback may add or cancel
        // entries.
        for (const auto& entry : m_entries) {
            if (entry->cancelled || entry->due > target)
                continue;
            if (!next || entry->due < next->due || (entry->due == next->due && entry->order < next->order))
                next = entry;
        }
        if (!next)
            break;
        // An entry asked for with a negative delay is already overdue; max() keeps the clock from
        // moving back to it.
        m_now = std::max(m_now, next->due);
        // Marked before the call, so the entry is not picked again, not even by an advance()
        // inside its own callback, and activeCount() read there leaves it out.
        next->cancelled = true;
        next->callback();
    }
    m_now = target;
    // Removed only once the loop is over. A caller may still hold the handle, which keeps its
    // entry alive through the shared pointer.
    std::erase_if(m_entries, [](const auto& entry) { return entry->cancelled; });
}

int ManualScheduler::activeCount() const
{
    // Cancelled entries stay in the list until the next advance(), so its size alone would count
    // too many.
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& entry) { return !entry->cancelled; }));
}

// --- Panels, keys, gates -------------------------------------------------------------------------

FilePanels ScriptedFilePanels::panels()
{
    FilePanels panels;
    // All three panels draw on one queue of answers, so a test queues them in the order the panels
    // open, whatever their kind. The lambda holds `this`, so this object has to outlive the panels
    // it gives out.
    auto answer = [this](const FilePanelRequest& request) { return next(request); };
    panels.chooseFolder = answer;
    panels.chooseOpenFile = answer;
    panels.chooseSaveFile = answer;
    return panels;
}

std::optional<QString> ScriptedFilePanels::next(const FilePanelRequest& request)
{
    // The request is noted and whileShown runs before the queue is read, so that hook can still
    // supply the answer to the panel being shown.
    m_requests.append(request);
    if (whileShown)
        whileShown(request);
    // No answer left gives the same result as a queued nullopt.
    if (m_answers.empty())
        return std::nullopt;
    auto answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

quint64 FakeKeyHost::install(Handler handler)
{
    const quint64 token = ++m_next;
    m_handlers.insert(token, std::move(handler));
    return token;
}

void FakeKeyHost::remove(quint64 token)
{
    m_handlers.remove(token);
}

bool FakeKeyHost::press(int key, int modifiers, bool autoRepeat, bool textInputFocused)
{
    // With no handler installed the key counts as not handled. Otherwise only the first entry of
    // m_handlers gets it, and its answer is returned.
    if (m_handlers.isEmpty())
        return false;
    return m_handlers.begin().value()(ReviewRules::KeyInput{key, modifiers, autoRepeat, textInputFocused});
}

// Blocks the calling thread until open() has been called. The predicate is checked before
// sleeping, so a gate opened beforehand lets the caller straight through, and a stray wake-up does
// not.
void Gate::wait()
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    --m_waiting;
}

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

// Lets a test see that a worker has really reached the gate before it acts on that.
bool Gate::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting > 0;
}

// --- FakeExecution ----------------------------------------------------------------------------------

StorageEstimate FakeExecution::sufficientEstimate()
{
    StorageEstimate estimate;
    // The text below follows from these numbers: 1000 plus the 1'073'741'824 of reserve is 1,07 GB
    // in decimal units, and 500 times that reserve is 536,87 GB.
    estimate.requiredBytes = 1000;
    estimate.reserveBytes = 1'073'741'824;
    // Widened before multiplying, since the product does not fit a 32-bit int.
    estimate.availableBytes = qint64(500) * 1'073'741'824;
    estimate.isSufficient = true;
    estimate.message = QStringLiteral("Benötigt einschließlich Reserve: 1,07 GB · Frei: 536,87 GB");
    return estimate;
}

StorageEstimate FakeExecution::insufficientEstimate()
{
    StorageEstimate estimate;
    estimate.requiredBytes = 1000;
    estimate.reserveBytes = 1'073'741'824;
    // Less than requiredBytes alone, so it falls short even without the reserve.
    estimate.availableBytes = 10;
    estimate.isSufficient = false;
    estimate.message = QStringLiteral("Zu wenig Speicher: benötigt 1,07 GB, verfügbar 10 Byte. Bitte wähle ein anderes Ziel.");
    return estimate;
}

StorageEstimate FakeExecution::estimate(const QList<PhotoItem>&, const SortOptions& options, const ExecutionRecords&)
{
    // Waits before taking the mutex, so a parked estimate does not block a test that reads the
    // recorded values. The counter below therefore rises only after the gate has opened.
    if (estimateGate)
        estimateGate->wait();
    std::lock_guard lock(mutex);
    ++estimates;
    lastOptions = options;
    return nextEstimate;
}

TrashPreparation FakeExecution::reloadTrash(const TrashPreparation& preparation, const QString& journalBase)
{
    if (reloadGate)
        reloadGate->wait();
    std::lock_guard lock(mutex);
    // A reload that is about to fail is counted and its journal base kept, because the error is
    // thrown afterwards.
    ++reloads;
    lastJournalBase = journalBase;
    if (reloadError)
        std::rethrow_exception(reloadError);
    // The hook runs with the mutex held, so it must not lock it again. Without a hook the
    // preparation comes back unchanged.
    return reloaded ? reloaded(preparation) : preparation;
}

TrashPreparation FakeExecution::commitTrash(const TrashPreparation& preparation, const SortOptions& options,
                                           const QString& journalBase, ProgressCallback progress,
                                           std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    ++commits;
    {
        std::lock_guard lock(mutex);
        lastJournalBase = journalBase;
        lastCommitOptions = options;
        commitHeld = std::move(held);
    }
    // Works on a copy; when commitError is thrown below, the caller's preparation still has its
    // old states.
    TrashPreparation done = preparation;
    for (qsizetype i = 0; i < done.entries.size(); ++i) {
        SortProgress report;
        report.phase = SortPhase::trashing;
        // Counts from 1: three entries report 1, 2 and 3 of 3.
        report.completedFiles = i + 1;
        report.totalFiles = done.entries.size();
        progress(report);
        // Every entry ends here whatever state it came in, with a receipt that names only its
        // source.
        done.entries[i].state = TrashTransactionState::stageCleaned;
        TrashReceipt receipt;
        receipt.sourceURL = done.entries[i].sourceURL;
        done.entries[i].receipt = receipt;
    }
    // Thrown after the loop, so a failing commit has still reported progress for every entry.
    if (commitError)
        std::rethrow_exception(commitError);
    return done;
}

QFuture<SortResult> FakeExecution::executeOrganizationPhase(const SortExecutionPlan& plan, ProgressCallback progress,
                                                           RecordCallback record,
                                                           std::shared_ptr<std::atomic<bool>> cancel,
                                                           std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    {
        // Keeps the held folder for the test, since execute() ignores that argument. The lock is
        // released before the run starts.
        std::lock_guard lock(mutex);
        organizationHeld = held;
    }
    return execute(plan, std::move(progress), std::move(record), std::move(cancel), std::move(held));
}

TrashPreparation FakeExecution::prepareTrash(const QUuid& sessionID, const QList<TrashGroup>& groups,
                                             const SortOptions& options, const QString& journalBase,
                                             ProgressCallback progress, std::shared_ptr<std::atomic<bool>>,
                                             std::shared_ptr<const StoragePreflight::HeldResultFolder> held)
{
    const QString& destinationRoot = options.destinationRoot;
    ++preparations;
    {
        std::lock_guard lock(mutex);
        lastJournalBase = journalBase;
        lastPreparationOptions = options;
        preparationHeld = std::move(held);
    }
    SortProgress report;
    report.phase = SortPhase::copying;
    report.currentFilename = QStringLiteral("Sicherheitsablage wird vorbereitet");
    progress(report);
    // Comes after the progress report and the recorded arguments, so a test sees both even when
    // the preparation fails.
    if (prepareError)
        std::rethrow_exception(prepareError);
    TrashPreparation preparation;
    // Nothing is created on disk; with the root /saved/Ziel this is just the text
    // /saved/Ziel/Sicherheitsablage/ followed by the session's id in capitals.
    preparation.sessionID = sessionID;
    preparation.stagingRoot = destinationRoot + QStringLiteral("/Sicherheitsablage/") +
                              sessionID.toString(QUuid::WithoutBraces).toUpper();
    // Flattens the groups: one with a single member and one with two give three entries, and
    // groupID still tells which belong together.
    for (const TrashGroup& group : groups) {
        for (const TrashSourceItem& member : group.members) {
            TrashEntry entry;
            entry.id = QUuid::createUuid();
            entry.groupID = group.id;
            entry.sourceURL = member.sourceURL;
            // The one state that deferTrash() turns into deferred.
            entry.state = TrashTransactionState::stagedVerified;
            preparation.entries.append(entry);
        }
    }
    return preparation;
}

TrashPreparation FakeExecution::deferTrash(const TrashPreparation& preparation, const QString& journalBase)
{
    if (deferGate)
        deferGate->wait();
    ++deferrals;
    {
        std::lock_guard lock(mutex);
        lastJournalBase = journalBase;
    }
    if (deferError)
        std::rethrow_exception(deferError);
    TrashPreparation deferred = preparation;
    for (TrashEntry& entry : deferred.entries) {
        // Entries in other states keep them, such as those commitTrash() has already brought to
        // stageCleaned.
        if (entry.state == TrashTransactionState::stagedVerified)
            entry.state = TrashTransactionState::deferred;
    }
    return deferred;
}

SortExecutionPlan FakeExecution::buildPlan(const QList<PhotoItem>& items, const SortOptions& options,
                                          const ExecutionRecords& records)
{
    ++plans;
    {
        std::lock_guard lock(mutex);
        lastItems = items;
    }
    // A discarded photo can show up twice in the plan: in deletionGroups whatever the mode, and in
    // deletions when its share of the run is to be trashed.
    SortExecutionPlan plan;
    plan.options = options;
    // Which photos a run places, trashes or leaves, and how it places them, is the real run's rule,
    // so the view model sees the figures a run gives; only the destinations and the order are the
    // fake's own.
    const SortOperationMode mode = options.operationMode;
    for (const PhotoItem& item : items) {
        if (item.decision == PhotoDecision::del) {
            // Trash groups are planned for every discard in every mode, as the real plan does;
            // only the trash step reads them.
            TrashGroup group;
            group.id = QUuid::createUuid();
            TrashSourceItem member;
            member.sourceURL = item.sourceURL;
            group.members.append(member);
            plan.deletionGroups.append(group);
        }
        // The `continue` in the first two cases goes on with the next photo, so only a placed one
        // reaches the code below the switch.
        switch (runShare(item, mode)) {
        case RunShare::untouched: ++plan.untouchedCount; continue;
        case RunShare::trashed: plan.deletions.append(item); continue;
        case RunShare::placed: break;
        }
        PlannedAction action;
        action.id = item.sourceURL;
        action.item = item;
        action.kind = placement(mode);
        // Flat below the root: with the root /saved/Ziel, /saved/Hochzeit/IMG_1.JPG goes to
        // /saved/Ziel/IMG_1.JPG, whatever its date or category.
        action.destinationURL = options.destinationRoot + QLatin1Char('/') + QFileInfo(item.sourceURL).fileName();
        const auto found = records.constFind(item.sourceURL);
        // Only a completed record skips the photo; with no record, or one in another status, the
        // action runs.
        action.shouldSkip = found != records.cend() && found->status == ExecutionActionStatus::completed;
        plan.actions.append(action);
    }
    return plan;
}

QFuture<SortResult> FakeExecution::execute(const SortExecutionPlan& plan, ProgressCallback progress,
                                           RecordCallback record, std::shared_ptr<std::atomic<bool>> cancel,
                                           std::shared_ptr<const StoragePreflight::HeldResultFolder>)
{
    ++runs;
    // The runs have a pool of their own. One parked at its gate keeps its thread busy while the
    // other three can still serve further runs.
    runPool.setMaxThreadCount(4);
    // The settings are copied here on the caller's thread, so the worker does not read these
    // members and a change made later affects only the next run. With holdAfterRecords at 2 the
    // run stops at its gate after two records were handed over, with the third file already
    // reported as current.
    const int holdAfter = holdAfterRecords;
    auto gate = runGate;
    const std::function<void(SortProgress&)> editReport = editProgress;
    const std::function<void(SortResult&)> edit = editResult;
    // Lets a test alter each report before it goes out. The hook gets a copy and runs on the
    // worker's thread.
    const ProgressCallback report = [progress, editReport](const SortProgress& value) {
        SortProgress edited = value;
        if (editReport)
            editReport(edited);
        progress(edited);
    };
    return QtConcurrent::run(&runPool, [plan, progress = report, record, cancel, holdAfter, gate, edit] {
        SortResult result;
        result.untouchedCount = plan.untouchedCount;
        const qsizetype total = plan.actions.size();
        for (qsizetype i = 0; i < total; ++i) {
            const PlannedAction& action = plan.actions[i];
            // Looked at once before each file, so a file that has begun is also recorded. Without
            // a flag the run cannot be cancelled.
            if (cancel && cancel->load()) {
                result.errors.append(QStringLiteral("Die Sortierung wurde abgebrochen und kann später fortgesetzt werden."));
                // Counts the file at hand and all after it: of five files, a cancel seen at i = 2
                // leaves two records and three pending.
                result.pendingCount += total - i;
                // As the executor does: every run ends with a report in phase finished.
                SortProgress closing;
                closing.phase = SortPhase::finished;
                closing.completedFiles = i;
                closing.totalFiles = total;
                progress(closing);
                return result;
            }
            SortProgress report;
            report.phase = SortPhase::copying;
            // Sent before file i is handled, so it counts only the files before it; the first
            // report says 0.
            report.completedFiles = i;
            report.totalFiles = total;
            report.currentFilename = QFileInfo(action.item.sourceURL).fileName();
            progress(report);
            // Held with the file done and its record not yet handed over.
            if (gate && i == holdAfter)
                gate->wait();
            ExecutionRecord done;
            done.sourcePath = action.item.sourceURL;
            done.destinationPath = action.destinationURL;
            done.status = action.shouldSkip ? ExecutionActionStatus::skipped : ExecutionActionStatus::completed;
            try {
                record(done);
            } catch (...) {
                // A record that cannot be stored ends the run. The failure arrives as an error
                // text in the result, not as an exception in the future.
                result.errors.append(QFileInfo(action.item.sourceURL).fileName() + QStringLiteral(": ") +
                                     describeFailure(std::current_exception()));
                // The current file counts as pending too, since its record was not accepted.
                result.pendingCount += total - i;
                return result;
            }
            result.records.append(done);
            // A skipped file still has its record handed over and listed; only the counter
            // differs.
            if (action.shouldSkip)
                ++result.skippedCount;
            else
                ++result.organizedCount;
        }
        SortProgress last;
        last.phase = SortPhase::copying;
        last.completedFiles = total;
        last.totalFiles = total;
        progress(last);
        // Last, so a test can overwrite any figure of a run that went through. A cancelled run or
        // one whose record failed returns earlier and is not edited.
        if (edit)
            edit(result);
        return result;
    });
}

// --- Services --------------------------------------------------------------------------------------

PhotoItem photoItem(const QString& path, const QString& relativePath)
{
    PhotoItem photo;
    photo.sourceURL = path;
    photo.formatGroup = PhotoFormat::classify(path);
    // A fixed moment in UTC, so the result depends neither on the day nor on the zone of the
    // machine.
    photo.captureDate = QDateTime(QDate(2024, 6, 15), QTime(9, 0), Qt::UTC);
    photo.modificationDate = photo.captureDate;
    // Without a relative path the photo counts as lying directly in the source folder.
    photo.relativePath = relativePath.isEmpty() ? QFileInfo(path).fileName() : relativePath;
    return photo;
}

// A paused session of three photos. The first `decided` of them are kept: 2 marks IMG_1 and IMG_2
// and leaves IMG_3 as photoItem() made it; 0 decides none.
SortSession savedSession(int decided, bool withDestination)
{
    SortSession s;
    s.id = QUuid::createUuid();
    s.createdAt = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
    s.updatedAt = QDateTime(QDate(2024, 6, 1), QTime(14, 5), Qt::UTC);
    s.status = SortSessionStatus::paused;
    s.sourceFolder = QStringLiteral("/saved/Hochzeit");
    s.destinationBaseFolder = QStringLiteral("/saved/Ziel");
    if (withDestination)
        s.destinationFolder = QStringLiteral("/saved/Ziel/Hochzeit 2024");
    s.runFolderName = QStringLiteral("Hochzeit 2024");
    for (int i = 1; i <= 3; ++i) {
        PhotoItem photo = photoItem(QStringLiteral("/saved/Hochzeit/IMG_%1.JPG").arg(i));
        photo.captureDate = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);  // a file date
        if (i <= decided)
            photo.decision = PhotoDecision::keep;
        s.photos.append(photo);
    }
    s.selectedReviewChoice = FormatReviewChoice::jpeg;
    s.pairingChoiceResolved = true;
    s.currentIndex = 1;
    s.operationMode = SortOperationMode::safeCopy;
    s.groupByDate = false;
    // Passed as `after` to a fresh GatedStore, this makes the next event number 8.
    s.lastEventSequence = 7;
    return s;
}

// A paused session whose trash step was under way, with one entry per given state, matched to the
// photos in order. With two states and five photos, IMG_1 to IMG_3 are discards, the other two are
// kept, and the entries belong to IMG_1 and IMG_2.
SortSession sessionCarryingTrash(const QList<TrashTransactionState>& states, int photos)
{
    SortSession s;
    s.id = QUuid::createUuid();
    s.createdAt = QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
    s.updatedAt = s.createdAt;
    s.status = SortSessionStatus::paused;
    s.sourceFolder = QStringLiteral("/saved/Hochzeit");
    s.destinationBaseFolder = QStringLiteral("/saved");
    s.destinationFolder = QStringLiteral("/saved/Ergebnis");
    s.runFolderName = QStringLiteral("Ergebnis");
    for (int i = 1; i <= photos; ++i) {
        PhotoItem photo = photoItem(QStringLiteral("/saved/Hochzeit/IMG_%1.JPG").arg(i));
        // Three states at most therefore fall on discards; a fourth would belong to a kept photo.
        photo.decision = i <= 3 ? PhotoDecision::del : PhotoDecision::keep;
        s.photos.append(photo);
    }
    s.selectedReviewChoice = FormatReviewChoice::jpeg;
    s.pairingChoiceResolved = true;
    s.groupByDate = false;
    TrashPreparation preparation;
    preparation.sessionID = s.id;
    preparation.stagingRoot = QStringLiteral("/saved/Ergebnis/Sicherheitsablage/") + s.id.toString(QUuid::WithoutBraces);
    // Needs at least as many photos as states, since each state takes the photo at its own index.
    for (qsizetype i = 0; i < states.size(); ++i) {
        TrashEntry entry;
        entry.id = QUuid::createUuid();
        entry.sourceURL = s.photos[i].sourceURL;
        // The same made-up size for each, so totals are easy to foresee: three entries make
        // 3'000'000 bytes.
        entry.sourceIdentity.size = 1'000'000;
        entry.state = states[i];
        preparation.entries.append(entry);
    }
    s.trashPreparation = preparation;
    return s;
}

// The clock starts five minutes after the capture time photoItem() gives. The pools belong to this
// fixture, so settle() does not wait for work in Qt's global pool.
FakeServices::FakeServices()
    : clock(std::make_shared<QDateTime>(QDateTime(QDate(2024, 6, 15), QTime(9, 5), Qt::UTC))),
      pictures(QStringLiteral("/home/anna/Bilder")),
      interactivePool(std::make_shared<QThreadPool>()),
      backgroundPool(std::make_shared<QThreadPool>())
{
}

// Lets the workers finish first, then delivers what they posted; the extra rounds catch events
// that handlers post in turn. A task parked at a closed Gate in either pool would keep
// waitForDone() from returning, so open the gates before. The runs of FakeExecution have a pool of
// their own and are not waited for.
void FakeServices::settle() const
{
    interactivePool->waitForDone();
    backgroundPool->waitForDone();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

ControllerServices FakeServices::services(bool withStore) const
{
    ControllerServices services;
    if (withStore)
        services.store = store;
    // The lambdas take copies of the pointers rather than `this`, so they may outlive the fixture.
    // A gate has to be set before services() is called: one assigned afterwards is not seen.
    auto folders = this->folders;
    auto scanGate = this->scanGate;
    services.scanner = [folders, scanGate](const QString& folder) {
        if (scanGate)
            scanGate->wait();
        // Looked up after the gate, so a test can still change the folders while a scan is parked.
        // A folder that is not in the map fails as unavailable; one listed with no photos is an
        // empty success.
        const auto found = folders->constFind(folder);
        if (found == folders->cend())
            throw PhotoScannerError::folderUnavailable();
        return *found;
    };
    auto dates = captureDates;
    auto enrichGate = this->enrichGate;
    auto calls = enrichCalls;
    services.enricher = [dates, enrichGate, calls](QList<PhotoItem> photos, const std::function<bool()>&) {
        // Counted before the gate, so a test can tell that a call has begun while it is still
        // held.
        ++*calls;
        if (enrichGate)
            enrichGate->wait();
        for (PhotoItem& photo : photos) {
            // A photo without an entry keeps the date it came with.
            const auto found = dates->constFind(photo.sourceURL);
            if (found != dates->cend())
                photo.captureDate = *found;
        }
        return photos;
    };
    services.scheduler = scheduler;
    auto now = clock;
    // Reads through the shared pointer on each call, so a test moves the time by assigning to
    // *clock. The pictures folder below is copied by value and stays as it is now.
    services.clock = [now] { return *now; };
    const QString picturesFolder = pictures;
    services.picturesFolder = [picturesFolder] { return picturesFolder; };
    auto window = mainWindow;
    services.hasMainWindow = [window] { return *window; };
    auto spoken = announcements;
    services.announcer = [spoken](const QString& text) { spoken->append(text); };
    services.filePanels = panels->panels();
    services.keyMonitorHost = keyHost;
    services.interactivePool = interactivePool;
    services.execution = execution;
    services.revealer = revealer;
    services.modePolicy.allowOrganizeAndTrash = allowOrganizeAndTrash;
    services.recordPacing = recordPacing;
    services.backgroundPool = backgroundPool;
    return services;
}

// Takes a view model from a folder to the review in safeCopy mode. A wait that runs out is
// reported as a failure, but the remaining steps still run, because EXPECT does not leave the
// function.
void startReview(TavelinViewModel& viewModel, const QString& folder)
{
    viewModel.load(folder);
    EXPECT_TRUE(waitFor([&] { return viewModel.route() != AppRoute::scanning; })) << "never came: viewModel.route() != AppRoute::scanning";
    // The base's place, taken beside the scan, is saved once it comes: before the test counts snapshots.
    EXPECT_TRUE(waitFor([&] { return !viewModel.isTakingChosenBase(); })) << "never came: the base's place";
    viewModel.selectOperationMode(SortOperationMode::safeCopy);
    viewModel.startReviewing();
}

void openGate(TavelinViewModel& viewModel)
{
    // Reports only the first candidate as ready; with no candidates nothing happens.
    const QStringList candidates = viewModel.previewCandidates();
    if (!candidates.isEmpty())
        viewModel.setPreviewReady(true, candidates.first());
}

}  // namespace tavelin::test
