import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// Takes back the last decision (or steps back one motif when there is none to take back).
PressableButton {
    id: button

    readonly property string help: "Letzte Entscheidung zurück · ←"
    property real hoverOpacity: hovered ? 0.1 : 0
    Behavior on hoverOpacity {
        NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: Motion.easeInOut }
    }

    // Hover lifts and explains the button wherever a pointer exists (the platform hint says
    // otherwise on some setups).
    hoverEnabled: true
    focusRadius: 19
    Accessible.name: "Letzte Entscheidung zurücknehmen"
    Accessible.description: help
    ToolTip.visible: hovered && enabled && Window.window !== null
    ToolTip.delay: 800
    ToolTip.text: help
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - 19
            const dy = point.y - 19
            return dx * dx + dy * dy <= 19 * 19
        }
    }

    Item {
        implicitWidth: 38
        implicitHeight: 38
        Rectangle {
            objectName: "undoButton.circle"
            anchors.fill: parent
            radius: 19
            color: Qt.rgba(1, 1, 1, button.hoverOpacity)
        }
        SymbolIcon {
            anchors.centerIn: parent
            name: "arrow.uturn.backward"
            size: Typography.body
            weight: "medium"
            color: Appearance.primary
        }
    }
}
