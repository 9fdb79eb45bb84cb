/*
 * Checks how the VPN service host reacts to network changes, in process and without a bus. A test
 * writes a profile straight into a temporary state folder, sets whether the default route is
 * wireless, and announces a change; the host then weighs the stored profile against the route and
 * may call its start callback, which here only counts. The profile has to be in the folder before
 * the change is announced. The last suite tests the route lookup by itself, on route tables and
 * interface folders made for it.
 */
#include "platform/network_monitor.h"
#include "shared/halvo_log.h"
#include "vpn_profile_store.h"
#include "vpn_service_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

using Interface = VpnProfile::Interface;

// The id is filled in by hand because these profiles go straight to VpnProfileStore and not
// through the service's Save. With `onDemand` false the rules stay in place, so a case can show
// that a matching rule alone starts nothing.
VpnProfile armed(std::vector<VpnProfile::OnDemandRule> rules, bool onDemand = true)
{
    VpnProfile p;
    p.id = QStringLiteral("profile-1");
    p.localizedDescription = QStringLiteral("Halvo VPN");
    p.providerBundleIdentifier = QStringLiteral("app.halvo.tunnel");
    p.serverAddress = QStringLiteral("Halvo");
    p.enabled = true;
    p.onDemandEnabled = onDemand;
    p.onDemandRules = std::move(rules);
    return p;
}

// The service's VPN role in process, following a network the test changes.
struct OnDemandHost {
    QTemporaryDir folder;
    NetworkMonitorDouble network;
    int starts = 0;
    bool startSucceeds = true;
    // Declared after the folder and the network, and so destroyed before them.
    std::unique_ptr<VpnServiceHost> host;
    std::function<void()> stopFollowing;

    OnDemandHost()
    {
        VpnServiceHost::Options options;
        options.stateFolder = folder.path();
        // Captures `this`, so an OnDemandHost must stay where it was built. The result tells the
        // host whether the tunnel came up.
        options.start = [this] {
            ++starts;
            return startSucceeds;
        };
        options.wirelessDefaultRoute = network.monitor().wirelessDefaultRoute;
        host = std::make_unique<VpnServiceHost>(std::move(options));
        stopFollowing = network.monitor().observe([this] { host->networkChanged(); });
    }
    // The observer dereferences `host`, so it is removed before the members go.
    ~OnDemandHost() { stopFollowing(); }
};

