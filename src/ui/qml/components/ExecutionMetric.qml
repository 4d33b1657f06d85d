import QtQuick
import QtQuick.Layouts
import Tavelin

// One row of the execution screen's metrics card: title on the leading side, value on the
// trailing side, both shown as they are.
Item {
    id: metric

    property string title
    property string value

    implicitHeight: row.implicitHeight + 2 * 14
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ": " + value

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14

        Text {
            text: metric.title
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: Typography.callout
            font.weight: Font.Medium
            Accessible.ignored: true
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: metric.objectName.length > 0 ? metric.objectName + ".value" : ""
            text: metric.value
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.callout
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }
    }
}
