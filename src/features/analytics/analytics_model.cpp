/*
 * Turns a snapshot of measured time, traffic and failures into the values that a chart and a day
 * grid are drawn from. makeChart is the main path: it drops empty buckets, folds the rest into a
 * limited row of bars, picks units, builds running totals, fits an axis scale and last resamples
 * the lines. That order matters, since the lines are divided by the units and the samples by the
 * scale. Apart from one illustration built on first use and then shared, nothing is kept between
 * calls.
 */
#include "features/analytics/analytics_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace halvo::AnalyticsModel {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr double tieMargin = 1e-9;

double value(std::int64_t amount, double unitDivisor)
{
    return static_cast<double>(amount) / unitDivisor;
}

// Gives one point more than there are bars: the start at x = 0, then the total after each bar.
// Start 600, bars 300 and 300 and divisor 60 give (0, 10), (1, 15) and (2, 20).
std::vector<Point> cumulativeLine(std::int64_t start, const std::vector<Bar>& bars, std::int64_t Bar::*field, double unitDivisor)
{
    std::vector<Point> line;
    line.reserve(bars.size() + 1);
    std::int64_t total = start;
    line.push_back({0, value(total, unitDivisor)});
    for (std::size_t i = 0; i < bars.size(); ++i) {
        total = addSaturating(total, bars[i].*field);
        line.push_back({static_cast<double>(i + 1), value(total, unitDivisor)});
    }
    return line;
}

double highest(const std::vector<Point>& line)
{
    double top = 0;
    for (const Point& p : line)
        top = std::max(top, p.y);
    return line.empty() ? 0 : top;
}

std::vector<double> samplesOf(const std::vector<Point>& line, int emptySlots, int slotCount, const Scale& scale, double reach)
{
    if (line.size() < 2)
        return {};
    return resample(plotPoints(line, emptySlots, scale.top, reach), slotCount, sampleCount, smoothing);
}

} // namespace

std::int64_t addSaturating(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    // Two numbers can overflow only when they have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? int64Max : int64Min;
    return out;
}

bool isEmpty(const AnalyticsSnapshot& s)
{
    std::int64_t sessions = 0;
    // A sum that overflows comes from huge counts, so it counts as data even if the wrapped result
    // happens to be 0.
    const bool overflows = __builtin_add_overflow(s.succeeded, s.failed, &sessions);
    return s.protectedSeconds == 0 && !s.trafficBytes && !overflows && sessions == 0 && s.killSwitchBlocks == 0
        && s.buckets.empty();
}

double divisor(TimeUnit unit)
{
    switch (unit) {
    case TimeUnit::seconds: return 1;
    case TimeUnit::minutes: return 60;
    case TimeUnit::hours: return 3600;
    case TimeUnit::days: return 86400;
    }
    return 1;
}

double divisor(TrafficUnit unit)
{
    switch (unit) {
    case TrafficUnit::kilobytes: return 1e3;
    case TrafficUnit::megabytes: return 1e6;
    case TrafficUnit::gigabytes: return 1e9;
    }
    return 1;
}

// Keeps the figure under 1000, except that seconds stop at 59: 59,999 s stays in minutes, 60,000 s
// becomes hours and 3,600,000 s becomes days. Zero falls through to minutes.
TimeUnit defaultTimeUnit(std::int64_t s)
{
    if (s >= 1 && s <= 59)
        return TimeUnit::seconds;
    if (value(s, 60) < 1000)
        return TimeUnit::minutes;
    if (value(s, 3600) < 1000)
        return TimeUnit::hours;
    return TimeUnit::days;
}

