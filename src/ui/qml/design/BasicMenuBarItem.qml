import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// A title of the menu bar in the Basic style.
// It carries the press rule (PressRule): Space, Return and Enter press it once per fresh press
// begun on it, a click and the accessibility press action once each, never while it is disabled.
MenuBarItem {
    PressRule.defaultAction: false
}
