// The moment at which a review may be asked for, and what the review gate is told.

#include "features/home/home_internal.h"
#include "services/util/review_gate.h"
#include "store/clock.h"

#include <chrono>

namespace halvo::home {

namespace {

// Runs in order: record a completed connect, stop unless a moment fired, stop if the gate reports
// no standing, then wait and send ReviewMomentElapsed.
Fx reviewMomentEffect(const Dependencies& deps, bool connectCompleted, bool fire)
{
    auto gate = deps.get<ReviewGateClient>();
    auto clock = deps.get<Clock>();
    Fx effect = Fx::run([gate, clock, connectCompleted, fire](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
        if (connectCompleted)
            co_await gate.recordConnect();
        if (!fire)
            co_return;
        const bool standing = co_await gate.hasStanding();
        if (!standing)
            co_return;
        co_await clock.sleep(std::chrono::seconds(3), token);
        // A moment cancelled during the three-second wait must not send its action afterwards.
        if (token.stop_requested())
            co_return;
        send(F::ReviewMomentElapsed{});
    });
    // Only a firing effect takes the id, so cancelling a pending moment cannot cut short an effect
    // that merely records a connect.
    return fire ? effect.cancellable(F::reviewMomentId, true) : effect;
}

Fx recordConnectFailureEffect(const Dependencies& deps)
{
    auto gate = deps.get<ReviewGateClient>();
    return Fx::run([gate](Fx::Send, std::stop_token) -> QCoro::Task<void> { co_await gate.recordConnectFailure(); });
}

// Disconnecting counts as active, so a stop that passes through connected, disconnecting and
// disconnected is still seen as ending at its last step.
bool isActive(VpnStatus s)
{
    return s == VpnStatus::connecting || s == VpnStatus::connected || s == VpnStatus::reasserting || s == VpnStatus::disconnecting;
}

} // namespace

// Copies the values from before the reduce step, so that trackReviewMoment can compare them with
// the state the step leaves behind.
ReviewSnapshot reviewSnapshot(const State& state)
{
    return {state.button.vpnState,
            state.lastVPNStatus,
            state.hasObservedVPNStatus,
            state.networkStatus.status,
            state.networkStatus.elapsedSeconds,
            state.isHomeBusy()};
}

// Works in two stages: a button tap arms a flag, and the later VPN status change that completes
// the connect or stop consumes it and fires the moment.
Fx trackReviewMoment(const ReviewSnapshot& s, const Action& action, State& state, const Dependencies& deps)
{
    std::vector<Fx> effects;
    bool fired = false;
    bool connectCompleted = false;

    if (const auto* button = std::get_if<F::Button>(&action)) {
        if (std::holds_alternative<ButtonFeature::ButtonTapped>(button->action)) {
            // Set by SurfaceConnectRequested, this uses up one tap, which then does not arm the
            // connect moment.
            if (state.reviewSkipsNextTap)
                state.reviewSkipsNextTap = false;
            else if (s.vpnState == VPNState::disconnected && state.button.vpnState == VPNState::connecting)
                state.reviewArmedByConnect = true;
            // Status and elapsed time come from the snapshot, since the tap's own reduction may
            // have changed them. A session of 1800 seconds arms the stop moment, one of 1799 does
            // not.
            if (s.vpnState == VPNState::connected && state.button.vpnState == VPNState::disconnected
                && s.status == NetworkStatusState::protected_ && s.elapsedSeconds >= 1800)
                state.reviewArmedByStop = true;
        } else if (const auto* changed = std::get_if<ButtonFeature::SystemStatusChanged>(&button->action)) {
            const VpnStatus n = changed->status;
            const VpnStatus p = s.lastVPNStatus;
            // Requires an earlier observed status, so a tunnel already up at the first report is
            // not recorded as a completed connect.
            connectCompleted = p == VpnStatus::connecting && s.hasObservedVPNStatus && n == VpnStatus::connected;
            if (p != VpnStatus::connected && n == VpnStatus::connected) {
                if (state.reviewArmedByConnect) {
                    state.reviewArmedByConnect = false;
                    fired = true;
                }
            } else if (isActive(p) && isDown(n)) {
                if (state.reviewArmedByStop) {
                    state.reviewArmedByStop = false;
                    fired = true;
                }
            }
            // A changed status, such as connected to reasserting during the wait, drops the
            // pending moment; a repeated status leaves it running.
            if (!fired && n != p)
                effects.push_back(Fx::cancel(F::reviewMomentId));
        }
    } else if (std::holds_alternative<F::ConnectionFailed>(action)) {
        effects.push_back(recordConnectFailureEffect(deps));
        effects.push_back(Fx::cancel(F::reviewMomentId));
    } else if (std::holds_alternative<F::SurfaceConnectRequested>(action)) {
        if (state.button.vpnState == VPNState::disconnected)
            state.reviewSkipsNextTap = true;
    }

    // A connect that fell back to disconnected loses its arming, but a reconnect passes through
    // disconnected on its way up and keeps it.
    if (state.button.vpnState == VPNState::disconnected && !state.pendingReconnect)
        state.reviewArmedByConnect = false;
    // Cancels only on the change from clear to busy, and not when this same action fired a moment.
    if (!fired && !s.wasBusy && state.isHomeBusy())
        effects.push_back(Fx::cancel(F::reviewMomentId));
    if (fired || connectCompleted)
        effects.push_back(reviewMomentEffect(deps, connectCompleted, fired));
    return Fx::merge(std::move(effects));
}

// Sends no action back; the gate gets both flags as context and decides whether to ask.
Fx reviewAskEffect(const Dependencies& deps, bool isSignedIn, bool isHomeClear)
{
    auto gate = deps.get<ReviewGateClient>();
    return Fx::run([gate, isSignedIn, isHomeClear](Fx::Send, std::stop_token) -> QCoro::Task<void> {
        ReviewAskContext context{isSignedIn, isHomeClear};
        std::function<QCoro::Task<bool>()> request = []() -> QCoro::Task<bool> { co_return true; };
        co_await gate.askIfReady(context, request);
    });
}

} // namespace halvo::home
