import QtQuick
import Tavelin

// One detail of the inspector: its caption over a value that can be selected and copied.
Column {
    id: detail

    property string title
    property string value

    spacing: 3

    Text {
        text: detail.title
        textFormat: Text.PlainText
        color: Appearance.secondary
        font.pixelSize: Typography.caption
        font.weight: Font.DemiBold
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    TextEdit {
        objectName: "detailRow.value"
        width: detail.width
        text: detail.value
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        activeFocusOnTab: false
        // Paths and names break at blanks and after "/", inside a word only as a last resort.
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        color: Appearance.primary
        selectionColor: Appearance.faded(TavelinTheme.indigo, 0.4)
        font.pixelSize: Typography.callout
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
