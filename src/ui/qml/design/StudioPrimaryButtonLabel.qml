import QtQuick
import QtQuick.Layouts
import Tavelin

// The label of the flow's primary buttons: title (and optional subtitle) on the brand gradient with
// a symbol in a light circle. A subtitle that is an empty text still counts as present.
Item {
    id: label

    property string title
    property var subtitle
    property string systemImage

    readonly property bool hasSubtitle: subtitle !== undefined && subtitle !== null
    readonly property int verticalPadding: hasSubtitle ? 15 : 14

    implicitWidth: row.implicitWidth + 2 * 19
    implicitHeight: row.implicitHeight + 2 * verticalPadding

    StudioShadow {
        cornerRadius: 17
        shadowRadius: 24
        shadowColor: Appearance.faded(TavelinTheme.indigo, 0.32)
        offsetY: 11
    }

    StudioSurface {
        anchors.fill: parent
        radius: 17
        gradient: TavelinTheme.brandGradient
        strokeWidth: 1
        strokeColor: Qt.rgba(1, 1, 1, 0.17)
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 19
        anchors.rightMargin: 19
        anchors.topMargin: label.verticalPadding
        anchors.bottomMargin: label.verticalPadding
        spacing: 13

        ColumnLayout {
            objectName: "primaryLabel.text"
            spacing: label.hasSubtitle ? 2 : 0
            Layout.alignment: Qt.AlignVCenter

            Text {
                text: label.title
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: Typography.headline
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                visible: label.hasSubtitle
                text: label.hasSubtitle ? String(label.subtitle) : ""
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.72)
                font.pixelSize: Typography.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Rectangle {
            objectName: "primaryLabel.circle"
            implicitWidth: 34
            implicitHeight: 34
            radius: 17
            color: Qt.rgba(1, 1, 1, 0.14)
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                anchors.centerIn: parent
                name: label.systemImage
                size: Typography.callout
                weight: "bold"
                color: "white"
            }
        }
    }
}
