import QtQuick
import QtQuick.Layouts
import Tavelin

// The setup screen's side panel: the scanned source (its name, where it lies, how many JPEG and
// RAW files it holds) and the promise that nothing is organized before a confirmation. It shows
// the texts the screen made of the scan, never the choices made beside it.
StudioCard {
    id: panel

    required property string badge
    required property string sourceName
    required property string sourceLocation
    required property string jpegCount
    required property string rawCount

    cornerRadius: 25
    emphasized: true
    implicitWidth: column.implicitWidth + 2 * 19
    implicitHeight: column.implicitHeight + 2 * 19

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 19
        spacing: 22

        Item {
            Layout.fillWidth: true
            implicitHeight: 176
            Accessible.ignored: true

            StudioSurface {
                anchors.fill: parent
                radius: 24
                gradient: TavelinTheme.brandGradient
            }
            // The light circle, shifted right and up and clipped to its own unshifted frame.
            Item {
                anchors.centerIn: parent
                width: 160
                height: 160
                clip: true
                Rectangle {
                    x: 86
                    y: -64
                    width: 160
                    height: 160
                    radius: 80
                    color: Qt.rgba(1, 1, 1, 0.12)
                }
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: "photo.stack.fill"
                color: Qt.rgba(1, 1, 1, 0.88)
                size: 62
                weight: "medium"
            }
            Rectangle {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 79
                anchors.verticalCenterOffset: 61
                implicitWidth: badge.implicitWidth + 2 * 11
                implicitHeight: badge.implicitHeight + 2 * 6
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.2)

                Text {
                    id: badge
                    objectName: "summary.badge"
                    anchors.centerIn: parent
                    text: panel.badge
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: Typography.caption
                    font.weight: Font.Bold
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "DEINE QUELLE"
                textFormat: Text.PlainText
                color: TavelinTheme.aqua
                font.pixelSize: 9
                font.weight: Font.Black
                font.letterSpacing: 1.6
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "summary.sourceName"
                Layout.fillWidth: true
                text: panel.sourceName
                textFormat: Text.PlainText
                // Card folder names often have no blanks; they still break, and after two lines
                // the name is cut at its end.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Appearance.primary
                font.pixelSize: Typography.title3
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            MiddleElidedText {
                objectName: "summary.location"
                Layout.fillWidth: true
                fullText: panel.sourceLocation
                maximumLines: 2
                color: Appearance.secondary
                font.pixelSize: Typography.caption
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Appearance.faded(Appearance.secondary, 0.3)
            opacity: 0.55
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            SummaryMetric {
                objectName: "summary.jpeg"
                Layout.fillWidth: true
                symbol: "photo.fill"
                title: "JPEG"
                value: panel.jpegCount
                color: TavelinTheme.sky
            }
            SummaryMetric {
                objectName: "summary.raw"
                Layout.fillWidth: true
                symbol: "camera.aperture"
                title: "RAW"
                value: panel.rawCount
                color: TavelinTheme.violet
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: "shield.lefthalf.filled"
                color: Appearance.secondary
                size: 11
            }
            Text {
                Layout.fillWidth: true
                text: "Es wird erst nach deiner ausdrücklichen Bestätigung etwas organisiert."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Appearance.secondary
                font.pixelSize: Typography.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
