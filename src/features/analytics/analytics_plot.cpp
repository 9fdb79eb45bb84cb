/*
 * Computes the positions, sizes and timings for drawing the analytics chart, without painting
 * anything. Sample heights are fractions of the plot, 0 at the bottom edge and 1 at the top, and
 * are flipped when they become points because y grows downward in a QRectF. SampledLine adds the
 * arithmetic for changing one line into another, even when their lengths differ. The placeholder
 * tables are built on first use and then shared by reference.
 */
#include "features/analytics/analytics_plot.h"

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

SampledLine combine(const SampledLine& a, const SampledLine& b, double sign)
{
    SampledLine out;
    out.values.resize(std::max(a.values.size(), b.values.size()));
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        const double left = i < a.values.size() ? a.values[i] : 0;
        const double right = i < b.values.size() ? b.values[i] : 0;
        out.values[i] = left + sign * right;
    }
    return out;
}

} // namespace

SampledLine operator+(const SampledLine& a, const SampledLine& b)
{
    return combine(a, b, 1);
}

SampledLine operator-(const SampledLine& a, const SampledLine& b)
{
    return combine(a, b, -1);
}

SampledLine SampledLine::scaled(double k) const
{
    SampledLine out = *this;
    for (double& v : out.values)
        v *= k;
    return out;
}

double SampledLine::magnitudeSquared() const
{
    double sum = 0;
    for (double v : values)
        sum += v * v;
    return sum;
}

SampledLine SampledLine::interpolate(const SampledLine& from, const SampledLine& to, double t)
{
    // The result has the length of the longer line for every t, so at t = 0 a shorter start line
    // comes back padded with zeros.
    return from + (to - from).scaled(t);
}

