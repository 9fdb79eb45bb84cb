/*
 * Checks how a stored VPN snapshot becomes the reading a surface shows. Snapshots go through
 * VPNSurfacePublisher::reading together with an explicit current time, so results rest on fixed
 * dates and not on the system clock. The later tests cover the age at which a reading turns stale,
 * which fields count as a visible change, and the conversion of raw status numbers and latencies.
 */
#include "services/vpn/vpn_surface_publisher.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;

const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

// The connection date and node name are filled in whatever the status, so a test can tell when
// reading() leaves one out.
VPNSurfaceState snapshot(VPNSurfaceStatus status)
{
    VPNSurfaceState state;
    state.status = status;
    state.connectedSince = now.addSecs(-60);
    state.nodeName = QStringLiteral("Frankfurt 1");
    state.pingMilliseconds = 42;
    state.capturedAt = now.addSecs(-10);
    return state;
}

TEST(VPNSurfacePublisherTest, ReadingsByStatus)
{
    EXPECT_EQ(VPNSurfacePublisher::reading(std::nullopt, now), VPNSurfaceReading{});
    EXPECT_EQ(VPNSurfacePublisher::reading(snapshot(VPNSurfaceStatus::invalid), now), VPNSurfaceReading{});

    const auto connected = VPNSurfacePublisher::reading(snapshot(VPNSurfaceStatus::connected), now);
    EXPECT_EQ(connected.phase, VPNSurfacePhase::connected);
    EXPECT_EQ(connected.protectedSince, SecondsDate(now.addSecs(-60)));
    EXPECT_EQ(connected.nodeName, QStringLiteral("Frankfurt 1"));
    EXPECT_EQ(connected.observedAt, SecondsDate(now.addSecs(-10)));
    EXPECT_TRUE(connected.isOn());

    // Only a connected snapshot shows its connection date.
    const auto leaving = VPNSurfacePublisher::reading(snapshot(VPNSurfaceStatus::disconnecting), now);
    EXPECT_EQ(leaving.phase, VPNSurfacePhase::disconnecting);
    EXPECT_FALSE(leaving.protectedSince);
    EXPECT_FALSE(leaving.isOn());
    EXPECT_EQ(VPNSurfacePublisher::reading(snapshot(VPNSurfaceStatus::reasserting), now).phase, VPNSurfacePhase::reconnecting);

    auto withoutDate = snapshot(VPNSurfaceStatus::connected);
    withoutDate.connectedSince.reset();
    EXPECT_FALSE(VPNSurfacePublisher::reading(withoutDate, now).protectedSince);
}

TEST(VPNSurfacePublisherTest, StalenessBoundary)
{
    auto state = snapshot(VPNSurfaceStatus::connected);
    state.capturedAt = now.addSecs(-21600);
    // An age of exactly 21600 seconds is already stale, and no stale date is left to give. One
    // second younger, the snapshot is fresh and turns stale at capture plus 21600, which is now
    // plus 1.
    EXPECT_TRUE(VPNSurfacePublisher::reading(state, now).isStale);
    EXPECT_FALSE(VPNSurfacePublisher::staleDate(state, now));

    state.capturedAt = now.addSecs(-21599);
    EXPECT_FALSE(VPNSurfacePublisher::reading(state, now).isStale);
    EXPECT_EQ(VPNSurfacePublisher::staleDate(state, now), SecondsDate(now.addSecs(1)));

    // A capture time ahead of now gives a negative age, which counts as fresh.
    state.capturedAt = now.addSecs(3600);
    EXPECT_FALSE(VPNSurfacePublisher::reading(state, now).isStale);
}

TEST(VPNSurfacePublisherTest, SameStateIgnoresCaptureTimeAndNodeId)
{
    const auto a = snapshot(VPNSurfaceStatus::connected);
    auto b = a;
    b.capturedAt = now;
    b.nodeId = 7;
    EXPECT_TRUE(VPNSurfacePublisher::showsSameState(a, b));
    b.pingMilliseconds = 43;
    EXPECT_FALSE(VPNSurfacePublisher::showsSameState(a, b));
}

TEST(VPNSurfacePublisherTest, StatusAndLatencyConversions)
{
    EXPECT_EQ(VPNSurfacePublisher::surfaceStatus(3), VPNSurfaceStatus::connected);
    EXPECT_EQ(VPNSurfacePublisher::surfaceStatus(6), VPNSurfaceStatus::invalid);
    EXPECT_EQ(VPNSurfacePublisher::surfaceStatus(-1), VPNSurfaceStatus::invalid);
    // The fraction is dropped: 1234500 microseconds are 1234.5 ms and read as 1234.
    EXPECT_EQ(VPNSurfacePublisher::pingMilliseconds(1234500us), 1234);
    EXPECT_EQ(VPNSurfacePublisher::pingMilliseconds(std::nullopt), std::nullopt);
}

} // namespace
} // namespace halvo
