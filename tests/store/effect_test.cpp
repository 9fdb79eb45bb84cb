/*
 * Checks how effects are cancelled, ordered, mapped and queued, partly through TestStore and
 * partly through the live Store. Time moves only when a test advances its TestClock, so the
 * instant of each send is known. The TestStore tests send an action, advance the clock, and then
 * receive the effect's actions one by one, each with a closure that edits the expected state. The
 * last test runs one script through both stores and expects the same result.
 */
#include "counter_feature.h"
#include "store/store.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using F = CounterFeature;

namespace {

// Replaces just the clock in the testing dependencies, so effects sleep on the clock that the test
// advances.
Dependencies withClock(const TestClock& clock)
{
    return Dependencies::testing().set(clock.clock());
}

// The actions a feature reduced, in order.
struct SeenActions {
    std::vector<int> seen;
    bool operator==(const SeenActions&) const = default;
};

} // namespace

TEST(Effect, CancellingByIdStopsTheEffectAndDropsItsLaterSends)
{
    TestClock clock;
    TestStore<F> store({}, withClock(clock));
    store.send(F::StartTimer{1});
    // One second ends the first sleep only: the effect sends 1 and sleeps again, so the cancel
    // below falls between its two sends.
    clock.advance(1s);
    store.receive(F::TimerFired{1}, [](auto& s) { s.fired = {1}; });
    store.send(F::CancelTimer{});
    // This goes well past the second sleep; a run that had survived the cancel would send 101
    // here.
    clock.advance(5s);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(Effect, CancelInFlightReplacesTheEarlierRun)
{
    TestClock clock;
    TestStore<F> store({}, withClock(clock));
    store.send(F::StartTimer{1});
    // Half a second in, run 1 is still in its first sleep. Replacing it now means that it never
    // sends, and the two seconds that follow bring only 2 and 102.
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
    // Both runs began at the same instant and wake in the same advance; their sends arrive in the
    // order in which they were started.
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
    // Step 1 needs 3 s, and step 2 starts its own 2 s only when step 1 has ended, which puts it at
    // 5 s. Run side by side, the order would have been 3, 2, 1.
    clock.advance(3s);
    store.receive(F::TimerFired{1}, [](auto& s) { s.fired = {1}; });
    clock.advance(2s);
    store.receive(F::TimerFired{2}, [](auto& s) { s.fired = {1, 2}; });
    // The last step has no sleep, so it follows step 2 within the same advance.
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
    // The effect runs without a store here: the environment is built by hand, and its send
    // callback collects the mapped actions.
    Effect<Wrapped>::Env env{[&](Wrapped w) { sent.push_back(w); }, {}, std::make_shared<EffectRegistry>()};
    // Blocks until the effect's task has ended, so sent is complete when it is checked.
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
            // Reducing 1 queues 2 and 3. Reducing 2 then queues 4 behind the waiting 3, which
            // gives 1, 2, 3, 4; reducing 4 at once inside the send would give 1, 2, 4, 3.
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
    // Observers hear each of the four reductions, although the test itself made a single send.
    EXPECT_EQ(observed, 4);
}

TEST(Store, DestroyingTheStoreCancelsItsEffects)
{
    TestClock clock;
    {
        // The store ends with this inner scope, while the timer is still in its first sleep and
        // the clock lives on to be asked about sleepers.
        Store<F> store({}, withClock(clock));
        store.send(F::StartTimer{1});
        EXPECT_EQ(store.runningEffects(), 1);
        EXPECT_EQ(store.runningEffectIds(), std::vector<std::string>{"counter.timer"});
    }
    drainEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(Store, ObserversRemovedByAnEarlierObserverAreNotCalled)
{
    Store<F> store({}, Dependencies::testing());
    int second = 0;
    int handle = 0;
    // Removes the second observer while the notification is under way, so the store may not go on
    // to call an observer that was registered when the round began. The handle is captured by
    // reference because it gets its value only on the next line.
    store.observe([&](const F::State&) { store.unobserve(handle); });
    handle = store.observe([&](const F::State&) { ++second; });
    store.send(F::Tapped{});
    EXPECT_EQ(second, 0);
}

TEST(Store, AThrowingReducerDoesNotSilenceTheStore)
{
    struct Feature {
        struct State {
            int seen = 0;
        };
        using Action = std::variant<int>;
        static Effect<Action> reduce(State& s, const Action& a, const Dependencies&)
        {
            if (std::get<int>(a) < 0)
                throw std::runtime_error("bad action");
            ++s.seen;
            return Effect<Action>::none();
        }
    };
    Store<Feature> store({}, Dependencies::testing());
    // The exception reaches the caller of send. The store must still leave its reducing state on
    // the way out, or the next send would be queued and never reduced.
    EXPECT_THROW(store.send(-1), std::runtime_error);
    store.send(1);
    EXPECT_EQ(store.state().seen, 1);
}

TEST(TestStoreFidelity, AnActionCancellingItsOwnEffectDropsTheEffectsLaterSends)
{
    // After a wait the effect sends 1 then 2; reducing 1 cancels it, so 2 never arrives, as in
    // the live store.
    struct Feature {
        using State = SeenActions;
        using Action = std::variant<int>;
        static Effect<Action> reduce(State& s, const Action& a, const Dependencies& deps)
        {
            const int n = std::get<int>(a);
            // Action 0 returns before the push below, so seen holds only what the effect sent.
            if (n == 0)
                return Effect<Action>::run([clock = deps.get<Clock>()](auto send, std::stop_token token) -> QCoro::Task<void> {
                           co_await clock.sleep(1s, token);
                           send(1);
                           send(2);
                       })
                    .cancellable("fidelity.pair");
            s.seen.push_back(n);
            return n == 1 ? Effect<Action>::cancel("fidelity.pair") : Effect<Action>::none();
        }
    };
    TestClock clock;
    TestStore<Feature> store({}, withClock(clock));
    store.send(0);
    clock.advance(1s);
    store.receive(1, [](auto& s) { s.seen = {1}; });
}

TEST(TestStoreFidelity, AgreesWithTheStoreOnAScriptWithThrowingReducers)
{
    // A negative action is recorded, then refused by throwing; 7 sends -2 and 8 at once, so the
    // throw comes from a queued action and takes the queue (8) with it; 0 sends 10 a second later.
    struct Feature {
        using State = SeenActions;
        using Action = std::variant<int>;
        static Effect<Action> reduce(State& s, const Action& a, const Dependencies& deps)
        {
            const int n = std::get<int>(a);
            // The push comes before the throw, and the state is not rolled back: a refused number
            // stays in seen, which the expected list relies on.
            s.seen.push_back(n);
            if (n < 0)
                throw std::runtime_error("refused");
            if (n == 7)
                return Effect<Action>::concatenate({Effect<Action>::send(-2), Effect<Action>::send(8)});
            if (n == 0)
                return Effect<Action>::run([clock = deps.get<Clock>()](auto send, std::stop_token token) -> QCoro::Task<void> {
                    co_await clock.sleep(1s, token);
                    send(10);
                });
            return Effect<Action>::none();
        }
    };
    // -1 and -2 are present because they were recorded before their throw, while 8 is absent
    // because it was dropped with the queue. 10 stands before 3 because the clock is advanced
    // between sending 0 and sending 3.
    const std::vector<int> expected{1, -1, 2, 7, -2, 0, 10, 3};

    TestClock liveClock;
    Store<Feature> live({}, withClock(liveClock));
    live.send(1);
    EXPECT_THROW(live.send(-1), std::runtime_error);
    live.send(2);
    EXPECT_THROW(live.send(7), std::runtime_error);
    live.send(0);
    liveClock.advance(1s);
    drainEvents();
    live.send(3);
    EXPECT_EQ(live.state().seen, expected);

    TestClock testClock;
    TestStore<Feature> test({}, withClock(testClock));
    test.send(1, [](auto& s) { s.seen = {1}; });
    EXPECT_THROW(test.send(-1), std::runtime_error);
    // The list is given in full here, with the -1 that the throwing send left behind.
    test.send(2, [](auto& s) { s.seen = {1, -1, 2}; });
    EXPECT_THROW(test.send(7), std::runtime_error);
    // Appending is enough at this point: the state that the closure starts from already holds the
    // 7 and -2 of the send that threw.
    test.send(0, [](auto& s) { s.seen.push_back(0); });
    testClock.advance(1s);
    test.receive(10, [](auto& s) { s.seen.push_back(10); });
    test.send(3, [](auto& s) { s.seen.push_back(3); });
    EXPECT_EQ(test.state().seen, expected);
}
