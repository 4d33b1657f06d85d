#pragma once

// Progress of a run on its way to the main thread. A worker may report far more often than the
// screens can show (a staging reports every 4 MiB block, a commit every file); one queued call per
// report would fill the event queue and delay input. The mailbox keeps only the newest report and
// has at most one publish queued on the owner's thread at any time.

#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoModel.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavelin {

class ProgressMailbox : public std::enable_shared_from_this<ProgressMailbox> {
public:
    using Publish = std::function<void(const SortProgress&)>;

    // One mailbox per run or step. `publish` runs on the owner's thread, only while the owner exists.
    static std::shared_ptr<ProgressMailbox> create(QObject* owner, Publish publish);
    // The same, publishing at most once per `interval`: a courier thread of the mailbox posts the
    // newest waiting report once the interval since the last post is over. A run reporting every
    // small file thus costs the owner's thread a frame's worth of calls, not one per file.
    static std::shared_ptr<ProgressMailbox> create(QObject* owner, Publish publish, std::chrono::milliseconds interval);
    ~ProgressMailbox();

    // Any thread: the report replaces the waiting one; a publish is queued only when none is.
    // Ignored once the mailbox is closed.
    void post(const SortProgress& report);

    // The callback form of post for the executor; it keeps the mailbox alive.
    ProgressCallback callback();

    // The owner's thread, when the run's outcome is about to be applied: publishes a waiting report
    // at once, so the last report comes before the outcome, and drops everything after.
    void close();

private:
    ProgressMailbox(QObject* owner, Publish publish);
    void deliver();
    void queueDelivery();
    void courier();
    void stopCourier();

    QPointer<QObject> m_owner;
    Publish m_publish;
    std::mutex m_mutex;
    std::optional<SortProgress> m_waiting;
    bool m_queued = false;
    bool m_closed = false;
    std::chrono::milliseconds m_interval{0};  // 0: no courier, a publish is queued at once
    std::chrono::steady_clock::time_point m_nextPost{};
    std::condition_variable m_wake;
    std::thread m_courier;
};

}  // namespace tavelin
