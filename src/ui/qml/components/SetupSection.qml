import QtQuick
import QtQuick.Layouts
import Tavelin

// One numbered question of the setup screen above the content that answers it.
ColumnLayout {
    id: section

    property string number
    property string title
    default property alias content: holder.data

    spacing: 13

    RowLayout {
        spacing: 10

        Text {
            text: section.number
            textFormat: Text.PlainText
            color: TavelinTheme.aqua
            font.pixelSize: 10
            font.weight: Font.Black
            font.letterSpacing: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: section.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Appearance.primary
            font.pixelSize: Typography.title3
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    ColumnLayout {
        id: holder
        Layout.fillWidth: true
        spacing: 0
    }
}
