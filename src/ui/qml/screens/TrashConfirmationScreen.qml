pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The second, explicit confirmation before originals go to the trash: what was staged and where,
// the volumes involved, what the step does and does not promise, a tick, and three ways on
// (reveal the safety folder, decide later, trash now). No key triggers anything here.
Item {
    id: screen

    required property var viewModel
    readonly property bool isCurrent: viewModel.route === TavelinViewModel.TrashConfirmation
    readonly property trashConfirmationSummary summary:
        RunScreenRules.trashConfirmationSummary(viewModel.trashPreparation)
    readonly property color orange: RunScreenRules.roleColor("orange", Appearance.dark)

    enabled: isCurrent

    ScreenScroller {
        id: flick
        objectName: "trash.scroll"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * 34

        ColumnLayout {
            id: content
            x: 34
            y: 34
            width: Math.max(0, flick.width - 2 * 34)
            spacing: 24

            Item {
                objectName: "trash.emblem"
                implicitWidth: 114
                implicitHeight: 114
                Layout.alignment: Qt.AlignHCenter
                Accessible.ignored: true

                Rectangle {
                    anchors.fill: parent
                    radius: 57
                    color: Appearance.faded(TavelinTheme.aqua, 0.11)
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 94
                    height: 94
                    radius: 47
                    color: "transparent"
                    border.width: 1
                    border.color: Appearance.faded(TavelinTheme.aqua, 0.26)
                }
                Item {
                    anchors.centerIn: parent
                    width: 76
                    height: 76

                    StudioShadow {
                        cornerRadius: 38
                        shadowRadius: 22
                        shadowColor: Appearance.faded(TavelinTheme.aqua, 0.27)
                        offsetY: 9
                    }
                    StudioSurface {
                        anchors.fill: parent
                        capsule: true
                        gradient: TavelinTheme.safeGradient
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "shield.checkered"
                        size: 45
                        weight: "semibold"
                        color: Qt.rgba(0.02, 0.15, 0.14, 1)
                    }
                }
            }

            // The heading and its sub-heading keep to the column of the sections below.
            ColumnLayout {
                spacing: 7
                Layout.fillWidth: true
                Layout.maximumWidth: 820
                Layout.alignment: Qt.AlignHCenter

                Text {
                    objectName: "trash.heading"
                    text: screen.summary.heading
                    textFormat: Text.PlainText
                    color: Appearance.primary
                    font.family: Typography.roundedFamily
                    font.pixelSize: 34
                    font.weight: Font.Bold
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "trash.subheading"
                    text: screen.summary.subheading
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.title3
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // The manual-review banner.
            Item {
                objectName: "trash.banner"
                visible: screen.summary.hasPreparation && screen.summary.banner.length > 0
                Layout.fillWidth: true
                Layout.maximumWidth: 820
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: bannerRow.implicitHeight + 2 * 16
                Accessible.role: Accessible.StaticText
                Accessible.name: screen.summary.bannerSpoken

                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: Appearance.faded(TavelinTheme.coral, 0.1)
                }
                RowLayout {
                    id: bannerRow
                    x: 16
                    y: 16
                    width: parent.width - 2 * 16
                    spacing: 8

                    SymbolIcon {
                        name: "hand.raised.fill"
                        size: 15
                        weight: "semibold"
                        color: TavelinTheme.coral
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true

                        Text {
                            objectName: "trash.bannerText"
                            text: screen.summary.banner
                            textFormat: Text.PlainText
                            color: TavelinTheme.coral
                            font.pixelSize: Typography.headline
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "trash.reviewNames"
                            visible: text.length > 0
                            text: screen.summary.reviewNames
                            textFormat: Text.PlainText
                            color: TavelinTheme.coral
                            font.pixelSize: Typography.body
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Accessible.ignored: true
                        }
                        // Why each of them waits, and what happens next.
                        Text {
                            objectName: "trash.reviewCauses"
                            visible: text.length > 0
                            text: screen.summary.reviewCauses
                            textFormat: Text.PlainText
                            color: Appearance.primary
                            font.pixelSize: Typography.body
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "trash.reviewNext"
                            visible: text.length > 0
                            text: screen.summary.reviewNext
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: Typography.body
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Accessible.ignored: true
                        }
                    }
                }
            }

            StudioCard {
                objectName: "trash.summary"
                visible: screen.summary.hasPreparation
                cornerRadius: 22
                emphasized: true
                Layout.fillWidth: true
                Layout.maximumWidth: 820
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: rows.implicitHeight
                Accessible.role: Accessible.Grouping

                ColumnLayout {
                    id: rows
                    width: parent.width
                    spacing: 0

                    Repeater {
                        model: screen.summary.rows

                        ColumnLayout {
                            id: summaryRow
                            required property var modelData
                            required property int index
                            spacing: 0
                            Layout.fillWidth: true

                            SummaryDivider {
                                visible: summaryRow.index > 0
                                inset: 54
                            }
                            ConfirmationRow {
                                objectName: "trash.row." + summaryRow.index
                                Layout.fillWidth: true
                                icon: summaryRow.modelData.icon
                                title: summaryRow.modelData.title
                                value: summaryRow.modelData.value
                                valueIsPath: summaryRow.modelData.valueIsPath
                            }
                        }
                    }
                }
            }

            StudioCard {
                objectName: "trash.volumes"
                visible: screen.summary.hasPreparation
                cornerRadius: 18
                emphasized: false
                Layout.fillWidth: true
                Layout.maximumWidth: 820
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: volumes.implicitHeight + 2 * 18
                Accessible.role: Accessible.Grouping

                ColumnLayout {
                    id: volumes
                    x: 18
                    y: 18
                    width: parent.width - 2 * 18
                    spacing: 12

                    Repeater {
                        model: screen.summary.volumes

                        RowLayout {
                            id: volumeRow
                            required property var modelData
                            required property int index
                            objectName: "trash.volume." + index
                            Layout.fillWidth: true
                            Accessible.role: Accessible.Grouping
                            Accessible.name: modelData.name

                            SymbolIcon {
                                objectName: "trash.volume." + volumeRow.index + ".icon"
                                name: volumeRow.modelData.symbol
                                size: 16
                                color: RunScreenRules.roleColor(volumeRow.modelData.symbolColor, Appearance.dark)
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true

                                Text {
                                    text: volumeRow.modelData.name
                                    textFormat: Text.PlainText
                                    color: Appearance.primary
                                    font.pixelSize: Typography.headline
                                    font.weight: Font.Bold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                                Text {
                                    text: volumeRow.modelData.description
                                    textFormat: Text.PlainText
                                    color: Appearance.secondary
                                    font.pixelSize: Typography.caption
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                            Text {
                                objectName: "trash.volume." + volumeRow.index + ".unplug"
                                visible: volumeRow.modelData.showsDoNotUnplug === true
                                text: "Nicht abziehen"
                                textFormat: Text.PlainText
                                color: screen.orange
                                font.pixelSize: Typography.caption
                                font.weight: Font.DemiBold
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }
                }
            }

            // Only while an original is still to move: removing the copies left after every
            // original reached the trash is no destructive step and needs no tick.
            Item {
                objectName: "trash.warning"
                visible: !screen.summary.finishesCleanup
                Layout.fillWidth: true
                Layout.maximumWidth: 820
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: warning.implicitHeight + 2 * 19
                Accessible.role: Accessible.Grouping

                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: Appearance.faded(TavelinTheme.coral, 0.09)
                    border.width: 1
                    border.color: Appearance.faded(TavelinTheme.coral, 0.28)
                }
                ColumnLayout {
                    id: warning
                    x: 19
                    y: 19
                    width: parent.width - 2 * 19
                    spacing: 13

                    RowLayout {
                        spacing: 8
                        SymbolIcon {
                            name: "exclamationmark.triangle.fill"
                            size: 15
                            color: TavelinTheme.coral
                        }
                        Text {
                            text: "Jetzt folgt der einzige destruktive Schritt"
                            textFormat: Text.PlainText
                            color: TavelinTheme.coral
                            font.pixelSize: Typography.headline
                            font.weight: Font.Bold
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Text {
                        objectName: "trash.warningBody"
                        text: "Unmittelbar vor jeder Aktion werden Original und Sicherheitskopie erneut vollständig geprüft. Tavelin verwendet ausschließlich den Papierkorb und niemals eine permanente Löschung als Ersatz."
                        textFormat: Text.PlainText
                        color: Appearance.secondary
                        font.pixelSize: Typography.body
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "trash.guarantee"
                        text: "Keine 100-%-Garantie \u2013 aber Tavelin entfernt nie absichtlich die letzte bekannte, vollständig verifizierte logische Kopie."
                        textFormat: Text.PlainText
                        color: Appearance.primary
                        font.pixelSize: Typography.callout
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    BasicCheckBox {
                        id: consent
                        objectName: "trash.consent"
                        text: "Ich habe geprüft, welcher Modus und welche Volumes verwendet werden, und möchte die Originale jetzt in den Papierkorb verschieben."
                        checked: screen.viewModel.trashCommitConfirmationAccepted
                        onToggled: screen.viewModel.trashCommitConfirmationAccepted = checked
                        focusPolicy: Qt.TabFocus
                        padding: 0
                        Layout.fillWidth: true
                        Accessible.name: text

                        // Our own box: the style's indicator is an image Qt keeps cached to the end.
                        indicator: Rectangle {
                            implicitWidth: 18
                            implicitHeight: 18
                            x: consent.leftPadding
                            y: consent.topPadding + 1
                            radius: 5
                            color: consent.checked ? TavelinTheme.coral : Appearance.faded(Appearance.primary, 0.06)
                            border.width: consent.checked ? 0 : (consent.visualFocus ? 2 : 1)
                            border.color: consent.visualFocus ? Appearance.focusRing
                                                              : Appearance.faded(Appearance.secondary, 0.5)

                            SymbolIcon {
                                anchors.centerIn: parent
                                visible: consent.checked
                                name: "checkmark"
                                size: 12
                                weight: "bold"
                                color: "white"
                            }
                        }
                        contentItem: Text {
                            leftPadding: consent.indicator.width + 10
                            text: consent.text
                            textFormat: Text.PlainText
                            color: Appearance.primary
                            font.pixelSize: Typography.body
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.maximumWidth: 820
                Layout.alignment: Qt.AlignHCenter

                RunScreenButton {
                    objectName: "trash.reveal"
                    text: "Sicherheitsablage im Dateimanager öffnen"
                    onClicked: screen.viewModel.openSafetyFolder()
                }
                // While a deferral (or the commit) runs, deciding later waits and shows it busy.
                RunScreenButton {
                    objectName: "trash.defer"
                    text: "Später entscheiden"
                    enabled: !screen.viewModel.isApplying
                    busy: screen.viewModel.isApplying
                    onClicked: screen.viewModel.deferPreparedTrash()
                }
                Item {
                    Layout.fillWidth: true
                }
                RunScreenButton {
                    objectName: "trash.commit"
                    text: screen.summary.commitText
                    large: true
                    tint: TavelinTheme.coral
                    enabled: screen.viewModel.canCommitTrash
                    // The one destructive step takes a deliberate Space or click, never Return.
                    PressRule.returnPresses: false
                    onClicked: screen.viewModel.commitPreparedTrash()
                }
            }
        }
    }
}
