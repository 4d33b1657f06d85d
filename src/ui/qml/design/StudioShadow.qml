import QtQuick
import Tavelin

// The blurred shadow of a rounded rectangle, placed behind the surface it belongs to and filling
// the same frame (its parent's), shifted by the offset. A nine-patch rendered at the screen's ratio.
BorderImage {
    id: shadow

    property real cornerRadius: 0
    property real shadowRadius: 0
    property color shadowColor: "transparent"
    property real offsetX: 0
    property real offsetY: 0

    readonly property int margin: Shadows.margin(shadowRadius)
    readonly property int patchBorder: Shadows.border(cornerRadius, shadowRadius)

    x: offsetX - margin
    y: offsetY - margin
    width: (parent ? parent.width : 0) + 2 * margin
    height: (parent ? parent.height : 0) + 2 * margin
    source: Shadows.source(cornerRadius, shadowRadius, shadowColor, Screen.devicePixelRatio)
    border.left: patchBorder
    border.right: patchBorder
    border.top: patchBorder
    border.bottom: patchBorder
    smooth: true
    // The provider keeps rendered images itself; Qt's shared pixmap cache would hold them to the
    // end of the process, where the software renderer drops them without freeing them.
    cache: false
    Accessible.ignored: true
}
