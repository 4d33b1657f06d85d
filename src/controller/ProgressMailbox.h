#pragma once

// Progress of a run on its way to the main thread. A worker may report far more often than the
// screens can show (a staging reports every 4 MiB block, a commit every file); one queued call per
// report would fill the event queue and delay input. The mailbox keeps only the newest report and
// has at most one publish queued on the owner's thread at any time.

#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavelin {

class ProgressMailbox : public std::enable_shared_from_this<ProgressMailbox> {
public:
    using Publish = std::function<void(const SortProgress&)>;

    // One mailbox per run or step. `publish` runs on the owner's thread, only while the owner exists.
    static std::shared_ptr<ProgressMailbox> create(QObject* owner, Publish publish);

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

    QPointer<QObject> m_owner;
    Publish m_publish;
    std::mutex m_mutex;
    std::optional<SortProgress> m_waiting;
    bool m_queued = false;
    bool m_closed = false;
};

}  // namespace tavelin
