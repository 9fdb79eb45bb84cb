/*
 * Declares the snapshot of the VPN connection that is passed between processes as a small JSON
 * file, with the functions to encode, store, change and remove it. The file functions are static
 * and take an optional folder; without one they use the shared container.
 */
#pragma once

#include "shared/app_group.h"
#include "shared/seconds_date.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace halvo {

// Numbered like the system's VPN status.
enum class VPNSurfaceStatus { invalid = 0, disconnected = 1, connecting = 2, connected = 3, reasserting = 4, disconnecting = 5 };
std::optional<VPNSurfaceStatus> vpnSurfaceStatus(std::int64_t raw);

// The snapshot system surfaces read from "vpn-surface-state.json" at the container root.
struct VPNSurfaceState {
    VPNSurfaceStatus status = VPNSurfaceStatus::invalid;
    // When empty, this and the other optional members are left out of the JSON, not written as
    // null.
    std::optional<SecondsDate> connectedSince;
    std::optional<std::int64_t> nodeId;
    std::optional<QString> nodeName;
    std::optional<QString> country;
    std::optional<QString> countryCode;
    std::optional<std::int64_t> pingMilliseconds;
    // Takes part in the comparison below, so snapshots that differ only in capture time are
    // unequal.
    SecondsDate capturedAt;
    friend bool operator==(const VPNSurfaceState&, const VPNSurfaceState&) = default;

    static inline const QString fileName = QStringLiteral("vpn-surface-state.json");

    // Status invalid, nothing else, captured at the distant past.
    static VPNSurfaceState empty();

    QByteArray encode() const;
    static std::optional<VPNSurfaceState> decode(const QByteArray& json);

    static void write(const VPNSurfaceState& state, const ContainerDir& container = std::nullopt);
    static std::optional<VPNSurfaceState> read(const ContainerDir& container = std::nullopt);
    // The change edits the stored snapshot in place, and members it does not touch are written
    // back unchanged.
    static void update(const ContainerDir& container, const std::function<void(VPNSurfaceState&)>& change);
    static void remove(const ContainerDir& container = std::nullopt);
};

namespace VPNSurfaceWidget {
inline const QString kind = QStringLiteral("HalvoProtectionWidget");
inline const QString controlKind = QStringLiteral("HalvoProtectionToggle");
} // namespace VPNSurfaceWidget

} // namespace halvo
