// Cost of the runtime on the hot paths of a feature: reducing an action, starting and
// cancelling a cancellable effect, and handing a shared result to many awaiters.
#include "store/clock.h"
#include "store/shared_task.h"
#include "store/store.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <variant>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

// Tapped only changes state, while Start leaves the state alone and returns an effect that sleeps
// a second on the Clock dependency, then sends Tapped back.
struct Feature {
    struct State {
        long count = 0;
    };
    struct Tapped {};
    struct Start {};
    using Action = std::variant<Tapped, Start>;

    static Effect<Action> reduce(State& s, const Action& a, const Dependencies& deps)
    {
        if (std::holds_alternative<Tapped>(a)) {
            ++s.count;
            return Effect<Action>::none();
        }
        return Effect<Action>::run([clock = deps.get<Clock>()](auto send, std::stop_token token) -> QCoro::Task<void> {
                   co_await clock.sleep(1s, token);
                   send(Tapped{});
               })
            .cancellable("bench.timer", true);
    }
};

void reduceWithoutEffect(benchmark::State& state)
{
    Store<Feature> store({}, Dependencies::testing());
    for (auto _ : state)
        store.send(Feature::Tapped{});
    benchmark::DoNotOptimize(store.state().count);
}
BENCHMARK(reduceWithoutEffect);

void restartCancellableEffect(benchmark::State& state)
{
    // The clock is never advanced here, so the one-second sleep is not run out and the loop
    // measures restarts, not completed timers. It is declared before the store and so outlives it.
    TestClock clock;
    Store<Feature> store({}, Dependencies::testing().set(clock.clock()));
    for (auto _ : state) {
        store.send(Feature::Start{});
        // No event loop runs inside the benchmark loop, so posted events are delivered by hand and
        // their cost falls within the iteration.
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(restartCancellableEffect);

QCoro::Task<int> answer(Clock clock)
{
    co_await clock.sleep(1s, {});
    co_return 1;
}

QCoro::Task<void> consume(SharedTask<int> task, long* sum)
{
    *sum += co_await task.value();
}

void sharedTaskFanOut(benchmark::State& state)
{
    long sum = 0;
    for (auto _ : state) {
        TestClock clock;
        SharedTask<int> shared(answer(clock.clock()));
        // Each consumer takes its own SharedTask by value, and its coroutine waits until the clock
        // moves. The sum must outlive them all.
        for (int i = 0; i < state.range(0); ++i)
            consume(shared, &sum);
        // Covers the whole sleep in answer, whose result adds 1 for each consumer.
        clock.advance(1s);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(sharedTaskFanOut)->Arg(1)->Arg(100);

} // namespace
