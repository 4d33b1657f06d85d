import QtQuick
import Tavelin

// A text of at most `maximumLines` lines that, when it does not fit, loses its middle behind one
// "…" and keeps its beginning and end (paths: the volume and the last folder stay readable). The
// width comes from the parent or layout; the full text's one-line width is only its wish, so the
// shortened text never feeds back into the width it is shortened for.
Item {
    id: root

    property string fullText
    property int maximumLines: 2
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    // What is shown, and how Qt laid it out.
    property alias text: label.text
    property alias lineCount: label.lineCount
    property alias truncated: label.truncated
    readonly property bool elided: label.text !== fullText

    implicitWidth: metrics.advanceWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: fullText

    Text {
        id: label
        width: root.width
        text: TextElision.elideMiddleToLines(root.fullText, font, width, root.maximumLines)
        textFormat: Text.PlainText
        // As TextElision lays it out: at blanks and after "/", inside a word only as a last resort.
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        maximumLineCount: root.maximumLines
        Accessible.ignored: true
    }

    TextMetrics {
        id: metrics
        font: label.font
        text: root.fullText
    }
}
