import QtQuick
import Tavelin

// A decision's motif count in the header: its symbol in its colour and the number, on a faint
// capsule; read as one element, "Behalten: 3".
Rectangle {
    id: badge

    property int decision: TavelinViewModel.Keep
    property int count: 0

    readonly property var term: Vocabulary.decision(decision)

    objectName: "audit.count." + term.name
    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 14
    radius: height / 2
    color: Appearance.faded(Appearance.primary, 0.045)
    Accessible.role: Accessible.StaticText
    Accessible.name: AuditTexts.countBadgeName(decision, count)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: badge.term.symbol
            size: 12
            weight: "bold"
            color: badge.term.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: String(badge.count)
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.callout
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }
    }
}
