pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The end of a run: the outcome, four figures, the mode and the result folder, up to 20 notes,
// and what comes next (file manager, report, session document, log, continue or start anew).
// Everything follows the last result; without one only the way to a new sort remains.
Item {
    id: screen

    required property var viewModel
    readonly property bool isCurrent: viewModel.route === TavelinViewModel.Completed
    readonly property completedSummary summary: RunScreenRules.completedSummary(viewModel.lastResult,
                                                                                 viewModel.motifCount,
                                                                                 viewModel.resultOperationMode,
                                                                                 viewModel.destinationFolder)
    readonly property bool hasResult: summary.hasResult
    readonly property color accent: RunScreenRules.roleColor(summary.accent, Appearance.dark)
    readonly property color orange: RunScreenRules.roleColor("orange", Appearance.dark)
    readonly property bool clean: summary.clean

    enabled: isCurrent

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StudioTopBar {
            Layout.fillWidth: true
            title: "Ergebnis"
            eyebrow: "Sortierung abgeschlossen"

            FlowStepIndicator {
                width: 440
                current: 3
                steps: ["Quelle", "Einrichten", "Auswahl", "Ergebnis"]
            }
        }

        ScreenScroller {
            id: flick
            objectName: "completed.scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.implicitHeight + 2 * 35

            ColumnLayout {
                id: content
                x: 38
                y: 35
                width: Math.max(0, flick.width - 2 * 38)
                spacing: 24

                // The fallback: no result since the last reset (an opened completed session).
                Text {
                    objectName: "completed.fallback"
                    visible: !screen.hasResult
                    text: "Keine Ergebnisdaten verfügbar."
                    textFormat: Text.PlainText
                    color: Appearance.primary
                    font.pixelSize: Typography.body
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                RunScreenButton {
                    objectName: "completed.fallbackNewSort"
                    visible: !screen.hasResult
                    text: "Neue Sortierung"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: screen.viewModel.newSort()
                }

                Item {
                    objectName: "completed.mark"
                    visible: screen.hasResult
                    implicitWidth: 122
                    implicitHeight: 122
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.role: Accessible.Graphic
                    Accessible.name: screen.summary.headline

                    Rectangle {
                        anchors.fill: parent
                        radius: 61
                        color: Appearance.faded(screen.accent, 0.11)
                    }
                    Item {
                        anchors.centerIn: parent
                        width: 82
                        height: 82

                        StudioShadow {
                            cornerRadius: 41
                            shadowRadius: 24
                            shadowColor: Appearance.faded(screen.accent, 0.28)
                            offsetY: 9
                        }
                        // The clean mark sits on the safe gradient; the one with notes on the
                        // system's orange, a little lighter at the top.
                        StudioSurface {
                            anchors.fill: parent
                            capsule: true
                            visible: screen.clean
                            gradient: TavelinTheme.safeGradient
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 41
                            visible: !screen.clean
                            gradient: Gradient {
                                GradientStop { position: 0; color: Qt.lighter(screen.orange, 1.12) }
                                GradientStop { position: 1; color: screen.orange }
                            }
                        }
                        SymbolIcon {
                            objectName: "completed.markSymbol"
                            anchors.centerIn: parent
                            name: screen.summary.markSymbol
                            size: 43
                            weight: "black"
                            color: screen.clean ? Qt.rgba(0.02, 0.15, 0.13, 1) : Qt.rgba(0.25, 0.12, 0.02, 1)
                        }
                    }
                }

                ColumnLayout {
                    visible: screen.hasResult
                    spacing: 7
                    Layout.alignment: Qt.AlignHCenter

                    Text {
                        objectName: "completed.headline"
                        text: screen.summary.headline
                        textFormat: Text.PlainText
                        color: Appearance.primary
                        font.family: Typography.roundedFamily
                        font.pixelSize: 36
                        font.weight: Font.Bold
                        Layout.alignment: Qt.AlignHCenter
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        objectName: "completed.modeLine"
                        text: screen.summary.modeLine
                        textFormat: Text.PlainText
                        color: Appearance.secondary
                        font.pixelSize: Typography.title3
                        Layout.alignment: Qt.AlignHCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                RowLayout {
                    objectName: "completed.figures"
                    visible: screen.hasResult
                    spacing: 12
                    Layout.fillWidth: true
                    Layout.maximumWidth: 880
                    Layout.alignment: Qt.AlignHCenter

                    Repeater {
                        model: screen.summary.figures

                        ResultCard {
                            required property var modelData
                            required property int index
                            objectName: "completed.figure." + index
                            value: modelData.value
                            title: modelData.title
                            color: RunScreenRules.roleColor(modelData.color, Appearance.dark)
                            Layout.fillWidth: true
                            Layout.preferredWidth: 100
                        }
                    }
                }

                StudioCard {
                    objectName: "completed.modeCard"
                    visible: screen.hasResult
                    cornerRadius: 19
                    emphasized: true
                    Layout.fillWidth: true
                    Layout.maximumWidth: 880
                    Layout.alignment: Qt.AlignHCenter
                    implicitHeight: modeRow.implicitHeight + 2 * 18

                    RowLayout {
                        id: modeRow
                        x: 18
                        y: 18
                        width: parent.width - 2 * 18
                        spacing: 13

                        SymbolIcon {
                            name: "shield.checkered"
                            size: 18
                            color: TavelinTheme.aqua
                            Layout.alignment: Qt.AlignTop
                        }
                        ColumnLayout {
                            spacing: 9
                            Layout.fillWidth: true

                            Text {
                                objectName: "completed.modeDescription"
                                text: screen.summary.modeDescription
                                textFormat: Text.PlainText
                                color: Appearance.primary
                                font.pixelSize: Typography.headline
                                font.weight: Font.Bold
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            RowLayout {
                                spacing: 6
                                Layout.fillWidth: true

                                SymbolIcon {
                                    name: "folder.fill"
                                    size: 13
                                    color: Appearance.secondary
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 1
                                }
                                // Selectable and copyable, like any path a person may want to paste.
                                TextEdit {
                                    objectName: "completed.folder"
                                    text: screen.summary.folder
                                    textFormat: TextEdit.PlainText
                                    readOnly: true
                                    selectByMouse: true
                                    color: Appearance.secondary
                                    selectionColor: Appearance.faded(TavelinTheme.indigo, 0.35)
                                    selectedTextColor: Appearance.primary
                                    font.pixelSize: Typography.callout
                                    // At blanks and after "/", inside a word only as a last resort.
                                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                                    Layout.fillWidth: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                            RowLayout {
                                objectName: "completed.pending"
                                visible: screen.summary.pendingLine.length > 0
                                spacing: 6
                                Layout.fillWidth: true

                                SymbolIcon {
                                    name: "clock.fill"
                                    size: 13
                                    color: screen.orange
                                }
                                Text {
                                    objectName: "completed.pendingText"
                                    text: screen.summary.pendingLine
                                    textFormat: Text.PlainText
                                    color: screen.orange
                                    font.pixelSize: Typography.body
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                }

                Item {
                    objectName: "completed.notes"
                    visible: screen.hasResult && screen.summary.notes.length > 0
                    Layout.fillWidth: true
                    Layout.maximumWidth: 880
                    Layout.alignment: Qt.AlignHCenter
                    implicitHeight: notes.implicitHeight + 2 * 18
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Hinweise"

                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: Appearance.faded(screen.orange, 0.1)
                    }
                    ColumnLayout {
                        id: notes
                        x: 18
                        y: 18
                        width: parent.width - 2 * 18
                        spacing: 6

                        Text {
                            text: "Hinweise"
                            textFormat: Text.PlainText
                            color: Appearance.primary
                            font.pixelSize: Typography.headline
                            font.weight: Font.Bold
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        // By position: two equal notes are two rows.
                        Repeater {
                            objectName: "completed.noteRows"
                            model: screen.summary.notes.length

                            Text {
                                required property int index
                                objectName: "completed.note." + index
                                text: screen.summary.notes[index]
                                textFormat: Text.PlainText
                                color: Appearance.primary
                                font.pixelSize: Typography.body
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                        Text {
                            objectName: "completed.overflow"
                            visible: screen.summary.overflowLine.length > 0
                            text: screen.summary.overflowLine
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: Typography.body
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }

                RowLayout {
                    visible: screen.hasResult
                    spacing: 10
                    Layout.fillWidth: true
                    Layout.maximumWidth: 880
                    Layout.alignment: Qt.AlignHCenter

                    RunScreenButton {
                        objectName: "completed.reveal"
                        text: "Im Dateimanager öffnen"
                        onClicked: screen.viewModel.openResultInFinder()
                    }
                    RunScreenButton {
                        objectName: "completed.report"
                        text: "Bericht"
                        onClicked: screen.viewModel.saveReport()
                    }
                    RunScreenButton {
                        objectName: "completed.saveSession"
                        text: "Sitzung sichern"
                        onClicked: screen.viewModel.saveSessionDocument()
                    }
                    RunScreenButton {
                        objectName: "completed.log"
                        visible: screen.summary.showsLog
                        text: "Log"
                        onClicked: screen.viewModel.showExecutionLog()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    RunScreenButton {
                        objectName: "completed.continue"
                        visible: screen.summary.showsContinue
                        text: "Fortsetzen"
                        tint: screen.orange
                        onClicked: screen.viewModel.retryPendingSort()
                    }
                    PressableButton {
                        id: newSortButton
                        objectName: "completed.newSort"
                        visible: !screen.summary.showsContinue
                        Accessible.name: "Neue Sortierung"
                        focusRadius: 17
                        Layout.preferredWidth: 220
                        onClicked: screen.viewModel.newSort()

                        StudioPrimaryButtonLabel {
                            width: newSortButton.width
                            title: "Neue Sortierung"
                            systemImage: "plus"
                        }
                    }
                }
            }
        }
    }
}
