import QtQuick
import QtQuick.Layouts
import Tavelin

// One stylised photo card of the welcome artwork. Its light and shade discs are part of its face
// and stay within the card's rounded outline.
Item {
    id: card

    property var colors: []
    property string symbol

    StudioShadow {
        cornerRadius: 31
        shadowRadius: 34
        shadowColor: Qt.rgba(0, 0, 0, 0.28)
        offsetY: 18
    }

    PhotoArtFace {
        anchors.fill: parent
        radius: 31
        gradient: card.colors
    }

    SymbolIcon {
        anchors.centerIn: parent
        name: card.symbol
        size: 74
        weight: "thin"
        color: Qt.rgba(1, 1, 1, 0.74)
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 22
        spacing: 8

        Rectangle {
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: Qt.rgba(1, 1, 1, 0.78)
        }
        Rectangle {
            implicitHeight: 1
            Layout.fillWidth: true
            color: Qt.rgba(1, 1, 1, 0.28)
        }
        Text {
            text: "TA"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.75)
            font.pixelSize: 9
            font.weight: Font.Black
            font.letterSpacing: 1.5
        }
    }

    StudioSurface {
        anchors.fill: parent
        radius: 31
        strokeWidth: 1
        strokeColor: Qt.rgba(1, 1, 1, 0.23)
    }
}
