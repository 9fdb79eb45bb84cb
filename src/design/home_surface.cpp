/*
 * Builds rounded outlines from straight edges and one cubic per corner, and paints the card with
 * them. corner() turns a radius into two distances along the edges, cornerShapePath joins four of
 * these into a closed path, and outline() feeds it the item's current size and radii.
 * HomeSurface::paint fills that path in layers, then strokes a slightly inset one.
 */
#include "design/home_surface.h"

#include "design/colors.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

struct Corner {
    double extent = 0;
    double pull = 0;
};

// Extent is the distance from the corner at which the curve starts, pull that of its control
// points. k makes the cubic's midpoint meet that of a circular arc of the same radius. Radius 10
// with ample room gives extent 15.28, k about 0.178 and pull about 2.72. A zero radius gives a
// square corner without dividing by zero.
Corner corner(double r, double inset, double cap)
{
    const double radius = std::min(std::max(r - inset, 0.0), cap);
    const double extent = std::min(radius * 1.528, cap);
    const double k = extent > 0 ? (8 * (1 - M_SQRT1_2) * radius / extent - 1) / 3 : 0;
    return {extent, k * extent};
}

} // namespace

QPainterPath cornerShapePath(const QRectF& rect, double topLeft, double topRight, double bottomRight, double bottomLeft,
                             double inset)
{
    const double x = rect.x() + inset, y = rect.y() + inset;
    const double w = rect.width() - 2 * inset, h = rect.height() - 2 * inset;
    QPainterPath path;
    if (w <= 0 || h <= 0)
        return path;
    // No extent exceeds half the shorter side, so two corners on one edge can meet but not
    // overlap.
    const double cap = std::min(w, h) / 2;
    const Corner tl = corner(topLeft, inset, cap), tr = corner(topRight, inset, cap);
    const Corner br = corner(bottomRight, inset, cap), bl = corner(bottomLeft, inset, cap);
    path.moveTo(x + tl.extent, y);
    path.lineTo(x + w - tr.extent, y);
    path.cubicTo(x + w - tr.pull, y, x + w, y + tr.pull, x + w, y + tr.extent);
    path.lineTo(x + w, y + h - br.extent);
    path.cubicTo(x + w, y + h - br.pull, x + w - br.pull, y + h, x + w - br.extent, y + h);
    path.lineTo(x + bl.extent, y + h);
    path.cubicTo(x + bl.pull, y + h, x, y + h - bl.pull, x, y + h - bl.extent);
    path.lineTo(x, y + tl.extent);
    path.cubicTo(x, y + tl.pull, x + tl.pull, y, x + tl.extent, y);
    path.closeSubpath();
    return path;
}

CornerRadiiItem::CornerRadiiItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The radii are MEMBER properties with no setter to ask for a repaint, so their notify signal
    // does it.
    connect(this, &CornerRadiiItem::shapeChanged, this, [this] { update(); });
}

QPainterPath CornerRadiiItem::outline(double inset) const
{
    return cornerShapePath(QRectF(0, 0, width(), height()), topLeft_, topRight_, bottomRight_, bottomLeft_, inset);
}

HomeSurface::HomeSurface(QQuickItem* parent) : CornerRadiiItem(parent)
{
}

void HomeSurface::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline(0);
    // Back to front: the translucent backing standing for the bar material, BgPrimary at 0.94,
    // BgGhost-2, then the edge.
    painter->fillPath(shape, Color::bgPrimaryOpacity0_88());
    painter->fillPath(shape, Color::withOpacity(ColorToken::bgPrimary, 0.94));
    painter->fillPath(shape, Color::bgGhost2());

    QColor edge = Color::borderSecondary();
    QColor clear = edge;
    clear.setAlphaF(0);
    // Beyond its end the gradient keeps its last colour: at height 80 the edge is gone by y = 40
    // and stays clear below.
    QLinearGradient fade(0, 0, 0, height() / 2);
    fade.setColorAt(0, edge);
    fade.setColorAt(1, clear);
    QPen pen(QBrush(fade), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // An inset of half the pen's width keeps the whole 0.5 stroke inside the item's bounds.
    painter->strokePath(outline(0.25), pen);
}

} // namespace halvo
