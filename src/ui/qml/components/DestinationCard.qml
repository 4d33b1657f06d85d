pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// Where the result folder is made and what it is called. The name field keeps no copy of its own:
// it shows the view model's name and hands every edit over at once, whole and untrimmed; Return
// and leaving the field do nothing more. The base folder's line is the screen's text.
StudioCard {
    id: card

    required property var viewModel
    required property string baseText

    cornerRadius: 20
    emphasized: true
    implicitWidth: column.implicitWidth + 2 * 18
    implicitHeight: column.implicitHeight + 2 * 18

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 18
        spacing: 17

        RowLayout {
            Layout.fillWidth: true
            spacing: 13

            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 12
                color: Appearance.faded(TavelinTheme.sky, 0.1)
                Accessible.ignored: true

                SymbolIcon {
                    anchors.centerIn: parent
                    name: "folder.fill"
                    color: TavelinTheme.sky
                    size: 17
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    text: "Basisordner"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "destination.base"
                    Layout.fillWidth: true
                    text: card.baseText
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: Appearance.primary
                    font.pixelSize: Typography.callout
                    font.weight: Font.Medium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            BareButton {
                id: change
                objectName: "destination.change"
                implicitWidth: (contentItem ? contentItem.implicitWidth : 0) + 2 * 11
                implicitHeight: (contentItem ? contentItem.implicitHeight : 0) + 2 * 5
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Ändern …"
                onClicked: card.viewModel.chooseDestinationFolder()

                background: Rectangle {
                    radius: 6
                    color: change.pressed ? Appearance.faded(Appearance.primary, 0.12)
                                          : Appearance.faded(Appearance.primary, 0.05)
                    border.width: change.visualFocus ? 2 : 1
                    border.color: change.visualFocus ? Appearance.focusRing : Appearance.faded(Appearance.secondary, 0.35)
                }
                contentItem: Text {
                    text: "Ändern …"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Appearance.primary
                    font.pixelSize: Typography.body
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Appearance.faded(Appearance.secondary, 0.3)
            opacity: 0.55
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 13

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 7

                Text {
                    text: "Name des Ergebnisordners"
                    textFormat: Text.PlainText
                    color: Appearance.secondary
                    font.pixelSize: Typography.caption
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                BasicTextField {
                    id: nameField
                    objectName: "destination.name"
                    Layout.fillWidth: true
                    // The view model's own changes show at once; typing does not break this binding.
                    text: card.viewModel.runFolderName
                    placeholderText: "Tavelin – 2026-07-18 14-30"
                    placeholderTextColor: Appearance.tertiary
                    color: Appearance.primary
                    selectionColor: Appearance.faded(TavelinTheme.indigo, 0.35)
                    selectedTextColor: Appearance.primary
                    font.pixelSize: Typography.body
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 6
                    bottomPadding: 6
                    Accessible.name: "Name des Ergebnisordners"
                    onTextEdited: card.viewModel.updateRunFolderName(text)

                    background: Rectangle {
                        radius: 6
                        color: Appearance.faded(Appearance.primary, 0.03)
                        // The field's edge is the keyboard's ring while it has the focus.
                        border.width: nameField.activeFocus ? 2 : 1
                        border.color: nameField.activeFocus ? Appearance.focusRing
                                                            : Appearance.faded(Appearance.secondary, 0.35)
                    }
                }
            }

            SymbolIcon {
                Layout.alignment: Qt.AlignVCenter
                name: "arrow.right"
                color: Appearance.tertiary
                size: 14
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignVCenter
                spacing: 4

                Repeater {
                    model: ["JPEG", "RAW"]
                    delegate: RowLayout {
                        id: formatRow
                        required property string modelData
                        spacing: 4
                        SymbolIcon {
                            name: "folder.fill"
                            color: Appearance.secondary
                            size: 11
                        }
                        Text {
                            text: formatRow.modelData
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: Typography.caption
                            font.weight: Font.Medium
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }
}
