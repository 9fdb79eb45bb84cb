#pragma once

#include <QString>

#include <functional>
#include <optional>

class QNetworkInformation;

namespace halvo {

// The machine's network path as the diagnostics report describes it.
struct NetworkPathSnapshot {
    QString interface; // "cellular", "Wi-Fi", "wired", "other" or "unknown": the default route's
    QString status;    // "satisfied", "unsatisfied", "requires connection" or "unknown"
    bool supportsIPv4 = false;
    bool supportsIPv6 = false;
    bool isExpensive = false;
    bool isConstrained = false;
    bool usesVPN = false;
    friend bool operator==(const NetworkPathSnapshot&, const NetworkPathSnapshot&) = default;
};

// Watches the path: `onPath` runs later, on the main thread, with each path seen; the returned
// function stops the watch. Without a network-information backend it runs once, with the path
// the kernel's tables show.
struct NetworkPath {
    using OnPath = std::function<void(const std::optional<NetworkPathSnapshot>&)>;
    using Stop = std::function<void()>;
    std::function<Stop(OnPath onPath)> monitor;

    // Qt's network information for the status and the metered flag (where it has a backend), the
    // kernel's routing tables for the families and the default route's interface.
    static NetworkPath liveValue();
    // The same over `backend` (it may give none) and the kernel's files under `root` (empty: this
    // machine's own).
    static NetworkPath over(std::function<QNetworkInformation*()> backend, QString root = {});
    static NetworkPath placeholder();
    // Reports `path` (or its absence) once.
    static NetworkPath constant(std::optional<NetworkPathSnapshot> path);
};

namespace NetworkPathFacts {
// The interface of the default route in /proc/net/route's text (IPv4), or none.
std::optional<QString> defaultRouteInterface(const QString& procNetRoute);
// The interface of the default route in /proc/net/ipv6_route's text, or none.
std::optional<QString> defaultRouteInterface6(const QString& procNetIPv6Route);
// The kind of an interface from its folder in /sys/class/net: wwan "cellular", wireless "Wi-Fi",
// Ethernet "wired", no link-layer header (tunnels) "other", else "unknown".
QString interfaceKind(const QString& sysClassNetDir);
// The path from the routing tables and /sys/class/net under `root` (empty: this machine's own):
// "satisfied" with a default route of either family, else "unsatisfied"; never metered.
NetworkPathSnapshot kernelSnapshot(const QString& root = {});
} // namespace NetworkPathFacts

} // namespace halvo
