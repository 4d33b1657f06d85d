#pragma once

// The timeline's strip without its thumb: the track and one rounded bar per run of equal decided
// entries, repainted when the entries, the appearance or the size change (never animated). One
// shape per run keeps a review of tens of thousands of motifs cheap to draw.

#include <QByteArray>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

class DecisionTimelineCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray timeline READ timeline WRITE setTimeline NOTIFY timelineChanged)
    Q_PROPERTY(int count READ count NOTIFY timelineChanged)

public:
    explicit DecisionTimelineCanvas(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QByteArray timeline() const { return m_timeline; }
    void setTimeline(const QByteArray& timeline);
    int count() const { return int(m_timeline.size()); }

    Q_INVOKABLE static double thumbPosition(qlonglong index, qlonglong count, double width);
    Q_INVOKABLE static QString tooltipText(const QByteArray& timeline, qlonglong index);

signals:
    void timelineChanged();

private:
    QByteArray m_timeline;
};

}  // namespace tavelin
