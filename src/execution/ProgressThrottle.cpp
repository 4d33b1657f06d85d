/*
 * Decides under the mutex whether a report is due and calls the handler after unlocking.
 */
#include "execution/ProgressThrottle.h"

namespace tavelin {

ProgressThrottle::ProgressThrottle(Handler handler, Now now) : m_handler(std::move(handler)), m_now(std::move(now)) {}

void ProgressThrottle::emitProgress(const SortProgress& progress, bool force)
{
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = m_now();
        if (!force && m_lastEmission && now - *m_lastEmission < interval)
            return;
        // Forced reports restart the interval too: after one at 50 ms, unforced ones pass again
        // from 150 ms.
        m_lastEmission = now;
    }
    if (m_handler)
        m_handler(progress);
}

}  // namespace tavelin
