/*
 * Maps the analytics state to cached property values and turns writes to the two presentation
 * flags into store actions. The constructor pairs each field with its change signal and a function
 * of the state. The setters only send and leave the fields alone, so a flag changes through the
 * state, not through the write itself.
 */
#include "features/analytics/analytics_view_model.h"

#include "features/analytics/analytics_model.h"

namespace halvo {

AnalyticsViewModel::AnalyticsViewModel(ScopedStore<AnalyticsFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent)
{
    using M = AnalyticsViewModel;
    bind(viewValue<&M::snapshot_, &M::snapshotChanged>([](const State& s) { return AnalyticsSnapshotValue{s.snapshot}; }),
         viewValue<&M::hasLoaded_, &M::hasLoadedChanged>([](const State& s) { return s.hasLoaded; }),
         viewValue<&M::hasData_, &M::hasDataChanged>([](const State& s) { return !AnalyticsModel::isEmpty(s.snapshot); }),
         viewValue<&M::isPresentingSheet_, &M::isPresentingSheetChanged>([](const State& s) { return s.isPresentingSheet; }),
         viewValue<&M::isPresentingResetConfirm_, &M::isPresentingResetConfirmChanged>(
             [](const State& s) { return s.isPresentingResetConfirm; }),
         viewValue<&M::canReset_, &M::canResetChanged>([](const State& s) { return s.isRecordPresent(); }));
}

void AnalyticsViewModel::setPresentingSheet(bool shown)
{
    // Compared with the cached flag, so a view reporting a close that the state already made sends
    // no second dismissal.
    if (shown && !isPresentingSheet_)
        infoTapped();
    else if (!shown && isPresentingSheet_)
        sheetDismissed();
}

void AnalyticsViewModel::setPresentingResetConfirm(bool shown)
{
    if (shown && !isPresentingResetConfirm_)
        resetTapped();
    else if (!shown && isPresentingResetConfirm_)
        resetConfirmDismissed();
}

} // namespace halvo
