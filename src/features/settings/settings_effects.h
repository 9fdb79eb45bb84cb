#pragma once

#include "features/settings/settings_feature.h"
#include "store/clock.h"

#include <chrono>

namespace halvo::settings_effects {

using F = SettingsFeature;
using Fx = F::Fx;

// Sleeps on the clock, then sends `action`; restarted by each new start under `id`.
Fx confirmationTimer(const Clock& clock, F::Action action, const std::string& id,
                     std::chrono::seconds after = std::chrono::seconds(2));

} // namespace halvo::settings_effects
