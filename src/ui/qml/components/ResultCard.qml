import QtQuick
import QtQuick.Layouts
import Tavelin

// One figure of the completed screen with its caption; the cards of a row share its width.
StudioCard {
    id: card

    property string value
    property string title
    property color color: Appearance.primary

    cornerRadius: 17
    emphasized: false
    implicitHeight: column.implicitHeight + 2 * 17
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ": " + value

    ColumnLayout {
        id: column
        x: 17
        y: 17
        width: card.width - 2 * 17
        spacing: 6

        Text {
            objectName: card.objectName.length > 0 ? card.objectName + ".value" : ""
            text: card.value
            textFormat: Text.PlainText
            color: card.color
            font.pixelSize: Typography.title
            font.weight: Font.Bold
            Accessible.ignored: true
        }
        Text {
            text: card.title
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: Typography.caption
            Accessible.ignored: true
        }
    }
}
