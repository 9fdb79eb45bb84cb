/*
 * Checks the arithmetic behind the analytics charts on fixed inputs. A snapshot's buckets go
 * through makeChart, which picks units and a scale and yields bars, running totals as lines, and
 * samples; a pointer position then maps back to a bar and its reading. Other tests cover the day
 * grid, the illustration's lines and the pixel geometry in AnalyticsPlot. The tests share only the
 * constants and helpers below.
 */
#include "features/analytics/analytics_model.h"
#include "features/analytics/analytics_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace halvo;
using namespace halvo::AnalyticsModel;
using TU = TimeUnit;
using RU = TrafficUnit;

namespace {

constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
const QDateTime t0(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());

AnalyticsSnapshot::Bucket bucket(int i, std::int64_t seconds, std::int64_t bytes, std::int64_t red = 0)
{
    return {t0.addSecs(i * 3600), seconds, bytes, red};
}

// Keeps the totals in step with the buckets. With traffic off, the traffic total and baseline stay
// as empty() gives them.
AnalyticsSnapshot withBuckets(std::vector<AnalyticsSnapshot::Bucket> buckets, bool traffic = true)
{
    AnalyticsSnapshot s = AnalyticsSnapshot::empty();
    s.bucketWidth = 3600;
    for (const auto& b : buckets) {
        s.protectedSeconds = addSaturating(s.protectedSeconds, b.protectedSeconds);
        if (traffic)
            s.trafficBytes = addSaturating(s.trafficBytes.value_or(0), b.trafficBytes);
    }
    if (traffic)
        s.baseline.trafficBytes = 0;
    s.buckets = std::move(buckets);
    return s;
}

void expectValues(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "at " << i;
}

} // namespace

