/*
 * Makes the sample once, in the constructor, and holds it as a QVariant for a property that never
 * changes.
 */
#include "features/welcome/onboarding_sample_model.h"

#include "features/analytics/analytics_card_models.h"
#include "features/analytics/analytics_model.h"
#include "features/welcome/onboarding_sample.h"
#include "features/welcome/welcome_view_time.h"

#include <QTimeZone>

#include <algorithm>

namespace halvo {

OnboardingSampleModel::OnboardingSampleModel(QObject* parent) : QObject(parent)
{
    AnalyticsSnapshot sample = OnboardingSample::snapshot(WelcomeViewTime::date().now(), QTimeZone::systemTimeZone());
    const int count = int(sample.days.size());
    // Days run oldest first, so this keeps the newest; max holds the start at 0 if the grid has
    // more cells than there are days.
    sample.days = AnalyticsModel::daySlice(sample.days, std::max(0, count - AnalyticsModel::gridCellCount), count);
    snapshot_ = QVariant::fromValue(AnalyticsSnapshotValue{std::move(sample)});
}

} // namespace halvo
