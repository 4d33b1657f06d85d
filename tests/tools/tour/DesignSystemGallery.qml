import QtQuick
import QtQuick.Layouts
import Tavelin

// The design system on one page, for people to look at: backdrop, cards, labels, the pressed
// button, key caps, brand marks, top bars with the step indicator, the artwork and every icon.
Item {
    id: gallery

    required property var symbols

    width: 1240
    height: 1060

    StudioBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Repeater {
            model: [0, 1, 3]
            StudioTopBar {
                id: topBar
                required property int modelData
                Layout.fillWidth: true
                title: modelData === 0 ? "Fotos einlesen" : modelData === 1 ? "Einrichten" : "Ergebnis"
                eyebrow: "Schritt " + String(modelData + 1) + " von 4"
                FlowStepIndicator {
                    width: 520
                    current: topBar.modelData
                    steps: ["Quelle", "Einrichten", "Auswahl", "Ergebnis"]
                }
            }
        }

    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.margins: 28
        spacing: 28

        ColumnLayout {
            Layout.preferredWidth: 560
            Layout.maximumWidth: 560
            Layout.fillHeight: true
            spacing: 22

            BrandLockup {}

            RowLayout {
                spacing: 22
                StudioCard {
                    implicitWidth: 250
                    implicitHeight: 120
                    Text {
                        x: 18; y: 16
                        text: "Karte"
                        color: Appearance.primary
                        font.pixelSize: Typography.headline
                        font.weight: Font.Bold
                    }
                    Text {
                        x: 18; y: 40; width: 214
                        text: "Ultradünnes Material, Haarlinie und Schatten."
                        wrapMode: Text.WordWrap
                        color: Appearance.secondary
                        font.pixelSize: Typography.callout
                    }
                }
                StudioCard {
                    implicitWidth: 250
                    implicitHeight: 120
                    emphasized: true
                    Text {
                        x: 18; y: 16
                        text: "Betonte Karte"
                        color: Appearance.primary
                        font.pixelSize: Typography.headline
                        font.weight: Font.Bold
                    }
                    Text {
                        x: 18; y: 40; width: 214
                        text: "Reguläres Material, stärkerer Schatten."
                        wrapMode: Text.WordWrap
                        color: Appearance.secondary
                        font.pixelSize: Typography.callout
                    }
                }
            }

            StudioPrimaryButtonLabel {
                Layout.preferredWidth: 320
                title: "Auswahl starten"
                systemImage: "arrow.right"
            }
            RowLayout {
                spacing: 22
                StudioPrimaryButtonLabel {
                    Layout.preferredWidth: 320
                    title: "Sicher kopieren"
                    subtitle: "Originale bleiben unverändert"
                    systemImage: "doc.on.doc.fill"
                }
                PressableButton {
                    objectName: "gallery.pressed"
                    implicitWidth: 200
                    implicitHeight: 62
                    Accessible.name: "Gedrückt"
                    StudioPrimaryButtonLabel {
                        anchors.fill: parent
                        title: "Gedrückt"
                        systemImage: "checkmark"
                    }
                }
            }

            RowLayout {
                spacing: 8
                Repeater {
                    model: ["↑", "→", "↓", "←", "W", ""]
                    KeyCap {
                        required property string modelData
                        symbol: modelData
                    }
                }
            }

            Flow {
                Layout.preferredWidth: 560
                spacing: 10
                Repeater {
                    model: gallery.symbols
                    Row {
                        id: iconRow
                        required property string modelData
                        spacing: 4
                        Repeater {
                            model: [TavelinTheme.aqua, TavelinTheme.amber, TavelinTheme.coral, TavelinTheme.indigo,
                                    Appearance.primary]
                            SymbolIcon {
                                required property color modelData
                                name: iconRow.modelData
                                size: 20
                                color: modelData
                            }
                        }
                    }
                }
            }

            Item {
                Layout.fillHeight: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                HeroPhotoConstellation {
                    anchors.centerIn: parent
                }
            }
        }
    }
    }
}
