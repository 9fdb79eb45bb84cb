#include "features/home/route_links_item.h"

#include "design/colors.h"
#include "design/home_surface.h"
#include "shared/seconds_date.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace halvo {

using Source = RouteDiagramView::Source;
using namespace RouteDiagramMotion;

RouteLinksItem::RouteLinksItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
    // A clock started again counts from 0.
    for (auto changed : {&RouteLinksItem::runningChanged, &RouteLinksItem::reduceMotionChanged})
        connect(this, changed, this, [this] { drawnSlot_.reset(); });
}

void RouteLinksItem::setVariant(int value)
{
    const auto next = static_cast<RouteDiagramView::Variant>(std::clamp(value, 0, 2));
    if (variantSet_ && next == variant_)
        return;
    const auto old = variant_;
    variant_ = next;
    // The first display is not a change: it does not animate.
    if (variantSet_)
        startReroute(old, next);
    variantSet_ = true;
    emit variantChanged();
    update();
}

void RouteLinksItem::setReduceMotion(bool on)
{
    if (on == reduceMotion_)
        return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
    update();
}

bool RouteLinksItem::frame(double elapsed)
{
    const auto slot = static_cast<long long>(std::floor((elapsed + frameTolerance) * 60));
    if (drawnSlot_ == slot)
        return false;
    drawnSlot_ = slot;
    update();
    return true;
}

void RouteLinksItem::setAppeared(bool on)
{
    if (on == appeared_)
        return;
    appeared_ = on;
    emit runningChanged();
}

void RouteLinksItem::setSceneActive(bool on)
{
    if (on == sceneActive_)
        return;
    sceneActive_ = on;
    emit runningChanged();
}

void RouteLinksItem::startReroute(RouteDiagramView::Variant old, RouteDiagramView::Variant next)
{
    if (reduceMotion_ || !isRunning()) {
        reroute_.reset();
        return;
    }
    reroute_ = RouteReroute::starting(reroute_, old, next, SecondsDate(date_.now()).referenceSeconds());
}

double RouteLinksItem::frameTime() const
{
    return reduceMotion_ ? stillTime : SecondsDate(date_.now()).referenceSeconds();
}

RouteShares RouteLinksItem::drawnShares(double t) const
{
    if (!reduceMotion_ && isRunning() && reroute_)
        return reroute_->sharesAt(t);
    return RouteDiagramView::shares(variant_);
}

void RouteLinksItem::paint(QPainter* painter)
{
    ++paintCount_;
    const double t = frameTime();
    draw(painter, width(), height(), drawnShares(t), t);
}

