#pragma once

#include "models/app_settings.h"
#include "services/vpn/vpn_core.h"
#include "store/async_stream.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace halvo {

enum class KillSwitchBoundaryCheck { unchanged, rewritten, leftForLater };

// The one service through which features act on the system VPN.
struct VPNManagerClient {
    // `token` stands the start watch and the recovery's waits down (the requests to the tunnel
    // service still run to their end).
    std::function<QCoro::Task<void>(SingBoxConfig config, std::stop_token token)> connect;
    std::function<QCoro::Task<void>()> applySettings;
    std::function<QCoro::Task<void>()> applySettingsForStart;
    std::function<QCoro::Task<void>()> applyRouting;
    std::function<QCoro::Task<bool>(SingBoxConfig config)> storeConfig;
    std::function<QCoro::Task<void>()> startInstalled;
    std::function<QCoro::Task<void>()> disconnect;
    std::function<AsyncStream<VpnStatus>()> status;
    std::function<QCoro::Task<void>()> removeProfile;
    std::function<QCoro::Task<void>()> disarmOnDemand;
    std::function<QCoro::Task<void>()> disarmOnDemandIfUnstartable;
    std::function<QCoro::Task<KillSwitchBoundaryCheck>()> reconcileKillSwitchBoundary;
    std::function<QCoro::Task<void>()> invalidateStoredConfig;
    std::function<bool()> isOnDemandRearmPending;
    std::function<QCoro::Task<std::optional<SecondsDate>>()> connectedDate;

    struct Inputs {
        std::function<AppSettings()> settings;             // read on every call
        std::function<std::optional<QString>()> accountId; // the signed-in session's, read on every call
        ContainerDir container;
    };
    static VPNManagerClient make(std::shared_ptr<VPNCore> core, Inputs inputs);

    // Built once per process over the live tunnel service, the stored settings and the in-memory
    // session.
    static VPNManagerClient liveValue();
    static VPNManagerClient placeholder();
};

// The status of the profile as system surfaces show it, and the switch they offer.
enum class VPNToggleBlock { notSignedIn, noProfile, noStoredConfig, busy };

struct VPNToggleOutcome {
    enum class Kind { blocked, started, stopped, failed };
    Kind kind = Kind::failed;
    std::optional<VPNToggleBlock> block;
    friend bool operator==(const VPNToggleOutcome&, const VPNToggleOutcome&) = default;
};

namespace VPNToggle {
// `hasAccountKey` reads the stored account key (a failure counts as none).
QCoro::Task<VPNToggleOutcome> toggle(VPNManagerClient vpn, std::function<bool()> hasAccountKey, Clock clock,
                                     ContainerDir container = std::nullopt);
void recordSurfaceConnectRequest(ContainerDir container = std::nullopt);
bool consumeSurfaceConnectRequest(ContainerDir container = std::nullopt);
void clearSurfaceConnectRequest(ContainerDir container = std::nullopt);
} // namespace VPNToggle

} // namespace halvo
