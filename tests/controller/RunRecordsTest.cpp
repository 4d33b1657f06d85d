/*
 * Checks how a run's per-file records, keyed by source path, change over one run. A plan's files
 * are first marked pending with withPendingPlan, the run's result is then merged in with
 * withResult, and forExecution turns the map into the hash an execution looks files up in. The
 * first two are expected to return a new map and leave the one passed in as it was, so the tests
 * compare both the returned map and the input.
 */
#include "controller/RunRecords.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

using namespace tavelin;

namespace {

// Takes the status before the destination, unlike ExecutionRecord itself, so that the optional
// fields can be left off at the end.
ExecutionRecord rec(const QString& source, ExecutionActionStatus status, std::optional<QString> destination = std::nullopt,
                    qint64 size = 0, std::optional<QString> error = std::nullopt)
{
    return ExecutionRecord{source, std::move(destination), status, size, std::move(error)};
}

// Sets only the fields these tests vary. The id is the source path, so two actions on one file
// would share an id.
PlannedAction action(const QString& source, const QString& destination, bool shouldSkip)
{
    PlannedAction a;
    a.id = source;
    a.item.sourceURL = source;
    a.destinationURL = destination;
    a.shouldSkip = shouldSkip;
    return a;
}

}  // namespace

// One file for each way a record can meet the plan: a.jpg is skipped and keeps its completed
// record with size 10, b.jpg loses its error and takes the new destination "b 2.jpg", c.jpg loses
// its message, d.jpg is new, and unplanned.jpg stays untouched.
TEST(RunRecords, PendingPlanReplacesAllButReverifiedFiles)
{
    const RunRecords::SessionRecords before{
        {"/p/a.jpg", rec("/p/a.jpg", ExecutionActionStatus::completed, "/r/JPEG/a.jpg", 10)},
        {"/p/b.jpg", rec("/p/b.jpg", ExecutionActionStatus::failed, "/r/JPEG/b.jpg", 0, "b.jpg: kaputt")},
        {"/p/c.jpg", rec("/p/c.jpg", ExecutionActionStatus::pending, std::nullopt, 0, "ausstehend")},
        {"/p/unplanned.jpg", rec("/p/unplanned.jpg", ExecutionActionStatus::completed, "/r/x.jpg", 5)},
    };
    SortExecutionPlan plan;
    plan.actions = {action("/p/a.jpg", "/r/JPEG/a.jpg", true),  // done before: only re-verified
                    action("/p/b.jpg", "/r/JPEG/b 2.jpg", false),
                    action("/p/c.jpg", "/r/JPEG/c.jpg", false),
                    action("/p/d.jpg", "/r/RAW/d.cr3", false)};

    const RunRecords::SessionRecords snapshot = before;  // what the main thread keeps meanwhile
    RunRecords::SessionRecords after;
    // The map is built on another thread, as a caller may do. The join must come before `after` is
    // read, since nothing else orders the two threads.
    std::thread worker([&] { after = RunRecords::withPendingPlan(before, plan); });
    worker.join();

    const RunRecords::SessionRecords expected{
        {"/p/a.jpg", rec("/p/a.jpg", ExecutionActionStatus::completed, "/r/JPEG/a.jpg", 10)},
        {"/p/b.jpg", rec("/p/b.jpg", ExecutionActionStatus::pending, "/r/JPEG/b 2.jpg")},
        {"/p/c.jpg", rec("/p/c.jpg", ExecutionActionStatus::pending, "/r/JPEG/c.jpg")},
        {"/p/d.jpg", rec("/p/d.jpg", ExecutionActionStatus::pending, "/r/RAW/d.cr3")},
        {"/p/unplanned.jpg", rec("/p/unplanned.jpg", ExecutionActionStatus::completed, "/r/x.jpg", 5)},
    };
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(after.value("/p/c.jpg").errorMessage.has_value()) << "a pending plan record carries no message";
    EXPECT_EQ(before, snapshot) << "the captured map is never changed";
    // A plan without actions resets nothing: even the failed b.jpg keeps its error.
    EXPECT_EQ(RunRecords::withPendingPlan(before, SortExecutionPlan{}), before);
}

TEST(RunRecords, ResultRecordsAreStoredInOrder)
{
    const RunRecords::SessionRecords before{
        {"/p/a.jpg", rec("/p/a.jpg", ExecutionActionStatus::pending, "/r/a.jpg")},
        {"/p/b.jpg", rec("/p/b.jpg", ExecutionActionStatus::pending, "/r/b.jpg")},
    };
    const QList<ExecutionRecord> result{
        rec("/p/a.jpg", ExecutionActionStatus::failed, "/r/a.jpg", 0, "a.jpg: weg"),
        rec("/p/c.jpg", ExecutionActionStatus::skipped, "/r/c.jpg", 7),
        rec("/p/a.jpg", ExecutionActionStatus::completed, "/r/a.jpg", 3),  // a later record of the same file wins
    };
    const RunRecords::SessionRecords after = RunRecords::withResult(before, result);
    const RunRecords::SessionRecords expected{
        {"/p/a.jpg", rec("/p/a.jpg", ExecutionActionStatus::completed, "/r/a.jpg", 3)},
        {"/p/b.jpg", rec("/p/b.jpg", ExecutionActionStatus::pending, "/r/b.jpg")},
        {"/p/c.jpg", rec("/p/c.jpg", ExecutionActionStatus::skipped, "/r/c.jpg", 7)},
    };
    EXPECT_EQ(after, expected);
    EXPECT_EQ(before.value("/p/a.jpg").status, ExecutionActionStatus::pending);

    // value() gives a default record for a missing key, which cannot equal one with a source path.
    // Together with the equal sizes, the loop therefore proves that the hash holds exactly the
    // map's entries.
    const ExecutionRecords hash = RunRecords::forExecution(after);
    ASSERT_EQ(hash.size(), after.size());
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        EXPECT_EQ(hash.value(it.key()), it.value()) << it.key().toStdString();
}
