/*
 * Sends actions through a TestStore and states the expected change of state after each, to pin
 * down when the selector fetches servers, measures latencies and restarts or ends its measuring
 * loop. Fetches and pings come from doubles whose coroutines park on a wakeup until the test
 * finishes them by index, so the test decides the order in which results arrive. The doubles share
 * their call records with the clients they hand out, which lets a test inspect calls made after
 * the store was built. Pauses between passes run on a test clock that the tests advance by hand.
 */
#include "features/server_selector/server_selector_feature.h"
#include "models/nodes_cache.h"
#include "platform/power_state.h"
#include "services/nodes/nodes_client.h"
#include "services/nodes/ping_client.h"
#include "shared/cancellation.h"
#include "store/wakeup.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;
using F = ServerSelectorFeature;

namespace {

Node node(qint64 id)
{
    Node n;
    n.id = id;
    n.ip = QStringLiteral("192.0.2.%1").arg(id);
    n.country = QStringLiteral("Germany");
    return n;
}

// Ids run from 1 to count, so the node at index i has id i + 1; a count of 0 gives an empty list.
QList<Node> nodes(int count)
{
    QList<Node> list;
    for (int i = 1; i <= count; ++i)
        list << node(i);
    return list;
}

// Something the test finishes when it wants: a fetch or a measurement.
template<class T>
struct Held {
    QString host;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    // Value-initialised, so a held ping that is cancelled before it is finished yields nullopt.
    T result{};
    bool cancelled = false;
};

// Set cached and age before calling client(), which copies both into its lambdas; fetches is
// shared by pointer, so calls made later still show up here.
struct NodesDouble {
    std::optional<NodesClient::List> cached;
    std::optional<double> age;
    std::shared_ptr<std::vector<std::shared_ptr<Held<NodesClient::List>>>> fetches =
        std::make_shared<std::vector<std::shared_ptr<Held<NodesClient::List>>>>();

    NodesClient client() const
    {
        return NodesClient{
            [fetches = fetches](std::stop_token token) -> QCoro::Task<NodesClient::List> {
                auto held = std::make_shared<Held<NodesClient::List>>();
                // Recorded before the wait, so a fetch counts as soon as it starts. A cancellation
                // thrown by the wait is not caught here and ends the coroutine without a result.
                fetches->push_back(held);
                co_await WakeupAwaiter(held->wakeup, token);
                co_return held->result;
            },
            [c = cached] { return c; },
            [a = age] { return a; },
        };
    }
    // The index is the order of starting, from 0. The result must be stored before the wake,
    // because the resumed coroutine reads it.
    void finish(size_t index, NodesClient::List list)
    {
        (*fetches)[index]->result = std::move(list);
        (*fetches)[index]->wakeup->wake();
    }
};

struct PingDouble {
    using Result = std::optional<Clock::Duration>;
    std::shared_ptr<std::vector<std::shared_ptr<Held<Result>>>> calls =
        std::make_shared<std::vector<std::shared_ptr<Held<Result>>>>();
    std::shared_ptr<int> running = std::make_shared<int>(0);
    // The high-water mark of running: six starts raise it to 6, and a seventh after one has ended
    // brings running from 5 back to 6 and leaves the mark alone.
    std::shared_ptr<int> mostRunning = std::make_shared<int>(0);

    PingClient client() const
    {
        return PingClient{
            [calls = calls, running = running, most = mostRunning](QString host, std::stop_token token) -> QCoro::Task<Result> {
                auto held = std::make_shared<Held<Result>>();
                held->host = host;
                calls->push_back(held);
                *most = std::max(*most, ++*running);
                // The cancellation is swallowed so that the test can see it in cancelled and the
                // decrement below still runs; otherwise running would stay too high for later
                // probes.
                try {
                    co_await WakeupAwaiter(held->wakeup, token);
                } catch (const CancellationError&) {
                    held->cancelled = true;
                }
                --*running;
                co_return held->result;
            }};
    }
    // Takes the position in calls, not a node id: in a first pass over nodes 1 to 7, index 2 is
    // node 3.
    void finish(size_t index, Result value)
    {
        (*calls)[index]->result = value;
        (*calls)[index]->wakeup->wake();
    }
    size_t count() const { return calls->size(); }
};

struct Doubles {
    NodesDouble nodes;
    PingDouble ping;
    TestClock clock;
    TestPowerState power;

