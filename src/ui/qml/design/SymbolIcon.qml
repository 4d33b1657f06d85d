import QtQuick
import Tavelin

// A symbol by its design name, size × size, in one colour. Decorative for accessibility unless
// the caller names it.
Image {
    id: icon

    property string name
    property color color: Appearance.primary
    property real size: 16
    // thin, light, regular, medium, semibold, bold, heavy or black (outline icons only)
    property string weight: "regular"

    width: size
    height: size
    sourceSize.width: Math.round(size)
    sourceSize.height: Math.round(size)
    source: name.length > 0 ? Symbols.source(name, color, weight) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    // The provider keeps rendered images itself; Qt's shared pixmap cache would hold them to the
    // end of the process, where the software renderer drops them without freeing them.
    cache: false
    Accessible.ignored: true
}
