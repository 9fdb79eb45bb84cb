/*
 * Computes the geometry and animation of three curved links from the time, the canvas size and a
 * set of shares. A variant gives target shares and a re-route blends towards them; the shares then
 * weight the lanes and the tunnel's glow. The clock goes through motionTime before packets or
 * pulses are asked for, and a packet's progress is placed on its link by arc length. Nothing
 * changes between calls, so equal arguments give equal frames.
 */
#include "features/home/route_diagram_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvo {

using Source = RouteDiagramView::Source;
using Variant = RouteDiagramView::Variant;

// A share of 1 puts a source's whole weight on the tunnel lane and 0 puts it on the other lane; a
// running re-route passes through the values between.
RouteShares RouteDiagramView::shares(Variant variant)
{
    switch (variant) {
    case Variant::Default: return {1, 1, 1};
    case Variant::Smart: return {0, 1, 1};
    case Variant::Manual: return {0, 0, 1};
    }
    return {1, 1, 1};
}

RouteShares RouteReroute::sharesAt(double t) const
{
    double p = (t - start) / duration;
    if (p <= 0)
        p = 0;
    if (p > 1)
        p = 1;
    const double e = RouteDiagramMotion::ease(p);
    const auto lerp = [e](double a, double b) { return a + (b - a) * e; };
    return {lerp(from.available, to.available), lerp(from.blocked, to.blocked), lerp(from.manual, to.manual)};
}

// An unfinished re-route hands over its blended shares at `now`, so a second change in mid-flight
// continues from there instead of jumping to the shares of `old`.
RouteReroute RouteReroute::starting(const std::optional<RouteReroute>& current, Variant old, Variant next, double now)
{
    return {current ? current->sharesAt(now) : RouteDiagramView::shares(old), RouteDiagramView::shares(next), now};
}

namespace {

struct SourceConstants {
    RoutePoint start;
    RoutePoint control1Offset;
    RoutePoint control2Offset;
    double period;
    double phase;
};

const SourceConstants& constants(Source source)
{
    static const std::array<SourceConstants, 3> table{{
        {{164, 34}, {44.5, 0}, {-35, 0}, 4, 0},
        {{140, 82}, {57.5, 16}, {-44.5, -5}, 16.0 / 3.0, 0.13},
        {{180, 130}, {42, 0}, {-44, 0}, 8, 0.26},
    }};
    // The rows are indexed by the enum's value, so their order must follow Source: Available,
    // Blocked, Manual.
    return table[static_cast<int>(source)];
}

double fraction(double x)
{
    return x - std::floor(x);
}

RoutePoint lerp(RoutePoint a, RoutePoint b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

} // namespace

RouteLink RouteLink::of(Source source, double width, double height)
{
    const auto& c = constants(source);
    const RoutePoint end{width - 180, height / 2};
    return {c.start,
            {c.start.x + c.control1Offset.x, c.start.y + c.control1Offset.y},
            {end.x + c.control2Offset.x, end.y + c.control2Offset.y},
            end};
}

RoutePoint RouteLink::pointAt(double t) const
{
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * start.x + b * control1.x + c * control2.x + d * end.x, a * start.y + b * control1.y + c * control2.y + d * end.y};
}

RouteLink::LengthTable RouteLink::lengths() const
{
    // Entry 0 stays 0 and each later entry adds one straight chord, so the table never falls and
    // entry 32 is the whole measured length.
    LengthTable table{};
    RoutePoint previous = pointAt(0);
    for (int k = 1; k <= 32; ++k) {
        const RoutePoint next = pointAt(k / 32.0);
        table[k] = table[k - 1] + std::hypot(next.x - previous.x, next.y - previous.y);
        previous = next;
    }
    return table;
}

double RouteLink::parameterAtLength(double f, const LengthTable& table)
{
    if (f <= 0)
        f = 0;
    if (f > 1)
        f = 1;
    const double d = f * table[32];
    int k = 32;
    for (int i = 1; i <= 32; ++i) {
        if (d <= table[i]) {
            k = i;
            break;
        }
    }
    const double g = table[k] - table[k - 1];
    // Interpolates inside the segment that holds the distance: with 40 and 50 around d = 45 at k =
    // 9, local is 0.5 and the parameter 8.5 / 32. A segment of no length would divide by zero, so
    // its start is taken.
    const double local = g > 0 ? (d - table[k - 1]) / g : 0;
    return (k - 1 + local) / 32.0;
}

RoutePoint RouteLink::pointAtLength(double f) const
{
    return pointAtLength(f, lengths());
}

