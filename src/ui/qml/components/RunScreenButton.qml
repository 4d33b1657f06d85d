import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The standard and the filled buttons of the run screens. Standard: the title on a light rounded
// face. With `tint` set: filled in that colour with white semibold text (the prominent buttons).
// `busy` puts a small spinner before the title. Named by its title for screen readers. A disabled
// button is drawn dimmed unless `dimmed` says otherwise.
Button {
    id: control
    // The press rule: once per fresh press of Space, Return or Enter, per click, per accessibility press.
    PressRule.defaultAction: false

    property color tint: "transparent"
    property bool large: false
    property bool busy: false
    readonly property bool filled: tint.a > 0
    property bool dimmed: !enabled
    // Whether the keyboard-focus ring shows: where the keyboard put the focus (Tab), by default.
    property bool showsFocusRing: visualFocus

    focusPolicy: Qt.TabFocus
    leftPadding: large ? 18 : 12
    rightPadding: large ? 18 : 12
    topPadding: large ? 9 : 5
    bottomPadding: large ? 9 : 5
    opacity: dimmed ? 0.45 : 1
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 7

        BusyIndicator {
            objectName: control.objectName.length > 0 ? control.objectName + ".busy" : ""
            visible: control.busy
            running: control.busy
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            padding: 0
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            color: control.filled ? "white" : Appearance.primary
            font.pixelSize: control.large ? Typography.body + 1 : Typography.body
            font.weight: control.filled ? Font.DemiBold : Font.Medium
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
            Accessible.ignored: true
        }
    }

    background: Rectangle {
        implicitHeight: control.large ? 36 : 28
        radius: control.large ? 9 : 7
        color: control.filled ? (control.down ? Qt.darker(control.tint, 1.12) : control.tint)
                              : Appearance.faded(Appearance.primary, control.down ? 0.16 : 0.09)
        border.width: control.filled ? 0 : 1
        border.color: Appearance.faded(Appearance.primary, 0.1)

        // The filled face is a little lighter at the top, like the system's prominent buttons.
        Rectangle {
            visible: control.filled
            anchors.fill: parent
            radius: parent.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.12) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }

        // The keyboard's ring stands a little outside the face: on a filled face of the ring's own
        // colour a ring drawn as the face's border would not show.
        Rectangle {
            objectName: control.objectName.length > 0 ? control.objectName + ".focusRing" : ""
            visible: control.showsFocusRing
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: Appearance.focusRing
        }
    }
}
