/*
 * Turns the status card's actions into state changes and runs the one-second timer behind its
 * elapsed time. SetStatus starts the timer for the initialising and protected states and cancels
 * it for the others, and each tick comes back through reduce as a TimerTick. When a connection
 * time is known, the seconds are worked out from the clock, so late ticks cannot make them drift.
 */
#include "network_status_feature.h"

#include "store/clock.h"
#include "store/overloaded.h"

#include <chrono>
#include <cmath>

namespace halvo {

namespace {

using F = NetworkStatusFeature;
using Fx = Effect<F::Action>;

// Loops without an end of its own; it stops through cancellation, which reaches the sleep by the
// token. The id is what lets a later SetStatus cancel it.
Fx timerEffect(const Dependencies& deps)
{
    // Copied out here because the coroutine goes on after this call, when the reference to the
    // dependencies may no longer hold.
    auto clock = deps.get<Clock>();
    return Fx::run([clock](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               for (;;) {
                   // The wait comes first because SetStatus has already set the starting value;
                   // the first tick follows a second later.
                   co_await clock.sleep(std::chrono::seconds(1), token);
                   send(F::TimerTick{});
               }
           })
        .cancellable(F::timerId, true);
}

} // namespace

std::int64_t NetworkStatusFeature::elapsedSeconds(const QDateTime& since, const QDateTime& now)
{
    if (!since.isValid() || !now.isValid())
        return 0;
    const double seconds = static_cast<double>(since.msecsTo(now)) / 1000.0;
    if (!(seconds > 0))
        return 0;
    // The value is positive here, so cutting rounds down: 2999 ms becomes 2.999 and then 2.
    return static_cast<std::int64_t>(std::trunc(seconds));
}

Effect<NetworkStatusFeature::Action> NetworkStatusFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const SetStatus& a) -> Fx {
                              state.status = a.status;
                              state.connectedAt = a.connectedAt;
                              // Without a connection time the count starts again from 0.
                              state.elapsedSeconds = a.connectedAt ? elapsedSeconds(*a.connectedAt, deps.get<Date>().now()) : 0;
                              if (a.status == NetworkStatusState::initialising || a.status == NetworkStatusState::protected_) {
                                  state.connectionError.reset();
                                  return timerEffect(deps);
                              }
                              return Fx::cancel(timerId);
                          },
                          [&](const SetConnectionError& a) -> Fx {
                              state.connectionError = a.text;
                              state.connectionErrorIcon = a.icon;
                              // An ordinary error replaces a lockout notice, so the flag must not
                              // outlive it.
                              state.isKillSwitchLockout = false;
                              return Fx::none();
                          },
                          [&](const SetKillSwitchLockoutError& a) -> Fx {
                              state.connectionError = a.text;
                              state.connectionErrorIcon = defaultIcon;
                              state.isKillSwitchLockout = true;
                              return Fx::none();
                          },
                          [&](const ControlPlaneUnreachable&) -> Fx {
                              // Applies to the protected state alone, so a failed attempt while
                              // unprotected or initialising changes nothing. The timer is left
                              // running and the seconds go on.
                              if (state.status == NetworkStatusState::protected_)
                                  state.status = NetworkStatusState::noSignal;
                              return Fx::none();
                          },
                          [&](const TimerTick&) -> Fx {
                              // Connected at 10:00:00, a tick at 10:00:05.4 gives 5 even if
                              // earlier ticks were missed. Without a connection time the previous
                              // count goes up by one.
                              if (state.connectedAt)
                                  state.elapsedSeconds = elapsedSeconds(*state.connectedAt, deps.get<Date>().now());
                              else
                                  ++state.elapsedSeconds;
                              return Fx::none();
                          },
                          [&](const ClearConnectionError&) -> Fx {
                              state.connectionError.reset();
                              state.connectionErrorIcon = defaultIcon;
                              state.isKillSwitchLockout = false;
                              return Fx::none();
                          },
                          [&](const ControlPlaneReachable&) -> Fx {
                              // Undoes the step to noSignal and nothing else; otherwise this
                              // action could show an unprotected state as protected.
                              if (state.status == NetworkStatusState::noSignal)
                                  state.status = NetworkStatusState::protected_;
                              return Fx::none();
                          },
                      },
                      action);
}

} // namespace halvo
