#pragma once

// The session's execution records around a run, as pure functions: the view model captures the
// records on the main thread, a worker builds the new map, and the main thread only swaps it in.
// A run of 100,000 files thus never spends the main thread on its bookkeeping. The maps are taken
// by value: the captured copy shares its data, and the copy the change needs is made on the worker.
// (The replaced map is best released on a worker too: its last owner frees every entry.)

#include "execution/ResumableSortExecutor.h"
#include "photo/PhotoModel.h"

#include <QMap>
#include <QString>

namespace tavelin::RunRecords {

using SessionRecords = QMap<QString, ExecutionRecord>;  // the session's map, by source path

// The records before the first file is touched: every action still to do gets a pending record
// for its planned destination, replacing what was kept for that file; actions the run will only
// re-verify keep their stored record.
SessionRecords withPendingPlan(SessionRecords records, const SortExecutionPlan& plan);

// The records after a run: the result's records stored in order (a later one for the same file
// replaces an earlier one).
SessionRecords withResult(SessionRecords records, const QList<ExecutionRecord>& resultRecords);

// The session's records in the form the plan and the storage estimate take.
ExecutionRecords forExecution(const SessionRecords& records);

}  // namespace tavelin::RunRecords
