#pragma once

#include "photo/PhotoModel.h"

#include <chrono>
#include <functional>
#include <mutex>

namespace tavelin {

// Thins a run's progress reports to at most one per 0.1 s; forced reports (the final one) always
// pass. Time is monotonic, so a wall-clock step backwards cannot freeze the progress. The handler is
// called on the reporting thread, never while the throttle's mutex is held.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(const SortProgress&)>;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::milliseconds interval{100};

    explicit ProgressThrottle(Handler handler, Now now = &Clock::now);

    // (Named so because Qt defines "emit" as a macro.)
    void emitProgress(const SortProgress& progress, bool force = false);

private:
    Handler m_handler;
    Now m_now;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_lastEmission;  // none yet: the first report always passes
};

}  // namespace tavelin
