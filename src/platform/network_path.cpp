/*
 * Describes the machine's default network path and reports it to a watcher. The kernel's route
 * tables and interface folders give the address families and the interface's kind; where a
 * QNetworkInformation backend exists, it supplies the status and the metered flag instead. The
 * first report of a watch comes from the event loop, after the call that started it has returned.
 * A flag shared with the stop function turns reports still queued at that point into no-ops.
 */
#include "platform/network_path.h"

#include "shared/unimplemented.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkInformation>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace halvo {

namespace {

QString readSmallFile(const QString& path)
{
    // A file that can't be opened reads as empty text, from which the callers get no route or the
    // kind "unknown".
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64 * 1024));
}

// ARPHRD_ETHER and ARPHRD_NONE from <linux/if_arp.h>.
constexpr int arphrdEther = 1;
constexpr int arphrdNone = 0xFFFE;

QString statusText(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Online: return QStringLiteral("satisfied");
    case QNetworkInformation::Reachability::Disconnected:
    // Being attached to a network is not enough for "satisfied": Local reachability counts the
    // same as no connection.
    case QNetworkInformation::Reachability::Local: return QStringLiteral("unsatisfied");
    case QNetworkInformation::Reachability::Site: return QStringLiteral("requires connection");
    case QNetworkInformation::Reachability::Unknown: break;
    }
    return QStringLiteral("unknown");
}

NetworkPathSnapshot liveSnapshot(const QNetworkInformation& info, const QString& root)
{
    // The kernel's status is only a starting value and is overwritten next, so a backend that
    // answers Unknown gives "unknown" even when a default route exists. The interface, the
    // families and usesVPN stay as the kernel shows them.
    NetworkPathSnapshot path = NetworkPathFacts::kernelSnapshot(root);
    path.status = statusText(info.reachability());
    path.isExpensive = info.isMetered();
    return path;
}

} // namespace

namespace NetworkPathFacts {

std::optional<QString> defaultRouteInterface(const QString& procNetRoute)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; a default route has destination
    // and mask 0 and is up (flag 1).
    const auto lines = procNetRoute.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Starts at 1 to skip the header line; the IPv6 table has none, so its loop takes every line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto fields = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const uint flags = fields[3].toUInt(&ok, 16);
        // The first matching line wins, whatever its metric. Flags 0003 contain bit 1 and pass,
        // 0002 would not.
        if (ok && fields[1] == QStringLiteral("00000000") && fields[7] == QStringLiteral("00000000") && (flags & 1u))
            return fields[0];
    }
    return std::nullopt;
}

std::optional<QString> defaultRouteInterface6(const QString& procNetIPv6Route)
{
    // dest destLen src srcLen nextHop metric refCnt use flags iface; ::/0 up and not the
    // loopback's unreachable entry.
    for (const auto& line : procNetIPv6Route.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 10)
            continue;
        bool ok = false;
        const uint flags = fields[8].toUInt(&ok, 16);
        const bool rejected = flags & 0x0200u; // RTF_REJECT
        // An entry with flags 00200200 fails twice: bit 1 is missing and the reject bit 0x200 is
        // set. As with IPv4, the first match wins.
        if (ok && fields[0] == QString(32, QLatin1Char('0')) && fields[1] == QStringLiteral("00") && (flags & 1u) && !rejected
            && fields[9] != QStringLiteral("lo"))
            return fields[9];
    }
    return std::nullopt;
}

QString interfaceKind(const QString& sysClassNetDir)
{
    const QString uevent = readSmallFile(sysClassNetDir + QStringLiteral("/uevent"));
    if (uevent.contains(QStringLiteral("DEVTYPE=wwan")))
        return QStringLiteral("cellular");
    if (QFileInfo::exists(sysClassNetDir + QStringLiteral("/wireless")) || uevent.contains(QStringLiteral("DEVTYPE=wlan")))
        return QStringLiteral("Wi-Fi");
    // The type number comes last because Wi-Fi interfaces usually report the Ethernet type as well
    // and would be taken for wired. The file holds a decimal number: 1 gives "wired", 65534
    // (0xFFFE) gives "other".
    bool ok = false;
    const int type = readSmallFile(sysClassNetDir + QStringLiteral("/type")).trimmed().toInt(&ok);
    if (!ok)
        return QStringLiteral("unknown");
    if (type == arphrdEther)
        return QStringLiteral("wired");
    if (type == arphrdNone)
        return QStringLiteral("other");
    return QStringLiteral("unknown");
}

