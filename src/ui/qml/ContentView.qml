import QtQuick
import Tavelin

// The backdrop under the route's screen. Two loaders take turns: on a route change the new screen
// loads into the idle one and fades in while the old one fades out (ease-in-out, 0.24 s) over the
// unchanged backdrop; the old one is disabled at once, so no click or key reaches it during its
// fade, and unloaded when the fade ends. With reduce motion the new screen replaces the old one
// in the same turn. Which screen a route shows is the controller's table.
Item {
    id: content

    required property var viewModel
    required property MainWindowController controller

    property Loader active: first
    property Loader leaving: null

    AppBackground {
        anchors.fill: parent
    }

    Loader {
        id: first
        anchors.fill: parent
        onLoaded: item.objectName = "route." + content.controller.routeName
    }
    Loader {
        id: second
        anchors.fill: parent
        onLoaded: item.objectName = "route." + content.controller.routeName
    }

    ParallelAnimation {
        id: fade
        NumberAnimation {
            id: fadeIn
            property: "opacity"
            from: 0
            to: 1
            duration: 240
            easing.type: Easing.Bezier
            easing.bezierCurve: Motion.easeInOut
        }
        NumberAnimation {
            id: fadeOut
            property: "opacity"
            from: 1
            to: 0
            duration: 240
            easing.type: Easing.Bezier
            easing.bezierCurve: Motion.easeInOut
        }
        onFinished: content.finishFade()
    }

    function finishFade() {
        fade.stop()
        if (leaving) {
            leaving.source = ""
            leaving.enabled = true
            leaving.opacity = 1
            leaving = null
        }
        active.opacity = 1
    }

    function show(animated) {
        finishFade()
        const next = active === first ? second : first
        const old = active
        old.enabled = false
        next.enabled = true
        next.opacity = animated ? 0 : 1
        next.setSource(controller.screenSource, controller.screenProperties())
        active = next
        leaving = old
        if (!animated) {
            finishFade()
            return
        }
        fadeIn.target = next
        fadeOut.target = old
        fade.start()
    }

    Connections {
        target: content.controller
        function onRouteChanged() { content.show(!Motion.reduceMotion) }
    }

    Component.onCompleted: {
        first.setSource(controller.screenSource, controller.screenProperties())
    }
}
