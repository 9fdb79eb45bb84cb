/*
 * Provokes the failures that TestStore reports and checks that each is raised with the right text,
 * so a broken check in the store cannot pass unnoticed. The failing cases build the store inside
 * EXPECT_NONFATAL_FAILURE, send an action and let the store go out of scope there, which also
 * captures what is reported at the end of its life. The other cases cover the ways to leave work
 * behind, the text dump and results from a worker.
 */
#include "counter_feature.h"
#include "store/worker.h"
#include "support/test_store.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using F = CounterFeature;

// The test store's own checks, each provoked on purpose.

TEST(TestStoreChecks, AnUncheckedStateChangeFails)
{
    // The macro wants exactly one non-fatal failure containing this text, so a second report from
    // the same block would fail the test too.
    EXPECT_NONFATAL_FAILURE(
        {
            TestStore<F> store({});
            store.send(F::Tapped{});
        },
        "differs from the expectation");
}

TEST(TestStoreChecks, AWrongExpectationShowsTheDifference)
{
    // The minus side holds the expected state. The text is the marker, a space and the field's own
    // two-space indent, hence three spaces before count.
    EXPECT_NONFATAL_FAILURE(
        {
            TestStore<F> store({});
            store.send(F::Tapped{}, [](auto& s) { s.count = 2; });
        },
        "-   count: 2");
}

TEST(TestStoreChecks, AnEffectLeftRunningFailsNamingItsId)
{
    EXPECT_NONFATAL_FAILURE(
        {
            TestClock clock;
            TestStore<F> store({}, Dependencies::testing().set(clock.clock()));
            store.send(F::StartTimer{1});
        },
        "still running at the end of the test (ids: counter.timer)");
}

TEST(TestStoreChecks, ANeverEndingEffectCanBeLeftExplicitly)
{
    TestClock clock;
    TestStore<F> store({}, Dependencies::testing().set(clock.clock()));
    store.send(F::StartTimer{1});
    // Without this call the store would end as in AnEffectLeftRunningFailsNamingItsId, which
    // starts the same timer.
    store.skipInFlightEffects();
}

TEST(TestStoreChecks, AnUnhandledOrUnexpectedReceivedActionFails)
{
    EXPECT_NONFATAL_FAILURE(
        {
            TestClock clock;
            TestStore<F> store({}, Dependencies::testing().set(clock.clock()));
            store.send(F::RunSteps{});
            clock.advance(5s);
            store.receive(F::TimerFired{1}, [](auto& s) { s.fired = {1}; });
        },
        "received action(s) were not handled");
    // The first action waiting is not the one named. The two skip calls discard what remains, so
    // that the mismatch stays the only failure.
    EXPECT_NONFATAL_FAILURE(
        {
            TestClock clock;
            TestStore<F> store({}, Dependencies::testing().set(clock.clock()));
            store.send(F::RunSteps{});
            clock.advance(3s);
            store.receive(F::TimerFired{2});
            store.skipReceivedActions();
            store.skipInFlightEffects();
        },
        "Received an unexpected action");
}

TEST(TestStoreChecks, ReceivingByAlternativeIgnoresThePayload)
{
    TestClock clock;
    TestStore<F> store({}, Dependencies::testing().set(clock.clock()));
    store.send(F::StartTimer{9});
    clock.advance(2s);
    // Only the type is named, yet the state is still compared: the payloads 9 and 109 show up
    // through fired.
    store.receive<F::TimerFired>([](auto& s) { s.fired = {9}; });
    store.receive<F::TimerFired>([](auto& s) { s.fired = {9, 109}; });
}

TEST(Dump, RecordsNestAndDiffMarksChangedLines)
{
    F::State state{3, {1, 2}};
    EXPECT_EQ(dump(state), QStringLiteral("State(\n  count: 3\n  fired: [\n    1,\n    2,\n  ]\n)"));
    EXPECT_EQ(dump(F::Action(F::Tapped{})), QStringLiteral("test::CounterFeature::Tapped"));
    EXPECT_EQ(dumpDiff(QStringLiteral("a\nb\nc"), QStringLiteral("a\nx\nc")), QStringLiteral("  a\n- b\n+ x\n  c"));
}

TEST(TestStoreChecks, AnEffectEndingByAnErrorFails)
{
    struct Feature {
        struct State {
            bool operator==(const State&) const = default;
        };
        using Action = std::variant<int>;
        static Effect<Action> reduce(State&, const Action&, const Dependencies&)
        {
            return Effect<Action>::run([](auto, std::stop_token) -> QCoro::Task<void> {
                throw std::runtime_error("disk full");
                // Never reached, but it makes the lambda a coroutine, so the throw happens inside
                // the task and not in the call that creates it.
                co_return;
            });
        }
    };
    EXPECT_NONFATAL_FAILURE(
        {
            TestStore<Feature> store({});
            store.send(0);
        },
        "An effect ended by an error: disk full");
}

TEST(TestStoreChecks, WorkerResultsArriveBeforeTheNextCheck)
{
    struct Feature {
        struct State {
            int loaded = 0;
            bool operator==(const State&) const = default;
        };
        using Action = std::variant<int>;
        static Effect<Action> reduce(State& s, const Action& a, const Dependencies&)
        {
            // Zero starts the load and a positive value is its result, so receiving 42 stores it
            // and starts nothing further.
            if (std::get<int>(a) > 0) {
                s.loaded = std::get<int>(a);
                return Effect<Action>::none();
            }
            return Effect<Action>::run(
                [](auto send, std::stop_token) -> QCoro::Task<void> { send(co_await onWorker([] { return 42; })); });
        }
    };
    TestStore<Feature> store({});
    store.send(0);
    // Nothing waits between send and receive here, so receive itself has to allow for the worker's
    // answer.
    store.receive(42, [](auto& s) { s.loaded = 42; });
}
