pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tavelin

// The numbered steps of the flow: done steps carry a check mark, the current one its number on
// indigo, steps ahead their number on grey; connectors share the width left over.
RowLayout {
    id: indicator

    property int current: 0
    property var steps: []

    spacing: 0

    Repeater {
        model: indicator.steps.length

        delegate: RowLayout {
            id: step

            required property int index
            readonly property var presentation: FlowSteps.stepState(index, indicator.current)
            readonly property bool done: presentation.state === "done"
            readonly property bool isCurrent: presentation.state === "current"
            readonly property bool last: index === indicator.steps.length - 1

            spacing: 0
            Layout.fillWidth: !last

            RowLayout {
                spacing: 8

                Rectangle {
                    objectName: "steps.badge." + step.index
                    implicitWidth: 20
                    implicitHeight: 20
                    radius: 10
                    color: step.done || step.isCurrent ? TavelinTheme.indigo
                                                       : Appearance.faded(Appearance.secondary, 0.13)

                    SymbolIcon {
                        anchors.centerIn: parent
                        visible: step.done
                        name: "checkmark"
                        size: 8
                        weight: "black"
                        color: "white"
                        Accessible.ignored: false
                        Accessible.role: Accessible.Graphic
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: !step.done
                        text: String(step.index + 1)
                        textFormat: Text.PlainText
                        color: step.isCurrent ? "white" : Appearance.secondary
                        font.pixelSize: 9
                        font.weight: Font.Bold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Text {
                    objectName: "steps.title." + step.index
                    text: String(indicator.steps[step.index])
                    textFormat: Text.PlainText
                    color: step.isCurrent ? Appearance.primary : Appearance.secondary
                    font.pixelSize: Typography.caption
                    font.weight: step.isCurrent ? Font.DemiBold : Font.Normal
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Rectangle {
                objectName: "steps.connector." + step.index
                visible: !step.last
                implicitHeight: 1
                implicitWidth: 24
                Layout.fillWidth: true
                Layout.leftMargin: 11
                Layout.rightMargin: 11
                color: step.presentation.connectorLit ? Appearance.faded(TavelinTheme.indigo, 0.65)
                                                      : Appearance.faded(Appearance.secondary, 0.15)
            }
        }
    }
}
