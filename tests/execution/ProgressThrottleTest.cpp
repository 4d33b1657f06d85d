#include "execution/ProgressThrottle.h"

#include <gtest/gtest.h>

using namespace tavelin;
using namespace std::chrono_literals;

TEST(ProgressThrottle, ForwardsForcedReportsAndAtMostOneUnforcedPerTenthOfASecond)
{
    ProgressThrottle::Clock::time_point now{};  // a monotonic clock the test moves by hand
    QList<qint64> forwarded;
    ProgressThrottle throttle([&](const SortProgress& p) { forwarded.append(p.completedBytes); },
                              [&] { return now; });
    auto report = [&](qint64 bytes, bool force = false) {
        SortProgress p;
        p.completedBytes = bytes;
        throttle.emitProgress(p, force);
    };

    report(1);              // t = 0: the first report always passes
    now += 50ms;
    report(2);              // 0.05 s after the last forwarded one: dropped
    now += 40ms;
    report(3);              // 0.09 s: still dropped, and the dropped ones did not move the mark
    now += 10ms;
    report(4);              // exactly 0.1 s: forwarded
    report(5, true);        // forced, at once: forwarded
    report(6, true);        // forced twice within 0.1 s: forwarded
    now += 99ms;
    report(7);              // 0.099 s after the forced one: dropped (forced reports move the mark)
    now += 21ms;
    report(8);              // 0.12 s: forwarded
    EXPECT_EQ(forwarded, (QList<qint64>{1, 4, 5, 6, 8}));
}

TEST(ProgressThrottle, HandlerMayReportAgainWithoutDeadlock)
{
    // The handler runs outside the throttle's mutex, so a handler that reports (a forwarding chain)
    // must not hang.
    int calls = 0;
    ProgressThrottle* self = nullptr;
    ProgressThrottle throttle([&](const SortProgress& p) {
        ++calls;
        if (calls == 1)
            self->emitProgress(p, true);
    });
    self = &throttle;
    throttle.emitProgress(SortProgress{}, true);
    EXPECT_EQ(calls, 2);
}
