// Decoding the service's node list, the node cache file and the settings file, each against
// parsing the same bytes alone (the `_ParseOnly` row before it): the models' own work should add
// under half of the parse (decode at most 1.5 times the parse).
#include "models/app_settings.h"
#include "models/node.h"
#include "models/nodes_cache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace halvo;

namespace {

// Writes the JSON text by hand, so no encoder is involved. Ids run from 0 to count - 1, and a
// count of 0 still gives a valid document with an empty array.
QByteArray nodeList(int count)
{
    QByteArray body = R"({"total": )" + QByteArray::number(count) + R"(, "recommended_node_id": 3, "nodes": [)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body.append(',');
        body.append(R"({"id": )" + QByteArray::number(i) + R"(, "name": "Node )" + QByteArray::number(i) + R"(", "ip": "10.0.)"
                    + QByteArray::number(i / 256) + "." + QByteArray::number(i % 256)
                    + R"(", "country": "Germany", "country_code": "DE", "status": "online", "lat": 50.11, "lng": 8.68,)"
                      R"( "degraded": false, "draining": false, "unstable": )"
                    + (i % 7 == 0 ? "true" : "false") + "}");
    }
    body.append("]}");
    return body;
}

const QByteArray& tenThousandNodes()
{
    // Built on the first call and kept until exit, so the returned reference stays valid and later
    // calls cost no rebuild.
    static const QByteArray body = nodeList(10000);
    return body;
}

const QByteArray& settingsFile()
{
    static const QByteArray file = [] {
        AppSettings settings;
        settings.defaultServer = DefaultServerSelection::node(12);
        settings.routingMode = RoutingMode::smart;
        return settings.encode();
    }();
    return file;
}

// The caller's argument is evaluated before the loop starts, so building the bytes is not part of
// the measured time.
void parseOnly(benchmark::State& state, const QByteArray& bytes)
{
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        // Keeps the compiler from dropping a parse whose result is otherwise unused.
        benchmark::DoNotOptimize(document);
    }
    // The library expects the total over all iterations, not the size of one pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void BM_NodeList_ParseOnly(benchmark::State& state)
{
    parseOnly(state, tenThousandNodes());
}

void BM_NodeList_Decode(benchmark::State& state)
{
    for (auto _ : state) {
        NodesListResponse response = NodesListResponse::decode(tenThousandNodes());
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * tenThousandNodes().size());
}

const QByteArray& cacheFile()
{
    static const QByteArray file = [] {
        NodesCache cache;
        cache.nodes = NodesListResponse::decode(tenThousandNodes()).nodes;
        // Read once, when the file is first built, so each iteration decodes identical bytes
        // although they differ between runs.
        cache.lastFetched = QDateTime::currentDateTimeUtc();
        return cache.encode();
    }();
    return file;
}

void BM_NodesCache_ParseOnly(benchmark::State& state)
{
    parseOnly(state, cacheFile());
}

void BM_NodesCache_Decode(benchmark::State& state)
{
    for (auto _ : state) {
        NodesCache decoded = NodesCache::decode(cacheFile());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * cacheFile().size());
}

void BM_Settings_ParseOnly(benchmark::State& state)
{
    parseOnly(state, settingsFile());
}

// Compare this with its parse row by time, since no byte rate is set here.
void BM_Settings_Decode(benchmark::State& state)
{
    for (auto _ : state) {
        AppSettings settings = AppSettings::decode(settingsFile());
        benchmark::DoNotOptimize(settings);
    }
}

} // namespace

// Rows run in registration order, which keeps each parse baseline directly above its decode: a 20
// ms parse allows a decode of 30 ms.
BENCHMARK(BM_NodeList_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeList_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodesCache_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodesCache_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settings_ParseOnly);
BENCHMARK(BM_Settings_Decode);

BENCHMARK_MAIN();
