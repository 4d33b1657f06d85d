import QtQuick
import Tavelin

// The preview tile of one audit row: a spinner while it loads, then the picture fitted inside the
// tile with its own round corners, or the warning symbol when no file of the motif gives one.
Item {
    id: tile

    property AuditWindowServices services
    property var candidates: []
    property string previewName
    // The row is in the list (false while its delegate waits in the reuse pool).
    property bool shown: true
    property bool listMoving: false
    readonly property int status: loader.status

    objectName: "audit.thumbnail"
    implicitWidth: 280
    implicitHeight: 176
    Accessible.role: Accessible.Graphic
    Accessible.name: previewName

    AuditThumbnailLoader {
        id: loader
        services: tile.services
        candidates: tile.candidates
        active: tile.shown
        listMoving: tile.listMoving
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Appearance.faded(Appearance.primary, 0.045)
    }

    RoundedImageItem {
        objectName: "audit.thumbnail.image"
        anchors.fill: parent
        visible: loader.status === AuditThumbnailLoader.Loaded
        // QImage is no type qmllint of Qt 6.4 knows; the item and the loader both hold one.
        image: loader.image // qmllint disable type
        radius: 10
    }

    SymbolIcon {
        objectName: "audit.thumbnail.failed"
        anchors.centerIn: parent
        visible: loader.status === AuditThumbnailLoader.Failed
        name: visible ? "photo.badge.exclamationmark" : ""
        size: 28
        color: Appearance.secondary
    }

    AuditSpinner {
        objectName: "audit.thumbnail.spinner"
        anchors.centerIn: parent
        size: 20
        visible: loader.status === AuditThumbnailLoader.Loading
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Appearance.faded(Appearance.secondary, 0.1)
    }
}
