/*
 * Drives DecodeSlots with submitted jobs and blocking reads, and checks who gets a slot, in which
 * order and how many run at once. A Recorder logs the starts while latches keep chosen jobs inside
 * their slots, so the queue can be inspected at a standstill. To check queue order at limit two, a
 * test fills both slots, waits until both holders have started, queues the rest and then frees one
 * slot; the waiters run singly and their order is fixed. The last test gives up that control and
 * checks totals after a randomized load.
 */
#include "photo/DecodeSlots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <future>
#include <atomic>
#include <latch>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace tavelin;
using namespace std::chrono_literals;

namespace {

// Records which jobs ran, in which order, and how many ran at once.
class Recorder {
public:
    void enter(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_order.push_back(name);
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
        m_changed.notify_all();
    }
    void leave()
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        ++m_finished;
        m_changed.notify_all();
    }
    // Waits until `count` jobs have started; false after a generous timeout.
    bool waitStarted(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The predicate looks at the start log, which only grows, so jobs that have already
        // finished still count and a start before this call is not missed.
        return m_changed.wait_for(lock, 10s, [&] { return m_order.size() >= count; });
    }
    std::vector<std::string> order()
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }
    // The start order after the first `skip` jobs (jobs started together race for first place).
    std::vector<std::string> orderAfter(size_t skip)
    {
        std::lock_guard lock(m_mutex);
        // Clamping `skip` to the size gives an empty list when too few jobs have started, instead
        // of an iterator past the end.
        return {m_order.begin() + std::min(skip, m_order.size()), m_order.end()};
    }
    int maxRunning()
    {
        std::lock_guard lock(m_mutex);
        return m_maxRunning;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_order;
    int m_running = 0;
    int m_maxRunning = 0;
    int m_finished = 0;
};

// A job that records itself and then holds its slot until released.
std::function<void()> heldJob(Recorder& recorder, const std::string& name, std::latch& release)
{
    // The recorder and the latch are captured by reference and must outlive the job; the name is
    // copied, since the caller's string may be gone when the job runs.
    return [&recorder, name, &release] {
        recorder.enter(name);
        release.wait();
        recorder.leave();
    };
}

std::function<void()> quickJob(Recorder& recorder, const std::string& name)
{
    return [&recorder, name] {
        recorder.enter(name);
        recorder.leave();
    };
}

// Files below /card/ count as removable in these tests.
bool fakeRemovable(const QString& path)
{
    return path.startsWith(QLatin1String("/card/"));
}

}  // namespace

TEST(DecodeSlots, FreedSlotsGoToHighestPriorityThenEarliest)
{
    DecodeSlots decode(fakeRemovable);
    Recorder recorder;
    // Two latches, so that one slot can be freed while the other stays taken.
    std::latch releaseA{1}, releaseB{1};
    decode.submit("/disk/a", 100, heldJob(recorder, "A", releaseA));
    decode.submit("/disk/b", 100, heldJob(recorder, "B", releaseB));
    // Both holders must be inside their slots before anything else is submitted, or a later job
    // could find a slot free.
    ASSERT_TRUE(recorder.waitStarted(2));

    // Both slots are taken: everything else waits, whatever its priority.
    const std::vector<std::pair<std::string, int>> waiters{
        {"capture-date", 0}, {"prefetch-1", 50}, {"current", 100}, {"prefetch-2", 50}, {"thumbnail", 30}};
    for (const auto& [name, priority] : waiters)
        decode.submit("/disk/" + QString::fromStdString(name), priority, quickJob(recorder, name));
    EXPECT_EQ(decode.heldSlots(), 2);
    EXPECT_EQ(decode.waitingCount(), 5) << "a third job must wait while two run";
    EXPECT_EQ(recorder.order().size(), 2u);

    // One slot frees: the waiters pass through it one at a time, in waiting order.
    releaseA.count_down();
    // Seven starts are the two holders plus five waiters. B still holds its slot here, so all five
    // went through A's; releasing B earlier would let two waiters start together and race for
    // their place in the log.
    ASSERT_TRUE(recorder.waitStarted(7));
    releaseB.count_down();
    decode.waitForIdle();
    // Priorities 100, 50, 50, 30, 0: the two prefetches tie and keep the order in which they were
    // submitted.
    EXPECT_EQ(recorder.orderAfter(2),
              (std::vector<std::string>{"current", "prefetch-1", "prefetch-2", "thumbnail", "capture-date"}));
    EXPECT_EQ(recorder.maxRunning(), 2);
    EXPECT_EQ(decode.limit(), 2);
}

