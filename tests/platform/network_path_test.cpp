#include "platform/network_path.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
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
    const QString down = QStringLiteral("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                        "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\n");
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface(down), std::nullopt) << "a route that is not up";
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface(QString()), std::nullopt);

    const QString zero(32, QLatin1Char('0'));
    const QString v6 = zero + QStringLiteral(" 00 ") + zero + QStringLiteral(" 00 ") + zero
                     + QStringLiteral(" ffffffff 00000001 00000000 00200200       lo\n") + zero + QStringLiteral(" 00 ") + zero
                     + QStringLiteral(" 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003   tun0\n");
    EXPECT_EQ(NetworkPathFacts::defaultRouteInterface6(v6), QStringLiteral("tun0")) << "the loopback's reject entry is skipped";
}

TEST(NetworkPath, InterfaceKindsFromTheirSysfsFolders)
{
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
    EXPECT_EQ(NetworkPathFacts::interfaceKind(root.filePath(QStringLiteral("missing"))), QStringLiteral("unknown"));
}
