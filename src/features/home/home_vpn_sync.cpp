// Following the system's VPN: the status stream, and bringing Home in line with the button's state.

#include "features/home/home_internal.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/geo_client.h"
#include "services/vpn/vpn_manager_client.h"

namespace halvo::home {

namespace {

// Records the successful connection, then asks when it began and reports the protected status with
// that time. The status is sent even when no time is known.
Fx connectedDateEffect(const Dependencies& deps)
{
    auto vpn = deps.get<VPNManagerClient>();
    auto metrics = deps.get<ConnectionMetricsClient>();
    return Fx::run([vpn, metrics](Fx::Send send, std::stop_token) -> QCoro::Task<void> {
               // Awaited first, so the status card does not turn to protected until this call has
               // finished.
               co_await metrics.connectSucceeded();
               const std::optional<SecondsDate> date = co_await vpn.connectedDate();
               std::optional<QDateTime> at;
               if (date) {
                   const QDateTime converted = date->toDateTime();
                   // A date that does not convert is treated as no date, so the status never
                   // carries an invalid QDateTime.
                   if (converted.isValid())
                       at = converted;
               }
               send(F::NetworkStatus{NetworkStatusFeature::SetStatus{NetworkStatusState::protected_, at}});
           })
        .cancellable(F::connectedDateId, true);
}

// Finds the address shown while connected when no node is known to supply it.
Fx exitAddressEffect(const Dependencies& deps)
{
    auto geo = deps.get<GeoClient>();
    return Fx::run([geo](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               std::optional<GeoLocation> location;
               try {
                   location = co_await geo.fetch(token);
               } catch (const CancellationError&) {
                   // Cancellation is passed on and not swallowed with the other failures.
                   throw;
               } catch (...) {
                   // A failed lookup stays silent: the address keeps its placeholder.
                   co_return;
               }
               // Each failing path has left above, so location holds a value here.
               send(F::ExitAddressLoaded{location->ip});
           })
        .cancellable(F::exitAddressId, true);
}

// A free function with by-value parameters keeps the client, sender and token in the coroutine's
// frame for as long as the stream runs.
QCoro::Task<void> observe(VPNManagerClient vpn, Fx::Send send, std::stop_token token)
{
    AsyncStream<VpnStatus> statuses = vpn.status();
    // Each status is sent (and reduced) before the next one is awaited.
    while (auto status = co_await statuses.next(token))
        send(F::Button{ButtonFeature::SystemStatusChanged{*status}});
}

} // namespace

// Looks up the stored node id in the selector's list and falls back to the selected node when
// there is no id or no match. The result may be null. A node found by id is a pointer into that
// list, so it must not be kept across a change to the list.
const Node* connectedNode(const State& state)
{
    if (state.storedNodeId) {
        for (const Node& node : state.serverSelector.nodes) {
            if (node.id == *state.storedNodeId)
                return &node;
        }
    }
    return state.serverSelector.selectedNode.node();
}

Fx vpnStatusObserverEffect(const Dependencies& deps)
{
    auto vpn = deps.get<VPNManagerClient>();
    return Fx::run([vpn](Fx::Send send, std::stop_token token) { return observe(vpn, std::move(send), std::move(token)); })
        .cancellable(F::vpnStatusObserverId, true);
}

// Expects the button's state to be up to date already. Writes the plain fields at once and returns
// effects for the status card, lookups and cancellations.
Fx syncVPNState(State& state, const Dependencies& deps)
{
    const VPNState v = state.button.vpnState;
    auto& selector = state.serverSelector;
    // Connecting counts as active too, not just connected.
    selector.vpnActive = v != VPNState::disconnected;
    if (v != VPNState::connected)
        selector.connectedNodeId.reset();

    switch (v) {
    case VPNState::connecting:
        state.isServerSelectorDisabled = true;
        selector.isMeasuringLatencies = false;
        state.controlPlaneFailureStreak = 0;
        // Cancelling the date and address lookups keeps a late answer from an earlier connection
        // from showing as protected or replacing the address.
        return Fx::merge({sendNetworkStatus(NetworkStatusFeature::SetStatus{NetworkStatusState::initialising, std::nullopt}),
                          Fx::cancel(std::vector<std::string>{ServerSelectorFeature::measureLatenciesId, F::storeConfigId,
                                                              F::connectedDateId, F::exitAddressId})});
    case VPNState::disconnected:
        state.isServerSelectorDisabled = false;
        // While connected these lines can show the node's values, so the user's own are put back.
        state.displayLocation = state.userLocation;
        state.displayIP = state.userIP;
        state.controlPlaneFailureStreak = 0;
        return Fx::merge({sendNetworkStatus(NetworkStatusFeature::SetStatus{NetworkStatusState::unprotected, std::nullopt}),
                          Fx::send(F::ServerSelector{ServerSelectorFeature::MeasureLatencies{}}),
                          Fx::cancel(std::vector<std::string>{F::connectedDateId, F::exitAddressId})});
    case VPNState::connected: break;
    }

    state.isServerSelectorDisabled = false;
    selector.isMeasuringLatencies = false;
    selector.connectedNodeId = state.storedNodeId;
    std::vector<Fx> effects;
    // Only the kill-switch lockout notice is cleared here; another connection error is left alone.
    if (state.networkStatus.isKillSwitchLockout)
        effects.push_back(sendNetworkStatus(NetworkStatusFeature::ClearConnectionError{}));
    if (const Node* node = connectedNode(state)) {
        state.displayLocation = node->country;
        state.displayIP = node->ip;
    } else {
        // With no node to read from, the placeholder stands until the lookup sends
        // ExitAddressLoaded. The location line is left as it was.
        state.displayIP = F::placeholderIP();
        effects.push_back(exitAddressEffect(deps));
    }
    // The protected status comes from this effect and is not set above, so the card follows a
    // little after the other fields.
    effects.push_back(connectedDateEffect(deps));
    effects.push_back(Fx::cancel(ServerSelectorFeature::measureLatenciesId));
    return Fx::merge(std::move(effects));
}

} // namespace halvo::home
