import QtQuick
import QtQuick.Layouts
import Tavelin

// The mode card of the confirmation screen: the chosen mode on a banner in its colour, what it
// does with the originals, and the number of motifs and files the run will handle. The screen
// hands in the mode as its rules present it.
StudioCard {
    id: card

    required property var viewModel
    required property string symbol
    required property string title
    required property string description
    required property color accent

    cornerRadius: 26
    emphasized: true
    implicitHeight: column.implicitHeight + 2 * 19
    Accessible.role: Accessible.Grouping
    Accessible.name: "Gewählter Modus"

    ColumnLayout {
        id: column
        x: 19
        y: 19
        width: card.width - 2 * 19
        spacing: 22

        Item {
            objectName: "hero.banner"
            Layout.fillWidth: true
            Layout.preferredHeight: 204

            StudioSurface {
                objectName: "hero.bannerFill"
                anchors.fill: parent
                radius: 25
                gradient: [Appearance.faded(card.accent, 0.9), Appearance.faded(TavelinTheme.indigo, 0.8)]
            }
            // A soft light segment towards the upper trailing side: a circle shifted out of its
            // own centred square and cut off at that square.
            Item {
                anchors.centerIn: parent
                width: 190
                height: 190
                clip: true

                Rectangle {
                    x: 95
                    y: -78
                    width: 190
                    height: 190
                    radius: 95
                    color: Qt.rgba(1, 1, 1, 0.1)
                }
            }
            Item {
                anchors.centerIn: parent
                width: 63
                height: 63

                SymbolIcon {
                    x: 0
                    y: 8
                    name: card.symbol
                    size: 63
                    weight: "medium"
                    color: Qt.rgba(0, 0, 0, 0.16)
                }
                SymbolIcon {
                    objectName: "hero.symbol"
                    name: card.symbol
                    size: 63
                    weight: "medium"
                    color: "white"
                }
            }
        }

        ColumnLayout {
            spacing: 7
            Layout.fillWidth: true

            Text {
                objectName: "hero.eyebrow"
                text: "GEWÄHLTER MODUS"
                textFormat: Text.PlainText
                color: card.accent
                font.pixelSize: 9
                font.weight: Font.Black
                font.letterSpacing: 1.5
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "hero.title"
                text: card.title
                textFormat: Text.PlainText
                color: Appearance.primary
                font.pixelSize: Typography.title2
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "hero.description"
                text: card.description
                textFormat: Text.PlainText
                color: Appearance.secondary
                font.pixelSize: Typography.callout
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        SummaryDivider {
            strength: 0.55
        }

        RowLayout {
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 3
                Text {
                    text: "MOTIVE"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption2
                    font.weight: Font.Bold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "hero.motifs"
                    text: String(card.viewModel.motifCount)
                    textFormat: Text.PlainText
                    color: Appearance.primary
                    font.pixelSize: Typography.title2
                    font.weight: Font.Bold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Item {
                Layout.fillWidth: true
            }
            ColumnLayout {
                spacing: 3
                Text {
                    text: "DATEIEN"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption2
                    font.weight: Font.Bold
                    Layout.alignment: Qt.AlignRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "hero.files"
                    text: String(card.viewModel.executionFileCount)
                    textFormat: Text.PlainText
                    color: Appearance.primary
                    font.pixelSize: Typography.title2
                    font.weight: Font.Bold
                    Layout.alignment: Qt.AlignRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
