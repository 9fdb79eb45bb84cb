#include "app_feature_steps.h"

#include "platform/app_storage.h"
#include "services/auth/auth_session.h"
#include "services/settings/app_settings_storage.h"

namespace halvo::AppSteps {

namespace {

using A = AppFeature;
using W = WelcomeFeature;

Fx wrap(const Effect<W::Action>& effect)
{
    return effect.map<A::Action>([](W::Action a) { return A::Action(A::WelcomeChild{std::move(a)}); });
}

} // namespace

WelcomeState freshWelcome(const Dependencies& deps)
{
    // The process's settings and sign-in cooldown, through the dependencies that hold them.
    W::State s;
    s.appSettings = AppSettingsStorage::key(deps);
    s.cooldownEnd = AuthCooldown::shared(deps.get<AppStorage>().defaults);
    return s;
}

Fx welcomeAction(A::State& state, const W::Action& action, const Dependencies& deps)
{
    auto* welcome = std::get_if<A::Welcome>(&state.destination);
    if (!welcome)
        return Fx::none();
    Fx effect = wrap(W::reduce(welcome->state, action, deps));

    if (std::holds_alternative<W::LoginSucceeded>(action)) {
        // Home takes over; the welcome reducer has nothing left running for this action.
        HomeFeature::State home = freshHome(deps);
        // A key change the service voided while signing in: Settings tells the user once.
        if (welcome->state.didVoidKeyChange)
            home.keyRotation = KeyRotationAttempt{false, KeyRotationFailure{KeyRotationFailure::Kind::notChanged, 0}};
        state.destination = A::Home{std::move(home)};
        Fx observer = authObserverEffect();
        return Fx::merge({refreshAnnouncements(state, deps), observer});
    }
    if (std::holds_alternative<W::SkipTapped>(action)) {
        state.destination = A::Home{freshHome(deps)};
        return authObserverEffect();
    }
    if (std::holds_alternative<W::LoginTapped>(action) || std::holds_alternative<W::SaveKeyConfirmed>(action)) {
        // A sign-in the user started takes over from the launch re-login.
        if (welcome->state.inFlight == WelcomeInFlight::login)
            return Fx::merge({effect, Fx::cancel(A::silentReLoginId)});
    }
    return effect;
}

} // namespace halvo::AppSteps

namespace halvo {

ScopedStore<WelcomeFeature> AppFeature::welcomeScope(const ScopedStore<AppFeature>& root)
{
    return root.scope<WelcomeFeature>([](const State& s) { return s.welcome(); },
                                      [](WelcomeFeature::Action a) { return Action(WelcomeChild{std::move(a)}); });
}

} // namespace halvo
