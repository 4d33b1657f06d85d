/*
 * Turns a strip width and a motif index into x positions, and the timeline's bytes into runs and a
 * tooltip. Segments and thumb positions divide the same track into equal parts, so the thumb's
 * centre falls in the middle of its motif's segment. Empty timelines and widths of zero or less
 * are answered before any division or clamping.
 */
#include "ui/review/DecisionTimelineLayout.h"

#include "controller/ReviewRules.h"
#include "ui/design/Vocabulary.h"

#include <algorithm>

namespace tavelin::DecisionTimelineLayout {

namespace {
// `count` must be at least 1: with 0 the upper bound would be -1, below the lower one, which
// std::clamp does not permit. The callers deal with an empty timeline first.
qsizetype clampIndex(qsizetype index, qsizetype count)
{
    return std::clamp<qsizetype>(index, 0, count - 1);
}
}  // namespace

Range trackBounds(double width)
{
    if (width <= 0)
        return {};
    // On a strip narrower than the thumb both ends meet in the middle instead of crossing: width
    // 10 gives the range 5 to 5.
    const double inset = std::min(width / 2, thumbDiameter / 2);
    return {inset, std::max(inset, width - inset)};
}

Range segmentBounds(qsizetype index, qsizetype count, double width)
{
    if (width <= 0)
        return {};
    const Range track = trackBounds(width);
    if (count <= 0)
        return track;
    const qsizetype at = clampIndex(index, count);
    const double length = (track.upper - track.lower) / double(count);
    const double start = track.lower + double(at) * length;
    // The last segment takes the track's own end, so rounding in the sum cannot leave a gap there.
    return {start, at == count - 1 ? track.upper : start + length};
}

double thumbPosition(qsizetype index, qsizetype count, double width)
{
    if (width <= 0)
        return 0;
    if (count <= 0)
        return width / 2;
    const Range track = trackBounds(width);
    const double length = (track.upper - track.lower) / double(count);
    // Index 1 of 4 at width 95 gives 7.5 + 1.5 * 20 = 37.5.
    return track.lower + (double(clampIndex(index, count)) + 0.5) * length;
}

QList<Run> decidedRuns(const QByteArray& timeline)
{
    QList<Run> runs;
    const qsizetype count = timeline.size();
    qsizetype start = 0;
    // The loop goes one step past the last byte so that the final run is closed too; `at < count`
    // must be tested before the byte is read. The bytes 0 1 1 0 3 give the runs 1 to 2 and 4 to 4.
    // An empty timeline never enters the loop.
    for (qsizetype at = 1; at <= count; ++at) {
        if (at < count && timeline[at] == timeline[start])
            continue;
        if (timeline[start] != 0)
            runs.append(Run{start, at - 1, timeline[start]});
        start = at;
    }
    return runs;
}

QString tooltipText(const QByteArray& timeline, qsizetype index)
{
    if (timeline.isEmpty())
        return QStringLiteral("Keine Motive");
    const qsizetype at = clampIndex(index, timeline.size());
    const QString& label = Vocabulary::decision(ReviewRules::timelineDecision(timeline[at])).label;
    return QStringLiteral("Motiv %1 von %2 · %3").arg(QString::number(at + 1), QString::number(timeline.size()), label);
}

}  // namespace tavelin::DecisionTimelineLayout
