import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// A text field in the Basic style. It carries the press rule (PressRule) for the keys that make
// it act: its `accepted` follows a fresh press of Return or Enter begun in it, never a repeat of a
// held one; Space and every other key type as usual.
TextField {
    PressRule.defaultAction: false
}
