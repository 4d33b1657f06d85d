pragma ComponentBehavior: Bound

import QtQuick
import Tavelin

// The three decisions and undo, as buttons for the mouse; the arrow keys do the same through the
// view model's key monitor. While the preview is not ready or a decision is being saved the whole
// dock waits, drawn faded.
Item {
    id: dock

    property var viewModel
    property int currentDecision: TavelinViewModel.Undecided
    property bool accepting: true

    implicitWidth: row.implicitWidth + 2 * 9
    implicitHeight: row.implicitHeight + 2 * 9
    enabled: accepting
    opacity: accepting ? 1 : 0.55
    Behavior on opacity {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: Motion.easeInOut }
    }

    StudioShadow {
        cornerRadius: 22
        shadowRadius: 26
        shadowColor: Qt.rgba(0, 0, 0, 0.3)
        offsetY: 12
    }
    StudioSurface {
        anchors.fill: parent
        radius: 22
        color: Appearance.materialRegular
        strokeWidth: 1
        strokeGradient: [Qt.rgba(1, 1, 1, 0.2), Qt.rgba(1, 1, 1, 0.05)]
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Repeater {
            model: DockTexts.decisions
            DockButton {
                required property int modelData
                objectName: "review.dock." + Vocabulary.decision(modelData).name
                decision: modelData
                selected: dock.currentDecision === modelData
                onClicked: dock.viewModel.classify(modelData)
            }
        }
        Rectangle {
            width: 1
            height: 34
            anchors.verticalCenter: parent.verticalCenter
            color: Appearance.faded(Appearance.secondary, 0.18)
        }
        UndoDockButton {
            objectName: "review.dock.undo"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: dock.viewModel.undoLastDecision()
        }
    }
}
