#include "panel_home.h"

#include "control_centre.h"

namespace halvo::PanelHomeState {

PanelHome of(const HomeFeature::State& state)
{
    PanelHome h;
    if (state.login)
        h.login = PanelSignIn::of(*state.login);
    // The settings' own sign-in joins when the settings feature brings it.
    h.hasSettings = state.settings.has_value();
    return h;
}

std::optional<MacNotice> notice(const HomeFeature::State& state)
{
    const auto& ns = state.networkStatus;
    return MacNotice::connectionNotice(ns.connectionError, ns.connectionErrorIcon, ns.isKillSwitchLockout);
}

int changedCount(const HomeFeature::State& state)
{
    return NetworkConfigurationFeature::changedCount(state.appSettings.get());
}

bool snapshotEmpty(const HomeFeature::State& state)
{
    return ControlCentre::isSnapshotEmpty(state.analytics.snapshot);
}

void back(const ScopedStore<HomeFeature>& home, PanelBack back)
{
    switch (back) {
    case PanelBack::loginViewDismissed: home.send(HomeFeature::Login{WelcomeFeature::LoginViewDismissed{}}); return;
    case PanelBack::loginDismissed: home.send(HomeFeature::LoginDismissed{}); return;
    // Closing the settings' sign-in is theirs; until they bring one there is none to close.
    case PanelBack::settingsLoginDismissed:
    case PanelBack::none: return;
    }
}

void notice(const ScopedStore<HomeFeature>& home, MacNotice::Action action)
{
    switch (action) {
    case MacNotice::Action::clearConnectionError:
        home.send(HomeFeature::NetworkStatus{NetworkStatusFeature::ClearConnectionError{}});
        return;
    case MacNotice::Action::killSwitchEscape: home.send(HomeFeature::KillSwitchEscapeTapped{}); return;
    case MacNotice::Action::none: return;
    }
}

void dismissNetworkConfiguration(const ScopedStore<HomeFeature>& home)
{
    const HomeFeature::State* state = home.state();
    if (state && state->networkConfiguration)
        home.send(HomeFeature::NetworkConfigurationDismissed{});
}

void openNetworkConfiguration(const ScopedStore<HomeFeature>& home)
{
    if (home.state())
        home.send(HomeFeature::NetworkConfigurationTapped{});
}

void settingsDismissed(const ScopedStore<HomeFeature>& home)
{
    const HomeFeature::State* state = home.state();
    if (state && state->settings)
        home.send(HomeFeature::SettingsDismissed{});
}

void connect(const ScopedStore<HomeFeature>& home, const std::function<void()>& openSettings)
{
    const HomeFeature::State* state = home.state();
    if (!state)
        return;
    const bool disconnected = state->vpnState() == VPNState::disconnected;
    if (ControlCentre::connectChoice(disconnected, state->login.has_value(), state->settings.has_value()) ==
        ControlCentre::ConnectChoice::openSettings) {
        if (openSettings)
            openSettings();
        return;
    }
    home.send(HomeFeature::Button{ButtonFeature::ButtonTapped{}});
}

ScopedStore<ServerSelectorFeature> serverSelector(const ScopedStore<HomeFeature>& home)
{
    return home.scope<ServerSelectorFeature>(
        [](const HomeFeature::State& s) -> const ServerSelectorFeature::State& { return s.serverSelector; },
        [](ServerSelectorFeature::Action a) { return HomeFeature::Action(HomeFeature::ServerSelector{std::move(a)}); });
}

ScopedStore<NetworkConfigurationFeature> networkConfiguration(const ScopedStore<HomeFeature>& home)
{
    return home.scope<NetworkConfigurationFeature>(
        [](const HomeFeature::State& s) { return s.networkConfiguration ? &*s.networkConfiguration : nullptr; },
        [](NetworkConfigurationFeature::Action a) { return HomeFeature::Action(HomeFeature::NetworkConfiguration{std::move(a)}); });
}

ScopedStore<WelcomeFeature> login(const ScopedStore<HomeFeature>& home)
{
    return home.scope<WelcomeFeature>([](const HomeFeature::State& s) { return s.login ? &*s.login : nullptr; },
                                      [](WelcomeFeature::Action a) { return HomeFeature::Action(HomeFeature::Login{std::move(a)}); });
}

} // namespace halvo::PanelHomeState
