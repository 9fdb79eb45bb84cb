/*
 * Turns the last stored VPN snapshot into what a surface draws. It keeps no state and reads no
 * clock: the caller passes `now`, and the staleness flag and the expiry date use the same
 * threshold, so the two agree.
 */
#include "services/vpn/vpn_surface_publisher.h"

namespace halvo::VPNSurfacePublisher {

namespace {

VPNSurfacePhase phaseOf(VPNSurfaceStatus status)
{
    switch (status) {
    case VPNSurfaceStatus::invalid: return VPNSurfacePhase::unavailable;
    case VPNSurfaceStatus::disconnected: return VPNSurfacePhase::disconnected;
    case VPNSurfaceStatus::connecting: return VPNSurfacePhase::connecting;
    case VPNSurfaceStatus::connected: return VPNSurfacePhase::connected;
    case VPNSurfaceStatus::reasserting: return VPNSurfacePhase::reconnecting;
    case VPNSurfaceStatus::disconnecting: return VPNSurfacePhase::disconnecting;
    }
    // Reached for a value outside the enumerators, such as one cast from an integer.
    return VPNSurfacePhase::unavailable;
}

} // namespace

VPNSurfaceReading reading(const std::optional<VPNSurfaceState>& state, const QDateTime& now)
{
    // A missing snapshot and an invalid one give the same empty reading: unavailable, no details
    // and not stale.
    if (!state || state->status == VPNSurfaceStatus::invalid)
        return {};
    VPNSurfaceReading result;
    result.phase = phaseOf(state->status);
    // A start time stored under another status is dropped, so a surface can't count protected time
    // while the tunnel is down.
    if (state->status == VPNSurfaceStatus::connected)
        result.protectedSince = state->connectedSince;
    result.nodeName = state->nodeName;
    result.country = state->country;
    result.countryCode = state->countryCode;
    result.pingMilliseconds = state->pingMilliseconds;
    result.observedAt = state->capturedAt;
    // A capture time in the future is never stale.
    result.isStale = SecondsDate(now).referenceSeconds() - state->capturedAt.referenceSeconds() >= stalenessThreshold;
    return result;
}

// Gives the moment the snapshot turns stale, or nothing when it already has. At an age of exactly
// 21600 seconds the reading is stale and there is no date.
std::optional<SecondsDate> staleDate(const std::optional<VPNSurfaceState>& state, const QDateTime& now)
{
    if (!state)
        return std::nullopt;
    const auto stale = SecondsDate::fromReferenceSeconds(state->capturedAt.referenceSeconds() + stalenessThreshold);
    if (stale > SecondsDate(now))
        return stale;
    return std::nullopt;
}

// The capture time is left out: two snapshots that differ only in when they were taken show the
// same state.
bool showsSameState(const VPNSurfaceState& a, const VPNSurfaceState& b)
{
    return a.status == b.status && a.connectedSince == b.connectedSince && a.nodeName == b.nodeName && a.country == b.country
        && a.countryCode == b.countryCode && a.pingMilliseconds == b.pingMilliseconds;
}

// A raw status with no counterpart becomes invalid, which a reading shows as unavailable.
VPNSurfaceStatus surfaceStatus(std::int64_t vpnStatus)
{
    return vpnSurfaceStatus(vpnStatus).value_or(VPNSurfaceStatus::invalid);
}

std::optional<std::int64_t> pingMilliseconds(const std::optional<std::chrono::nanoseconds>& latency)
{
    if (!latency)
        return std::nullopt;
    // Any nanosecond count fits in milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(*latency).count();
}

} // namespace halvo::VPNSurfacePublisher
