pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The motifs the search and the filter let through, one card each, or the empty state. Rows are
// reused as they scroll, all of one height; the list keeps its place when the search or the filter
// changes the rows, and scrolls only to show the row the keyboard moved to.
//
// The keyboard: the list is one stop of the window's Tab order; in it Up and Down go from row to
// row, Page Up and Page Down by the rows in view, Home and End to the first and the last row, and
// Left and Right from control to control of a row. The place is the state's (currentRow,
// currentControl); the focus follows it, and when the view has scrolled or the rows change, it goes
// to the row nearest to it that the view shows whole, so no key ever decides a row out of sight.
Item {
    id: section

    required property ReviewAuditState auditState

    // The keyboard into the list, at its current row.
    function focusList() {
        list.forceActiveFocus(Qt.TabFocusReason)
    }

    Rectangle {
        anchors.fill: parent
        color: Appearance.faded(Appearance.primary, 0.018)
    }

    ListView {
        id: list

        property real keptY: 0
        readonly property real rowHeight: 200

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
        activeFocusOnTab: true
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: "Prüfliste"

        Keys.onUpPressed: list.step(-1, 0)
        Keys.onDownPressed: list.step(1, 0)
        Keys.onLeftPressed: list.step(0, -1)
        Keys.onRightPressed: list.step(0, 1)
        Keys.onPressed: event => {
            list.settle()
            if (section.auditState.movePaged(event.key, list.height, list.rowHeight, list.rowHeight + list.spacing)) {
                event.accepted = true
                list.focusCurrent()
            }
        }
        onActiveFocusChanged: if (activeFocus) list.focusInView()
        onContentYChanged: list.viewChanged()
        onHeightChanged: list.viewChanged()
        // While the view moves, the keyboard waits in the list itself, on no row: its row may leave
        // the view, and a key there would act on a row out of sight.
        onMovementStarted: {
            const held = list.Window.activeFocusItem
            if (list.activeFocus && held && held !== list)
                held.focus = false
        }
        onMovementEnded: list.viewChanged()

        function step(rows: int, controls: int) {
            list.settle()
            section.auditState.moveCurrent(rows, controls)
            list.focusCurrent()
        }
        // A key while the view moves: the keys go on from the row nearest to the keyboard's place
        // that the view shows now; a key that moves the keyboard then shows its row, which ends the
        // motion.
        function settle() {
            if (list.moving)
                section.auditState.keepCurrentInView(list.contentY - list.originY, list.height, list.rowHeight,
                                                     list.rowHeight + list.spacing)
        }
        // Scrolled, resized, or rows changed: the keyboard to the nearest row shown whole, once the
        // view has settled. Not while the view moves (a wheel, a flick, a drag): showing the row
        // the keyboard holds would stop the motion at its first step.
        function viewChanged() {
            if (list.activeFocus && !list.moving)
                Qt.callLater(list.focusInView) // qmllint disable type
        }
        function focusInView() {
            // Not laid out yet (the window is being made): its height change calls again.
            if (!list.activeFocus || list.moving || list.height <= 0)
                return
            list.forceLayout()
            section.auditState.keepCurrentInView(list.contentY - list.originY, list.height, list.rowHeight,
                                                 list.rowHeight + list.spacing)
            list.focusCurrent()
        }
        function focusCurrent() {
            const row = section.auditState.currentRow
            if (row < 0) {
                // No row left: the keyboard goes back to the stop before the list.
                const before = list.nextItemInFocusChain(false)
                if (before)
                    before.forceActiveFocus(Qt.BacktabFocusReason)
                return
            }
            list.positionViewAtIndex(row, ListView.Contain)
            const item = list.itemAtIndex(row) as ReviewAuditRow
            if (item)
                item.focusControl(section.auditState.currentControl)
        }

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
            function onModelReset() { list.positionKept(); list.viewChanged() }
            function onRowsRemoved() { list.viewChanged() }
            function onRowsInserted() { list.viewChanged() }
        }
        Connections {
            target: section.auditState
            function onRowsAboutToBeReplaced() { list.keepPosition() }
            function onRowsReplaced() { list.positionKept(); list.viewChanged() }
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
            height: list.rowHeight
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
