/*
 * Connects the settings window to the settings state Home embeds: one store scoped to that child,
 * and a set of callbacks that read and send through it and through Home's store.
 */
#include "features/home/home_settings_scope.h"

namespace halvo::HomeSettingsScope {

ScopedStore<SettingsFeature> settingsStore(const ScopedStore<HomeFeature>& home)
{
    // The state pointer is null while Home holds no settings, so readers have to check it.
    return home.scope<SettingsFeature>(
        [](const HomeFeature::State& s) -> const SettingsFeature::State* { return s.settings ? &*s.settings : nullptr; },
        [](SettingsFeature::Action a) { return HomeFeature::Action(HomeFeature::Settings{std::move(a)}); });
}

SettingsWindowHost windowHost(const ScopedStore<HomeFeature>& home, std::function<void()> showPanel)
{
    ScopedStore<SettingsFeature> settings = settingsStore(home);
    return {[home] { return home.state() != nullptr; },
            [home] {
                // Home's slice can be absent, so it is checked before login.
                const HomeFeature::State* s = home.state();
                return s && s->login.has_value();
            },
            [settings] { return settings.state(); },
            [home] { home.send(HomeFeature::SettingsTapped{}); },
            [home] { home.send(HomeFeature::SettingsDismissed{}); },
            [settings](SettingsFeature::Action a) { settings.send(std::move(a)); },
            std::move(showPanel)};
}

} // namespace halvo::HomeSettingsScope
