import QtQuick
import Tavelin

// A button that is only its words, in the secondary colour ("Zurück", "Nicht jetzt"); set `text`,
// which names it too. The words keep room around them, so the keyboard's ring, which stands a
// little outside the button with rounded corners, runs clear of their first and last letters.
PressableButton {
    id: button

    Accessible.name: text

    Text {
        objectName: "textButton.label"
        anchors.fill: parent
        leftPadding: 8
        rightPadding: 8
        topPadding: 3
        bottomPadding: 3
        text: button.text
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        color: Appearance.secondary
        font.pixelSize: Typography.body
        // Read as the button's name.
        Accessible.ignored: true
    }
}
