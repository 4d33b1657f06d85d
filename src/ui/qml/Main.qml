import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tavelin

// The main window: the menu "Datei", the route's screen over the backdrop, the one alert, the
// live status item the announcer names, and the audit window opened on the view model's request.
// Closing it quits the application, after the close hook has saved the session.
ApplicationWindow {
    id: window

    required property var viewModel
    required property MainWindowController controller

    readonly property int menuHeight: menuBar ? menuBar.implicitHeight : 0
    property ReviewAuditWindow auditWindow: null

    objectName: "mainWindow"
    title: "Tavelin"
    // The content keeps 1240 × 820 on first show; the in-window menu bar comes on top.
    width: Math.min(1240, Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1240)
    height: Math.min(820 + menuHeight, Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight : 820 + menuHeight)
    minimumWidth: 1060
    minimumHeight: 720 + menuHeight
    // The tooltips (the dock's, the top bar's) are one shared item of the window, which the style
    // paints from the system palette's light tooltip colours: here they take the appearance's.
    palette.toolTipBase: Appearance.chrome
    palette.toolTipText: Appearance.primary

    onVisibleChanged: if (visible) controller.contentAppeared()
    onClosing: controller.windowClosing()

    function openAuditWindow() {
        if (!auditWindow) {
            auditWindow = auditComponent.createObject(window, {
                viewModel: window.viewModel,
                services: window.controller.auditServices
            })
            // Made inside the main window, Qt would tie it to it; the user arranges both freely.
            auditWindow.transientParent = null
            controller.adoptAuditWindow(auditWindow)
        }
        auditWindow.opensByItself = window.viewModel.reviewAuditRequestByItself
        auditWindow.show()
        auditWindow.raise()
        auditWindow.requestActivate()
    }

    Connections {
        target: window.controller
        function onAuditWindowRequested() { window.openAuditWindow() }
    }

    Component {
        id: auditComponent
        ReviewAuditWindow {}
    }

    // The style draws the bar and its menu in fixed light greys; here they take the appearance's
    // colours, so that they sit on the backdrop in light and dark alike.
    menuBar: MenuBar {
        objectName: "menuBar"
        palette.button: Appearance.chrome
        palette.buttonText: Appearance.primary
        palette.mid: Appearance.faded(Appearance.primary, 0.1)
        // A title is the style's, with the app's keyboard-focus ring while the bar holds the keys:
        // only the keyboard puts the focus there, for the bar's keyboard mode. A hover or an open
        // menu shows the fill alone.
        delegate: BasicMenuBarItem {
            id: title
            // Named at once, also for a reader that starts listening later.
            Accessible.name: text
            Rectangle {
                objectName: "menuBar.focusRing"
                anchors.fill: parent
                anchors.margins: 2
                visible: title.activeFocus && title.focusReason === Qt.MenuBarFocusReason
                color: "transparent"
                radius: 6
                border.width: 2
                border.color: Appearance.focusRing
            }
        }
        BasicMenu {
            objectName: "menu.file"
            title: "&Datei"
            delegate: ShortcutMenuItem {}
            Action {
                objectName: "menu.saveSession"
                text: "Sitzung sichern …"
                property string keyLabel: "Strg+S"
                onTriggered: window.controller.sessionCommands.saveSessionRequested()
            }
            Action {
                objectName: "menu.loadSession"
                text: "Sitzung laden …"
                property string keyLabel: "Strg+O"
                onTriggered: window.controller.sessionCommands.loadSessionRequested()
            }
            MenuSeparator {}
            Action {
                objectName: "menu.quit"
                text: "Beenden"
                property string keyLabel: "Strg+Q"
                onTriggered: window.close()
            }
        }
    }

    // The keys are registered here once, for the whole application (also while the audit window
    // has the focus); the menu items only show them.
    // Qt 6.4's qmllint does not resolve the StandardKey enumeration QtQuick exports.
    // qmllint disable unqualified
    Shortcut {
        sequences: [StandardKey.Save]
        context: Qt.ApplicationShortcut
        onActivated: window.controller.sessionCommands.saveSessionRequested()
    }
    Shortcut {
        sequences: [StandardKey.Open]
        context: Qt.ApplicationShortcut
        onActivated: window.controller.sessionCommands.loadSessionRequested()
    }
    // qmllint enable unqualified
    // Strg+Q spelled out: Qt's standard quit key is empty under some keyboard schemes.
    Shortcut {
        sequences: ["Ctrl+Q"]
        context: Qt.ApplicationShortcut
        onActivated: window.close()
    }

    ContentView {
        anchors.fill: parent
        viewModel: window.viewModel
        controller: window.controller
    }

    // What the view model announces: a screen reader reads the name of this live item when it changes.
    Item {
        objectName: "announcer"
        width: 1
        height: 1
        activeFocusOnTab: false
        Accessible.role: Accessible.AlertMessage
        Accessible.name: window.controller.announcement
    }

    AlertDialog {
        message: window.viewModel.alertMessage
        answersPress: window.viewModel.alertAnswersPress
        offersNewPlace: window.viewModel.alertOffersNewPlace
        onDismissed: window.viewModel.alertMessage = undefined
        onNewPlaceChosen: window.viewModel.useNewSessionFolderPlace()
    }
}
