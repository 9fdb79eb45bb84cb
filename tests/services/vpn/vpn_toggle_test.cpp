/*
 * Drives VPNToggle::toggle against a scripted manager and checks both the outcome and the calls
 * made on the way. The toggle takes its direction from the status stream: a tunnel that is on gets
 * a disconnect, one that is off or leaving gets its settings applied and is then started. The
 * fixture supplies a test clock and a temporary folder, where a blocked start may leave a pending
 * connect request for later pickup.
 */
#include "services/vpn/vpn_manager_client.h"

#include "services/networking/run_task.h"
#include "shared/halvo_log.h"
#include "support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Kind = VPNToggleOutcome::Kind;

// A manager whose status stream replays `statuses` (then stays open; with none it ends at once) and whose calls the test scripts.
struct Manager {
    std::vector<VpnStatus> statuses;
    std::optional<VPNStartError> startError;
    bool applyFails = false;
    std::vector<QString> calls;

    VPNManagerClient client()
    {
        VPNManagerClient c = VPNManagerClient::placeholder();
        // The callbacks capture this, so the Manager must outlive every client made from it.
        c.status = [this] {
            auto [stream, out] = AsyncStream<VpnStatus>::make();
            for (const auto s : statuses)
                out.yield(s);
            if (statuses.empty())
                out.finish();
            // The producing end is stored before the stream is handed over, so a replayed stream
            // outlives this call without ending.
            keep.push_back(out);
            return std::move(stream);
        };
        c.disconnect = [this]() -> QCoro::Task<void> {
            calls.push_back(QStringLiteral("disconnect"));
            co_return;
        };
        c.applySettingsForStart = [this]() -> QCoro::Task<void> {
            calls.push_back(QStringLiteral("apply"));
            if (applyFails)
                throw VpnError::refused(VpnService::ErrorCode::configurationReadWriteFailed);
            co_return;
        };
        c.startInstalled = [this]() -> QCoro::Task<void> {
            calls.push_back(QStringLiteral("start"));
            if (startError)
                throw *startError;
            co_return;
        };
        return c;
    }
    std::vector<AsyncStream<VpnStatus>::Continuation> keep;
};

class VPNToggleTest : public ::testing::Test {
protected:
    // Steps the test clock until the task is done, for at most 200 rounds of 100 ms, or 20 seconds
    // of test time. Events are drained after each step so that coroutines woken by the clock can
    // run.
    VPNToggleOutcome toggle(bool signedIn = true)
    {
        test::Running<VPNToggleOutcome> running(VPNToggle::toggle(
            manager.client(), [signedIn] { return signedIn; }, clock.clock(), dir.path()));
        for (int i = 0; i < 200 && !running.done(); ++i) {
            clock.advance(100ms);
            test::drainEvents();
        }
        return running.get();
    }
    bool requested() const { return AppGroup::isSurfaceConnectPending(dir.path()); }

    QTemporaryDir dir;
    TestClock clock;
    Manager manager;
};

TEST_F(VPNToggleTest, StopsWhatIsOnWithoutTheKey)
{
    // Connecting already counts as on, and stopping works even when signedIn is false.
    manager.statuses = {VpnStatus::connecting};
    EXPECT_EQ(toggle(false), (VPNToggleOutcome{Kind::stopped, std::nullopt}));
    EXPECT_EQ(manager.calls, std::vector<QString>{"disconnect"});
}

TEST_F(VPNToggleTest, StartsWhatIsOffOrLeaving)
{
    for (const auto start : {VpnStatus::disconnecting, VpnStatus::disconnected}) {
        manager.statuses = {start};
        // The manager is shared by both rounds, so the calls of the first must not show up in the
        // second.
        manager.calls.clear();
        EXPECT_EQ(toggle(), (VPNToggleOutcome{Kind::started, std::nullopt}));
        EXPECT_EQ(manager.calls, (std::vector<QString>{"apply", "start"}));
    }
}

TEST_F(VPNToggleTest, AnEndedStreamCountsAsInvalidAndTheStartIsTried)
{
    // With no statuses scripted the stream finishes without a value, and the toggle must not wait
    // for one.
    EXPECT_EQ(toggle().kind, Kind::started);
}

TEST_F(VPNToggleTest, NoKeyBlocksBeforeAnyCall)
{
    manager.statuses = {VpnStatus::disconnected};
    EXPECT_EQ(toggle(false), (VPNToggleOutcome{Kind::blocked, VPNToggleBlock::notSignedIn}));
    EXPECT_TRUE(manager.calls.empty());
}

TEST_F(VPNToggleTest, AFailedApplyIsLoggedAndTheStartGoesOn)
{
    LogCapture capture;
    manager.statuses = {VpnStatus::disconnected};
    manager.applyFails = true;
    EXPECT_EQ(toggle().kind, Kind::started);
    EXPECT_TRUE(capture.contains(QStringLiteral(
        "toggle: applySettings before start failed — NEVPNErrorDomain 5: The VPN configuration could not be read or written.")));
}

TEST_F(VPNToggleTest, RefusalsBlockAndLeaveARequestWhereAConnectWouldHelp)
{
    const std::vector<std::pair<VPNStartError::Case, VPNToggleBlock>> rows{
        {VPNStartError::Case::busy, VPNToggleBlock::busy},
        {VPNStartError::Case::notInstalled, VPNToggleBlock::noProfile},
        {VPNStartError::Case::noStoredConfig, VPNToggleBlock::noStoredConfig}};
    for (const auto& [error, block] : rows) {
        // Each row starts without a request, so requested() reports what this refusal alone left
        // behind.
        VPNToggle::clearSurfaceConnectRequest(dir.path());
        manager.statuses = {VpnStatus::disconnected};
        manager.startError = VPNStartError(error);
        EXPECT_EQ(toggle(), (VPNToggleOutcome{Kind::blocked, block}));
        // A busy refusal leaves no request, while a missing profile or stored configuration does.
        EXPECT_EQ(requested(), block != VPNToggleBlock::busy);
    }
    // The last row left a request. Consuming it also removes it, so the second call finds nothing.
    EXPECT_TRUE(VPNToggle::consumeSurfaceConnectRequest(dir.path()));
    EXPECT_FALSE(VPNToggle::consumeSurfaceConnectRequest(dir.path()));
}

} // namespace
} // namespace halvo
