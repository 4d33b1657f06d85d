import QtQuick
import Tavelin

// How many motifs carry one decision: its symbol and the count, in the decision's colour once
// the count is above 0.
Item {
    id: chip

    property int decision: TavelinViewModel.Keep
    property int count: 0
    readonly property var term: Vocabulary.decision(decision)
    readonly property color tint: count > 0 ? term.color : Appearance.secondary
    readonly property string word: term.label

    implicitWidth: row.implicitWidth + 2 * 8
    implicitHeight: row.implicitHeight + 2 * 5
    Accessible.role: Accessible.StaticText
    Accessible.name: word + ": " + count

    StudioSurface {
        anchors.fill: parent
        capsule: true
        color: Appearance.faded(Appearance.primary, 0.045)
        strokeWidth: 1
        strokeColor: Appearance.faded(Appearance.secondary, 0.1)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        SymbolIcon {
            objectName: "countChip.symbol"
            anchors.verticalCenter: parent.verticalCenter
            name: chip.term.symbol
            size: 8
            weight: "black"
            color: chip.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.count
            textFormat: Text.PlainText
            color: chip.tint
            font.pixelSize: Typography.caption
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }
    }
}
