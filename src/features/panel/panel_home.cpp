/*
 * Connects the panel to Home's store in both directions. The functions in PanelHomeState do the
 * work: some read plain facts out of a home state, some send an action, mostly after checking the
 * state, and some narrow the store to one child feature. StoreHomePanel holds the scoped store,
 * passes calls on to them and supplies a fallback where Home has no state. It also owns the view
 * models and turns a state change into changed(), after which a listener reads the facts again.
 */
#include "panel_home.h"

#include "control_centre.h"
#include "features/home/home_view_model.h"
#include "features/network_configuration/network_configuration_view_model.h"
#include "features/welcome/onboarding_view_model.h"
#include "server_tile_view_model.h"
#include "shared/halvo_log.h"

namespace halvo::PanelHomeState {

// The settings' login is read through an open settings state, so settingsLogin is never set while
// hasSettings is false.
PanelHome of(const HomeFeature::State& state)
{
    PanelHome h;
    if (state.login)
        h.login = PanelSignIn::of(*state.login);
    h.hasSettings = state.settings.has_value();
    if (state.settings && state.settings->login)
        h.settingsLogin = PanelSignIn::of(*state.settings->login);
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

// Routes by the sheet on screen. A login in Home itself wins over one in the settings, matching
// the order in panelContent; otherwise back could act on a sign-in hidden behind the shown one.
void back(const ScopedStore<HomeFeature>& home, PanelBack back)
{
    const HomeFeature::State* state = home.state();
    // The sign-in on screen: Home's own sheet before the settings' one, as the panel shows them.
    const bool settingsShown = state && !state->login && state->settings && state->settings->login;
    const auto toSettings = [&home](SettingsFeature::Action a) { home.send(HomeFeature::Settings{std::move(a)}); };
    switch (back) {
    // Both sheets use this same value, so the target is chosen here: with only the settings' login
    // open the action travels wrapped in Settings, otherwise it goes to Home's login.
    case PanelBack::loginViewDismissed:
        if (settingsShown)
            toSettings(SettingsFeature::Login{WelcomeFeature::LoginViewDismissed{}});
        else
            home.send(HomeFeature::Login{WelcomeFeature::LoginViewDismissed{}});
        return;
    case PanelBack::loginDismissed: home.send(HomeFeature::LoginDismissed{}); return;
    // Dropped when the settings' sign-in is not the one shown, for example after it has already
    // closed.
    case PanelBack::settingsLoginDismissed:
        if (settingsShown)
            toSettings(SettingsFeature::LoginDismissed{});
        return;
    case PanelBack::none: return;
    }
}

// Clearing the error goes to the network status child, while the kill-switch escape is an action
// of Home itself.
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
    // With the configuration already closed nothing is sent, so a second dismissal has no effect.
    if (state && state->networkConfiguration)
        home.send(HomeFeature::NetworkConfigurationDismissed{});
}

// The result tells the caller whether a confirmation was there to cancel. The checks run from the
// outside in, because the flag lives in a configuration state that may be absent.
bool cancelConfirmation(const ScopedStore<HomeFeature>& home)
{
    const HomeFeature::State* state = home.state();
    if (!state || !state->networkConfiguration || !state->networkConfiguration->isPresentingKillSwitchConfirm)
        return false;
    home.send(HomeFeature::NetworkConfiguration{NetworkConfigurationFeature::KillSwitchConfirmDismissed{}});
    return true;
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

// Reads the state once and decides from it: a missing home is logged and ignored, an open sign-in
// or settings while disconnected leads to openSettings, and the rest is the ordinary button tap,
// for stopping as well as starting.
void connect(const ScopedStore<HomeFeature>& home, const std::function<void()>& openSettings)
{
    const HomeFeature::State* state = home.state();
    if (!state) {
        HalvoLog::error(HalvoLog::app(), QStringLiteral("panel: connect tapped with no home — ignored"));
        return;
    }
    const bool disconnected = state->vpnState() == VPNState::disconnected;
    if (ControlCentre::connectChoice(disconnected, state->login.has_value(), state->settings.has_value())
        == ControlCentre::ConnectChoice::openSettings) {
        // Calling an empty std::function throws, so without a callback the tap ends here.
        if (openSettings)
            openSettings();
        return;
    }
    home.send(HomeFeature::Button{ButtonFeature::ButtonTapped{}});
}

// This child is part of every home state, so the selector returns a reference; the three scopes
// below return a pointer that is null while their child is closed.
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
    return home.scope<WelcomeFeature>(
        [](const HomeFeature::State& s) { return s.login ? &*s.login : nullptr; },
        [](WelcomeFeature::Action a) { return HomeFeature::Action(HomeFeature::Login{std::move(a)}); });
}

// Reaches through two levels: the state is null when either the settings or their login is absent,
// and an action is wrapped first as the settings' Login, then as Home's Settings.
ScopedStore<WelcomeFeature> settingsLogin(const ScopedStore<HomeFeature>& home)
{
    return home.scope<WelcomeFeature>(
        [](const HomeFeature::State& s) -> const WelcomeFeature::State* {
            return s.settings && s.settings->login ? &*s.settings->login : nullptr;
        },
        [](WelcomeFeature::Action a) { return HomeFeature::Action(HomeFeature::Settings{SettingsFeature::Login{std::move(a)}}); });
}

} // namespace halvo::PanelHomeState

