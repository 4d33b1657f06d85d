import QtQuick
import QtQuick.Layouts
import Tavelin

// One line of a summary card: symbol on a light sky tile, title in a fixed column, and the value
// (text from data, shown as it is) on at most two lines, shortened in the middle.
Item {
    id: row

    property string icon
    property string title
    property string value
    // The value is a path: its lines end after a "/" where one fits.
    property bool valueIsPath: false

    implicitHeight: layout.implicitHeight + 2 * 16
    implicitWidth: layout.implicitWidth + 2 * 16
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        Rectangle {
            implicitWidth: 32
            implicitHeight: 32
            radius: 9
            color: Appearance.faded(TavelinTheme.sky, 0.09)
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                objectName: row.objectName.length > 0 ? row.objectName + ".icon" : ""
                anchors.centerIn: parent
                name: row.icon
                size: 15
                weight: "semibold"
                color: TavelinTheme.sky
            }
        }
        Text {
            objectName: row.objectName.length > 0 ? row.objectName + ".title" : ""
            text: row.title
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.headline
            font.weight: Font.Bold
            elide: Text.ElideRight
            Layout.preferredWidth: 88
            Layout.maximumWidth: 88
            Layout.alignment: Qt.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        MiddleElidedText {
            objectName: row.objectName.length > 0 ? row.objectName + ".value" : ""
            fullText: row.value
            maximumLines: 2
            pathBreaks: row.valueIsPath
            color: Appearance.secondary
            font.pixelSize: Typography.body
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
