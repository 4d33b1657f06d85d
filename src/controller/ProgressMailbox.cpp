#include "controller/ProgressMailbox.h"

#include <QMetaObject>

namespace tavelin {

std::shared_ptr<ProgressMailbox> ProgressMailbox::create(QObject* owner, Publish publish)
{
    return std::shared_ptr<ProgressMailbox>(new ProgressMailbox(owner, std::move(publish)));
}

ProgressMailbox::ProgressMailbox(QObject* owner, Publish publish) : m_owner(owner), m_publish(std::move(publish)) {}

void ProgressMailbox::post(const SortProgress& report)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_waiting = report;
        if (m_queued)
            return;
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
        report.swap(m_waiting);
    }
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
        m_closed = true;
        report.swap(m_waiting);
    }
    if (report && m_owner)
        m_publish(*report);
}

}  // namespace tavelin
