/*
 * Builds a fixed usage snapshot in which only the dates depend on the arguments. Weights are
 * scaled into 90 days of protected seconds, and the last 26 days become the buckets. What the
 * totals hold beyond those buckets goes into the baseline, which is why the days come first, then
 * the baseline, then the buckets' traffic.
 */
#include "features/welcome/onboarding_sample.h"

#include <array>
#include <cmath>
#include <numeric>

namespace halvo {

namespace {

constexpr std::array<int, 90> dailyWeights = {0, 0, 0, 0, 0, 0, 0, 5, 2, 5, 4, 1, 2, 5, 1, 4, 1, 5, 2, 4, 1, 4, 2,
                                              3, 2, 5, 2, 4, 5, 2, 2, 1, 1, 2, 2, 2, 1, 5, 2, 1, 4, 1, 2, 2, 1, 4,
                                              4, 4, 2, 4, 1, 4, 2, 4, 2, 2, 2, 4, 2, 2, 2, 1, 2, 3, 1, 5, 1, 2, 5,
                                              5, 1, 1, 4, 2, 5, 1, 2, 5, 1, 5, 5, 5, 4, 2, 1, 5, 1, 2, 3, 4};
constexpr std::array<int, 26> trafficWeights = {36, 69, 52, 61, 26, 52, 61, 47, 36, 47, 61, 69, 61,
                                                26, 0,  61, 52, 91, 65, 19, 43, 19, 65, 0,  82, 24};
constexpr std::int64_t protectedTotal = 14'820;
constexpr std::int64_t trafficTotal = 223'000'000;

// The two red buckets, 14 and 23, are the ones whose traffic weight is 0.
std::int64_t redOf(int bucket)
{
    return bucket == 14 ? 11 : bucket == 23 ? 4 : 0;
}

// Half away from zero.
std::int64_t rounded(double value)
{
    return static_cast<std::int64_t>(std::llround(value));
}

} // namespace

AnalyticsSnapshot OnboardingSample::snapshot(const QDateTime& now, const QTimeZone& zone)
{
    const QDate today = now.toTimeZone(zone).date();
    const auto dayStart = [&](int offset) {
        const QDate d = today.addDays(offset);
        // An invalid date falls back to today. startOfDay also copes with zones where a clock
        // change skips midnight.
        return (d.isValid() ? d : today).startOfDay(zone);
    };
    const int weightSum = std::accumulate(dailyWeights.begin(), dailyWeights.end(), 0);
    // Whole seconds per unit of weight: 14,820 / 229 gives 64, so a weight of 5 makes 320 seconds.
    const std::int64_t perWeight = protectedTotal / weightSum;

    AnalyticsSnapshot s;
    for (int k = 0; k < 90; ++k)
        s.days.push_back({dayStart(k - 89), dailyWeights[std::size_t(k)] * perWeight});

    std::int64_t bucketSeconds = 0;
    for (int i = 0; i < 26; ++i)
        bucketSeconds += s.days[std::size_t(64 + i)].protectedSeconds;
    // Taken as a difference, so it also holds the division's remainder: the buckets' 78 units make
    // 4,992 seconds, which leaves 9,828.
    const std::int64_t baselineSeconds = protectedTotal - bucketSeconds;
    const std::int64_t baselineTraffic = rounded(double(baselineSeconds) * double(trafficTotal) / double(protectedTotal));
    const std::int64_t budget = trafficTotal - baselineTraffic;
    const int trafficSum = std::accumulate(trafficWeights.begin(), trafficWeights.end(), 0);

    std::int64_t traffic = baselineTraffic;
    std::int64_t red = 0;
    for (int i = 0; i < 26; ++i) {
        const auto& day = s.days[std::size_t(64 + i)];
        const std::int64_t bytes = rounded(double(trafficWeights[std::size_t(i)]) * double(budget) / double(trafficSum));
        s.buckets.push_back({day.start, day.protectedSeconds, bytes, redOf(i)});
        // Summed from the rounded parts, so the total equals baseline plus buckets to the byte,
        // even where that is a few bytes off trafficTotal.
        traffic += bytes;
        red += redOf(i);
    }

    s.since = dayStart(-83);
    s.protectedSeconds = protectedTotal;
    s.trafficBytes = traffic;
    s.succeeded = 118;
    s.failed = 2;
    // red is 11 + 4 = 15, so this is 13; with the 2 failed it adds up to the buckets' red again.
    s.killSwitchBlocks = red - 2;
    s.bucketWidth = 86'400;
    s.baseline = {baselineSeconds, baselineTraffic, 0};
    return s;
}

} // namespace halvo
