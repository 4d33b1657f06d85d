import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// A menu in the Basic style drawn in the appearance's colours: the style paints its panel and its
// highlighted entry from fixed light greys, which stay white in the dark appearance.
Menu {
    palette.window: Appearance.chrome
    palette.dark: Appearance.faded(Appearance.secondary, 0.35)
    palette.windowText: Appearance.primary
    palette.text: Appearance.primary
    palette.highlightedText: Appearance.primary
    palette.light: Appearance.faded(Appearance.primary, 0.08)
    palette.midlight: Appearance.faded(Appearance.primary, 0.14)
    palette.mid: Appearance.secondary
}
