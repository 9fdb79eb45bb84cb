#pragma once

// The settings window's way into the settings state Home embeds: the one state the root, Home
// and the window all see.

#include "features/home/home_feature.h"
#include "features/settings/settings_window_model.h"
#include "store/scoped_store.h"

#include <functional>

namespace halvo::HomeSettingsScope {

// Home's settings child, absent while Home holds none (or Home itself is absent); its actions
// reach it through Home's reducer.
ScopedStore<SettingsFeature> settingsStore(const ScopedStore<HomeFeature>& home);

// The window's host over Home's slice of a store: "home" is Home's slice being present.
SettingsWindowHost windowHost(const ScopedStore<HomeFeature>& home, std::function<void()> showPanel = {});

} // namespace halvo::HomeSettingsScope