namespace AnalyticsPlot {

std::vector<QPointF> linePoints(const std::vector<double>& samples, const QRectF& rect)
{
    const std::size_t n = samples.size();
    if (n < 2)
        return {};
    const double step = rect.width() / static_cast<double>(n - 1);
    std::vector<QPointF> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        points.emplace_back(rect.left() + static_cast<double>(i) * step, rect.bottom() - rect.height() * samples[i]);
    return points;
}

QPainterPath linePath(const std::vector<double>& samples, const QRectF& rect, bool closed)
{
    QPainterPath path;
    const auto points = linePoints(samples, rect);
    if (points.empty())
        return path;
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (closed) {
        path.lineTo(rect.right(), rect.bottom());
        path.lineTo(rect.left(), rect.bottom());
        path.closeSubpath();
    }
    return path;
}

QRectF endDot(double value, double diameter, const QRectF& rect)
{
    return {rect.right() - diameter / 2, rect.bottom() - rect.height() * value - diameter / 2, diameter, diameter};
}

std::vector<double> hatchStarts(double width)
{
    std::vector<double> starts;
    // Strokes begin left of the edge so that their lower ends still cover the left side. A width
    // of 10 gives starts at -28.377, -12.779 and 2.819.
    for (double x0 = hatchFirst; x0 < width; x0 += hatchPitch)
        starts.push_back(x0);
    return starts;
}

double snap(double value, double scale)
{
    const double s = std::max(scale, 1.0);
    return std::round(value * s) / s;
}

// Counts in whole device pixels and divides by the scale last, so all bars get the same width and
// gap. For width 300, scale 2 and 12 slots there are 600 pixels: gaps of 4 and bars of 46 leave 4
// over, which gives lead 2, pitch 25 and width 23.
BarRow snappedBarRow(double width, double scale, int slotCount, int heights)
{
    const double s = scale < 1 || !std::isfinite(scale) ? 1 : scale;
    const double w = width < 0 || !std::isfinite(width) ? 0 : width;
    const int n = std::max(slotCount, 1);
    const double total = std::floor(w * s);
    const double minimum = std::ceil(4 * s);
    const double gap = std::round(2 * s);
    const double bar = std::max(std::floor((total - gap * (n - 1)) / n), minimum);
    BarRow row;
    // The remainder goes in front, so the row ends at the right edge. When the minimum bar width
    // makes the row too wide, the lead turns negative and the row runs out on the left.
    row.lead = (total - (n * bar + gap * (n - 1))) / s;
    row.pitch = (gap + bar) / s;
    row.width = bar / s;
    row.skip = std::max(slotCount - heights, 0);
    return row;
}

double plotHeight(double plotExtra)
{
    return plotExtra <= 0 || !std::isfinite(plotExtra) ? 156 : 156 + std::min(plotExtra, 23.0);
}

double fullHeight(double totalsHeight, double plot)
{
    return std::max(totalsHeight, 0.0) + 16 + plot;
}

// Allows 1.4 label pitches per interval, plus one label for the far end. A height of 200 and a
// pitch of 14 give floor(200 / 19.6) + 1 = 11 at most and 5 at least; the minimum never exceeds
// the maximum.
Ticks axisTicks(double full, double labelPitch)
{
    const int n = labelPitch > 0 ? static_cast<int>(std::floor(full / (1.4 * labelPitch))) + 1 : 3;
    Ticks ticks;
    ticks.maxTicks = std::max(n, 3);
    ticks.minTicks = std::min(ticks.maxTicks, 5);
    return ticks;
}

const std::vector<double>& placeholderBarHeights()
{
    static const std::vector<double> heights{36, 69, 52, 61, 26, 52, 61, 47, 36, 47, 61, 69, 0,
                                             0,  0,  52, 91, 65, 19, 43, 19, 65, 0,  82, 24, 0};
    return heights;
}

const std::vector<double>& placeholderRedHeights()
{
    static const std::vector<double> heights = [] {
        // Red stands in slots where placeholderBarHeights has 0, so the two tables must be changed
        // together.
        std::vector<double> h(26, 0);
        h[12] = 33;
        h[13] = 23;
        h[14] = 9;
        h[22] = 12;
        return h;
    }();
    return heights;
}

const std::vector<AnalyticsModel::GridCell>& placeholderCells()
{
    static const std::vector<AnalyticsModel::GridCell> cells = [] {
        const double levels[] = {0.4, 0.2, 0.4, 0.6, 0.2, 1.0, 0.2, 1.0, 0.4, 1.0, 0.8, 0.2, 0.4, 1.0, 0.2, 0.8, 0.2, 1.0,
                                 0.4, 0.8, 0.2, 0.8, 0.4, 0.6, 0.4, 1.0, 0.4, 0.8, 1.0, 0.4, 0.4, 0.2, 0.2, 0.4, 0.4, 0.4,
                                 0.2, 1.0, 0.4, 0.2, 0.8, 0.2, 0.4, 0.4, 0.2, 0.8, 0.8, 0.8, 0.4, 0.8, 0.2, 0.8, 0.4, 0.8,
                                 0.4, 0.4, 0.4, 0.8, 0.4, 0.4, 0.4, 0.2, 0.4, 0.6, 0.2, 1.0, 0.2, 0.4, 1.0, 1.0, 0.2, 0.2,
                                 0.8, 0.4, 1.0, 0.2, 0.4, 1.0, 0.2, 1.0, 1.0, 1.0, 0.8, 0.4, 0.2, 1.0, 0.2, 0.4, 0.6, 0.8};
        std::vector<AnalyticsModel::GridCell> out;
        for (double level : levels)
            out.push_back({level, false});
        return out;
    }();
    return cells;
}

double readingCardX(double centre, double cardWidth, double plotWidth)
{
    const double right = centre + 8;
    return right + cardWidth <= plotWidth ? right : centre - 8 - cardWidth;
}

BarMotion barMotion(int index, int count, bool emptyChart, bool grown, bool leaving, bool reduceMotion)
{
    if (reduceMotion)
        return {};
    const int step = emptyChart ? index : std::max(count - 1 - index, 0);
    if (grown)
        return {true, true, step * 0.03, 0.5};
    if (leaving)
        return {true, false, std::max(count - 1 - step, 0) * 0.02, 0.35};
    return {};
}

RevealMotion lineRevealMotion(bool grown, bool leaving, bool reduceMotion)
{
    if (reduceMotion)
        return {};
    if (grown)
        return {true, 0.15, 0.9};
    if (leaving)
        return {true, 0, 0.7};
    return {};
}

} // namespace AnalyticsPlot

} // namespace halvo