TEST(DecodeSlots, RemovableFileLowersLimitForGoodAndWaitsForBothRunningJobs)
{
    DecodeSlots decode(fakeRemovable);
    EXPECT_EQ(decode.decodeConcurrency("/disk/x.jpg"), 2);
    // Asking about a card file leaves the limit as it is: both disk jobs below still start side by
    // side.
    EXPECT_EQ(decode.decodeConcurrency("/card/x.jpg"), 1);

    Recorder recorder;
    std::latch releaseA{1}, releaseB{1};
    decode.submit("/disk/a", 50, heldJob(recorder, "A", releaseA));
    decode.submit("/disk/b", 50, heldJob(recorder, "B", releaseB));
    ASSERT_TRUE(recorder.waitStarted(2));

    decode.submit("/card/c", 100, quickJob(recorder, "C"));
    // C has not started yet, so submitting it is what lowered the limit.
    EXPECT_EQ(decode.limit(), 1);
    releaseA.count_down();
    // A job logs its end before its slot is given back, so the test polls the slot count itself.
    // Checking earlier could pass merely because A still held its slot.
    ASSERT_TRUE(test::waitFor([&] { return decode.heldSlots() == 1; })) << "never came: A's slot given back";
    EXPECT_EQ(decode.waitingCount(), 1) << "with limit 1, nothing may start while B still runs";
    EXPECT_EQ(recorder.order().size(), 2u);
    releaseB.count_down();
    ASSERT_TRUE(recorder.waitStarted(3));
    decode.waitForIdle();

    // Files on the internal disk are now read one at a time too.
    Recorder serial;
    std::latch releaseD{1};
    decode.submit("/disk/d", 50, heldJob(serial, "D", releaseD));
    decode.submit("/disk/e", 50, quickJob(serial, "E"));
    // D was submitted first and holds the single slot until its latch opens, which keeps E in the
    // queue for the next two checks.
    ASSERT_TRUE(serial.waitStarted(1));
    EXPECT_EQ(decode.waitingCount(), 1);
    EXPECT_EQ(serial.order().size(), 1u);
    releaseD.count_down();
    decode.waitForIdle();
    EXPECT_EQ(serial.order(), (std::vector<std::string>{"D", "E"}));
    EXPECT_EQ(serial.maxRunning(), 1);
    EXPECT_EQ(decode.limit(), 1);
}

TEST(DecodeSlots, WaitingJobCanBeBoostedOrWithdrawnButNotOnceStarted)
{
    DecodeSlots decode(fakeRemovable);
    Recorder recorder;
    std::latch releaseA{1}, releaseB{1};
    auto a = decode.submit("/disk/a", 50, heldJob(recorder, "A", releaseA));
    decode.submit("/disk/b", 50, heldJob(recorder, "B", releaseB));
    ASSERT_TRUE(recorder.waitStarted(2));

    // At 49 this job would run after the one at 60; only the boost to 100 puts it first in the
    // order checked below.
    auto prefetch = decode.submit("/disk/p", 49, quickJob(recorder, "prefetch"));
    decode.submit("/disk/q", 60, quickJob(recorder, "other"));
    // Submitted with the top priority, so it would show up in the log if the withdrawal had no
    // effect.
    auto dropped = decode.submit("/disk/d", 100, quickJob(recorder, "dropped"));

    EXPECT_TRUE(decode.reprioritize(prefetch, 100));
    EXPECT_TRUE(decode.withdraw(dropped));
    EXPECT_FALSE(decode.withdraw(dropped)) << "a job is withdrawn only once";
    EXPECT_FALSE(decode.reprioritize(dropped, 100));
    EXPECT_FALSE(decode.withdraw(a)) << "a running job cannot be withdrawn";
    EXPECT_FALSE(decode.reprioritize(a, 100));

    // One slot frees; the waiters pass through it one after the other.
    releaseA.count_down();
    // Four starts are the two holders and two waiters; the withdrawn job must not be counted on.
    ASSERT_TRUE(recorder.waitStarted(4));
    releaseB.count_down();
    decode.waitForIdle();
    EXPECT_EQ(recorder.orderAfter(2), (std::vector<std::string>{"prefetch", "other"}));
    EXPECT_FALSE(decode.withdraw(prefetch)) << "a finished job cannot be withdrawn";
}

TEST(DecodeSlots, ReadAccessWaitsForASlotAndReturnsTheValue)
{
    DecodeSlots decode(fakeRemovable);
    Recorder recorder;
    std::latch releaseA{1}, releaseB{1};
    decode.submit("/disk/a", 100, heldJob(recorder, "A", releaseA));
    decode.submit("/disk/b", 100, heldJob(recorder, "B", releaseB));
    ASSERT_TRUE(recorder.waitStarted(2));

    std::atomic<bool> readDone{false};
    // withReadAccess blocks its caller until the read is done, so it needs a thread of its own
    // while the test goes on.
    std::thread reader([&] {
        const QString value = decode.withReadAccess("/disk/r", 0, [&] {
            recorder.enter("read");
            // The answer is carried out in the returned text, so one comparison checks both the
            // value and that the read ran with a slot.
            const bool onPool = DecodeSlots::isDecodeThread();
            recorder.leave();
            return onPool ? QStringLiteral("2023:07:14") : QStringLiteral("no slot held");
        });
        EXPECT_EQ(value, QStringLiteral("2023:07:14"));
        readDone = true;
    });
    // The read must be queued before the preview is submitted; otherwise the preview might go
    // first just by arriving first.
    ASSERT_TRUE(test::waitFor([&] { return decode.waitingCount() == 1; })) << "never came: the read waiting for a slot";
    EXPECT_FALSE(readDone) << "the read must wait while both slots are taken";
    // A preview arriving later still goes first: it asks with a higher priority.
    decode.submit("/disk/p", 100, quickJob(recorder, "preview"));
    releaseA.count_down();
    // B still holds its slot, so preview and read share A's in turn and the join returns after
    // both.
    reader.join();
    EXPECT_TRUE(readDone);
    EXPECT_EQ(recorder.orderAfter(2), (std::vector<std::string>{"preview", "read"}));
    releaseB.count_down();
    decode.waitForIdle();
    EXPECT_FALSE(DecodeSlots::isDecodeThread());
}

