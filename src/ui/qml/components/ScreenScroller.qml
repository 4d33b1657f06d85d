import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tavelin

// The scrolling area of a screen whose content can be taller than the window: a vertical scroll bar
// that is shown whenever there is something to scroll, and a control that receives the keyboard
// focus (Tab, Shift+Tab) is brought into view with some room around it. The content goes inside
// as into any Flickable, whose contentHeight the screen sets.
Flickable {
    id: scroller

    // Room kept above and below a control that the focus brings into view.
    property real revealMargin: 24

    contentWidth: width
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    ScrollBar.vertical: ScrollBar {
        objectName: scroller.objectName.length > 0 ? scroller.objectName + "Bar" : ""
        // Always on while there is something to scroll (a policy bound to the sizes instead kept
        // the window drawing frames while nothing changed).
        policy: ScrollBar.AlwaysOn
        visible: scroller.contentHeight > scroller.height
    }

    Connections {
        target: scroller.Window.window
        function onActiveFocusItemChanged() {
            scroller.contentY = ScreenScrolling.contentYRevealing(scroller, scroller.Window.activeFocusItem,
                                                                  scroller.revealMargin)
        }
    }
}
