#pragma once

#include "models/app_settings.h"
#include "services/metrics/analytics_snapshot.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvo {

// What the analytics views draw, as pure functions of a snapshot. Every sum of counts saturates
// at the 64-bit limits: the counts come from files on disk and may be anything.
namespace AnalyticsModel {

std::int64_t addSaturating(std::int64_t a, std::int64_t b);
// Nothing measured at all: the views show "No data" in place of their figures.
bool isEmpty(const AnalyticsSnapshot& snapshot);

// --- Units and axis scale ---

enum class TimeUnit { seconds, minutes, hours, days };
enum class TrafficUnit { kilobytes, megabytes, gigabytes };
double divisor(TimeUnit unit);
double divisor(TrafficUnit unit);

struct Units {
    TimeUnit time = TimeUnit::minutes;
    std::optional<TrafficUnit> traffic;
    friend bool operator==(const Units&, const Units&) = default;
};

struct Scale {
    double top = 0;
    std::vector<double> values{0};
    friend bool operator==(const Scale&, const Scale&) = default;
};

TimeUnit defaultTimeUnit(std::int64_t seconds);
TrafficUnit defaultTrafficUnit(std::int64_t bytes);
// Units that bring the two totals to similar magnitudes.
Units pickUnits(std::int64_t protectedSeconds, std::optional<std::int64_t> trafficBytes);
// Evenly spaced axis values on the 1, 2, 2.5, 5 pattern covering `maximum`.
Scale niceScale(int maxTicks, int minTicks, double maximum);

// --- Chart ---

struct Bar {
    std::int64_t protectedSeconds = 0;
    std::int64_t trafficBytes = 0;
    std::int64_t red = 0;
    friend bool operator==(const Bar&, const Bar&) = default;
};

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

enum class Line { time, traffic };

struct FoldedBars {
    std::vector<Bar> bars;
    double barWidth = 0;
    std::vector<QDateTime> barStarts;
    std::int64_t carriedProtectedSeconds = 0;
    std::int64_t carriedTrafficBytes = 0;
};

struct Chart {
    struct Reading {
        QDateTime start;
        double width = 0;
        Bar bar;
        bool trafficMeasured = false;
        friend bool operator==(const Reading&, const Reading&) = default;
    };

    std::vector<Bar> bars;
    double barWidth = 300;
    std::vector<QDateTime> barStarts;
    Units units;
    std::vector<Point> timeLine;
    std::optional<std::vector<Point>> trafficLine;
    Scale scale;
    Line leader = Line::time;
    std::vector<double> timeSamples;
    std::optional<std::vector<double>> trafficSamples;
    double reach = 1;

    // The bar under position `x` of a plot `width` wide; none without bars or width.
    std::optional<int> barIndex(double x, double width) const;
    std::optional<Reading> reading(int index) const;
    std::vector<std::int64_t> barValues(ChartBars series) const;
    std::vector<double> redHeights(double fullHeight, double minimumHeight) const;

    friend bool operator==(const Chart&, const Chart&) = default;
};

inline constexpr int maxBars = 26;
inline constexpr int minSlots = 12;
inline constexpr int sampleCount = 97;
inline constexpr double smoothing = 2.0;

Chart makeChart(const AnalyticsSnapshot& snapshot, int maxTicks, int minTicks, double reach);
std::vector<AnalyticsSnapshot::Bucket> nonEmptyBuckets(const std::vector<AnalyticsSnapshot::Bucket>& buckets);
FoldedBars foldBars(const std::vector<AnalyticsSnapshot::Bucket>& buckets, int maxCount, double barWidth);
std::vector<Point> plotPoints(const std::vector<Point>& points, int emptySlots, double top, double reach);
std::vector<double> resample(const std::vector<Point>& points, int span, int count, double smoothing);
std::vector<double> barHeights(const std::vector<std::int64_t>& values, double fullHeight, double minimumHeight);
// The leader rule: the line that ends higher, `traffic` on a tie.
Line leaderOf(const std::vector<Point>& time, const std::vector<Point>* traffic);

// --- Day grid and illustration ---

struct GridCell {
    double level = 0;
    bool isInactive = true;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};

inline constexpr int gridCellCount = 90;

std::vector<GridCell> gridDays(const std::vector<AnalyticsSnapshot::Day>& days);
int activeDayCount(const std::vector<AnalyticsSnapshot::Day>& days);
// Days [from, to), clamped to the list.
std::vector<AnalyticsSnapshot::Day> daySlice(const std::vector<AnalyticsSnapshot::Day>& days, int from, int to);

const std::vector<double>& illustrationTimeSamples();
const std::vector<double>& illustrationTrafficSamples();
Line illustrationLeader();

} // namespace AnalyticsModel

} // namespace halvo
