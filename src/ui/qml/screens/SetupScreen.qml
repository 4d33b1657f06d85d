pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The second step: formats, mode, result folder and name, and the advanced options, beside the
// summary of the scanned source. Every control hands its value straight to the view model; the
// start button follows canStartReview. No button is a default button: Return starts nothing.
// Input reaches the screen only while it is the current one.
Item {
    id: screen

    required property var viewModel

    enabled: viewModel.route === TavelinViewModel.Setup

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StudioTopBar {
            Layout.fillWidth: true
            title: "Sortierung einrichten"
            eyebrow: "Schritt 2 von 4"

            FlowStepIndicator {
                current: 1
                steps: ["Quelle", "Einrichten", "Auswahl", "Ergebnis"]
            }
        }

        ScreenScroller {
            id: scroller
            objectName: "setup.scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: contentRow.implicitHeight + 2 * 34
            onContentHeightChanged: advancedCard.revealOpened()

            RowLayout {
                id: contentRow
                objectName: "setup.content"
                width: Math.min(scroller.width - 2 * 38, 1220)
                x: (scroller.width - width) / 2
                y: 34
                spacing: 30

                SetupSummaryPanel {
                    objectName: "setup.summary"
                    Layout.preferredWidth: 284
                    Layout.minimumWidth: 284
                    Layout.maximumWidth: 284
                    Layout.alignment: Qt.AlignTop
                    badge: FlowScreenRules.countBadge(screen.viewModel.jpegAvailableCount,
                                                      screen.viewModel.rawAvailableCount)
                    sourceName: FlowScreenRules.sourceFolderName(screen.viewModel.sourceFolder)
                    sourceLocation: FlowScreenRules.sourceFolderLocation(screen.viewModel.sourceFolder)
                    jpegCount: FlowScreenRules.count(screen.viewModel.jpegAvailableCount)
                    rawCount: FlowScreenRules.count(screen.viewModel.rawAvailableCount)
                }

                // The main column keeps at most 880 and is centred in the rest of the row.
                Item {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    implicitHeight: mainColumn.implicitHeight

                    ColumnLayout {
                        id: mainColumn
                        objectName: "setup.main"
                        width: Math.min(parent.width, 880)
                        x: (parent.width - width) / 2
                        spacing: 30

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            Text {
                                Layout.fillWidth: true
                                text: "Einmal festlegen. Danach zählt nur dein Blick."
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Appearance.primary
                                font.family: Typography.roundedFamily
                                font.bold: true
                                font.pixelSize: 34
                                font.letterSpacing: -0.7
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "Wir haben die technischen Optionen auf drei verständliche Entscheidungen reduziert."
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Appearance.secondary
                                font.pixelSize: Typography.title3
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }

                        SetupSection {
                            Layout.fillWidth: true
                            number: "01"
                            title: "Welche Ansicht passt zu deinem Workflow?"

                            RowLayout {
                                objectName: "setup.formatCards"
                                Layout.fillWidth: true
                                spacing: 12

                                Repeater {
                                    model: FlowScreenRules.formatCards(screen.viewModel.jpegAvailableCount,
                                                                       screen.viewModel.rawAvailableCount)
                                    delegate: SelectionCard {
                                        required property var modelData
                                        objectName: "setup.format." + modelData.name
                                        Layout.fillWidth: true
                                        Layout.preferredWidth: 100
                                        Layout.alignment: Qt.AlignVCenter
                                        title: modelData.title
                                        detail: modelData.detail
                                        systemImage: modelData.symbol
                                        accent: modelData.accent
                                        selected: FlowScreenRules.isSelected(screen.viewModel.selectedReviewChoice,
                                                                             modelData.value)
                                        onClicked: screen.viewModel.chooseFormatReview(modelData.value)
                                    }
                                }
                            }
                        }

                        SetupSection {
                            Layout.fillWidth: true
                            number: "02"
                            title: "Was soll nach deiner Auswahl passieren?"

                            RowLayout {
                                objectName: "setup.modeCards"
                                Layout.fillWidth: true
                                spacing: 12

                                Repeater {
                                    model: FlowScreenRules.modeCards(screen.viewModel)
                                    delegate: SelectionCard {
                                        required property var modelData
                                        objectName: "setup.mode." + modelData.name
                                        Layout.fillWidth: true
                                        Layout.preferredWidth: 100
                                        Layout.alignment: Qt.AlignVCenter
                                        title: modelData.title
                                        detail: modelData.detail
                                        systemImage: modelData.symbol
                                        accent: modelData.accent
                                        enabled: modelData.enabled
                                        opacity: modelData.opacity
                                        selected: FlowScreenRules.isSelected(screen.viewModel.selectedOperationMode,
                                                                             modelData.value)
                                        onClicked: screen.viewModel.selectOperationMode(modelData.value)
                                    }
                                }
                            }
                        }

                        SetupSection {
                            Layout.fillWidth: true
                            number: "03"
                            title: "Wo soll die neue Ordnung entstehen?"

                            DestinationCard {
                                objectName: "setup.destination"
                                Layout.fillWidth: true
                                viewModel: screen.viewModel
                                baseText: FlowScreenRules.destinationBaseText(screen.viewModel.destinationBaseFolder)
                            }
                        }

                        StudioCard {
                            id: advancedCard
                            objectName: "setup.advancedCard"
                            // Opened, the section shows what it opened: once laid out, the view
                            // moves as little as it takes to show the card whole (its top when taller).
                            property bool revealsOpened: false
                            function revealOpened() {
                                if (!advancedCard.revealsOpened || advancedContent.height <= 0
                                        || advancedCard.height < advancedCard.implicitHeight)
                                    return
                                advancedCard.revealsOpened = false
                                scroller.contentY = ScreenScrolling.contentYRevealing(scroller, advancedCard,
                                                                                      scroller.revealMargin)
                            }
                            onHeightChanged: revealOpened()
                            Layout.fillWidth: true
                            cornerRadius: 18
                            emphasized: false
                            implicitWidth: advanced.implicitWidth + 2 * 17
                            implicitHeight: advanced.implicitHeight + 2 * 17

                            ColumnLayout {
                                id: advanced
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.top: parent.top
                                anchors.margins: 17
                                spacing: 0

                                BareButton {
                                    id: disclosure
                                    objectName: "setup.advanced"
                                    Layout.fillWidth: true
                                    implicitHeight: contentItem ? contentItem.implicitHeight : 0
                                    focusPolicy: Qt.TabFocus
                                    Accessible.role: Accessible.Button
                                    Accessible.name: "Erweiterte Einstellungen"
                                    // The header writes the flag; the content below only reads it.
                                    onClicked: {
                                        advancedCard.revealsOpened = !screen.viewModel.advancedOptionsVisible
                                        screen.viewModel.advancedOptionsVisible = !screen.viewModel.advancedOptionsVisible
                                    }

                                    // The keyboard's ring around the whole row, inside the card's margin.
                                    Rectangle {
                                        objectName: "setup.advanced.focusRing"
                                        visible: disclosure.visualFocus
                                        anchors.fill: parent
                                        anchors.margins: -7
                                        radius: 8
                                        color: "transparent"
                                        border.width: 2
                                        border.color: Appearance.focusRing
                                    }

                                    contentItem: RowLayout {
                                        spacing: 7

                                        SymbolIcon {
                                            objectName: "setup.advancedChevron"
                                            name: "chevron.right"
                                            color: Appearance.secondary
                                            size: 12
                                            weight: "semibold"
                                            rotation: screen.viewModel.advancedOptionsVisible ? 90 : 0
                                            Behavior on rotation {
                                                enabled: !Motion.reduceMotion
                                                NumberAnimation {
                                                    duration: 200
                                                    easing.type: Easing.Bezier
                                                    easing.bezierCurve: Motion.easeInOut
                                                }
                                            }
                                        }
                                        SymbolIcon {
                                            name: "slider.horizontal.3"
                                            color: Appearance.primary
                                            size: 14
                                            weight: "semibold"
                                        }
                                        Text {
                                            text: "Erweiterte Einstellungen"
                                            textFormat: Text.PlainText
                                            color: Appearance.primary
                                            font.pixelSize: Typography.callout
                                            font.weight: Font.DemiBold
                                        }
                                        Item {
                                            Layout.fillWidth: true
                                        }
                                    }
                                }

                                ColumnLayout {
                                    id: advancedContent
                                    objectName: "setup.advancedContent"
                                    onHeightChanged: advancedCard.revealOpened()
                                    visible: screen.viewModel.advancedOptionsVisible
                                    Layout.topMargin: 14
                                    Layout.fillWidth: true
                                    spacing: 15

                                    BasicCheckBox {
                                        id: groupByDate
                                        objectName: "setup.groupByDate"
                                        text: "Nach Aufnahmedatum strukturieren"
                                        checked: screen.viewModel.groupByDate
                                        font.pixelSize: Typography.body
                                        padding: 0
                                        spacing: 8
                                        Accessible.name: text
                                        onToggled: screen.viewModel.updateGroupByDate(checked)

                                        indicator: Rectangle {
                                            x: groupByDate.leftPadding
                                            y: (groupByDate.height - height) / 2
                                            implicitWidth: 16
                                            implicitHeight: 16
                                            radius: 4
                                            color: groupByDate.checked ? TavelinTheme.indigo : Appearance.faded(Appearance.primary, 0.04)
                                            border.width: groupByDate.checked ? 0 : 1
                                            border.color: Appearance.faded(Appearance.secondary, 0.5)

                                            // The keyboard's ring stands a little outside the box: on the
                                            // ticked box, filled in the ring's own colour in the light
                                            // appearance, a ring drawn as its border would not show.
                                            Rectangle {
                                                objectName: "setup.groupByDate.focusRing"
                                                visible: groupByDate.visualFocus
                                                anchors.fill: parent
                                                anchors.margins: -3
                                                radius: parent.radius + 3
                                                color: "transparent"
                                                border.width: 2
                                                border.color: Appearance.focusRing
                                            }

                                            SymbolIcon {
                                                anchors.centerIn: parent
                                                visible: groupByDate.checked
                                                name: "checkmark"
                                                color: "white"
                                                size: 12
                                                weight: "bold"
                                            }
                                        }
                                        contentItem: Text {
                                            leftPadding: groupByDate.indicator.width + groupByDate.spacing
                                            text: groupByDate.text
                                            textFormat: Text.PlainText
                                            verticalAlignment: Text.AlignVCenter
                                            color: Appearance.primary
                                            font: groupByDate.font
                                        }
                                    }

                                    RowLayout {
                                        spacing: 12

                                        Text {
                                            text: "Prüfung"
                                            textFormat: Text.PlainText
                                            color: Appearance.primary
                                            font.pixelSize: Typography.body
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: text
                                        }

                                        Rectangle {
                                            implicitWidth: segments.implicitWidth + 4
                                            implicitHeight: segments.implicitHeight + 4
                                            radius: 7
                                            color: Appearance.faded(Appearance.primary, 0.06)
                                            border.width: 1
                                            border.color: Appearance.faded(Appearance.secondary, 0.2)

                                            Row {
                                                id: segments
                                                anchors.centerIn: parent
                                                spacing: 2

                                                Repeater {
                                                    model: FlowScreenRules.verificationChoices()
                                                    // A radio-style choice; it shows the view model's mode and
                                                    // never checks itself on a click.
                                                    delegate: BareRadioButton {
                                                        id: segment
                                                        required property var modelData
                                                        objectName: "setup.verification." + modelData.name
                                                        checkable: false
                                                        autoExclusive: false
                                                        checked: FlowScreenRules.isSelected(screen.viewModel.verificationMode, modelData.value)
                                                        indicator: null
                                                        padding: 0
                                                        implicitWidth: (contentItem ? contentItem.implicitWidth : 0) + 2 * 12
                                                        implicitHeight: (contentItem ? contentItem.implicitHeight : 0) + 2 * 4
                                                        focusPolicy: Qt.TabFocus
                                                        Accessible.checkable: true
                                                        Accessible.name: modelData.title
                                                        onClicked: screen.viewModel.updateVerificationMode(modelData.value)

                                                        background: Rectangle {
                                                            radius: 5
                                                            color: segment.checked ? Appearance.materialRegular : "transparent"
                                                            border.width: segment.visualFocus ? 2 : (segment.checked ? 1 : 0)
                                                            border.color: segment.visualFocus ? Appearance.focusRing
                                                                                              : Appearance.faded(Appearance.secondary, 0.25)
                                                        }
                                                        contentItem: Text {
                                                            text: segment.modelData.title
                                                            textFormat: Text.PlainText
                                                            horizontalAlignment: Text.AlignHCenter
                                                            verticalAlignment: Text.AlignVCenter
                                                            color: Appearance.primary
                                                            font.pixelSize: Typography.callout
                                                            font.weight: segment.checked ? Font.DemiBold : Font.Normal
                                                        }
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 16

                            TextButton {
                                objectName: "setup.back"
                                text: "Zurück"
                                onClicked: screen.viewModel.newSort()
                            }

                            Item {
                                Layout.fillWidth: true
                            }

                            RowLayout {
                                spacing: 5
                                SymbolIcon {
                                    name: "checkmark.circle.fill"
                                    color: Appearance.secondary
                                    size: 11
                                }
                                Text {
                                    objectName: "setup.savedStatus"
                                    text: screen.viewModel.savedStatusText
                                    textFormat: Text.PlainText
                                    color: Appearance.secondary
                                    font.pixelSize: Typography.caption
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }

                            PressableButton {
                                objectName: "setup.start"
                                Layout.preferredWidth: 245
                                focusRadius: 17
                                enabled: screen.viewModel.canStartReview
                                opacity: screen.viewModel.canStartReview ? 1 : 0.48
                                Accessible.name: "Auswahl starten"
                                onClicked: screen.viewModel.startReviewing()

                                StudioPrimaryButtonLabel {
                                    anchors.fill: parent
                                    title: "Auswahl starten"
                                    systemImage: "arrow.right"
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
