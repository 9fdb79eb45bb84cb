/*
 * Drives the one installed VPN profile and the extension's cached configuration through connect,
 * settings changes, start, stop, sign-out and launch clean-up. The state shared by these
 * coroutines is the cached profile in manager_, two slots for work in flight, a teardown depth and
 * a start epoch; as other steps can run at each co_await, the code checks this state again after
 * waiting. A connect saves the profile with on-demand off, hands the configuration to the
 * extension, starts, watches the session and only then arms on-demand. Teardowns raise the depth
 * and the epoch first, wait for a settings save in flight, then disarm. An on-demand wish that
 * cannot be armed yet, and a revoke that did not land, are recorded in the container for a later
 * launch.
 */
#include "services/vpn/vpn_core.h"

#include "services/vpn/smart_routing.h"
#include "services/vpn/vpn_log.h"
#include "shared/halvo_log.h"
#include "shared/tunnel_control.h"
#include "store/cancellation.h"

#include <chrono>

namespace halvo {

namespace {

using namespace std::chrono_literals;
// The poll counts below are multiples of this: 20 polls are about 2 s, 30 about 3 s, 50 about 5 s
// and 300 about 30 s.
constexpr auto pollInterval = 100ms;

using VpnLog::flag;
using VpnLog::text;
void note(const QString& line)
{
    HalvoLog::notice(VpnLog::category(), line);
}
void fault(const QString& line)
{
    HalvoLog::error(VpnLog::category(), line);
}
QString modeName(AutoConnectMode mode)
{
    return VpnLog::caseName(mode);
}

// `disconnecting` is in neither this group nor isDown, so a session on its way down fails both
// tests and callers have to treat it on its own.
bool isUp(VpnStatus status)
{
    return status == VpnStatus::connecting || status == VpnStatus::connected || status == VpnStatus::reasserting;
}

bool isDown(VpnStatus status)
{
    return status == VpnStatus::invalid || status == VpnStatus::disconnected;
}

// The profile counts as having a tunnel protocol when it names a provider bundle; without one
// there is no provider configuration to edit or start.
bool hasProviderProtocol(const VpnManagerRef& profile)
{
    return !profile->profile.providerBundleIdentifier.isEmpty();
}

} // namespace

VPNCore::VPNCore(Environment environment) : env_(std::move(environment))
{
}

// The Kill Switch outranks the mode: with it on and the mode `off` the result is still one rule
// for any interface. With it off, `onUntrustedWifi` gives one Wi-Fi rule and `off` an empty list,
// which the connect reads as nothing to arm.
std::vector<VpnProfile::OnDemandRule> VPNCore::onDemandRules(AutoConnectMode autoConnect, bool killSwitch)
{
    if (killSwitch || autoConnect == AutoConnectMode::onLaunch)
        return {{VpnProfile::Interface::any}};
    if (autoConnect == AutoConnectMode::onUntrustedWifi)
        return {{VpnProfile::Interface::wifi}};
    return {};
}

// A missing account stays empty instead of being hashed, and readExtensionState then skips the
// comparison of accounts.
std::optional<QByteArray> VPNCore::accountHashOf(const std::optional<QString>& accountId)
{
    if (!accountId)
        return std::nullopt;
    return TunnelControl::accountHash(accountId);
}

VpnStatus VPNCore::statusOf(const VpnManagerRef& profile) const
{
    return env_.connection.status(profile);
}

// Only logs; the caller decides whether the failure goes further. The pointer must not be null,
// since it is rethrown here to find its type.
void VPNCore::logFailure(const std::exception_ptr& error, const QString& step) const
{
    try {
        std::rethrow_exception(error);
    } catch (const VpnError& e) {
        if (e.kind() == VpnError::Case::vpn)
            fault(text("vpn: %1 failed — NEVPNError %2: %3").arg(step).arg(e.code()).arg(e.description()));
        else
            fault(text("vpn: %1 failed — %2 %3: %4").arg(step, e.domain()).arg(e.code()).arg(e.description()));
    } catch (const std::exception& e) {
        fault(text("vpn: %1 failed — %2 %3: %4").arg(step, text("error")).arg(0).arg(text(e.what())));
    } catch (...) {
        fault(text("vpn: %1 failed — %2 %3: %4").arg(step, text("error")).arg(0).arg(text("unknown")));
    }
}

// Waits until the slot is empty or its task is done. The awaited failure is swallowed because it
// belongs to the caller that started the task. The slot is taken by reference and has to outlive
// the wait, which the members passed here do as long as the core does.
QCoro::Task<void> VPNCore::drain(Slot& slot, QString line)
{
    while (slot.task) {
        const SharedTask<void> awaited = *slot.task;
        note(line);
        try {
            co_await awaited.value();
        } catch (...) {
        }
        // If the slot still holds the task just awaited, its owner has not released it yet, and
        // looping would await a finished task again. If task B has replaced task A meanwhile, the
        // loop goes on and waits for B too. This also lets revokeConfig pass while a connect keeps
        // its finished put in the slot during the start watch.
        if (!slot.task || *slot.task == awaited)
            break;
    }
}

// Answers from the cache when it can, otherwise with the first profile that carries this
// application's bundle identifier. A null result means nothing is installed; it is not cached, so
// the next call asks the service again.
QCoro::Task<VpnManagerRef> VPNCore::loadInstalledManager()
{
    // Copies: QCoro's promise moves from a non-const lvalue, which would empty the member.
    if (manager_)
        co_return VpnManagerRef(manager_);
    const auto all = co_await env_.preferences.loadAll();
    for (const auto& candidate : all) {
        if (candidate->profile.providerBundleIdentifier == TunnelExtensionConstants::bundleIdentifier()) {
            // A profile cached meanwhile wins: its identity is what the guards compare.
            if (!manager_)
                manager_ = candidate;
            co_return VpnManagerRef(manager_);
        }
    }
    co_return VpnManagerRef();
}

// A new profile is not put in manager_ here. connectSteps caches it after the save succeeded, so
// the cache does not hold a profile the service has not stored.
QCoro::Task<VpnManagerRef> VPNCore::loadOrCreateManager()
{
    VpnManagerRef installed = co_await loadInstalledManager();
    if (installed)
        co_return installed;
    co_return std::make_shared<VpnManager>();
}

// Sorts the extension's answer by who may use its configuration. A failed read gives `unknown`
// instead of an exception, so callers can keep things as they are. For example, a configuration
// put by this user under account A, asked for with the hash of account B, is `foreign`.
QCoro::Task<ExtensionHold> VPNCore::readExtensionState(std::optional<QByteArray> ours, QString step)
{
    TunnelControl::State state;
    try {
        state = co_await env_.control.state();
    } catch (...) {
        fault(text("vpn: the extension's state could not be read (%1) — %2 (T-MAC-26h)")
                  .arg(step, describeControlFailure(std::current_exception())));
        co_return ExtensionHold::unknown;
    }
    if (!state.held)
        co_return ExtensionHold::empty;
    if (!state.putByCaller)
        co_return ExtensionHold::foreign;
    // Tested before the account: a configuration that is still to be revoked must not count as
    // startable, even if its account hash matches.
    if (AppGroup::isTunnelConfigRevokeOwed(env_.container))
        co_return ExtensionHold::revokeOwed;
    // With no account to compare, it is enough that this user put the configuration.
    if (!ours)
        co_return ExtensionHold::ours;
    // The configuration names no account, so it cannot be shown to belong to the one asked for.
    if (!state.account)
        co_return ExtensionHold::foreign;
    co_return *state.account == *ours ? ExtensionHold::ours : ExtensionHold::foreign;
}

// True needs two answers that agree: the state says another user's configuration is held, and the
// revoke replies that it was kept. The caller then leaves the profile alone. In the other cases,
// an unreadable state among them, the caller goes on with its normal teardown.
QCoro::Task<bool> VPNCore::leaveAnotherUsersProfile(QString step)
{
    TunnelControl::State state;
    try {
        state = co_await env_.control.state();
    } catch (...) {
        co_return false;
    }
    if (!state.held || state.putByCaller)
        co_return false;
    // The holder may have changed since the state was read, so the revoke's own reply decides.
    const auto reply = co_await revokeConfig(step);
    if (reply != TunnelControl::RevokeReply::keptAnotherUsers)
        co_return false;
    note(text("vpn: the extension's config is another local user's, so this computer's one profile is theirs too — left "
              "installed, armed and running as it is; nothing of this user's is left to start (%1) (T-MAC-26hb)")
             .arg(step));
    co_return true;
}

// A revoke that fails does not throw: it is recorded as owed and the result is empty. While the
// record stands, readExtensionState reports this user's configuration as `revokeOwed`, and the
// next launch sends the revoke again.
QCoro::Task<std::optional<TunnelControl::RevokeReply>> VPNCore::revokeConfig(QString step)
{
    // A put that landed after the revoke would leave the configuration in the extension, so the
    // put has to finish first.
    co_await drain(putInFlight_, text("vpn: config revoke waiting on the config put in flight (T-MAC-26h)"));
    std::optional<TunnelControl::RevokeReply> reply;
    std::exception_ptr failure;
    try {
        reply = co_await env_.control.revoke();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!reply) {
        fault(text("vpn: config revoke — not confirmed (%1); owed, the next launch sends it again (%2) (T-MAC-26h)")
                  .arg(describeControlFailure(failure), step));
        if (!AppGroup::setTunnelConfigRevokeOwed(true, env_.container))
            fault(text("vpn: config revoke — the debt could not be recorded either; the next Connect replaces the config (%1) "
                       "(T-MAC-26h)")
                      .arg(step));
        co_return std::nullopt;
    }
    switch (*reply) {
    case TunnelControl::RevokeReply::removed:
        note(text("vpn: config revoke confirmed — the extension discarded this user's config (%1) (T-MAC-26h)").arg(step));
        break;
    case TunnelControl::RevokeReply::nothingToRemove:
        note(text("vpn: config revoke confirmed — the extension held no config (%1) (T-MAC-26h)").arg(step));
        break;
    default:
        note(
            text("vpn: config revoke confirmed — the extension's config is another local user's, kept (%1) (T-MAC-26h)").arg(step));
        break;
    }
    // Each confirmed reply settles the debt, `keptAnotherUsers` too, since then the extension
    // holds nothing of this user's to discard.
    if (AppGroup::isTunnelConfigRevokeOwed(env_.container) && !AppGroup::setTunnelConfigRevokeOwed(false, env_.container))
        fault(text("vpn: config revoke — the owed record could not be cleared; the next launch sends the revoke again (%1) "
                   "(T-MAC-26h)")
                  .arg(step));
    co_return reply;
}

// A merge that is refused does not stop the connect: the configuration goes on unchanged and all
// traffic takes the tunnel. Errors of other types pass through to the caller.
SingBoxConfig VPNCore::mergeSmartRouting(const SingBoxConfig& config, const std::vector<LocalRuleSetFile>& ruleSets,
                                         const QString& step) const
{
    if (ruleSets.empty())
        return config;
    try {
        SingBoxConfig merged{SmartRouting::merge(config.raw, ruleSets, SingBoxConfigStrip::cacheFileURL())};
        note(text("vpn: %1 — Smart routing merged, %2 list(s)").arg(step).arg(ruleSets.size()));
        return merged;
    } catch (const SingBoxConfigMergeError& error) {
        fault(text("vpn: %1 — Smart merge refused (%2); full tunnel").arg(step, text(error.what())));
        return config;
    }
}

// Callers run this before they save includeAllNetworks. If the extension does not confirm, the
// exception ends their work and the saved profile keeps its earlier setting. An extension without
// a configuration is no failure, as there is nothing to set yet.
QCoro::Task<void> VPNCore::setExtensionKillSwitchOn(QString step)
{
    TunnelControl::KillSwitchReply reply;
    try {
        reply = co_await env_.control.setKillSwitch(true);
    } catch (...) {
        fault(text("vpn: Kill Switch on — the extension did not confirm (%1); includeAllNetworks not saved (%2) (T-MAC-26h)")
                  .arg(describeControlFailure(std::current_exception()), step));
        throw;
    }
    note(text("vpn: Kill Switch on — the extension's config %1 (%2) (T-MAC-26h)")
             .arg(reply == TunnelControl::KillSwitchReply::set ? text("follows it") : text("is not there, nothing to set"), step));
}

// A failure is logged and passed on, so the connect ends before it starts the session.
QCoro::Task<void> VPNCore::putConfig(QByteArray config, bool killSwitch, QByteArray account)
{
    note(text("vpn: config put — begin (%1 bytes) (T-MAC-26h)").arg(config.size()));
    try {
        co_await env_.control.put(config, killSwitch, account);
    } catch (...) {
        fault(text("vpn: config put — not cached (%1); nothing started (T-MAC-26h)")
                  .arg(describeControlFailure(std::current_exception())));
        throw;
    }
    note(text("vpn: config put — the extension cached this Connect's config (T-MAC-26h)"));
    // The new configuration has taken the place of the one a revoke was owed for. If the record
    // stayed, the next launch would revoke this Connect's configuration.
    if (AppGroup::isTunnelConfigRevokeOwed(env_.container) && !AppGroup::setTunnelConfigRevokeOwed(false, env_.container))
        fault(text("vpn: a revoke owed from earlier could not be cleared; the next launch sends it, which takes this Connect's "
                   "config too (T-MAC-26h)"));
}

// Tells a watch whether the session is still the one it was started for. Stops, removals, disarms,
// recoveries and later starts raise the epoch: a watch begun at epoch 4 stands down once the
// counter reads 5. The profile must also still be the cached object, compared by identity.
bool VPNCore::owns(const VpnManagerRef& profile, std::int64_t epoch) const
{
    return !teardownRequested_ && startEpoch_ == epoch && manager_ && manager_ == profile;
}

// Turns a cancelled sleep into false, so polling loops can end quietly; other errors pass through.
QCoro::Task<bool> VPNCore::sleepPoll(std::stop_token token)
{
    try {
        co_await env_.clock.sleep(pollInterval, token);
    } catch (const CancellationError&) {
        co_return false;
    }
    co_return true;
}

// Reports a failed save in the result instead of throwing. When `gone` is set, `failure` is set as
// well, so callers have to look at `gone` first and load the profile again. They pass mayRedo as
// true on the first pass only, which limits the repeat to one.
QCoro::Task<VPNCore::Saved> VPNCore::saveProfile(VpnManagerRef profile, QString step, bool mayRedo)
{
    Saved saved;
    try {
        co_await env_.preferences.save(profile);
    } catch (...) {
        saved.failure = std::current_exception();
    }
    if (!saved.failure)
        co_return saved;
    // A profile that was just created is not in manager_ yet, so its failed save is an ordinary
    // failure: there is no stale cache entry to drop.
    if (mayRedo && isGone(saved.failure) && manager_ && manager_ == profile) {
        // Another user removed it, or the service lost its state: the cache must not pin it.
        manager_.reset();
        saved.gone = true;
        note(text("vpn: %1 — the service no longer holds the cached profile (NEVPNError 6); loading the installed one again")
                 .arg(step));
        co_return saved;
    }
    logFailure(saved.failure, step);
    co_return saved;
}

// Picks out the one error that means the service does not know the profile; other codes and other
// exception types give false.
bool VPNCore::isGone(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VpnError& e) {
        return e.kind() == VpnError::Case::vpn
            && e.code() == static_cast<std::int64_t>(VpnService::ErrorCode::configurationUnknown);
    } catch (...) {
    }
    return false;
}

