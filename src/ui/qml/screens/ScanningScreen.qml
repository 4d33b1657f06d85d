import QtQuick
import Tavelin

PlaceholderScreen {
    required property var viewModel
    required property string sourceName
    screenName: "ScanningScreen: " + sourceName
}
