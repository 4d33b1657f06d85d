import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The small capsule that says why the keys and the dock wait: a decision is being saved, or the
// next photo's preview is still on its way.
Item {
    id: pill

    property bool isSaving: false
    readonly property string text: isSaving ? "Entscheidung wird gesichert" : "Nächstes Foto wird geladen"

    implicitWidth: row.implicitWidth + 2 * 13
    implicitHeight: row.implicitHeight + 2 * 8
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    StudioShadow {
        cornerRadius: pill.height / 2
        shadowRadius: 8
        shadowColor: Qt.rgba(0, 0, 0, 0.33)
        offsetY: 3
    }
    StudioSurface {
        anchors.fill: parent
        capsule: true
        color: Appearance.materialUltraThin
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        BusyIndicator {
            width: 16
            height: 16
            padding: 0
            running: pill.visible
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Text {
            objectName: "review.pill.text"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.callout
            Accessible.ignored: true
        }
    }
}
