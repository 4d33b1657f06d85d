/*
 * Checks how a call from a worker thread is served on the owner's thread and how the blocked
 * worker is released: by an answer, an error, a dropped answer, a general cancel or the owner's
 * destruction. Each test lets a Worker make one call, keeps or answers the Answer on the test
 * thread, which owns the owner, and reads the Worker's outcome once it has ended.
 */
#include "controller/MainThreadHops.h"

#include "execution/ResumableSortError.h"
#include "platform/DurableIO.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace tavelin;

namespace {

enum class Outcome { none, success, posix, cancelled };

// A worker thread making one call; its outcome is read once it has ended.
struct Worker {
    std::atomic<Outcome> outcome{Outcome::none};
    std::atomic<bool> ended{false};
    // Declared last, so that both atomics are initialised before the thread starts and writes to
    // them.
    std::thread thread;

    Worker(std::shared_ptr<MainThreadHops> hops, MainThreadHops::Request request)
        : thread([this, hops, request = std::move(request)] {
              // Only these two exception types are expected; another one would leave the thread
              // function and terminate the process.
              try {
                  hops->call(request);
                  outcome = Outcome::success;
              } catch (const PosixError&) {
                  outcome = Outcome::posix;
              } catch (const OperationCancelled&) {
                  outcome = Outcome::cancelled;
              }
              // Set after the outcome, so a test that sees ended as true also reads the final
              // outcome.
              ended = true;
          })
    {
    }
    ~Worker() { thread.join(); }
};

}  // namespace

TEST(MainThreadHops, AnswersReachTheWaitingWorker)
{
    QObject owner;
    auto hops = MainThreadHops::create(&owner);

    struct Case {
        const char* name;
        std::function<void(MainThreadHops::Answer)> reply;
        Outcome expected;
    };
    // Lives outside the loop because the queued lambda below uses it by reference after the reply
    // has returned.
    MainThreadHops::Answer kept;  // answered later, from another turn of the owner's loop
    const Case cases[] = {
        {"success", [](MainThreadHops::Answer a) { a(nullptr); }, Outcome::success},
        {"error", [](MainThreadHops::Answer a) { a(std::make_exception_ptr(PosixError(ENOSPC, "/s/x.events.jsonl"))); },
         Outcome::posix},
        {"answer dropped unanswered", [](MainThreadHops::Answer) {}, Outcome::cancelled},
        {"answered later", [&](MainThreadHops::Answer a) {
             kept = a;
             QMetaObject::invokeMethod(&owner, [&] { kept(nullptr); kept = nullptr; }, Qt::QueuedConnection);
         }, Outcome::success},
    };
    for (const Case& c : cases) {
        // Declared before the worker, whose destructor joins the thread at the end of each round,
        // so the flag outlives the request that writes it.
        std::atomic<bool> ranOnOwner{false};
        Worker worker(hops, [&](MainThreadHops::Answer a) {
            ranOnOwner = QThread::currentThread() == owner.thread();
            c.reply(std::move(a));
        });
        ASSERT_EVENTUALLY_WITHIN(worker.ended, 20000);
        EXPECT_EQ(worker.outcome, c.expected) << c.name;
        EXPECT_TRUE(ranOnOwner) << c.name;
    }
    // A call from the owner's own thread has to throw at once, even though its request would
    // answer immediately.
    EXPECT_THROW(hops->call([](MainThreadHops::Answer a) { a(nullptr); }), std::logic_error)
        << "the owner's thread would wait for itself";
}

TEST(MainThreadHops, CancellingReleasesWaitingWorkersAndRefusesLaterCalls)
{
    QObject owner;
    auto hops = MainThreadHops::create(&owner);
    // Holding the answer matters: dropping it would cancel the call by itself, as the first test
    // shows, and hide whether cancelAll released the worker.
    MainThreadHops::Answer held;  // a store reply that never comes before the quit
    std::atomic<bool> requested{false};
    {
        Worker worker(hops, [&](MainThreadHops::Answer a) {
            held = std::move(a);
            requested = true;
        });
        ASSERT_EVENTUALLY_WITHIN(requested, 20000);
        hops->cancelAll();  // the quit: nobody will serve the hop any more
        ASSERT_EVENTUALLY_WITHIN(worker.ended, 20000);
        EXPECT_EQ(worker.outcome, Outcome::cancelled);
    }
    held(nullptr);  // the late reply changes nothing
    held = nullptr;

    bool ran = false;
    Worker late(hops, [&](MainThreadHops::Answer a) { ran = true; a(nullptr); });
    ASSERT_EVENTUALLY_WITHIN(late.ended, 20000);
    EXPECT_EQ(late.outcome, Outcome::cancelled);
    // Runs whatever the refused call might still have posted to this thread, so that a request
    // that slipped through would set ran before the check.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

TEST(MainThreadHops, AnOwnerThatGoesReleasesItsWorkers)
{
    // With served true the worker already waits for a reply when the owner is deleted; with false
    // the test deletes the owner without waiting for the request to run.
    for (const bool served : {false, true}) {
        auto* owner = new QObject;
        auto hops = MainThreadHops::create(owner);
        MainThreadHops::Answer held;
        std::atomic<bool> requested{false};
        Worker worker(hops, [&](MainThreadHops::Answer a) {
            held = std::move(a);
            requested = true;
        });
        if (served)  // the request ran and waits for a reply
            ASSERT_EVENTUALLY_WITHIN(requested, 20000);
        else  // the request is still queued when the owner goes
            ASSERT_EVENTUALLY_WITHIN(!worker.ended && hops.use_count() >= 1, 20000);
        delete owner;
        ASSERT_EVENTUALLY_WITHIN(worker.ended, 20000);
        EXPECT_EQ(worker.outcome, Outcome::cancelled) << (served ? "served" : "queued");
        // Dropped only after the worker has ended, so the release seen above comes from the
        // owner's destruction and not from a lost answer.
        held = nullptr;
    }
}