TrafficUnit defaultTrafficUnit(std::int64_t b)
{
    if (b >= 1 && b <= 999'999)
        return TrafficUnit::kilobytes;
    if (value(b, 1e6) < 1000)
        return TrafficUnit::megabytes;
    return TrafficUnit::gigabytes;
}

// Starts from each total's default unit, then looks for a pair of units whose figures are closer
// in powers of ten. For 7,200 s and 2,000,000,000 bytes the defaults give 120 minutes and 2
// gigabytes; hours give 2 and 2, so hours and gigabytes win.
Units pickUnits(std::int64_t s, std::optional<std::int64_t> trafficBytes)
{
    const TimeUnit timeDefault = defaultTimeUnit(s);
    if (!trafficBytes)
        return {timeDefault, std::nullopt};
    const std::int64_t b = *trafficBytes;
    const TrafficUnit trafficDefault = defaultTrafficUnit(b);
    if (s < 1 || b < 1)
        return {timeDefault, trafficDefault};

    std::vector<TimeUnit> times;
    for (TimeUnit t : {TimeUnit::seconds, TimeUnit::minutes, TimeUnit::hours, TimeUnit::days}) {
        const double v = value(s, divisor(t));
        if (v < 1000 && (t == TimeUnit::seconds || v >= 1))
            times.push_back(t);
    }
    if (times.empty())
        times.push_back(timeDefault);
    std::vector<TrafficUnit> traffics;
    for (TrafficUnit r : {TrafficUnit::kilobytes, TrafficUnit::megabytes, TrafficUnit::gigabytes}) {
        const double v = value(b, divisor(r));
        if (v >= 1 && v < 1000)
            traffics.push_back(r);
    }
    if (traffics.empty())
        traffics.push_back(trafficDefault);

    const auto distance = [&](TimeUnit t, TrafficUnit r) {
        return std::abs(std::log10(value(s, divisor(t))) - std::log10(value(b, divisor(r))));
    };
    Units best{timeDefault, trafficDefault};
    double bestDistance = distance(timeDefault, trafficDefault);
    for (TimeUnit t : times) {
        for (TrafficUnit r : traffics) {
            const double d = distance(t, r);
            // A new pair must be clearly closer, so a tie or rounding noise keeps the defaults or
            // the pair found earlier.
            if (d < bestDistance - 1e-12) {
                best = {t, r};
                bestDistance = d;
            }
        }
    }
    return best;
}

// Walks the steps from fine to coarse and keeps the last one before the labels drop below
// minTicks. For x = 7 with 5 and 3 ticks, step 2 gives 0 to 8 and step 5 gives 0, 5, 10; step 10
// would leave two labels, so step 5 is returned.
Scale niceScale(int maxTicks, int minTicks, double x)
{
    const int most = std::max(maxTicks - 1, 1);
    const int fewest = minTicks - 1 >= 1 ? std::min(minTicks - 1, most) : 1;
    // The negated test also catches NaN. The result has a top of 0, which plotPoints turns into a
    // flat line at the bottom.
    if (!(x > 0) || !std::isfinite(x))
        return {0, {0}};

    const auto candidate = [](long long t, double step) {
        Scale scale;
        scale.values.clear();
        for (long long k = 0; k <= t; ++k)
            scale.values.push_back(static_cast<double>(k) * step);
        scale.top = static_cast<double>(t) * step;
        return scale;
    };
    std::optional<Scale> fallback;
    std::optional<Scale> choice;
    const double startExponent = std::floor(std::log10(x / most)) - 1;
    for (int k = 0; k < 5; ++k) {
        const double p = std::pow(10.0, startExponent + k);
        for (double m : {1.0, 2.0, 2.5, 5.0}) {
            // Keeps 2.5 out until the step reaches 25, so the axis never advances by 0.25 or 2.5.
            if (m == 2.5 && p < 10)
                continue;
            const double step = m * p;
            // The small offset stops a rounding error from adding an interval when x is a multiple
            // of the step.
            double t = std::ceil(x / step - 1e-9);
            if (t < 1)
                t = 1;
            else if (t > most)
                continue;
            Scale scale = candidate(static_cast<long long>(t), step);
            if (!fallback)
                fallback = scale;
            // Coarser steps give no more intervals than this one, so the search ends. The fallback
            // answers when the first step that fits is already too coarse.
            if (t < fewest)
                return choice ? *choice : *fallback;
            choice = std::move(scale);
        }
    }
    if (choice)
        return *choice;
    if (fallback)
        return *fallback;
    return {x, {0, x}};
}

std::vector<AnalyticsSnapshot::Bucket> nonEmptyBuckets(const std::vector<AnalyticsSnapshot::Bucket>& buckets)
{
    std::vector<AnalyticsSnapshot::Bucket> kept;
    std::copy_if(buckets.begin(), buckets.end(), std::back_inserter(kept),
                 [](const AnalyticsSnapshot::Bucket& b) { return b.protectedSeconds != 0 || b.trafficBytes != 0 || b.red != 0; });
    return kept;
}

// Keeps the last maxCount buckets as bars and adds the earlier ones to the carried totals, so that
// running lines can begin at the right height. With 30 buckets and a limit of 26, the first 4 are
// carried. Their red counts are not, as no running line uses them.
FoldedBars foldBars(const std::vector<AnalyticsSnapshot::Bucket>& buckets, int maxCount, double barWidth)
{
    FoldedBars folded;
    folded.barWidth = barWidth;
    const std::size_t keep = std::min(buckets.size(), static_cast<std::size_t>(std::max(maxCount, 0)));
    const std::size_t older = buckets.size() - keep;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const auto& b = buckets[i];
        if (i < older) {
            folded.carriedProtectedSeconds = addSaturating(folded.carriedProtectedSeconds, b.protectedSeconds);
            folded.carriedTrafficBytes = addSaturating(folded.carriedTrafficBytes, b.trafficBytes);
        } else {
            folded.bars.push_back({b.protectedSeconds, b.trafficBytes, b.red});
            folded.barStarts.push_back(b.start);
        }
    }
    return folded;
}