TEST(DecodeSlots, ReadAccessFromInsideAJobDoesNotDeadlockAtLimitOne)
{
    DecodeSlots decode(fakeRemovable);
    std::promise<int> result;
    decode.submit("/card/outer", 100, [&] {
        // The outer job holds the only slot a card file leaves. If the inner read queued for
        // another, neither could finish; instead it returns 7, and 7 * 6 gives 42.
        result.set_value(decode.withReadAccess("/card/inner", 0, [] { return 7; }) * 6);
    });
    std::future<int> value = result.get_future();
    ASSERT_EQ(value.wait_for(10s), std::future_status::ready) << "a read nested in a job waits for a second slot";
    EXPECT_EQ(value.get(), 42);
    EXPECT_EQ(decode.limit(), 1);

    // A nested read of a card file still lowers the limit.
    DecodeSlots other(fakeRemovable);
    // The outer read is on the internal disk, so only the inner path can bring the limit down to
    // 1.
    other.withReadAccess("/disk/outer", 0, [&] { return other.withReadAccess("/card/inner", 0, [] { return 1; }); });
    EXPECT_EQ(other.limit(), 1);
}

TEST(DecodeSlots, ExceptionFromReadReachesTheCallerAndFreesTheSlot)
{
    DecodeSlots decode(fakeRemovable);
    // The card path leaves a single slot, so one that was not given back would block the reads
    // that follow.
    EXPECT_THROW(decode.withReadAccess("/card/x", 0, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    decode.submit("/card/y", 0, [] { throw std::runtime_error("swallowed"); });
    EXPECT_EQ(decode.withReadAccess("/card/z", 0, [] { return 1; }), 1) << "the slot must have been given back";
}

// Many submitters, boosts and withdrawals at once: every job that was not withdrawn runs exactly
// once, a withdrawn one never, and never more than two hold a slot.
TEST(DecodeSlots, ConcurrentSubmitBoostAndWithdrawKeepTheBound)
{
    DecodeSlots decode(fakeRemovable);
    constexpr int submitters = 4, perSubmitter = 60;
    std::atomic<int> holding{0}, maxHolding{0};
    // Sized once at construction: atomics can be neither copied nor moved, so this vector could
    // not grow.
    std::vector<std::atomic<int>> runs(submitters * perSubmitter);
    std::vector<std::atomic<bool>> withdrawn(submitters * perSubmitter);
    auto hold = [&] {
        const int now = ++holding;
        int seen = maxHolding.load();
        // Raises the maximum without a lock. A failed exchange loads the current maximum into
        // `seen`, and the loop ends once that is at least `now`.
        while (now > seen && !maxHolding.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(50us);
        --holding;
    };
    auto work = [&](int id) {
        // `id` is copied because it is a parameter of `work` and is gone when the job runs.
        return [&, id] {
            hold();
            ++runs[id];
        };
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t) {
        threads.emplace_back([&, t] {
            // Fixed seeds repeat each thread's choices from run to run; how the threads interleave
            // still varies.
            std::mt19937 random(t);
            for (int i = 0; i < perSubmitter; ++i) {
                const int id = t * perSubmitter + i;
                auto job = decode.submit(QStringLiteral("/disk/%1").arg(id), int(random() % 101), work(id));
                if (random() % 4 == 0)
                    decode.reprioritize(job, 100);
                // Marked only if withdraw reports success; a job that had already started must
                // still count one run.
                if (random() % 5 == 0 && decode.withdraw(job))
                    withdrawn[id] = true;
                if (i % 10 == 0)  // blocking reads mixed in
                    decode.withReadAccess(QStringLiteral("/disk/r%1").arg(id), 0, hold);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Joined first, so no thread can submit more work after the pool was seen idle.
    decode.waitForIdle();
    EXPECT_LE(maxHolding.load(), 2);
    for (size_t id = 0; id < runs.size(); ++id)
        EXPECT_EQ(runs[id].load(), withdrawn[id] ? 0 : 1) << "job " << id;
}
