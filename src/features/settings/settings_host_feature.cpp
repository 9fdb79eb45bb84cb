/*
 * Holds an optional settings child: a tap creates its state, a dismissal clears it, and child
 * actions reach SettingsFeature::reduce only in between. The child's effects are mapped back into
 * Settings, so their actions return through this reducer. The scoped store and the window host
 * both read that same optional and give null when it is empty.
 */
#include "features/settings/settings_host_feature.h"

namespace halvo {

Effect<SettingsHostFeature::Action> SettingsHostFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    if (std::holds_alternative<SettingsTapped>(action)) {
        // A second tap keeps the existing state, so settings already in progress are not reset.
        if (!state.settings)
            state.settings = deps.isLive() ? SettingsFeature::State::shared(deps) : SettingsFeature::State{};
        return Effect<Action>::none();
    }
    if (std::holds_alternative<SettingsDismissed>(action)) {
        state.settings.reset();
        return Effect<Action>::none();
    }
    // Drops a child action that arrives after dismissal, such as a late effect result; the
    // dereference below depends on this.
    if (!state.settings)
        return Effect<Action>::none();
    return SettingsFeature::reduce(*state.settings, std::get<Settings>(action).action, deps)
        .map<Action>([](SettingsFeature::Action a) { return Action(Settings{std::move(a)}); });
}

ScopedStore<SettingsFeature> SettingsHostFeature::settingsStore(Store<SettingsHostFeature>& store)
{
    return ScopedStore<SettingsHostFeature>(store).scope<SettingsFeature>(
        [](const State& s) -> const SettingsFeature::State* { return s.settings ? &*s.settings : nullptr; },
        [](SettingsFeature::Action a) { return Action(Settings{std::move(a)}); });
}

SettingsWindowHost SettingsHostFeature::windowHost(Store<SettingsHostFeature>& store, std::function<bool()> isHome,
                                                   std::function<bool()> homeHasLogin, std::function<void()> showPanel)
{
    // The callbacks keep this raw pointer, so the store must outlive the returned host.
    Store<SettingsHostFeature>* s = &store;
    return {std::move(isHome),
            std::move(homeHasLogin),
            [s]() -> const SettingsFeature::State* { return s->state().settings ? &*s->state().settings : nullptr; },
            [s] { s->send(SettingsTapped{}); },
            [s] { s->send(SettingsDismissed{}); },
            [s](SettingsFeature::Action a) { s->send(Settings{std::move(a)}); },
            std::move(showPanel)};
}

} // namespace halvo
