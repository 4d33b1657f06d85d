#pragma once

// The timeline strip's arithmetic on widths and indices: the track inset by half the thumb, equal
// segments per motif, the thumb's centre, and the runs of equal entries the strip draws as one bar
// each. Pure functions, no state.

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavelin::DecisionTimelineLayout {

inline constexpr double thumbDiameter = 15;

struct Range {
    double lower = 0;
    double upper = 0;
    bool operator==(const Range&) const = default;
};

// One maximal stretch of equal entries: [first, last], `entry` 0 open, 1 keep, 2 maybe, 3 delete.
struct Run {
    qsizetype first = 0;
    qsizetype last = 0;
    char entry = 0;
    bool operator==(const Run&) const = default;
};

Range trackBounds(double width);
Range segmentBounds(qsizetype index, qsizetype count, double width);
double thumbPosition(qsizetype index, qsizetype count, double width);
// The decided runs only (open runs draw nothing), in order; one pass over the bytes.
QList<Run> decidedRuns(const QByteArray& timeline);
// "Keine Motive", or "Motiv i von n · <label>" for the clamped index.
QString tooltipText(const QByteArray& timeline, qsizetype index);

}  // namespace tavelin::DecisionTimelineLayout
