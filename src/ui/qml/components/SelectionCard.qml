import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavelin

// A large option card: icon tile, title and a detail that wraps fully. It runs `clicked` on every
// activation, also when it shows as selected already; whether it is selected is the caller's
// word. No hover look. A card the caller disables cannot be activated in any way.
// For assistive technologies it is one choice among several (a radio button), checked while it
// shows as selected; a click never checks it by itself.
T.RadioButton {
    id: card
    // The press rule: once per fresh press of Space, Return or Enter, per click, per accessibility press.
    PressRule.defaultAction: false

    property string title
    property string detail
    property string systemImage
    property bool selected: false
    property color accent: TavelinTheme.aqua

    implicitWidth: 200
    implicitHeight: Math.max(148, (contentItem ? contentItem.implicitHeight : 0) + topPadding + bottomPadding)
    padding: 15
    hoverEnabled: false
    focusPolicy: Qt.TabFocus
    checkable: false
    autoExclusive: false
    checked: selected
    indicator: null
    Accessible.checkable: true
    Accessible.name: title

    background: Rectangle {
        radius: 18
        color: card.selected ? Appearance.faded(card.accent, 0.105) : "transparent"
        border.width: card.selected ? 1.5 : 1
        border.color: card.visualFocus ? Appearance.focusRing
                                       : card.selected ? Appearance.faded(card.accent, 0.82)
                                                       : Appearance.faded(Appearance.secondary, 0.16)
    }

    contentItem: ColumnLayout {
        spacing: 11
        opacity: card.pressed ? 0.7 : 1

        RowLayout {
            Layout.fillWidth: true

            Item {
                implicitWidth: 39
                implicitHeight: 39
                Accessible.ignored: true

                StudioSurface {
                    objectName: "selectionCard.tile"
                    anchors.fill: parent
                    radius: 11
                    color: card.selected ? "transparent" : Appearance.faded(card.accent, 0.1)
                    // Selected: the accent lightened at the top, the accent itself at the bottom.
                    gradient: card.selected ? [Qt.lighter(card.accent, 1.12), card.accent] : []
                    gradientStart: Qt.point(0, 0)
                    gradientEnd: Qt.point(0, 1)
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    name: card.systemImage
                    color: card.selected ? "white" : card.accent
                    size: 20
                    weight: "semibold"
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Rectangle {
                objectName: "selectionCard.badge"
                visible: card.selected
                implicitWidth: 24
                implicitHeight: 24
                radius: 12
                color: card.accent
                Accessible.ignored: true

                SymbolIcon {
                    anchors.centerIn: parent
                    name: "checkmark"
                    color: "white"
                    size: 11
                    weight: "bold"
                }
            }
        }

        // Titles are drawn in a Text: inside a button's own text "&" would become a mnemonic.
        Text {
            Layout.fillWidth: true
            text: card.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Appearance.primary
            font.pixelSize: Typography.headline
            font.weight: Font.Bold
        }
        Text {
            objectName: "selectionCard.detail"
            Layout.fillWidth: true
            text: card.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Appearance.secondary
            font.pixelSize: Typography.caption
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
