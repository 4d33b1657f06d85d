import QtQuick
import Tavelin

// The review: the top bar over the stage area and the inspector slot. The stage area layers, back
// to front, the photo stage, the dock, the feedback overlay and the input-guard pill. The screen
// itself only lays out; decisions go through the dock (or the view model's key monitor).
Item {
    id: screen

    required property var viewModel
    required property ReviewStage stage

    readonly property real inspectorWidth: 286
    // 0 hidden … 1 shown; the slot, the panel's offset and its opacity follow it in every frame.
    property real inspectorProgress: viewModel.inspectorVisible ? 1 : 0
    // The curve of the next inspector change: the caller sets it right before writing the flag.
    property int inspectorDuration: 200

    function setInspectorVisible(visible, duration) {
        inspectorDuration = duration
        viewModel.inspectorVisible = visible
    }
    // The window takes the keys back (from the category field) without deciding anything.
    function releaseFocus() {
        screen.forceActiveFocus()
    }

    focus: true

    ReviewScreenState {
        id: reviewTexts
        viewModel: screen.viewModel
    }

    NumberAnimation {
        id: inspectorAnimation
        objectName: "inspectorAnimation"
        target: screen
        property: "inspectorProgress"
        easing.type: Easing.Bezier
        easing.bezierCurve: Motion.easeInOut
    }
    Connections {
        target: screen.viewModel
        function onInspectorVisibleChanged() {
            inspectorAnimation.stop()
            inspectorAnimation.duration = screen.inspectorDuration
            inspectorAnimation.to = screen.viewModel.inspectorVisible ? 1 : 0
            screen.inspectorDuration = 200
            inspectorAnimation.start()
        }
    }

    ReviewTopBar {
        id: topBar
        objectName: "review.topBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 1
        viewModel: screen.viewModel
        texts: reviewTexts
        onInspectorToggleRequested: screen.setInspectorVisible(!screen.viewModel.inspectorVisible, 200)
    }

    Item {
        id: stageArea
        objectName: "review.stageArea"
        anchors.left: parent.left
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width - inspectorSlot.width

        // A click anywhere on the stage takes the keys back from the category field.
        TapHandler {
            onTapped: screen.releaseFocus()
        }

        PhotoStage {
            id: stage
            objectName: "review.stage"
            anchors.fill: parent
            anchors.leftMargin: 28
            anchors.rightMargin: 28
            anchors.topMargin: 20
            anchors.bottomMargin: 104
            // QImage is no type qmllint of Qt 6.4 knows; the review's stage and the photo stage both hold one.
            image: screen.stage.image // qmllint disable type
            imagePath: screen.stage.imagePath
            isLoading: screen.stage.isLoading
            didFail: screen.stage.didFail
            fileName: reviewTexts.fileName
            scopeTitle: reviewTexts.scopeTitle
            sizeText: reviewTexts.sizeText
            decision: screen.viewModel.currentGroupDecision
        }

        DecisionDock {
            id: dock
            objectName: "review.dock"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 22
            viewModel: screen.viewModel
            currentDecision: screen.viewModel.currentGroupDecision
            accepting: screen.viewModel.isPreviewReady && !screen.viewModel.isCommittingDecision
        }

        Loader {
            id: feedbackLoader
            anchors.centerIn: parent
            active: screen.viewModel.decisionFeedback !== undefined && screen.viewModel.decisionFeedback !== null
            // A Loader makes this component in a context of its own, so the file cannot bind its components
            // to itself; the outer ids resolve at run time, which Qt 6.4's qmllint cannot follow.
            sourceComponent: DecisionFeedbackOverlay {
                objectName: "review.feedback"
                feedback: screen.viewModel.decisionFeedback // qmllint disable unqualified
                exiting: screen.viewModel.feedbackIsExiting // qmllint disable unqualified
            }
        }

        InputGuardPill {
            objectName: "review.pill"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 28
            visible: !screen.viewModel.isPreviewReady || screen.viewModel.isCommittingDecision
            isSaving: screen.viewModel.isCommittingDecision
            z: 2
        }
    }

    Item {
        id: inspectorSlot
        objectName: "review.inspectorSlot"
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        width: screen.inspectorWidth * screen.inspectorProgress
        clip: true

        Loader {
            active: screen.inspectorProgress > 0
            // Resting against the trailing edge, moved (1 − progress) × its width towards it:
            // that is the slot's leading edge, which narrows with the same progress.
            x: 0
            width: screen.inspectorWidth
            height: parent.height
            opacity: screen.inspectorProgress
            // A Loader makes this component in a context of its own, so the file cannot bind its components
            // to itself; the outer ids resolve at run time, which Qt 6.4's qmllint cannot follow.
            sourceComponent: InspectorPanel {
                objectName: "review.inspector"
                viewModel: screen.viewModel // qmllint disable unqualified
                texts: reviewTexts // qmllint disable unqualified
                onCloseRequested: screen.setInspectorVisible(false, 350) // qmllint disable unqualified
                onFocusReleaseRequested: screen.releaseFocus() // qmllint disable unqualified
            }
        }
    }
}
