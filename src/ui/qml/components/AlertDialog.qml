import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The one alert: a modal dialog titled "Tavelin" that shows `message` verbatim while it is a text
// and follows it live. "OK" (clicked, or Return, Enter or Space while it has the focus), Escape
// and closing all end in `dismissed()`, after which the owner clears the message; a new message
// then shows again. Qt announces a Dialog with its title.
//
// An alert that answers a press on the control that asked for it (a refused run, "Log" without a
// log) opens with the keys on "OK". One that nobody's press asked for (a decision that could not be
// saved, a failure a check found) may come up while the photographer taps on through the review:
// it opens with the keys on its message, ringed, where Space, Return and Enter close nothing, so
// the next tap of that rhythm cannot close it unread. Tab moves the keys to "OK"; Escape closes it
// at once.
Dialog {
    id: alert

    // A text shows the dialog; undefined or null hides it.
    property var message
    readonly property bool hasMessage: message !== undefined && message !== null
    // The message answers a press on the control that asked for it (see above).
    property bool answersPress: true
    // The message says the session folder now lies on another drive than the one it was last used
    // on: "Neuen Ort verwenden" beside "OK" confirms the new place (`newPlaceChosen()`); "OK" waits
    // for the old drive. Never the default: only a click or a press with the ring on it takes it.
    property bool offersNewPlace: false

    signal dismissed()
    signal newPlaceChosen()

    objectName: "alert"
    title: "Tavelin"
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)

    // The control that had the keyboard when the alert opened, and how it came there: it has it
    // again once the alert closes. Qt Quick would leave the keys on the window's content, where no
    // key does anything.
    property Item focusBefore: null
    property int focusReasonBefore: Qt.OtherFocusReason

    onHasMessageChanged: hasMessage ? open() : close()
    Component.onCompleted: {
        showNewPlaceButton()
        if (hasMessage)
            open()
    }
    onAboutToShow: {
        const window = okButton.Window.window
        const before = window ? window.activeFocusItem : null
        alert.focusBefore = before
        alert.focusReasonBefore = before && before.focusReason !== undefined ? before.focusReason : Qt.OtherFocusReason
    }
    // "OK" takes the keys and shows it by its ring, or the message does when nobody's press asked
    // for it. A key already down when the alert opened does nothing to it (KeyPressFilter): it
    // closes only on a press made while it was shown.
    onOpened: takeKeys()
    // The owner may say the message and whether it answers a press in either order, and a dialog
    // without a transition opens at once: whichever comes second, the keys end where it says.
    onAnswersPressChanged: if (opened) takeKeys()
    function takeKeys() {
        if (alert.answersPress)
            okButton.forceActiveFocus(Qt.TabFocusReason)
        else
            alert.contentItem.forceActiveFocus(Qt.TabFocusReason)
    }
    // Escape and any other way of closing count as the user's dismissal while a message is shown.
    onClosed: {
        const before = alert.focusBefore
        alert.focusBefore = null
        if (before && before.visible && before.enabled)
            before.forceActiveFocus(alert.focusReasonBefore)
        if (hasMessage)
            dismissed()
    }

    // The Basic style paints the dialog from the system palette, which need not match the
    // appearance the text colours follow: a dark appearance would write white on white.
    palette.windowText: Appearance.primary
    palette.window: Appearance.materialRegular
    background: StudioSurface {
        radius: 10
        // Opaque: the screen behind must not show through the message.
        color: Qt.rgba(Appearance.materialRegular.r, Appearance.materialRegular.g, Appearance.materialRegular.b, 1)
        strokeWidth: 1
        strokeColor: Appearance.faded(Appearance.primary, 0.12)
    }

    // The message, a stop of the keyboard where no key acts: Tab goes on to "OK".
    contentItem: Item {
        objectName: "alert.body"
        // No ids below a deferred content item: the message's size is its first child's.
        readonly property string text: alert.hasMessage ? String(alert.message) : ""
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        activeFocusOnTab: true
        // With the keys here, a screen reader reads the message.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.focusable: true

        Text {
            objectName: "alert.message"
            width: parent.width
            text: parent.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Appearance.primary
            font.pixelSize: Typography.body
            // Read as the message's own stop above.
            Accessible.ignored: true
        }

        Rectangle {
            objectName: "alert.body.focusRing"
            visible: parent.activeFocus
            anchors.fill: parent
            anchors.margins: -6
            radius: 6
            color: "transparent"
            border.width: 2
            border.color: Appearance.focusRing
        }
    }

    // "Neuen Ort verwenden" is in the row only while offered: the row shares its width among all
    // its buttons, hidden ones too. Added after "OK", so the message's Tab reaches "OK" first, and
    // drawn after it too: the row orders its buttons by their roles in the platform's order (where
    // an action comes before a rejection), and a button without a role comes after all of them.
    // Without a role its press closes nothing either; the owner answers it.
    Component {
        id: newPlaceButtonComponent
        RunScreenButton {
            objectName: "alert.newPlace"
            text: "Neuen Ort verwenden"
        }
    }
    property Item newPlaceButton: null
    onOffersNewPlaceChanged: showNewPlaceButton()
    function showNewPlaceButton() {
        if (alert.offersNewPlace && !alert.newPlaceButton) {
            alert.newPlaceButton = newPlaceButtonComponent.createObject(null)
            alert.newPlaceButton.clicked.connect(alert.newPlaceChosen)
            buttonRow.addItem(alert.newPlaceButton)
        } else if (!alert.offersNewPlace && alert.newPlaceButton) {
            buttonRow.removeItem(alert.newPlaceButton)
            alert.newPlaceButton.destroy()
            alert.newPlaceButton = null
        }
    }

    footer: DialogButtonBox {
        id: buttonRow
        objectName: "alert.buttons"
        // The Basic style's box paints itself from the system palette; the alert's surface shows.
        background: null
        // A group of buttons. Qt 6.4 answers a control's own role (for this box a page tab list,
        // which a screen reader announces as tabs) whatever is set here; QuickAccessibility
        // answers this one.
        Accessible.role: Accessible.Grouping
        // The alert's default button, drawn in the appearance's accent; with the keys on it, Return
        // or Enter confirm it as Space does.
        RunScreenButton {
            id: okButton
            objectName: "alert.ok"
            text: "OK"
            tint: TavelinTheme.indigo
            // The roles are the platform dialog helper's enumeration, which qmllint of Qt 6.4 does not
            // find on DialogButtonBox; Qt Quick resolves it there.
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
            // The keys are here as long as the alert is open, also after the window lost the focus
            // and got it back (Qt no longer counts that as keyboard focus): the ring shows it.
            showsFocusRing: activeFocus
            onClicked: alert.close()
        }
    }
}
