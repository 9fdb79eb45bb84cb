// Preferences, the legal pages, the embedded sign-in and the root appearance.
#include "features/settings/settings_effects.h"
#include "platform/open_url_client.h"
#include "services/auth/auth_session.h"
#include "services/networking/app_config.h"
#include "store/overloaded.h"

namespace halvo {

namespace {

using F = SettingsFeature;
using Fx = F::Fx;

// Builds the effect shared by the three legal-page actions. Nothing opens while the reducer runs;
// the page opens when the effect is run, and no action is sent back, so the state never learns
// whether it worked.
Fx openPage(const Dependencies& deps, const QUrl& url)
{
    // Taken out of deps here so that the lambda captures its own client and URL by value.
    // Capturing deps by reference would tie the effect to an object that may be gone when it runs.
    OpenURLClient opener = deps.get<OpenURLClient>();
    return Fx::run([opener, url](Fx::Send, std::stop_token) -> QCoro::Task<void> {
        opener.open(url);
        co_return;
    });
}

} // namespace

// Claims an action by returning an engaged optional. Fx::none() means handled with nothing to run,
// while nullopt from the generic lambda at the end lets reduce try the next flow, so the two must
// not be swapped.
std::optional<Fx> F::reducePreferences(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(
        Overloaded{
            [&](const HapticsToggled& a) -> std::optional<Fx> {
                state.appSettings.update([&](AppSettings& s) { s.haptics = a.on; });
                return Fx::none();
            },
            [&](const ChartBarsChanged& a) -> std::optional<Fx> {
                state.appSettings.update([&](AppSettings& s) { s.chartBars = a.bars; });
                return Fx::none();
            },
            [&](const DeveloperModeToggled&) -> std::optional<Fx> {
                // The action carries no value, so this flips whatever is stored: sending it twice
                // restores the first setting.
                state.appSettings.update([](AppSettings& s) { s.developerMode = !s.developerMode; });
                return Fx::none();
            },
            [&](const TermsOfUseTapped&) -> std::optional<Fx> { return openPage(deps, AppConfig::termsURL()); },
            [&](const AcceptableUsePolicyTapped&) -> std::optional<Fx> { return openPage(deps, AppConfig::acceptableUseURL()); },
            [&](const PrivacyPolicyTapped&) -> std::optional<Fx> { return openPage(deps, AppConfig::privacyURL()); },
            [&](const HelpURLDismissed&) -> std::optional<Fx> {
                state.pendingHelpURL.reset();
                return Fx::none();
            },
            [&](const SendIssueTapped&) -> std::optional<Fx> { return Fx::none(); },
            [&](const MailComposeDismissed&) -> std::optional<Fx> {
                state.isPresentingMailCompose = false;
                return Fx::none();
            },
            [&](const LoginTapped&) -> std::optional<Fx> {
                WelcomeFeature::State login;
                login.appSettings = state.appSettings;
                // The shared cooldown belongs to the whole process, so it is read only with live
                // dependencies; otherwise the form keeps its default cooldownEnd and tests do not
                // affect each other through it.
                if (deps.isLive())
                    login.cooldownEnd = AuthCooldown::shared();
                login.mode = WelcomeMode::loginGate;
                state.login = std::move(login);
                return Fx::none();
            },
            [&](const LoginDismissed&) -> std::optional<Fx> {
                state.login.reset();
                // Clearing the form does not stop its running work, so the login, signup and
                // cooldown effects are cancelled by id as well.
                return Fx::cancel(
                    std::vector<std::string>{WelcomeFeature::loginId, WelcomeFeature::signupId, WelcomeFeature::cooldownId});
            },
            [&](const Login& a) -> std::optional<Fx> {
                // An effect may still deliver a form action after the form has closed; without
                // this check the dereference below would read an empty optional.
                if (!state.login)
                    return Fx::none();
                WelcomeFeature::State copy = *state.login;
                auto effect = WelcomeFeature::reduce(copy, a.action, deps);
                state.login = std::move(copy);
                // Success closes the form only after its own reducer has run, so the effect that
                // reducer returned is still passed on.
                if (std::holds_alternative<WelcomeFeature::LoginSucceeded>(a.action))
                    state.login.reset();
                // Wraps each action the form's effect sends in Login, which brings it back to this
                // branch.
                return effect.map<Action>([](WelcomeFeature::Action inner) { return Action(Login{std::move(inner)}); });
            },
            [&](const RootAppeared&) -> std::optional<Fx> {
                if (!state.hasAccessToken())
                    return Fx::none();
                return rootDeviceUsageEffect(deps);
            },
            [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
        },
        action);
}

} // namespace halvo
