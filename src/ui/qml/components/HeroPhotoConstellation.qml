import QtQuick
import Tavelin

// The welcome screen's artwork: two tilted photo cards that grow and fade in once, 80 ms after
// they are first shown, on a spring; at once under reduce motion. Hidden from screen readers.
Item {
    id: artwork

    property bool appeared: false
    readonly property var entranceSpring: Motion.spring(0.75, 0.78)

    implicitWidth: 270
    implicitHeight: 342
    Accessible.ignored: true

    Item {
        id: group
        objectName: "artwork.group"
        anchors.fill: parent
        scale: artwork.appeared ? 1 : 0.94
        opacity: artwork.appeared ? 1 : 0

        Behavior on scale {
            enabled: !Motion.reduceMotion
            SpringAnimation {
                spring: artwork.entranceSpring.spring
                damping: artwork.entranceSpring.damping
                mass: 1
                epsilon: Motion.unitEpsilon
            }
        }
        Behavior on opacity {
            enabled: !Motion.reduceMotion
            SpringAnimation {
                spring: artwork.entranceSpring.spring
                damping: artwork.entranceSpring.damping
                mass: 1
                epsilon: Motion.unitEpsilon
            }
        }

        PhotoArtCard {
            width: 255
            height: 322
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: -34
            anchors.verticalCenterOffset: 16
            rotation: -7
            opacity: 0.34
            colors: [Qt.rgba(0.24, 0.25, 0.34, 1), Qt.rgba(0.38, 0.34, 0.58, 1)]
            symbol: "mountain.2.fill"
        }

        PhotoArtCard {
            width: 270
            height: 342
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 30
            anchors.verticalCenterOffset: -8
            rotation: 3
            colors: [Qt.rgba(0.27, 0.32, 0.68, 1), Qt.rgba(0.45, 0.30, 0.72, 1)]
            symbol: "camera.aperture"
        }
    }

    Timer {
        id: entrance
        interval: 80
        onTriggered: artwork.appeared = true
    }

    Component.onCompleted: {
        if (Motion.reduceMotion)
            appeared = true
        else
            entrance.start()
    }
}
