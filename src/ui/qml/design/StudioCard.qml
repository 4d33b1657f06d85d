import QtQuick
import Tavelin

// A translucent card: shadow, material, hairline, then the content. No padding of its own.
Item {
    id: card

    property real cornerRadius: 18
    property bool emphasized: false
    default property alias content: contentHolder.data

    implicitWidth: contentHolder.childrenRect.width
    implicitHeight: contentHolder.childrenRect.height

    StudioShadow {
        cornerRadius: card.cornerRadius
        shadowRadius: card.emphasized ? 28 : 18
        shadowColor: Qt.rgba(0, 0, 0, card.emphasized ? 0.18 : 0.1)
        offsetY: card.emphasized ? 12 : 8
    }

    StudioSurface {
        anchors.fill: parent
        radius: card.cornerRadius
        color: card.emphasized ? Appearance.materialRegular : Appearance.materialUltraThin
        strokeWidth: 1
        strokeGradient: [Qt.rgba(1, 1, 1, card.emphasized ? 0.18 : 0.11), Qt.rgba(1, 1, 1, 0.025)]
    }

    Item {
        id: contentHolder
        anchors.fill: parent
    }
}
