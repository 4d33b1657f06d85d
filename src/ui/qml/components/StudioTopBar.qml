import QtQuick
import QtQuick.Layouts
import Tavelin

// The bar across the top of the flow screens: compact mark, divider, eyebrow over title, and the
// screen's own view on the trailing side (the children of the bar).
Item {
    id: bar

    property string title
    property string eyebrow
    default property alias trailing: trailingHolder.data

    implicitHeight: row.implicitHeight + 2 * 14
    implicitWidth: row.implicitWidth + 2 * 24

    Rectangle {
        anchors.fill: parent
        color: Appearance.materialUltraThin
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Qt.rgba(1, 1, 1, 0.055)
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 20

        BrandLockup {
            compact: true
        }

        Rectangle {
            implicitWidth: 1
            implicitHeight: 28
            color: Appearance.faded(Appearance.secondary, 0.18)
        }

        ColumnLayout {
            spacing: 1

            Text {
                objectName: "topBar.eyebrow"
                text: Typography.upperCase(bar.eyebrow)
                textFormat: Text.PlainText
                color: TavelinTheme.indigo
                font.pixelSize: 9
                font.weight: Font.Bold
                font.letterSpacing: 1.4
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "topBar.title"
                text: bar.title
                textFormat: Text.PlainText
                color: Appearance.primary
                font.pixelSize: Typography.callout
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Item {
            id: trailingHolder
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
            Layout.preferredWidth: children.length > 0 && children[0].width > 0 ? children[0].width : implicitWidth
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
