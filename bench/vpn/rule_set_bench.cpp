// Inspecting a rule set against zlib inflating the same stream alone: the checks on top of the
// inflation should cost at most as much again.
#include "services/vpn/rule_set_inspector.h"

#include "../../tools/rule-set-encoder/rule_set_encoder.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace halvo;

// A list whose payload inflates to about 4 MiB from about 1 MiB of file: 64 rules of keys with
// partly random heads (the trie's labels compress about fourfold).
QByteArray largeList()
{
    std::mt19937 random(7);
    QList<QByteArray> rules;
    for (int r = 0; r < 64; ++r) {
        QList<QByteArray> names;
        for (int i = 0; i < 4800; ++i) {
            QByteArray name;
            for (int c = 0; c < 12; ++c)
                name.append(char('a' + random() % 6));
            names.append(name + ".example.ru");
        }
        rules.append(RuleSetEncoder::rule({RuleSetEncoder::domainItem(RuleSetEncoder::domainKeys(names))}));
    }
    return RuleSetEncoder::file(RuleSetEncoder::payload(rules));
}

const QByteArray& list()
{
    static const QByteArray bytes = largeList();
    return bytes;
}

void inspect(benchmark::State& state)
{
    list(); // built before the clock runs
    for (auto _ : state)
        RuleSetInspector::inspect(list());
    state.counters["file bytes"] = double(list().size());
    state.counters["payload bytes"] = double(
        RuleSetInspector::inflate(list().mid(6, list().size() - 10), RuleSetInspector::payloadCap).size());
}

void inflateAlone(benchmark::State& state)
{
    const QByteArray deflate = list().mid(6, list().size() - 10); // built before the clock runs
    for (auto _ : state)
        benchmark::DoNotOptimize(RuleSetInspector::inflate(deflate, RuleSetInspector::payloadCap));
}

BENCHMARK(inspect)->Unit(benchmark::kMillisecond);
BENCHMARK(inflateAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
