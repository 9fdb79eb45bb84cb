/*
 * Turns the analytics actions into state changes, and reads or erases the usage record in effects
 * that run outside the reducer. The effects never touch the state: they await the metrics client
 * and send an action, which comes back through reduce. A confirmed reset therefore runs erase,
 * then RefreshRequested, then refresh, and ends in SnapshotLoaded, which stores the new figures.
 */
#include "features/analytics/analytics_feature.h"

#include "services/metrics/connection_metrics_client.h"

namespace halvo {

using F = AnalyticsFeature;

namespace {

// Client, sender and token come by value, so the coroutine keeps its own copies while it is
// suspended and the calling lambda may be gone.
QCoro::Task<void> refresh(ConnectionMetricsClient metrics, Effect<F::Action>::Send send, std::stop_token token)
{
    AnalyticsSnapshot snapshot = co_await metrics.analytics();
    // A refresh stopped during the wait drops its result, so an outdated snapshot does not replace
    // the stored one.
    if (token.stop_requested())
        co_return;
    send(F::SnapshotLoaded{std::move(snapshot)});
}

QCoro::Task<void> erase(ConnectionMetricsClient metrics, Effect<F::Action>::Send send, std::stop_token token)
{
    co_await metrics.resetStatistics();
    if (token.stop_requested())
        co_return;
    // Asks for a new reading instead of clearing the figures here, so the state shows what the
    // client reports after the erase.
    send(F::RefreshRequested{});
}

} // namespace

bool F::State::isRecordPresent() const
{
    return snapshot.since > AnalyticsSnapshot::empty().since;
}

void dumpValue(Dumper& d, const F::State& s)
{
    d.record(QStringLiteral("AnalyticsFeature::State"))
        .field(QStringLiteral("since"), s.snapshot.since)
        .field(QStringLiteral("protectedSeconds"), static_cast<qint64>(s.snapshot.protectedSeconds))
        .field(QStringLiteral("hasLoaded"), s.hasLoaded)
        .field(QStringLiteral("isPresentingSheet"), s.isPresentingSheet)
        .field(QStringLiteral("isPresentingResetConfirm"), s.isPresentingResetConfirm)
        .end();
}

void dumpValue(Dumper& d, const F::SnapshotLoaded& a)
{
    d.record(QStringLiteral("SnapshotLoaded")).field(QStringLiteral("since"), a.snapshot.since).end();
}

Effect<F::Action> F::reduce(State& state, const Action& action, const Dependencies& deps)
{
    using E = Effect<Action>;
    if (const auto* loaded = std::get_if<SnapshotLoaded>(&action)) {
        state.snapshot = loaded->snapshot;
        state.hasLoaded = true;
        // With no record left to erase, an open confirmation closes.
        if (!state.isRecordPresent())
            state.isPresentingResetConfirm = false;
    } else if (std::holds_alternative<RefreshRequested>(action)) {
        const ConnectionMetricsClient metrics = deps.get<ConnectionMetricsClient>();
        return E::run(
                   [metrics](E::Send send, std::stop_token token) { return refresh(metrics, std::move(send), std::move(token)); })
            .cancellable(refreshID, true);
    } else if (std::holds_alternative<InfoTapped>(action)) {
        state.isPresentingSheet = true;
    } else if (std::holds_alternative<SheetDismissed>(action)) {
        state.isPresentingSheet = false;
        // The confirmation goes with the sheet; left set, it would still be on when the sheet
        // opens again.
        state.isPresentingResetConfirm = false;
    } else if (std::holds_alternative<ResetTapped>(action)) {
        if (state.isRecordPresent())
            state.isPresentingResetConfirm = true;
    } else if (std::holds_alternative<ResetConfirmed>(action)) {
        state.isPresentingResetConfirm = false;
        // Checked again, since a snapshot without a record may have been loaded after the tap.
        if (state.isRecordPresent()) {
            const ConnectionMetricsClient metrics = deps.get<ConnectionMetricsClient>();
            return E::run(
                [metrics](E::Send send, std::stop_token token) { return erase(metrics, std::move(send), std::move(token)); });
        }
    } else if (std::holds_alternative<ResetConfirmDismissed>(action)) {
        state.isPresentingResetConfirm = false;
    }
    return E::none();
}

} // namespace halvo
