import QtQuick
import Tavelin

// Every motif of the review at a glance: the decided stretches in their colours over the track,
// and the indigo thumb at the current motif. Display only.
Item {
    id: timeline

    property var entries: ""
    property int currentIndex: 0
    readonly property int count: canvas.count
    readonly property var thumbSpring: Motion.spring(0.24, 0.78)

    implicitWidth: 440
    implicitHeight: 32
    height: 32
    Accessible.role: Accessible.StaticText
    Accessible.name: "Fortschritt der Fotoauswahl"
    Accessible.description: canvas.tooltipText(canvas.timeline, currentIndex) + ", Nur Statusanzeige"

    DecisionTimelineCanvas {
        id: canvas
        objectName: "review.timeline.canvas"
        anchors.fill: parent
        timeline: timeline.entries
    }
    Rectangle {
        id: thumb
        objectName: "review.timeline.thumb"
        width: 4
        height: 20
        radius: 2
        y: 6
        color: TavelinTheme.indigo
        x: canvas.thumbPosition(timeline.currentIndex, Math.max(timeline.count, 1), timeline.width) - 2
        Behavior on x {
            enabled: !Motion.reduceMotion
            SpringAnimation { spring: timeline.thumbSpring.spring; damping: timeline.thumbSpring.damping; mass: 1; epsilon: Motion.pixelEpsilon }
        }
    }
}
