#pragma once

#include <QtGlobal>

#include <functional>

namespace tavelin {

// Runs work(begin, end) over [0, count) in slices on the global thread pool (directly when the
// count is small): how a large session decodes its photos and journal lines. The first failure in
// slice order is rethrown after all slices ended, so the error a caller sees does not depend on
// timing.
void forSlices(qsizetype count, const std::function<void(qsizetype begin, qsizetype end)>& work);

}  // namespace tavelin
