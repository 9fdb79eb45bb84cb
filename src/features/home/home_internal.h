#pragma once

// The pieces of Home's reduce step, each in a file of its own.

#include "features/home/home_feature.h"

#include <QLoggingCategory>

#include <optional>

namespace halvo::home {

using F = HomeFeature;
using State = HomeFeature::State;
using Action = HomeFeature::Action;
using Fx = Effect<HomeFeature::Action>;

const QLoggingCategory& log();

// Sends to a child.
Fx sendButton(ButtonFeature::Action action);
Fx sendNetworkStatus(NetworkStatusFeature::Action action);

bool isDown(VpnStatus status); // invalid or disconnected

// home_core.cpp: Home's own actions.
Fx core(State& state, const Action& action, const Dependencies& deps);

// home_children.cpp: the children's and the sheets' actions; none when `action` is not one.
std::optional<Fx> children(State& state, const Action& action, const Dependencies& deps);

// home_connect.cpp: connect, stop, reconnect.
Fx connectEffect(State& state, const Dependencies& deps);
Fx stopEffect(const Dependencies& deps);
Fx reconnect(State& state, const Dependencies& deps);

// home_vpn_sync.cpp: following the VPN.
Fx syncVPNState(State& state, const Dependencies& deps);
Fx vpnStatusObserverEffect(const Dependencies& deps);
const Node* connectedNode(const State& state);

// home_reachability.cpp
Fx controlPlaneOutcome(State& state, ControlPlaneOutcome outcome);
Fx controlPlaneContradiction();

// home_review.cpp
struct ReviewSnapshot {
    VPNState vpnState = VPNState::disconnected;
    VpnStatus lastVPNStatus = VpnStatus::invalid;
    bool hasObservedVPNStatus = false;
    NetworkStatusState status = NetworkStatusState::unprotected;
    std::int64_t elapsedSeconds = 0;
    bool wasBusy = false;
};
ReviewSnapshot reviewSnapshot(const State& state);
Fx trackReviewMoment(const ReviewSnapshot& snapshot, const Action& action, State& state, const Dependencies& deps);
Fx reviewAskEffect(const Dependencies& deps, bool isSignedIn, bool isHomeClear);

// home_settings_sync.cpp
Fx appSettingsSyncEffect(const State& state);
void applyDefaultServer(State& state, const Dependencies& deps);
std::optional<std::int64_t> resetSavedServerOnce(State& state);
Fx refreshGeoEffect(const Dependencies& deps, bool reportsLocation);
Fx applyRoutingEffect(const Dependencies& deps);
Fx invalidateStoredConfigEffect(const Dependencies& deps);

} // namespace halvo::home
