import QtQuick
import Tavelin

// The small key glyph beside a dock button's title; always 21 × 21, skipped by screen readers.
Item {
    id: cap

    property string symbol

    implicitWidth: 21
    implicitHeight: 21
    width: 21
    height: 21
    Accessible.ignored: true

    StudioSurface {
        anchors.fill: parent
        radius: 5
        color: Appearance.faded(Appearance.primary, 0.055)
        strokeWidth: 1
        strokeColor: Appearance.faded(Appearance.secondary, 0.15)
    }

    Text {
        anchors.centerIn: parent
        text: cap.symbol
        textFormat: Text.PlainText
        color: Appearance.primary
        font.pixelSize: Typography.caption
        font.weight: Font.Bold
        Accessible.ignored: true
    }
}
