import QtQuick
import Tavelin

// The current motif's decision beside the badge: symbol in a tinted circle and the word.
Item {
    id: chip

    property int decision: TavelinViewModel.Keep
    readonly property var term: Vocabulary.decision(decision)
    readonly property color tint: term.color
    readonly property string label: term.label

    implicitWidth: row.implicitWidth + 2 * 13
    implicitHeight: row.implicitHeight + 2 * 8
    Accessible.role: Accessible.StaticText
    Accessible.name: "Aktuelle Entscheidung: " + label

    StudioShadow {
        cornerRadius: chip.height / 2
        shadowRadius: 12
        shadowColor: Qt.rgba(0, 0, 0, 0.16)
        offsetY: 5
    }
    StudioSurface {
        anchors.fill: parent
        capsule: true
        color: Appearance.materialUltraThin
        strokeWidth: 1
        strokeColor: Appearance.faded(chip.tint, 0.35)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Item {
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: 11
                color: Appearance.faded(chip.tint, 0.2)
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: chip.term.symbol
                size: Typography.caption
                weight: "bold"
                color: chip.tint
            }
        }
        Text {
            objectName: "review.chip.label"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            color: chip.tint
            font.pixelSize: Typography.callout
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }
    }
}
