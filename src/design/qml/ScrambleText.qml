import QtQuick
import Halvo.Design

// Stands in for a value that has not arrived: while scrambling it shows random glyphs shaped like
// a word or a dotted address, then the real text. Screen readers hear the wait phrase, then the
// value's name and the value.
Text {
    id: root
    property string realText
    property bool isScrambling: false
    property bool ipShaped: false
    property int lengthLower: 4
    property int lengthUpper: 8
    property string accessibilityPhrase
    property string name
    property var spokenValue: undefined

    // The group lengths of one run; drawn anew for each run.
    property var shape: null
    readonly property bool animating: isScrambling && !MotionPreference.reduceMotion
    property real tickTime: Design.now()

    function startRun() {
        root.shape = Design.scrambleShape(root.ipShaped, root.lengthLower, root.lengthUpper)
        root.runStart = Design.now()
        root.tick()
    }
    onAnimatingChanged: if (animating) startRun(); else shape = null
    Component.onCompleted: if (animating) startRun()

    // One frame per tick of the run's 2/15 s grid; each firing sets the wait for the next tick.
    property real runStart: 0
    function tick() {
        const now = Design.now()
        const index = Design.scrambleTickIndex(root.runStart, now)
        root.tickTime = Design.scrambleTickDate(root.runStart, index)
        ticker.interval = Design.scrambleMsUntilTick(root.runStart, index + 1, now)
    }
    Timer {
        id: ticker
        interval: Tokens.scrambleTickMs
        repeat: true
        running: root.animating && root.Liveness.live
        onTriggered: root.tick()
    }

    text: !isScrambling ? realText
        : Design.scrambleIsolate(ipShaped, animating
            ? Design.scrambleFrame(shape !== null ? shape : Design.scrambleShape(ipShaped, lengthLower, lengthUpper), tickTime)
            : Design.scrambleStill(ipShaped, lengthLower, lengthUpper))
    color: Colors.textPrimary
    font: Design.font(Typography.system17Regular)

    Accessible.role: Accessible.StaticText
    Accessible.name: isScrambling ? accessibilityPhrase : name
    AccessibleValue.value: isScrambling ? "" : (spokenValue !== undefined && spokenValue !== null ? String(spokenValue) : realText)
}