// Connect.

QCoro::Task<void> VPNCore::connect(SingBoxConfig config, bool killSwitch, AutoConnectMode autoConnect,
                                   std::vector<LocalRuleSetFile> ruleSets, std::optional<QString> accountId, std::stop_token token)
{
    // The second caller returns without an error and without waiting, so a normal return from
    // connect does not prove that this call started the tunnel.
    if (isConnecting_) {
        note(text("vpn: connect skipped — call already in progress (F-2 guard)"));
        co_return;
    }
    if (teardownDepth_ >= 1) {
        // A Stop tapped just before is still saving the profile: the connect waits for it (as
        // for a stop still landing), or the tap would be lost while it reports success. Any
        // other teardown (a sign-out, a deletion, a suspension, a reset) ends the connect: the
        // tunnel must not come back up with the record it took down.
        const std::int64_t begun = otherTeardownsBegun_;
        // Only a Stop is worth waiting for. The wait lasts up to 50 polls, about 5 s, and ends
        // early when a teardown of another kind begins.
        if (otherTeardownDepth_ == 0) {
            note(text("vpn: connect — waiting for the stop in progress to end (T-CFG-47)"));
            for (int polls = 0; teardownDepth_ >= 1 && !otherTeardownSince(begun) && polls < 50; ++polls) {
                // A cancelled Connect ends here without an error, before it has changed anything.
                if (!co_await sleepPoll(token))
                    co_return;
            }
        }
        // Either the teardown outlasted the wait or one of another kind began. That second case
        // counts even if it has ended again by now, because its work must not be undone.
        if (teardownDepth_ >= 1 || otherTeardownSince(begun)) {
            note(text("vpn: connect skipped — teardown in progress (T-CFG-47)"));
            co_return;
        }
        // Another Connect may have been waiting for the same Stop and gone first, so the guard is
        // repeated after the wait.
        if (isConnecting_) {
            note(text("vpn: connect skipped — call already in progress (F-2 guard)"));
            co_return;
        }
    }
    // No suspension lies between the last guard and this line, so two calls on the same thread
    // cannot both get past it. The request of an earlier teardown is cleared, as it was meant for
    // an earlier connect.
    isConnecting_ = true;
    teardownRequested_ = false;
    std::exception_ptr failure;
    try {
        co_await connectSteps(std::move(config), killSwitch, autoConnect, std::move(ruleSets), std::move(accountId), token);
    } catch (...) {
        // Kept until the flag is cleared; a flag left set would make later connects and settings
        // changes skip.
        failure = std::current_exception();
    }
    isConnecting_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

// The order of the steps carries the guarantees: the extension learns of the Kill Switch before
// the profile enforces it, the profile is saved before the put, the put is confirmed before the
// start, and on-demand is armed after the session has held. After the long waits
// teardownRequested_ and manager_ are checked again.
QCoro::Task<void> VPNCore::connectSteps(SingBoxConfig config, bool killSwitch, AutoConnectMode autoConnect,
                                        std::vector<LocalRuleSetFile> ruleSets, std::optional<QString> accountId,
                                        std::stop_token token)
{
    // A settings save still running works on the same profile object, and its late write could
    // undo the fields set below.
    co_await drain(applySettingsInFlight_, text("vpn: connect waiting on in-flight applySettings (T-CFG-33)"));
    note(text("vpn: connect — config %1 bytes, killSwitch=%2, autoConnect=%3")
             .arg(config.raw.size())
             .arg(flag(killSwitch), modeName(autoConnect)));

    const SystemExtensionActivationResult activation = co_await env_.activate();
    if (activation == SystemExtensionActivationResult::completed)
        note(text("vpn: sysext active — proceeding to NE profile load"));
    else if (activation == SystemExtensionActivationResult::willCompleteAfterReboot)
        note(text("vpn: sysext will activate after reboot — proceeding to NE profile load"));
    else {
        note(text(
            "vpn: sysext awaiting user approval — aborting this connect (retry after allowing halvo-tunnel.service to start)"));
        // Thrown before the extension or the profile is touched, so a retry after the approval
        // starts from the same state.
        throw SystemExtensionActivationError(SystemExtensionActivationError::Case::awaitingApproval);
    }

    if (killSwitch)
        co_await setExtensionKillSwitchOn(text("connect"));

    VpnManagerRef profile;
    std::optional<SingBoxConfig> merged;
    // The put and the later arming check use this same value, so the configuration stored below is
    // recognised as this account's when on-demand is armed.
    const QByteArray account = TunnelControl::accountHash(accountId.value_or(QString()));
    // Runs at most twice. If the cached profile turns out to be gone at the save, the second pass
    // loads or creates another one; a failure there is final.
    for (bool redone = false;; redone = true) {
        profile = co_await loadOrCreateManager();
        // A stop still landing (a Stop tapped just before): the start waits for its end, so the
        // start's watch does not take the stop's "disconnected" for its own.
        for (int polls = 0; statusOf(profile) == VpnStatus::disconnecting && polls < 50; ++polls) {
            if (polls == 0)
                note(text("vpn: connect — waiting for the stop in progress to land"));
            if (!co_await sleepPoll(token))
                co_return;
        }
        // Read again after the wait. A session still `disconnecting` after about 5 s is not up, so
        // the connect goes on with it.
        const VpnStatus current = statusOf(profile);
        if (isUp(current)) {
            note(text("vpn: connect skipped — tunnel already at status %1 (F-2 guard)").arg(static_cast<qint64>(current)));
            co_return;
        }
        // Done once and kept for a second pass, and done after the status check so that a skipped
        // connect does no merging.
        if (!merged)
            merged = mergeSmartRouting(config, ruleSets, text("connect"));

        // The fields are written on each pass, because the second one may work on a different
        // profile object. providerConfiguration stays empty, since the configuration travels in
        // the put and not in the saved profile.
        VpnProfile& p = profile->profile;
        p.providerBundleIdentifier = TunnelExtensionConstants::bundleIdentifier();
        p.serverAddress = TunnelExtensionConstants::configurationName;
        p.providerConfiguration = QJsonObject();
        p.includeAllNetworks = killSwitch;
        p.excludeLocalNetworks = false;
        p.localizedDescription = TunnelExtensionConstants::providerName;
        p.enabled = true;
        // The rules are saved but switched off. Armed now, they could raise the tunnel before the
        // extension has the new configuration.
        p.onDemandEnabled = false;
        p.onDemandRules = onDemandRules(autoConnect, killSwitch);
        note(text("vpn: saveToPreferences — begin"));
        const Saved saved = co_await saveProfile(profile, text("saveToPreferences"), !redone);
        // Tested before `failure`, which is set in this case too.
        if (saved.gone)
            continue;
        if (saved.failure)
            std::rethrow_exception(saved.failure);
        break;
    }
    note(text("vpn: saveToPreferences — OK"));
    // Records the wish before the start, so a launch after an early exit can still arm it. With
    // the Kill Switch off and the mode `off` there are no rules, and an older wish is cleared.
    AppGroup::setOnDemandRearmPending(!profile->profile.onDemandRules.empty(), env_.container);
    manager_ = profile;
    note(text("vpn: loadFromPreferences — begin"));
    try {
        // Brings in what the service really holds. Another writer may have changed it, and the
        // includeAllNetworks test below relies on the value read here.
        co_await env_.preferences.load(profile);
    } catch (...) {
        logFailure(std::current_exception(), text("loadFromPreferences"));
        throw;
    }
    note(text("vpn: loadFromPreferences — OK"));
    note(text("vpn: profile exclusions — includeAllNetworks=%1, excludeLocalNetworks=%2, excludeAPNs=%3, "
              "excludeCellularServices=%4, excludeDeviceCommunication=%5")
             .arg(flag(profile->profile.includeAllNetworks), flag(profile->profile.excludeLocalNetworks), flag(false), flag(false),
                  text("unavailable")));

    // A teardown may have cleared the on-demand wish before the lines above recorded it again, so
    // it is dropped here once more. Nothing has been put yet, so the extension needs no clean-up.
    if (teardownRequested_ || manager_ != profile) {
        AppGroup::setOnDemandRearmPending(false, env_.container);
        note(text("vpn: config put skipped — teardown requested or profile changed mid-connect, the held on-demand intent dropped "
                  "(F1 guard, T-MAC-26c)"));
        co_return;
    }

    // The put has to match what the profile enforces. If the caller asked for the Kill Switch off
    // but includeAllNetworks was read back as true, the put says on.
    const bool putKillSwitch = killSwitch || profile->profile.includeAllNetworks;
    if (!killSwitch && profile->profile.includeAllNetworks)
        note(text("vpn: config put — the profile read back enforces includeAllNetworks (another writer), so the put says Kill "
                  "Switch on (T-MAC-26h)"));

    // The task goes in the slot so that revokeConfig can wait for it; a teardown during the put
    // then sends its revoke after the configuration has arrived.
    const SharedTask<void> put(putConfig(merged->raw, putKillSwitch, account));
    putInFlight_.task = put;
    // Releases the slot only while it still holds this put, so a newer task would not be lost.
    // Each way out from here on has to call it.
    const auto releasePut = [this, put] {
        if (putInFlight_.task && *putInFlight_.task == put)
            putInFlight_.task.reset();
    };
    try {
        co_await put.value();
    } catch (...) {
        releasePut();
        throw;
    }

    // The put may have taken many seconds, so the guard is repeated right before the start. The
    // configuration just put is not revoked here: that is left to the teardowns that send a
    // revoke.
    if (teardownRequested_ || manager_ != profile) {
        AppGroup::setOnDemandRearmPending(false, env_.container);
        note(text("vpn: startVPNTunnel skipped — teardown requested or profile changed mid-connect (F1 guard)"));
        releasePut();
        co_return;
    }

    note(text("vpn: startVPNTunnel — begin"));
    try {
        co_await env_.connection.start(profile);
    } catch (...) {
        logFailure(std::current_exception(), text("startVPNTunnel"));
        releasePut();
        throw;
    }
    note(text("vpn: startVPNTunnel — OK (tunnel handoff to extension)"));
    // The watches below are tied to this new number. A Stop that came while the start was awaited
    // raised the epoch too early to show here, but it also set teardownRequested_, which owns
    // tests as well.
    ++startEpoch_;
    const bool hasRules = !profile->profile.onDemandRules.empty();

    // Failures are held back so that the put slot is released however the watch ends.
    std::exception_ptr failure;
    try {
        const StartWatchResult watched = co_await watchStart(profile, startEpoch_, false, token);
        switch (watched) {
        case StartWatchResult::heldConnected:
            // The flag can be set between the watch's last check and this one, so it is read again
            // before anything is armed.
            if (teardownRequested_) {
                note(text(
                    "vpn: on-demand not armed — a Stop or a sign-out arrived after the start, the intent dropped (T-MAC-26c)"));
            } else if (teardownDepth_ >= 1) {
                note(text(
                    "vpn: on-demand held — another profile step is running, the intent is kept for the next launch (T-MAC-26b)"));
            } else if (co_await armHeldOnDemand(profile, account, text("connect"))) {
                // Once on-demand is armed the session must hold for another 30 polls, about 3 s.
                // Here only `leftConnected` is a failure; a watch that stood down leaves the
                // session to the step that took over.
                if (co_await watchStart(profile, startEpoch_, true, token) == StartWatchResult::leftConnected) {
                    fault(text("vpn: own start — the session left connected with no stop from this app after on-demand was armed; "
                               "disarmed and brought down, so the computer is not held offline (T-MAC-26g)"));
                    co_await recoverOwnStart(profile, text("left connected after arming"), token);
                    throw MacOSOwnStartError(MacOSOwnStartError::Case::leftConnected);
                }
            }
            break;
        case StartWatchResult::leftConnected:
            fault(text("vpn: own start — the session left connected with no stop from this app before on-demand was armed; brought "
                       "down, so the computer is not held offline, the intent dropped (T-MAC-26g)"));
            // On-demand is still off at this point, so the recovery saves nothing and only brings
            // the session down.
            co_await recoverOwnStart(profile, text("left connected before arming"), token);
            throw MacOSOwnStartError(MacOSOwnStartError::Case::leftConnected);
        case StartWatchResult::notUpInTime: {
            AppGroup::setOnDemandRearmPending(false, env_.container);
            const VpnStatus status = statusOf(profile);
            // Three cases: with the Kill Switch on, the session is brought down whatever its
            // status. With it off, a session already down needs nothing more, and one that still
            // reads `connecting`, for example, is brought down too.
            if (killSwitch) {
                fault(text("vpn: own start — the session did not reach connected in time under the Kill Switch; brought down, so "
                           "the computer is not held offline, the intent dropped (T-MAC-26g)"));
            } else if (isDown(status)) {
                note(text("vpn: own start — the session did not reach connected in time and is down; on-demand not armed, the "
                          "intent dropped (T-MAC-26g)"));
                // Ends the connect without an exception; the caller learns of the failed start
                // from the status stream, not from an error.
                break;
            } else {
                fault(text("vpn: own start — the session did not reach connected in time and is still not down (status %1); "
                           "brought down, so it does not sit in Starting, the intent dropped (T-MAC-26hb)")
                          .arg(static_cast<qint64>(status)));
            }
            co_await recoverOwnStart(profile, text("start not up"), token);
            throw MacOSOwnStartError(MacOSOwnStartError::Case::notConnected);
        }
        case StartWatchResult::stoodDown:
            if (teardownRequested_)
                note(text("vpn: on-demand not armed — a Stop or a sign-out arrived while the start was watched, the intent dropped "
                          "(T-MAC-26g)"));
            else if (hasRules)
                note(text("vpn: on-demand held — the start's watch stood down (another profile step, a cancelled Connect); the "
                          "intent is kept (T-MAC-26g)"));
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    releasePut();
    if (failure)
        std::rethrow_exception(failure);
}

// Start watch, recovery and arming.

QCoro::Task<StartWatchResult> VPNCore::watchStart(VpnManagerRef profile, std::int64_t epoch, bool holdOnly, std::stop_token token)
{
    // First phase, skipped with holdOnly: wait for the session to come up. Ownership is tested
    // before the status on each pass, so that the effect of this application's own stop is not
    // reported as a failed start.
    if (!holdOnly) {
        bool seenActive = false;
        int polls = 0;
        bool reached = false;
        while (!reached) {
            if (!owns(profile, epoch))
                co_return StartWatchResult::stoodDown;
            const VpnStatus status = statusOf(profile);
            if (status == VpnStatus::connected || status == VpnStatus::reasserting) {
                reached = true;
                break;
            }
            // Right after the start the status may still read `disconnected`, which proves
            // nothing. Only a down status after an active one counts: disconnected, connecting,
            // disconnected ends at the third reading instead of after the full time.
            if (status == VpnStatus::connecting || status == VpnStatus::disconnecting)
                seenActive = true;
            else if (seenActive)
                co_return StartWatchResult::notUpInTime;
            if (!co_await sleepPoll(token))
                co_return StartWatchResult::stoodDown;
            // 300 polls of 100 ms allow about 30 s for the session to come up.
            if (++polls >= 300)
                co_return StartWatchResult::notUpInTime;
        }
    }
    // Second phase: each pass sleeps first and then looks, and 30 good readings in a row, about 3
    // s, count as held. `reasserting` is accepted as connected; one reading of another status ends
    // the watch.
    for (int held = 0;;) {
        if (!co_await sleepPoll(token))
            co_return StartWatchResult::stoodDown;
        if (!owns(profile, epoch))
            co_return StartWatchResult::stoodDown;
        const VpnStatus status = statusOf(profile);
        if (status != VpnStatus::connected && status != VpnStatus::reasserting)
            co_return StartWatchResult::leftConnected;
        if (++held >= 30)
            co_return StartWatchResult::heldConnected;
    }
}

// Brings a failed start down in four steps: disarm, start, wait for the session to leave its down
// state, stop. Its callers throw their own error afterwards. Failed saves and starts are logged
// and do not keep the stop from being sent.
QCoro::Task<void> VPNCore::recoverOwnStart(VpnManagerRef profile, QString step, std::stop_token token)
{
    AppGroup::setOnDemandRearmPending(false, env_.container);
    // Watches and arming steps tied to the old number give way.
    ++startEpoch_;
    // Saved as off before the stop, since an armed rule could raise the session again. No repeat
    // is allowed: a profile the service no longer knows is just logged here.
    if (profile->profile.onDemandEnabled) {
        profile->profile.onDemandEnabled = false;
        co_await saveProfile(profile, text("recoverOwnStart.saveToPreferences"), false);
    }
    bool started = true;
    try {
        co_await env_.connection.start(profile);
    } catch (...) {
        logFailure(std::current_exception(), text("recoverOwnStart.startVPNTunnel"));
        started = false;
    }
    if (started) {
        // Gives the start up to 20 polls, about 2 s, to show in the status. Without this wait the
        // check after the stop could take the old `disconnected` for the result.
        for (int i = 0; i < 20 && isDown(statusOf(profile)); ++i) {
            // A cancelled caller only cuts the wait short; the stop below is still sent.
            if (!co_await sleepPoll(token))
                break;
        }
    }
    env_.connection.stop(profile);
    const QString landed = text("vpn: own start brought down by this app, a start then a stop — %1 (T-MAC-26h)").arg(step);
    for (int i = 0; i < 50; ++i) {
        if (isDown(statusOf(profile))) {
            note(landed);
            co_return;
        }
        if (!co_await sleepPoll(token))
            break;
    }
    // Read once more, because the session may have landed during the last sleep or the loop may
    // have been cut short.
    if (isDown(statusOf(profile)))
        note(landed);
    else
        fault(text("vpn: own start — a start then a stop sent, the session did not report disconnected in time — %1 (T-MAC-26h)")
                  .arg(step));
}

// Sets the flag on the profile and takes it back if the save fails; otherwise a later save for
// another reason would arm on-demand by accident. The local copy keeps hold of the same profile if
// manager_ changes during the save.
QCoro::Task<void> VPNCore::saveOnDemandArmed()
{
    const VpnManagerRef profile = manager_;
    if (!profile)
        co_return;
    profile->profile.onDemandEnabled = true;
    try {
        co_await env_.preferences.save(profile);
    } catch (...) {
        profile->profile.onDemandEnabled = false;
        throw;
    }
}

// Arms rules an earlier save left switched off. True means the arming save succeeded; in the other
// cases the recorded wish stays as it was, so a later launch can try again.
QCoro::Task<bool> VPNCore::armHeldOnDemand(VpnManagerRef profile, std::optional<QByteArray> ours, QString step)
{
    if (manager_ != profile || profile->profile.onDemandRules.empty() || profile->profile.onDemandEnabled)
        co_return false;
    const std::int64_t epoch0 = startEpoch_;
    const ExtensionHold hold = co_await readExtensionState(ours, step);
    // Asking the extension takes time, and a stop, another start or a new profile meanwhile makes
    // its answer worthless. The epoch read before the question reveals a step that has already
    // ended.
    if (startEpoch_ != epoch0 || teardownRequested_ || manager_ != profile) {
        note(text("vpn: on-demand not armed — another step ran while the extension was asked (%1) (T-MAC-26h)").arg(step));
        co_return false;
    }
    // A settings change does not raise the epoch, so one that armed the profile meanwhile shows
    // only here.
    if (profile->profile.onDemandEnabled)
        co_return false;
    // `unknown` is not enough to arm: rules without a usable configuration would keep raising a
    // tunnel that cannot run.
    if (hold != ExtensionHold::ours) {
        note(
            text("vpn: on-demand held — the extension holds no config this account may arm on (%1); the intent is kept (T-MAC-26h)")
                .arg(step));
        co_return false;
    }
    // The save starts right after the checks with no suspension between, so it works on the
    // profile just tested. It takes the settings slot, which makes teardowns wait for it; their
    // disarming save then comes last and wins.
    const SharedTask<void> arming(saveOnDemandArmed());
    applySettingsInFlight_.task = arming;
    bool armed = true;
    try {
        co_await arming.value();
    } catch (...) {
        logFailure(std::current_exception(), text("armHeldOnDemand.saveToPreferences"));
        fault(text("vpn: on-demand NOT armed — the arming save failed, so Auto-connect and the Kill Switch's always-on rule are "
                   "off for this session; the intent is kept and the next launch arms it (%1) (T-MAC-26c)")
                  .arg(step));
        armed = false;
    }
    if (armed) {
        AppGroup::setOnDemandRearmPending(false, env_.container);
        note(text("vpn: on-demand armed — the extension holds this account's config (%1) (T-MAC-26h)").arg(step));
    }
    // Cleared only if the slot still holds this task, so that a newer one stays visible to those
    // waiting.
    if (applySettingsInFlight_.task && *applySettingsInFlight_.task == arming)
        applySettingsInFlight_.task.reset();
    co_return armed;
}

// Apply settings and start installed.

QCoro::Task<void> VPNCore::applySettings(bool killSwitch, AutoConnectMode autoConnect, bool startFollows,
                                         std::optional<QString> accountId)
{
    // A connect writes the same fields with its own values, so the change is skipped and the
    // caller gets no error.
    if (isConnecting_) {
        note(text("vpn: applySettings skipped — connect in progress"));
        co_return;
    }
    if (teardownDepth_ >= 1) {
        note(text("vpn: applySettings skipped — teardown in progress (T-CFG-35)"));
        co_return;
    }
    co_await drain(applySettingsInFlight_, text("vpn: applySettings waiting on in-flight applySettings (T-CFG-43)"));
    // The conditions are tested again because a teardown or a connect may have begun during the
    // wait.
    if (teardownDepth_ >= 1) {
        note(text("vpn: applySettings skipped — teardown started during drain (T-CFG-43)"));
        co_return;
    }
    if (isConnecting_) {
        note(text("vpn: applySettings skipped — connect started during drain (T-CFG-47)"));
        co_return;
    }
    // The work becomes a shared task in the slot, so that connects, teardowns and further settings
    // changes can wait for it while this caller receives its exception.
    const SharedTask<void> task(performApplySettings(killSwitch, autoConnect, startFollows, std::move(accountId)));
    applySettingsInFlight_.task = task;
    std::exception_ptr failure;
    try {
        co_await task.value();
    } catch (...) {
        failure = std::current_exception();
    }
    if (applySettingsInFlight_.task && *applySettingsInFlight_.task == task)
        applySettingsInFlight_.task.reset();
    if (failure)
        std::rethrow_exception(failure);
}

// Writes the new posture to the installed profile. To switch the Kill Switch on, the extension is
// told first and the profile saved after; to switch it off, the profile is saved first. In both
// directions the profile does not enforce more than the extension was told.
QCoro::Task<void> VPNCore::performApplySettings(bool killSwitch, AutoConnectMode autoConnect, bool startFollows,
                                                std::optional<QString> accountId)
{
    VpnManagerRef profile = co_await loadInstalledManager();
    if (!profile) {
        note(text("vpn: applySettings skipped — no installed profile"));
        co_return;
    }
    // Stays false when the Kill Switch is off and the mode is `off`. The extension's state is not
    // read then, `hold` stays empty, and the profile is saved disarmed.
    const bool reified = killSwitch || autoConnect != AutoConnectMode::off;
    bool wantsAutoConnect = false;
    std::optional<ExtensionHold> hold;
    if (reified) {
        if (killSwitch)
            co_await setExtensionKillSwitchOn(text("applySettings"));
        wantsAutoConnect = autoConnect != AutoConnectMode::off;
        hold = co_await readExtensionState(accountHashOf(accountId), text("applySettings"));
    }
    bool armed = false;
    // One repeat at most, after the service no longer knew the cached profile. The status and the
    // arming decision are worked out afresh, since the reloaded profile may differ.
    for (bool redone = false;; redone = true) {
        // An unreadable extension keeps on-demand as the profile had it before this change.
        const bool startable = hold == ExtensionHold::ours || (hold == ExtensionHold::unknown && profile->profile.onDemandEnabled);
        const VpnStatus status = statusOf(profile);
        if (killSwitch) {
            // Returns before the save: the running session keeps its profile, and the next connect
            // writes the new posture. `disconnecting` counts as active here.
            if (status == VpnStatus::connecting || status == VpnStatus::connected || status == VpnStatus::reasserting
                || status == VpnStatus::disconnecting) {
                note(text("vpn: applySettings — kill switch on with tunnel active; skipping live reify (T-CFG-22), reconnect "
                          "applies gVisor+includeAllNetworks"));
                co_return;
            }
            // With the tunnel down, no start to follow and the mode `off`, there is nothing to
            // prepare, so the profile keeps its old values until a connect writes new ones.
            if (!startFollows && !wantsAutoConnect) {
                note(text("vpn: applySettings — kill switch enabled while tunnel down; not raising (T-CFG-20), takes effect on "
                          "next connect"));
                co_return;
            }
        }
        if (!hasProviderProtocol(profile)) {
            note(text("vpn: applySettings skipped — installed profile has no provider protocol"));
            co_return;
        }
        profile->profile.includeAllNetworks = killSwitch;
        profile->profile.excludeLocalNetworks = false;
        // Needs both a wish and a usable configuration. With the Kill Switch off, the mode
        // `onUntrustedWifi` and an empty extension, the profile is saved disarmed and without
        // rules, and the last line records the wish as pending.
        armed = reified && startable;
        if (armed) {
            profile->profile.onDemandEnabled = true;
            profile->profile.onDemandRules = onDemandRules(autoConnect, killSwitch);
        } else {
            if (reified)
                note(text("vpn: applySettings — on-demand NOT armed: no startable config, a raise would refuse in a loop "
                          "(T-CFG-52); takes effect on the next connect"));
            profile->profile.onDemandEnabled = false;
            profile->profile.onDemandRules.clear();
        }
        if (startFollows) {
            note(text("vpn: applySettings for a start — posture (killSwitch=%1, autoConnect=%2, onDemand=%3, "
                      "includeAllNetworks=%4) (T-CFG-72)")
                     .arg(flag(killSwitch), modeName(autoConnect), flag(armed), flag(killSwitch)));
        }
        note(text("vpn: applySettings saveToPreferences — begin (killSwitch=%1, autoConnect=%2, onDemand=%3)")
                 .arg(flag(killSwitch), modeName(autoConnect), flag(armed)));
        const Saved saved = co_await saveProfile(profile, text("applySettings.saveToPreferences"), !redone);
        // A profile that is gone carries a failure as well, and it is handled by the reload below
        // instead of being thrown.
        if (saved.failure && !saved.gone)
            std::rethrow_exception(saved.failure);
        if (!saved.gone)
            break;
        // saveProfile emptied the cache, so this asks the service.
        profile = co_await loadInstalledManager();
        if (!profile) {
            note(text("vpn: applySettings skipped — no installed profile"));
            co_return;
        }
    }
    note(text("vpn: applySettings saveToPreferences — OK"));
    // Sent after the save, when the profile no longer asks for includeAllNetworks.
    if (!killSwitch)
        co_await setExtensionKillSwitchOffIfTheProfileAgrees(profile, text("applySettings"));
    // Pending exactly when on-demand was wanted but could not be armed; in the other cases that
    // reach this line an older wish is cleared.
    AppGroup::setOnDemandRearmPending(reified && !armed, env_.container);
}

// Another user or program may have saved the profile again, so the extension is told `off` only if
// the profile read back does not enforce includeAllNetworks. Failures are logged and not thrown:
// the settings are saved by then, and the extension just keeps its earlier stack.
QCoro::Task<void> VPNCore::setExtensionKillSwitchOffIfTheProfileAgrees(VpnManagerRef profile, QString step)
{
    // Read back into the profile itself, so that a later save carries what another writer saved.
    try {
        co_await env_.preferences.load(profile);
    } catch (...) {
        logFailure(std::current_exception(), step + text(".killSwitchOff.loadFromPreferences"));
        note(text("vpn: Kill Switch off — not sent, the profile could not be read back; the extension's config may keep the gVisor "
                  "stack (%1) (T-MAC-26h)")
                 .arg(step));
        co_return;
    }
    if (hasProviderProtocol(profile) && profile->profile.includeAllNetworks) {
        note(text("vpn: Kill Switch off — not sent, the profile read back still enforces includeAllNetworks (another writer); the "
                  "extension keeps the gVisor stack (%1) (T-MAC-26h)")
                 .arg(step));
        co_return;
    }
    try {
        const auto reply = co_await env_.control.setKillSwitch(false);
        note(text("vpn: Kill Switch off — the extension's config %1 (%2) (T-MAC-26h)")
                 .arg(reply == TunnelControl::KillSwitchReply::set ? text("follows it") : text("is not there, nothing to set"),
                      step));
    } catch (...) {
        fault(text("vpn: Kill Switch off — the extension did not confirm (%1); its config may keep the gVisor stack until the next "
                   "Connect (%2) (T-MAC-26h)")
                  .arg(describeControlFailure(std::current_exception()), step));
    }
}

// Starts the tunnel with the configuration the extension already holds, without a put, a start
// watch or arming. Refusals are thrown as VPNStartError so that the caller can tell busy, not
// installed and no configuration apart.
QCoro::Task<void> VPNCore::startInstalled(std::optional<QString> accountId)
{
    const QString busy = text("vpn: startInstalled refused — busy (T-EXT-0)");
    if (isConnecting_ || teardownDepth_ >= 1) {
        note(busy);
        throw VPNStartError(VPNStartError::Case::busy);
    }
    VpnManagerRef profile = co_await loadInstalledManager();
    if (!profile) {
        note(text("vpn: startInstalled refused — nothing installed (T-EXT-0)"));
        throw VPNStartError(VPNStartError::Case::notInstalled);
    }
    const ExtensionHold hold = co_await readExtensionState(accountHashOf(accountId), text("startInstalled"));
    // `unknown` is refused as well, since a start with no usable configuration could not run.
    if (hold != ExtensionHold::ours) {
        note(text("vpn: startInstalled refused — no startable config (T-EXT-0)"));
        throw VPNStartError(VPNStartError::Case::noStoredConfig);
    }
    // Both loads above may have suspended, so a connect, a teardown or a replaced profile is
    // looked for once more before the start.
    if (isConnecting_ || teardownDepth_ >= 1 || !manager_ || manager_ != profile) {
        note(busy);
        throw VPNStartError(VPNStartError::Case::busy);
    }
    try {
        co_await env_.connection.start(profile);
    } catch (...) {
        logFailure(std::current_exception(), text("startInstalled.startVPNTunnel"));
        throw;
    }
    note(text("vpn: startInstalled — startVPNTunnel handed off (T-EXT-0)"));
    // Raised after the handoff, so that a watch or an arming step tied to an earlier start gives
    // way.
    ++startEpoch_;
}

// Teardown.

QCoro::Task<void> VPNCore::teardownPrologue()
{
    // The wish is dropped first. A connect under way sees teardownRequested_ at its next guard and
    // drops what it may have recorded since.
    AppGroup::setOnDemandRearmPending(false, env_.container);
    if (isConnecting_)
        teardownRequested_ = true;
    // A settings or arming save that ended after the teardown's own save would switch on-demand
    // back on.
    co_await drain(applySettingsInFlight_, text("vpn: teardown waiting on in-flight applySettings (T-CFG-43)"));
    if (isConnecting_)
        teardownRequested_ = true;
}

// Disarms, then stops. The depth and the epoch go up before the first wait, so a connect or a
// watch notices at once. No revoke is sent: the extension's configuration stays for
// startInstalled.
QCoro::Task<void> VPNCore::disconnect()
{
    ++teardownDepth_;
    ++startEpoch_;
    std::exception_ptr failure;
    try {
        co_await teardownPrologue();
        for (bool redone = false;; redone = true) {
            const VpnManagerRef profile = co_await loadInstalledManager();
            if (!profile)
                break;
            profile->profile.onDemandEnabled = false;
            // Just a profile that is gone is loaded again. After another failure, already logged,
            // the stop is sent all the same, because the user wants the tunnel down.
            if ((co_await saveProfile(profile, text("disconnect.saveToPreferences"), !redone)).gone)
                continue;
            env_.connection.stop(profile);
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A count instead of a flag, because teardowns can overlap; both the normal and the failing
    // path come through here.
    --teardownDepth_;
    if (failure)
        std::rethrow_exception(failure);
}

// Disarms, revokes and removes the profile, unless the extension's configuration is another local
// user's. The revoke comes before the removal, and if it fails the debt is recorded and the
// removal still goes ahead.
QCoro::Task<void> VPNCore::removeProfile()
{
    ++teardownDepth_;
    ++startEpoch_;
    beginOtherTeardown();
    std::exception_ptr failure;
    try {
        co_await teardownPrologue();
        VpnManagerRef profile;
        if (co_await leaveAnotherUsersProfile(text("removeProfile"))) {
            // The profile stays null, which skips the whole removal below; just the cached
            // reference is dropped.
            manager_.reset();
        } else {
            for (bool redone = false;; redone = true) {
                profile = co_await loadInstalledManager();
                if (!profile)
                    break;
                profile->profile.onDemandEnabled = false;
                // A failed disarm does not end the removal, since removing the profile takes its
                // rules along.
                if (!(co_await saveProfile(profile, text("removeProfile.saveToPreferences"), !redone)).gone)
                    break;
            }
        }
        if (profile) {
            co_await revokeConfig(text("removeProfile"));
            // Held in a variable because C++ does not allow co_await inside a catch block, and the
            // fallback has to be awaited.
            std::exception_ptr removal;
            try {
                co_await env_.preferences.remove(profile);
            } catch (...) {
                removal = std::current_exception();
            }
            if (removal) {
                logFailure(removal, text("removeProfile.removeFromPreferences"));
                co_await fallBackAfterFailedRemoval(profile);
            }
            // Dropped after a failed removal too, so that the next step reads from the service
            // what is really installed.
            manager_.reset();
            if (removal)
                std::rethrow_exception(removal);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    --teardownDepth_;
    --otherTeardownDepth_;
    if (failure)
        std::rethrow_exception(failure);
}

// Does what is still possible when the profile cannot be removed: saves it disarmed and without
// the old keys, stops the session and sends the revoke again. The caller has already set on-demand
// off on this object, so this save is a second chance for the disarm.
QCoro::Task<void> VPNCore::fallBackAfterFailedRemoval(VpnManagerRef profile)
{
    if (hasProviderProtocol(profile)) {
        QJsonObject configuration = profile->profile.providerConfiguration;
        configuration.remove(AppGroup::Key::macOSAuthenticated);
        configuration.remove(AppGroup::Key::configGeneration);
        configuration.remove(AppGroup::Key::singBoxConfigJSON);
        profile->profile.providerConfiguration = configuration;
        if (!(co_await saveProfile(profile, text("removeProfile.fallback.saveToPreferences"), false)).failure) {
            note(text(
                "vpn: removeProfile fallback — the profile saved disarmed, without the keys earlier builds saved (T-MAC-26h)"));
        } else {
            fault(text("vpn: SECURITY — profile removal AND the fallback save both failed; the saved profile stays installed and "
                       "may stay armed, and a start runs nothing only once the revoke landed. Recover with Settings → Reset VPN "
                       "profile, or stop halvo-tunnel.service and delete vpn-profile.json from its state folder "
                       "(/var/lib/halvo-tunnel)."));
        }
    } else {
        note(text("vpn: removeProfile fallback — no tunnel protocol on the saved profile, nothing to save"));
    }
    // Stopped whether or not the save worked, and before the second revoke.
    env_.connection.stop(profile);
    note(text("vpn: removeProfile fallback — the session stopped, the profile left installed (T-MAC-26h)"));
    co_await revokeConfig(text("removeProfile.fallback"));
}

QCoro::Task<void> VPNCore::invalidateStoredConfig(std::optional<QString> accountId)
{
    if (isConnecting_) {
        // A suspended account's connect must not go on to put and arm: it gives way at its next
        // guard, and the disarm and revoke below run as usual.
        teardownRequested_ = true;
        note(text("vpn: stored-config invalidation during a connect — the connect gives way, disarming and revoking (R-EDE-17)"));
    }
    note(text("vpn: stored-config invalidation — disarming on-demand first (R-EDE-17)"));
    try {
        co_await disarmOnDemand(false, std::move(accountId));
    } catch (...) {
        // disarmProfile throws on a failed save before it reaches its revoke, so a profile that
        // stays armed keeps a configuration to run.
        fault(text("vpn: stored-config invalidation — disarm failed, stored config KEPT so the profile is never armed without one "
                   "(R-EDE-17)"));
        throw;
    }
    note(text("vpn: stored-config invalidation — disarmed and the revoke sent (owed if it did not land), profile kept installed "
              "(T-MAC-19, T-MAC-26h)"));
}

// Keeps the depth and epoch count around disarmSteps. With onlyIfUnstartable this is the launch
// clean-up, which leaves a startable profile armed; without it the disarm is unconditional and a
// revoke follows.
QCoro::Task<void> VPNCore::disarmOnDemand(bool onlyIfUnstartable, std::optional<QString> accountId)
{
    ++teardownDepth_;
    ++startEpoch_;
    beginOtherTeardown();
    std::exception_ptr failure;
    try {
        co_await disarmSteps(onlyIfUnstartable, std::move(accountId));
    } catch (...) {
        failure = std::current_exception();
    }
    --teardownDepth_;
    --otherTeardownDepth_;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> VPNCore::disarmSteps(bool launch, std::optional<QString> accountId)
{
    // An invalidation gives up the wish for good, while the launch path still needs it to decide
    // about arming.
    if (!launch)
        AppGroup::setOnDemandRearmPending(false, env_.container);
    co_await drain(applySettingsInFlight_, text("vpn: teardown waiting on in-flight applySettings (T-CFG-43)"));
    if (launch) {
        // Sent before the profile is looked at: once the revoke has landed the extension reads as
        // `empty`, not as `revokeOwed`.
        if (AppGroup::isTunnelConfigRevokeOwed(env_.container)) {
            note(text("vpn: a config revoke is owed from an earlier sign-out or lapse — sending it again (T-MAC-26h)"));
            co_await revokeConfig(text("launch, owed"));
        }
    } else if (co_await leaveAnotherUsersProfile(text("invalidation"))) {
        co_return;
    }
    for (bool redone = false;; redone = true) {
        // The second pass passes false for mayRedo, and `redo` then cannot come back, so the loop
        // ends.
        if (co_await disarmProfile(launch, accountId, !redone) != DisarmStep::redo)
            co_return;
    }
}

// Handles one loaded profile. `redo` means the service no longer knew it and nothing was recorded;
// the caller then loads again. Other failed saves throw.
QCoro::Task<VPNCore::DisarmStep> VPNCore::disarmProfile(bool launch, std::optional<QString> accountId, bool mayRedo)
{
    const VpnManagerRef profile = co_await loadInstalledManager();
    if (!profile) {
        note(text("vpn: on-demand disarm — nothing installed (T-CFG-52)"));
        AppGroup::setOnDemandRearmPending(false, env_.container);
        // A configuration can be left in the extension without an installed profile, so the revoke
        // is sent anyway.
        if (!launch)
            co_await revokeConfig(text("invalidation, nothing installed"));
        co_return DisarmStep::done;
    }
    const QString intent = text("vpn: on-demand re-arm intent recorded — disarmed BECAUSE the profile could not start; will re-arm "
                                "once a config can be stored (T-CFG-53)");
    if (launch && hasProviderProtocol(profile)
        && profile->profile.providerConfiguration.contains(AppGroup::Key::singBoxConfigJSON)) {
        // A session that is up or changing is left untouched; the strip waits for a launch that
        // finds the tunnel down.
        if (!isDown(statusOf(profile))) {
            note(text("vpn: launch strip — the profile still carries an earlier build's config bytes, tunnel up; left for the next "
                      "launch (T-MAC-26b)"));
            co_return DisarmStep::done;
        }
        // Read before the flag is overwritten, because the wish to arm again is recorded only for
        // a profile that was armed.
        const bool wasArmed = profile->profile.onDemandEnabled;
        profile->profile.providerConfiguration.remove(AppGroup::Key::singBoxConfigJSON);
        profile->profile.onDemandEnabled = false;
        const Saved saved = co_await saveProfile(profile, text("disarmOnDemand.launchStrip.saveToPreferences"), mayRedo);
        if (saved.gone)
            co_return DisarmStep::redo;
        if (saved.failure) {
            fault(text("vpn: launch strip — the save failed; the saved profile may still carry the config bytes an earlier build "
                       "wrote, the next launch tries again (T-MAC-26)"));
            std::rethrow_exception(saved.failure);
        }
        note(text("vpn: launch strip — config bytes an earlier build saved in the VPN profile removed, on-demand off until the "
                  "next Connect (T-MAC-26)"));
        if (wasArmed) {
            AppGroup::setOnDemandRearmPending(true, env_.container);
            note(intent);
        }
        co_return DisarmStep::done;
    }
    // The quiet case: an invalidation still has to revoke, and a launch may arm a wish left
    // pending by an earlier run.
    if (!profile->profile.onDemandEnabled) {
        note(text("vpn: on-demand disarm — already off (T-CFG-52)"));
        if (!launch)
            co_await revokeConfig(text("invalidation, already off"));
        else if (AppGroup::isOnDemandRearmPending(env_.container))
            co_await armHeldOnDemand(profile, accountHashOf(accountId), text("launch"));
        co_return DisarmStep::done;
    }
    bool recordIntent = false;
    if (launch) {
        if (!hasProviderProtocol(profile)) {
            note(text("vpn: on-demand disarm — no provider protocol, leaving as-is (T-CFG-52)"));
            co_return DisarmStep::done;
        }
        // disarmOnDemand has already raised the epoch for this call, so a difference after the
        // wait comes from another step, which now has the say over the profile.
        const std::int64_t epoch = startEpoch_;
        const ExtensionHold hold = co_await readExtensionState(accountHashOf(accountId), text("launch"));
        if (startEpoch_ != epoch || !manager_ || manager_ != profile) {
            note(text("vpn: on-demand disarm — another profile step ran while the extension was asked; left to it (T-MAC-26h)"));
            co_return DisarmStep::done;
        }
        const QString leftArmed = text("vpn: on-demand disarm — the extension holds a config this user did not put, or did not "
                                       "answer (%1); left armed (T-MAC-26h)");
        switch (hold) {
        case ExtensionHold::ours:
            // The profile is armed and can start, so there is no wish left to carry out.
            AppGroup::setOnDemandRearmPending(false, env_.container);
            note(text("vpn: on-demand disarm — profile is startable, left armed (T-CFG-52)"));
            co_return DisarmStep::done;
        case ExtensionHold::foreign: note(leftArmed.arg(text("another user's or account's"))); co_return DisarmStep::done;
        case ExtensionHold::unknown: note(leftArmed.arg(text("no answer"))); co_return DisarmStep::done;
        // The configuration is due to be discarded, so the profile is disarmed and no wish is
        // recorded that could arm it again.
        case ExtensionHold::revokeOwed: {
            profile->profile.onDemandEnabled = false;
            const Saved saved = co_await saveProfile(profile, text("disarmOnDemand.owedRevoke.saveToPreferences"), mayRedo);
            if (saved.gone)
                co_return DisarmStep::redo;
            if (saved.failure)
                std::rethrow_exception(saved.failure);
            note(text("vpn: on-demand disarmed — the extension holds this user's config a revoke is still owed for; no re-arm "
                      "intent (T-MAC-26h)"));
            co_return DisarmStep::done;
        }
        case ExtensionHold::empty:
            note(text("vpn: on-demand disarm — armed profile has no startable config, disarming (T-CFG-52)"));
            // Set for this case alone: the account still wants on-demand and lacks a
            // configuration, so the wish is kept after the disarm is saved.
            recordIntent = true;
            break;
        }
    }
    profile->profile.onDemandEnabled = false;
    const Saved saved = co_await saveProfile(profile, text("disarmOnDemand.saveToPreferences"), mayRedo);
    if (saved.gone)
        co_return DisarmStep::redo;
    if (saved.failure)
        std::rethrow_exception(saved.failure);
    note(text("vpn: on-demand disarmed (T-CFG-52)"));
    if (recordIntent) {
        AppGroup::setOnDemandRearmPending(true, env_.container);
        note(intent);
    } else {
        // Revoked only after the disarm was saved; the other order could leave an armed profile
        // with nothing to run.
        co_await revokeConfig(text("invalidation"));
    }
    co_return DisarmStep::done;
}

// Status.

AsyncStream<VpnStatus> VPNCore::status()
{
    // The consumer gets the stream at once, while feedStatus runs on by itself and fills it. The
    // first value is the current status, or `invalid` if no profile could be loaded.
    auto [stream, continuation] = AsyncStream<VpnStatus>::make();
    feedStatus(this, continuation);
    // A structured binding is not moved implicitly on return, so the move is written out.
    return std::move(stream);
}

// Yields the current status and then follows the service's changes. The core is a plain pointer
// held by the observer as well, so it has to outlive the stream's registration.
QCoro::Task<void> VPNCore::feedStatus(VPNCore* core, AsyncStream<VpnStatus>::Continuation out)
{
    VpnManagerRef profile = core->manager_;
    if (!profile) {
        try {
            profile = co_await core->loadInstalledManager();
        } catch (...) {
        }
    }
    // A consumer that left while the profile was loaded gets no observer.
    if (out.isFinished())
        co_return;
    // From this reading to the registration of the observer there is no suspension, so on this
    // thread no change can slip in between.
    const VpnStatus current = profile ? core->statusOf(profile) : VpnStatus::invalid;
    note(text("vpn: status observer started — current=%1").arg(static_cast<qint64>(current)));
    out.yield(current);
    auto feed = std::make_shared<StatusFeed>();
    const auto stop = core->env_.connection.observe([core, out, feed](const VpnStatusChange& change) {
        feed->waiting.push_back(change);
        // While a delivery is suspended loading the profile, a new change is just queued; a second
        // delivery running beside it could yield out of order.
        if (!feed->loading)
            core->deliverStatus(out, feed);
    });
    // Ties the observer's end to the stream's end.
    out.onTermination(stop);
}

// Works through the queue and passes on the changes that belong to the cached profile. A step may
// empty manager_ at any time, so each pass looks at it again and loads it when needed.
QCoro::Task<void> VPNCore::deliverStatus(AsyncStream<VpnStatus>::Continuation out, std::shared_ptr<StatusFeed> feed)
{
    while (!feed->waiting.empty() && !out.isFinished()) {
        if (!manager_) {
            // Changes that come meanwhile wait behind this one, so they are yielded in order.
            feed->loading = true;
            try {
                co_await loadInstalledManager();
            } catch (...) {
            }
            feed->loading = false;
            if (out.isFinished())
                co_return;
        }
        // Taken from the queue after the load, so the order of arrival is kept while other changes
        // join behind it.
        const VpnStatusChange change = feed->waiting.front();
        feed->waiting.pop_front();
        const VpnManagerRef watched = manager_;
        // Changes of other profiles are dropped, and so are those that come while none is
        // installed.
        if (!watched || watched->profile.id != change.id)
            continue;
        note(text("vpn: status → %1").arg(static_cast<qint64>(change.status)));
        out.yield(change.status);
    }
}

// A failed load and a missing profile both give an empty result, so the caller sees no error and
// has no date to show.
QCoro::Task<std::optional<SecondsDate>> VPNCore::connectedDate()
{
    VpnManagerRef profile;
    try {
        profile = co_await loadInstalledManager();
    } catch (...) {
        co_return std::nullopt;
    }
    if (!profile)
        co_return std::nullopt;
    co_return env_.connection.connectedDate(profile);
}

} // namespace halvo
