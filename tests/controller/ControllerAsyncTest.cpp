// How a finished future reaches the view model: exactly once, as a posted event, only while the
// receiver lives; also when the future is finished at the very moment it is handed over.
#include "controller/ControllerAsync.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFutureInterface>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace tavelin;
using namespace tavelin::test;

namespace {

// A promise that can be finished in the two halves a worker thread goes through: first the
// future becomes finished, then what was attached to it runs. Another thread may hand the future
// over between the two.
class TwoStepPromise : public QFutureInterface<int> {
public:
    TwoStepPromise() { reportStarted(); }
    void markFinished() { QFutureInterfaceBase::reportFinished(); }
    void runAttached() { runContinuation(); }
    void finishWith(int value)
    {
        reportResult(value);
        reportFinished();
    }
};

struct Delivery {
    int count = 0;
    std::optional<int> value;
    bool failed = false;
};

auto recordInto(std::shared_ptr<Delivery> delivery)
{
    return [delivery](QFuture<int> finished) {
        ++delivery->count;
        try {
            delivery->value = finished.result();
        } catch (const std::exception&) {
            delivery->failed = true;
        }
    };
}

// Every delivery posted before this returns has been made: a later one to a fresh receiver
// arrives after them.
[[nodiscard]] bool earlierDeliveriesMade()
{
    QObject marker;
    auto arrived = std::make_shared<Delivery>();
    deliverQueued(QtFuture::makeReadyFuture(0), &marker, recordInto(arrived));
    return waitFor([&] { return arrived->count == 1; });
}

}  // namespace

TEST(ControllerAsync, DeliversAFinishedFutureOnceAsAPostedEvent)
{
    struct Case {
        const char* name;
        std::function<void(TwoStepPromise&)> before;  // before the hand-over
        std::function<void(TwoStepPromise&)> after;   // after it
    };
    const Case cases[] = {
        {"finished before the hand-over", [](TwoStepPromise& p) { p.finishWith(7); }, [](TwoStepPromise&) {}},
        {"finished while it is handed over",
         [](TwoStepPromise& p) {
             p.reportResult(7);
             p.markFinished();
         },
         [](TwoStepPromise& p) { p.runAttached(); }},
        {"finished after the hand-over", [](TwoStepPromise&) {}, [](TwoStepPromise& p) { p.finishWith(7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject receiver;
        TwoStepPromise promise;
        auto delivery = std::make_shared<Delivery>();
        c.before(promise);
        deliverQueued(promise.future(), &receiver, recordInto(delivery));
        c.after(promise);
        EXPECT_EQ(delivery->count, 0) << "delivered inline, not as a posted event";
        ASSERT_TRUE(waitFor([&] { return delivery->count > 0; })) << "never came: the delivery";
        ASSERT_TRUE(earlierDeliveriesMade()) << "never came: the marker delivery";
        EXPECT_EQ(delivery->count, 1);
        EXPECT_EQ(delivery->value, 7);
    }
}

TEST(ControllerAsync, DeliversAFailureButNotACancellationNorToAGoneReceiver)
{
    struct Case {
        const char* name;
        std::function<void(TwoStepPromise&)> finish;
        bool receiverGone;
        int deliveries;
        bool failed;
    };
    const Case cases[] = {
        {"failed",
         [](TwoStepPromise& p) {
             p.reportException(std::make_exception_ptr(std::runtime_error("disk gone")));
             p.reportFinished();
         },
         false, 1, true},
        {"cancelled without a failure",
         [](TwoStepPromise& p) {
             p.cancel();
             p.reportFinished();
         },
         false, 0, false},
        {"receiver destroyed before the end", [](TwoStepPromise& p) { p.finishWith(7); }, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = std::make_unique<QObject>();
        TwoStepPromise promise;
        auto delivery = std::make_shared<Delivery>();
        deliverQueued(promise.future(), receiver.get(), recordInto(delivery));
        if (c.receiverGone)
            receiver.reset();
        c.finish(promise);
        ASSERT_TRUE(earlierDeliveriesMade()) << "never came: the marker delivery";
        EXPECT_EQ(delivery->count, c.deliveries);
        EXPECT_EQ(delivery->failed, c.failed);
    }
}
