/*
 * Checks the arithmetic behind the animated route diagram at chosen moments, without drawing
 * anything or reading a clock. The dot tests pick a position along a link, turn it into a motion
 * time with timeAt, and hand that time to packets, pulse or tunnelGlow. Shares, the 0 to 1 weights
 * of the three sources, come from a reroute between two variants and decide how lanes divide and
 * how strongly the tunnel glows. The link tests cover the curve the dots travel on.
 */
#include "features/home/route_diagram_model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvo;
using namespace halvo::RouteDiagramMotion;
using Source = RouteDiagramView::Source;
using Variant = RouteDiagramView::Variant;

namespace {

// The motion time at which a source's first dot (offset 0) stands at fraction f.
double timeAt(Source source, double f)
{
    // Inverts the dot's progress, which is its phase plus time over period, wrapped to 0..1. With
    // a phase of 0.3, f = 0.1 gives -0.2, which the floor below turns into 0.8 of a period, so the
    // time is not negative.
    double u = f - phase(source);
    u -= std::floor(u);
    return u * period(source);
}

void expectShares(const RouteShares& actual, const RouteShares& expected)
{
    EXPECT_NEAR(actual.available, expected.available, 1e-9);
    EXPECT_NEAR(actual.blocked, expected.blocked, 1e-9);
    EXPECT_NEAR(actual.manual, expected.manual, 1e-9);
}

} // namespace

TEST(RouteDiagramModel, EaseFollowsTheAsymmetricCurveAndClamps)
{
    // The outer two values add up to about 1.0185 rather than 1, which is what makes the curve
    // asymmetric.
    EXPECT_NEAR(ease(0.25), 0.08723, 5e-5);
    EXPECT_NEAR(ease(0.5), 0.51687, 5e-5);
    EXPECT_NEAR(ease(0.75), 0.93127, 5e-5);
    for (const double x : {-3.0, -1e-9, 0.0})
        EXPECT_EQ(ease(x), 0);
    for (const double x : {1.0, 1.0 + 1e-9, 7.0})
        EXPECT_EQ(ease(x), 1);
}

TEST(RouteDiagramModel, RerouteInterpolatesFromItsStartForPointSevenSeconds)
{
    // With no reroute under way, `from` is simply the shares of the old variant.
    const auto reroute = RouteReroute::starting(std::nullopt, Variant::Default, Variant::Smart, 100);
    expectShares(reroute.from, {1, 1, 1});
    expectShares(reroute.to, {0, 1, 1});
    expectShares(reroute.sharesAt(99), {1, 1, 1}); // the clock set back: clamped to `from`
    // 0.35 s is half of the 0.7 s run, so the available share has dropped by ease(0.5), from 1 to
    // about 0.483.
    expectShares(reroute.sharesAt(100.35), {1 - ease(0.5), 1, 1});
    expectShares(reroute.sharesAt(100.7), {0, 1, 1});
    expectShares(reroute.sharesAt(5000), {0, 1, 1});

    // Smart to manual moves only the blocked share.
    const auto second = RouteReroute::starting(std::nullopt, Variant::Smart, Variant::Manual, 0);
    expectShares(second.sharesAt(0.35), {0, 1 - ease(0.5), 1});
}

TEST(RouteDiagramModel, ARerouteStartedMidWayContinuesWithoutAJump)
{
    const auto first = RouteReroute::starting(std::nullopt, Variant::Default, Variant::Manual, 10);
    const RouteShares shown = first.sharesAt(10.3);
    // Passing the running reroute makes the new one start from the shares on screen at 10.3, not
    // from the full shares of Manual, which would show as a jump.
    const auto second = RouteReroute::starting(first, Variant::Manual, Variant::Default, 10.3);
    expectShares(second.from, shown);
    expectShares(second.sharesAt(10.3), shown);
    expectShares(second.sharesAt(11), {1, 1, 1});
}

