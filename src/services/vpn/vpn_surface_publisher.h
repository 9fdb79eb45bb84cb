/*
 * Defines what a system surface shows of the VPN and the functions that derive it from a stored
 * snapshot. A default-built reading is the unavailable one, and the functions return it when there
 * is nothing to show.
 */
#pragma once

#include "shared/vpn_surface_state.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace halvo {

enum class VPNSurfacePhase { unavailable, disconnected, connecting, connected, reconnecting, disconnecting };

// What a system surface renders.
struct VPNSurfaceReading {
    VPNSurfacePhase phase = VPNSurfacePhase::unavailable;
    // Set in the connected phase alone, and even then empty if the snapshot has no start time.
    std::optional<SecondsDate> protectedSince;
    std::optional<QString> nodeName;
    std::optional<QString> country;
    std::optional<QString> countryCode;
    std::optional<std::int64_t> pingMilliseconds;
    std::optional<SecondsDate> observedAt;
    bool isStale = false;

    // Connecting and reconnecting count as on, matching the statuses in which VPNToggle::toggle
    // stops the tunnel instead of starting it.
    bool isOn() const
    {
        return phase == VPNSurfacePhase::connecting || phase == VPNSurfacePhase::connected
            || phase == VPNSurfacePhase::reconnecting;
    }
    bool isAvailable() const { return phase != VPNSurfacePhase::unavailable; }
    friend bool operator==(const VPNSurfaceReading&, const VPNSurfaceReading&) = default;
};

// Pure helpers for the surfaces that read the shared snapshot; the application itself calls none.
namespace VPNSurfacePublisher {

// Six hours. A snapshot of exactly this age already counts as stale.
inline constexpr std::int64_t stalenessThreshold = 21600; // seconds

VPNSurfaceReading reading(const std::optional<VPNSurfaceState>& state, const QDateTime& now);
std::optional<SecondsDate> staleDate(const std::optional<VPNSurfaceState>& state, const QDateTime& now);
bool showsSameState(const VPNSurfaceState& a, const VPNSurfaceState& b);
VPNSurfaceStatus surfaceStatus(std::int64_t vpnStatus);
// Whole milliseconds, truncated toward zero.
std::optional<std::int64_t> pingMilliseconds(const std::optional<std::chrono::nanoseconds>& latency);

} // namespace VPNSurfacePublisher

} // namespace halvo
