// One frame of the route diagram (model and painting into a 402 × 148 image) against painting
// only its three link strokes with the same painter: the frame should cost at most three times
// the strokes.
#include "design/colors.h"
#include "features/home/route_links_item.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

using namespace halvo;

namespace {

constexpr double width = 402;
constexpr double height = 148;

void RouteDiagramFrame(benchmark::State& state)
{
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    double t = 800000000.0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        RouteLinksItem::draw(&painter, width, height, RouteDiagramView::shares(RouteDiagramView::Variant::Smart), t);
        t += 1.0 / 60;
    }
}
BENCHMARK(RouteDiagramFrame);

void RouteLinkStrokesOnly(benchmark::State& state)
{
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The links' own pens: a translucent colour blends at a different cost from an opaque one.
    const QColor line = Color::borderTertiary();
    QColor dim = line;
    dim.setAlphaF(line.alphaF() * 0.5);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        for (const auto source : RouteDiagramView::allSources) {
            const RouteLink link = RouteLink::of(source, width, height);
            QPainterPath path(QPointF(link.start.x, link.start.y));
            path.cubicTo(link.control1.x, link.control1.y, link.control2.x, link.control2.y, link.end.x, link.end.y);
            painter.setPen(QPen(source == RouteDiagramView::Source::Manual ? dim : line, 1));
            painter.drawPath(path);
        }
    }
}
BENCHMARK(RouteLinkStrokesOnly);

} // namespace
