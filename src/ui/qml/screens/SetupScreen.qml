import QtQuick
import Tavelin

PlaceholderScreen {
    required property var viewModel
    screenName: "SetupScreen"

    PlaceholderButton {
        objectName: "setup.safeCopy"
        text: "Sicher kopieren"
        onClicked: viewModel.selectMode(TavelinViewModel.SafeCopy)
    }
    PlaceholderButton {
        objectName: "setup.start"
        text: "Auswahl starten"
        enabled: viewModel.canStartReview
        onClicked: viewModel.startReviewing()
    }
}
