/*
 * Runs Home's reducer inside the root and adds what Home cannot do alone. Each Home action first
 * goes through reduceHome; the root then looks at the action and the updated state to restart the
 * session observer, refresh the announcements or cancel the launch re-login. The scopes at the end
 * give views Home's slice and, through it, the settings' slice.
 */
#include "app_feature_steps.h"

#include "features/home/home_settings_scope.h"

namespace halvo::AppSteps {

namespace {

using A = AppFeature;
using H = HomeFeature;
using W = WelcomeFeature;

// A tap on login counts only if the welcome state shows a login in flight, so a tap that started
// nothing leaves the launch re-login running.
bool startsSignIn(const W::Action& action, const W::State& welcome)
{
    if (std::holds_alternative<W::SaveKeyConfirmed>(action))
        return true;
    return std::holds_alternative<W::LoginTapped>(action) && welcome.inFlight == WelcomeInFlight::login;
}

// A sign-in completed in Home's own sheet or in the settings' embedded one.
bool signedInInHome(const H::Action& action)
{
    if (const auto* login = std::get_if<H::Login>(&action))
        return std::holds_alternative<W::LoginSucceeded>(login->action);
    const auto* settings = std::get_if<H::Settings>(&action);
    const auto* login = settings ? std::get_if<SettingsFeature::Login>(&settings->action) : nullptr;
    return login && std::holds_alternative<W::LoginSucceeded>(login->action);
}

// Sign-out counts once confirmed, but account deletion only when its result carries no failure:
// after a failed deletion the session goes on.
bool endsSessionFromSettings(const H::Action& action)
{
    const auto* settings = std::get_if<H::Settings>(&action);
    if (!settings)
        return false;
    if (std::holds_alternative<SettingsFeature::SignOutConfirmed>(settings->action))
        return true;
    const auto* deleted = std::get_if<SettingsFeature::DeleteAccountResult>(&settings->action);
    return deleted && !deleted->failure;
}

} // namespace

HomeFeature::State freshHome(const Dependencies& deps)
{
    return H::State::live(deps);
}

Fx sendHome(HomeFeature::Action action)
{
    return Fx::send(A::HomeChild{std::move(action)});
}

Fx reportControlPlaneOutcome(const std::exception_ptr& error)
{
    return sendHome(H::ControlPlaneOutcomeReported{H::controlPlaneOutcome(error)});
}

// Works on whichever Home state it is given: homeAction passes the live one, while the handling of
// a cleared session passes a copy, just to collect the effects that close its sheets.
Fx reduceHome(HomeFeature::State& home, const HomeFeature::Action& action, const Dependencies& deps)
{
    return H::reduce(home, action, deps).map<A::Action>([](H::Action a) { return A::Action(A::HomeChild{std::move(a)}); });
}

Fx homeAction(A::State& state, const HomeFeature::Action& action, const Dependencies& deps)
{
    // Late actions of effects that outlived Home are dropped with it.
    auto* home = std::get_if<A::Home>(&state.destination);
    if (!home)
        return Fx::none();
    // Set before the reducer runs, because Home's state has no view of the announcements and the
    // reducer must find the current value when it handles this action.
    if (std::holds_alternative<H::ReviewMomentElapsed>(action))
        home->state.isAnnouncementShowing = !state.announcements.items.empty();
    Fx effect = reduceHome(home->state, action, deps);

    if (signedInInHome(action)) {
        Fx observer = authObserverEffect();
        return Fx::merge({effect, observer, refreshAnnouncements(state, deps)});
    }
    // Checked after the reduce, since startsSignIn relies on the in-flight mark in the updated
    // state.
    if (A::startsEmbeddedSignIn(action, home->state) || endsSessionFromSettings(action))
        return Fx::merge({effect, Fx::cancel(A::silentReLoginId)});
    return effect;
}

} // namespace halvo::AppSteps

namespace halvo {

// The sheet's state must still exist after the reduce; an action for a sheet that is already
// closed counts as no sign-in.
bool AppFeature::startsEmbeddedSignIn(const HomeFeature::Action& action, const HomeFeature::State& home)
{
    if (const auto* login = std::get_if<HomeFeature::Login>(&action))
        return home.login && AppSteps::startsSignIn(login->action, *home.login);
    const auto* settings = std::get_if<HomeFeature::Settings>(&action);
    const auto* login = settings ? std::get_if<SettingsFeature::Login>(&settings->action) : nullptr;
    return login && home.settings && home.settings->login && AppSteps::startsSignIn(login->action, *home.settings->login);
}

// Call it before assigning a new destination: once Home is gone from the state it returns no
// effect, and Home's work would keep running.
Effect<AppFeature::Action> AppFeature::cancelHomeEffects(const State& state)
{
    if (!state.isHome())
        return Effect<Action>::none();
    return HomeFeature::cancelIDs().map<Action>([](HomeFeature::Action a) { return Action(HomeChild{std::move(a)}); });
}

ScopedStore<HomeFeature> AppFeature::homeScope(const ScopedStore<AppFeature>& root)
{
    return root.scope<HomeFeature>([](const State& s) { return s.home(); },
                                   [](HomeFeature::Action a) { return Action(HomeChild{std::move(a)}); });
}

ScopedStore<SettingsFeature> AppFeature::settingsScope(const ScopedStore<AppFeature>& root)
{
    return HomeSettingsScope::settingsStore(homeScope(root));
}

} // namespace halvo
