/*
 * Builds the session's record map for the start and the end of a run, and copies it into the hash
 * used for execution.
 */
#include "controller/RunRecords.h"

namespace tavelin::RunRecords {

SessionRecords withPendingPlan(SessionRecords records, const SortExecutionPlan& plan)
{
    for (const PlannedAction& action : plan.actions) {
        if (action.shouldSkip)
            continue;
        // A fresh record, so no field from an earlier attempt at this file carries over.
        ExecutionRecord pending;
        pending.sourcePath = action.item.sourceURL;
        pending.destinationPath = action.destinationURL;
        pending.status = ExecutionActionStatus::pending;
        records.insert(pending.sourcePath, pending);
    }
    return records;
}

SessionRecords withResult(SessionRecords records, const QList<ExecutionRecord>& resultRecords)
{
    for (const ExecutionRecord& record : resultRecords)
        records.insert(record.sourcePath, record);
    return records;
}

ExecutionRecords forExecution(const SessionRecords& records)
{
    ExecutionRecords hash;
    // Sized up front so that copying a large map doesn't rehash again and again.
    hash.reserve(records.size());
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        hash.insert(it.key(), it.value());
    return hash;
}

}  // namespace tavelin::RunRecords
