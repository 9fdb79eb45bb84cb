import QtQuick
import Halvo.Design

// A rectangle with its own radius at each corner, filled and outlined. The outline is drawn
// inside the shape; `strokeMode` "topLit" fades it from the top edge to nothing at the middle,
// "bottomBand" draws only its lowest `bandHeight` points. `fillStops` and `strokeStops` turn the
// fill and the outline into horizontal gradients of their colour, from the shape's left edge to
// its right: a list of [location, opacity] pairs, for example [[0, 0], [0.8, 1]] for a colour
// that fades in up to 0.8 of the width ("topLit" keeps its own vertical fade).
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
    property real bandHeight: Tokens.bannerBorderBand
    property var fillStops: []
    property var strokeStops: []

    // Continuous corners, approximated with one cubic curve per corner: the curve starts further
    // along each edge than a circular arc of the same radius (1.528 r) and passes through the
    // same middle point, so its bend eases in instead of starting at once. Where the side is too
    // short for that (capsules), it stays the circular arc.
    function corner(r, inset, cap) {
        const radius = Math.min(Math.max(r - inset, 0), cap)
        const extent = Math.min(radius * 1.528, cap)
        // The handles that put the curve's middle where the circle's is (k = 0.4477 for a circle).
        const pull = extent > 0 ? (8 * (1 - Math.SQRT1_2) * radius / extent - 1) / 3 : 0
        return { e: extent, k: pull * extent, r: radius }
    }

    function corners(inset) {
        const w = width - 2 * inset
        const h = height - 2 * inset
        const cap = Math.max(0, Math.min(w, h) / 2)
        return { x: inset, y: inset, w: w, h: h, tl: corner(topLeftRadius, inset, cap),
                 tr: corner(topRightRadius, inset, cap), br: corner(bottomRightRadius, inset, cap),
                 bl: corner(bottomLeftRadius, inset, cap) }
    }

    function outline(ctx, inset) {
        const c = corners(inset)
        const x = c.x, y = c.y, w = c.w, h = c.h
        const tl = c.tl, tr = c.tr, br = c.br, bl = c.bl
        ctx.beginPath()
        ctx.moveTo(x + tl.e, y)
        ctx.lineTo(x + w - tr.e, y)
        ctx.bezierCurveTo(x + w - tr.k, y, x + w, y + tr.k, x + w, y + tr.e)
        ctx.lineTo(x + w, y + h - br.e)
        ctx.bezierCurveTo(x + w, y + h - br.k, x + w - br.k, y + h, x + w - br.e, y + h)
        ctx.lineTo(x + bl.e, y + h)
        ctx.bezierCurveTo(x + bl.k, y + h, x, y + h - bl.k, x, y + h - bl.e)
        ctx.lineTo(x, y + tl.e)
        ctx.bezierCurveTo(x, y + tl.k, x + tl.k, y, x + tl.e, y)
        ctx.closePath()
    }

    // Whether a point of this item lies inside the shape, for `containmentMask` (the corners
    // taken as the circular arcs they approach).
    function inside(point: point): bool {
        const c = corners(0)
        return Design.insideRoundedRect(point.x, point.y, c.w, c.h, c.tl.r, c.tr.r, c.br.r, c.bl.r)
    }

    // The colour as a horizontal gradient over the whole width, or the flat colour without stops.
    function horizontal(ctx, color, stops) {
        if (!stops || stops.length === 0)
            return color
        const gradient = ctx.createLinearGradient(0, 0, width, 0)
        for (const stop of stops) {
            const location = Math.min(Math.max(stop[0], 0), 1)
            gradient.addColorStop(location, Qt.rgba(color.r, color.g, color.b, color.a * stop[1]))
        }
        return gradient
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (width <= 0 || height <= 0)
            return
        if (fillColor.a > 0) {
            outline(ctx, 0)
            ctx.fillStyle = horizontal(ctx, fillColor, fillStops)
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
                ctx.strokeStyle = horizontal(ctx, strokeColor, strokeStops)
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
    onFillStopsChanged: requestPaint()
    onStrokeStopsChanged: requestPaint()
    onTopLeftRadiusChanged: requestPaint()
    onTopRightRadiusChanged: requestPaint()
    onBottomRightRadiusChanged: requestPaint()
    onBottomLeftRadiusChanged: requestPaint()
}
