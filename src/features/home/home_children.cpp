// The children's and the sheets' actions: server selector, status card, analytics, sign-in,
// settings and network configuration.

#include "features/home/home_internal.h"
#include "features/settings/key_rotation.h"
#include "services/auth/auth_session.h"
#include "shared/halvo_log.h"
#include "store/overloaded.h"

namespace halvo::home {

namespace {

// Lifts a child's effect to Home: each action it sends comes back wrapped in Wrap and so enters
// Home's reducer as that child's action. Child cannot be deduced from its nested Action type, so
// callers name both.
template<class Child, class Wrap>
Fx mapped(Effect<typename Child::Action> effect)
{
    return effect.template map<Action>([](typename Child::Action a) -> Action { return Wrap{std::move(a)}; });
}

// Automatic to automatic is no change, automatic to a node is one, and two nodes are compared by
// Node's equality. Both automatic cases must be ruled out before node() is dereferenced, as it can
// be null.
bool selectionChanged(const SelectedNode& a, const SelectedNode& b)
{
    if (a.isAutoSelect() != b.isAutoSelect())
        return true;
    if (a.isAutoSelect())
        return false;
    return !(*a.node() == *b.node());
}

Fx serverSelector(State& state, const F::ServerSelector& a, const Dependencies& deps)
{
    // Copied before the child's reducer can replace the selection, or the comparison below would
    // have nothing old to compare with.
    const SelectedNode old = state.serverSelector.selectedNode;
    Fx child = mapped<ServerSelectorFeature, F::ServerSelector>(
        ServerSelectorFeature::reduce(state.serverSelector, a.action, deps));
    if (const auto* selected = std::get_if<ServerSelectorFeature::NodeSelected>(&a.action)) {
        state.appSettings.update([&](AppSettings& s) {
            const Node* node = selected->node.node();
            s.defaultServer = node ? DefaultServerSelection::node(node->id) : DefaultServerSelection::fastest();
            s.savedServerResetDone = true;
        });
        const bool changed = selectionChanged(old, selected->node);
        // A new choice while connecting or connected needs a reconnect, unless one is already
        // pending. Picking the same server again only runs the child's effect.
        if (state.button.vpnState != VPNState::disconnected && changed && !state.pendingReconnect)
            return Fx::merge({child, reconnect(state, deps)});
        // The resolved node came from the former choice and no longer fits the new one.
        if (state.button.vpnState == VPNState::disconnected && changed)
            state.resolvedNodeId.reset();
        return child;
    }
    if (const auto* fetched = std::get_if<ServerSelectorFeature::NodesFetched>(&a.action)) {
        // Returns before the saved server or the displayed location is touched, so a failed fetch
        // leaves both as they were.
        if (const auto* failure = std::get_if<ServerSelectorFeature::NodesFetched::Failure>(&fetched->result))
            return Fx::merge({child, Fx::send(F::ControlPlaneOutcomeReported{F::controlPlaneOutcome(failure->error)})});
        // Must run before the saved id is read below, since it may change the saved choice.
        resetSavedServerOnce(state);
        // Restores the saved server only while disconnected and still on automatic, so a fetch
        // does not override a picked node. If the saved id is not in the fetched list, the
        // selection stays automatic.
        if (state.button.vpnState == VPNState::disconnected && state.serverSelector.selectedNode.isAutoSelect()) {
            if (const auto id = state.appSettings.get().defaultServer.nodeId()) {
                for (const Node& node : state.serverSelector.nodes) {
                    if (node.id == *id) {
                        state.serverSelector.selectedNode = SelectedNode::node(node);
                        break;
                    }
                }
            }
        }
        if (state.button.vpnState == VPNState::connected) {
            // With no matching node, the location and address already shown are kept.
            if (const Node* node = connectedNode(state)) {
                state.displayLocation = node->country;
                state.displayIP = node->ip;
            }
        }
        return Fx::merge({child, Fx::send(F::ControlPlaneOutcomeReported{ControlPlaneOutcome::reached})});
    }
    return child;
}

Fx networkStatus(State& state, const F::NetworkStatus& a, const Dependencies& deps)
{
    // Runs first, because the override below must land on top of the status the child just set. A
    // failure streak of 1 leaves the card protected; 2 turns it to noSignal.
    Fx child = mapped<NetworkStatusFeature, F::NetworkStatus>(NetworkStatusFeature::reduce(state.networkStatus, a.action, deps));
    // The contradiction fired before the card was protected (at launch, while the connection date
    // was read) changed nothing; the card takes it now, so a dead control plane still shows.
    if (const auto* set = std::get_if<NetworkStatusFeature::SetStatus>(&a.action);
        set && set->status == NetworkStatusState::protected_ && state.button.vpnState == VPNState::connected
        && state.controlPlaneFailureStreak >= 2)
        state.networkStatus.status = NetworkStatusState::noSignal;
    return child;
}

// With Settings closed, an attempt is kept only if it holds a failure the user has not been told,
// and is then marked as no longer in flight. SettingsTapped hands that failure to the next
// Settings state.
void closedSettingsRule(State& state)
{
    if (!state.keyRotation || !state.keyRotation->untold) {
        state.keyRotation.reset();
        return;
    }
    state.keyRotation->isInFlight = false;
}

// Sets the flag at once, but the connect and the storing of the configuration stop only if the
// caller returns this effect.
Fx endingSession(State& state)
{
    state.isEndingSession = true;
    return Fx::cancel(std::vector<std::string>{F::connectId, F::storeConfigId});
}

Fx settings(State& state, const F::Settings& a, const Dependencies& deps)
{
    using S = SettingsFeature;
    Fx pending;
    // Checked ahead of the closed case, because a deletion may succeed after Settings was
    // dismissed and has to end the session either way. A result with a failure leaves the session
    // alone.
    if (const auto* deleted = std::get_if<S::DeleteAccountResult>(&a.action); deleted && !deleted->failure)
        pending = endingSession(state);
    // Without a settings state there is nothing for the child's reducer to work on. Key change
    // results are still taken into keyRotation; other actions change nothing more here.
    if (!state.settings) {
        const auto& settingsLog = HalvoLog::category("settings");
        if (const auto* prepared = std::get_if<S::KeyChangePrepared>(&a.action)) {
            closedSettingsRule(state);
            if (prepared->succeeded())
                HalvoLog::notice(settingsLog,
                                 QStringLiteral("change key: prepared with Settings closed — the pending key waits for the "
                                                "next launch or Account & Security"));
            else
                HalvoLog::error(
                    settingsLog,
                    QStringLiteral("change key: prepare failed with Settings closed: %1").arg(std::get<1>(prepared->result).what));
        } else if (const auto* finished = std::get_if<S::KeyChangeConfirmFinished>(&a.action)) {
            if (finished->outcome == KeyChangeConfirmOutcome::voided)
                state.keyRotation = KeyRotationAttempt{false, KeyRotationFailure{KeyRotationFailure::Kind::notChanged, 0}};
            else
                closedSettingsRule(state);
            HalvoLog::notice(settingsLog, QStringLiteral("change key: confirm with Settings closed — %1")
                                              .arg(QString::fromLatin1(SettingsKeyChange::outcomeName(finished->outcome))));
        }
        return pending;
    }
    Fx child = mapped<S, F::Settings>(S::reduce(*state.settings, a.action, deps));
    // Copied back after each action so that the attempt outlives the sheet: dismissing Settings
    // destroys its state but not this copy.
    state.keyRotation = state.settings->keyRotation;
    // Sign-out ends the session as soon as it is confirmed, while a deletion waits for its
    // successful result.
    if (std::holds_alternative<S::SignOutConfirmed>(a.action))
        pending = endingSession(state);
    return Fx::merge({child, pending});
}

Fx login(State& state, const F::Login& a, const Dependencies& deps)
{
    // An action that arrives after the sheet was dismissed is dropped.
    if (!state.login)
        return Fx::none();
    Fx child = mapped<WelcomeFeature, F::Login>(WelcomeFeature::reduce(*state.login, a.action, deps));
    if (std::holds_alternative<WelcomeFeature::LoginSucceeded>(a.action)) {
        // Only now may the sheet's state go, since the child's reducer worked on it above. The
        // flag below is cleared before the tap is sent, so the connect that waited for sign-in is
        // sent once.
        state.login.reset();
        if (state.pendingConnect) {
            state.pendingConnect = false;
            return Fx::merge({child, sendButton(ButtonFeature::ButtonTapped{})});
        }
    }
    return child;
}

} // namespace

// An empty result means the action is not handled here, while Fx::none() means it was handled and
// has nothing to run. The generic last branch takes whatever the others do not name, so a new
// action compiles without a branch and comes back empty.
std::optional<Fx> children(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(
        Overloaded{
            [&](const F::NetworkStatus& a) -> std::optional<Fx> { return networkStatus(state, a, deps); },
            [&](const F::Analytics& a) -> std::optional<Fx> {
                return mapped<HomeAnalyticsFeature, F::Analytics>(HomeAnalyticsFeature::reduce(state.analytics, a.action, deps));
            },
            [&](const F::ServerSelector& a) -> std::optional<Fx> { return serverSelector(state, a, deps); },
            [&](const F::Login& a) -> std::optional<Fx> { return login(state, a, deps); },
            [&](const F::LoginDismissed&) -> std::optional<Fx> {
                // Dismissing also gives up the waiting connect, so a later sign-in does not start
                // a connection the user turned away from.
                state.login.reset();
                state.pendingConnect = false;
                return Fx::cancel(
                    std::vector<std::string>{WelcomeFeature::loginId, WelcomeFeature::signupId, WelcomeFeature::cooldownId});
            },
            [&](const F::NetworkConfigurationTapped&) -> std::optional<Fx> {
                // A second tap while the sheet is open keeps the state it already has.
                if (!state.networkConfiguration)
                    state.networkConfiguration = NetworkConfigurationFeature::State{state.appSettings, AuthSession::shared(),
                                                                                    false};
                return Fx::none();
            },
            [&](const F::NetworkConfigurationDismissed&) -> std::optional<Fx> {
                state.networkConfiguration.reset();
                return Fx::cancel(NetworkConfigurationFeature::connectivitySyncId);
            },
            [&](const F::NetworkConfiguration& a) -> std::optional<Fx> {
                if (!state.networkConfiguration)
                    return Fx::none();
                return mapped<NetworkConfigurationFeature, F::NetworkConfiguration>(
                    NetworkConfigurationFeature::reduce(*state.networkConfiguration, a.action, deps));
            },
            [&](const F::SettingsTapped&) -> std::optional<Fx> {
                if (!state.settings) {
                    SettingsFeature::State s = deps.isLive() ? SettingsFeature::State::shared(deps) : SettingsFeature::State{};
                    // The attempt must be copied in here, because settings() copies it back after
                    // every action; starting empty would erase it on the first one.
                    s.keyRotation = state.keyRotation;
                    s.keyRotationFailure = state.keyRotation ? state.keyRotation->untold : std::nullopt;
                    state.settings = std::move(s);
                }
                return Fx::none();
            },
            [&](const F::SettingsDismissed&) -> std::optional<Fx> {
                // Cancels nothing, so a key change or deletion under way can still deliver its
                // result, which settings() then handles without a settings state.
                state.settings.reset();
                return Fx::none();
            },
            [&](const F::Settings& a) -> std::optional<Fx> { return settings(state, a, deps); },
            [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
        },
        action);
}

} // namespace halvo::home