    // Builds the clients from the doubles as they are now, so a cache or age set after this call
    // does not reach the store.
    Dependencies deps() const
    {
        return Dependencies::testing().set(nodes.client()).set(ping.client()).set(clock.clock()).set(power.powerState());
    }
};

F::State listed(int count, bool vpnActive = false)
{
    F::State s;
    s.nodes = nodes(count);
    s.loadState = NodesLoadState::loaded();
    s.vpnActive = vpnActive;
    return s;
}

} // namespace

// Runs four cache ages with the VPN off and on. The age limit is inclusive: 300 s needs no fetch,
// 300.001 s does, and a negative age counts as stale.
TEST(ServerSelector, OnAppearUsesAFreshCacheAndFetchesOtherwise)
{
    const NodesClient::List cachedList{nodes(2), 2};
    const struct {
        const char* name;
        std::optional<double> age; // none: never fetched
        bool fetches;
    } caches[] = {
        {"fresh at 300 s", 300.0, false},
        {"stale at 300.001 s", 300.001, true},
        {"never fetched", std::nullopt, true},
        {"fetched in the future", -5.0, true},
    };
    for (const auto& c : caches) {
        for (const bool vpnActive : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (vpnActive ? ", VPN on" : ", VPN off"));
            Doubles d;
            if (c.age)
                d.nodes.cached = cachedList;
            d.nodes.age = c.age;
            F::State initial;
            initial.vpnActive = vpnActive;
            initial.nodes = {node(9)}; // kept while there is no cache
            TestStore<F> store(initial, d.deps());
            store.send(F::OnAppear{}, [&](F::State& s) {
                // A stale cache is shown at once as loaded while the fetch runs; only a missing
                // cache gives the loading state.
                if (c.age) {
                    s.nodes = cachedList.nodes;
                    s.recommendedNodeId = 2;
                    s.loadState = NodesLoadState::loaded();
                } else {
                    s.loadState = NodesLoadState::loading();
                }
            });
            EXPECT_EQ(d.nodes.fetches->size(), c.fetches ? 1u : 0u);
            // Expected without a cache too, since node 9 is still listed and can be measured.
            if (!vpnActive)
                store.receive(F::MeasureLatencies{}, [&](F::State& s) { s.isMeasuringLatencies = true; });
            store.skipInFlightEffects();
        }
    }
}

// With neither a cache nor a listed node there is nothing to probe, so the state only turns to
// loading.
TEST(ServerSelector, OnAppearWithNoCacheAndNoListMeasuresNothing)
{
    Doubles d;
    TestStore<F> store({}, d.deps());
    store.send(F::OnAppear{}, [](F::State& s) { s.loadState = NodesLoadState::loading(); });
    store.skipInFlightEffects();
    EXPECT_EQ(d.ping.count(), 0u);
}

// One store runs through the whole sequence, so each step starts from the state the step before
// left.
TEST(ServerSelector, FetchResults)
{
    Doubles d;
    F::State initial;
    // Node 99 is in none of the lists delivered below, so dropping its latency or selection would
    // show up as an unstated change.
    initial.latencies = {{99, 12ms}};
    initial.selectedNode = SelectedNode::node(node(99));
    initial.recommendedNodeId = 5;
    initial.vpnActive = true; // keeps the loop out of this test
    TestStore<F> store(initial, d.deps());
    store.send(F::NodesFetched{F::NodesFetched::Failure{std::make_exception_ptr(NodesError::transport())}},
               [](F::State& s) { s.loadState = NodesLoadState::error(QStringLiteral("Could not load servers")); });
    store.send(F::NodesFetched{F::NodesFetched::Success{nodes(2), std::nullopt}}, [](F::State& s) {
        s.nodes = nodes(2);
        s.recommendedNodeId.reset();
        s.loadState = NodesLoadState::loaded();
    });
    // With a list on screen a failure changes nothing; latencies and the selection of unlisted nodes stay.
    store.send(F::NodesFetched{F::NodesFetched::Failure{std::make_exception_ptr(NodesError::decode())}});
    // A failed measurement adds no entry here, and two lines down it leaves the stored 30 ms in
    // place.
    store.send(F::LatencyMeasured{1, std::nullopt});
    store.send(F::LatencyMeasured{1, 30ms}, [](F::State& s) { s.latencies[1] = 30ms; });
    store.send(F::LatencyMeasured{1, std::nullopt});
    // An empty list is a valid success: it clears the nodes, stays loaded and keeps a recommended
    // id that no listed node has.
    store.send(F::NodesFetched{F::NodesFetched::Success{{}, 3}}, [](F::State& s) {
        s.nodes.clear();
        s.recommendedNodeId = 3;
    });
}