// The point at x = 0 stays at the left edge while the others move past the empty slots. With 3
// bars in 12 slots the shift is 9, so x = 0, 1, 2, 3 becomes 0, 10, 11, 12 and the first segment
// spans the unused slots.
std::vector<Point> plotPoints(const std::vector<Point>& points, int emptySlots, double top, double reach)
{
    std::vector<Point> out;
    out.reserve(points.size());
    for (const Point& p : points)
        out.push_back({p.x == 0 ? 0 : p.x + emptySlots, top > 0 ? p.y / top * reach : 0});
    return out;
}

// Reads the line at count evenly spaced positions from 0 to span, then blurs the heights with a
// Gaussian. The points must be in rising x order, because j only moves forward.
std::vector<double> resample(const std::vector<Point>& points, int span, int count, double smoothingWidth)
{
    if (points.empty() || count < 2)
        return {};
    const std::size_t m = points.size();
    const double width = span >= 2 ? span : 1;
    std::vector<double> raw(static_cast<std::size_t>(count));
    std::size_t j = 0;
    for (int i = 0; i < count; ++i) {
        const double u = static_cast<double>(i) / (count - 1) * width;
        while (j + 1 < m && u > points[j + 1].x)
            ++j;
        if (j == m - 1) {
            raw[i] = points[m - 1].y;
            continue;
        }
        const Point& a = points[j];
        const Point& b = points[j + 1];
        const double g = b.x <= a.x ? 1 : std::clamp((u - a.x) / (b.x - a.x), 0.0, 1.0);
        raw[i] = a.y + (b.y - a.y) * g;
    }
    if (!(smoothingWidth > 0))
        return raw;

    std::vector<double> smooth(raw.size());
    for (int k = 0; k < count; ++k) {
        // The blur narrows to nothing at both ends, so the first and last samples keep their exact
        // heights. With a width of 2 and enough samples, sigma runs 0, 0.5, 1, 1.5 and then 2
        // until it shrinks again.
        const double sigma = std::min(0.5 * std::min(k, count - 1 - k), smoothingWidth);
        if (sigma == 0) {
            smooth[k] = raw[k];
            continue;
        }
        const int reachK = static_cast<int>(std::ceil(2 * sigma));
        double sum = 0;
        double weights = 0;
        for (int l = -reachK; l <= reachK; ++l) {
            const int index = k + l;
            if (index < 0 || index >= count)
                continue;
            const double w = std::exp(-(l * l) / (2 * sigma * sigma));
            sum += raw[index] * w;
            weights += w;
        }
        smooth[k] = sum / weights;
    }
    return smooth;
}

// Each height is a share of the largest value, raised to the minimum so that a small count stays
// visible. With a full height of 100 and a minimum of 2, the values 1000, 1 and 0 give 100, 2 and
// 0.
std::vector<double> barHeights(const std::vector<std::int64_t>& values, double fullHeight, double minimumHeight)
{
    if (values.empty())
        return {};
    const std::int64_t largest = *std::max_element(values.begin(), values.end());
    std::vector<double> heights;
    heights.reserve(values.size());
    for (std::int64_t v : values) {
        if (largest < 1 || v < 1)
            heights.push_back(0);
        else
            heights.push_back(std::max(static_cast<double>(v) / static_cast<double>(largest) * fullHeight, minimumHeight));
    }
    return heights;
}

