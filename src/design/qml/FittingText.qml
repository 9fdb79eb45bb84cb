import QtQuick
import Halvo.Design

// A display headline whose widest word is never broken across lines: the whole text on one line
// when it fits, else wrapped but never narrower than its widest word, else the display face
// scaled down so that the widest word fits the line. A system-face token is plain styled text.
Item {
    id: root
    property string text
    property typographyToken token: Typography.display64Medium
    property int horizontalAlignment: Text.AlignHCenter
    property color color: Colors.textPrimary

    readonly property var run: token.face === 0 ? ({}) : Design.longestRun(text, token)
    readonly property bool hasRun: run.glyphs !== undefined
    readonly property real widestWord: hasRun ? run.characters * token.tracking + run.glyphs : 0
    // The whole text on one line, tracking included; the width the item asks for.
    readonly property real naturalWidth: metrics.advanceWidth
    // Whether the item has been laid out: before that its width is no line width at all, after it
    // any width counts, 0 included.
    property bool laidOut: false
    readonly property int candidate: hasRun ? Design.fittingCandidate(width, naturalWidth, run, token.tracking) : 1
    readonly property real fitScale: candidate === 3
        ? Design.wordFitScale(laidOut ? width : undefined, run, token.tracking) : 1

    implicitWidth: naturalWidth
    implicitHeight: label.implicitHeight
    Component.onCompleted: laidOut = true

    TextMetrics {
        id: metrics
        font: Design.font(root.token)
        text: root.text
    }

    HalvoText {
        id: label
        width: root.width
        text: root.text
        token: root.token
        fontScale: root.fitScale
        color: root.color
        horizontalAlignment: root.horizontalAlignment
        wrapMode: root.hasRun && root.candidate === 1 ? Text.NoWrap : Text.WordWrap
    }
}
