#pragma once

#include "photo/PhotoModel.h"

#include <QObject>
#include <QString>

namespace tavelin {

// The overlay record as QML reads it: the overlay needs the decision (its colour, symbol and
// direction) and the finished title; the record's scope and file count are already in that title.
class DecisionFeedbackValue {
    Q_GADGET
    Q_PROPERTY(int decision READ decision CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
public:
    DecisionFeedbackValue() = default;
    explicit DecisionFeedbackValue(DecisionFeedback value) : m_value(std::move(value)) {}
    // A TavelinViewModel::Decision value: Keep … Delete share the core's numbers.
    int decision() const { return int(m_value.decision); }
    QString title() const { return m_value.title(); }

private:
    DecisionFeedback m_value;
};

}  // namespace tavelin
