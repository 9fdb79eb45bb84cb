/*
 * Checks the texts that the analytics views show and speak: durations, traffic, session totals,
 * bar readings and active days. Expected strings are written out whole, so wording, rounding and
 * decimal marks are pinned together. Numbers and dates follow the process-wide default locale, so
 * a LocaleScope has to be alive when such a text is made. The last test needs none, as it covers
 * the arithmetic of stepping through bars and of the scale's label count.
 */
#include "features/analytics/analytics_texts.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::AnalyticsView;
using TU = AnalyticsModel::TimeUnit;
using RU = AnalyticsModel::TrafficUnit;

namespace {

// Runs with the default locale set for the duration.
struct LocaleScope {
    // The default locale belongs to the whole process. The destructor sets en_US, not the locale
    // found on entry, so a scope nested in another is right only when the outer one is en_US too.
    explicit LocaleScope(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleScope() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
};

// A fixed offset of one hour has no daylight saving, so the expected clock times hold on whatever
// machine runs the tests.
const QTimeZone zone(3600);

} // namespace

TEST(AnalyticsTexts, TimeAndTrafficInEnglishAndGerman)
{
    // Amounts are seconds, or bytes where traffic is true, and unit is an int because it casts to
    // either enum. Without a unit the text picks one: 59'940 s is still 999 min, while 60'000 s
    // turns to hours, 60'000 / 3600 = 16.7. Minutes are cut off (119 s is 1 min) but hours are
    // rounded to one decimal (359'856 / 3600 = 99.96 gives 100), and 999'999 bytes round to 1000
    // KB without moving on to MB.
    const struct {
        std::int64_t amount;
        bool traffic;
        std::optional<int> unit;
        const char* en;
        const char* de;
        const char* spoken;
    } cases[] = {
        {0, false, {}, "0 min", "0 min", "0 minutes"},
        {59, false, {}, "59 sec", "59 sec", "59 seconds"},
        {60, false, {}, "1 min", "1 min", "1 minute"},
        {59'940, false, {}, "999 min", "999 min", "999 minutes"},
        {60'000, false, {}, "16.7 h", "16,7 h", "16.7 hours"},
        {119, false, int(TU::minutes), "1 min", "1 min", "1 minute"},
        {360'000, false, int(TU::hours), "100 h", "100 h", "100 hours"},
        {359'856, false, int(TU::hours), "100 h", "100 h", "100 hours"},
        {1'080'000, false, int(TU::days), "12.5 d", "12,5 d", "12 days and 12 hours"},
        {0, true, {}, "0 MB", "0 MB", "0 megabytes"},
        {999'999, true, {}, "1000 KB", "1000 KB", "1000 kilobytes"},
        {1'000'000, true, {}, "1 MB", "1 MB", "1 megabyte"},
        {1'000'000'000'000, true, {}, "1000 GB", "1000 GB", "1000 gigabytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.en);
        // Makes the texts anew on each call, so that they follow the locale in force at that
        // moment.
        const auto texts = [&] {
            return c.traffic ? trafficTexts(c.amount, c.unit ? std::optional<RU>(RU(*c.unit)) : std::nullopt)
                             : timeTexts(c.amount, c.unit ? std::optional<TU>(TU(*c.unit)) : std::nullopt);
        };
        {
            LocaleScope english("en_US");
            EXPECT_EQ(texts().shown, QString::fromUtf8(c.en));
            EXPECT_EQ(texts().spoken, QString::fromUtf8(c.spoken));
        }
        LocaleScope german("de_DE");
        EXPECT_EQ(texts().shown, QString::fromUtf8(c.de));
    }
    LocaleScope english("en_US");
    EXPECT_EQ(figureText(16.0, true), QStringLiteral("16"));
    EXPECT_EQ(scaleText(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(scaleText(0.125), QStringLiteral("0.13"));
    EXPECT_EQ(countText(1234567), QStringLiteral("1234567"));
}

TEST(AnalyticsTexts, TotalsOfTheEmptyAndTheNearlyEmptySnapshot)
{
    LocaleScope english("en_US");
    EXPECT_FALSE(totalTimeText(AnalyticsSnapshot::empty()));
    EXPECT_FALSE(totalTrafficText(AnalyticsSnapshot::empty()));

    // A known traffic figure, even zero, makes both totals appear, the time as well.
    AnalyticsSnapshot zeroTraffic = AnalyticsSnapshot::empty();
    zeroTraffic.trafficBytes = 0;
    EXPECT_EQ(totalTimeText(zeroTraffic), QStringLiteral("0 min"));
    EXPECT_EQ(totalTrafficText(zeroTraffic), QStringLiteral("0 MB"));

    AnalyticsSnapshot overflowing = AnalyticsSnapshot::empty();
    // The sum of both counts would pass 64 bits, so the spoken total is held at the maximum,
    // 9223372036854775807.
    overflowing.succeeded = std::numeric_limits<std::int64_t>::max();
    overflowing.failed = 1;
    EXPECT_FALSE(AnalyticsModel::isEmpty(overflowing)) << "an overflowing sum is not zero";
    EXPECT_EQ(sessionsAccessibilityValue(overflowing),
              QStringLiteral("9223372036854775807, Succeeded, 9223372036854775807, Failed, 1"));
}

TEST(AnalyticsTexts, SpokenValues)
{
    LocaleScope english("en_US");
    const QDateTime start(QDate(2026, 3, 14), QTime(15, 30), zone);
    AnalyticsModel::Chart::Reading hourly{start, 3600, {5400, 2'000'000, 3}, true};
    EXPECT_EQ(readingAccessibilityValue(hourly, zone),
              QStringLiteral("March 14, 3:30 PM, 1.5 hours, 2 megabytes, Kill Switch blocks and failed connections: 3"));
    // A bar a day wide (86400 s) loses its time of day, and its zero traffic and zero count go
    // unspoken.
    AnalyticsModel::Chart::Reading daily{start, 86400, {59, 0, 0}, false};
    EXPECT_EQ(readingAccessibilityValue(daily, zone), QStringLiteral("March 14, 59 seconds"));
    EXPECT_EQ(readingPeriod(daily, false, zone), QStringLiteral("Mar 14"));
    {
        LocaleScope german("de_DE");
        EXPECT_EQ(readingPeriod(hourly, false, zone), QStringLiteral("14. März 15:30"));
    }

    AnalyticsSnapshot s = AnalyticsSnapshot::empty();
    s.succeeded = 10;
    s.failed = 2;
    // Kill switch blocks are not sessions: 10 + 2 = 12. The chart's value below adds them to the
    // failures instead, 4 + 2 = 6.
    s.killSwitchBlocks = 4;
    EXPECT_EQ(sessionsAccessibilityValue(s), QStringLiteral("12, Succeeded, 10, Failed, 2"));
    AnalyticsModel::Chart chart;
    chart.bars.resize(3);
    chart.barWidth = 300;
    EXPECT_EQ(chartAccessibilityValue(chart, s),
              QStringLiteral("Bars: 3, each 5 minutes. Kill Switch blocks and failed connections: 6"));
    EXPECT_EQ(spokenDuration(90000 + 60, true, 0), QStringLiteral("1 day, 1 hour and 1 minute"));
    EXPECT_EQ(gridAccessibilityValue({{start, 5}, {start, 0}, {start, 7}}), QStringLiteral("Days with protection: 2"));
    EXPECT_EQ(activeDaysText(0), QStringLiteral("You’ve been active for 0 days"));
    EXPECT_EQ(activeDaysText(1), QStringLiteral("You’ve been active for 1 day"));
    EXPECT_EQ(activeDaysText(2), QStringLiteral("You’ve been active for 2 days"));
}

TEST(AnalyticsTexts, SteppingAndLabelCount)
{
    using S = Step;
    // From no selection, increment takes the first bar and decrement the last, index 4 of 5. At
    // either end the index is held instead of wrapping, and with no bars there is nothing to
    // select.
    const struct {
        std::optional<int> from;
        S step;
        int count;
        std::optional<int> to;
    } cases[] = {
        {std::nullopt, S::increment, 0, std::nullopt},
        {std::nullopt, S::increment, 5, 0},
        {std::nullopt, S::decrement, 5, 4},
        {4, S::increment, 5, 4},
        {0, S::decrement, 5, 0},
        {2, S::increment, 5, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepReading(c.from, c.step, c.count), c.to);
    EXPECT_EQ(scaleLabelCount(200, 0), 3);
    EXPECT_EQ(scaleLabelCount(200, 20), 8);
}
