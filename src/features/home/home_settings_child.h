#pragma once

// The settings feature as the home screen embeds it.

#include "features/settings/settings_feature.h"

namespace halvo {

using HomeSettingsFeature = SettingsFeature;

} // namespace halvo
