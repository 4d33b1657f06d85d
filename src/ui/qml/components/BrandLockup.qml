import QtQuick
import QtQuick.Layouts
import Tavelin

// The product mark: the application icon beside "Tavelin", in a full form with the tagline and a
// compact form for the top bar. The name always takes its natural width, never elided.
RowLayout {
    id: lockup

    property bool compact: false

    readonly property int iconSize: compact ? 38 : 48
    readonly property int iconRadius: compact ? 9 : 12

    spacing: compact ? 10 : 13

    Item {
        implicitWidth: lockup.iconSize
        implicitHeight: lockup.iconSize
        Layout.alignment: Qt.AlignVCenter
        Accessible.ignored: true

        StudioShadow {
            cornerRadius: lockup.iconRadius
            shadowRadius: 14
            shadowColor: Appearance.faded(TavelinTheme.indigo, 0.3)
            offsetY: 6
        }
        Image {
            anchors.fill: parent
            source: "qrc:/Tavelin/brand/tavelin-128.png"
            sourceSize.width: 128
            sourceSize.height: 128
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
            // The provider keeps rendered images itself; Qt's shared pixmap cache would hold them to the
            // end of the process, where the software renderer drops them without freeing them.
            cache: false
        }
    }

    ColumnLayout {
        spacing: lockup.compact ? 0 : 2
        Layout.alignment: Qt.AlignVCenter

        Text {
            objectName: "brand.name"
            text: "Tavelin"
            textFormat: Text.PlainText
            color: Appearance.primary
            font.family: Typography.roundedFamily
            font.pixelSize: lockup.compact ? 17 : 21
            font.weight: Font.Bold
            elide: Text.ElideNone
            wrapMode: Text.NoWrap
            Layout.minimumWidth: implicitWidth
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            visible: !lockup.compact
            text: "Deine Auswahl. Sicher organisiert."
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: Typography.caption
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
