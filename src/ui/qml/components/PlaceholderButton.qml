import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// A plain button of the placeholder screens: named by its title, focus from Tab only.
Button {
    focusPolicy: Qt.TabFocus
    Accessible.name: text
}
