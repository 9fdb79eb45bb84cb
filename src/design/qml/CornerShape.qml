import QtQuick

// A rectangle with its own radius at each corner, filled and outlined. The outline is drawn
// inside the shape; `strokeMode` "topLit" fades it from the top edge to nothing at the middle,
// "bottomBand" draws only its lowest `bandHeight` points.
Canvas {
    id: root
    property real topLeftRadius: 0
    property real topRightRadius: 0
    property real bottomRightRadius: 0
    property real bottomLeftRadius: 0
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real strokeWidth: 0
    property string strokeMode: "full"
    property real bandHeight: 36

    function outline(ctx, inset) {
        const w = width - 2 * inset
        const h = height - 2 * inset
        const cap = Math.max(0, Math.min(w, h) / 2)
        const tl = Math.min(Math.max(topLeftRadius - inset, 0), cap)
        const tr = Math.min(Math.max(topRightRadius - inset, 0), cap)
        const br = Math.min(Math.max(bottomRightRadius - inset, 0), cap)
        const bl = Math.min(Math.max(bottomLeftRadius - inset, 0), cap)
        const x = inset
        const y = inset
        ctx.beginPath()
        ctx.moveTo(x + tl, y)
        ctx.lineTo(x + w - tr, y)
        ctx.arcTo(x + w, y, x + w, y + tr, tr)
        ctx.lineTo(x + w, y + h - br)
        ctx.arcTo(x + w, y + h, x + w - br, y + h, br)
        ctx.lineTo(x + bl, y + h)
        ctx.arcTo(x, y + h, x, y + h - bl, bl)
        ctx.lineTo(x, y + tl)
        ctx.arcTo(x, y, x + tl, y, tl)
        ctx.closePath()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (width <= 0 || height <= 0)
            return
        if (fillColor.a > 0) {
            outline(ctx, 0)
            ctx.fillStyle = fillColor
            ctx.fill()
        }
        if (strokeWidth > 0 && strokeColor.a > 0) {
            ctx.save()
            if (strokeMode === "bottomBand") {
                ctx.beginPath()
                ctx.rect(0, height - bandHeight, width, bandHeight)
                ctx.clip()
            }
            outline(ctx, strokeWidth / 2)
            ctx.lineWidth = strokeWidth
            if (strokeMode === "topLit") {
                const gradient = ctx.createLinearGradient(0, 0, 0, height / 2)
                gradient.addColorStop(0, strokeColor)
                gradient.addColorStop(1, Qt.rgba(strokeColor.r, strokeColor.g, strokeColor.b, 0))
                ctx.strokeStyle = gradient
            } else {
                ctx.strokeStyle = strokeColor
            }
            ctx.stroke()
            ctx.restore()
        }
    }

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onFillColorChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onStrokeWidthChanged: requestPaint()
    onStrokeModeChanged: requestPaint()
    onTopLeftRadiusChanged: requestPaint()
    onTopRightRadiusChanged: requestPaint()
    onBottomRightRadiusChanged: requestPaint()
    onBottomLeftRadiusChanged: requestPaint()
}