TEST(RouteDiagramModel, PointAtLengthClampsAndWalksTheCurveEvenly)
{
    const RouteLink link = RouteLink::of(Source::Available, 402, 148);
    // The end follows the size given: width 402 puts it at x 222 and width 560 at 380, both 180
    // short, and y 74 is half the height of 148.
    EXPECT_EQ(link.start, (RoutePoint{164, 34}));
    EXPECT_EQ(link.end, (RoutePoint{222, 74}));
    EXPECT_EQ(link.control1, (RoutePoint{208.5, 34}));
    EXPECT_EQ(link.control2, (RoutePoint{187, 74}));
    EXPECT_EQ(link.pointAtLength(0), link.start);
    EXPECT_EQ(link.pointAtLength(-0.5), link.start);
    EXPECT_NEAR(link.pointAtLength(1).x, link.end.x, 1e-9);
    EXPECT_NEAR(link.pointAtLength(1.5).y, link.end.y, 1e-9);

    const RouteLink wide = RouteLink::of(Source::Blocked, 560, 148);
    EXPECT_EQ(wide.end, (RoutePoint{380, 74}));

    // All four points coincide, so the curve has no length to take a fraction of, and the result
    // must still be the point itself.
    const RouteLink point{{5, 5}, {5, 5}, {5, 5}, {5, 5}};
    for (const double f : {0.0, 0.3, 1.0})
        EXPECT_EQ(point.pointAtLength(f), (RoutePoint{5, 5}));
}

TEST(RouteDiagramModel, TheTailOfALinkStartsAtTheLengthFractionAndEndsAtTheEnd)
{
    const RouteLink link = RouteLink::of(Source::Blocked, 402, 148);
    const RouteLink tail = link.tailFrom(0.4);
    const RoutePoint at = link.pointAtLength(0.4);
    EXPECT_NEAR(tail.start.x, at.x, 1e-9);
    EXPECT_NEAR(tail.start.y, at.y, 1e-9);
    EXPECT_EQ(tail.end, link.end);
    // A point half way along the tail lies on the original curve.
    const RoutePoint mid = tail.pointAt(0.5);
    // The middle of the tail has no known parameter on the whole curve, so the nearest of 2001
    // samples is sought; the tolerance leaves room for the gaps between samples.
    double best = 1e9;
    for (int i = 0; i <= 2000; ++i) {
        const RoutePoint p = link.pointAt(i / 2000.0);
        best = std::min(best, std::hypot(p.x - mid.x, p.y - mid.y));
    }
    EXPECT_LT(best, 0.05);
    EXPECT_EQ(link.tailFrom(0), link);
}

TEST(RouteDiagramModel, PacketsFadeAndReddenAlongTheirLane)
{
    struct Case {
        Source source;
        Tint tint;
        double f;
        double opacity;
        double redness;
    };
    // Each row sits where opacity or redness is at one half, so a ramp that moves or changes
    // length shows up as a different value.
    const Case cases[] = {
        {Source::Blocked, Tint::Refused, 0.44, 1, 0.5},  {Source::Blocked, Tint::Refused, 0.54, 0.5, 1},
        {Source::Available, Tint::Tunnel, 0.96, 0.5, 0}, {Source::Available, Tint::Direct, 0.625, 0.5, 0},
        {Source::Available, Tint::Tunnel, 0.03, 0.5, 0},
    };
    for (const Case& c : cases) {
        const auto dots = packets(c.source, c.tint, timeAt(c.source, c.f));
        // Dots that cannot be seen are left out of the list, so it may be empty and must be
        // checked before indexing.
        ASSERT_FALSE(dots.empty()) << c.f;
        EXPECT_NEAR(dots[0].progress, c.f, 1e-9);
        EXPECT_NEAR(dots[0].opacity, c.opacity, 1e-9) << c.f;
        EXPECT_NEAR(dots[0].redness, c.redness, 1e-9) << c.f;
        EXPECT_EQ(dots[0].tint, c.tint);
    }
    // Refused dots are gone from 0.58 on: only the other dot (half a period on) may show.
    for (const double f : {0.5801, 0.7}) {
        // At f = 0.7 the other dot stands at 0.2, since 1.2 wraps. An empty list passes too.
        for (const Packet& p : packets(Source::Blocked, Tint::Refused, timeAt(Source::Blocked, f)))
            EXPECT_NEAR(p.progress, std::fmod(f + 0.5, 1.0), 1e-9);
    }
    // At motion time 0 the available source's first dot has not faded in; the second is whole.
    const auto start = packets(Source::Available, Tint::Tunnel, 0);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0], (Packet{0.5, 1, Tint::Tunnel, 0}));
}

