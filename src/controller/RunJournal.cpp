/*
 * Carries each record of a run along two paths: the run's thread writes it to the store and
 * appends it to a waiting list, and a courier thread posts a hand-over that empties the list on
 * the owner's thread. The mutex guards the waiting list, the last journal number and the flags. It
 * is never held during a store write or while the deliver and refresh callbacks run, so the
 * threads don't wait for each other's slow work.
 */
#include "controller/RunJournal.h"

#include "controller/PacedCourier.h"

#include "execution/ResumableSortError.h"
#include "session/SessionStoreError.h"

#include <tuple>

namespace tavelin {

std::shared_ptr<RunJournal> RunJournal::create(QObject* owner, std::shared_ptr<ControllerStore> store,
                                               std::shared_ptr<MainThreadHops> hops, QUuid sessionID, qint64 after,
                                               Deliver deliver, Refresh refresh, Pacing pacing)
{
    // The journal must be owned by a shared_ptr before the courier starts, because post() calls
    // weak_from_this() on the courier's path.
    std::shared_ptr<RunJournal> journal(new RunJournal(owner, std::move(store), std::move(hops), sessionID, after,
                                                       std::move(deliver), std::move(refresh), pacing));
    // The courier holds no reference of its own: the journal's last owner ends it.
    journal->m_courier = std::thread([raw = journal.get()] { raw->courier(); });
    return journal;
}

RunJournal::RunJournal(QObject* owner, std::shared_ptr<ControllerStore> store, std::shared_ptr<MainThreadHops> hops,
                       QUuid sessionID, qint64 after, Deliver deliver, Refresh refresh, Pacing pacing)
    : m_owner(owner),
      m_store(std::move(store)),
      m_hops(std::move(hops)),
      m_sessionID(sessionID),
      m_deliver(std::move(deliver)),
      m_refresh(std::move(refresh)),
      m_pacing(pacing),
      m_lastSequence(after),
      m_nextPost(std::chrono::steady_clock::now() + pacing.interval)
{
}

// The courier works on a raw pointer, so it has to end before the members are destroyed. After
// close() or abandon() this stops it a second time.
RunJournal::~RunJournal()
{
    stopCourier();
}

RecordCallback RunJournal::callback()
{
    return [self = shared_from_this()](const ExecutionRecord& record) { self->write(record); };
}

void RunJournal::write(const ExecutionRecord& record)
{
    // Flag and number are read under one lock so that they belong together. With a last number of
    // 41 the store gets 41; once the session is left it gets 0.
    const auto numberAfter = [this] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw OperationCancelled();
        return std::pair(m_shown, m_shown ? m_lastSequence : qint64(0));
    };
    auto [shown, after] = numberAfter();
    qint64 sequence = 0;
    std::exception_ptr refused;
    try {
        sequence = m_store->writeExecution(record, after, m_sessionID);
    } catch (const SessionStoreError& error) {
        if (error.kind() != SessionStoreError::Kind::snapshotMissing || !shown)
            throw;
        // Kept so that the hop to the owner's thread happens outside the handler and can still
        // answer with the store's own error.
        refused = std::current_exception();
    }
    if (refused) {
        // The session's folder went away under the run: the owner's thread takes in every record
        // journaled so far and saves a fresh snapshot with them, then this record is written again.
        m_hops->call([self = shared_from_this(), refused](MainThreadHops::Answer answer) {
            self->handOver();
            bool shownNow = false;
            {
                // The session may have been left or the journal closed since the refusal, so the
                // flags are read again. The lock ends with this block, before the refresh is
                // called.
                std::lock_guard lock(self->m_mutex);
                shownNow = self->m_shown && !self->m_closed;
            }
            if (!shownNow) {
                answer(refused);
                return;
            }
            self->m_refresh(std::move(answer));
        });
        // Read anew because the wait may have changed the flags: a journal closed meanwhile throws
        // here, and a session left meanwhile passes 0. A second refusal goes to the caller, so
        // there is just one retry.
        std::tie(shown, after) = numberAfter();
        sequence = m_store->writeExecution(record, after, m_sessionID);
    }

    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // The number never goes back: with 41 kept and 1 returned by the store it stays 41.
        m_lastSequence = std::max(m_lastSequence, sequence);
        if (m_closed || !m_shown)
            return;  // durable; nobody is left to take it in
        // With a batchLimit of 3, the first entry wakes the courier, the second doesn't and the
        // third does. While a hand-over is queued none does, since handOver() notifies once it has
        // run.
        m_waiting.append(Entry{record, sequence});
        // The courier sleeps without a deadline while nothing waits, and a full batch goes at once.
        wake = !m_queued && (m_waiting.size() == 1 || m_waiting.size() >= m_pacing.batchLimit);
    }
    if (wake)
        m_wake.notify_one();
}

void RunJournal::leaveSession()
{
    {
        std::lock_guard lock(m_mutex);
        m_shown = false;
        m_waiting.clear();
    }
    // Nothing more is handed over: the courier ends.
    m_wake.notify_all();
}

void RunJournal::courier()
{
    // The first two lambdas touch shared fields without locking, so they rely on being run with
    // m_mutex held. Setting m_queued before the post keeps the courier from posting a second
    // hand-over while one is outstanding.
    PacedCourier::run(
        m_mutex, m_wake, m_nextPost, m_pacing.interval,
        [this] {
            if (m_closed || !m_shown)
                return PacedCourier::Waiting::stop;
            if (m_waiting.isEmpty() || m_queued)
                return PacedCourier::Waiting::nothing;
            // A full batch goes without waiting for the interval.
            return m_waiting.size() >= m_pacing.batchLimit ? PacedCourier::Waiting::due : PacedCourier::Waiting::some;
        },
        [this] { m_queued = true; }, [this] { post(); });
}

void RunJournal::post()
{
    PacedCourier::queueOnOwner(m_owner.data(), weak_from_this(), &RunJournal::handOver);
}

void RunJournal::handOver()
{
    QList<Entry> batch;
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        // Swapping keeps the lock short and lets m_deliver run without it, so the callback may
        // call back into the journal. A posted hand-over that runs after a flush finds an empty
        // list and delivers nothing.
        batch.swap(m_waiting);
        m_queued = false;
        closed = m_closed;
    }
    m_wake.notify_one();
    if (!batch.isEmpty() && !closed)
        m_deliver(batch);
}

void RunJournal::flush()
{
    handOver();
}

void RunJournal::close()
{
    // This must come first: once m_closed is set, handOver() drops its batch instead of delivering
    // it.
    handOver();
    stopCourier();
}

void RunJournal::stopCourier()
{
    PacedCourier::stop(m_mutex, m_closed, m_wake, m_courier);
}

}  // namespace tavelin