TEST(AnalyticsUnits, PickUnitsOfSimilarMagnitude)
{
    // 60 seconds stay in seconds while 100 move to minutes, and 999'999 bytes are still kilobytes.
    // Zero and negative totals take minutes and megabytes; a missing byte total has no unit,
    // unlike a total of zero.
    const struct {
        std::int64_t seconds;
        std::optional<std::int64_t> bytes;
        Units units;
    } cases[] = {
        {5000, 2'500'000, {TU::hours, RU::megabytes}}, {45, std::nullopt, {TU::seconds, std::nullopt}},
        {0, 0, {TU::minutes, RU::megabytes}},          {100, 500, {TU::minutes, RU::kilobytes}},
        {60, 999'999, {TU::seconds, RU::kilobytes}},   {3'600'000, 2'000'000'000, {TU::days, RU::gigabytes}},
        {-5, small, {TU::minutes, RU::megabytes}},     {big, big, {TU::days, RU::gigabytes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(pickUnits(c.seconds, c.bytes), c.units);
    }
}

TEST(AnalyticsUnits, NiceScale)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In these rows most caps the count of values, zero included, while fewest can be missed: 300
    // with 5 and 5 gives four values, as a step of 50 would need seven. NaN, zero and negative
    // maxima collapse to the lone value 0, and a rounding remainder above 8 does not add a tick at
    // 10.
    const struct {
        int most, fewest;
        double maximum;
        std::vector<double> values;
    } cases[] = {
        {6, 5, 7.3, {0, 2, 4, 6, 8}},
        {6, 5, 1000, {0, 250, 500, 750, 1000}},
        {6, 5, 0.5, {0, 0.1, 0.2, 0.3, 0.4, 0.5}},
        {5, 5, 300, {0, 100, 200, 300}},
        {3, 3, 300, {0, 250, 500}},
        {6, 5, 0, {0}},
        {6, 5, nan, {0}},
        {6, 5, -3, {0}},
        {6, 5, 8.0000000001, {0, 2, 4, 6, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        const Scale scale = niceScale(c.most, c.fewest, c.maximum);
        expectValues(scale.values, c.values);
        EXPECT_NEAR(scale.top, c.values.back(), 1e-9);
    }
}

TEST(AnalyticsChart, WithoutBucketsThereIsNothingToDraw)
{
    AnalyticsSnapshot s = AnalyticsSnapshot::empty();
    s.bucketWidth = 86400;
    // A bucket with nothing in it is dropped, so this list counts as empty.
    s.buckets = {bucket(0, 0, 0, 0)};
    const Chart chart = makeChart(s, 6, 5, 0);
    EXPECT_TRUE(chart.bars.empty());
    EXPECT_TRUE(chart.timeLine.empty());
    EXPECT_FALSE(chart.trafficLine);
    EXPECT_EQ(chart.scale, (Scale{0, {0}}));
    EXPECT_EQ(chart.leader, Line::time);
    EXPECT_TRUE(chart.timeSamples.empty());
    EXPECT_FALSE(chart.trafficSamples);
    EXPECT_EQ(chart.barWidth, 86400);
    EXPECT_EQ(chart.reach, 1);
    EXPECT_FALSE(chart.barIndex(10, 100));
}

TEST(AnalyticsChart, OlderBucketsFoldIntoTheLinesStart)
{
    std::vector<AnalyticsSnapshot::Bucket> buckets;
    for (int i = 0; i < 30; ++i)
        buckets.push_back(bucket(i, 60, 1000));
    buckets.insert(buckets.begin() + 10, bucket(99, 0, 0, 0)); // empty: dropped
    buckets.push_back(bucket(40, 0, 0, 3));                    // red only: still a bar
    const Chart chart = makeChart(withBuckets(buckets), 6, 5, 1);
    // The 30 timed buckets and the red-only one make 31. The last 26 become bars; the line has one
    // point more, its start, which holds the five folded ones.
    ASSERT_EQ(chart.bars.size(), 26u);
    EXPECT_EQ(chart.bars.back(), (Bar{0, 0, 3}));
    ASSERT_EQ(chart.timeLine.size(), 27u);
    // Five 60-second buckets carried in (in minutes: the total of 1800 s picks minutes).
    EXPECT_EQ(chart.units.time, TU::minutes);
    EXPECT_DOUBLE_EQ(chart.timeLine.front().y, 5);
    // 5 carried in, 25 bars of one minute each, and 0 from the red-only bar.
    EXPECT_DOUBLE_EQ(chart.timeLine.back().y, 30);
    EXPECT_EQ(chart.timeSamples.size(), 97u);
    EXPECT_NEAR(chart.timeSamples.back(), 30 / chart.scale.top, 1e-9);
}

TEST(AnalyticsChart, SumsSaturateAtBothLimits)
{
    AnalyticsSnapshot up = withBuckets({bucket(0, big, big), bucket(1, big, big)});
    up.baseline.protectedSeconds = big;
    const Chart high = makeChart(up, 6, 5, 1);
    // The baseline and both buckets each hold the maximum, yet the line ends at one maximum,
    // expressed in days.
    EXPECT_DOUBLE_EQ(high.timeLine.back().y, static_cast<double>(big) / 86400);
    EXPECT_TRUE(std::isfinite(high.scale.top));

    AnalyticsSnapshot down = withBuckets({bucket(0, small, -5), bucket(1, small, -5)});
    down.baseline.protectedSeconds = small;
    const Chart low = makeChart(down, 6, 5, 1);
    EXPECT_DOUBLE_EQ(low.timeLine.back().y, static_cast<double>(small) / divisor(low.units.time));
    // Negative totals leave nothing to scale, so the bars get no height either, not even the
    // minimum of 2.
    EXPECT_EQ(low.scale, (Scale{0, {0}}));
    expectValues(barHeights(low.barValues(ChartBars::time), 91, 2), {0, 0});
}

TEST(AnalyticsChart, TrafficLineNeedsATotalAndABaseline)
{
    AnalyticsSnapshot noTotal = withBuckets({bucket(0, 60, 0)}, false);
    const Chart a = makeChart(noTotal, 6, 5, 1);
    EXPECT_FALSE(a.trafficLine);
    EXPECT_FALSE(a.trafficSamples);
    EXPECT_FALSE(a.reading(0)->trafficMeasured);

    AnalyticsSnapshot noBaseline = withBuckets({bucket(0, 60, 2000)});
    noBaseline.baseline.trafficBytes.reset();
    const Chart b = makeChart(noBaseline, 6, 5, 1);
    EXPECT_FALSE(b.trafficLine);
    // A reading needs just the total; the line also needs a baseline to start from.
    EXPECT_TRUE(b.reading(0)->trafficMeasured);
}

TEST(AnalyticsChart, FiveBarsStandInTheRightmostSlots)
{
    std::vector<AnalyticsSnapshot::Bucket> buckets;
    for (int i = 0; i < 5; ++i)
        buckets.push_back(bucket(i, 600, 1000));
    const Chart chart = makeChart(withBuckets(buckets), 6, 5, 1);
    std::vector<double> xs;
    for (const Point& p : plotPoints(chart.timeLine, 7, chart.scale.top, 1))
        xs.push_back(p.x);
    // Seven of twelve slots are free. The start stays at 0 and each bar's point stands at its
    // slot's right edge, the first at 8.
    expectValues(xs, {0, 8, 9, 10, 11, 12});

    // At width 120 a slot is 10 wide: x = 84 falls in slot 8, which less the seven free ones is
    // bar 1. Positions outside the bars clamp to the nearest one, but a zero width or NaN hits
    // nothing.
    const struct {
        double x, width;
        std::optional<int> index;
    } hits[] = {
        {10, 120, 0},    {84, 120, 1}, {119, 120, 4},         {120, 120, 4},
        {1e300, 120, 4}, {-1, 120, 0}, {10, 0, std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), 120, std::nullopt}};
    for (const auto& h : hits) {
        SCOPED_TRACE(h.x);
        EXPECT_EQ(chart.barIndex(h.x, h.width), h.index);
    }
    EXPECT_FALSE(chart.reading(-1));
    EXPECT_FALSE(chart.reading(5));
    Chart short_ = chart;
    short_.barStarts.pop_back();
    EXPECT_FALSE(short_.reading(0)) << "starts that do not match the bars give no reading";
}

TEST(AnalyticsChart, EqualEndsMakeTrafficTheLeader)
{
    EXPECT_EQ(leaderOf({{0, 0}, {1, 2}}, nullptr), Line::time);
    // Within the tolerance the ends count as equal and traffic wins; a strict comparison would let
    // time lead.
    const std::vector<Point> traffic{{0, 0}, {1, 2 - 1e-10}};
    EXPECT_EQ(leaderOf({{0, 0}, {1, 2}}, &traffic), Line::traffic);
    const std::vector<Point> lower{{0, 0}, {1, 1}};
    EXPECT_EQ(leaderOf({{0, 0}, {1, 2}}, &lower), Line::time);
    EXPECT_EQ(leaderOf({}, &lower), Line::traffic);
}

TEST(AnalyticsChart, ResampleAndBarHeights)
{
    expectValues(resample({{3, 7}}, 12, 4, 2), {7, 7, 7, 7});
    // A position on a segment of zero width takes the later point's value.
    expectValues(resample({{0, 0}, {0, 4}, {2, 8}}, 2, 3, 0), {4, 6, 8});
    EXPECT_TRUE(resample({{0, 0}, {1, 1}}, 2, 1, 2).empty());
    EXPECT_TRUE(resample({}, 2, 5, 2).empty());
    const auto smooth = resample({{0, 0}, {26, 26}}, 26, 97, 2);
    EXPECT_DOUBLE_EQ(smooth.front(), 0);
    EXPECT_DOUBLE_EQ(smooth.back(), 26);

    // Heights are shares of the largest value, so 5 of 10 is 50. 1 of 1000 would be 0.1 and is
    // raised to the minimum of 2, while zero and negative values stay at 0.
    expectValues(barHeights({0, 5, 10}, 100, 2), {0, 50, 100});
    expectValues(barHeights({1, 1000}, 100, 2), {2, 100});
    expectValues(barHeights({0, 0}, 100, 2), {0, 0});
    expectValues(barHeights({-7, big}, 100, 2), {0, 100});
    EXPECT_TRUE(barHeights({}, 100, 2).empty());
}

TEST(AnalyticsGrid, LevelsFollowTheBusiestDay)
{
    EXPECT_EQ(gridDays({}), std::vector<GridCell>(90, GridCell{0, true}));
    EXPECT_EQ(activeDayCount({}), 0);

    std::vector<AnalyticsSnapshot::Day> days;
    // Shares of the busiest day, 3600, round up to the next fifth: 720 is exactly 0.2, but 721
    // already gets 0.4. Zero and negative days are inactive.
    for (std::int64_t s : {100, 720, 721, 2160, 3600, 0, -4})
        days.push_back({t0, s});
    const auto cells = gridDays(days);
    ASSERT_EQ(cells.size(), 90u);
    const std::vector<GridCell> tail(cells.end() - 7, cells.end());
    EXPECT_EQ(tail,
              (std::vector<GridCell>{{0.2, false}, {0.2, false}, {0.4, false}, {0.6, false}, {1.0, false}, {0, true}, {0, true}}));
    EXPECT_TRUE(cells[82].isInactive) << "fillers come first";
    EXPECT_EQ(activeDayCount(days), 5);

    // 120 days: the 30 oldest neither show nor set the busiest day.
    std::vector<AnalyticsSnapshot::Day> many(30, {t0, 100000});
    for (int i = 0; i < 90; ++i)
        many.push_back({t0, i == 89 ? 1000 : 10});
    // If the days of 100000 counted, the last day's 1000 would be a hundredth of the busiest and
    // get 0.2, not 1.0.
    const auto last = gridDays(many);
    EXPECT_EQ(last.front(), (GridCell{0.2, false}));
    EXPECT_EQ(last.back(), (GridCell{1.0, false}));

    // The end is exclusive and cut to the list's size: 5 to 99 of seven days gives those at 5 and
    // 6.
    EXPECT_TRUE(daySlice(days, 3, 3).empty());
    EXPECT_EQ(daySlice(days, 1, 3).size(), 2u);
    EXPECT_EQ(daySlice(days, 5, 99).size(), 2u);
}

TEST(AnalyticsGrid, IllustrationLines)
{
    const auto& time = illustrationTimeSamples();
    const auto& traffic = illustrationTrafficSamples();
    ASSERT_EQ(time.size(), 97u);
    ASSERT_EQ(traffic.size(), 97u);
    EXPECT_NEAR(time.front(), 0, 1e-12);
    EXPECT_NEAR(time.back(), 1.0, 1e-12);
    EXPECT_NEAR(traffic.back(), 0.945, 0.001);
    EXPECT_EQ(illustrationLeader(), Line::time);
    // The same address: one stored vector is handed out, not a copy per call.
    EXPECT_EQ(&illustrationTimeSamples(), &time);
}

TEST(AnalyticsPlotShapes, LinesDotsHatching)
{
    const SampledLine a{{1, 2, 3}};
    const SampledLine b{{1, 1, 1, 4, 5}};
    // The shorter line counts as padded with zeros, so lines of different lengths can be blended:
    // halfway, the fourth value is (0 + 4) / 2 = 2.
    EXPECT_EQ(a + b, (SampledLine{{2, 3, 4, 4, 5}}));
    EXPECT_EQ(a - b, (SampledLine{{0, 1, 2, -4, -5}}));
    EXPECT_EQ(SampledLine::interpolate(a, b, 0.5), (SampledLine{{1, 1.5, 2, 2, 2.5}}));
    EXPECT_DOUBLE_EQ(a.magnitudeSquared(), 14);

    EXPECT_TRUE(AnalyticsPlot::linePath({0.5}, QRectF(0, 0, 100, 50), true).isEmpty());
    const QPainterPath closed = AnalyticsPlot::linePath({0, 1}, QRectF(0, 0, 100, 50), true);
    ASSERT_GE(closed.elementCount(), 4);
    // y runs downwards, so sample 0 lies on the bottom edge and sample 1 on the top; closing adds
    // the two bottom corners.
    EXPECT_EQ(QPointF(closed.elementAt(0)), QPointF(0, 50));
    EXPECT_EQ(QPointF(closed.elementAt(1)), QPointF(100, 0));
    EXPECT_EQ(QPointF(closed.elementAt(2)), QPointF(100, 50));
    EXPECT_EQ(QPointF(closed.elementAt(3)), QPointF(0, 50));
    EXPECT_EQ(AnalyticsPlot::endDot(0.5, 5.33, QRectF(0, 0, 100, 50)).center(), QPointF(100, 25));

    const auto starts = AnalyticsPlot::hatchStarts(100);
    ASSERT_EQ(starts.size(), 9u);
    EXPECT_NEAR(starts[1], -12.779, 1e-9);
    EXPECT_NEAR(starts[2], 2.819, 1e-9);
}

TEST(AnalyticsPlotShapes, SnappedBarRowAndLayoutNumbers)
{
    // Twelve bars of 23 with eleven gaps of 2 take 298 of 300, and the 2 left over become the
    // lead. At a width of 30, bars of 4 would already need 70; three bars in twelve slots skip
    // nine.
    EXPECT_EQ(AnalyticsPlot::snappedBarRow(300, 2, 12, 12), (AnalyticsPlot::BarRow{2, 25, 23, 0}));
    const auto narrow = AnalyticsPlot::snappedBarRow(30, 2, 12, 3);
    EXPECT_EQ(narrow.width, 4);
    EXPECT_LT(narrow.lead, 0) << "the row overflows on the left";
    EXPECT_EQ(narrow.skip, 9);

    EXPECT_EQ(AnalyticsPlot::plotHeight(30), 179);
    EXPECT_EQ(AnalyticsPlot::plotHeight(-5), 156);
    EXPECT_EQ(AnalyticsPlot::fullHeight(42, 156), 214);
    EXPECT_EQ(AnalyticsPlot::axisTicks(214, 20), (AnalyticsPlot::Ticks{8, 5}));
    EXPECT_EQ(AnalyticsPlot::axisTicks(214, 0), (AnalyticsPlot::Ticks{3, 3}));

    // The card stands 8 to the right: 50 + 8 = 58. From 250 it would end at 250 + 8 + 80 = 338,
    // past 300, so it takes 250 - 8 - 80 = 162.
    EXPECT_EQ(AnalyticsPlot::readingCardX(50, 80, 300), 58);
    EXPECT_EQ(AnalyticsPlot::readingCardX(250, 80, 300), 162) << "near the right edge the card flips left";
}
