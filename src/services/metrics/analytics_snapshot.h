#pragma once

#include "shared/analytics_document.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace halvo {

// What the analytics screens draw of one account: totals, the chart's bars and their width, what
// lies before the bars, and the 90-day grid. Built afresh from the documents at every refresh.
struct AnalyticsSnapshot {
    struct Bucket {
        QDateTime start;
        std::int64_t protectedSeconds = 0;
        std::int64_t trafficBytes = 0;
        std::int64_t red = 0;
        friend bool operator==(const Bucket&, const Bucket&) = default;
    };
    struct Baseline {
        std::int64_t protectedSeconds = 0;
        std::optional<std::int64_t> trafficBytes;
        std::int64_t red = 0;
        friend bool operator==(const Baseline&, const Baseline&) = default;
    };
    struct Day {
        QDateTime start;
        std::int64_t protectedSeconds = 0;
        friend bool operator==(const Day&, const Day&) = default;
    };
    // A date with the counters at it.
    using Point = std::pair<QDateTime, CounterMap>;

    QDateTime since;
    std::int64_t protectedSeconds = 0;
    std::optional<std::int64_t> trafficBytes;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t killSwitchBlocks = 0;
    double bucketWidth = 300;
    std::vector<Bucket> buckets;
    Baseline baseline;
    std::vector<Day> days;

    std::int64_t sessions() const;

    // 0001-01-01T00:00:00Z: the distant past, and no counts.
    static const AnalyticsSnapshot& empty();
    static AnalyticsSnapshot build(const AnalyticsDocument& app, const std::optional<AnalyticsDocument>& tunnel, double now,
                                   const LedgerCalendar& calendar);

    static const std::array<QString, 4>& trackedKeys();
    static bool isActive(const CounterMap& counters);
    static std::pair<std::vector<Point>, double> chartSeries(const AnalyticsDocument& merged, const std::vector<Point>& dayPoints,
                                                             double now, const LedgerCalendar& calendar);
    static std::vector<Point> series(const TimeSeries& map, std::int64_t lo, std::int64_t hi);
    static std::array<std::int64_t, 4> seriesTotals(const std::vector<Point>& points);
    static Bucket bucket(const Point& point);

    friend bool operator==(const AnalyticsSnapshot&, const AnalyticsSnapshot&) = default;
};

} // namespace halvo
