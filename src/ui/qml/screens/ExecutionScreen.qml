import QtQuick
import Tavelin

PlaceholderScreen {
    required property var viewModel
    screenName: "ExecutionScreen"
}