namespace halvo {

namespace {

// Home's state can be absent while this object and its view models exist, so the queries check for
// null before reading it.
class StoreHomePanel final : public HomePanel {
public:
    // The view models take this object as parent and are deleted with it. The observation is made
    // last, when they all exist, so a listener to changed() can ask for any of them.
    StoreHomePanel(ScopedStore<HomeFeature> home, QObject* parent)
        : HomePanel(parent), home_(home), homeModel_(new HomeViewModel(home, this)),
          server_(new ServerTileViewModel(PanelHomeState::serverSelector(home), this)),
          configuration_(new NetworkConfigurationViewModel(PanelHomeState::networkConfiguration(home), this)),
          signIn_(new OnboardingViewModel(PanelHomeState::login(home), this)),
          settingsSignIn_(new OnboardingViewModel(PanelHomeState::settingsLogin(home), this)),
          observation_(home.observe([this](const HomeFeature::State&) { emit changed(); }))
    {
    }

    bool isPresent() const override { return home_.state() != nullptr; }
    PanelHome sheets() const override { return home_.state() ? PanelHomeState::of(*home_.state()) : PanelHome{}; }
    std::optional<MacNotice> notice() const override
    {
        return home_.state() ? PanelHomeState::notice(*home_.state()) : std::nullopt;
    }
    bool isEndingSession() const override { return home_.state() && home_.state()->isEndingSession; }
    bool isConnecting() const override { return home_.state() && home_.state()->vpnState() == VPNState::connecting; }
    int changedCount() const override { return home_.state() ? PanelHomeState::changedCount(*home_.state()) : 0; }
    // An absent Home counts as empty, the same answer as a home with nothing recorded.
    bool snapshotEmpty() const override { return !home_.state() || PanelHomeState::snapshotEmpty(*home_.state()); }
    bool configurationOpen() const override { return home_.state() && home_.state()->networkConfiguration.has_value(); }

    void back(PanelBack back) override { PanelHomeState::back(home_, back); }
    void noticeAction(MacNotice::Action action) override { PanelHomeState::notice(home_, action); }
    void dismissNetworkConfiguration() override { PanelHomeState::dismissNetworkConfiguration(home_); }
    bool cancelConfirmation() override { return PanelHomeState::cancelConfirmation(home_); }
    void openNetworkConfiguration() override { PanelHomeState::openNetworkConfiguration(home_); }
    void settingsDismissed() override { PanelHomeState::settingsDismissed(home_); }
    void connect(const std::function<void()>& openSettings) override { PanelHomeState::connect(home_, openSettings); }

    QObject* homeViewModel() const override { return homeModel_; }
    QObject* serverViewModel() const override { return server_; }
    QObject* configurationViewModel() const override { return configuration_; }
    QObject* signInViewModel() const override { return signIn_; }
    QObject* settingsSignInViewModel() const override { return settingsSignIn_; }

private:
    ScopedStore<HomeFeature> home_;
    HomeViewModel* homeModel_;
    ServerTileViewModel* server_;
    NetworkConfigurationViewModel* configuration_;
    OnboardingViewModel* signIn_;
    OnboardingViewModel* settingsSignIn_;
    // Members are destroyed in reverse order, so being declared last this goes first, while home_
    // still exists.
    Observation observation_;
};

} // namespace

// The result belongs to parent when one is given; PanelBinding::attachHome makes it a child of the
// binding.
HomePanel* makeHomePanel(ScopedStore<HomeFeature> home, QObject* parent)
{
    return new StoreHomePanel(std::move(home), parent);
}

} // namespace halvo
