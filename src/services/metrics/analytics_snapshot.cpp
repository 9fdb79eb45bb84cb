/*
 * Merges the app's ledger with the tunnel's, when there is one, and derives the totals, chart bars
 * and day grid that the screens draw. build reads the all-time counters, walks the last 90 days
 * and hands them to chartSeries, which picks the finest bar width whose bars still add up to the
 * daily figures. What the bars leave out goes into the baseline, so baseline and bars together
 * give the totals back unless a sum saturates. Nothing is kept between calls except two constant
 * statics.
 */
#include "services/metrics/analytics_snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo {

namespace {

using AnalyticsLedger::saturatingAdd;
namespace Key = AnalyticsLedger::Key;

std::int64_t valueOr0(const CounterMap& counters, const QString& key)
{
    const auto it = counters.find(key);
    return it == counters.end() ? 0 : it->second;
}

// On overflow the sign of b tells which end was passed: taking away a negative number can only
// overflow upwards. So 1 minus the smallest value gives the largest.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

QDateTime dateAt(double seconds)
{
    // Keeps the product below within 64 bits: 8.0e15 seconds become 8.0e18 ms, under the limit of
    // about 9.2e18.
    seconds = std::clamp(seconds, -8.0e15, 8.0e15);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

std::int64_t ceilSeconds(const QDateTime& date)
{
    // Division truncates towards zero, which already rounds a negative value up, so only a
    // positive remainder adds one: 1500 ms gives 2 and -1500 ms gives -1.
    const qint64 ms = date.toMSecsSinceEpoch();
    return ms / 1000 + ((ms % 1000) > 0 ? 1 : 0);
}

} // namespace

std::int64_t AnalyticsSnapshot::sessions() const
{
    return saturatingAdd(succeeded, failed);
}

const AnalyticsSnapshot& AnalyticsSnapshot::empty()
{
    static const AnalyticsSnapshot value = [] {
        AnalyticsSnapshot s;
        s.since = QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
        return s;
    }();
    return value;
}

const std::array<QString, 4>& AnalyticsSnapshot::trackedKeys()
{
    // The order here is the index order of seriesTotals, and isActive tests the same keys.
    static const std::array<QString, 4> keys{Key::protectedSeconds, Key::trafficBytes, Key::killSwitchBlocks, Key::failures};
    return keys;
}

bool AnalyticsSnapshot::isActive(const CounterMap& counters)
{
    // A key stored with the value zero counts as inactive, the same as a missing one.
    for (const QString& key : trackedKeys()) {
        const auto it = counters.find(key);
        if (it != counters.end() && it->second != 0)
            return true;
    }
    return false;
}

// Takes the points in the half-open range from lo up to but not including hi, and drops the
// inactive ones.
std::vector<AnalyticsSnapshot::Point> AnalyticsSnapshot::series(const TimeSeries& map, std::int64_t lo, std::int64_t hi)
{
    std::vector<Point> points;
    for (auto it = map.lower_bound(lo); it != map.end() && it->first < hi; ++it)
        if (isActive(it->second))
            points.emplace_back(QDateTime::fromSecsSinceEpoch(it->first, QTimeZone::utc()), it->second);
    return points;
}

std::array<std::int64_t, 4> AnalyticsSnapshot::seriesTotals(const std::vector<Point>& points)
{
    std::array<std::int64_t, 4> totals{};
    for (const auto& point : points)
        for (std::size_t i = 0; i < totals.size(); ++i)
            totals[i] = saturatingAdd(totals[i], valueOr0(point.second, trackedKeys()[i]));
    return totals;
}

AnalyticsSnapshot::Bucket AnalyticsSnapshot::bucket(const Point& point)
{
    return Bucket{point.first, valueOr0(point.second, Key::protectedSeconds), valueOr0(point.second, Key::trafficBytes),
                  saturatingAdd(valueOr0(point.second, Key::killSwitchBlocks), valueOr0(point.second, Key::failures))};
}

// Expects dayPoints oldest first. A finer series is used only if its four sums equal those of the
// days: if the days hold 7200 protected seconds and the minutes only 3600, the minutes are passed
// over and the hours tried.
std::pair<std::vector<AnalyticsSnapshot::Point>, double> AnalyticsSnapshot::chartSeries(const AnalyticsDocument& merged,
                                                                                        const std::vector<Point>& dayPoints,
                                                                                        double now, const LedgerCalendar& calendar)
{
    std::vector<Point> active;
    for (const auto& point : dayPoints)
        if (isActive(point.second))
            active.push_back(point);
    // Also covers an empty dayPoints, so front() below has an element.
    if (active.empty())
        return {{}, 300};
    // Both bounds are rounded up because the series keys are whole seconds. Without a start for
    // tomorrow there is no upper limit.
    const std::int64_t lo = ceilSeconds(dayPoints.front().first);
    const auto tomorrow = AnalyticsLedger::startOfDay(now, calendar, 1);
    const std::int64_t hi = tomorrow ? static_cast<std::int64_t>(std::ceil(*tomorrow)) : std::numeric_limits<std::int64_t>::max();
    const auto reference = seriesTotals(active);
    auto slotPoints = series(merged.minutes, lo, hi);
    if (!slotPoints.empty() && seriesTotals(slotPoints) == reference)
        return {std::move(slotPoints), 300};
    auto hours = series(merged.hours, lo, hi);
    if (!hours.empty() && hours.size() <= 26 && seriesTotals(hours) == reference)
        return {std::move(hours), 3600};
    // Keeps the latest 26 active days: of 30, the first 4 go, and build then finds their counts in
    // the baseline.
    if (active.size() >= 27)
        active.erase(active.begin(), active.end() - 26);
    return {std::move(active), 86400};
}

AnalyticsSnapshot AnalyticsSnapshot::build(const AnalyticsDocument& app, const std::optional<AnalyticsDocument>& tunnel, double now,
                                           const LedgerCalendar& calendar)
{
    const AnalyticsDocument merged = tunnel ? app.merge(*tunnel) : app;
    AnalyticsSnapshot s;
    const auto& counters = merged.counters;
    s.protectedSeconds = valueOr0(counters, Key::protectedSeconds);
    // Stays empty when the key is missing, so "no figure" differs from zero; the traffic baseline
    // follows the same rule.
    if (const auto it = counters.find(Key::trafficBytes); it != counters.end())
        s.trafficBytes = it->second;
    s.succeeded = valueOr0(counters, Key::tunnelStarts);
    for (const auto& [key, value] : counters)
        if (key.startsWith(Key::connectFailurePrefix))
            s.failed = saturatingAdd(s.failed, value);
    s.killSwitchBlocks = valueOr0(counters, Key::killSwitchBlocks);

    std::vector<Point> dayPoints;
    // Runs from 89 days ago to today. A day without counters still gets a zero entry, but one
    // whose start the calendar cannot give is skipped.
    for (int k = -89; k <= 0; ++k) {
        const auto start = AnalyticsLedger::startOfDay(now, calendar, k);
        if (!start)
            continue;
        const auto it = merged.days.find(AnalyticsLedger::dayKey(*start, calendar));
        const CounterMap map = it == merged.days.end() ? CounterMap{} : it->second;
        dayPoints.emplace_back(dateAt(*start), map);
        s.days.push_back(Day{dateAt(*start), valueOr0(map, Key::protectedSeconds)});
    }

    auto [points, width] = chartSeries(merged, dayPoints, now, calendar);
    s.bucketWidth = width;
    std::int64_t barSeconds = 0, barTraffic = 0, barRed = 0;
    for (const auto& point : points) {
        s.buckets.push_back(bucket(point));
        barSeconds = saturatingAdd(barSeconds, s.buckets.back().protectedSeconds);
        barTraffic = saturatingAdd(barTraffic, s.buckets.back().trafficBytes);
        barRed = saturatingAdd(barRed, s.buckets.back().red);
    }
    s.baseline.protectedSeconds = saturatingSub(s.protectedSeconds, barSeconds);
    if (s.trafficBytes)
        s.baseline.trafficBytes = saturatingSub(*s.trafficBytes, barTraffic);
    // The all-time counters hold failures by reason while the series hold them under one key, so
    // the total side uses the sum in s.failed.
    s.baseline.red = saturatingSub(saturatingAdd(s.killSwitchBlocks, s.failed), barRed);
    s.since = dateAt(merged.since);
    return s;
}

} // namespace halvo
