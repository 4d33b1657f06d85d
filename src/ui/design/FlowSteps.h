#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavelin {

enum class StepState { done, current, ahead };

struct StepPresentation {
    StepState state = StepState::ahead;
    // Whether the connector after this step leads from a done step (it is drawn lit).
    bool connectorLit = false;
};

// Step i of the flow against the current index: before it done, at it current, after it ahead.
StepPresentation stepState(int index, int current);

// QML's view: stepState(i, current) → { state: "done" | "current" | "ahead", connectorLit }.
class FlowSteps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantMap stepState(int index, int current) const;
};

}  // namespace tavelin
