#pragma once

#include "models/app_settings.h"
#include "models/fetched_tunnel_config.h"
#include "platform/vpn_preferences.h"
#include "services/vpn/tunnel_control_channel.h"
#include "shared/app_group.h"
#include "shared/error_base.h"
#include "shared/sing_box_config.h"
#include "store/async_stream.h"
#include "store/clock.h"
#include "store/shared_task.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace halvo {

enum class SystemExtensionActivationResult { completed, willCompleteAfterReboot, awaitingApproval };

enum class SystemExtensionActivationErrorCase { awaitingApproval };
struct SystemExtensionActivationError : ErrorBase<SystemExtensionActivationError, SystemExtensionActivationErrorCase> {
    static constexpr const char* typeName = "SystemExtensionActivationError";
    static constexpr CaseName<Case> caseNames[] = {{Case::awaitingApproval, "awaitingApproval"}};
    using ErrorBase::ErrorBase;
};

enum class MacOSOwnStartErrorCase { leftConnected, notConnected };
struct MacOSOwnStartError : ErrorBase<MacOSOwnStartError, MacOSOwnStartErrorCase> {
    static constexpr const char* typeName = "MacOSOwnStartError";
    static constexpr CaseName<Case> caseNames[] = {{Case::leftConnected, "leftConnected"}, {Case::notConnected, "notConnected"}};
    using ErrorBase::ErrorBase;
};

enum class VPNStartErrorCase { busy, notInstalled, noStoredConfig };
struct VPNStartError : ErrorBase<VPNStartError, VPNStartErrorCase> {
    static constexpr const char* typeName = "VPNStartError";
    static constexpr CaseName<Case> caseNames[] = {
        {Case::busy, "busy"}, {Case::notInstalled, "notInstalled"}, {Case::noStoredConfig, "noStoredConfig"}};
    using ErrorBase::ErrorBase;
};

enum class ExtensionHold { ours, empty, foreign, revokeOwed, unknown };
enum class StartWatchResult { heldConnected, leftConnected, notUpInTime, stoodDown };

// The one VPN object of the process: holds the profile, the channel to the tunnel service and the
// guards through which its long operations find each other. Main thread only; every co_await is a
// point where another operation may run, so guards are read again after each.
class VPNCore {
public:
    struct Environment {
        VpnPreferences preferences;
        VpnConnection connection;
        TunnelControlChannel control;
        Clock clock;
        // Makes sure the tunnel service can run (ExtensionActivator).
        std::function<QCoro::Task<SystemExtensionActivationResult>()> activate;
        ContainerDir container; // the markers' folder; the shared container when absent
    };

    explicit VPNCore(Environment environment);

    // The connect road. `token` ends the start watch's sleeps (the watch then stands down).
    QCoro::Task<void> connect(SingBoxConfig config, bool killSwitch, AutoConnectMode autoConnect,
                              std::vector<LocalRuleSetFile> ruleSets, std::optional<QString> accountId, std::stop_token token = {});
    QCoro::Task<void> applySettings(bool killSwitch, AutoConnectMode autoConnect, bool startFollows,
                                    std::optional<QString> accountId);
    QCoro::Task<void> startInstalled(std::optional<QString> accountId);
    QCoro::Task<void> disconnect();
    QCoro::Task<void> removeProfile();
    QCoro::Task<void> disarmOnDemand(bool onlyIfUnstartable, std::optional<QString> accountId);
    QCoro::Task<void> invalidateStoredConfig(std::optional<QString> accountId);

    // The status of the installed profile, first the current one, then every change of it.
    AsyncStream<VpnStatus> status();
    QCoro::Task<std::optional<SecondsDate>> connectedDate();

    // Shared helpers.
    QCoro::Task<VpnManagerRef> loadOrCreateManager();
    QCoro::Task<VpnManagerRef> loadInstalledManager();
    void logFailure(const std::exception_ptr& error, const QString& step) const;
    QCoro::Task<ExtensionHold> readExtensionState(std::optional<QByteArray> ours, QString step);
    QCoro::Task<bool> leaveAnotherUsersProfile(QString step);
    QCoro::Task<std::optional<TunnelControl::RevokeReply>> revokeConfig(QString step);
    QCoro::Task<StartWatchResult> watchStart(VpnManagerRef profile, std::int64_t epoch, bool holdOnly, std::stop_token token);
    QCoro::Task<void> recoverOwnStart(VpnManagerRef profile, QString step, std::stop_token token);
    QCoro::Task<bool> armHeldOnDemand(VpnManagerRef profile, std::optional<QByteArray> ours, QString step);

