/*
 * Cuts an index range into blocks of 2048, runs them on the global pool while the caller waits,
 * and keeps one exception slot per block.
 */
#include "session/ParallelSlices.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <exception>
#include <numeric>
#include <vector>

namespace tavelin {

void forSlices(qsizetype count, const std::function<void(qsizetype, qsizetype)>& work)
{
    constexpr qsizetype sliceSize = 2048;
    const qsizetype slices = (count + sliceSize - 1) / sliceSize;
    if (slices <= 1) {
        work(0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<size_t>(slices));
    QList<qsizetype> indices(slices);
    std::iota(indices.begin(), indices.end(), 0);
    // blockingMap returns after the slices have ended, so the references captured here stay valid
    // and errors is complete when it is read below.
    QtConcurrent::blockingMap(QThreadPool::globalInstance(), indices, [&](qsizetype slice) {
        try {
            work(slice * sliceSize, std::min(count, (slice + 1) * sliceSize));
        } catch (...) {
            errors[size_t(slice)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

}  // namespace tavelin
