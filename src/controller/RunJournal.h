#pragma once

// A run's execution records on their way into the session. The run's own thread journals each
// record durably through the store before the run may touch the next file: that thread is the
// run's one journal writer, and it never waits for the view model's thread. What the view model
// keeps in memory (the session's record map, its last journal number, the saved time) only
// follows, in batches: a courier thread of the run hands the records journaled so far to the
// owner's thread at most once per pacing interval (or at once when a batch is full), so a run of
// a hundred thousand small files costs the owner's thread a few calls a second, not two per file.
//
// Only one case needs the owner's thread while a record is being written: the session's folder
// was removed or replaced under the run (the store refuses the append). The writer then asks the
// owner's thread, which first takes in every record journaled so far and then saves a fresh
// snapshot, and writes the record once more.

#include "controller/ControllerServices.h"
#include "controller/MainThreadHops.h"
#include "execution/ResumableSortExecutor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavelin {

class RunJournal : public std::enable_shared_from_this<RunJournal> {
public:
    struct Entry {
        ExecutionRecord record;
        qint64 sequence = 0;
    };
    // The owner's thread: the records journaled since the last batch, in the order written.
    using Deliver = std::function<void(const QList<Entry>& batch)>;
    // The owner's thread: saves a fresh snapshot of the session and answers once it is on disk.
    using Refresh = std::function<void(MainThreadHops::Answer answer)>;

    using Pacing = RecordPacing;

    // `after` is the session's last journal number when the run starts. Made on the owner's thread.
    static std::shared_ptr<RunJournal> create(QObject* owner, std::shared_ptr<ControllerStore> store,
                                              std::shared_ptr<MainThreadHops> hops, QUuid sessionID, qint64 after,
                                              Deliver deliver, Refresh refresh, Pacing pacing);
    static std::shared_ptr<RunJournal> create(QObject* owner, std::shared_ptr<ControllerStore> store,
                                              std::shared_ptr<MainThreadHops> hops, QUuid sessionID, qint64 after,
                                              Deliver deliver, Refresh refresh)
    {
        return create(owner, std::move(store), std::move(hops), sessionID, after, std::move(deliver),
                      std::move(refresh), Pacing{});
    }
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The run's thread (never the owner's): journals the record and returns once it is durable.
    // Throws the store's error, or OperationCancelled once the journal is closed.
    void write(const ExecutionRecord& record);
    // The executor's form of write; it keeps the journal alive.
    RecordCallback callback();

    // Any thread: the session is no longer the one shown. Later records are numbered by the store
    // alone, from that session's own journal, a vanished folder is not made whole again, and
    // nothing more is handed over.
    void leaveSession();

    // The owner's thread: hands over every record journaled so far, now.
    void flush();
    // The owner's thread: flush, then refuse every later record and end the courier.
    void close();
    // Any thread: refuse every later record and end the courier; what waits is not handed over.
    void abandon() { stopCourier(); }

private:
    RunJournal(QObject* owner, std::shared_ptr<ControllerStore> store, std::shared_ptr<MainThreadHops> hops,
               QUuid sessionID, qint64 after, Deliver deliver, Refresh refresh, Pacing pacing);
    void courier();
    void post();
    void handOver();
    void stopCourier();

    QPointer<QObject> m_owner;
    const std::shared_ptr<ControllerStore> m_store;
    const std::shared_ptr<MainThreadHops> m_hops;
    const QUuid m_sessionID;
    const Deliver m_deliver;
    const Refresh m_refresh;
    const Pacing m_pacing;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    qint64 m_lastSequence = 0;
    bool m_shown = true;
    bool m_closed = false;
    bool m_queued = false;  // a hand-over is posted to the owner's thread and has not run yet
    std::chrono::steady_clock::time_point m_nextPost{};
    QList<Entry> m_waiting;
    std::thread m_courier;
};

}  // namespace tavelin
