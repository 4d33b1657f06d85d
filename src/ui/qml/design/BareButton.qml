import QtQuick
import QtQuick.Templates as T
import Tavelin

// A button that draws only what it is given (the templates' AbstractButton, without a style).
// It carries the press rule (PressRule): Space, Return and Enter press it once per fresh press
// begun on it, a click and the accessibility press action once each, never while it is disabled.
T.AbstractButton {
    PressRule.defaultAction: false
}
