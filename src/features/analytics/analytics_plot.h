#pragma once

#include "features/analytics/analytics_model.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace halvo {

// A line's sample heights as a vector the views interpolate between: missing elements read as
// 0, so a longer line grows its new samples from the bottom edge and a shorter one sinks them.
struct SampledLine {
    std::vector<double> values;

    friend bool operator==(const SampledLine&, const SampledLine&) = default;
    friend SampledLine operator+(const SampledLine& a, const SampledLine& b);
    friend SampledLine operator-(const SampledLine& a, const SampledLine& b);
    SampledLine& operator+=(const SampledLine& other) { return *this = *this + other; }
    SampledLine& operator-=(const SampledLine& other) { return *this = *this - other; }
    SampledLine scaled(double k) const;
    double magnitudeSquared() const;
    // from + (to − from) × t.
    static SampledLine interpolate(const SampledLine& from, const SampledLine& to, double t);
};

// Drawing geometry of the analytics chart, in points unless a name says pixels.
namespace AnalyticsPlot {

// Samples spread from the left to the right edge of `rect`; closed, down to its bottom edge.
QPainterPath linePath(const std::vector<double>& samples, const QRectF& rect, bool closed);
std::vector<QPointF> linePoints(const std::vector<double>& samples, const QRectF& rect);
// The end dot: centred on the right edge at the height of `value`.
QRectF endDot(double value, double diameter, const QRectF& rect);
// Left ends of the hatch strokes across a width (each runs 39.598 down and right at 45°).
std::vector<double> hatchStarts(double width);
inline constexpr double hatchFirst = -28.377;
inline constexpr double hatchPitch = 15.598;
inline constexpr double hatchLength = 39.598;

// A row of bars snapped to whole device pixels, filling the rightmost slots.
struct BarRow {
    double lead = 0;
    double pitch = 0;
    double width = 0;
    int skip = 0;
    double x(int index) const { return lead + pitch * (skip + index); }
    friend bool operator==(const BarRow&, const BarRow&) = default;
};
BarRow snappedBarRow(double width, double scale, int slotCount, int heights);
double snap(double value, double scale);

// The block's plot: 156 pt, taller by up to 23 pt of extra height.
double plotHeight(double plotExtra);
double fullHeight(double totalsHeight, double plotHeight);
struct Ticks {
    int maxTicks = 3;
    int minTicks = 3;
    friend bool operator==(const Ticks&, const Ticks&) = default;
};
Ticks axisTicks(double fullHeight, double labelPitch);

// The empty block's stand-in chart and grid.
const std::vector<double>& placeholderBarHeights();
const std::vector<double>& placeholderRedHeights();
const std::vector<AnalyticsModel::GridCell>& placeholderCells();

// Where the reading card goes: right of the rule when it fits, else left of it.
double readingCardX(double centre, double cardWidth, double plotWidth);

// Growth and collapse of bar `index` in a row of `count`: the delay in seconds, or none for no
// animation (reduce motion, or an instant collapse).
struct BarMotion {
    bool animated = false;
    bool spring = false; // else an ease-in of `duration`
    double delay = 0;
    double duration = 0;
};
BarMotion barMotion(int index, int count, bool emptyChart, bool grown, bool leaving, bool reduceMotion);
struct RevealMotion {
    bool animated = false;
    double delay = 0;
    double duration = 0;
};
RevealMotion lineRevealMotion(bool grown, bool leaving, bool reduceMotion);

} // namespace AnalyticsPlot

} // namespace halvo
