import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The current motif's preview file in detail, and its category. The field hands every edit
// straight to the view model and always shows what the view model holds.
Item {
    id: panel

    required property var viewModel
    required property ReviewScreenState texts
    // The close button asks the screen to hide the panel (the screen picks the animation).
    signal closeRequested()
    // Escape or Return in the category field: the window gets the keys back for deciding.
    signal focusReleaseRequested()

    Rectangle {
        anchors.fill: parent
        color: Appearance.materialRegular
    }
    Rectangle {
        width: 1
        height: parent.height
        color: Qt.rgba(1, 1, 1, 0.055)
    }

    Column {
        id: column
        x: 20
        y: 20
        width: panel.width - 40
        height: panel.height - 40
        spacing: 18

        Item {
            width: parent.width
            height: 24
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "DETAILS"
                textFormat: Text.PlainText
                color: TavelinTheme.indigo
                font.pixelSize: 10
                font.weight: Font.Black
                font.letterSpacing: 1.6
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PressableButton {
                objectName: "review.inspector.close"
                hoverEnabled: true
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                focusRadius: 12
                Accessible.name: "Inspector schließen"
                ToolTip.visible: hovered && enabled && Window.window !== null
                ToolTip.delay: 800
                ToolTip.text: "Inspector schließen"
                onClicked: panel.closeRequested()
                Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: Qt.rgba(1, 1, 1, 0.06)
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "xmark"
                        size: Typography.caption
                        weight: "semibold"
                        color: Appearance.primary
                    }
                }
            }
        }

        DetailRow {
            objectName: "review.inspector.file"
            visible: panel.texts.hasPhoto
            width: column.width
            title: "Datei"
            value: panel.texts.fileName
        }
        DetailRow {
            objectName: "review.inspector.format"
            visible: panel.texts.hasPhoto
            width: column.width
            title: "Format"
            value: panel.texts.scopeTitle
        }
        DetailRow {
            objectName: "review.inspector.size"
            visible: panel.texts.hasPhoto
            width: column.width
            title: "Größe"
            value: panel.texts.photoSizeText
        }
        DetailRow {
            objectName: "review.inspector.path"
            visible: panel.texts.hasPhoto
            width: column.width
            title: "Pfad"
            value: panel.texts.photoRelativePath
        }
        Rectangle {
            visible: panel.texts.hasPhoto
            width: column.width
            height: 1
            color: Appearance.faded(Appearance.secondary, 0.55 * 0.35)
        }
        Column {
            visible: panel.texts.hasPhoto
            width: column.width
            spacing: 7
            Text {
                text: "Kategorie"
                textFormat: Text.PlainText
                color: Appearance.secondary
                font.pixelSize: Typography.caption
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BasicTextField {
                id: categoryField
                objectName: "review.inspector.category"
                width: parent.width
                text: panel.texts.photoCategory
                placeholderText: "Optional"
                font.pixelSize: Typography.body
                color: Appearance.primary
                placeholderTextColor: Appearance.tertiary
                selectByMouse: true
                activeFocusOnTab: true
                Accessible.role: Accessible.EditableText
                Accessible.name: "Kategorie"
                background: StudioSurface {
                    radius: 6
                    color: Appearance.faded(Appearance.primary, 0.04)
                    strokeWidth: categoryField.activeFocus ? 2 : 1
                    strokeColor: categoryField.activeFocus ? Appearance.focusRing : Appearance.faded(Appearance.secondary, 0.3)
                }
                onTextEdited: panel.viewModel.updateCurrentCategory(text)
                onAccepted: panel.focusReleaseRequested()
                Keys.onEscapePressed: panel.focusReleaseRequested()
            }
        }
    }

    Row {
        objectName: "review.inspector.note"
        visible: panel.texts.hasPhoto
        x: 20
        y: panel.height - 20 - height
        width: panel.width - 40
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "link"
            size: Typography.caption
            color: Appearance.secondary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - Typography.caption - 6
            wrapMode: Text.Wrap
            text: panel.texts.sameDecisionText
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: Typography.caption
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
