import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavelin

// The start screen: the brand, the hero row with the two ways in and the artwork, the offer to
// resume the newest unfinished session, and the recovery menu. Every control calls one operation
// of the view model; nothing here is ever disabled, apart from the whole screen while it is not
// the current one (during the route's cross-fade a second click must not reach it).
Item {
    id: screen

    required property var viewModel
    property Menu recoveryMenu: null

    enabled: viewModel.route === TavelinViewModel.Welcome

    ScreenScroller {
        id: scroller
        objectName: "welcome.scroll"
        anchors.fill: parent
        contentHeight: content.height + 34 + 28

        ColumnLayout {
            id: content
            x: 48
            y: 34
            width: scroller.width - 2 * 48
            // At least as tall as the screen with its paddings; free height stays below.
            height: Math.max(implicitHeight, scroller.height - 34 - 28)
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                BrandLockup {
                    compact: false
                }
                Item {
                    Layout.fillWidth: true
                }
            }

            RowLayout {
                id: heroRow
                objectName: "welcome.hero"
                Layout.topMargin: 34
                Layout.fillWidth: true
                Layout.maximumWidth: 1260
                Layout.alignment: Qt.AlignHCenter
                spacing: 46

                // A Column, not a ColumnLayout: its texts change height after the column is made (the
                // headline's size follows the window's width, the intro wraps to the room it gets), and
                // Qt 6.4's layouts take such a change of a layout nested in another only until the
                // outer one has completed; a later one (a window widened) kept the heights the texts
                // had first, and the headline was drawn across the intro. A Column places its items
                // again whenever one changes height.
                Column {
                    id: heroTexts
                    Layout.maximumWidth: 590
                    Layout.preferredWidth: 590
                    Layout.alignment: Qt.AlignVCenter | Qt.AlignLeft
                    spacing: 0

                    Text {
                        text: "AUSWÄHLEN. ORDNEN. SICHERN."
                        textFormat: Text.PlainText
                        color: TavelinTheme.indigo
                        font.pixelSize: 11
                        font.weight: Font.Black
                        font.letterSpacing: 2.5
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        id: headline
                        objectName: "welcome.headline"
                        width: heroTexts.width
                        topPadding: 15
                        text: "Nur die Fotos,\ndie bleiben sollen."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Appearance.primary
                        font.family: Typography.roundedFamily
                        font.bold: true
                        font.pixelSize: Math.round(FlowScreenRules.welcomeHeadlineSize(screen.width))
                        font.letterSpacing: -1.7
                        lineHeightMode: Text.FixedHeight
                        lineHeight: headlineMetrics.lineSpacing - 3
                        Accessible.role: Accessible.Heading
                        Accessible.name: text

                        FontMetrics {
                            id: headlineMetrics
                            font: headline.font
                        }
                    }

                    Text {
                        id: intro
                        objectName: "welcome.intro"
                        width: Math.min(heroTexts.width, 490)
                        topPadding: 18
                        text: "Entscheide mit den Pfeiltasten. Tavelin hält JPEG und RAW zusammen und organisiert alles sicher für dich."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Appearance.secondary
                        font.pixelSize: 17
                        lineHeightMode: Text.FixedHeight
                        lineHeight: introMetrics.lineSpacing + 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text

                        FontMetrics {
                            id: introMetrics
                            font: intro.font
                        }
                    }

                    Item {
                        width: 1
                        height: 28
                    }

                    RowLayout {
                        spacing: 12

                        PressableButton {
                            objectName: "welcome.chooseSource"
                            Layout.preferredWidth: 238
                            focusRadius: 17
                            Accessible.name: "Fotos auswählen"
                            onClicked: screen.viewModel.chooseSourceFolder()

                            StudioPrimaryButtonLabel {
                                anchors.fill: parent
                                title: "Fotos auswählen"
                                systemImage: "arrow.right"
                            }
                        }

                        PressableButton {
                            objectName: "welcome.loadSession"
                            Accessible.name: "Sitzung laden"
                            onClicked: screen.viewModel.chooseSessionDocument()

                            RowLayout {
                                anchors.fill: parent
                                spacing: 5
                                SymbolIcon {
                                    name: "arrow.down.doc"
                                    color: TavelinTheme.indigo
                                    size: 14
                                    weight: "semibold"
                                }
                                Text {
                                    text: "Sitzung laden"
                                    textFormat: Text.PlainText
                                    color: TavelinTheme.indigo
                                    font.pixelSize: Typography.callout
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }

                    Item {
                        width: 1
                        height: 24
                    }

                    RowLayout {
                        spacing: 5
                        SymbolIcon {
                            name: "lock.fill"
                            color: Appearance.secondary
                            size: 11
                        }
                        Text {
                            text: "Lokal · kein Upload · automatisch gesichert"
                            textFormat: Text.PlainText
                            color: Appearance.secondary
                            font.pixelSize: Typography.caption
                            font.weight: Font.Medium
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }

                HeroPhotoConstellation {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 430
                    Layout.preferredHeight: 430
                    Layout.alignment: Qt.AlignVCenter
                    Accessible.ignored: true
                }
            }

            // Present only while a session is on offer; it appears and goes without animation.
            Loader {
                objectName: "welcome.resumeSlot"
                active: screen.viewModel.showResumeChoice
                visible: active
                Layout.topMargin: 26
                Layout.fillWidth: true
                Layout.maximumWidth: 780
                Layout.alignment: Qt.AlignHCenter
                // A Loader makes this component in a context of its own, so the file cannot bind its components
                // to itself; the outer ids resolve at run time, which Qt 6.4's qmllint cannot follow.
                sourceComponent: ResumeSessionCard {
                    viewModel: screen.viewModel // qmllint disable unqualified
                }
            }

            RowLayout {
                Layout.topMargin: 30
                Layout.fillWidth: true
                Item {
                    Layout.fillWidth: true
                }
                BasicToolButton {
                    id: recoveryButton
                    objectName: "welcome.recovery"
                    text: "Weitere Wiederherstellung"
                    font.pixelSize: Typography.body
                    Accessible.name: text
                    contentItem: Text {
                        text: recoveryButton.text
                        textFormat: Text.PlainText
                        font: recoveryButton.font
                        color: Appearance.primary
                    }
                    // Borderless: a light fill only while pressed, a ring only for keyboard focus.
                    background: Rectangle {
                        implicitWidth: 40
                        implicitHeight: 28
                        radius: 6
                        color: recoveryButton.down ? Appearance.faded(Appearance.primary, 0.08) : "transparent"
                        border.width: recoveryButton.visualFocus ? 2 : 0
                        border.color: Appearance.focusRing
                    }
                    // The menu is made at its first use: the first frame does not show it. Opened
                    // from the keyboard, it shows its first entry highlighted, where the arrow keys
                    // start.
                    onClicked: {
                        if (!screen.recoveryMenu)
                            screen.recoveryMenu = recoveryMenuComponent.createObject(recoveryButton, {viewModel: screen.viewModel})
                        const byKeyboard = recoveryButton.visualFocus
                        screen.recoveryMenu.open()
                        screen.recoveryMenu.currentIndex = byKeyboard ? 0 : -1
                    }

                    Component {
                        id: recoveryMenuComponent

                        // Everything it uses comes in at creation: the component's own scope
                        // cannot reach the file's ids for Qt 6.4's qmllint.
                        BasicMenu {
                            id: recoveryMenu
                            required property var viewModel

                            objectName: "welcome.recoveryMenu"
                            y: parent ? parent.height : 0

                            BasicMenuItem {
                                objectName: "welcome.importRecoveryCSV"
                                text: "Recovery-CSV importieren …"
                                Accessible.name: text
                                onTriggered: recoveryMenu.viewModel.chooseRecoveryCSV()
                            }
                            BasicMenuItem {
                                objectName: "welcome.openLegacySession"
                                text: "Alte JSON-Sitzung öffnen …"
                                Accessible.name: text
                                onTriggered: recoveryMenu.viewModel.chooseSessionDocument()
                            }
                        }
                    }
                }
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }
}
