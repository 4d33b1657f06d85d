import QtQuick
import QtQuick.Window
import Tavelin

// The audit window: one window, made at the first request and kept; closing it hides it and never
// quits. It has no transient parent, so the user arranges both windows freely. Its content stands
// in for the audit screen until that is built.
Window {
    id: audit

    required property var viewModel

    objectName: "reviewAuditWindow"
    title: "Auswahl prüfen"
    transientParent: null
    width: 1180
    height: 780
    minimumWidth: 1040
    minimumHeight: 680

    AppBackground {
        anchors.fill: parent
    }
    PlaceholderScreen {
        anchors.fill: parent
        screenName: "Auswahl prüfen"
    }
}
