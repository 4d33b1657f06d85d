import QtQuick
import Tavelin

// A decision's motif count in the header: its symbol in its colour and the number, on a faint
// capsule; read as one element, "Behalten: 3".
Rectangle {
    id: badge

    // 0 keep, 1 maybe, 2 delete
    property int decision: 0
    property int count: 0

    readonly property var symbols: ["checkmark", "questionmark", "arrow.down"]
    readonly property var colors: [TavelinTheme.aqua, TavelinTheme.amber, TavelinTheme.coral]
    readonly property var rawNames: ["keep", "maybe", "delete"]

    objectName: "audit.count." + rawNames[decision]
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
            name: badge.symbols[badge.decision]
            size: 12
            weight: "bold"
            color: badge.colors[badge.decision]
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
