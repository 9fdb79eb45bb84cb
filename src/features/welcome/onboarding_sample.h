#pragma once

#include "services/metrics/analytics_snapshot.h"

#include <QDateTime>
#include <QTimeZone>

namespace halvo {

// The made-up usage the intro's analytics illustration draws: 90 days ending today, 26 daily
// bars and fixed totals, dated from the day `now` falls on in `zone`.
namespace OnboardingSample {

AnalyticsSnapshot snapshot(const QDateTime& now, const QTimeZone& zone);

} // namespace OnboardingSample

} // namespace halvo