RoutePoint RouteLink::pointAtLength(double f, const LengthTable& table) const
{
    return pointAt(parameterAtLength(f, table));
}

RouteLink RouteLink::tailFrom(double f) const
{
    // De Casteljau split at the parameter that matches the length fraction; keep the second half.
    const double t = parameterAtLength(f, lengths());
    const RoutePoint ab = lerp(start, control1, t), bc = lerp(control1, control2, t), cd = lerp(control2, end, t);
    const RoutePoint abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t);
    return {lerp(abc, bcd, t), bcd, cd, end};
}

namespace RouteDiagramMotion {

double ease(double x)
{
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // Finds the curve parameter whose x matches by bisection, which works because x rises steadily
    // with the parameter; 30 halvings leave an interval below 1e-9. The y polynomial at that
    // parameter is the eased value.
    double lo = 0, hi = 1;
    for (int i = 0; i < 30; ++i) {
        const double m = (lo + hi) / 2;
        const double xm = 3 * (1 - m) * (1 - m) * m * 0.645 + 3 * (1 - m) * m * m * 0.355 + m * m * m;
        if (x > xm)
            lo = m;
        else
            hi = m;
    }
    const double q = (lo + hi) / 2;
    return 3 * (1 - q) * (1 - q) * q * 0.045 + 3 * (1 - q) * q * q + q * q * q;
}

double period(Source source)
{
    return constants(source).period;
}
double phase(Source source)
{
    return constants(source).phase;
}

// Wraps at 16 seconds, where the periods 4, 16/3 and 8 have finished 4, 3 and 2 whole cycles, so
// the dots do not jump at the wrap.
double motionTime(double t)
{
    return t - 16 * std::trunc(t / 16);
}

double drawingShare(Source source, const RouteShares& shares)
{
    switch (source) {
    case Source::Available: return shares.available;
    case Source::Blocked: return shares.blocked;
    case Source::Manual: return 0;
    }
    return 0;
}

std::vector<Lane> lanes(Source source, const RouteShares& shares)
{
    const double s = drawingShare(source, shares);
    std::vector<Lane> result;
    for (const Lane lane : {Lane{Tint::Tunnel, s}, Lane{source == Source::Blocked ? Tint::Refused : Tint::Direct, 1 - s}}) {
        if (lane.weight <= 0)
            continue;
        // The manual source has a drawing share of 0, which already drops its tunnel lane;
        // dropping the other one here leaves it without packets.
        if (source == Source::Manual && lane.tint != Tint::Tunnel)
            continue;
        result.push_back(lane);
    }
    return result;
}

std::vector<Packet> packets(Source source, Tint tint, double m)
{
    const double u = m / period(source);
    std::vector<Packet> result;
    for (const double c : {0.0, 0.5}) {
        const double f = fraction(u + c + phase(source));
        const double fi = std::clamp(f / 0.06, 0.0, 1.0);
        double windowStart = 0.92, windowEnd = 1.0;
        if (tint == Tint::Direct) {
            windowStart = 0.55;
            windowEnd = 0.70;
        } else if (tint == Tint::Refused) {
            windowStart = 0.50;
            windowEnd = 0.58;
        }
        const double a = (f - windowStart) / (windowEnd - windowStart);
        const double fo = a <= 0 ? 1 : 1 - std::min(1.0, a);
        // Refused packets redden from 0.38 to 0.50, so they are fully red when their fade-out
        // begins; f = 0.44 gives 0.5.
        const double redness = tint == Tint::Refused ? std::clamp((f - 0.38) / 0.12, 0.0, 1.0) : 0;
        const double opacity = fo * fi;
        if (opacity > 0)
            result.push_back({f, opacity, tint, redness});
    }
    return result;
}

double pulse(Source source, double m)
{
    const double u = m / period(source);
    double result = 0;
    for (const double c : {0.0, 0.5}) {
        // Only the last 12% of a cycle lifts the pulse, as a half sine: f = 0.94 gives b = 0.5 and
        // the peak of 1.
        const double b = (fraction(u + c + phase(source)) - 0.88) / 0.12;
        result = std::max(result, b > 0 ? std::sin(std::numbers::pi * b) : 0.0);
    }
    return result;
}

double tunnelGlow(const RouteShares& shares, double m)
{
    double glow = 0;
    for (const Source source : RouteDiagramView::allSources)
        glow = std::max(glow, drawingShare(source, shares) * pulse(source, m));
    return glow;
}

} // namespace RouteDiagramMotion

} // namespace halvo
