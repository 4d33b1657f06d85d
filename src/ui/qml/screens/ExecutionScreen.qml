import QtQuick
import QtQuick.Layouts
import Tavelin

// A run at work: the ring with its percentage, the phase, the current file, files, bytes, speed
// and remaining time, and the cooperative cancel. Everything follows the published progress; the
// screen stays until the run ends and the view model chooses the next one.
Item {
    id: screen

    required property var viewModel
    readonly property bool isCurrent: viewModel.route === TavelinViewModel.Executing
                                      || viewModel.route === TavelinViewModel.TrashStaging
    readonly property executionState run: RunScreenRules.execution(viewModel.sortProgress)

    enabled: isCurrent

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StudioTopBar {
            Layout.fillWidth: true
            title: "Dateien werden organisiert"
            eyebrow: "Sicher fortsetzbar"

            RowLayout {
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: "Bitte Laufwerke verbunden lassen"

                SymbolIcon {
                    name: "externaldrive.fill.badge.checkmark"
                    size: 12
                    color: Appearance.secondary
                }
                Text {
                    objectName: "execution.drivesNotice"
                    text: "Bitte Laufwerke verbunden lassen"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            RowLayout {
                id: content
                anchors.centerIn: parent
                spacing: 38

                Item {
                    objectName: "execution.ring"
                    implicitWidth: 226
                    implicitHeight: 226
                    Layout.alignment: Qt.AlignVCenter
                    Layout.margins: 32
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: screen.run.percent + " Prozent"

                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Appearance.faded(TavelinTheme.indigo, 0.08)
                    }
                    // The track: a border drawn inside the item, so its middle runs where the arc's does.
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 13
                        border.color: Appearance.faded(Appearance.secondary, 0.12)
                    }
                    GradientArc {
                        objectName: "execution.arc"
                        anchors.fill: parent
                        // From 12 o'clock clockwise; nothing at 0.
                        trimFrom: 0
                        trimTo: screen.run.fraction
                        gradient: TavelinTheme.safeGradient
                        lineWidth: 13
                        layerRotation: -90
                    }
                    ColumnLayout {
                        anchors.centerIn: parent
                        spacing: 2

                        Text {
                            objectName: "execution.percent"
                            text: screen.run.percent
                            textFormat: Text.PlainText
                            color: Appearance.primary
                            font.family: Typography.family
                            font.pixelSize: 49
                            font.weight: Font.Bold
                            Layout.alignment: Qt.AlignHCenter
                            Accessible.ignored: true
                        }
                        Text {
                            text: "PROZENT"
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: 9
                            font.weight: Font.Black
                            font.letterSpacing: 1.6
                            Layout.alignment: Qt.AlignHCenter
                            Accessible.ignored: true
                        }
                    }
                }

                ColumnLayout {
                    spacing: 22
                    Layout.preferredWidth: 510
                    Layout.maximumWidth: 510
                    Layout.rightMargin: 32
                    Layout.alignment: Qt.AlignVCenter

                    ColumnLayout {
                        spacing: 7
                        Layout.fillWidth: true

                        Text {
                            objectName: "execution.headline"
                            text: screen.run.headline
                            textFormat: Text.PlainText
                            color: Appearance.primary
                            font.family: Typography.roundedFamily
                            font.pixelSize: 33
                            font.weight: Font.Bold
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            objectName: "execution.file"
                            text: screen.run.fileLine
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: Typography.title3
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            wrapMode: Text.NoWrap
                            Layout.fillWidth: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    StudioCard {
                        objectName: "execution.metrics"
                        visible: screen.run.hasProgress
                        cornerRadius: 20
                        emphasized: true
                        Layout.fillWidth: true
                        implicitHeight: metrics.implicitHeight
                        Accessible.role: Accessible.Grouping

                        ColumnLayout {
                            id: metrics
                            width: parent.width
                            spacing: 0

                            ExecutionMetric {
                                objectName: "execution.metric.files"
                                Layout.fillWidth: true
                                title: "Dateien"
                                value: screen.run.files
                            }
                            SummaryDivider { strength: 0.55 }
                            ExecutionMetric {
                                objectName: "execution.metric.bytes"
                                Layout.fillWidth: true
                                title: "Daten"
                                value: screen.run.bytes
                            }
                            SummaryDivider { strength: 0.55 }
                            ExecutionMetric {
                                objectName: "execution.metric.speed"
                                Layout.fillWidth: true
                                title: "Tempo"
                                value: screen.run.speed
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true

                        RowLayout {
                            spacing: 6
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Jeder Schritt wird gespeichert"

                            SymbolIcon {
                                name: "shield.lefthalf.filled"
                                size: 13
                                color: Appearance.secondary
                            }
                            Text {
                                text: "Jeder Schritt wird gespeichert"
                                textFormat: Text.PlainText
                                color: Appearance.secondary
                                font.pixelSize: Typography.callout
                                Accessible.ignored: true
                            }
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        RunScreenButton {
                            objectName: "execution.cancel"
                            text: "Sicher abbrechen"
                            // Available in every phase of a run; the screen fading out after the
                            // run takes its input away but leaves the last frame as it was.
                            dimmed: false
                            onClicked: screen.viewModel.cancelExecution()
                        }
                    }
                }
            }
        }
    }
}
