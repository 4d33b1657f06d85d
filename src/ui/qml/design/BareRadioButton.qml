import QtQuick
import QtQuick.Templates as T
import Tavelin

// One choice among several that draws only what it is given (the templates' RadioButton, without a style).
// It carries the press rule (PressRule): Space, Return and Enter press it once per fresh press
// begun on it, a click and the accessibility press action once each, never while it is disabled.
T.RadioButton {
    PressRule.defaultAction: false
}