Line leaderOf(const std::vector<Point>& time, const std::vector<Point>* traffic)
{
    if (!traffic || traffic->empty())
        return Line::time;
    if (time.empty())
        return Line::traffic;
    return time.back().y <= traffic->back().y + tieMargin ? Line::traffic : Line::time;
}

Chart makeChart(const AnalyticsSnapshot& snapshot, int maxTicks, int minTicks, double reach)
{
    Chart chart;
    FoldedBars folded = foldBars(nonEmptyBuckets(snapshot.buckets), maxBars, snapshot.bucketWidth);
    chart.bars = std::move(folded.bars);
    chart.barWidth = folded.barWidth;
    chart.barStarts = std::move(folded.barStarts);
    chart.units = pickUnits(snapshot.protectedSeconds, snapshot.trafficBytes);
    if (!chart.bars.empty()) {
        // The line starts from the baseline plus whatever was folded away, so it continues the
        // total reached before the first bar shown.
        chart.timeLine = cumulativeLine(addSaturating(folded.carriedProtectedSeconds, snapshot.baseline.protectedSeconds),
                                        chart.bars, &Bar::protectedSeconds, divisor(chart.units.time));
        if (chart.units.traffic && snapshot.baseline.trafficBytes)
            chart.trafficLine = cumulativeLine(addSaturating(folded.carriedTrafficBytes, *snapshot.baseline.trafficBytes),
                                               chart.bars, &Bar::trafficBytes, divisor(*chart.units.traffic));
    }
    chart.reach = std::max(reach, 1.0);
    // NaN passes through std::max here and infinity is larger than 1, so both are caught and
    // replaced.
    if (!std::isfinite(chart.reach))
        chart.reach = 1;
    const double top = std::max(highest(chart.timeLine), chart.trafficLine ? highest(*chart.trafficLine) : 0.0);
    // The reach is applied before the scale is fitted and again in plotPoints, so the peak still
    // fits the plot. A peak of 8, a reach of 1.1 and a top of 10 give 0.88.
    chart.scale = niceScale(maxTicks, minTicks, top * chart.reach);
    chart.leader = leaderOf(chart.timeLine, chart.trafficLine ? &*chart.trafficLine : nullptr);

    const int bars = static_cast<int>(chart.bars.size());
    const int slotCount = std::max(bars, minSlots);
    chart.timeSamples = samplesOf(chart.timeLine, slotCount - bars, slotCount, chart.scale, chart.reach);
    if (chart.trafficLine && chart.trafficLine->size() >= 2)
        chart.trafficSamples = samplesOf(*chart.trafficLine, slotCount - bars, slotCount, chart.scale, chart.reach);
    return chart;
}

// Bars fill the rightmost slots, so the empty ones are subtracted from the slot number. For 3 bars
// in a plot 120 wide, x = 95 lies in slot 9 of 12 and gives bar 0; x = 10 lies in an empty slot
// and is clamped to bar 0 too.
std::optional<int> Chart::barIndex(double x, double width) const
{
    if (bars.empty() || !(width > 0) || !std::isfinite(x) || !std::isfinite(width))
        return std::nullopt;
    const int n = static_cast<int>(bars.size());
    const int slotCount = std::max(n, minSlots);
    // Clamped before the conversion: a position far outside the plot still names an edge bar.
    const double slot = std::clamp(std::floor(slotCount * (x / width)), -1.0, static_cast<double>(slotCount));
    const int index = static_cast<int>(slot) - (slotCount - n);
    return std::clamp(index, 0, n - 1);
}

std::optional<Chart::Reading> Chart::reading(int index) const
{
    if (index < 0 || index >= static_cast<int>(bars.size()) || barStarts.size() != bars.size())
        return std::nullopt;
    return Reading{barStarts[index], barWidth, bars[index], units.traffic.has_value()};
}

std::vector<std::int64_t> Chart::barValues(ChartBars series) const
{
    std::vector<std::int64_t> values;
    values.reserve(bars.size());
    for (const Bar& b : bars)
        values.push_back(series == ChartBars::time ? b.protectedSeconds : b.trafficBytes);
    return values;
}

