pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The top of the audit window: its title and note, the motif counts per decision, the file-name
// search, the decision filter and the save status.
Rectangle {
    id: header

    required property ReviewAuditState auditState

    implicitHeight: content.implicitHeight + 44
    color: Appearance.materialUltraThin

    Column {
        id: content
        x: 26
        y: 22
        width: parent.width - 52
        spacing: 16

        Item {
            width: parent.width
            height: Math.max(titles.implicitHeight, badges.implicitHeight)

            Column {
                id: titles
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    objectName: "audit.title"
                    text: "Auswahl prüfen"
                    textFormat: Text.PlainText
                    color: Appearance.primary
                    font.family: Typography.roundedFamily
                    font.pixelSize: 27
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    text: "Kontrolliere deine Entscheidungen. Noch wurde keine Datei verschoben oder kopiert."
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.callout
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Row {
                id: badges
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: Vocabulary.decisions
                    AuditCount {
                        required property int modelData
                        decision: modelData
                        count: header.auditState.decisionCounts[modelData]
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 36

            Row {
                spacing: 12
                anchors.verticalCenter: parent.verticalCenter

                // The field's edge is the keyboard's ring while it has the focus, however it came there:
                // its caret alone is too thin to find.
                Rectangle {
                    objectName: "audit.search.face"
                    width: 300
                    height: 36
                    radius: 10
                    color: Appearance.materialRegular
                    border.width: search.activeFocus ? 2 : 1
                    border.color: search.activeFocus ? Appearance.focusRing : Appearance.faded(Appearance.secondary, 0.14)

                    SymbolIcon {
                        id: magnifier
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        size: 14
                        color: Appearance.secondary
                    }
                    BasicTextField {
                        id: search
                        objectName: "audit.search"
                        anchors.left: magnifier.right
                        anchors.leftMargin: 8
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        padding: 0
                        background: null
                        placeholderText: "Dateiname suchen"
                        placeholderTextColor: Appearance.tertiary
                        color: Appearance.primary
                        font.pixelSize: Typography.body
                        text: header.auditState.searchText
                        onTextEdited: header.auditState.searchText = text
                        Accessible.name: "Dateiname suchen"
                    }
                }

                Row {
                    id: filter
                    objectName: "audit.filter"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 0
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Filter"

                    function step(by: int) {
                        header.auditState.stepFilter(by)
                        const segment = filterSegments.itemAt(header.auditState.filter)
                        if (segment)
                            segment.forceActiveFocus(Qt.TabFocusReason)
                    }

                    ButtonGroup { id: filterGroup; exclusive: true }

                    // Tab reaches the chosen segment only, the filter's one stop; Left and Right
                    // choose the one beside it and take the focus along, as in a row of radio
                    // buttons.
                    Repeater {
                        id: filterSegments
                        model: header.auditState.filterTitles
                        BasicButton {
                            id: filterButton
                            required property int index
                            required property string modelData
                            objectName: "audit.filter." + index
                            width: 110
                            height: 28
                            checkable: true
                            checked: header.auditState.filter === index
                            ButtonGroup.group: filterGroup
                            focusPolicy: checked || activeFocus ? Qt.TabFocus : Qt.NoFocus
                            text: modelData
                            Accessible.name: modelData
                            onClicked: header.auditState.filter = index
                            Keys.onLeftPressed: filter.step(-1)
                            Keys.onRightPressed: filter.step(1)
                            contentItem: Text {
                                text: filterButton.text
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                color: Appearance.primary
                                font.pixelSize: Typography.callout
                                font.weight: filterButton.checked ? Font.DemiBold : Font.Normal
                            }
                            background: Rectangle {
                                objectName: "audit.filter." + filterButton.index + ".face"
                                radius: 7
                                color: filterButton.checked ? Appearance.materialRegular : Appearance.faded(Appearance.primary, 0.045)
                                border.width: filterButton.visualFocus ? 2 : (filterButton.checked ? 1 : 0)
                                border.color: filterButton.visualFocus ? Appearance.focusRing : Appearance.faded(Appearance.secondary, 0.18)
                            }
                        }
                    }
                }
            }

            Row {
                objectName: "audit.saveStatus"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 7
                Accessible.role: Accessible.StaticText
                Accessible.name: statusText.text

                AuditSpinner {
                    objectName: "audit.saveStatus.busy"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 13
                    visible: header.auditState.isSaving
                }
                SymbolIcon {
                    objectName: "audit.saveStatus.check"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !header.auditState.isSaving
                    name: visible ? "checkmark.circle.fill" : ""
                    size: 13
                    color: TavelinTheme.indigo
                }
                Text {
                    id: statusText
                    anchors.verticalCenter: parent.verticalCenter
                    text: header.auditState.isSaving ? "Änderung wird gesichert" : header.auditState.savedStatusText
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption
                    font.weight: Font.Medium
                    Accessible.ignored: true
                }
            }
        }
    }
}
