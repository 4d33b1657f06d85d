import QtQuick
import Tavelin

PlaceholderScreen {
    required property var viewModel
    screenName: "WelcomeScreen"

    PlaceholderButton {
        objectName: "welcome.chooseSource"
        text: "Fotos auswählen"
        onClicked: viewModel.chooseSourceFolder()
    }
    PlaceholderButton {
        objectName: "welcome.loadSession"
        text: "Sitzung laden"
        onClicked: viewModel.chooseSessionDocument()
    }
    PlaceholderButton {
        objectName: "welcome.resume"
        text: "Fortsetzen"
        visible: viewModel.showResumeChoice
        onClicked: viewModel.resumeSavedSession()
    }
}
