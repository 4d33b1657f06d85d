import QtQuick
import QtQuick.Controls.Basic
import Tavelin

// The current motif, as large as its space allows: a card of the preview's shape holding exactly
// one of the preview, the loading state, the failure state or an empty surface, with the badge
// column at its top leading corner. While the next preview loads the card keeps the last shape.
Item {
    id: stage

    property var image
    property string imagePath
    property bool isLoading: false
    property bool didFail: false
    property string fileName
    property string scopeTitle
    property string sizeText
    property int decision: TavelinViewModel.Undecided

    // The shape of the last image shown; lives as long as the screen, across motifs.
    property real rememberedRatio: StageGeometry.initialRatio
    readonly property bool hasImage: preview.imageSize.width > 0 && preview.imageSize.height > 0
    readonly property real cardRatio: hasImage
        ? StageGeometry.currentAspectRatio(preview.imageSize.width, preview.imageSize.height, rememberedRatio)
        : StageGeometry.placeholderRatio(rememberedRatio)
    readonly property size cardSize: StageGeometry.fitCard(width, height, cardRatio)
    readonly property var cardSpring: Motion.spring(0.38, 0.86)
    readonly property string state_: hasImage ? "image" : isLoading ? "loading" : didFail ? "failure" : "empty"

    Accessible.role: Accessible.Graphic
    Accessible.name: fileName

    Item {
        id: card
        objectName: "review.stage.card"
        anchors.centerIn: parent
        width: stage.cardSize.width
        height: stage.cardSize.height

        Behavior on width {
            enabled: !Motion.reduceMotion
            SpringAnimation { spring: stage.cardSpring.spring; damping: stage.cardSpring.damping; mass: 1; epsilon: Motion.pixelEpsilon }
        }
        Behavior on height {
            enabled: !Motion.reduceMotion
            SpringAnimation { spring: stage.cardSpring.spring; damping: stage.cardSpring.damping; mass: 1; epsilon: Motion.pixelEpsilon }
        }

        StudioShadow {
            cornerRadius: 13
            shadowRadius: 22
            shadowColor: Qt.rgba(0, 0, 0, 0.18)
            offsetY: 10
        }
        StudioSurface {
            objectName: "review.stage.placeholder"
            anchors.fill: parent
            radius: 13
            visible: !stage.hasImage
            color: Appearance.faded(Appearance.primary, stage.state_ === "empty" ? 0.025 : 0.035)
        }

        PreviewImage {
            id: preview
            objectName: "review.stage.image"
            anchors.fill: parent
            radius: 13
            image: stage.image
            sourcePath: stage.imagePath
            visible: stage.hasImage
            onImageSizeChanged: {
                // Read the size itself: stage.hasImage may not have followed it yet.
                if (!(imageSize.width > 0 && imageSize.height > 0))
                    return
                const fade = StageGeometry.imageFade(imageSize.width, imageSize.height, stage.rememberedRatio,
                                                     Motion.reduceMotion, fadeIn.running)
                stage.rememberedRatio = StageGeometry.rememberRatio(imageSize.width, imageSize.height, stage.rememberedRatio)
                if (fade === StageGeometry.StartFade) {
                    opacity = 0
                    fadeIn.start()
                } else if (fade === StageGeometry.ShowWhole) {
                    fadeIn.stop()
                    opacity = 1
                }
            }
            SpringAnimation {
                id: fadeIn
                objectName: "review.stage.imageFade"
                target: preview
                property: "opacity"
                to: 1
                spring: stage.cardSpring.spring
                damping: stage.cardSpring.damping
                mass: 1
                epsilon: Motion.unitEpsilon
            }
        }

        Column {
            objectName: "review.stage.loading"
            anchors.centerIn: parent
            spacing: 12
            visible: stage.state_ === "loading"
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                padding: 0
                running: parent.visible
                Accessible.ignored: true
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Vorschau wird geladen …"
                textFormat: Text.PlainText
                color: Appearance.secondary
                font.pixelSize: Typography.body
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        TextMetrics {
            id: failureMetrics
            text: "Keine Vorschau verfügbar"
            font.pixelSize: Typography.headline
            font.weight: Font.Bold
        }
        TextMetrics {
            id: nameMetrics
            text: stage.fileName
            font.pixelSize: Typography.callout
        }
        Column {
            id: failure
            objectName: "review.stage.failure"
            anchors.centerIn: parent
            width: Math.max(0, Math.min(Math.max(failureMetrics.advanceWidth, nameMetrics.advanceWidth, 38) + 2, card.width - 24))
            spacing: 12
            visible: stage.state_ === "failure"
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "photo.badge.exclamationmark"
                size: 38
                color: Appearance.secondary
            }
            Text {
                objectName: "review.stage.failureText"
                width: Math.min(Math.ceil(failureMetrics.advanceWidth) + 1, failure.width)
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Keine Vorschau verfügbar"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Appearance.primary
                font.pixelSize: Typography.headline
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "review.stage.failureName"
                width: Math.min(Math.ceil(nameMetrics.advanceWidth) + 1, failure.width)
                anchors.horizontalCenter: parent.horizontalCenter
                text: stage.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: Appearance.secondary
                font.pixelSize: Typography.callout
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        StudioSurface {
            anchors.fill: parent
            radius: 13
            color: "transparent"
            strokeWidth: 1
            strokeColor: Appearance.faded(Appearance.secondary, 0.18)
        }

        Column {
            id: badgeColumn
            objectName: "review.stage.badges"
            x: 14
            y: 14
            spacing: 8
            readonly property real maximumWidth: StageGeometry.badgeColumnMaxWidth(card.width)
            StageContextBadge {
                objectName: "review.badge"
                width: implicitWidth
                maximumWidth: badgeColumn.maximumWidth
                fileName: stage.fileName
                scopeTitle: stage.scopeTitle
                sizeText: stage.sizeText
            }
            DecisionStateChip {
                objectName: "review.chip"
                visible: stage.decision !== TavelinViewModel.Undecided
                decision: stage.decision
            }
        }
    }
}