NetworkPathSnapshot kernelSnapshot(const QString& root)
{
    NetworkPathSnapshot path;
    const auto v4 = defaultRouteInterface(readSmallFile(root + QStringLiteral("/proc/net/route")));
    const auto v6 = defaultRouteInterface6(readSmallFile(root + QStringLiteral("/proc/net/ipv6_route")));
    path.supportsIPv4 = v4.has_value();
    path.supportsIPv6 = v6.has_value();
    path.status = v4 || v6 ? QStringLiteral("satisfied") : QStringLiteral("unsatisfied");
    // With default routes in both families the IPv4 one names the interface, even if IPv6 leaves
    // through another.
    const auto name = v4 ? v4 : v6;
    path.interface = name ? interfaceKind(root + QStringLiteral("/sys/class/net/") + *name) : QStringLiteral("unknown");
    // Inferred from the default route's interface alone: type 65534 gives "other" and so true,
    // while a tunnel that carries no default route does not show here.
    path.usesVPN = path.interface == QStringLiteral("other");
    return path;
}

} // namespace NetworkPathFacts

NetworkPath NetworkPath::liveValue()
{
    // The lambda runs when a watch starts, so the backend is loaded then and not by liveValue
    // itself.
    return over([]() -> QNetworkInformation* {
        QNetworkInformation* info = QNetworkInformation::instance();
        if (!info && QNetworkInformation::loadDefaultBackend())
            info = QNetworkInformation::instance();
        return info;
    });
}

NetworkPath NetworkPath::over(std::function<QNetworkInformation*()> backend, QString root)
{
    return NetworkPath{[backend, root](OnPath onPath) -> Stop {
        // Shared by the queued report, the signal handler and the stop function. Disconnecting
        // alone would not call back a report that is already queued.
        auto alive = std::make_shared<bool>(true);
        QNetworkInformation* info = backend();
        // Without a network-information backend (no NetworkManager) the kernel's tables tell.
        if (!info) {
            // Deferred even though the answer is at hand, so that the caller holds its stop
            // function before onPath runs.
            QTimer::singleShot(0, [alive, onPath, root] {
                if (*alive)
                    onPath(NetworkPathFacts::kernelSnapshot(root));
            });
            return [alive] { *alive = false; };
        }
        // The backend has its reading on load: report it on the next turn, then each change.
        QMetaObject::invokeMethod(
            info,
            [alive, onPath, info, root] {
                // With info as the context object, Qt drops this queued call if info is destroyed
                // first, so the captured pointer is not used after that.
                if (*alive)
                    onPath(liveSnapshot(*info, root));
            },
            Qt::QueuedConnection);
        auto connection = std::make_shared<QMetaObject::Connection>(
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, [alive, onPath, info, root] {
                // The snapshot is built anew, so the metered flag and the routes are those at the
                // time of this signal.
                if (*alive)
                    onPath(liveSnapshot(*info, root));
            }));
        return [alive, connection] {
            *alive = false;
            // A second stop changes nothing: the flag is already false, and disconnect just
            // returns false for a broken connection.
            QObject::disconnect(*connection);
        };
    }};
}

NetworkPath NetworkPath::placeholder()
{
    return NetworkPath{unimplemented<Stop(OnPath)>("NetworkPath", "monitor")};
}

NetworkPath NetworkPath::constant(std::optional<NetworkPathSnapshot> path)
{
    return NetworkPath{[path](OnPath onPath) -> Stop {
        auto alive = std::make_shared<bool>(true);
        // Posted like the live reports, so onPath runs after monitor has returned. An empty
        // optional is passed on as it is.
        QTimer::singleShot(0, [alive, onPath, path] {
            if (*alive)
                onPath(path);
        });
        return [alive] { *alive = false; };
    }};
}

} // namespace halvo
