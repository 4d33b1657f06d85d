/*
 * Sorts a step of a flow into done, current or ahead by comparing indexes, and hands the same
 * answer to QML as a map with a string state.
 */
#include "ui/design/FlowSteps.h"

namespace tavelin {

StepPresentation stepState(int index, int current)
{
    const StepState state = index < current    ? StepState::done
                            : index == current ? StepState::current
                                               : StepState::ahead;
    return {state, index < current};
}

QVariantMap FlowSteps::stepState(int index, int current) const
{
    const StepPresentation step = tavelin::stepState(index, current);
    // Indexed by the enum's value, so the order must follow StepState's.
    static const QString names[] = {QStringLiteral("done"), QStringLiteral("current"),
                                    QStringLiteral("ahead")};
    return {{QStringLiteral("state"), names[int(step.state)]},
            {QStringLiteral("connectorLit"), step.connectorLit}};
}

}  // namespace tavelin
