// Home's own actions: the connect button, the VPN status, failures, settings changes, location,
// start-up and the review ask.

#include "features/home/home_internal.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "models/tunnel_config_error.h"
#include "platform/app_storage.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/nodes_client.h"
#include "shared/halvo_log.h"
#include "store/overloaded.h"

namespace halvo::home {

namespace {

// Sends no action back, so callers can merge it with their other effects without changing state.
Fx recordFailure(const Dependencies& deps, ConnectFailureReason reason)
{
    auto metrics = deps.get<ConnectionMetricsClient>();
    return Fx::run([metrics, reason](Fx::Send, std::stop_token) -> QCoro::Task<void> { co_await metrics.connectFailed(reason); });
}

bool hasStoredKey(const Dependencies& deps)
{
    // A failing read counts as no key: the sign-in sheet opens. A locked keyring may prompt here.
    try {
        return deps.get<KeychainClient>().getActivationKey().has_value();
    } catch (...) {
        return false;
    }
}

// Lets ButtonFeature move the button first, then acts on the state it landed in. The two checks
// for a start from disconnected may put the button back and return early, so no connect effect
// exists in those cases. For other taps, the final state picks the work: disconnected stops,
// connecting connects, connected only syncs.
Fx buttonTapped(State& state, const Dependencies& deps, const ButtonFeature::Action& action)
{
    // Read before the reducer runs: afterwards the state no longer tells a fresh start from a tap
    // on a running attempt.
    const VPNState previous = state.button.vpnState;
    ButtonFeature::reduce(state.button, action, deps);
    if (previous == VPNState::disconnected) {
        // A session that is ending accepts no new connect. The button is put back before
        // syncVPNState is called, so the refused tap has no further effect.
        if (state.button.vpnState == VPNState::connecting && state.isEndingSession) {
            state.button.vpnState = VPNState::disconnected;
            return Fx::none();
        }
        // The order matters: the key is read only when there is no access token, so a tap by a
        // signed-in user never reaches the keyring and its possible prompt.
        if (state.button.vpnState == VPNState::connecting && !AuthSession::current().accessToken && !hasStoredKey(deps)) {
            state.button.vpnState = VPNState::disconnected;
            // Remembers that the user asked for a connect while the sign-in sheet covers Home.
            // Nothing has been started at this point.
            state.pendingConnect = true;
            // The process's settings and sign-in cooldown, as the first screen's sign-in has them.
            WelcomeFeature::State login;
            login.appSettings = state.appSettings;
            login.cooldownEnd = AuthCooldown::shared(deps.get<AppStorage>().defaults);
            login.mode = WelcomeMode::loginGate;
            state.login = std::move(login);
            return Fx::none();
        }
    }
    // Captured before syncVPNState gets the whole state, so the noSignal test below judges the
    // status the user saw when tapping.
    const NetworkStatusState statusBefore = state.networkStatus.status;
    switch (state.button.vpnState) {
    case VPNState::disconnected: {
        // Without this, the disconnected status that follows the stop would be taken by
        // systemStatusChanged as the middle of a reconnect, and the tunnel would start again
        // against the user's wish.
        state.pendingReconnect = false;
        state.connectHandedOver = false;
        if (statusBefore == NetworkStatusState::noSignal) {
            // Good for one connect: connectEffect reads the flag and resets it in the same step,
            // then clears the cache before fetching.
            state.dropsCachedConfigOnConnect = true;
            HalvoLog::notice(log(), QStringLiteral("home: stop from noSignal — the next connect drops the cached config and asks "
                                                   "the server (T-CFG-71)"));
        }
        Fx sync = syncVPNState(state, deps);
        // The stop runs under the same cancel id as connectEffect, so a connect that is still
        // fetching gives way to it.
        return Fx::merge({sync, stopEffect(deps)});
    }
    case VPNState::connecting: {
        Fx sync = syncVPNState(state, deps);
        Fx connect = connectEffect(state, deps);
        return Fx::merge({sync, connect});
    }
    case VPNState::connected: return syncVPNState(state, deps);
    }
    return Fx::none();
}

// Stores the new status, then settles the button, then the location texts. While a reconnect is
// pending the button doesn't follow the service. Coming from connected, disconnecting is shown as
// connecting, and disconnected clears pendingReconnect and runs connectEffect for the new tunnel.
Fx systemStatusChanged(State& state, const Dependencies& deps, const ButtonFeature::SystemStatusChanged& changed)
{
    const VPNState previous = state.button.vpnState;
    ButtonFeature::reduce(state.button, changed, deps);
    const VpnStatus status = changed.status;
    // The old status and the observed flag are kept in locals because both are overwritten next,
    // while the first-status check and wentDown further down still need them.
    const VpnStatus previousStatus = state.lastVPNStatus;
    const bool hadObserved = state.hasObservedVPNStatus;
    state.lastVPNStatus = status;
    state.hasObservedVPNStatus = true;
    // Any status other than invalid ends the wait for the permission prompt, which is only begun
    // while the last status is invalid.
    if (status != VpnStatus::invalid)
        state.isAwaitingVPNPermission = false;

    std::vector<Fx> effects;
    if (state.pendingReconnect) {
        // An invalid status ends the reconnect without a second half. The button keeps what
        // ButtonFeature made of the status, and that is synced.
        if (status == VpnStatus::invalid) {
            state.pendingReconnect = false;
            effects.push_back(syncVPNState(state, deps));
        } else if (status == VpnStatus::disconnected) {
            // Cleared before the connect starts, so the ReconnectStopFinished that may still
            // arrive from the stop finds nothing pending and doesn't start a second connect.
            state.pendingReconnect = false;
            // No new tunnel for a session that is ending: the button stays as ButtonFeature set it
            // for this status.
            if (state.isEndingSession) {
                effects.push_back(syncVPNState(state, deps));
            } else {
                // The old tunnel is down: the new one starts.
                state.button.vpnState = VPNState::connecting;
                Fx sync = syncVPNState(state, deps);
                effects.push_back(sync);
                effects.push_back(connectEffect(state, deps));
            }
        } else {
            // Overrides what ButtonFeature derived from a status passing by, so the user sees one
            // steady connecting. No sync is added because reconnect already made one when it set
            // this state.
            state.button.vpnState = VPNState::connecting;
        }
    } else if (state.button.vpnState != previous) {
        effects.push_back(syncVPNState(state, deps));
    }

    // Applies to the first status seen only. Failures may have been counted before the VPN state
    // was known. With a streak of 2 and a tunnel that proves connected, the contradiction is
    // raised now; a streak of 1 is kept; if the button isn't connected, the streak starts over at
    // 0.
    if (!hadObserved) {
        if (state.button.vpnState == VPNState::connected && state.controlPlaneFailureStreak >= 2)
            effects.push_back(controlPlaneContradiction());
        else if (state.button.vpnState != VPNState::connected)
            state.controlPlaneFailureStreak = 0;
    }

    switch (status) {
    case VpnStatus::connecting:
    case VpnStatus::connected:
    case VpnStatus::reasserting:
    case VpnStatus::disconnecting:
        // The user's own address is hidden while the tunnel is up or changing. The placeholder
        // also serves as a mark: connectionFailed looks for it to decide whether the address must
        // be looked up again.
        state.userLocation = F::locatingText();
        state.userIP = F::placeholderIP();
        break;
    default: {
        // Disconnected counts unless it repeats, so invalid to disconnected does count. Invalid
        // counts unless a down status was already observed: as the very first status it gives
        // true, after disconnected it gives false.
        const bool wentDown = status == VpnStatus::disconnected
                                ? previousStatus != VpnStatus::disconnected
                                : status == VpnStatus::invalid && !(hadObserved && isDown(previousStatus));
        // When the reconnect above has just begun its second half, the button is at connecting,
        // and no lookup is started for an address the new tunnel would hide again.
        if (wentDown && !state.pendingReconnect && state.button.vpnState == VPNState::disconnected)
            effects.push_back(Fx::send(F::RefreshGeo{}));
        break;
    }
    }
    return Fx::merge(std::move(effects));
}

// Resets the attempt, then chooses one notice in a fixed order: suspended account, kill switch
// lockout, ordinary connection error. The failure is recorded in metrics on each of these paths.
Fx connectionFailed(State& state, const Dependencies& deps, const HomeError& failure)
{
    HalvoLog::error(log(), QStringLiteral("home: connectionFailed — %1").arg(failure.what));
    state.button.vpnState = VPNState::disconnected;
    state.isAwaitingVPNPermission = false;
    // The attempt is over, so a later reconnect must not take it for one the VPN manager still
    // holds.
    state.connectHandedOver = false;
    Fx record = recordFailure(deps, F::connectFailureReason(failure.error));
    std::optional<AuthError> auth;
    // Rethrowing is how the concrete type behind the exception_ptr is found. An empty pointer must
    // not be rethrown, so it leaves auth unset.
    try {
        if (failure.error)
            std::rethrow_exception(failure.error);
    } catch (const AuthError& e) {
        auth = e;
    } catch (...) {
    }
    // Has to come before the lockout test, where an AuthError would land in the catch-all and,
    // with the kill switch on, be shown as a lockout.
    if (auth && auth->kind() == AuthErrorCase::accountSuspended) {
        Fx sync = syncVPNState(state, deps);
        return Fx::merge({record, sync, invalidateStoredConfigEffect(deps),
                          sendNetworkStatus(NetworkStatusFeature::SetConnectionError{F::noticeText(failure.error),
                                                                                     F::noticeIcon(failure.error)})});
    }
    bool lockout = false;
    try {
        if (failure.error)
            std::rethrow_exception(failure.error);
        // Reached only when there is no stored exception, since the rethrow above leaves the block
        // otherwise. A failure without a cause therefore counts as a possible lockout.
        lockout = true;
    } catch (const TunnelConfigError& e) {
        // Of the tunnel config errors only transport can point to blocked traffic. Any other kind
        // gets the ordinary notice even with the kill switch on.
        lockout = e.kind() == TunnelConfigErrorCase::transport;
    } catch (...) {
        lockout = true;
    }
    Fx sync = syncVPNState(state, deps);
    // Both conditions are needed: a transport error with the kill switch off falls through to the
    // ordinary notice.
    if (lockout && state.appSettings.get().killSwitch)
        return Fx::merge(
            {record, sync, sendNetworkStatus(NetworkStatusFeature::SetKillSwitchLockoutError{F::killSwitchLockoutText()})});
    Fx notice = sendNetworkStatus(
        NetworkStatusFeature::SetConnectionError{F::noticeText(failure.error), F::noticeIcon(failure.error)});
    // A reconnect that fails after the old tunnel went down saw no status change to look the
    // address up again: without this the card scrambles an address that never lands.
    if (isDown(state.lastVPNStatus) && state.userIP == F::placeholderIP())
        return Fx::merge({record, sync, notice, Fx::send(F::RefreshGeo{})});
    return Fx::merge({record, sync, notice});
}

// A reply is used only while the VPN is down, because one that lands after the tunnel came up
// would overwrite the hidden address. The displayed pair needs a disconnected button as well:
// during connecting with the status still down, the user fields change and the card doesn't.
Fx locationLoaded(State& state, const F::LocationLoaded& loaded)
{
    if (isDown(state.lastVPNStatus)) {
        state.userIP = loaded.ip;
        state.userLocation = loaded.country ? *loaded.country : F::unknownLocationText();
        if (state.button.vpnState == VPNState::disconnected) {
            state.displayLocation = state.userLocation;
            state.displayIP = state.userIP;
        }
    }
    // Runs whatever the VPN status is: a lookup that got an answer ends the lockout notice even if
    // its address was not used.
    if (state.networkStatus.isKillSwitchLockout)
        return sendNetworkStatus(NetworkStatusFeature::ClearConnectionError{});
    return Fx::none();
}

// Unlike locationLoaded, this writes the user fields in any VPN status. The displayed pair and the
// kill switch hint are left alone unless the button is disconnected.
Fx locationLoadFailed(State& state)
{
    state.userLocation = F::couldntDetermineLocationText();
    state.userIP = F::placeholderIP();
    if (state.button.vpnState != VPNState::disconnected)
        return Fx::none();
    state.displayLocation = state.userLocation;
    state.displayIP = state.userIP;
    // With the kill switch on, a failed lookup while disconnected is explained as blocked traffic
    // rather than as a missing location only.
    if (state.appSettings.get().killSwitch)
        return sendNetworkStatus(NetworkStatusFeature::SetKillSwitchLockoutError{F::killSwitchBlockedHint()});
    return Fx::none();
}

// A new default moves the selection only while disconnected, so the server shown for a running or
// starting tunnel stays put.
Fx defaultServerChanged(State& state, const Dependencies& deps, const DefaultServerSelection& selection)
{
    if (state.button.vpnState != VPNState::disconnected)
        return Fx::none();
    // Automatic selection is the result in three cases: the selection has no node id, no node list
    // is cached, or the id isn't in that list.
    SelectedNode chosen = SelectedNode::autoSelect();
    if (const auto id = selection.nodeId()) {
        if (const auto cached = deps.get<NodesClient>().cached()) {
            for (const Node& node : cached->nodes) {
                if (node.id == *id) {
                    chosen = SelectedNode::node(node);
                    break;
                }
            }
        }
    }
    state.serverSelector.selectedNode = std::move(chosen);
    return Fx::none();
}

Fx refreshGeo(State& state, const Dependencies& deps)
{
    if (state.button.vpnState != VPNState::disconnected)
        return Fx::none();
    // The button alone isn't enough: after a tap on Stop it is disconnected at once, while the
    // last status can still be connected and the lookup would go out through the tunnel. Before
    // the first status, the lookup is allowed.
    if (state.hasObservedVPNStatus && !isDown(state.lastVPNStatus))
        return Fx::none();
    return refreshGeoEffect(deps, state.hasObservedVPNStatus && isDown(state.lastVPNStatus)).cancellable(F::refreshGeoId, true);
}

// The cards show the current account's usage: when another account becomes current (or none)
// while Home exists, they load again, as they do when Home appears.
Fx accountObserverEffect()
{
    return Fx::run([](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               auto values = AuthSession::shared().changes();
               const auto first = co_await values.next(token); // the value current at the start
               // The starting account is only a baseline. Later values with the same id, such as a
               // changed token, are skipped; a sign-out gives an empty id, which differs and
               // reloads the cards.
               std::optional<QString> account = first ? first->accountId : std::nullopt;
               while (auto value = co_await values.next(token)) {
                   if (value->accountId == account)
                       continue;
                   account = value->accountId;
                   send(F::Analytics{HomeAnalyticsFeature::RefreshRequested{}});
               }
           })
        .cancellable(F::accountObserverId, true);
}

// Split by didAppear: the saved server reset, the default server and the analytics refresh happen
// on each appearance, while the observers and the first lookup start once.
Fx onAppear(State& state, const Dependencies& deps)
{
    // The result is kept because it becomes storedNodeId below when the default server is the
    // fastest one.
    const auto cleared = resetSavedServerOnce(state);
    applyDefaultServer(state, deps);
    // The analytics cards load each time Home shows, whatever the VPN does.
    Fx analytics = Fx::send(F::Analytics{HomeAnalyticsFeature::RefreshRequested{}});
    if (state.didAppear)
        return analytics;
    state.didAppear = true;
    // An id that is already known, for example from ResolvedNodeId or StoredConfigRebuilt, wins
    // over the one derived from settings.
    if (!state.storedNodeId) {
        const DefaultServerSelection saved = state.appSettings.get().defaultServer;
        if (saved.isFastest())
            state.storedNodeId = cleared;
        else
            state.storedNodeId = saved.nodeId();
    }
    // Skips the guards of refreshGeo, so the first lookup starts in any state; locationLoaded
    // drops the address if the tunnel is up by then.
    Fx geo = refreshGeoEffect(deps, state.hasObservedVPNStatus && isDown(state.lastVPNStatus)).cancellable(F::refreshGeoId, true);
    Fx sync = appSettingsSyncEffect(state);
    Fx observer = vpnStatusObserverEffect(deps);
    return Fx::merge({geo, sync, observer, accountObserverEffect(), analytics});
}

} // namespace

// Gets only the actions that children left unhandled. The state is changed here at once, and
// slower work is returned as an effect whose results come back as new actions. Types without their
// own lambda end in the generic last one, which does nothing.
Fx core(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const F::Button& a) -> Fx {
                              // Service statuses arrive wrapped in the same Button action as taps
                              // and must be split off, or they would run the tap path and its
                              // connect and stop effects.
                              if (const auto* changed = std::get_if<ButtonFeature::SystemStatusChanged>(&a.action))
                                  return systemStatusChanged(state, deps, *changed);
                              return buttonTapped(state, deps, a.action);
                          },
                          [&](const F::ConnectionFailed& a) { return connectionFailed(state, deps, a.error); },
                          [&](const F::ResolvedNodeId& a) -> Fx {
                              state.resolvedNodeId = a.id;
                              state.storedNodeId = a.id;
                              // runConnect sends this just before it calls the VPN manager. From
                              // here on, reconnect has to stop the attempt first instead of simply
                              // fetching again.
                              state.connectHandedOver = true;
                              return Fx::none();
                          },
                          [&](const F::VpnPermissionPromptExpected&) -> Fx {
                              // The prompt is expected only while the last status is invalid. The
                              // button test skips the wait when the attempt is no longer
                              // connecting.
                              if (state.lastVPNStatus == VpnStatus::invalid && state.button.vpnState == VPNState::connecting)
                                  state.isAwaitingVPNPermission = true;
                              return Fx::none();
                          },
                          [&](const F::ControlPlaneOutcomeReported& a) { return controlPlaneOutcome(state, a.outcome); },
                          [&](const F::KillSwitchChanged& a) -> Fx {
                              // Only switching on restarts a running tunnel; switching off takes
                              // effect with the next fetched config.
                              if (a.on && state.button.vpnState != VPNState::disconnected)
                                  return reconnect(state, deps);
                              return Fx::none();
                          },
                          [&](const F::DnsPresetChanged&) -> Fx {
                              // The preset is part of the config request, so a running tunnel
                              // needs a new one. When disconnected nothing is needed, as
                              // connectEffect reads the settings afresh.
                              if (state.button.vpnState != VPNState::disconnected)
                                  return reconnect(state, deps);
                              return Fx::none();
                          },
                          [&](const F::RoutingModeChanged&) -> Fx {
                              if (state.button.vpnState != VPNState::disconnected)
                                  return reconnect(state, deps);
                              return applyRoutingEffect(deps);
                          },
                          [&](const F::KillSwitchEscapeTapped&) -> Fx {
                              // Written before the stop effect is returned, so whatever runs
                              // afterwards already reads the kill switch as off.
                              state.appSettings.update([](AppSettings& s) { s.killSwitch = false; });
                              return Fx::merge({sendNetworkStatus(NetworkStatusFeature::ClearConnectionError{}), stopEffect(deps)});
                          },
                          [&](const F::RearmOnDemandRequested&) -> Fx {
                              const AppSettings settings = state.appSettings.get();
                              if (state.isEndingSession || state.button.vpnState != VPNState::disconnected)
                                  return Fx::none();
                              // Needs a reason to connect unasked: the kill switch on, or
                              // auto-connect in a mode other than off.
                              if (!settings.killSwitch && settings.autoConnect == AutoConnectMode::off)
                                  return Fx::none();
                              state.button.vpnState = VPNState::connecting;
                              Fx sync = syncVPNState(state, deps);
                              Fx connect = connectEffect(state, deps);
                              return Fx::merge({sync, connect});
                          },
                          [&](const F::SurfaceConnectRequested&) -> Fx {
                              // Goes through the button instead of calling connectEffect, so the
                              // sign-in and ending-session checks in buttonTapped apply here too.
                              if (state.button.vpnState == VPNState::disconnected)
                                  return sendButton(ButtonFeature::ButtonTapped{});
                              return Fx::none();
                          },
                          [&](const F::RefreshGeo&) -> Fx {
                              // The panel became active: the cards reload too.
                              Fx analytics = Fx::send(F::Analytics{HomeAnalyticsFeature::RefreshRequested{}});
                              return Fx::merge({refreshGeo(state, deps), analytics});
                          },
                          [&](const F::LocationLoaded& a) { return locationLoaded(state, a); },
                          [&](const F::LocationLoadFailed&) { return locationLoadFailed(state); },
                          [&](const F::ExitAddressLoaded& a) -> Fx {
                              // The measured exit address is used only when no connected node is
                              // known, and a reply that comes after the tunnel left connected is
                              // dropped.
                              if (state.button.vpnState == VPNState::connected && !connectedNode(state))
                                  state.displayIP = a.ip;
                              return Fx::none();
                          },
                          [&](const F::DefaultServerChanged& a) { return defaultServerChanged(state, deps, a.selection); },
                          [&](const F::TabSelected& a) -> Fx {
                              state.selectedTab = a.tab;
                              return Fx::none();
                          },
                          // Selecting a mode changes nothing: the settings sync reports a stored change.
                          [&](const F::RoutingModeSelected&) { return Fx::none(); },
                          [&](const F::OnAppear&) { return onAppear(state, deps); },
                          [&](const F::ReviewMomentElapsed&) -> Fx {
                              // Sign-in and screen state are read now, when the moment has
                              // elapsed, since a sheet or an error may have appeared during the
                              // wait.
                              const bool isSignedIn = AuthSession::current().accessToken.has_value();
                              const bool isHomeClear = !state.isHomeBusy() && !state.isAnnouncementShowing;
                              return reviewAskEffect(deps, isSignedIn, isHomeClear);
                          },
                          [&](const F::StoredConfigRebuilt& a) -> Fx {
                              // Sets the same two ids as ResolvedNodeId but leaves
                              // connectHandedOver alone, because a rebuilt config starts no
                              // tunnel.
                              state.storedNodeId = a.nodeId;
                              state.resolvedNodeId = a.nodeId;
                              return Fx::none();
                          },
                          [&](const F::StoredConfigRebuildFailed& a) -> Fx {
                              // The rebuild runs without the user asking, so its failures stay
                              // silent, except for a suspended account, which drops the stored
                              // config and shows a notice.
                              if (state.isEndingSession)
                                  return Fx::none();
                              try {
                                  if (a.error.error)
                                      std::rethrow_exception(a.error.error);
                              } catch (const AuthError& e) {
                                  if (e.kind() == AuthErrorCase::accountSuspended)
                                      return Fx::merge({invalidateStoredConfigEffect(deps),
                                                        sendNetworkStatus(NetworkStatusFeature::SetConnectionError{
                                                            F::noticeText(a.error.error), F::noticeIcon(a.error.error)})});
                              } catch (...) {
                              }
                              return Fx::none();
                          },
                          [&](const F::ReconnectStopFinished&) -> Fx {
                              // The stopped attempt reported no new status: the second half of the reconnect runs here.
                              if (!state.pendingReconnect || !isDown(state.lastVPNStatus))
                                  return Fx::none();
                              // Either this action or the disconnected status can finish a
                              // reconnect. Whichever comes first clears the flag, and the other
                              // then finds nothing to do.
                              state.pendingReconnect = false;
                              if (state.isEndingSession) {
                                  // Set by hand because no status went through ButtonFeature here;
                                  // the button would otherwise stay at the connecting that
                                  // reconnect gave it.
                                  state.button.vpnState = VPNState::disconnected;
                                  return syncVPNState(state, deps);
                              }
                              state.button.vpnState = VPNState::connecting;
                              Fx sync = syncVPNState(state, deps);
                              Fx connect = connectEffect(state, deps);
                              return Fx::merge({sync, connect});
                          },
                          [&](const auto&) { return Fx::none(); },
                      },
                      action);
}

} // namespace halvo::home
