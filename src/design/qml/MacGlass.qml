import QtQuick
import Halvo.Design

// The panel's glass card surface, laid behind its content in the card shape. Linux has neither
// the system glass nor a behind-window blur, so the surface is the translucent BgPrimary tint at
// 0.45, a 0.5 inner border in BorderSecondary at 0.24 and a black drop shadow (0.45, radius 24,
// 8 down) outside the card. Hidden from screen readers.
Item {
    id: root
    default property alias content: holder.data

    readonly property real shadowRadius: Tokens.ui45_24
    readonly property real shadowOffset: Tokens.ui46_8
    readonly property real shadowMargin: shadowRadius + shadowOffset

    Canvas {
        id: shadow
        x: -root.shadowMargin
        y: -root.shadowMargin
        width: root.width + 2 * root.shadowMargin
        height: root.height + 2 * root.shadowMargin
        Accessible.ignored: true
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (root.width <= 0 || root.height <= 0)
                return
            // Only the shadow is drawn here: the shape itself lies far off the canvas.
            const away = width + height
            ctx.save()
            ctx.translate(root.shadowMargin - away, root.shadowMargin)
            shape.outline(ctx, 0)
            ctx.shadowColor = Qt.rgba(0, 0, 0, Tokens.ui47_0_45)
            ctx.shadowBlur = root.shadowRadius
            ctx.shadowOffsetX = away
            ctx.shadowOffsetY = root.shadowOffset
            ctx.fillStyle = "black"
            ctx.fill()
            ctx.restore()
            // The card is translucent: the shadow stays outside it.
            ctx.save()
            ctx.translate(root.shadowMargin, root.shadowMargin)
            shape.outline(ctx, 0)
            ctx.globalCompositeOperation = "destination-out"
            ctx.fillStyle = "black"
            ctx.fill()
            ctx.restore()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }

    MacCardShape {
        id: shape
        anchors.fill: parent
        fillColor: Qt.rgba(Colors.bgPrimary.r, Colors.bgPrimary.g, Colors.bgPrimary.b, Tokens.ui44_0_45)
        strokeColor: Qt.rgba(Colors.borderSecondary.r, Colors.borderSecondary.g, Colors.borderSecondary.b, Tokens.ui42_0_24)
        strokeWidth: Tokens.w0_5
        Accessible.ignored: true
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
