import QtQuick
import QtQuick.Layouts
import Tavelin

// The offer to continue the newest unfinished session: what was done in it, "Nicht jetzt" and
// "Fortsetzen". Neither button is a default button, so Return continues nothing.
StudioCard {
    id: card

    required property var viewModel

    cornerRadius: 20
    emphasized: true
    implicitWidth: row.implicitWidth + 2 * 16
    implicitHeight: row.implicitHeight + 2 * 16

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 17

        Rectangle {
            implicitWidth: 48
            implicitHeight: 48
            radius: 14
            color: Appearance.faded(TavelinTheme.aqua, 0.1)
            Accessible.ignored: true

            SymbolIcon {
                anchors.centerIn: parent
                name: "clock.arrow.circlepath"
                color: TavelinTheme.aqua
                size: 24
                weight: "semibold"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            Text {
                Layout.fillWidth: true
                text: "Weitermachen, wo du aufgehört hast?"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Appearance.primary
                font.pixelSize: Typography.headline
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "resume.description"
                Layout.fillWidth: true
                text: card.viewModel.resumableSessionDescription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Appearance.secondary
                font.pixelSize: Typography.callout
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        TextButton {
            objectName: "resume.ignore"
            Layout.alignment: Qt.AlignVCenter
            text: "Nicht jetzt"
            onClicked: card.viewModel.ignoreSavedSession()
        }

        BareButton {
            id: resume
            objectName: "resume.continue"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: (contentItem ? contentItem.implicitWidth : 0) + 2 * 12
            implicitHeight: Math.max(28, (contentItem ? contentItem.implicitHeight : 0) + 2 * 5)
            focusPolicy: Qt.TabFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Fortsetzen"
            onClicked: card.viewModel.resumeSavedSession()

            background: Rectangle {
                radius: 7
                color: resume.pressed ? Qt.darker(TavelinTheme.indigo, 1.15) : TavelinTheme.indigo

                // The keyboard's ring stands a little outside the face: on the filled face, of the
                // ring's own colour in the light appearance, a ring drawn as its border would not show.
                Rectangle {
                    objectName: "resume.continue.focusRing"
                    visible: resume.visualFocus
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: parent.radius + 3
                    color: "transparent"
                    border.width: 2
                    border.color: Appearance.focusRing
                }
            }
            contentItem: Text {
                text: "Fortsetzen"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: "white"
                font.pixelSize: Typography.body
                font.weight: Font.DemiBold
            }
        }
    }
}
