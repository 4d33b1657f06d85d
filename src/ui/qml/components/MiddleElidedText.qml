import QtQuick
import Tavelin

// A text of at most `maximumLines` lines that, when it does not fit, loses its middle behind one
// "…" and keeps its beginning and end (paths: the volume and the last folder stay readable). The
// width comes from the parent or layout; the full text's one-line width is only its wish, so the
// shortened text never feeds back into the width it is shortened for. With `pathBreaks` the
// text is a path whose lines end after a "/" wherever one fits (TextElision.pathLines).
Item {
    id: root

    property string fullText
    property int maximumLines: 2
    property bool pathBreaks: false
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    // What is shown (without the line breaks a path is given), and how Qt laid it out.
    readonly property string text: root.pathBreaks
                                   ? TextElision.elidePathToLines(root.fullText, label.font, label.width, root.maximumLines)
                                   : TextElision.elideMiddleToLines(root.fullText, label.font, label.width,
                                                                    root.maximumLines)
    property alias lineCount: label.lineCount
    property alias truncated: label.truncated
    readonly property bool elided: root.text !== root.fullText

    implicitWidth: metrics.advanceWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: fullText

    Text {
        id: label
        width: root.width
        text: root.pathBreaks ? TextElision.withPathLineBreaks(root.text, font, width, root.maximumLines) : root.text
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
