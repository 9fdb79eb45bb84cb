/*
 * Tells whether the default route uses a wireless interface, and signals changes of links,
 * addresses and routes. The answer is worked out from the kernel's files on each call and nothing
 * is cached. The signal carries no data, so a listener asks again after it. Signals come from a
 * netlink socket that a notifier on the event loop drains, and the stop function closes it. The
 * test double offers the same two functions over state in memory.
 */
#include "platform/network_monitor.h"

#include "shared/unimplemented.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvo {

namespace {

constexpr unsigned routeUp = 0x1;       // RTF_UP
constexpr unsigned routeReject = 0x200; // RTF_REJECT

struct DefaultRoute {
    QString iface;
    std::uint64_t metric = std::numeric_limits<std::uint64_t>::max();
};

QList<QByteArray> linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

// Where a route table keeps what is read of each line.
struct RouteTable {
    const char* file;
    // The least number of columns a line must have. It has to be greater than each column index in
    // this table, since those are used without a further check.
    qsizetype fields;
    qsizetype iface, metric, flags;
    // IPv4 metrics are printed in decimal and IPv6 ones in hexadecimal, while the flags are
    // hexadecimal in both.
    int metricBase;
    // Destination and prefix (or mask) of a default route.
    qsizetype destination, prefix;
    QByteArray anyDestination, anyPrefix;
};

// The usable default route with the lowest metric.
std::optional<DefaultRoute> defaultRoute(const QString& procNet, const RouteTable& table)
{
    std::optional<DefaultRoute> best;
    for (const auto& line : linesOf(QDir(procNet).filePath(QString::fromLatin1(table.file)))) {
        const auto f = line.simplified().split(' ');
        // The size is tested first, so short lines and the empty piece after the last newline are
        // dropped before a column is indexed.
        if (f.size() < table.fields || f[table.destination] != table.anyDestination || f[table.prefix] != table.anyPrefix)
            continue;
        bool flagsOk = false, metricOk = false;
        const unsigned flags = f[table.flags].toUInt(&flagsOk, 16);
        const std::uint64_t metric = f[table.metric].toULongLong(&metricOk, table.metricBase);
        // Flags 0003 pass; 0201 is up but a reject route, so it is skipped.
        if (!flagsOk || !metricOk || f[table.iface] == "lo" || !(flags & routeUp) || (flags & routeReject))
            continue;
        // On equal metrics the earlier line stays: of 600, 100 and 100 the second is kept.
        if (!best || metric < best->metric)
            best = DefaultRoute{QString::fromLatin1(f[table.iface]), metric};
    }
    return best;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ... (the header line has no zero mask).
const RouteTable v4Routes{"route", 8, 0, 6, 3, 10, 1, 7, "00000000", "00000000"};
// dest plen src plen nexthop metric refcnt use flags iface, in hexadecimal.
const RouteTable v6Routes{"ipv6_route", 10, 9, 5, 8, 16, 0, 1, QByteArray(32, '0'), "00"};

bool isWireless(const QString& sysClassNet, const QString& iface)
{
    const QDir device(QDir(sysClassNet).filePath(iface));
    return QFileInfo::exists(device.filePath(QStringLiteral("wireless")))
        || QFileInfo::exists(device.filePath(QStringLiteral("phy80211")));
}

// The kernel's route messages: links, addresses and routes of both families.
std::function<void()> observeKernel(std::function<void()> changed)
{
    // SOCK_NONBLOCK is what ends the read loop below; a blocking recv would hang the event loop
    // once the queue is empty.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    // Failure is silent: the caller gets a stop function that does nothing, and changed is never
    // called.
    if (fd < 0)
        return [] {};
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return [] {};
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd, changed] {
        // Everything queued now is one change; the content does not matter, the state is read afresh.
        char buffer[8192];
        bool any = false;
        // With three messages queued, three reads succeed, the fourth fails with EAGAIN and ends
        // the loop, and changed runs once. A read interrupted by a signal is tried again.
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                any = true;
                continue;
            }
            // ENOBUFS: messages were dropped, which is a change too.
            any = any || (got < 0 && errno == ENOBUFS);
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        if (any)
            changed();
    });
    return [notifier, fd] {
        // The notifier goes before the descriptor, so Qt never watches a closed number that
        // another file could reuse. The function may be called only once, as it deletes the
        // notifier.
        delete notifier;
        ::close(fd);
    };
}

} // namespace

bool NetworkMonitor::wirelessDefaultRouteIn(const QString& procNet, const QString& sysClassNet)
{
    // IPv6 is read only when IPv4 has no usable default route; metrics are not compared between
    // the families.
    auto route = defaultRoute(procNet, v4Routes);
    if (!route)
        route = defaultRoute(procNet, v6Routes);
    return route && isWireless(sysClassNet, route->iface);
}

NetworkMonitor NetworkMonitor::liveValue()
{
    return {
        .observe = observeKernel,
        .wirelessDefaultRoute =
            [] { return wirelessDefaultRouteIn(QStringLiteral("/proc/net"), QStringLiteral("/sys/class/net")); },
    };
}

NetworkMonitor NetworkMonitor::placeholder()
{
    return {
        .observe = unimplemented<std::function<void()>(std::function<void()>)>("NetworkMonitor", "observe"),
        .wirelessDefaultRoute = unimplemented<bool()>("NetworkMonitor", "wirelessDefaultRoute"),
    };
}

NetworkMonitor NetworkMonitorDouble::monitor() const
{
    // The closures share the double's state, so a later setWireless shows in monitors already
    // handed out, and they keep working after the double is gone.
    return {
        .observe =
            [state = state_](std::function<void()> changed) {
                const int id = state->next++;
                state->observers[id] = std::move(changed);
                // The weak pointer keeps a stop function from holding the state alive; called
                // after the state is gone, it does nothing.
                return std::function<void()>([weak = std::weak_ptr<State>(state), id] {
                    if (const auto s = weak.lock())
                        s->observers.erase(id);
                });
            },
        .wirelessDefaultRoute = [state = state_] { return state->wireless; },
    };
}

void NetworkMonitorDouble::change() const
{
    // Iterates over a copy, so an observer may stop itself or add another during the round. One
    // removed meanwhile is still called this time.
    const auto current = state_->observers;
    for (const auto& [id, observer] : current)
        observer();
}

} // namespace halvo