    static std::vector<VpnProfile::OnDemandRule> onDemandRules(AutoConnectMode autoConnect, bool killSwitch);
    static std::optional<QByteArray> accountHashOf(const std::optional<QString>& accountId);

    // Read by tests.
    bool isConnecting() const { return isConnecting_; }
    std::int64_t teardownDepth() const { return teardownDepth_; }
    std::int64_t startEpoch() const { return startEpoch_; }
    VpnManagerRef manager() const { return manager_; }

private:
    struct Slot {
        std::optional<SharedTask<void>> task;
    };
    // One status stream's changes not yet delivered, while the installed profile is being loaded.
    struct StatusFeed {
        std::deque<VpnStatusChange> waiting;
        bool loading = false;
    };
    static QCoro::Task<void> feedStatus(VPNCore* core, AsyncStream<VpnStatus>::Continuation out);
    QCoro::Task<void> deliverStatus(AsyncStream<VpnStatus>::Continuation out, std::shared_ptr<StatusFeed> feed);
    QCoro::Task<void> drain(Slot& slot, QString line);
    QCoro::Task<void> performApplySettings(bool killSwitch, AutoConnectMode autoConnect, bool startFollows,
                                           std::optional<QString> accountId);
    QCoro::Task<void> connectSteps(SingBoxConfig config, bool killSwitch, AutoConnectMode autoConnect,
                                   std::vector<LocalRuleSetFile> ruleSets, std::optional<QString> accountId, std::stop_token token);
    QCoro::Task<void> setExtensionKillSwitchOn(QString step);
    QCoro::Task<void> setExtensionKillSwitchOffIfTheProfileAgrees(VpnManagerRef profile, QString step);
    QCoro::Task<void> putConfig(QByteArray config, bool killSwitch, QByteArray account);
    QCoro::Task<void> saveOnDemandArmed();
    QCoro::Task<void> disarmSteps(bool launch, std::optional<QString> accountId);
    enum class DisarmStep { done, redo };
    QCoro::Task<DisarmStep> disarmProfile(bool launch, std::optional<QString> accountId, bool mayRedo);
    QCoro::Task<void> fallBackAfterFailedRemoval(VpnManagerRef profile);
    QCoro::Task<void> teardownPrologue();
    QCoro::Task<bool> sleepPoll(std::stop_token token);
    // A failed save is logged under `step`, except (with `mayRedo`) a refusal as unknown of the
    // cached profile: that drops the cache and reports `gone`, and the caller loads the installed
    // profile again and redoes its step once.
    struct Saved {
        std::exception_ptr failure;
        bool gone = false;
    };
    QCoro::Task<Saved> saveProfile(VpnManagerRef profile, QString step, bool mayRedo);
    static bool isGone(const std::exception_ptr& error);
    SingBoxConfig mergeSmartRouting(const SingBoxConfig& config, const std::vector<LocalRuleSetFile>& ruleSets,
                                    const QString& step) const;
    bool owns(const VpnManagerRef& profile, std::int64_t epoch) const;
    void beginOtherTeardown()
    {
        ++otherTeardownDepth_;
        ++otherTeardownsBegun_;
    }
    // A teardown other than a Stop is running, or one began after `begun` was read.
    bool otherTeardownSince(std::int64_t begun) const { return otherTeardownDepth_ >= 1 || otherTeardownsBegun_ != begun; }
    VpnStatus statusOf(const VpnManagerRef& profile) const;

    Environment env_;
    VpnManagerRef manager_;
    bool isConnecting_ = false;
    bool teardownRequested_ = false;
    Slot applySettingsInFlight_;
    std::int64_t teardownDepth_ = 0;
    std::int64_t startEpoch_ = 0;
    // The teardowns that are not a Stop (removal, disarm, invalidation): a connect waits for a
    // Stop, never for one of these.
    std::int64_t otherTeardownDepth_ = 0;
    std::int64_t otherTeardownsBegun_ = 0;
    Slot putInFlight_;
};

} // namespace halvo
