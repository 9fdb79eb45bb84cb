// The ledger's two costs that grow with input: recording a long interval (the windows bound the
// pieces, not the length: ten years should cost at most 1.5× one year) and reading and writing a
// full document (at most twice what QJsonDocument alone spends on the same bytes).
#include "shared/analytics_document.h"

#include <QJsonDocument>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace halvo;

namespace {

const QTimeZone zone("Europe/Berlin");
constexpr double end = 1717000000;

void protectedTime(benchmark::State& state)
{
    const std::int64_t seconds = state.range(0) * 365 * 86400;
    for (auto _ : state) {
        AnalyticsDocument doc(QUuid(), 0);
        doc.addProtectedTime(seconds, 123456789, end, zone);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(protectedTime)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// 64 buckets, 90 days, 12 slots, 27 hours, each with the tracked keys.
const QByteArray& fullDocument()
{
    static const QByteArray bytes = [] {
        AnalyticsDocument doc(QUuid::createUuid(), 1000);
        const CounterMap counters{{QStringLiteral("protectedSeconds"), 300},
                                  {QStringLiteral("trafficBytes"), 123456},
                                  {QStringLiteral("failures"), 1},
                                  {QStringLiteral("killSwitchBlocks"), 2}};
        for (int i = 0; i < 64; ++i)
            doc.buckets[1716000000 - 1716000000 % 300 + i * 300] = counters;
        for (int i = 0; i < 90; ++i)
            doc.days[QDate(2024, 3, 1).addDays(i).toString(Qt::ISODate)] = counters;
        for (int i = 0; i < 12; ++i)
            doc.minutes[1716999600 + i * 300] = counters;
        for (int i = 0; i < 27; ++i)
            doc.hours[1716900000 + i * 3600] = counters;
        doc.counters = counters;
        return doc.encode();
    }();
    return bytes;
}

void documentRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const auto doc = AnalyticsDocument::decode(fullDocument(), zone, end);
        benchmark::DoNotOptimize(doc->encode());
    }
}
BENCHMARK(documentRoundTrip)->Unit(benchmark::kMicrosecond);

void jsonRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(fullDocument());
        benchmark::DoNotOptimize(doc.toJson(QJsonDocument::Compact));
    }
}
BENCHMARK(jsonRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {
void documentDecode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AnalyticsDocument::decode(fullDocument(), zone, end));
}
BENCHMARK(documentDecode)->Unit(benchmark::kMicrosecond);
void documentEncode(benchmark::State& state)
{
    const auto doc = AnalyticsDocument::decode(fullDocument(), zone, end);
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->encode());
}
BENCHMARK(documentEncode)->Unit(benchmark::kMicrosecond);
void jsonDecode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(fullDocument()));
}
BENCHMARK(jsonDecode)->Unit(benchmark::kMicrosecond);
} // namespace
