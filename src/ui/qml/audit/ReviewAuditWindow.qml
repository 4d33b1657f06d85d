import QtQuick
import QtQuick.Window
import Tavelin

// The audit window "Auswahl prüfen": every motif with its decision, to check the whole selection
// before anything is copied or moved. Made once at the first request and kept; each showing gets a
// fresh state (empty search, "Alle", the list at the top), and while hidden it holds no state, rows
// or thumbnails. No transient parent: the user arranges both windows freely. Its alert shows the
// same text as the main window's; "OK" in either clears it and so closes both.
Window {
    id: auditWindow

    required property var viewModel
    required property AuditWindowServices services
    // The loaded content names its state; a Loader's item is only an object to qmllint.
    readonly property ReviewAuditState auditState: content.item ? content.item.auditState : null // qmllint disable type
    // Shown by itself (the last motif decided) rather than on the user's request: a key the user
    // aimed at the review may come right after, so the keyboard starts where no key acts.
    property bool opensByItself: false

    objectName: "reviewAuditWindow"
    title: "Auswahl prüfen"
    transientParent: null
    width: 1180
    height: 780
    minimumWidth: 1040
    minimumHeight: 680

    // Shown: asked to become the active window (there is no application activation on Linux).
    onVisibleChanged: if (visible) requestActivate()

    StudioBackground {
        anchors.fill: parent
    }

    Loader {
        id: content
        objectName: "audit.content"
        anchors.fill: parent
        active: auditWindow.visible
        // A Loader makes this component in a context of its own, so the file cannot bind its components
        // to itself; the outer ids resolve at run time, which Qt 6.4's qmllint cannot follow.
        sourceComponent: Item {
            readonly property alias auditState: state

            // Shown: the keyboard starts in the list at its first row, ringed, so the first keys
            // move there; in the search field, the window's first stop, when no row is listed or
            // when the window opened by itself: there Space, Return and Enter press nothing, and a
            // tap meant for the review neither leaves the window nor changes a decision.
            Component.onCompleted: {
                const first = state.visibleCount > 0 && !auditWindow.opensByItself // qmllint disable unqualified
                            ? null : header.nextItemInFocusChain(true)
                if (first)
                    first.forceActiveFocus(Qt.TabFocusReason)
                else
                    auditList.focusList()
            }

            ReviewAuditState {
                id: state
                viewModel: auditWindow.viewModel // qmllint disable unqualified
                services: auditWindow.services // qmllint disable unqualified
            }

            AuditHeader {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                auditState: state
            }
            Rectangle {
                id: topDivider
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: header.bottom
                height: 1
                color: Appearance.faded(Appearance.secondary, 0.25)
                opacity: 0.55
            }
            AuditList {
                id: auditList
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: topDivider.bottom
                anchors.bottom: bottomDivider.top
                auditState: state
            }
            Rectangle {
                id: bottomDivider
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: footer.top
                height: 1
                color: Appearance.faded(Appearance.secondary, 0.25)
                opacity: 0.55
            }
            AuditFooter {
                id: footer
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: implicitHeight
                auditState: state
            }
        }
    }

    AlertDialog {
        objectName: "audit.alert"
        parent: auditWindow.contentItem
        message: auditWindow.visible ? auditWindow.viewModel.alertMessage : undefined
        answersPress: auditWindow.viewModel.alertAnswersPress
        onDismissed: auditWindow.viewModel.alertMessage = undefined
    }
}
