#pragma once

#include "photo/PhotoModel.h"

#include <QObject>
#include <QString>
#include <QUuid>

namespace tavelin {

// The overlay record as QML reads it.
class DecisionFeedbackValue {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(int decision READ decision CONSTANT)
    Q_PROPERTY(QString scopeTitle READ scopeTitle CONSTANT)
    Q_PROPERTY(qlonglong fileCount READ fileCount CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
public:
    DecisionFeedbackValue() = default;
    explicit DecisionFeedbackValue(DecisionFeedback value) : m_value(std::move(value)) {}
    QString id() const { return m_value.id.toString(QUuid::WithoutBraces); }
    int decision() const { return int(m_value.decision); }
    QString scopeTitle() const { return m_value.scopeTitle; }
    qint64 fileCount() const { return m_value.fileCount; }
    QString title() const { return m_value.title(); }
    const DecisionFeedback& value() const { return m_value; }

private:
    DecisionFeedback m_value;
};

}  // namespace tavelin
