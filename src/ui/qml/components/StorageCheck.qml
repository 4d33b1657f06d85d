import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The one-line free-space panel of the confirmation screen: checking, enough, not enough, or no
// check yet. It shows what the screen's rules made of the view model's state; the estimate's
// sentence is shown as it is.
StudioCard {
    id: panel

    required property bool checking
    required property string symbol
    required property color symbolColor
    required property string message

    cornerRadius: 16
    emphasized: false
    implicitHeight: row.implicitHeight + 2 * 16
    Accessible.role: Accessible.StaticText
    Accessible.name: message

    RowLayout {
        id: row
        x: 16
        y: 16
        width: panel.width - 2 * 16
        spacing: 12

        BusyIndicator {
            objectName: "storage.spinner"
            visible: panel.checking
            running: visible
            padding: 0
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        SymbolIcon {
            objectName: "storage.symbol"
            visible: !panel.checking
            name: panel.symbol
            color: panel.symbolColor
            size: 16
            weight: "medium"
        }
        Text {
            objectName: "storage.text"
            text: panel.message
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.callout
            font.weight: Font.Medium
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.ignored: true
        }
    }
}
