#include "counter_feature.h"
#include "store/store.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using F = CounterFeature;

namespace {

Dependencies withClock(const TestClock& clock)
{
    return Dependencies::testing().set(clock.clock());
}

} // namespace

TEST(Effect, CancellingByIdStopsTheEffectAndDropsItsLaterSends)
{
    TestClock clock;
    TestStore<F> store({}, withClock(clock));
    store.send(F::StartTimer{1});
    clock.advance(1s);
    store.receive(F::TimerFired{1}, [](auto& s) { s.fired = {1}; });
    store.send(F::CancelTimer{});
    clock.advance(5s);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(Effect, CancelInFlightReplacesTheEarlierRun)
{
    TestClock clock;
    TestStore<F> store({}, withClock(clock));
    store.send(F::StartTimer{1});
    clock.advance(500ms);
    store.send(F::StartTimer{2, true});
    clock.advance(2s);
    store.receive(F::TimerFired{2}, [](auto& s) { s.fired = {2}; });
    store.receive(F::TimerFired{102}, [](auto& s) { s.fired = {2, 102}; });
}

TEST(Effect, WithoutCancelInFlightBothRunsGoOn)
{
    TestClock clock;
    TestStore<F> store({}, withClock(clock));
    store.send(F::StartTimer{1});
    store.send(F::StartTimer{2});
    clock.advance(1s);
    store.receive(F::TimerFired{1}, [](auto& s) { s.fired = {1}; });
    store.receive(F::TimerFired{2}, [](auto& s) { s.fired = {1, 2}; });
    // One cancel ends both runs of the id.
    store.send(F::CancelTimer{});
}

TEST(Effect, ConcatenateRunsInOrder)
{
    TestClock clock;
    TestStore<F> store({}, withClock(clock));
    store.send(F::RunSteps{});
    clock.advance(3s);
    store.receive(F::TimerFired{1}, [](auto& s) { s.fired = {1}; });
    clock.advance(2s);
    store.receive(F::TimerFired{2}, [](auto& s) { s.fired = {1, 2}; });
    store.receive(F::TimerFired{3}, [](auto& s) { s.fired = {1, 2, 3}; });
}

TEST(Effect, MapLiftsAChildEffectIntoTheParent)
{
    struct Wrapped {
        F::Action child;
        bool operator==(const Wrapped&) const = default;
    };
    std::vector<Wrapped> sent;
    auto effect = Effect<F::Action>::send(F::TimerFired{7}).map<Wrapped>([](F::Action a) { return Wrapped{a}; });
    Effect<Wrapped>::Env env{[&](Wrapped w) { sent.push_back(w); }, {}, std::make_shared<EffectRegistry>()};
    QCoro::waitFor(effect.start(env));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].child, F::Action(F::TimerFired{7}));
}

TEST(Store, EffectSendsAreQueuedBehindTheRunningReducer)
{
    struct Feature {
        struct State {
            std::vector<int> seen;
            bool operator==(const State&) const = default;
        };
        using Action = std::variant<int>;
        static Effect<Action> reduce(State& s, const Action& a, const Dependencies&)
        {
            const int n = std::get<int>(a);
            s.seen.push_back(n);
            if (n == 1)
                return Effect<Action>::merge({Effect<Action>::send(2), Effect<Action>::send(3)});
            if (n == 2)
                return Effect<Action>::send(4);
            return Effect<Action>::none();
        }
    };
    Store<Feature> store({}, Dependencies::testing());
    int observed = 0;
    store.observe([&](const Feature::State&) { ++observed; });
    store.send(1);
    EXPECT_EQ(store.state().seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(observed, 4);
}

TEST(Store, DestroyingTheStoreCancelsItsEffects)
{
    TestClock clock;
    {
        Store<F> store({}, withClock(clock));
        store.send(F::StartTimer{1});
        EXPECT_EQ(store.runningEffects(), 1);
        EXPECT_EQ(store.runningEffectIds(), std::vector<std::string>{"counter.timer"});
    }
    drainEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0);
}
