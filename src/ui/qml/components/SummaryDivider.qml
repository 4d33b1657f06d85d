import QtQuick
import QtQuick.Layouts
import Tavelin

// The hairline between the rows of a summary or metrics card, indented on the leading side only.
Rectangle {
    property real inset: 0
    property real strength: 1

    Layout.fillWidth: true
    Layout.leftMargin: inset
    implicitHeight: 1
    color: Appearance.faded(Appearance.secondary, 0.2 * strength)
    Accessible.ignored: true
}