TEST(VpnServiceOnDemand, ANetworkChangeStartsAnArmedProfileWhoseRuleMatches)
{
    const struct {
        const char* name;
        std::optional<VpnProfile> profile;
        bool wireless;
        int starts;
    } cases[] = {
        {"no profile", std::nullopt, true, 0},
        {"any interface", armed({{Interface::any}}), false, 1},
        {"Wi-Fi rule, wired default route", armed({{Interface::wifi}}), false, 0},
        {"Wi-Fi rule, wireless default route", armed({{Interface::wifi}}), true, 1},
        {"not armed", armed({{Interface::any}}, false), true, 0},
        {"armed without rules", armed({}), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnDemandHost h;
        if (c.profile) {
            ASSERT_EQ(VpnProfileStore::write(h.folder.path(), {*c.profile, std::nullopt}), VpnProfileStore::WriteResult::written);
        }
        // Set before the change is announced, so that the decision made on the change already sees
        // the new kind of route.
        h.network.setWireless(c.wireless);
        h.network.change();
        EXPECT_EQ(h.starts, c.starts);
        EXPECT_EQ(h.host->status(), c.starts ? VpnStatus::connected : VpnStatus::disconnected);
    }
}

TEST(VpnServiceOnDemand, ARefusedStartWaitsForTheNextChangeAndARunningTunnelIsLeftAlone)
{
    OnDemandHost h;
    ASSERT_EQ(VpnProfileStore::write(h.folder.path(), {armed({{Interface::any}}), std::nullopt}),
              VpnProfileStore::WriteResult::written);
    h.startSucceeds = false;
    h.network.change();
    // `starts` counts attempts, refused ones included: 1 after the refusal, 2 after the retry, and
    // still 2 after a third change, because the tunnel is then connected.
    EXPECT_EQ(h.starts, 1);
    EXPECT_EQ(h.host->status(), VpnStatus::disconnected);

    h.startSucceeds = true;
    h.network.change();
    EXPECT_EQ(h.starts, 2);
    EXPECT_EQ(h.host->status(), VpnStatus::connected);
    h.network.change();
    EXPECT_EQ(h.starts, 2);
}

// No caller asks for an on-demand start: the line names the user who saved the armed profile.
TEST(VpnServiceOnDemand, TheStartIsOnRecordUnderTheProfilesOwner)
{
    const struct {
        std::optional<std::uint32_t> owner;
        QString line;
    } cases[] = {
        {1001u, QStringLiteral("vpn-service: on-demand start — the profile saved by uid=1001")},
        {std::nullopt, QStringLiteral("vpn-service: on-demand start — the profile's saver is not on record")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        OnDemandHost h;
        ASSERT_EQ(VpnProfileStore::write(h.folder.path(), {armed({{Interface::any}}), c.owner}),
                  VpnProfileStore::WriteResult::written);
        LogCapture log;
        h.network.change();
        EXPECT_EQ(h.starts, 1);
        EXPECT_TRUE(log.contains(c.line)) << log.messages().join(u'\n').toStdString();
    }
}

// Route tables as the kernel prints them, and interface folders as /sys shows them.
class DefaultRouteTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString proc() const { return root.filePath(QStringLiteral("proc")); }
    QString sys() const { return root.filePath(QStringLiteral("sys")); }

    void SetUp() override
    {
        // Only the subfolders tell the interfaces apart: wlan0 has `wireless`, wlp2s0 has
        // `phy80211`, and eth0 has neither, so it must count as wired.
        QDir(root.path()).mkpath(QStringLiteral("proc"));
        QDir(root.path()).mkpath(QStringLiteral("sys/eth0"));
        QDir(root.path()).mkpath(QStringLiteral("sys/wlan0/wireless"));
        QDir(root.path()).mkpath(QStringLiteral("sys/wlp2s0/phy80211"));
    }
    void write(const char* name, const QByteArray& text)
    {
        // WriteOnly truncates, so each case replaces the table left by the one before it.
        QFile f(QDir(proc()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

const QByteArray v4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// An IPv6 address as 32 hex digits, all zero. As a destination followed by prefix length 00 it
// means the default route.
const QByteArray v6Zero = QByteArray(32, '0');

TEST_F(DefaultRouteTest, TheDefaultRouteWithTheLowestMetricDecides)
{
    // Metrics are decimal in the IPv4 table and hexadecimal in the IPv6 one. With both IPv4 routes
    // present, eth0's 100 beats wlan0's 600 although wlan0 is listed first. In the IPv6 case lo
    // also has an all-zero destination, but its metric ffffffff loses to wlp2s0's 00000258, which
    // is 600.
    const struct {
        const char* name;
        QByteArray v4;
        QByteArray v6;
        bool wireless;
    } cases[] = {
        {"wired", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "", false},
        {"wireless", "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n", "", true},
        {"both, wired preferred",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "", false},
        {"a network route only", "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n", "", false},
        {"a route that is down", "wlan0\t00000000\t0101A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n", "", false},
        {"IPv6 only, wireless", "",
         v6Zero + " 00 " + v6Zero + " 00 fe800000000000000000000000000001 00000258 00000001 00000000 00000003 wlp2s0\n" + v6Zero
             + " 00 " + v6Zero + " 00 " + v6Zero + " ffffffff 00000001 00000000 00200200 lo\n",
         true},
        {"nothing readable", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the IPv4 table gets a header line; the kernel prints the IPv6 one without.
        write("route", v4Header + c.v4);
        write("ipv6_route", c.v6);
        EXPECT_EQ(NetworkMonitor::wirelessDefaultRouteIn(proc(), sys()), c.wireless);
    }
}

} // namespace
