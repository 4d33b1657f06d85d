import QtQuick
import Tavelin

// One decision of a row: its symbol on a tinted circle, its title, and at the end the saving
// indicator or, when selected, the indigo checkmark. A click on the selected decision is passed on
// too. Dimmed while disabled.
PressableButton {
    id: button

    property int decision: TavelinViewModel.Keep
    property bool selected: false
    property bool isSaving: false

    readonly property var term: Vocabulary.decision(decision)
    readonly property color tint: term.color

    objectName: "audit.decision." + term.name
    width: 190
    height: 36
    focusRadius: 10
    opacity: enabled ? 1 : 0.55
    Accessible.name: AuditTexts.decisionButtonName(decision, selected)

    Item {
        anchors.fill: parent

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Appearance.faded(Appearance.primary, button.selected ? 0.075 : 0.028)
            border.width: 1
            border.color: button.selected ? Appearance.faded(TavelinTheme.indigo, 0.55)
                                          : Appearance.faded(Appearance.secondary, 0.1)
        }

        Rectangle {
            id: badge
            x: 11
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            radius: 11
            color: Appearance.faded(button.tint, button.selected ? 0.16 : 0.08)
            SymbolIcon {
                anchors.centerIn: parent
                name: button.term.symbol
                size: 12
                weight: "bold"
                color: button.tint
            }
        }

        Text {
            anchors.left: badge.right
            anchors.leftMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            text: button.term.label
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.callout
            font.weight: button.selected ? Font.DemiBold : Font.Normal
        }

        AuditSpinner {
            objectName: "audit.decision.saving"
            anchors.right: parent.right
            anchors.rightMargin: 11
            anchors.verticalCenter: parent.verticalCenter
            size: 14
            visible: button.isSaving
        }

        SymbolIcon {
            objectName: "audit.decision.checkmark"
            anchors.right: parent.right
            anchors.rightMargin: 11
            anchors.verticalCenter: parent.verticalCenter
            visible: button.selected && !button.isSaving
            name: visible ? "checkmark" : ""
            size: 12
            weight: "bold"
            color: TavelinTheme.indigo
        }
    }
}
