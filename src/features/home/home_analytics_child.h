#pragma once

// The analytics figures Home holds: the snapshot for the panel's cards, the information sheet and
// the erase behind its confirmation.

#include "features/analytics/analytics_feature.h"

namespace halvo {

// The analytics feature as Home runs it.
using HomeAnalyticsFeature = AnalyticsFeature;

} // namespace halvo
