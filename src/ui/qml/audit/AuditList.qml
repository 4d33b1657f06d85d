pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The motifs the search and the filter let through, one card each, or the empty state. Rows are
// reused as they scroll, all of one height; the list never scrolls by itself, and keeps its place
// when the search or the filter changes the rows.
Item {
    id: section

    required property ReviewAuditState auditState

    Rectangle {
        anchors.fill: parent
        color: Appearance.faded(Appearance.primary, 0.018)
    }

    ListView {
        id: list

        property real keptY: 0

        function restorePosition() {
            ScreenScrolling.restoreContentY(list, list.keptY)
        }

        objectName: "audit.list"
        anchors.fill: parent
        model: section.auditState.visibleGroups
        reuseItems: true
        spacing: 12
        topMargin: 22
        bottomMargin: 22
        leftMargin: 22
        rightMargin: 22
        // One row above and below is kept made, through display margins rather than the cache
        // buffer: buffer rows are made asynchronously, and a reset while one is still being made
        // makes Qt warn about a row that no longer exists.
        cacheBuffer: 0
        displayMarginBeginning: 212
        displayMarginEnd: 212
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // No current row: a list view keeps its current item made wherever the list is, and its
        // thumbnail would load for nothing.
        currentIndex: -1
        visible: count > 0
        Accessible.role: Accessible.List

        ScrollBar.vertical: ScrollBar {
            objectName: "audit.scrollBar"
            policy: ScrollBar.AlwaysOn
        }

        function keepPosition() {
            list.keptY = list.contentY
        }
        function positionKept() {
            list.restorePosition()
            // Qt 6.4's qmllint takes Qt.callLater for a property that may not be a method.
            Qt.callLater(list.restorePosition) // qmllint disable type
        }

        // A new motif list resets the rows; a search or filter change replaces them in place.
        Connections {
            target: list.model
            function onModelAboutToBeReset() { list.keepPosition() }
            function onModelReset() { list.positionKept() }
        }
        Connections {
            target: section.auditState
            function onRowsAboutToBeReplaced() { list.keepPosition() }
            function onRowsReplaced() { list.positionKept() }
        }

        delegate: ReviewAuditRow {
            id: delegateRow
            // The model's roles, given to the row's own properties.
            required groupID
            required fileName
            required formatTitle
            required fileCountText
            required bytesText
            required memberLine
            required candidates
            required thumbnailName
            required decision
            required isSaving

            width: list.width - list.leftMargin - list.rightMargin
            services: section.auditState.services
            controlsDisabled: section.auditState.controlsDisabled
            listMoving: list.moving
            // A pooled row (filtered out, or scrolled away) is only culled by the view: not drawn,
            // but still visible to assistive technologies, under the name it last had.
            visible: shown
            ListView.onPooled: shown = false
            ListView.onReused: shown = true
            onDecided: chosen => section.auditState.decide(chosen, groupID)
            onShowLarge: section.auditState.showLarge(groupID)
        }
    }

    Column {
        objectName: "audit.empty"
        anchors.centerIn: parent
        visible: list.count === 0
        spacing: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: "Keine Motive gefunden"

        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "photo.on.rectangle.angled"
            size: 34
            color: Appearance.secondary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Keine Motive gefunden"
            textFormat: Text.PlainText
            color: Appearance.primary
            font.pixelSize: Typography.headline
            font.weight: Font.Bold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Passe Suche oder Filter an."
            textFormat: Text.PlainText
            color: Appearance.secondary
            font.pixelSize: Typography.callout
        }
    }
}
