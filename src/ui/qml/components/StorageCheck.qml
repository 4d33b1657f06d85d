import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The one-line free-space panel of the confirmation screen: checking, enough, not enough, or no
// check yet. It only shows the view model's state; the estimate's sentence is shown as it is.
StudioCard {
    id: panel

    required property var viewModel
    readonly property storageCheckPanel check: RunScreenRules.storageCheck(viewModel.isCheckingStorage,
                                                                         viewModel.storageEstimate)
    readonly property string message: check.message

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
            visible: panel.check.checking
            running: visible
            padding: 0
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        SymbolIcon {
            objectName: "storage.symbol"
            visible: !panel.check.checking
            name: panel.check.symbol
            color: RunScreenRules.roleColor(panel.check.symbolColor, Appearance.dark)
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
