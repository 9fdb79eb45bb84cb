// Connect, stop and reconnect.

#include "features/home/home_internal.h"
#include "platform/vpn_preferences.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"

namespace halvo::home {

namespace {

struct ConnectSnapshot {
    bool dropsCachedConfig = false;
    SelectedNode node;
    DNSPreset dnsPreset = DNSPreset::default_;
    bool killSwitch = false;
};

QString nodeText(const SelectedNode& node)
{
    if (const Node* n = node.node())
        return QStringLiteral("node(id:%1)").arg(n->id);
    return QStringLiteral("autoSelect");
}

QCoro::Task<void> runConnect(ConnectSnapshot snapshot, TunnelConfigClient tunnel, VPNManagerClient vpn,
                             ConnectionMetricsClient metrics, std::shared_ptr<std::optional<SharedTask<void>>> inFlight,
                             Fx::Send send, std::stop_token token)
{
    HalvoLog::notice(log(), QStringLiteral("home: connectEffect — started, node=%1").arg(nodeText(snapshot.node)));
    co_await metrics.connectStarted();
    if (snapshot.dropsCachedConfig)
        co_await tunnel.clearCache();
    std::optional<FetchedTunnelConfig> fetched;
    std::exception_ptr failure;
    try {
        fetched = co_await tunnel.fetch(snapshot.node, snapshot.dnsPreset, snapshot.killSwitch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!fetched) {
        co_await metrics.configFetch(false);
        const HomeError error = HomeError::of(failure);
        HalvoLog::error(log(), QStringLiteral("home: tunnelConfig.fetch failed — %1").arg(error.what));
        send(F::ConnectionFailed{error});
        co_return;
    }
    co_await metrics.configFetch(true);
    // A connect that a stop or a reconnect interrupted can still be in the VPN manager (waiting on
    // the tunnel service): the manager would skip this one as in progress, and no status would come.
    if (*inFlight && !(*inFlight)->isDone()) {
        try {
            co_await (*inFlight)->value(token);
        } catch (...) {
        }
    }
    // From this check to the VPN manager's connect nothing suspends: sends are reduced at once, so a
    // Stop either lands before the check or finds the connect running.
    if (token.stop_requested()) {
        HalvoLog::notice(log(), QStringLiteral("home: connectEffect — cancelled before connect, tunnel not started (T-CFG-60)"));
        co_return;
    }
    send(F::ResolvedNodeId{fetched->selectedNodeId});
    send(F::VpnPermissionPromptExpected{});
    if (token.stop_requested()) {
        HalvoLog::notice(log(), QStringLiteral("home: connectEffect — cancelled before connect, tunnel not started (T-CFG-60)"));
        co_return;
    }
    const SingBoxConfig config = fetched->config;
    const SharedTask<void> connecting(vpn.connect(config, token));
    *inFlight = connecting;
    try {
        co_await connecting.value();
    } catch (...) {
        const HomeError error = HomeError::of(std::current_exception());
        HalvoLog::error(log(), QStringLiteral("home: vpnManager.connect failed — %1").arg(error.what));
        send(F::ConnectionFailed{error});
    }
}

QCoro::Task<void> runStop(VPNManagerClient vpn, bool reportsEnd, Fx::Send send)
{
    try {
        co_await vpn.disconnect();
    } catch (...) {
        HalvoLog::error(
            log(),
            QStringLiteral("home: vpnManager.disconnect failed — %1").arg(VpnError::domainAndCode(std::current_exception())));
    }
    if (reportsEnd)
        send(F::ReconnectStopFinished{});
}

Fx stop(const Dependencies& deps, bool reportsEnd)
{
    auto vpn = deps.get<VPNManagerClient>();
    return Fx::run([vpn, reportsEnd](Fx::Send send, std::stop_token) { return runStop(vpn, reportsEnd, std::move(send)); })
        .cancellable(F::connectId, true);
}

} // namespace

Fx connectEffect(State& state, const Dependencies& deps)
{
    resetSavedServerOnce(state);
    ConnectSnapshot snapshot;
    snapshot.dropsCachedConfig = std::exchange(state.dropsCachedConfigOnConnect, false);
    snapshot.node = state.serverSelector.selectedNode;
    const AppSettings settings = state.appSettings.get();
    snapshot.dnsPreset = settings.dnsPreset;
    snapshot.killSwitch = settings.killSwitch;
    state.connectHandedOver = false;
    auto tunnel = deps.get<TunnelConfigClient>();
    auto vpn = deps.get<VPNManagerClient>();
    auto metrics = deps.get<ConnectionMetricsClient>();
    auto inFlight = state.vpnConnectInFlight;
    return Fx::run([snapshot, tunnel, vpn, metrics, inFlight](Fx::Send send, std::stop_token token) {
               return runConnect(snapshot, tunnel, vpn, metrics, inFlight, std::move(send), std::move(token));
           })
        .cancellable(F::connectId, true);
}

Fx stopEffect(const Dependencies& deps)
{
    return stop(deps, false);
}

Fx reconnect(State& state, const Dependencies& deps)
{
    auto metrics = deps.get<ConnectionMetricsClient>();
    Fx counted = Fx::run([metrics](Fx::Send, std::stop_token) -> QCoro::Task<void> { co_await metrics.reconnect(); });
    // Not yet started: the connect is still fetching and has handed nothing to the VPN manager.
    const bool notStarted = state.button.vpnState == VPNState::connecting && isDown(state.lastVPNStatus)
                         && !state.connectHandedOver;
    if (notStarted && state.isEndingSession) {
        state.button.vpnState = VPNState::disconnected;
        return syncVPNState(state, deps);
    }
    if (notStarted) {
        Fx sync = syncVPNState(state, deps);
        Fx connect = connectEffect(state, deps);
        return Fx::merge({counted, sync, connect});
    }
    state.pendingReconnect = true;
    state.button.vpnState = VPNState::connecting;
    Fx sync = syncVPNState(state, deps);
    // A stopped attempt that never got past the VPN manager reports no new status: the stop's end
    // runs the second half then.
    return Fx::merge({counted, sync, stop(deps, true)});
}

} // namespace halvo::home
