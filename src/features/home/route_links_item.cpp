#include "features/home/route_links_item.h"

#include "design/colors.h"
#include "features/home/home_surface.h"
#include "shared/seconds_date.h"

#include <QPainter>
#include <QPainterPath>

namespace halvo {

using Source = RouteDiagramView::Source;
using namespace RouteDiagramMotion;

RouteLinksItem::RouteLinksItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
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

void RouteLinksItem::draw(QPainter* painter, double width, double height, const RouteShares& shares, double t)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const double m = motionTime(t);
    const QColor accent = Color::accentPrimary();
    for (const Source source : RouteDiagramView::allSources) {
        const RouteLink link = RouteLink::of(source, width, height);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(source == Source::Manual ? faded(Color::borderTertiary(), 0.5) : Color::borderTertiary(), 1));
        painter->drawPath(path(link));

        const double s = drawingShare(source, shares);
        if (s > 0) {
            const Highlight h = highlight(source);
            QLinearGradient gradient(QPointF(link.end.x, link.end.y) + h.start, QPointF(link.start.x, link.start.y) + h.end);
            gradient.setColorAt(0, accent);
            gradient.setColorAt(0.9, faded(accent, 0));
            painter->setPen(QPen(QBrush(gradient), 1));
            painter->drawPath(path(s >= 1 ? link : link.tailFrom(1 - s)));
        }

        painter->setPen(Qt::NoPen);
        for (const Lane& lane : lanes(source, shares)) {
            for (const Packet& packet : packets(source, lane.tint, m)) {
                const RoutePoint p = link.pointAtLength(packet.progress);
                const double a = packet.opacity * lane.weight;
                dot(painter, p, packet.tint == Tint::Direct ? Color::textSecondary() : accent, a);
                if (packet.redness > 0)
                    dot(painter, p, Color::accentTertiary(), a * packet.redness);
            }
        }
    }
    const double g = tunnelGlow(shares, m);
    if (g > 0) {
        const QRectF box(width - 180, height / 2 - 30, 164, 60);
        const QRectF inset = box.adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor c = faded(accent, g * 0.6);
        QLinearGradient gradient(inset.left(), inset.center().y(), inset.right(), inset.center().y());
        gradient.setColorAt(0, c);
        gradient.setColorAt(0.6, faded(c, 0));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QBrush(gradient), 1));
        painter->drawPath(cornerShapePath(inset, 36, 0, 0, 36));
    }
}

} // namespace halvo
