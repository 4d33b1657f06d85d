/*
 * Paints a rounded track and, over it, one coloured bar per run of decided entries, from a byte
 * array with one entry per motif. New bytes, a resize or a changed appearance only schedule a
 * repaint; paint() then works out every position and colour afresh from the stored bytes and the
 * current size. Positions come from DecisionTimelineLayout, as do the thumb position and tooltip
 * offered to QML, so thumb and bars agree.
 */
#include "ui/review/DecisionTimelineCanvas.h"

#include "controller/ReviewRules.h"
#include "platform/AssignIfChanged.h"
#include "ui/design/Appearance.h"
#include "ui/design/TavelinTheme.h"
#include "ui/design/Vocabulary.h"
#include "ui/review/DecisionTimelineLayout.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavelin {

namespace Layout = DecisionTimelineLayout;

DecisionTimelineCanvas::DecisionTimelineCanvas(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(Appearance::instance(), &Appearance::changed, this, [this] { update(); });
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void DecisionTimelineCanvas::setTimeline(const QByteArray& timeline)
{
    // Equal bytes stop here, so a binding that delivers the same timeline again causes neither a
    // signal nor a repaint.
    if (!assignIfChanged(m_timeline, timeline))
        return;
    emit timelineChanged();
    update();
}

double DecisionTimelineCanvas::thumbPosition(qint64 index, qint64 count, double width)
{
    return Layout::thumbPosition(index, count, width);
}

QString DecisionTimelineCanvas::tooltipText(const QByteArray& timeline, qint64 index)
{
    return Layout::tooltipText(timeline, index);
}

void DecisionTimelineCanvas::paint(QPainter* painter)
{
    const double w = width();
    const double y = (height() - 8) / 2;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // The radius of 4 is half the bar's height of 8, which makes the ends half circles; a reversed
    // range is drawn with width 0.
    const auto bar = [&](double from, double to, const QColor& color) {
        QPainterPath path;
        path.addRoundedRect(QRectF(from, y, std::max(0.0, to - from), 8), 4, 4);
        painter->fillPath(path, color);
    };
    const Layout::Range track = Layout::trackBounds(w);
    Appearance* appearance = Appearance::instance();
    bar(track.lower, track.upper, Appearance::faded(appearance->secondary(), appearance->dark() ? 0.22 : 0.15));
    const qsizetype count = m_timeline.size();
    for (const Layout::Run& run : Layout::decidedRuns(m_timeline)) {
        // A run reaches from the left edge of its first segment to the right edge of its last.
        // With 4 motifs at width 95 the track is 7.5 to 87.5, so a run over indices 1 to 2 covers
        // 27.5 to 67.5.
        const double from = Layout::segmentBounds(run.first, count, w).lower;
        const double to = Layout::segmentBounds(run.last, count, w).upper;
        const QColor color = Vocabulary::decision(ReviewRules::timelineDecision(run.entry)).color;
        bar(from, to, Appearance::faded(color, 0.76));
    }
}

}  // namespace tavelin
