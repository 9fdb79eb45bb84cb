#pragma once

#include <array>
#include <optional>
#include <vector>

// The routing diagram's motion: pure functions of their arguments, evaluated on every frame.
// Times are seconds since 2001-01-01 00:00:00 UTC.
namespace halvo {

struct RouteShares {
    double available = 0;
    double blocked = 0;
    double manual = 0;
    friend bool operator==(const RouteShares&, const RouteShares&) = default;
};

struct RouteDiagramView {
    enum class Variant { Default, Smart, Manual };
    enum class Source { Available, Blocked, Manual };
    static constexpr std::array<Source, 3> allSources{Source::Available, Source::Blocked, Source::Manual};

    static RouteShares shares(Variant variant);
};

struct RouteReroute {
    RouteShares from;
    RouteShares to;
    double start = 0;

    static constexpr double duration = 0.7;

    RouteShares sharesAt(double t) const;
    // The re-route a change of variant starts at `now`, continuing from one in progress.
    static RouteReroute starting(const std::optional<RouteReroute>& current, RouteDiagramView::Variant old,
                                 RouteDiagramView::Variant next, double now);
    friend bool operator==(const RouteReroute&, const RouteReroute&) = default;
};

struct RoutePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const RoutePoint&, const RoutePoint&) = default;
};

struct RouteLink {
    RoutePoint start;
    RoutePoint control1;
    RoutePoint control2;
    RoutePoint end;

    static RouteLink of(RouteDiagramView::Source source, double width, double height);
    RoutePoint pointAt(double t) const;
    RoutePoint pointAtLength(double fraction) const;
    // The arc length at each of 33 evenly spaced parameters; a frame that places several points
    // on one link measures it once and passes the table to `pointAtLength`.
    using LengthTable = std::array<double, 33>;
    LengthTable lengths() const;
    RoutePoint pointAtLength(double fraction, const LengthTable& table) const;
    // The part of the curve from the length fraction `fraction` to its end.
    RouteLink tailFrom(double fraction) const;
    friend bool operator==(const RouteLink&, const RouteLink&) = default;

private:
    static double parameterAtLength(double fraction, const LengthTable& table);
};

namespace RouteDiagramMotion {

enum class Tint { Tunnel, Direct, Refused };

struct Packet {
    double progress = 0;
    double opacity = 0;
    Tint tint = Tint::Tunnel;
    double redness = 0;
    friend bool operator==(const Packet&, const Packet&) = default;
};

struct Lane {
    Tint tint = Tint::Tunnel;
    double weight = 0;
    friend bool operator==(const Lane&, const Lane&) = default;
};

double ease(double x);
double period(RouteDiagramView::Source source);
double phase(RouteDiagramView::Source source);
double motionTime(double t);
// The share the drawing reads for a source (the manual row carries no traffic).
double drawingShare(RouteDiagramView::Source source, const RouteShares& shares);
std::vector<Lane> lanes(RouteDiagramView::Source source, const RouteShares& shares);
std::vector<Packet> packets(RouteDiagramView::Source source, Tint tint, double motionTime);
double pulse(RouteDiagramView::Source source, double motionTime);
double tunnelGlow(const RouteShares& shares, double motionTime);

} // namespace RouteDiagramMotion

} // namespace halvo