TEST(ServerSelector, ANewFetchCancelsTheOldOneWithoutItsResult)
{
    Doubles d;
    TestStore<F> store(listed(1, true), d.deps());
    store.send(F::PullToRefresh{});
    store.send(F::PullToRefresh{});
    ASSERT_EQ(d.nodes.fetches->size(), 2u);
    // The two lists differ in length, three nodes against two, so the expected state shows which
    // fetch delivered.
    d.nodes.finish(0, {nodes(3), 1}); // cancelled: delivers nothing
    d.nodes.finish(1, {nodes(2), 1});
    store.receive(F::NodesFetched{F::NodesFetched::Success{nodes(2), 1}}, [](F::State& s) {
        s.nodes = nodes(2);
        s.recommendedNodeId = 1;
    });
}

TEST(ServerSelector, SevenNodesAtMostSixAtOnceAndCompletionAfterTheFirstPassOnly)
{
    Doubles d;
    TestStore<F> store(listed(7), d.deps());
    store.send(F::MeasureLatencies{}, [](F::State& s) { s.isMeasuringLatencies = true; });
    ASSERT_EQ(d.ping.count(), 6u) << "the first six start together";
    // Finishing index 2 first shows that any free slot lets the next probe start, not just the
    // first one.
    d.ping.finish(2, 30ms);
    store.receive(F::LatencyMeasured{3, 30ms}, [](F::State& s) { s.latencies[3] = 30ms; });
    ASSERT_EQ(d.ping.count(), 7u) << "the seventh starts when one has finished";
    EXPECT_EQ((*d.ping.calls)[6]->host, QStringLiteral("192.0.2.7"));
    // Index 2 is left out because it has already finished. Index 6, node 7, fails: it stores no
    // latency but still counts towards the end of the pass.
    for (size_t i : {0u, 1u, 3u, 4u, 5u, 6u}) {
        d.ping.finish(i, i == 6 ? std::nullopt : std::optional<Clock::Duration>(10ms));
        store.receive(F::LatencyMeasured{qint64(i + 1), i == 6 ? std::nullopt : std::optional<Clock::Duration>(10ms)},
                      [&](F::State& s) {
                          if (i != 6)
                              s.latencies[qint64(i + 1)] = 10ms;
                      });
    }
    store.receive(F::LatencyMeasuringCompleted{}, [](F::State& s) { s.isMeasuringLatencies = false; });
    EXPECT_EQ(*d.ping.mostRunning, 6);

    // The second pass again starts six probes at once, which makes 7 + 6 = 13 calls.
    d.clock.advance(20s);
    ASSERT_EQ(d.ping.count(), 13u) << "the second pass measures every node again";
    for (size_t i = 7; i < 13; ++i)
        d.ping.finish(i, std::nullopt);
    // The call at index 13 exists only after one of the six before it has ended, so it cannot be
    // finished earlier.
    d.ping.finish(13, std::nullopt);
    for (int i = 0; i < 7; ++i)
        store.receive<F::LatencyMeasured>();
    EXPECT_EQ(*d.ping.mostRunning, 6);
    store.skipInFlightEffects(); // and no completion after a later pass
}

