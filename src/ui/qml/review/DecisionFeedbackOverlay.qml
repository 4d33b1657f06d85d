import QtQuick
import Tavelin

// The short confirmation of a decision: symbol and title on the decision's colour. It pops in when
// created, shows a newer decision in place, and leaves in its key's direction when the view model
// marks it exiting. It takes no input: clicks reach what lies beneath.
Item {
    id: overlay

    property var feedback
    property bool exiting: false

    readonly property int decision: feedback ? feedback.decision : TavelinViewModel.Keep
    readonly property var term: Vocabulary.decision(decision)
    readonly property color ink: term.ink
    readonly property point exitOffset: Motion.reduceMotion ? Qt.point(0, 0)
                                        : Qt.point(24 * term.direction.x, 24 * term.direction.y)
    readonly property var popSpring: Motion.spring(0.14, 0.78)
    // 0 → 1 once after creation; the exit multiplies on top.
    property real popIn: 0

    implicitWidth: content.implicitWidth + 2 * 23
    implicitHeight: content.implicitHeight + 2 * 17
    Accessible.role: Accessible.StaticText
    Accessible.name: feedback ? feedback.title : ""

    // 0 → 1 over the exit's ease-in-out while the view model marks the feedback exiting.
    property real exitProgress: 0

    opacity: popIn * (1 - exitProgress)
    scale: (0.86 + 0.14 * popIn) * (1 - 0.04 * exitProgress)
    readonly property real offsetX: exitOffset.x * exitProgress
    readonly property real offsetY: exitOffset.y * exitProgress
    transform: Translate {
        x: overlay.offsetX
        y: overlay.offsetY
    }

    Behavior on popIn {
        SpringAnimation {
            spring: overlay.popSpring.spring
            damping: overlay.popSpring.damping
            mass: 1
            epsilon: Motion.unitEpsilon
        }
    }
    NumberAnimation {
        id: exitAnimation
        target: overlay
        property: "exitProgress"
        to: 1
        duration: 180
        easing.type: Easing.Bezier
        easing.bezierCurve: Motion.easeInOut
    }
    // Leaving animates; a new decision while leaving puts everything back at once.
    onExitingChanged: {
        if (exiting) {
            exitAnimation.start()
        } else {
            exitAnimation.stop()
            exitProgress = 0
        }
    }
    Component.onCompleted: {
        popIn = 1
        if (exiting)
            exitAnimation.start()
    }

    StudioShadow {
        cornerRadius: 19
        shadowRadius: 24
        shadowColor: Appearance.faded(overlay.term.color, 0.34)
        offsetY: 8
    }
    StudioSurface {
        objectName: "review.feedback.surface"
        anchors.fill: parent
        radius: 19
        color: overlay.decision === TavelinViewModel.Keep ? "transparent" : Appearance.faded(overlay.term.color, 0.96)
        gradient: overlay.decision === TavelinViewModel.Keep ? TavelinTheme.safeGradient : []
        strokeWidth: 1
        strokeColor: Qt.rgba(1, 1, 1, 0.22)
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 13
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: overlay.term.feedbackSymbol
            size: 30
            weight: "bold"
            color: overlay.ink
        }
        Text {
            objectName: "review.feedback.title"
            anchors.verticalCenter: parent.verticalCenter
            text: overlay.feedback ? overlay.feedback.title : ""
            textFormat: Text.PlainText
            color: overlay.ink
            font.pixelSize: Typography.title3
            font.weight: Font.Bold
            Accessible.ignored: true
        }
    }
}
