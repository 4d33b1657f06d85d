import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// One decision of the dock: symbol, title and the key that also decides it. Hovering lifts it a
// little (not under reduce motion) and brightens its fill; the current decision has an indigo edge.
PressableButton {
    id: button

    property int decision: TavelinViewModel.Keep
    readonly property var term: Vocabulary.decision(decision)
    property string title: term.action
    property string key: term.key
    property bool selected: false
    readonly property string help: DockTexts.help(title, key)
    readonly property var hoverSpring: Motion.spring(0.28, 0.75)

    property real hoverProgress: hovered ? 1 : 0
    Behavior on hoverProgress {
        SpringAnimation { spring: button.hoverSpring.spring; damping: button.hoverSpring.damping; mass: 1; epsilon: Motion.unitEpsilon }
    }

    // Hover lifts and explains the button wherever a pointer exists (the platform hint says
    // otherwise on some setups).
    hoverEnabled: true
    focusRadius: 15
    scale: Motion.reduceMotion ? 1 : 1 + 0.025 * hoverProgress
    Accessible.name: DockTexts.accessibleName(title, selected)
    Accessible.description: help
    // Only while the button takes clicks and is in its window. A disabled button still reports
    // hover (the dock while a decision is saved), and the one shared tip's delay would then run on
    // past the moment the screen unloads and open with nowhere to open in.
    ToolTip.visible: hovered && enabled && help.length > 0 && Window.window !== null
    ToolTip.delay: 800
    ToolTip.text: help

    Item {
        implicitWidth: row.implicitWidth + 2 * 15
        implicitHeight: row.implicitHeight + 2 * 11

        StudioSurface {
            objectName: "dockButton.surface"
            anchors.fill: parent
            radius: 15
            color: Appearance.faded(Appearance.primary, (button.selected ? 0.065 : 0.035)
                                    + ((button.selected ? 0.085 - 0.065 : 0.085 - 0.035) * button.hoverProgress))
            strokeWidth: 1
            strokeColor: button.selected ? Appearance.faded(TavelinTheme.indigo, 0.55)
                                         : Appearance.faded(Appearance.secondary, 0.08 + 0.12 * button.hoverProgress)
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.term.symbol
                size: Typography.headline
                weight: "bold"
                color: button.term.color
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.title
                textFormat: Text.PlainText
                color: Appearance.primary
                font.pixelSize: Typography.headline
                font.weight: Font.Bold
                Accessible.ignored: true
            }
            KeyCap {
                anchors.verticalCenter: parent.verticalCenter
                symbol: button.key
            }
        }
    }
}
