/*
 * Carries progress reports from worker threads to the owner's thread, where the newest one is
 * published. post stores the report, and either post itself or the courier thread queues deliver,
 * which takes the report out and publishes it. The mutex guards the waiting report and the queued
 * and closed flags that these threads share. close ends the traffic and publishes what is left.
 */
#include "controller/ProgressMailbox.h"

#include "controller/PacedCourier.h"

#include <QMetaObject>

namespace tavelin {

std::shared_ptr<ProgressMailbox> ProgressMailbox::create(QObject* owner, Publish publish)
{
    return std::shared_ptr<ProgressMailbox>(new ProgressMailbox(owner, std::move(publish)));
}

std::shared_ptr<ProgressMailbox> ProgressMailbox::create(QObject* owner, Publish publish,
                                                         std::chrono::milliseconds interval)
{
    std::shared_ptr<ProgressMailbox> box(new ProgressMailbox(owner, std::move(publish)));
    // Set before the thread starts, because the loop takes the interval by value once. The shared
    // pointer must exist by then too: queueDelivery relies on weak_from_this.
    box->m_interval = interval;
    // The courier holds no reference of its own: the mailbox's last owner ends it.
    box->m_courier = std::thread([raw = box.get()] { raw->courier(); });
    return box;
}

ProgressMailbox::ProgressMailbox(QObject* owner, Publish publish) : m_owner(owner), m_publish(std::move(publish)) {}

ProgressMailbox::~ProgressMailbox()
{
    // The courier works on a raw pointer, so its thread must end before the members go.
    stopCourier();
}

void ProgressMailbox::courier()
{
    PacedCourier::run(
        m_mutex, m_wake, m_nextPost, m_interval,
        [this] {
            if (m_closed)
                return PacedCourier::Waiting::stop;
            // While a delivery is queued there is nothing to do: newer reports replace the waiting
            // one until deliver clears the flag.
            return m_waiting && !m_queued ? PacedCourier::Waiting::some : PacedCourier::Waiting::nothing;
        },
        [this] { m_queued = true; }, [this] { queueDelivery(); });
}

void ProgressMailbox::stopCourier()
{
    PacedCourier::stop(m_mutex, m_closed, m_wake, m_courier);
}

void ProgressMailbox::queueDelivery()
{
    PacedCourier::queueOnOwner(m_owner.data(), weak_from_this(), &ProgressMailbox::deliver);
}

void ProgressMailbox::post(const SortProgress& report)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        const bool wasWaiting = m_waiting.has_value();
        m_waiting = report;
        if (m_queued)
            return;
        if (m_interval.count() > 0) {
            // The courier sleeps without a deadline only while nothing waits.
            if (!wasWaiting)
                m_wake.notify_one();
            return;
        }
        m_queued = true;
    }
    QObject* const owner = m_owner.data();
    if (!owner)
        return;
    // A queued call bound to the owner is dropped by Qt when the owner goes first.
    QMetaObject::invokeMethod(owner, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
}

ProgressCallback ProgressMailbox::callback()
{
    return [self = shared_from_this()](const SortProgress& report) { self->post(report); };
}

void ProgressMailbox::deliver()
{
    std::optional<SortProgress> report;
    {
        std::lock_guard lock(m_mutex);
        m_queued = false;
        if (m_closed)
            return;
        // Taken out under the lock but published after it, so that publish may itself lead to a
        // post without a deadlock.
        report.swap(m_waiting);
    }
    m_wake.notify_one();
    if (report && m_owner)
        m_publish(*report);
}

void ProgressMailbox::close()
{
    std::optional<SortProgress> report;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        // A delivery still queued finds this flag and publishes nothing, so no report follows the
        // final one.
        m_closed = true;
        report.swap(m_waiting);
    }
    // Outside the lock, since stopping takes the same mutex and the courier needs it to see the
    // flag.
    stopCourier();
    if (report && m_owner)
        m_publish(*report);
}

}  // namespace tavelin