namespace {

QColor faded(QColor color, double opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QPainterPath path(const RouteLink& link)
{
    QPainterPath p(QPointF(link.start.x, link.start.y));
    p.cubicTo(link.control1.x, link.control1.y, link.control2.x, link.control2.y, link.end.x, link.end.y);
    return p;
}

struct Highlight {
    QPointF start; // added to the link's end
    QPointF end;   // added to the link's start
};

Highlight highlight(Source source)
{
    switch (source) {
    case Source::Available: return {{15.1, 8}, {-16, -16}};
    case Source::Blocked: return {{0, 0}, {0.5, 0}};
    case Source::Manual: return {{16, -8}, {-16, 0}};
    }
    return {};
}

void dot(QPainter* painter, RoutePoint p, const QColor& color, double opacity)
{
    painter->setBrush(faded(color, opacity * 0.3));
    painter->drawEllipse(QPointF(p.x, p.y), 4.5, 4.5);
    painter->setBrush(faded(color, opacity));
    painter->drawEllipse(QPointF(p.x, p.y), 2.5, 2.5);
}

} // namespace

namespace {

// The glow's gradient at full strength, one row of device pixels from the canvas's left edge.
// Its strength changes on every frame; given to the gradient it would make the painter build a
// new colour table each frame (the glow's whole cost), so it is applied as opacity instead.
const QImage& glowRow(const QTransform& device, const QRectF& inset, const QColor& color)
{
    struct Row {
        QImage image;
        QTransform device;
        QRectF inset;
        QColor color;
    };
    thread_local Row cache;
    if (cache.image.isNull() || cache.device != device || cache.inset != inset || cache.color != color) {
        const QRectF span = device.mapRect(inset);
        QImage image(std::max(1, int(std::ceil(span.right())) + 1), 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QLinearGradient gradient(span.left(), 0, span.right(), 0);
        gradient.setColorAt(0, color);
        gradient.setColorAt(0.6, faded(color, 0));
        QPainter row(&image);
        row.fillRect(image.rect(), gradient);
        row.end();
        cache = {image, device, inset, color};
    }
    return cache.image;
}

// The tunnel box's outline (square on the right) from `cut` on its lower edge round its left
// side to `cut` on its upper edge, in the outline's own direction. The box's right corners add
// no curves, so its first curve is the lower left one: the part starts at the point before it.
QPainterPath leftPart(const QPainterPath& box, double cut)
{
    int first = 1;
    while (first < box.elementCount() && box.elementAt(first).type != QPainterPath::CurveToElement)
        ++first;
    if (first >= box.elementCount())
        return box;
    const QPointF from = box.elementAt(first - 1);
    const QPointF to = box.elementAt(0);
    QPainterPath part(QPointF(std::max(cut, from.x()), from.y()));
    part.lineTo(from);
    for (int i = first; i < box.elementCount(); ++i) {
        const QPainterPath::Element& e = box.elementAt(i);
        if (e.type == QPainterPath::CurveToElement && i + 2 < box.elementCount()) {
            part.cubicTo(e, box.elementAt(i + 1), box.elementAt(i + 2));
            i += 2;
        } else {
            part.lineTo(e);
        }
    }
    part.lineTo(std::max(cut, to.x()), to.y());
    return part;
}

} // namespace

void RouteLinksItem::drawTunnelGlow(QPainter* painter, const QRectF& box, const QColor& accent, double g)
{
    const QRectF inset = box.adjusted(0.5, 0.5, -0.5, -0.5);
    // The gradient is clear from 0.6 of the width on, so the outline is stroked only as far as
    // that (and two points beyond, so no visible pixel loses the line running through it).
    const QPainterPath outline = leftPart(cornerShapePath(inset, 36, 0, 0, 36), inset.left() + inset.width() * 0.6 + 2);
    const QColor c = faded(accent, 0.6);
    painter->setBrush(Qt::NoBrush);
    const QTransform device = painter->deviceTransform();
    if (device.type() > QTransform::TxScale) {
        // Turned or sheared: the row cannot stand for the gradient.
        QLinearGradient gradient(inset.left(), inset.center().y(), inset.right(), inset.center().y());
        gradient.setColorAt(0, faded(c, g));
        gradient.setColorAt(0.6, faded(c, 0));
        painter->setPen(QPen(QBrush(gradient), 1));
        painter->drawPath(outline);
        return;
    }
    QBrush brush(glowRow(device, inset, c));
    brush.setTransform(device.inverted());
    painter->save();
    painter->setOpacity(painter->opacity() * g);
    painter->setPen(QPen(brush, 1));
    painter->drawPath(outline);
    painter->restore();
}

void RouteLinksItem::draw(QPainter* painter, double width, double height, const RouteShares& shares, double t)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const double m = motionTime(t);
    // Colours are looked up once a frame, not once a dot.
    const QColor accent = Color::accentPrimary();
    const QColor direct = Color::textSecondary();
    const QColor refused = Color::accentTertiary();
    const QColor line = Color::borderTertiary();
    const QColor clearAccent = faded(accent, 0);
    for (const Source source : RouteDiagramView::allSources) {
        const RouteLink link = RouteLink::of(source, width, height);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(source == Source::Manual ? faded(line, 0.5) : line, 1));
        painter->drawPath(path(link));

        const double s = drawingShare(source, shares);
        if (s > 0) {
            const Highlight h = highlight(source);
            QLinearGradient gradient(QPointF(link.end.x, link.end.y) + h.start, QPointF(link.start.x, link.start.y) + h.end);
            gradient.setColorAt(0, accent);
            gradient.setColorAt(0.9, clearAccent);
            painter->setPen(QPen(QBrush(gradient), 1));
            painter->drawPath(path(s >= 1 ? link : link.tailFrom(1 - s)));
        }

        painter->setPen(Qt::NoPen);
        const std::vector<Lane> sourceLanes = lanes(source, shares);
        if (sourceLanes.empty())
            continue;
        // Every dot of a link is placed on the same measured curve.
        const RouteLink::LengthTable table = link.lengths();
        for (const Lane& lane : sourceLanes) {
            for (const Packet& packet : packets(source, lane.tint, m)) {
                const RoutePoint p = link.pointAtLength(packet.progress, table);
                const double a = packet.opacity * lane.weight;
                dot(painter, p, packet.tint == Tint::Direct ? direct : accent, a);
                if (packet.redness > 0)
                    dot(painter, p, refused, a * packet.redness);
            }
        }
    }
    const double g = tunnelGlow(shares, m);
    if (g > 0)
        drawTunnelGlow(painter, QRectF(width - 180, height / 2 - 30, 164, 60), accent, g);
}

} // namespace halvo
