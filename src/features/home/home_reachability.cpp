// Whether the service's control plane answers while the tunnel is up.

#include "features/home/home_internal.h"
#include "shared/halvo_log.h"

namespace halvo::home {

// Reached from controlPlaneOutcome when its streak hits 2. It only logs and sends the status card
// an action, so the tunnel stays up.
Fx controlPlaneContradiction()
{
    HalvoLog::error(
        log(),
        QStringLiteral("home: CONTRADICTION — vpnState=.connected (tunnel reports up, timer running) but the control plane is "
                       "UNREACHABLE: 2 consecutive transport-class failures with no HTTP response of any status. Either the "
                       "exit node forwards nothing or the backend itself is unreachable — indistinguishable from the client. "
                       "Status → noSignal; the tunnel is left untouched."));
    return sendNetworkStatus(NetworkStatusFeature::ControlPlaneUnreachable{});
}

// Counts consecutive failures in controlPlaneFailureStreak. While connected, an answer clears the
// count and a failure raises it.
Fx controlPlaneOutcome(State& state, ControlPlaneOutcome outcome)
{
    if (state.button.vpnState == VPNState::connected) {
        if (outcome == ControlPlaneOutcome::unreachable) {
            ++state.controlPlaneFailureStreak;
            // Tested for equality, so a third failure makes the streak 3 and returns no effect:
            // the log entry and the status action are not repeated.
            if (state.controlPlaneFailureStreak == 2)
                return controlPlaneContradiction();
            return Fx::none();
        }
        state.controlPlaneFailureStreak = 0;
        if (state.networkStatus.status == NetworkStatusState::noSignal)
            return sendNetworkStatus(NetworkStatusFeature::ControlPlaneReachable{});
        return Fx::none();
    }
    // Until a VPN status has been observed, a failure still counts: a streak of 1 kept from here
    // becomes 2 with the next failure once connected.
    if (outcome == ControlPlaneOutcome::unreachable && !state.hasObservedVPNStatus) {
        ++state.controlPlaneFailureStreak;
        return Fx::none();
    }
    state.controlPlaneFailureStreak = 0;
    return Fx::none();
}

} // namespace halvo::home
