/*
 * Binds the client's set of closures to one VPNCore and runs the on/off switch that system
 * surfaces offer. The closures read the settings and the account id at the moment of a call, so a
 * client kept for long follows later changes of both. The toggle takes the current status from a
 * status stream, then either stops the tunnel or applies the settings and starts the installed
 * profile, and waits for the status to settle. A start refused for want of a profile or stored
 * config leaves a marker in the app group, which consumeSurfaceConnectRequest later takes.
 */
#include "services/vpn/vpn_manager_client.h"

#include "services/auth/auth_session.h"
#include "services/settings/app_settings_storage.h"
#include "services/vpn/system_extension_client.h"
#include "services/vpn/vpn_log.h"
#include "shared/unimplemented.h"
#include "store/cancellation.h"
#include "store/wakeup.h"

#include <chrono>

namespace halvo {

namespace {

using VpnLog::flag;
using VpnLog::text;
const QLoggingCategory& vpnLog()
{
    return VpnLog::category();
}
QString modeName(AutoConnectMode mode)
{
    return VpnLog::caseName(mode);
}

// A QCoro task runs eagerly up to its first suspension, so this one is already finished when the
// caller receives it.
QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

// The closures share the core through the shared_ptr and keep it alive. The coroutine lambdas read
// their captures from the closure stored in the client, not from the coroutine frame, so the
// client must outlive the tasks it hands out.
VPNManagerClient VPNManagerClient::make(std::shared_ptr<VPNCore> core, Inputs in)
{
    const auto apply = [core, in](bool startFollows) -> QCoro::Task<void> {
        // One copy of the settings serves both the log line and the call, so the logged values are
        // the ones applied even if the settings change while the core is suspended.
        const AppSettings settings = in.settings();
        HalvoLog::notice(vpnLog(), text("vpn: applySettings requested — killSwitch=%1, autoConnect=%2, startFollows=%3")
                                       .arg(flag(settings.killSwitch), modeName(settings.autoConnect), flag(startFollows)));
        co_await core->applySettings(settings.killSwitch, settings.autoConnect, startFollows, in.accountId());
    };
    return {
        .connect = [core, in](SingBoxConfig config, std::stop_token token) -> QCoro::Task<void> {
            const AppSettings settings = in.settings();
            HalvoLog::notice(vpnLog(), text("vpn: connect requested — config %1 bytes, killSwitch=%2, autoConnect=%3")
                                           .arg(config.raw.size())
                                           .arg(flag(settings.killSwitch), modeName(settings.autoConnect)));
            // The empty list is the local rule sets: a connect through this client passes none to
            // the core.
            co_await core->connect(config, settings.killSwitch, settings.autoConnect, {}, in.accountId(), token);
        },
        .applySettings = [apply] { return apply(false); },
        .applySettingsForStart = [apply] { return apply(true); },
        .applyRouting = [] { return nothing(); },
        .storeConfig = [](SingBoxConfig) -> QCoro::Task<bool> { co_return false; },
        .startInstalled = [core, in]() -> QCoro::Task<void> {
            HalvoLog::notice(vpnLog(), text("vpn: startInstalled requested (T-EXT-0)"));
            co_await core->startInstalled(in.accountId());
        },
        .disconnect = [core] { return core->disconnect(); },
        .status = [core] { return core->status(); },
        .removeProfile = [core] { return core->removeProfile(); },
        .disarmOnDemand = [core, in] { return core->disarmOnDemand(false, in.accountId()); },
        .disarmOnDemandIfUnstartable = [core, in] { return core->disarmOnDemand(true, in.accountId()); },
        .reconcileKillSwitchBoundary = []() -> QCoro::Task<KillSwitchBoundaryCheck> {
            co_return KillSwitchBoundaryCheck::unchanged;
        },
        .invalidateStoredConfig = [core, in] { return core->invalidateStoredConfig(in.accountId()); },
        .isOnDemandRearmPending = [in] { return AppGroup::isOnDemandRearmPending(in.container); },
        .connectedDate = [core] { return core->connectedDate(); },
    };
}

// The static is built on the first call, and C++ runs that initialisation once even when first
// calls race. Later calls return copies of the closures, which still point at the same core.
VPNManagerClient VPNManagerClient::liveValue()
{
    // One core per process: its guards only work while every caller goes through the same one.
    static const VPNManagerClient client = [] {
        auto core = std::make_shared<VPNCore>(VPNCore::Environment{
            .preferences = VpnPreferences::liveValue(),
            .connection = VpnConnection::liveValue(),
            .control = TunnelControlChannel::live(),
            .clock = Clock::liveValue(),
            .activate = [] { return SystemExtensionClient::liveValue().activate(); },
            .container = std::nullopt,
        });
        // The handle is captured instead of the settings themselves, so get() yields the values
        // current at each request.
        const Shared<AppSettings> settings = AppSettingsStorage::key(Dependencies::live());
        return make(std::move(core), Inputs{
                                         .settings = [settings] { return settings.get(); },
                                         .accountId = [] { return AuthSession::current().accountId; },
                                         .container = std::nullopt,
                                     });
    }();
    return client;
}

// Gives each member a stub that carries its own name. An empty std::function would throw
// std::bad_function_call without saying which member was called, so a member added to the struct
// needs a line here too.
VPNManagerClient VPNManagerClient::placeholder()
{
    const char* c = "VPNManagerClient";
    return {
        .connect = unimplemented<QCoro::Task<void>(SingBoxConfig, std::stop_token)>(c, "VPNManagerClient.connect"),
        .applySettings = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.applySettings"),
        .applySettingsForStart = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.applySettingsForStart"),
        .applyRouting = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.applyRouting"),
        .storeConfig = unimplemented<QCoro::Task<bool>(SingBoxConfig)>(c, "VPNManagerClient.storeConfig"),
        .startInstalled = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.startInstalled"),
        .disconnect = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.disconnect"),
        .status = unimplemented<AsyncStream<VpnStatus>()>(c, "VPNManagerClient.status"),
        .removeProfile = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.removeProfile"),
        .disarmOnDemand = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.disarmOnDemand"),
        .disarmOnDemandIfUnstartable = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.disarmOnDemandIfUnstartable"),
        .reconcileKillSwitchBoundary = unimplemented<QCoro::Task<KillSwitchBoundaryCheck>()>(
            c, "VPNManagerClient.reconcileKillSwitchBoundary"),
        .invalidateStoredConfig = unimplemented<QCoro::Task<void>()>(c, "VPNManagerClient.invalidateStoredConfig"),
        .isOnDemandRearmPending = unimplemented<bool()>(c, "VPNManagerClient.isOnDemandRearmPending"),
        .connectedDate = unimplemented<QCoro::Task<std::optional<SecondsDate>>()>(c, "VPNManagerClient.connectedDate"),
    };
}

namespace VPNToggle {

namespace {

// The stream delivers the current status first, so the starting status must not count as settled.
// Starting from connected, connected and disconnecting are passed over and disconnected settles.
// Starting from disconnected, a failed attempt that falls back to disconnected does not settle,
// and the timer ends that wait.
bool settled(VpnStatus status, VpnStatus start)
{
    return status != start && (status == VpnStatus::invalid || status == VpnStatus::disconnected || status == VpnStatus::connected);
}

// Ends when the status settles or after 10 s, whichever comes first.
QCoro::Task<void> settle(VPNManagerClient vpn, Clock clock, VpnStatus start)
{
    // Watcher and timer run detached and can outlive this coroutine's frame, so what they share
    // with it is held by shared_ptr.
    auto done = std::make_shared<Wakeup>();
    auto stop = std::make_shared<std::stop_source>();
    // Takes its data as parameters because a coroutine copies those into its frame. Captures would
    // stay in the lambda object, which dies with settle while the watcher may still be suspended.
    const auto watcher = [](VPNManagerClient v, VpnStatus s, std::shared_ptr<Wakeup> w,
                            std::shared_ptr<std::stop_source> st) -> QCoro::Task<void> {
        const AsyncStream<VpnStatus> stream = v.status();
        try {
            // A stream that ends without settling also leaves the loop and wakes the waiter.
            // Cancellation returns without waking, since the stop is requested after the wait is
            // already over.
            while (const auto next = co_await stream.next(st->get_token())) {
                if (settled(*next, s))
                    break;
            }
        } catch (const CancellationError&) {
            co_return;
        }
        w->wake();
    };
    const auto timer = [](Clock c, std::shared_ptr<Wakeup> w, std::shared_ptr<std::stop_source> st) -> QCoro::Task<void> {
        try {
            co_await c.sleep(std::chrono::seconds(10), st->get_token());
        } catch (const CancellationError&) {
            co_return;
        }
        w->wake();
    };
    // The returned tasks are dropped on purpose: QCoro lets a coroutine run on after its task
    // object is destroyed.
    watcher(vpn, start, done, stop);
    timer(clock, done, stop);
    co_await WakeupAwaiter(done, {});
    // Ends whichever of the two lost the race, so no sleep or stream subscription lingers after
    // settle returns.
    stop->request_stop();
}

} // namespace

// Sets the same marker that toggle leaves after a start blocked by a missing profile or config.
void recordSurfaceConnectRequest(ContainerDir container)
{
    HalvoLog::notice(vpnLog(), text("toggle: connect request recorded by a surface (T-EXT-2)"));
    AppGroup::setSurfaceConnectPending(true, container);
}

// Reading also clears the marker, so one recorded request is reported once and the next call
// returns false. Nothing is written when no request is pending.
bool consumeSurfaceConnectRequest(ContainerDir container)
{
    const bool pending = AppGroup::isSurfaceConnectPending(container);
    if (pending)
        AppGroup::setSurfaceConnectPending(false, container);
    return pending;
}

void clearSurfaceConnectRequest(ContainerDir container)
{
    AppGroup::setSurfaceConnectPending(false, container);
}

// Connecting, connected and reasserting take the stop road; the other statuses, disconnecting
// included, take the start road, where the core may answer busy. Parameters are taken by value
// because the coroutine uses them after its caller may have moved on.
QCoro::Task<VPNToggleOutcome> toggle(VPNManagerClient vpn, std::function<bool()> hasAccountKey, Clock clock, ContainerDir container)
{
    using Kind = VPNToggleOutcome::Kind;
    VpnStatus start = VpnStatus::invalid;
    {
        // The block drops this stream before the switch acts, and settle opens its own. If the
        // stream ends without a value, start stays invalid and the start road is taken.
        const AsyncStream<VpnStatus> first = vpn.status();
        if (const auto value = co_await first.next())
            start = *value;
    }
    HalvoLog::notice(vpnLog(), text("toggle: intent invoked — status=%1 (T-EXT-0)").arg(static_cast<qint64>(start)));
    if (start == VpnStatus::connecting || start == VpnStatus::connected || start == VpnStatus::reasserting) {
        try {
            co_await vpn.disconnect();
        } catch (const std::exception& e) {
            HalvoLog::error(vpnLog(), text("toggle: disconnect failed — %1").arg(text(e.what())));
            co_return VPNToggleOutcome{Kind::failed, std::nullopt};
        }
        // The outcome is stopped even when the ten seconds run out first: it says that the
        // disconnect call succeeded, not that the status was seen to change.
        co_await settle(vpn, clock, start);
        co_return VPNToggleOutcome{Kind::stopped, std::nullopt};
    }
    // Checked on the start road alone, so a running tunnel can be stopped without a key. This
    // refusal comes before the settings are touched and records no pending request.
    if (!hasAccountKey()) {
        HalvoLog::notice(vpnLog(), text("toggle: refused — no activation key (T-EXT-0)"));
        co_return VPNToggleOutcome{Kind::blocked, VPNToggleBlock::notSignedIn};
    }
    // A failure to apply the settings is logged and does not prevent the start; the outcome
    // depends on startInstalled.
    try {
        co_await vpn.applySettingsForStart();
    } catch (const VpnError& e) {
        HalvoLog::error(
            vpnLog(),
            text("toggle: applySettings before start failed — %1 %2: %3").arg(e.domain()).arg(e.code()).arg(e.description()));
    } catch (const std::exception& e) {
        HalvoLog::error(
            vpnLog(), text("toggle: applySettings before start failed — %1 %2: %3").arg(text("error")).arg(0).arg(text(e.what())));
    }
    std::optional<VPNToggleBlock> block;
    try {
        co_await vpn.startInstalled();
    } catch (const VPNStartError& e) {
        block = e.kind() == VPNStartError::Case::busy         ? VPNToggleBlock::busy
              : e.kind() == VPNStartError::Case::notInstalled ? VPNToggleBlock::noProfile
                                                              : VPNToggleBlock::noStoredConfig;
    } catch (const std::exception& e) {
        HalvoLog::error(vpnLog(), text("toggle: startInstalled failed — %1").arg(text(e.what())));
        co_return VPNToggleOutcome{Kind::failed, std::nullopt};
    }
    if (block) {
        // A missing profile or config leaves the connect request pending so that it can be taken
        // up later. Busy leaves none, because another operation already holds the core.
        if (*block != VPNToggleBlock::busy)
            AppGroup::setSurfaceConnectPending(true, container);
        co_return VPNToggleOutcome{Kind::blocked, block};
    }
    // As with the stop, started means that the start was accepted; a status that has not settled
    // after the wait does not change it.
    co_await settle(vpn, clock, start);
    co_return VPNToggleOutcome{Kind::started, std::nullopt};
}

} // namespace VPNToggle

} // namespace halvo
