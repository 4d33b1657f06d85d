import QtQuick
import Tavelin

// A small turning ring for work in progress (loading a thumbnail, saving a change), drawn in the
// secondary colour so it shows on both appearances. Turns only while visible.
Item {
    id: spinner

    property real size: 16

    width: size
    height: size
    Accessible.ignored: true

    SymbolIcon {
        id: ring
        anchors.fill: parent
        size: spinner.size
        name: "circle.dotted"
        weight: "bold"
        color: Appearance.secondary

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