TEST(RouteDiagramModel, PulsePeaksAsATunnelDotEnters)
{
    EXPECT_NEAR(pulse(Source::Available, timeAt(Source::Available, 0.94)), 1, 1e-9);
    EXPECT_NEAR(pulse(Source::Available, timeAt(Source::Available, 0.88)), 0, 1e-9);
    EXPECT_EQ(pulse(Source::Available, timeAt(Source::Available, 0.3)), 0);
    // The blocked share is 0 here, so the glow is the available source's pulse scaled by its
    // share: 1 in this line, 0.25 in the next.
    EXPECT_NEAR(tunnelGlow({1, 0, 1}, timeAt(Source::Available, 0.94)), 1, 1e-9);
    EXPECT_NEAR(tunnelGlow({0.25, 0, 1}, timeAt(Source::Available, 0.94)), 0.25, 1e-9);
}

TEST(RouteDiagramModel, MotionTimeRepeatsEverySixteenSecondsKeepingTheSign)
{
    // The case -2.5 is the telling one: it stays -2.5 while 13.5 stays 13.5, so the dots agree
    // only if 16 seconds is a whole number of every source's periods.
    for (const double t : {0.0, 3.3, 15.99, 800000000.125, -2.5, -17.0}) {
        const double m = motionTime(t);
        EXPECT_LT(std::abs(m), 16);
        for (const Source s : RouteDiagramView::allSources) {
            EXPECT_NEAR(pulse(s, motionTime(t)), pulse(s, motionTime(t + 16)), 1e-6) << t;
            const auto a = packets(s, Tint::Tunnel, motionTime(t));
            const auto b = packets(s, Tint::Tunnel, motionTime(t + 16));
            ASSERT_EQ(a.size(), b.size()) << t;
            for (size_t i = 0; i < a.size(); ++i)
                EXPECT_NEAR(a[i].progress, b[i].progress, 1e-6);
        }
    }
    EXPECT_EQ(motionTime(-2.5), -2.5);
    EXPECT_EQ(motionTime(16), 0);
}

TEST(RouteDiagramModel, LanesSplitByShareAndTheManualRowCarriesNothing)
{
    // The share goes to the tunnel and the remainder to the source's other tint, Direct for
    // available and Refused for blocked. A lane with nothing in it is dropped, so shares of 0 and
    // 1 give a single lane.
    EXPECT_EQ(lanes(Source::Available, {0.25, 1, 1}), (std::vector<Lane>{{Tint::Tunnel, 0.25}, {Tint::Direct, 0.75}}));
    EXPECT_EQ(lanes(Source::Blocked, {0, 1, 1}), (std::vector<Lane>{{Tint::Tunnel, 1}}));
    EXPECT_EQ(lanes(Source::Blocked, {0, 0, 1}), (std::vector<Lane>{{Tint::Refused, 1}}));
    for (const Variant v : {Variant::Default, Variant::Smart, Variant::Manual}) {
        EXPECT_TRUE(lanes(Source::Manual, RouteDiagramView::shares(v)).empty());
        EXPECT_EQ(tunnelGlow({0, 0, 1}, timeAt(Source::Manual, 0.94)), 0);
    }
}
