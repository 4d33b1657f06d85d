import QtQuick
import QtQuick.Layouts
import Tavelin

// One row of the setup summary: a tinted symbol tile, the label and the value on the right.
RowLayout {
    id: metric

    property string symbol
    property string title
    property string value
    property color color: TavelinTheme.sky

    spacing: 11

    Rectangle {
        implicitWidth: 29
        implicitHeight: 29
        radius: 8
        color: Appearance.faded(metric.color, 0.1)
        Accessible.ignored: true

        SymbolIcon {
            anchors.centerIn: parent
            name: metric.symbol
            color: metric.color
            size: 15
        }
    }
    Text {
        text: metric.title
        textFormat: Text.PlainText
        color: Appearance.primary
        font.pixelSize: Typography.callout
        font.weight: Font.Medium
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        Layout.fillWidth: true
    }
    Text {
        objectName: "metric.value"
        text: metric.value
        textFormat: Text.PlainText
        color: Appearance.primary
        font.pixelSize: Typography.headline
        font.weight: Font.Bold
        Accessible.role: Accessible.StaticText
        Accessible.name: metric.title + " " + text
    }
}
