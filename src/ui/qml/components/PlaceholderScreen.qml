import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// Stands in for a screen that is not built yet: its name, and the few buttons that let a sort go
// on to the review until the real screen arrives.
Item {
    id: placeholder

    property string screenName
    default property alias actions: buttonRow.data

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 18

        Text {
            Layout.alignment: Qt.AlignHCenter
            objectName: "placeholder.title"
            text: placeholder.screenName
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.title
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            id: buttonRow
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
        }
    }
}
