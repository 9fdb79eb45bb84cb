/*
 * Checks how the kernel's routing tables and interface folders become a description of the current
 * network path. The first two tests hand table texts and temporary folders straight to the readers
 * in NetworkPathFacts. The last one builds a small root folder with proc and sys below it and runs
 * a NetworkPath monitor over it, so routes and interface types come from the test's own files. The
 * tests share no state.
 */
#include "platform/network_path.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    // ASSERT_TRUE returns from this helper only, so after a failed open the calling test still
    // goes on. The file is flushed and closed when it goes out of scope, before the caller lets
    // anything read it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(NetworkPath, DefaultRoutesAreReadFromTheKernelTables)
{
    const QString route = QStringLiteral("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                         "wlp2s0\t0002A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
                                         "wlp2s0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface(route), QStringLiteral("wlp2s0"));
    // Destination and mask are zero again, but flags 0002 hold the gateway bit without the up bit.
    const QString down = QStringLiteral("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                        "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\n");
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface(down), std::nullopt) << "a route that is not up";
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface(QString()), std::nullopt);

    const QString zero(32, QLatin1Char('0'));
    // The IPv6 table has no heading row, and the flags stand just before the interface name. Both
    // rows have a zero destination with prefix length 00. The flags 00200200 on lo include the
    // reject bit 0200 and lack the up bit, while 00000003 on tun0 means up with a gateway.
    const QString v6 = zero + QStringLiteral(" 00 ") + zero + QStringLiteral(" 00 ") + zero
                     + QStringLiteral(" ffffffff 00000001 00000000 00200200       lo\n") + zero + QStringLiteral(" 00 ") + zero
                     + QStringLiteral(" 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003   tun0\n");
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface6(v6), QStringLiteral("tun0")) << "the loopback's reject entry is skipped";
}

TEST(NetworkPath, InterfaceKindsFromTheirSysfsFolders)
{
    // The type file holds the kernel's hardware number: 1 is Ethernet, 772 loopback, 65534 no
    // link-layer header. Cellular, Wi-Fi and wired all show 1 here, so the number alone can't tell
    // them apart; DEVTYPE or the wireless folder has to.
    QTemporaryDir root;
    const struct {
        const char* name;
        QByteArray type;
        QByteArray uevent;
        bool wireless;
        const char* kind;
    } cases[] = {
        {"wwan0", "1\n", "DEVTYPE=wwan\nINTERFACE=wwan0\n", false, "cellular"},
        {"wlp2s0", "1\n", "DEVTYPE=wlan\n", true, "Wi-Fi"},
        {"eth0", "1\n", "INTERFACE=eth0\n", false, "wired"},
        {"tun0", "65534\n", "DEVTYPE=tun\n", false, "other"},
        {"lo", "772\n", "INTERFACE=lo\n", false, "unknown"},
        {"broken", "garbage", "", false, "unknown"},
    };
    for (const auto& c : cases) {
        const QString dir = root.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(dir));
        write(dir + QStringLiteral("/type"), c.type);
        write(dir + QStringLiteral("/uevent"), c.uevent);
        if (c.wireless) {
            ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/wireless")));
        }
        EXPECT_EQ(NetworkPathFacts::interfaceKind(dir).toStdString(), c.kind) << c.name;
    }
    // A folder that doesn't exist gives the same answer as an unreadable type, not an error.
    EXPECT_EQ(NetworkPathFacts::interfaceKind(root.filePath(QStringLiteral("missing"))), QStringLiteral("unknown"));
}

// Without a network-information backend the path is read from the kernel's tables alone.
TEST(NetworkPath, WithoutABackendThePathComesFromTheRoutingTables)
{
    const QByteArray v4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const QByteArray v4Default = v4Header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    // An interface that is up with only its local network is no way out: without a zero
    // destination this table gives no IPv4 path.
    const QByteArray v4LinkOnly = v4Header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    const QByteArray zero(32, '0');
    const QByteArray v6Default = zero + " 00 " + zero + " 00 " + zero + " 00000400 00000001 00000000 00000003   tun0\n";
    // The vpn value follows the interface that is chosen, not every route. In the third case IPv6
    // also has a default route through tun0, but eth0 from the IPv4 table wins, so v6 is true and
    // vpn false.
    const struct {
        const char* name;
        QByteArray route, route6;
        const char* status;
        const char* interface;
        bool v4, v6, vpn;
    } cases[] = {
        {"IPv4 default route on Ethernet", v4Default, {}, "satisfied", "wired", true, false, false},
        {"IPv6 default route through a tunnel", v4LinkOnly, v6Default, "satisfied", "other", false, true, true},
        {"both families: the IPv4 route's interface", v4Default, v6Default, "satisfied", "wired", true, true, false},
        {"no default route", v4LinkOnly, {}, "unsatisfied", "unknown", false, false, false},
        {"tables unreadable", {}, {}, "unsatisfied", "unknown", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("proc/net"))));
        // An empty table leaves the file out altogether, so the last case meets missing files and
        // not empty ones.
        if (!c.route.isEmpty())
            write(root.filePath(QStringLiteral("proc/net/route")), c.route);
        if (!c.route6.isEmpty())
            write(root.filePath(QStringLiteral("proc/net/ipv6_route")), c.route6);
        // Both interfaces exist in every case, whether routed or not. They get no uevent file and
        // no wireless folder, so the kind rests on the type: 1 gives wired, 65534 gives other.
        for (const auto& [name, type] : {std::pair{"eth0", "1\n"}, std::pair{"tun0", "65534\n"}}) {
            const QString dir = root.filePath(QStringLiteral("sys/class/net/") + QLatin1String(name));
            ASSERT_TRUE(QDir().mkpath(dir));
            write(dir + QStringLiteral("/type"), type);
        }
        // The watch of a machine without a network-information backend (no NetworkManager).
        std::vector<std::optional<NetworkPathSnapshot>> seen;
        const NetworkPath::Stop stop = NetworkPath::over([]() -> QNetworkInformation* { return nullptr; }, root.path())
                                           .monitor([&](const auto& path) { seen.push_back(path); });
        // Lets work queued on the event loop run before the watch is stopped; a repeated report of
        // the same path would then show up as a second entry in seen.
        test::drainEvents();
        stop();
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_TRUE(seen.front().has_value());
        const NetworkPathSnapshot& path = *seen.front();
        EXPECT_EQ(path.status.toStdString(), c.status);
        EXPECT_EQ(path.interface.toStdString(), c.interface);
        EXPECT_EQ(path.supportsIPv4, c.v4);
        EXPECT_EQ(path.supportsIPv6, c.v6);
        EXPECT_EQ(path.usesVPN, c.vpn);
        EXPECT_FALSE(path.isExpensive);
    }
}
