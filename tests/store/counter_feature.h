/*
 * Gives the effect and store tests one reducer whose actions cover a plain state change, a
 * cancellable timer, a cancel by id and a chain of steps. Timers and steps sleep on the Clock
 * taken from the dependencies and then send TimerFired back; reducing TimerFired appends its id to
 * fired, so that list records the order in which effects delivered. Starting and cancelling a
 * timer meet only in the shared id "counter.timer".
 */
#pragma once

#include "store/clock.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <chrono>
#include <variant>
#include <vector>

// A small feature that exercises every kind of effect.
namespace halvo::test {

using namespace std::chrono_literals;

struct CounterFeature {
    struct State {
        int count = 0;
        std::vector<int> fired;
        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record("State").field("count", s.count).field("fired", s.fired).end();
        }
    };

    struct Tapped {
        bool operator==(const Tapped&) const = default;
    };
    struct StartTimer {
        int id;
        // False lets the new timer run beside those already under the id; true ends them first.
        bool cancelInFlight = false;
        bool operator==(const StartTimer&) const = default;
    };
    struct CancelTimer {
        bool operator==(const CancelTimer&) const = default;
    };
    struct TimerFired {
        int id;
        bool operator==(const TimerFired&) const = default;
        friend void dumpValue(Dumper& d, const TimerFired& a) { d.record("TimerFired").field("id", a.id).end(); }
    };
    struct RunSteps {
        bool operator==(const RunSteps&) const = default;
    };
    using Action = std::variant<Tapped, StartTimer, CancelTimer, TimerFired, RunSteps>;

    // Fires after one second, then again (id + 100) a second later.
    static Effect<Action> timer(const Dependencies& deps, int id)
    {
        // The clock and the id are captured by value, because the effect may run after this
        // function and its deps reference are gone.
        return Effect<Action>::run([clock = deps.get<Clock>(), id](auto send, std::stop_token token) -> QCoro::Task<void> {
            co_await clock.sleep(1s, token);
            send(TimerFired{id});
            // StartTimer{2} thus yields 2 and then 102, and a cancel that falls between the two
            // sends leaves only the first.
            co_await clock.sleep(1s, token);
            send(TimerFired{id + 100});
        });
    }

    static Effect<Action> step(const Dependencies& deps, int id, std::chrono::seconds after)
    {
        return Effect<Action>::run([clock = deps.get<Clock>(), id, after](auto send, std::stop_token token) -> QCoro::Task<void> {
            co_await clock.sleep(after, token);
            send(TimerFired{id});
        });
    }

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps)
    {
        if (std::holds_alternative<Tapped>(action)) {
            ++state.count;
            return Effect<Action>::none();
        }
        // The id is the same whatever number the timer carries, so one CancelTimer reaches every
        // timer still running.
        if (auto* start = std::get_if<StartTimer>(&action))
            return timer(deps, start->id).cancellable("counter.timer", start->cancelInFlight);
        if (std::holds_alternative<CancelTimer>(action))
            return Effect<Action>::cancel("counter.timer");
        if (auto* fired = std::get_if<TimerFired>(&action)) {
            state.fired.push_back(fired->id);
            return Effect<Action>::none();
        }
        // Later steps finish sooner; concatenation still keeps them in order.
        return Effect<Action>::concatenate({step(deps, 1, 3s), step(deps, 2, 2s), Effect<Action>::send(TimerFired{3})});
    }
};

} // namespace halvo::test