std::vector<double> Chart::redHeights(double fullHeight, double minimumHeight) const
{
    std::vector<std::int64_t> values;
    values.reserve(bars.size());
    for (const Bar& b : bars)
        values.push_back(b.red);
    return barHeights(values, fullHeight, minimumHeight);
}

// Returns gridCellCount cells for the last days of the list, with inactive cells in front when
// there are fewer days. A level is the share of the busiest day rounded up to the next fifth: 10
// against 100 becomes 0.2, so no active day shows as 0.
std::vector<GridCell> gridDays(const std::vector<AnalyticsSnapshot::Day>& days)
{
    const std::size_t keep = std::min<std::size_t>(days.size(), gridCellCount);
    const auto first = days.end() - static_cast<std::ptrdiff_t>(keep);
    std::int64_t busiest = 0;
    for (auto it = first; it != days.end(); ++it)
        busiest = std::max(busiest, it->protectedSeconds);
    std::vector<GridCell> cells(gridCellCount - keep);
    for (auto it = first; it != days.end(); ++it) {
        const std::int64_t s = it->protectedSeconds;
        if (s < 1 || busiest < 1)
            cells.push_back({0, true});
        else
            cells.push_back({std::ceil(static_cast<double>(s) / static_cast<double>(busiest) * 5) / 5, false});
    }
    return cells;
}

int activeDayCount(const std::vector<AnalyticsSnapshot::Day>& days)
{
    const auto cells = gridDays(days);
    return static_cast<int>(std::count_if(cells.begin(), cells.end(), [](const GridCell& c) { return !c.isInactive; }));
}

std::vector<AnalyticsSnapshot::Day> daySlice(const std::vector<AnalyticsSnapshot::Day>& days, int from, int to)
{
    const int size = static_cast<int>(days.size());
    const int start = std::clamp(from, 0, size);
    // Clamping to start rather than to 0 makes a reversed range empty instead of an invalid pair
    // of iterators.
    const int end = std::clamp(to, start, size);
    return {days.begin() + start, days.begin() + end};
}

namespace {

struct Illustration {
    std::vector<Point> time;
    std::vector<Point> traffic;
    std::vector<double> timeSamples;
    std::vector<double> trafficSamples;
    Line leader = Line::time;
};

// Maps x from 1 to 328 onto 0 to 26 and flips y, so 157.17 becomes 0 and 2.67 becomes 1. The
// result can go straight to resample with a span of 26.
std::vector<Point> designLine(std::initializer_list<Point> design)
{
    std::vector<Point> mapped;
    for (const Point& p : design)
        mapped.push_back({(p.x - 1) / 327 * 26, (157.17 - p.y) / 154.5});
    return mapped;
}

// Built by the first call and kept until the program ends, so the accessors below can hand out
// references to its members.
const Illustration& illustration()
{
    static const Illustration value = [] {
        Illustration i;
        i.time = designLine({{1.0, 157.17},
                             {56.6, 98.75},
                             {80.43, 86.67},
                             {141.87, 78.65},
                             {153.87, 75.11},
                             {209.15, 48.83},
                             {216.21, 46.25},
                             {255.17, 36.07},
                             {293.12, 25.02},
                             {305.36, 19.03},
                             {328.0, 2.67}});
        i.traffic = designLine({{1.0, 157.17},
                                {54.22, 107.12},
                                {67.32, 98.91},
                                {130.53, 74.7},
                                {139.27, 72.45},
                                {203.09, 63.48},
                                {226.66, 51.29},
                                {247.53, 29.12},
                                {268.49, 17.37},
                                {294.24, 12.01},
                                {302.4, 11.17},
                                {328.0, 11.17}});
        i.timeSamples = resample(i.time, maxBars, sampleCount, smoothing);
        i.trafficSamples = resample(i.traffic, maxBars, sampleCount, smoothing);
        i.leader = leaderOf(i.time, &i.traffic);
        return i;
    }();
    return value;
}

} // namespace

const std::vector<double>& illustrationTimeSamples()
{
    return illustration().timeSamples;
}

const std::vector<double>& illustrationTrafficSamples()
{
    return illustration().trafficSamples;
}

Line illustrationLeader()
{
    return illustration().leader;
}

} // namespace halvo::AnalyticsModel
