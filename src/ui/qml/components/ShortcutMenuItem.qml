import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// A menu item that shows its action's key label ("Strg+S") at the trailing edge. The key itself is
// a Shortcut of the window: giving the action the same sequence would register it twice, and Qt
// then fires neither.
MenuItem {
    id: item
    // The press rule: once per fresh press of Space, Return or Enter, per click, per accessibility press.
    PressRule.defaultAction: false

    objectName: action ? action.objectName : ""
    implicitWidth: Math.max(220, contentItem.implicitWidth + leftPadding + rightPadding)
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 24
        Text {
            Layout.fillWidth: true
            text: item.text
            textFormat: Text.PlainText
            color: item.highlighted ? item.palette.highlightedText : item.palette.text
            font.pixelSize: Typography.body
            verticalAlignment: Text.AlignVCenter
        }
        Text {
            // The window's actions carry their key label as a property of their own, unknown to Action.
            text: item.action && item.action.keyLabel !== undefined ? item.action.keyLabel : "" // qmllint disable type
            textFormat: Text.PlainText
            color: item.highlighted ? item.palette.highlightedText : item.palette.mid
            font.pixelSize: Typography.body
            verticalAlignment: Text.AlignVCenter
        }
    }
}
