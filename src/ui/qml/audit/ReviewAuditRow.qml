pragma ComponentBehavior: Bound

import QtQuick
import Tavelin

// One motif of the audit list: its thumbnail, file name, format line, member line (pairs only),
// "Groß ansehen", and the three decision buttons. Holds no state; the list hands it the row's
// values and carries out its two actions. Its controls are no Tab stops of their own: the list
// hands the keyboard to the one that is current.
Rectangle {
    id: row

    property string groupID
    property string fileName
    property string formatTitle
    property string fileCountText
    property string bytesText
    property string memberLine
    property var candidates: []
    property string thumbnailName
    property int decision: TavelinViewModel.Undecided
    property bool isSaving: false
    property bool controlsDisabled: false
    property AuditWindowServices services
    property bool shown: true
    property bool listMoving: false

    signal decided(int decision)
    signal showLarge()

    // The keyboard to the control at `control` in the row's order: "Groß ansehen", then the
    // decisions in their order. A decision button disabled while a change is saved takes the
    // focus once it is enabled again; it shows the ring meanwhile.
    function focusControl(control: int) {
        if (control === 0) {
            row.focusButton(showLargeButton)
            return
        }
        const button = decisionButtons.itemAt(control - 1)
        if (button)
            row.focusButton(button)
    }
    function focusButton(button: PressableButton) {
        button.forceActiveFocus(Qt.TabFocusReason)
        button.keyboardFocused = true
    }

    objectName: "audit.row." + groupID
    height: 200
    radius: 18
    color: Appearance.materialRegular
    border.width: 1
    border.color: Appearance.faded(Appearance.secondary, 0.12)
    Accessible.role: Accessible.Grouping
    Accessible.name: fileName

    AuditThumbnail {
        id: thumbnail
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 280
        height: 176
        services: row.services
        candidates: row.candidates
        previewName: row.thumbnailName
        shown: row.shown
        listMoving: row.listMoving
    }

    Item {
        id: info
        anchors.left: thumbnail.right
        anchors.leftMargin: 22
        anchors.right: decisions.left
        anchors.rightMargin: 22
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12

        Column {
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -showLargeButton.height / 2 - 4
            spacing: 9

            Text {
                objectName: "audit.row.fileName"
                width: parent.width
                text: row.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Appearance.primary
                font.pixelSize: Typography.headline
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // Five fixed texts, not a repeater over a list of them: a reused row only changes
            // their texts instead of making its texts anew.
            Row {
                spacing: 7
                Text {
                    text: row.formatTitle
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                }
                Text {
                    text: "\u00b7"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                }
                Text {
                    text: row.fileCountText
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                }
                Text {
                    text: "\u00b7"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                }
                Text {
                    text: row.bytesText
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                }
                objectName: "audit.row.formatLine"
                Accessible.role: Accessible.StaticText
                Accessible.name: row.formatTitle + " \u00b7 " + row.fileCountText + " \u00b7 " + row.bytesText
            }

            MiddleElidedText {
                objectName: "audit.row.memberLine"
                width: parent.width
                visible: row.memberLine.length > 0
                fullText: row.memberLine
                maximumLines: 2
                color: Appearance.tertiary
                font.pixelSize: Typography.caption
            }
        }

        PressableButton {
            id: showLargeButton
            objectName: "audit.showLarge"
            focusPolicy: Qt.NoFocus
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            Accessible.name: "Groß ansehen"
            onClicked: row.showLarge()

            Row {
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.left.and.arrow.down.right"
                    size: 13
                    weight: "medium"
                    color: TavelinTheme.indigo
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Groß ansehen"
                    textFormat: Text.PlainText
                    color: TavelinTheme.indigo
                    font.pixelSize: Typography.callout
                    font.weight: Font.Medium
                }
            }
        }
    }

    Column {
        id: decisions
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 190
        spacing: 11

        Text {
            anchors.right: parent.right
            text: "ENTSCHEIDUNG"
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: 9
            font.weight: Font.Bold
            font.letterSpacing: 1.2
        }

        Repeater {
            id: decisionButtons
            model: Vocabulary.decisions
            AuditDecisionButton {
                required property int modelData
                focusPolicy: Qt.NoFocus
                decision: modelData
                selected: row.decision === modelData
                isSaving: row.isSaving && selected
                enabled: !row.controlsDisabled
                onClicked: row.decided(modelData)
            }
        }
    }
}
