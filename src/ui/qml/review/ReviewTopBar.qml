pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The review's bar: where the photographer is, in which mode, a timeline of every decision, the
// counts, whether everything is saved, the inspector toggle, and what is left to do — the open
// count, or "Prüfen" once every motif is decided.
Item {
    id: bar

    required property var viewModel
    required property ReviewScreenState texts
    // Asks the screen to show or hide the inspector (it chooses the animation).
    signal inspectorToggleRequested()

    readonly property real innerWidth: width - 2 * 24
    readonly property real othersWidth: appIcon.width + divider.width + positionBlock.width + modeLabel.width
                                        + chips.width + savedStatus.width + inspectorButton.width + auditSlot.width
    readonly property real spacings: 10 * row.spacing
    readonly property real timelineWidth: texts.timelineWidth(innerWidth, othersWidth, spacings)
    readonly property real spacerWidth: texts.spacerWidth(innerWidth, othersWidth, spacings)

    implicitHeight: row.implicitHeight + 2 * 14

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

    Row {
        id: row
        x: 24
        y: 14
        spacing: 12

        Item {
            id: appIcon
            width: 38
            height: 38
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Graphic
            Accessible.name: "Tavelin"
            StudioShadow {
                cornerRadius: 9
                shadowRadius: 12
                shadowColor: Appearance.faded(TavelinTheme.indigo, 0.3)
                offsetY: 5
            }
            Image {
                anchors.fill: parent
                source: "qrc:/Tavelin/brand/tavelin-128.png"
                sourceSize.width: 128
                sourceSize.height: 128
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                cache: false
                Accessible.ignored: true
            }
        }

        Rectangle {
            id: divider
            width: 1
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            color: Appearance.faded(Appearance.secondary, 0.18)
        }

        Column {
            id: positionBlock
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                text: "AUSWAHL"
                textFormat: Text.PlainText
                color: TavelinTheme.indigo
                font.pixelSize: 9
                font.weight: Font.Bold
                font.letterSpacing: 1.4
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "review.counter"
                text: bar.texts.counterText
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                color: Appearance.primary
                font.pixelSize: Typography.callout
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: modeLabel
            objectName: "review.mode"
            width: modeRow.implicitWidth + 2 * 11
            height: modeRow.implicitHeight + 2 * 7
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: bar.texts.modeTitle
            Accessible.description: bar.texts.modeDescription
            ToolTip.visible: modeHover.hovered && enabled && Window.window !== null
            ToolTip.delay: 800
            ToolTip.text: bar.texts.modeDescription
            HoverHandler { id: modeHover }
            StudioSurface {
                anchors.fill: parent
                capsule: true
                color: Appearance.faded(Appearance.primary, 0.045)
                strokeWidth: 1
                strokeColor: Appearance.faded(Appearance.secondary, 0.12)
            }
            Row {
                id: modeRow
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: Vocabulary.mode(bar.texts.mode).symbol
                    size: Typography.caption
                    color: Vocabulary.mode(bar.texts.mode).accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: bar.texts.modeTitle
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
            }
        }

        Item { width: bar.spacerWidth; height: 1 }

        DecisionTimeline {
            objectName: "review.timeline"
            width: bar.timelineWidth
            anchors.verticalCenter: parent.verticalCenter
            entries: bar.viewModel.decisionTimeline
            currentIndex: bar.viewModel.currentIndex
        }

        Row {
            id: chips
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Repeater {
                model: Vocabulary.decisions
                DecisionCountChip {
                    required property int modelData
                    objectName: "review.count." + Vocabulary.decision(modelData).name
                    decision: modelData
                    count: bar.texts.decisionCounts[modelData]
                }
            }
        }

        Item { width: bar.spacerWidth; height: 1 }

        SymbolIcon {
            id: savedStatus
            objectName: "review.savedStatus"
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark.circle.fill"
            size: Typography.callout
            color: Appearance.secondary
            Accessible.ignored: false
            Accessible.role: Accessible.Graphic
            Accessible.name: bar.viewModel.savedStatusText
            ToolTip.visible: savedHover.hovered && enabled && Window.window !== null
            ToolTip.delay: 800
            ToolTip.text: bar.viewModel.savedStatusText
            HoverHandler { id: savedHover }
        }

        PressableButton {
            id: inspectorButton
            hoverEnabled: true
            objectName: "review.inspectorButton"
            anchors.verticalCenter: parent.verticalCenter
            focusRadius: 15
            Accessible.name: "Inspector ein-/ausblenden"
            Accessible.checkable: true
            Accessible.checked: bar.viewModel.inspectorVisible
            ToolTip.visible: hovered && enabled && Window.window !== null
            ToolTip.delay: 800
            ToolTip.text: "Inspector ein-/ausblenden"
            onClicked: bar.inspectorToggleRequested()
            Item {
                implicitWidth: 30
                implicitHeight: 30
                StudioSurface {
                    objectName: "review.inspectorButton.ring"
                    anchors.fill: parent
                    capsule: true
                    color: Appearance.materialUltraThin
                    strokeWidth: 1
                    // Drawn in the text's colour, so the open state's ring shows on the light bar too.
                    strokeColor: Appearance.faded(Appearance.primary, bar.viewModel.inspectorVisible ? 0.22 : 0.08)
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "sidebar.right"
                    size: Typography.body
                    color: Appearance.primary
                }
            }
        }

        Item {
            id: auditSlot
            width: bar.texts.auditSlotWidth(bar.viewModel.openGroupCount > 0, openCount.width, auditButton.width)
            height: 28
            anchors.verticalCenter: parent.verticalCenter

            Row {
                id: openCount
                objectName: "review.openCount"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: bar.viewModel.openGroupCount > 0
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "circle.dotted"
                    size: Typography.callout
                    color: Appearance.secondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(implicitWidth, 112 - 6 - Typography.callout)
                    horizontalAlignment: Text.AlignRight
                    text: bar.texts.openCountText
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            PressableButton {
                id: auditButton
                hoverEnabled: true
                objectName: "review.audit"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: bar.viewModel.openGroupCount === 0
                focusRadius: 7
                Accessible.name: "Prüfen"
                Accessible.description: "Alle Entscheidungen in der Prüfliste kontrollieren"
                ToolTip.visible: hovered && enabled && Window.window !== null
                ToolTip.delay: 800
                ToolTip.text: "Alle Entscheidungen in der Prüfliste kontrollieren"
                onClicked: bar.viewModel.requestReviewAudit()
                Item {
                    implicitWidth: Math.max(82, auditRow.implicitWidth + 2 * 12)
                    implicitHeight: 28
                    StudioSurface {
                        anchors.fill: parent
                        radius: 7
                        color: TavelinTheme.indigo
                    }
                    Row {
                        id: auditRow
                        anchors.centerIn: parent
                        spacing: 6
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.right"
                            size: Typography.callout
                            weight: "semibold"
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Prüfen"
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: Typography.callout
                            font.weight: Font.DemiBold
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
    }
}
