// Keeping Home in step with the persisted settings and with where the user is.

#include "features/home/home_internal.h"
#include "platform/vpn_preferences.h"
#include "services/nodes/geo_client.h"
#include "services/nodes/nodes_client.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"

namespace halvo::home {

namespace {

// The four settings whose changes Home reacts to; a change to some other setting compares equal
// here and sends nothing.
struct Remembered {
    DefaultServerSelection defaultServer;
    DNSPreset dnsPreset = DNSPreset::default_;
    RoutingMode routingMode = RoutingMode::default_;
    bool killSwitch = false;
};

Remembered remember(const AppSettings& s)
{
    return {s.defaultServer, s.dnsPreset, s.routingMode, s.killSwitch};
}

// Compares each new value with the one before it and sends one action per field that differs. If
// one update changes both the DNS preset and the kill switch, DnsPresetChanged goes out before
// KillSwitchChanged.
QCoro::Task<void> syncSettings(AsyncStream<AppSettings> values, Remembered last, Fx::Send send, std::stop_token token)
{
    // The first value is the one current at subscription, which the snapshot already holds.
    co_await values.next(token);
    while (auto value = co_await values.next(token)) {
        // A stop can be requested while the value is on its way, so the token is checked again
        // before anything is sent.
        if (token.stop_requested())
            co_return;
        const Remembered now = remember(*value);
        if (!(now.defaultServer == last.defaultServer))
            send(F::DefaultServerChanged{now.defaultServer});
        if (now.dnsPreset != last.dnsPreset)
            send(F::DnsPresetChanged{});
        if (now.routingMode != last.routingMode)
            send(F::RoutingModeChanged{});
        if (now.killSwitch != last.killSwitch)
            send(F::KillSwitchChanged{now.killSwitch});
        // Moves the baseline on. If the kill switch goes false, true, false, the second change is
        // seen only because it is compared with true and not with the first snapshot.
        last = now;
    }
}

} // namespace

Fx appSettingsSyncEffect(const State& state)
{
    const Remembered snapshot = remember(state.appSettings.get());
    // Subscribed in the same main-thread turn as the snapshot, so the skipped value equals it.
    auto settings = state.appSettings;
    return Fx::run([settings, snapshot](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               AsyncStream<AppSettings> values = settings.changes();
               // The stream, snapshot, sender and token are passed by value, so they live in the
               // coroutine's own frame across each wait.
               co_await syncSettings(std::move(values), snapshot, std::move(send), std::move(token));
           })
        .cancellable(F::appSettingsSyncId, true);
}

// Brings the selector in line with the saved default server, but only while disconnected, so the
// selection behind a connection in progress stays put.
void applyDefaultServer(State& state, const Dependencies& deps)
{
    if (state.button.vpnState != VPNState::disconnected)
        return;
    const DefaultServerSelection saved = state.appSettings.get().defaultServer;
    const auto id = saved.nodeId();
    // No node id means no particular server was saved, which the selector shows as Auto.
    if (!id) {
        state.serverSelector.selectedNode = SelectedNode::autoSelect();
        return;
    }
    const auto cached = deps.get<NodesClient>().cached();
    // The setting holds just an id, and the selector needs the whole node. Without a cached list,
    // or when the id is not in it, the present selection stays.
    if (!cached || cached->nodes.isEmpty())
        return;
    for (const Node& node : cached->nodes) {
        if (node.id == *id) {
            state.serverSelector.selectedNode = SelectedNode::node(node);
            return;
        }
    }
}

// Returns the id of the node it cleared. The result is empty both when the reset was done earlier
// and when no particular node was saved.
std::optional<std::int64_t> resetSavedServerOnce(State& state)
{
    if (state.appSettings.get().savedServerResetDone)
        return std::nullopt;
    std::optional<std::int64_t> cleared;
    state.appSettings.update([&](AppSettings& s) {
        // Tested again on the value being updated, so a reset already recorded there is not
        // repeated.
        if (s.savedServerResetDone)
            return;
        // The flag and the new default are written in the same update, so one is not stored
        // without the other.
        s.savedServerResetDone = true;
        if (const auto id = s.defaultServer.nodeId()) {
            cleared = *id;
            s.defaultServer = DefaultServerSelection::fastest();
        }
    });
    state.serverSelector.selectedNode = SelectedNode::autoSelect();
    HalvoLog::notice(log(), QStringLiteral("home: saved server reset to Auto once (T-NODES-16), cleared node %1")
                                .arg(cleared ? QString::number(*cleared) : QStringLiteral("none")));
    return cleared;
}

// Looks up the location and reports from the result whether the control plane was reached. The
// flag holds back only LocationLoaded; the outcome is sent either way.
Fx refreshGeoEffect(const Dependencies& deps, bool reportsLocation)
{
    auto geo = deps.get<GeoClient>();
    return Fx::run([geo, reportsLocation](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
        std::optional<GeoLocation> location;
        std::exception_ptr failure;
        try {
            location = co_await geo.fetch(token);
        } catch (const CancellationError&) {
            // A cancelled lookup says nothing about the service, so it must not be reported as a
            // failure.
            throw;
        } catch (...) {
            // Kept beyond the catch block so that controlPlaneOutcome can classify it below.
            failure = std::current_exception();
        }
        if (location) {
            if (reportsLocation)
                send(F::LocationLoaded{location->ip, location->country, location->lat, location->lng});
            send(F::ControlPlaneOutcomeReported{ControlPlaneOutcome::reached});
            co_return;
        }
        send(F::LocationLoadFailed{});
        send(F::ControlPlaneOutcomeReported{F::controlPlaneOutcome(failure)});
    });
}

// A failure is only logged and no action is sent, so Home's state does not show it.
Fx applyRoutingEffect(const Dependencies& deps)
{
    auto vpn = deps.get<VPNManagerClient>();
    return Fx::run([vpn](Fx::Send, std::stop_token) -> QCoro::Task<void> {
        try {
            co_await vpn.applyRouting();
        } catch (...) {
            HalvoLog::error(log(), QStringLiteral("home: routing reify failed — %1; the next connect stores the chosen mode (P15)")
                                       .arg(VpnError::domainAndCode(std::current_exception())));
        }
    });
}

Fx invalidateStoredConfigEffect(const Dependencies& deps)
{
    auto vpn = deps.get<VPNManagerClient>();
    auto tunnel = deps.get<TunnelConfigClient>();
    return Fx::run([vpn, tunnel](Fx::Send, std::stop_token) -> QCoro::Task<void> {
        // The cached config goes first; invalidating the stored one starts only after that has
        // finished.
        co_await tunnel.clearCache();
        try {
            co_await vpn.invalidateStoredConfig();
        } catch (...) {
            HalvoLog::error(log(), QStringLiteral("home: stored-config invalidation failed — %1")
                                       .arg(VpnError::domainAndCode(std::current_exception())));
        }
    });
}

} // namespace halvo::home
