#pragma once

#include "features/settings/settings_feature.h"
#include "features/settings/settings_window_model.h"
#include "store/scoped_store.h"
#include "store/store.h"

#include <variant>

namespace halvo {

// Holds the settings state while the settings window needs it, the way the home screen holds
// its settings child: created by SettingsTapped, dropped by SettingsDismissed, driven by Settings.
struct SettingsHostFeature {
    struct State {
        std::optional<SettingsFeature::State> settings;
        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record("SettingsHostFeature::State").field("settings", s.settings).end();
        }
    };
    struct SettingsTapped {
        bool operator==(const SettingsTapped&) const = default;
    };
    struct SettingsDismissed {
        bool operator==(const SettingsDismissed&) const = default;
    };
    struct Settings {
        SettingsFeature::Action action;
        bool operator==(const Settings&) const = default;
    };
    using Action = std::variant<SettingsTapped, SettingsDismissed, Settings>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // The settings child's slice of a host store.
    static ScopedStore<SettingsFeature> settingsStore(Store<SettingsHostFeature>& store);
    // The window's host over a host store; `isHome` and `homeHasLogin` read the root.
    static SettingsWindowHost windowHost(Store<SettingsHostFeature>& store, std::function<bool()> isHome,
                                         std::function<bool()> homeHasLogin, std::function<void()> showPanel = {});
};

} // namespace halvo
