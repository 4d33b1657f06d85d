import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The last stop before a run touches a file: source, result folder, scope and what happens to the
// originals, beside the mode card and the free-space check. Back to the review, or start the run.
// The screen takes input only while it is the current one: during the route switch's cross-fade
// the second click of a double click must not reach a screen that is already leaving.
Item {
    id: screen

    required property var viewModel
    readonly property bool isCurrent: viewModel.route === TavelinViewModel.Confirmation
    readonly property modePresentation mode: RunScreenRules.modePresentation(viewModel.operationMode)
    readonly property storageCheckPanel storage: RunScreenRules.storageCheck(viewModel.isCheckingStorage,
                                                                           viewModel.storageEstimate)

    enabled: isCurrent

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StudioTopBar {
            Layout.fillWidth: true
            title: "Sortierung prüfen"
            eyebrow: "Bevor etwas passiert"

            FlowStepIndicator {
                width: 440
                current: 3
                steps: ["Quelle", "Einrichten", "Auswahl", "Ergebnis"]
            }
        }

        ScreenScroller {
            id: flick
            objectName: "confirmation.scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.implicitHeight + 2 * 35

            RowLayout {
                id: content
                width: Math.max(0, Math.min(flick.width - 2 * 38, 318 + 28 + 760))
                x: (flick.width - width) / 2
                y: 35
                spacing: 28

                ConfirmationHeroCard {
                    objectName: "confirmation.hero"
                    viewModel: screen.viewModel
                    symbol: screen.mode.symbol
                    title: screen.mode.title
                    description: screen.mode.description
                    accent: RunScreenRules.roleColor(screen.mode.accent, Appearance.dark)
                    Layout.preferredWidth: 318
                    Layout.minimumWidth: 318
                    Layout.alignment: Qt.AlignTop
                }

                ColumnLayout {
                    spacing: 18
                    Layout.fillWidth: true
                    Layout.maximumWidth: 760
                    Layout.alignment: Qt.AlignTop

                    ColumnLayout {
                        spacing: 7
                        Layout.fillWidth: true

                        Text {
                            text: "Stimmt alles?"
                            textFormat: Text.PlainText
                            color: Appearance.primary
                            font.family: Typography.roundedFamily
                            font.pixelSize: 34
                            font.weight: Font.Bold
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            text: "Hier siehst du Ziel, Umfang und Wirkung noch einmal in Klartext."
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: Typography.title3
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    StudioCard {
                        objectName: "confirmation.summary"
                        cornerRadius: 22
                        emphasized: true
                        Layout.fillWidth: true
                        implicitHeight: rows.implicitHeight
                        Accessible.role: Accessible.Grouping

                        ColumnLayout {
                            id: rows
                            width: parent.width
                            spacing: 0

                            ConfirmationRow {
                                objectName: "confirmation.row.source"
                                Layout.fillWidth: true
                                icon: "externaldrive"
                                title: "Quelle"
                                value: RunScreenRules.pathOrDash(screen.viewModel.sourceFolder)
                            }
                            SummaryDivider { inset: 60 }
                            ConfirmationRow {
                                objectName: "confirmation.row.destination"
                                Layout.fillWidth: true
                                icon: "folder.fill"
                                title: "Ergebnis"
                                value: RunScreenRules.pathOrDash(screen.viewModel.destinationFolder)
                            }
                            SummaryDivider { inset: 60 }
                            ConfirmationRow {
                                objectName: "confirmation.row.scope"
                                Layout.fillWidth: true
                                icon: "photo.on.rectangle.angled"
                                title: "Umfang"
                                value: RunScreenRules.scopeText(screen.viewModel.motifCount,
                                                                screen.viewModel.executionFileCount,
                                                                screen.viewModel.sourceBytes)
                            }
                            SummaryDivider { inset: 60 }
                            ConfirmationRow {
                                objectName: "confirmation.row.originals"
                                Layout.fillWidth: true
                                icon: "shield.fill"
                                title: "Originale"
                                value: screen.mode.originals
                            }
                        }
                    }

                    StorageCheck {
                        objectName: "confirmation.storage"
                        checking: screen.storage.checking
                        symbol: screen.storage.symbol
                        symbolColor: RunScreenRules.roleColor(screen.storage.symbolColor, Appearance.dark)
                        message: screen.storage.message
                        Layout.fillWidth: true
                    }

                    Item {
                        objectName: "confirmation.trashNotice"
                        visible: screen.mode.showsTrashNotice
                        Layout.fillWidth: true
                        implicitHeight: notice.implicitHeight + 2 * 17
                        Accessible.role: Accessible.Grouping

                        Rectangle {
                            anchors.fill: parent
                            radius: 18
                            color: Appearance.faded(TavelinTheme.aqua, 0.075)
                            border.width: 1
                            border.color: Appearance.faded(TavelinTheme.aqua, 0.2)
                        }
                        RowLayout {
                            id: notice
                            x: 17
                            y: 17
                            width: parent.width - 2 * 17
                            spacing: 13

                            SymbolIcon {
                                name: "shield.lefthalf.filled"
                                size: 18
                                color: TavelinTheme.aqua
                                Layout.alignment: Qt.AlignTop
                            }
                            ColumnLayout {
                                spacing: 5
                                Layout.fillWidth: true
                                Text {
                                    text: "Erst sichern, dann erneut bestätigen"
                                    textFormat: Text.PlainText
                                    color: Appearance.primary
                                    font.pixelSize: Typography.headline
                                    font.weight: Font.Bold
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                                Text {
                                    objectName: "confirmation.trashNotice.text"
                                    text: String(screen.viewModel.trashFileCount)
                                          + " aussortierte Dateien werden vollständig kopiert und mit SHA-256 geprüft. Noch nichts landet im Papierkorb."
                                    textFormat: Text.PlainText
                                    color: Appearance.secondary
                                    font.pixelSize: Typography.callout
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true

                        TextButton {
                            objectName: "confirmation.back"
                            text: "Zurück zur Auswahl"
                            onClicked: screen.viewModel.returnToReview()
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        PressableButton {
                            id: primaryButton
                            objectName: "confirmation.primary"
                            Accessible.name: screen.mode.primaryTitle
                            enabled: screen.viewModel.canExecute
                            opacity: enabled ? 1 : 0.48
                            focusRadius: 17
                            // Return and Enter press it, exactly like a click, once per press, while it
                            // is enabled and no other button has the keys; never in organize-and-trash
                            // mode, not even with the ring on it (Space or a click).
                            defaultAction: screen.isCurrent && screen.mode.returnActivates
                            PressRule.returnPresses: screen.mode.returnActivates
                            Layout.preferredWidth: screen.mode.primaryWidth
                            onClicked: screen.viewModel.applySort()

                            StudioPrimaryButtonLabel {
                                width: primaryButton.width
                                title: screen.mode.primaryTitle
                                systemImage: screen.mode.primarySymbol
                            }
                        }
                    }
                }
            }
        }
    }
}
