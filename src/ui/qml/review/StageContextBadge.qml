import QtQuick
import Tavelin

// The card's label: the file's name on one line (elided in the middle, so the extension stays),
// and below it the motif's scope and total size.
Item {
    id: badge

    property string fileName
    property string scopeTitle
    property string sizeText
    property real maximumWidth: 380

    // Natural widths are measured apart from the texts, whose own width depends on the badge's.
    TextMetrics {
        id: nameMetrics
        text: badge.fileName
        font: nameText.font
    }
    readonly property real naturalNameRowWidth: photoIcon.width + 8 + Math.ceil(nameMetrics.advanceWidth)
    implicitWidth: Math.min(maximumWidth, Math.max(naturalNameRowWidth, detailRow.implicitWidth) + 2 * 12)
    implicitHeight: column.implicitHeight + 2 * 10
    Accessible.role: Accessible.StaticText
    Accessible.name: fileName + ", " + scopeTitle + ", " + sizeText

    StudioShadow {
        cornerRadius: 11
        shadowRadius: 12
        shadowColor: Qt.rgba(0, 0, 0, 0.16)
        offsetY: 5
    }
    StudioSurface {
        anchors.fill: parent
        radius: 11
        color: Appearance.materialRegular
        strokeWidth: 1
        strokeColor: Appearance.faded(Appearance.secondary, 0.14)
    }
    Column {
        id: column
        x: 12
        y: 10
        width: badge.width - 24
        spacing: 5
        Row {
            id: nameRow
            spacing: 8
            width: parent.width
            SymbolIcon {
                id: photoIcon
                anchors.verticalCenter: parent.verticalCenter
                name: "photo.fill"
                size: Typography.caption
                color: Appearance.secondary
            }
            Text {
                id: nameText
                objectName: "review.badge.fileName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(Math.ceil(nameMetrics.advanceWidth), nameRow.width - photoIcon.width - nameRow.spacing))
                text: badge.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                color: Appearance.primary
                font.pixelSize: Typography.callout
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
        Row {
            id: detailRow
            spacing: 7
            Text {
                text: badge.scopeTitle
                textFormat: Text.PlainText
                color: TavelinTheme.indigo
                font.pixelSize: Typography.caption
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
            Text {
                text: "·"
                color: Appearance.tertiary
                font.pixelSize: Typography.caption
                Accessible.ignored: true
            }
            Text {
                objectName: "review.badge.size"
                text: badge.sizeText
                textFormat: Text.PlainText
                color: Appearance.secondary
                font.pixelSize: Typography.caption
                Accessible.ignored: true
            }
        }
    }
}
