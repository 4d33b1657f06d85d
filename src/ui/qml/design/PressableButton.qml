import QtQuick
import QtQuick.Templates as T
import Tavelin

// A button that draws only its label (the first child, filling the button), which shrinks to
// 0.965 and fades to 0.92 while pressed, on a spring; the same with or without reduce motion.
// Name it with Accessible.name: a custom label gives the button no name of its own.
T.AbstractButton {
    id: control

    default property alias label: labelHolder.data
    property real focusRadius: 8
    // The window's default action: Return and Enter press it wherever the keyboard is in the
    // window, but in a text field or a popup.
    property bool defaultAction: false
    // Space, Return and Enter press it once per press, however long the key is held, and only
    // where the press began; a click and the accessibility press action once each.
    PressRule.defaultAction: defaultAction

    readonly property var pressSpring: Motion.spring(0.24, 0.72)

    // Whether the ring shows: the keyboard put the focus here and it has not left. Qt Quick takes
    // the focus from a button while it is disabled for a moment (the dock while a decision is
    // saved) and hands it back with a reason that no longer counts as keyboard focus; the user
    // still has it where the keyboard put it, so the ring stays.
    property bool keyboardFocused: false
    readonly property bool showsFocusRing: visualFocus || (keyboardFocused && (activeFocus || !enabled))
    onVisualFocusChanged: if (visualFocus) keyboardFocused = true
    onActiveFocusChanged: if (!activeFocus && enabled) keyboardFocused = false
    onFocusChanged: if (!focus) keyboardFocused = false

    implicitWidth: labelHolder.children.length > 0 ? labelHolder.children[0].implicitWidth : 0
    implicitHeight: labelHolder.children.length > 0 ? labelHolder.children[0].implicitHeight : 0
    padding: 0
    focusPolicy: Qt.TabFocus
    background: null
    Accessible.role: Accessible.Button

    // The label's holder needs its id for the alias above. Naming it makes Qt create it at once
    // rather than deferred, which changes nothing here: a template has no style item to skip.
    // qmllint disable deferred-property-id
    contentItem: Item {
        id: labelHolder
        objectName: "pressable.label"
        scale: control.pressed ? 0.965 : 1
        opacity: control.pressed ? 0.92 : 1

        Behavior on scale {
            SpringAnimation {
                spring: control.pressSpring.spring
                damping: control.pressSpring.damping
                mass: 1
                epsilon: Motion.unitEpsilon
            }
        }
        Behavior on opacity {
            SpringAnimation {
                spring: control.pressSpring.spring
                damping: control.pressSpring.damping
                mass: 1
                epsilon: Motion.unitEpsilon
            }
        }
    }
    // qmllint enable deferred-property-id

    Rectangle {
        objectName: "pressable.focusRing"
        anchors.fill: parent
        anchors.margins: -3
        visible: control.showsFocusRing
        color: "transparent"
        radius: control.focusRadius + 3
        border.width: 2
        border.color: Appearance.focusRing
    }
}