// An open sheet shortens the pause from 20 s to 3 s, and low power makes it 60 s whether the sheet
// is open or not.
TEST(ServerSelector, PausesFollowTheSheetAndLowPowerMode)
{
    const struct {
        const char* name;
        bool sheetOpen;
        bool lowPowerAfterFirstPass;
        Clock::Duration firstPause;
        Clock::Duration secondPause;
    } cases[] = {
        {"sheet closed", false, false, 20s, 20s},
        {"sheet open", true, false, 3s, 3s},
        {"low power from the second pause", false, true, 20s, 60s},
        {"sheet open, low power", true, true, 3s, 60s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        F::State initial = listed(1);
        initial.isSheetPresented = c.sheetOpen;
        initial.latencies = {{1, 5ms}}; // measured before: no completion to wait for
        TestStore<F> store(initial, d.deps());
        store.send(F::MeasureLatencies{});
        for (int pass = 0; pass < 2; ++pass) {
            const Clock::Duration pause = pass == 0 ? c.firstPause : c.secondPause;
            // Switched while the pass runs: read when it ends.
            if (c.lowPowerAfterFirstPass)
                d.power.setLowPowerMode(pass == 1);
            // With one node listed, the latest call is the current pass's only probe.
            d.ping.finish(d.ping.count() - 1, 5ms);
            store.receive(F::LatencyMeasured{1, 5ms});
            const size_t before = d.ping.count();
            // Stops 1 ms short and then steps over the edge: for 20 s, nothing may start at 19.999
            // s and one probe must start at 20 s.
            d.clock.advance(pause - 1ms);
            EXPECT_EQ(d.ping.count(), before) << "still pausing";
            d.clock.advance(1ms);
            EXPECT_EQ(d.ping.count(), before + 1) << "the next pass starts after exactly the pause";
        }
        store.skipInFlightEffects();
    }
}

TEST(ServerSelector, HidingThePanelEndsTheLoopEvenWithTheVPNOn)
{
    Doubles d;
    TestStore<F> store(listed(2), d.deps());
    store.send(F::MeasureLatencies{}, [](F::State& s) { s.isMeasuringLatencies = true; });
    ASSERT_EQ(d.ping.count(), 2u);
    store.send(F::WindowVisibilityChanged{false}, [](F::State& s) {
        s.isWindowVisible = false;
        // Hiding has to clear the flag itself, as the loop it cancels sends no completion.
        s.isMeasuringLatencies = false;
    });
    // Lets the cancelled coroutines resume and reach their catch block before cancelled is read.
    drainEvents();
    EXPECT_TRUE((*d.ping.calls)[0]->cancelled);
    store.send(F::MeasureLatencies{}); // hidden: nothing
    EXPECT_EQ(d.ping.count(), 2u);
    EXPECT_EQ(d.clock.pendingSleepers(), 0);

    // Uses the same doubles, so the count stays at the first store's two probes unless this one
    // starts more.
    TestStore<F> vpnOn(listed(2, true), d.deps());
    vpnOn.send(F::WindowVisibilityChanged{false}, [](F::State& s) { s.isWindowVisible = false; });
    vpnOn.send(F::WindowVisibilityChanged{true}, [](F::State& s) { s.isWindowVisible = true; });
    vpnOn.send(F::MeasureLatencies{});
    EXPECT_EQ(d.ping.count(), 2u) << "no probe while the VPN is on";
}

TEST(ServerSelector, TheSheetAndTheChoiceRestartTheLoopWhileTheVPNIsOff)
{
    Doubles d;
    F::State initial = listed(1);
    initial.latencies = {{1, 5ms}};
    TestStore<F> store(initial, d.deps());
    store.send(F::PillTapped{}, [](F::State& s) { s.isSheetPresented = true; });
    store.receive(F::MeasureLatencies{});
    // The sheet is already open, so a second tap changes nothing and asks for no new measurement.
    store.send(F::PillTapped{});
    store.send(F::NodeSelected{SelectedNode::node(node(1))}, [](F::State& s) {
        s.selectedNode = SelectedNode::node(node(1));
        s.isSheetPresented = false;
    });
    store.receive(F::MeasureLatencies{});
    // Choosing a node has already closed the sheet, so this dismissal does not restart the loop.
    store.send(F::SheetDismissed{});
    // One probe from the loop that opening the sheet started, and one from the loop that the
    // choice started.
    EXPECT_EQ(d.ping.count(), 2u);
    EXPECT_TRUE((*d.ping.calls)[0]->cancelled) << "each request replaces the running loop";
    store.skipInFlightEffects();

    // With the VPN on, the sheet still opens but neither action is followed by a request to
    // measure.
    TestStore<F> vpnOn(listed(1, true), d.deps());
    vpnOn.send(F::NodeSelected{SelectedNode::autoSelect()});
    vpnOn.send(F::PillTapped{}, [](F::State& s) { s.isSheetPresented = true; });
}
