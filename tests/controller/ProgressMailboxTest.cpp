#include "controller/ProgressMailbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <thread>
#include <variant>

using namespace tavelin;

namespace {

SortProgress report(qint64 n)
{
    SortProgress p;
    p.phase = SortPhase::copying;
    p.completedFiles = n;
    p.totalFiles = 1'000'000;
    p.currentFilename = QStringLiteral("IMG_%1.JPG").arg(n);
    return p;
}

// What the owner's thread saw, in order: published reports (as their file count) and outcomes (-1).
struct Recorder {
    QList<qint64> seen;
    bool offThread = false;
    ProgressMailbox::Publish publish()
    {
        return [this](const SortProgress& p) {
            offThread |= QThread::currentThread() != qApp->thread();
            EXPECT_EQ(p, report(p.completedFiles)) << "published unchanged";
            seen.append(p.completedFiles);
        };
    }
};

void drain()
{
    QCoreApplication::sendPostedEvents();
}

}  // namespace

TEST(ProgressMailbox, BurstWhileTheOwnerIsBusyPublishesOnlyTheNewest)
{
    QObject owner;
    Recorder recorder;
    auto box = ProgressMailbox::create(&owner, recorder.publish());
    // The main thread is busy (joining) while the worker reports 10,000 times.
    std::thread worker([callback = box->callback()] {
        for (qint64 n = 1; n <= 10'000; ++n)
            callback(report(n));
    });
    worker.join();
    drain();
    EXPECT_EQ(recorder.seen, QList<qint64>{10'000});
    EXPECT_FALSE(recorder.offThread);

    box->post(report(10'001));
    box->post(report(10'002));
    drain();
    box->post(report(10'003));
    drain();
    drain();
    EXPECT_EQ(recorder.seen, (QList<qint64>{10'000, 10'002, 10'003}));
}

TEST(ProgressMailbox, ConcurrentReportsArriveInOrderAndTheLastBeforeTheOutcome)
{
    QObject owner;
    Recorder recorder;
    auto box = ProgressMailbox::create(&owner, recorder.publish());
    constexpr qint64 total = 20'000;
    QSemaphore outcomeApplied;
    std::thread worker([&, callback = box->callback()] {
        for (qint64 n = 1; n <= total; ++n)
            callback(report(n));
        // The outcome travels on its own queued call, as a run's result does.
        QMetaObject::invokeMethod(&owner, [&] {
            box->close();
            recorder.seen.append(-1);
            outcomeApplied.release();
        }, Qt::QueuedConnection);
        outcomeApplied.acquire();
        outcomeApplied.release();
        callback(report(total + 1));  // a straggler after the outcome
    });
    // The owner keeps serving its queue while the worker reports.
    while (!outcomeApplied.tryAcquire())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    outcomeApplied.release();
    worker.join();
    drain();

    ASSERT_GE(recorder.seen.size(), 2);
    EXPECT_EQ(recorder.seen.last(), -1) << "nothing is published after the outcome";
    EXPECT_EQ(recorder.seen[recorder.seen.size() - 2], total) << "the last report comes right before the outcome";
    for (qsizetype i = 1; i + 1 < recorder.seen.size(); ++i)
        ASSERT_LT(recorder.seen[i - 1], recorder.seen[i]) << "in the order reported";
    EXPECT_FALSE(recorder.offThread);
}

TEST(ProgressMailbox, NothingReachesAnOwnerThatIsGone)
{
    Recorder recorder;
    auto* owner = new QObject;
    auto box = ProgressMailbox::create(owner, recorder.publish());
    box->post(report(1));
    delete owner;
    drain();
    box->post(report(2));
    box->close();
    drain();
    EXPECT_TRUE(recorder.seen.isEmpty());

    QObject living;
    auto closed = ProgressMailbox::create(&living, recorder.publish());
    closed->close();
    closed->post(report(3));
    drain();
    EXPECT_TRUE(recorder.seen.isEmpty());
}

// A paced mailbox holds a burst's reports back between its posts: the newest must still arrive by
// itself when the worker goes quiet (a long file after many small ones), in order, and nothing
// after the outcome.
TEST(ProgressMailbox, APacedMailboxStillPublishesTheNewestReportWhenTheWorkerGoesQuiet)
{
    QObject owner;
    Recorder recorder;
    auto box = ProgressMailbox::create(&owner, recorder.publish(), std::chrono::milliseconds(16));
    for (const auto& [first, last] : {std::pair<qint64, qint64>{1, 5'000}, {5'001, 5'001}, {5'002, 9'000}}) {
        std::thread worker([first = first, last = last, callback = box->callback()] {
            for (qint64 n = first; n <= last; ++n)
                callback(report(n));
        });
        worker.join();
        // No further report comes: the newest one is published all the same.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && (recorder.seen.isEmpty() || recorder.seen.last() != last))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(recorder.seen.isEmpty());
        ASSERT_EQ(recorder.seen.last(), last);
    }
    for (qsizetype i = 1; i < recorder.seen.size(); ++i)
        ASSERT_LT(recorder.seen[i - 1], recorder.seen[i]) << "in the order reported";

    box->post(report(9'001));
    box->close();  // the waiting report goes before the outcome, once
    recorder.seen.append(-1);
    box->post(report(9'002));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    drain();
    ASSERT_GE(recorder.seen.size(), 2);
    EXPECT_EQ(recorder.seen.mid(recorder.seen.size() - 2), (QList<qint64>{9'001, -1}));
    EXPECT_FALSE(recorder.offThread);
}
