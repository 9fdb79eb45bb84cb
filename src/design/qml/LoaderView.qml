import QtQuick
import Halvo.Design

// The indeterminate spinner: an arc that grows around a faint ring and shrinks away while the
// figure turns. Its picture is a pure function of the clock, so every loader shows the same phase.
Item {
    id: root
    property color tint: Colors.textPrimary
    property color track: Colors.textTertiary
    property real size: 20

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    // The canvas covers the whole frame: the 2-point stroke is centred on the circle of the drawing
    // square, so half of it lies outside that square.
    Canvas {
        id: canvas
        readonly property real side: Design.loaderDrawingSide(root.size)
        property real time: Design.now()
        anchors.fill: parent
        onTimeChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (side <= 0)
                return
            const phase = Design.loaderPhase(time)
            const c = width / 2
            const r = side / 2
            ctx.lineWidth = 2
            ctx.lineCap = "butt"
            ctx.strokeStyle = root.track
            ctx.beginPath()
            ctx.arc(c, c, r, 0, 2 * Math.PI, false)
            ctx.stroke()
            if (phase.length <= 0)
                return
            const start = (phase.rotation - 90) * Math.PI / 180
            ctx.lineCap = "round"
            ctx.strokeStyle = root.tint
            ctx.beginPath()
            ctx.arc(c, c, r, start, start + phase.length * 2 * Math.PI, false)
            ctx.stroke()
        }
    }

    FrameAnimation {
        running: root.Liveness.live
        onTriggered: canvas.time = Design.now()
    }
}
