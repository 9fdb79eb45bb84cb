/*
 * Drives the analytics reducer through a TestStore with a fake metrics client and a virtual clock,
 * then checks the view model's Qt signals against a plain Store. World owns the clock, the queued
 * answers and the call counters, and its client lambdas share them with the test body. A test of
 * an effect queues the answers, sends an action, advances the clock past the one-second sleep, and
 * then receives what the effect sends back.
 */
#include "features/analytics/analytics_feature.h"
#include "features/analytics/analytics_view_model.h"
#include "services/metrics/connection_metrics_client.h"
#include "store/clock.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using namespace halvo::test;
using F = AnalyticsFeature;
using namespace std::chrono_literals;

namespace {

// The fixed start time makes two calls with the same seconds equal, so an expected state can be
// built anew.
AnalyticsSnapshot recorded(std::int64_t seconds)
{
    AnalyticsSnapshot s = AnalyticsSnapshot::empty();
    s.since = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
    s.protectedSeconds = seconds;
    return s;
}

// The metrics client: each read waits one virtual second and answers the next snapshot.
struct World {
    TestClock clock;
    // Held by shared pointer because the lambdas capture copies; they and the test must see the
    // same list and counts.
    std::shared_ptr<std::vector<AnalyticsSnapshot>> answers = std::make_shared<std::vector<AnalyticsSnapshot>>();
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::shared_ptr<int> resets = std::make_shared<int>(0);

    Dependencies dependencies()
    {
        Dependencies deps = Dependencies::testing();
        ConnectionMetricsClient client = ConnectionMetricsClient::placeholder();
        client.analytics = [answers = answers, reads = reads, c = clock.clock()]() -> QCoro::Task<AnalyticsSnapshot> {
            // Taken before the sleep, so a read uses up its answer even if the result is later
            // dropped. at() throws when a test causes more reads than it queued.
            const AnalyticsSnapshot answer = answers->at(static_cast<std::size_t>((*reads)++));
            co_await c.sleep(1s, {});
            co_return answer;
        };
        client.resetStatistics = [resets = resets, c = clock.clock()]() -> QCoro::Task<void> {
            co_await c.sleep(1s, {});
            // Counted after the sleep, so a reset shows here only once the clock has advanced a
            // second.
            ++*resets;
        };
        deps.set(client);
        return deps;
    }
};

} // namespace

TEST(AnalyticsFeature, OnlyTheNewestRefreshDelivers)
{
    World world;
    *world.answers = {recorded(10), recorded(20)};
    TestStore<F> store({}, world.dependencies());
    store.send(F::RefreshRequested{});
    store.send(F::RefreshRequested{});
    // Both reads wait one second from the same instant, so this single step ends both, yet only
    // the second answer may arrive.
    world.clock.advance(1s);
    store.receive(F::SnapshotLoaded{recorded(20)}, [](F::State& s) {
        s.snapshot = recorded(20);
        s.hasLoaded = true;
    });
    EXPECT_EQ(*world.reads, 2) << "the cancelled read still ran; its result was dropped";
}

TEST(AnalyticsFeature, EraseNeedsARecordAndReloadsAfterwards)
{
    World world;
    *world.answers = {AnalyticsSnapshot::empty()};
    TestStore<F> store({}, world.dependencies());

    // Nothing recorded: no confirmation, and a confirm erases nothing.
    store.send(F::ResetTapped{});
    store.send(F::ResetConfirmed{});
    EXPECT_EQ(*world.resets, 0);

    // Puts a record in place without a read, which keeps the single queued answer for the reload.
    store.send(F::SnapshotLoaded{recorded(60)}, [](F::State& s) {
        s.snapshot = recorded(60);
        s.hasLoaded = true;
    });
    store.send(F::ResetTapped{}, [](F::State& s) { s.isPresentingResetConfirm = true; });
    store.send(F::ResetConfirmed{}, [](F::State& s) { s.isPresentingResetConfirm = false; });
    // Ends the reset's sleep. The refresh that follows starts a sleep of its own, hence the second
    // advance below.
    world.clock.advance(1s);
    EXPECT_EQ(*world.resets, 1);
    store.receive<F::RefreshRequested>();
    world.clock.advance(1s);
    store.receive(F::SnapshotLoaded{AnalyticsSnapshot::empty()}, [](F::State& s) { s.snapshot = AnalyticsSnapshot::empty(); });
}

TEST(AnalyticsFeature, PresentationsOpenAndCloseTogether)
{
    World world;
    TestStore<F> store({}, world.dependencies());
    store.send(F::SnapshotLoaded{recorded(60)}, [](F::State& s) {
        s.snapshot = recorded(60);
        s.hasLoaded = true;
    });
    store.send(F::InfoTapped{}, [](F::State& s) { s.isPresentingSheet = true; });
    store.send(F::ResetTapped{}, [](F::State& s) { s.isPresentingResetConfirm = true; });
    // A snapshot that still has a record leaves the confirmation open; one without closes it.
    store.send(F::SnapshotLoaded{recorded(70)}, [](F::State& s) { s.snapshot = recorded(70); });
    // The sheet stays open: losing the record takes down the confirmation alone.
    store.send(F::SnapshotLoaded{AnalyticsSnapshot::empty()}, [](F::State& s) {
        s.snapshot = AnalyticsSnapshot::empty();
        s.isPresentingResetConfirm = false;
    });
    // The record's return does not reopen the confirmation; it lets the next ResetTapped open it.
    store.send(F::SnapshotLoaded{recorded(70)}, [](F::State& s) { s.snapshot = recorded(70); });
    store.send(F::ResetTapped{}, [](F::State& s) { s.isPresentingResetConfirm = true; });
    store.send(F::ResetConfirmDismissed{}, [](F::State& s) { s.isPresentingResetConfirm = false; });
    store.send(F::ResetTapped{}, [](F::State& s) { s.isPresentingResetConfirm = true; });
    store.send(F::SheetDismissed{}, [](F::State& s) {
        s.isPresentingSheet = false;
        s.isPresentingResetConfirm = false;
    });
}

TEST(AnalyticsViewModel, AnEqualSnapshotNotifiesNothing)
{
    Store<F> store({}, Dependencies::testing());
    AnalyticsViewModel model(store);
    int snapshots = 0;
    int loads = 0;
    QObject::connect(&model, &AnalyticsViewModel::snapshotChanged, [&] { ++snapshots; });
    QObject::connect(&model, &AnalyticsViewModel::hasLoadedChanged, [&] { ++loads; });
    // Equal to the starting snapshot, so just the loaded flag changes: having loaded is kept apart
    // from having data.
    store.send(F::SnapshotLoaded{AnalyticsSnapshot::empty()});
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(model.hasLoaded());
    EXPECT_FALSE(model.hasData());
    store.send(F::SnapshotLoaded{recorded(5)});
    EXPECT_EQ(snapshots, 1);
    EXPECT_TRUE(model.hasData());
    EXPECT_TRUE(model.canReset());

    // Views close the sheet by writing the flag; the reducer hears of it.
    model.setPresentingSheet(true);
    EXPECT_TRUE(store.state().isPresentingSheet);
    model.setPresentingSheet(false);
    EXPECT_FALSE(store.state().isPresentingSheet);
}
