import QtQuick
import Tavelin

// The bottom band of the audit window: the motif and file counts, "Schließen" and "Auswahl
// bestätigen". Neither button has a key or is the default.
Rectangle {
    id: footer

    required property ReviewAuditState auditState

    implicitHeight: 36 + 34
    color: Appearance.materialUltraThin

    Row {
        x: 26
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "square.stack.3d.up"
            size: 14
            color: Appearance.secondary
        }
        Text {
            objectName: "audit.summary"
            anchors.verticalCenter: parent.verticalCenter
            text: footer.auditState.footerText
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: Typography.callout
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 26
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        PressableButton {
            objectName: "audit.close"
            Accessible.name: "Schließen"
            onClicked: footer.auditState.close()
            Rectangle {
                implicitWidth: closeText.implicitWidth + 28
                implicitHeight: 36
                radius: 8
                color: Appearance.faded(Appearance.primary, 0.06)
                border.width: 1
                border.color: Appearance.faded(Appearance.secondary, 0.2)
                Text {
                    id: closeText
                    anchors.centerIn: parent
                    text: "Schließen"
                    textFormat: Text.PlainText
                    color: Appearance.primary
                    font.pixelSize: Typography.body
                }
            }
        }

        PressableButton {
            objectName: "audit.confirm"
            enabled: footer.auditState.confirmEnabled
            opacity: enabled ? 1 : 0.45
            Accessible.name: "Auswahl bestätigen"
            onClicked: footer.auditState.confirm()
            Rectangle {
                implicitWidth: confirmRow.implicitWidth + 16 + 24
                implicitHeight: 36
                radius: 8
                color: TavelinTheme.indigo
                Row {
                    id: confirmRow
                    anchors.centerIn: parent
                    spacing: 7
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.right"
                        size: 14
                        weight: "semibold"
                        color: "white"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Auswahl bestätigen"
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: Typography.headline
                        font.weight: Font.Bold
                    }
                }
            }
        }
    }
}
