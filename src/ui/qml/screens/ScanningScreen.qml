import QtQuick
import QtQuick.Layouts
import Tavelin

// Shown while the chosen folder is read: the first of the four steps, a still ring and the
// promise that nothing is opened or changed yet. No control, no progress, nothing moves.
Item {
    id: screen

    required property string sourceName
    // The route switch hands every screen the view model; this one shows only the folder's name.
    property var viewModel

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StudioTopBar {
            Layout.fillWidth: true
            title: "Fotos werden vorbereitet"
            eyebrow: "Schritt 1 von 4"

            Text {
                text: "Nur lesen"
                textFormat: Text.PlainText
                color: TavelinTheme.aqua
                font.pixelSize: Typography.caption
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            Layout.fillHeight: true
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: screen.width - 2 * 48
            spacing: 24

            Item {
                objectName: "scanning.ring"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 142
                implicitHeight: 142
                Accessible.ignored: true

                // Both strokes are centred on the 142 frame's circle, as wide outside as inside.
                GradientArc {
                    anchors.centerIn: parent
                    width: 142 + 2
                    height: 142 + 2
                    lineWidth: 2
                    gradient: [Appearance.faded(TavelinTheme.indigo, 0.15)]
                }
                GradientArc {
                    anchors.centerIn: parent
                    width: 142 + 6
                    height: 142 + 6
                    trimFrom: 0.08
                    trimTo: 0.78
                    lineWidth: 6
                    layerRotation: -90
                    gradient: TavelinTheme.brandGradient
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "photo.stack.fill"
                    color: TavelinTheme.aqua
                    size: 46
                    weight: "medium"
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                spacing: 8

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Wir sehen uns den Ordner an"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Appearance.primary
                    font.family: Typography.roundedFamily
                    font.bold: true
                    font.pixelSize: 30
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "scanning.sourceName"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.sourceName
                    textFormat: Text.PlainText
                    // A folder name without blanks still wraps; it is never shortened.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    color: Appearance.secondary
                    font.pixelSize: Typography.headline
                    font.weight: Font.Bold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: notice.implicitWidth + 2 * 17
                implicitHeight: notice.implicitHeight + 2 * 10
                radius: height / 2
                color: Appearance.materialUltraThin

                Text {
                    id: notice
                    anchors.centerIn: parent
                    text: "Noch werden keine Bilder geöffnet und keine Dateien verändert."
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
