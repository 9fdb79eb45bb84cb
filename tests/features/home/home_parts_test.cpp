// The connect button, the status card and the notice mapping, as tables.
#include "features/home/button_feature.h"
#include "features/home/home_feature.h"
#include "features/home/home_view_model.h"
#include "features/network_status/network_status_feature.h"
#include "models/announcement.h"
#include "models/tunnel_config_error.h"
#include "services/networking/url_error.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// Lets the tables give a status as a plain number, including values such as 7 and -1, without
// needing a named constant for each one.
VpnStatus raw(long long v)
{
    return static_cast<VpnStatus>(v);
}

} // namespace

TEST(ButtonFeature, FoldsEveryStatusAndTap)
{
    using V = VPNState;
    // In each row the three results are equal: the new state depends on the incoming status alone,
    // not on the state before it. 2 and 4 give connecting, 3 gives connected, and the rest, -1
    // included, fall back to disconnected.
    const struct {
        long long status;
        V fromDisconnected, fromConnecting, fromConnected;
    } rows[] = {
        {0, V::disconnected, V::disconnected, V::disconnected}, {1, V::disconnected, V::disconnected, V::disconnected},
        {2, V::connecting, V::connecting, V::connecting},       {3, V::connected, V::connected, V::connected},
        {4, V::connecting, V::connecting, V::connecting},       {5, V::disconnected, V::disconnected, V::disconnected},
        {7, V::disconnected, V::disconnected, V::disconnected}, {-1, V::disconnected, V::disconnected, V::disconnected},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        const V expected[] = {r.fromDisconnected, r.fromConnecting, r.fromConnected};
        // The index moves in step with the list of starting states in the loop below, so that list
        // and the expected array must keep the same order.
        int i = 0;
        for (V from : {V::disconnected, V::connecting, V::connected}) {
            ButtonFeature::State s{from};
            // A status change only updates the state. An effect coming back from here would fail
            // the test.
            EXPECT_TRUE(
                ButtonFeature::reduce(s, ButtonFeature::SystemStatusChanged{raw(r.status)}, Dependencies::testing()).isNone());
            EXPECT_EQ(s.vpnState, expected[i++]);
        }
    }
    // A tap sets the state at once, before a status arrives. It acts as a toggle with two "on"
    // states: connecting and connected both go to disconnected, so a pending attempt can be
    // cancelled.
    const std::pair<V, V> taps[] = {
        {V::disconnected, V::connecting}, {V::connecting, V::disconnected}, {V::connected, V::disconnected}};
    for (const auto& [from, to] : taps) {
        ButtonFeature::State s{from};
        // The returned effect is dropped, so this loop checks the state change and nothing about
        // the work a tap starts.
        ButtonFeature::reduce(s, ButtonFeature::ButtonTapped{}, Dependencies::testing());
        EXPECT_EQ(s.vpnState, to);
    }
}

TEST(ButtonFeature, Texts)
{
    EXPECT_EQ(buttonTitle(VPNState::disconnected), QStringLiteral("Connect"));
    // The title names what a tap would do, while the accessibility value below names the present
    // state. That is why connecting reads "Disconnect" here but "Connecting" there.
    EXPECT_EQ(buttonTitle(VPNState::connecting), QStringLiteral("Disconnect"));
    EXPECT_EQ(buttonTitle(VPNState::connected), QStringLiteral("Stop"));
    EXPECT_EQ(accessibilityValue(VPNState::disconnected), QStringLiteral("Not protected"));
    EXPECT_EQ(accessibilityValue(VPNState::connecting), QStringLiteral("Connecting"));
    EXPECT_EQ(accessibilityValue(VPNState::connected), QStringLiteral("Protected"));
}

// Time comes from two independent sources: the test clock decides when ticks fire, and the stored
// date decides what the wall clock reads. Advancing one leaves the other where it was, so a test
// that wants both to pass has to move both.
class NetworkStatusTest : public ::testing::Test {
protected:
    using F = NetworkStatusFeature;
    TestClock clock;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    Dependencies deps()
    {
        auto d = Dependencies::testing();
        d.set(clock.clock());
        // The lambda reads the member on each call, so assigning a new date later is seen by a
        // store that was built earlier. It captures the fixture by pointer, so the store must not
        // outlive the test.
        d.set(Date{[this] { return now; }});
        return d;
    }
};

TEST_F(NetworkStatusTest, CountsTicksWithoutADateAndTheWallClockWithOne)
{
    TestStore<F> store({}, deps());
    // With no connection date the count can only come from ticks. The stored date does not move in
    // this part, yet the count still goes 1, 2.
    store.send(F::SetStatus{NetworkStatusState::protected_, std::nullopt},
               [](auto& s) { s.status = NetworkStatusState::protected_; });
    clock.advance(1s);
    store.receive(F::TimerTick{}, [](auto& s) { s.elapsedSeconds = 1; });
    clock.advance(1s);
    store.receive(F::TimerTick{}, [](auto& s) { s.elapsedSeconds = 2; });

    // 90.9 s ago gives 90; each tick recomputes from the current date.
    const QDateTime since = now.addMSecs(-90900);
    // The status is already protected, so only the date and the count change. The count is set at
    // once, without waiting for a tick, and the fraction of a second is cut off.
    store.send(F::SetStatus{NetworkStatusState::protected_, since}, [&](auto& s) {
        s.connectedAt = since;
        s.elapsedSeconds = 90;
    });
    // The date has to move before the clock, because the tick reads it when it fires. One tick
    // after 5 seconds of wall time gives 95.9, cut to 95, not 91, so late or missed ticks cannot
    // make the count drift.
    now = now.addSecs(5);
    clock.advance(1s);
    store.receive(F::TimerTick{}, [](auto& s) { s.elapsedSeconds = 95; });

    // A date ahead counts 0 until it passes.
    const QDateTime ahead = now.addSecs(5);
    store.send(F::SetStatus{NetworkStatusState::protected_, ahead}, [&](auto& s) {
        s.connectedAt = ahead;
        s.elapsedSeconds = 0;
    });
    clock.advance(1s);
    // The date is still 5 seconds short of the connection time, so the difference is negative and
    // is held at 0. The tick arrives but changes nothing.
    store.receive(F::TimerTick{});
    // Seven seconds on, the date is 2 seconds past the connection time, which gives the 2 expected
    // below.
    now = now.addSecs(7);
    clock.advance(1s);
    store.receive(F::TimerTick{}, [](auto& s) { s.elapsedSeconds = 2; });

    // No signal keeps the timer running; reachable returns to protected on the same timer.
    store.send(F::ControlPlaneUnreachable{}, [](auto& s) { s.status = NetworkStatusState::noSignal; });
    now = now.addSecs(1);
    clock.advance(1s);
    store.receive(F::TimerTick{}, [](auto& s) { s.elapsedSeconds = 3; });
    store.send(F::ControlPlaneReachable{}, [](auto& s) { s.status = NetworkStatusState::protected_; });

    // Unprotected stops the count and keeps a notice.
    store.send(F::SetConnectionError{QStringLiteral("x"), QStringLiteral("gauge.with.dots.needle.100percent")}, [](auto& s) {
        s.connectionError = QStringLiteral("x");
        s.connectionErrorIcon = QStringLiteral("gauge.with.dots.needle.100percent");
    });
    // The notice text and icon are not among the expected changes, so they must survive, while the
    // date and the count are reset.
    store.send(F::SetStatus{NetworkStatusState::unprotected, std::nullopt}, [](auto& s) {
        s.status = NetworkStatusState::unprotected;
        s.connectedAt.reset();
        s.elapsedSeconds = 0;
    });
    // A timer still running would send ticks during these 5 seconds. The pending sleeper count of
    // 0 then shows that the timer was cancelled, not merely ignored.
    clock.advance(5s);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(NetworkStatusTest, NoticesAndTheControlPlaneOutsideProtected)
{
    TestStore<F> store({}, deps());
    // Clearing when there is no notice leaves the starting state as it was.
    store.send(F::ClearConnectionError{});
    for (auto status : {NetworkStatusState::unprotected}) {
        // Neither signal changes the state here: losing the control plane turns protected into no
        // signal, and does nothing when there is no protection to lose.
        store.send(F::ControlPlaneUnreachable{});
        store.send(F::ControlPlaneReachable{});
        (void)status;
    }
    store.send(F::SetKillSwitchLockoutError{QStringLiteral("lockout")}, [](auto& s) {
        s.connectionError = QStringLiteral("lockout");
        s.isKillSwitchLockout = true;
    });
    // Initialising removes only the text: the lockout flag and icon stay.
    store.send(F::SetStatus{NetworkStatusState::initialising, std::nullopt}, [](auto& s) {
        s.status = NetworkStatusState::initialising;
        s.connectionError.reset();
    });
    // Initialising ignores the signal too, so a failed request during start-up does not show as
    // lost signal.
    store.send(F::ControlPlaneUnreachable{});
    store.send(F::SetConnectionError{QStringLiteral("full"), QStringLiteral("gauge.with.dots.needle.100percent")}, [](auto& s) {
        s.connectionError = QStringLiteral("full");
        s.connectionErrorIcon = QStringLiteral("gauge.with.dots.needle.100percent");
        // An ordinary error replaces the lockout and must drop its flag, otherwise the new text
        // would still be treated as a lockout.
        s.isKillSwitchLockout = false;
    });
    // Clearing also puts the icon back to the general one, so the gauge does not carry over to a
    // later notice.
    store.send(F::ClearConnectionError{}, [](auto& s) {
        s.connectionError.reset();
        s.connectionErrorIcon = QStringLiteral("network.slash");
    });
    store.send(F::SetStatus{NetworkStatusState::unprotected, std::nullopt},
               [](auto& s) { s.status = NetworkStatusState::unprotected; });
}

TEST(HomeNotices, TextIconAndReasonOfEachError)
{
    // Takes the error by value with its concrete type, which the exception pointer keeps. The
    // mapping functions can then tell the types apart.
    const auto p = [](auto e) { return std::make_exception_ptr(e); };
    using T = TunnelConfigError;
    using C = TunnelConfigErrorCase;
    // Errors without wording of their own share "Check your connection" and the network.slash
    // icon. The reason is decided separately: all the tunnel config errors, an expired session and
    // a suspended account count as configFetch, the rest as tunnelStart. So the two transport rows
    // look alike to the user but differ in reason.
    const struct {
        const char* name;
        // The last row holds a null pointer. Rethrowing null is undefined, so each of the three
        // functions has to deal with it before looking at the type.
        std::exception_ptr error;
        const char* text;
        const char* icon;
        ConnectFailureReason reason;
    } rows[] = {
        {"rate limited", p(T::rateLimited(std::nullopt)), "Too many connection attempts.\nPlease try again shortly",
         "clock.badge.exclamationmark", ConnectFailureReason::configFetch},
        {"node unavailable", p(T(C::nodeUnavailable)), "Selected server is unavailable", "network.slash",
         ConnectFailureReason::configFetch},
        {"node full", p(T(C::nodeFull)), "This server is full.\nChoose Auto-select or another server",
         "gauge.with.dots.needle.100percent", ConnectFailureReason::configFetch},
        {"no nodes", p(T(C::noNodesAvailable)), "No servers available right now", "network.slash",
         ConnectFailureReason::configFetch},
        {"service", p(T(C::serviceUnavailable)), "Service is temporarily unavailable.\nPlease try again", "network.slash",
         ConnectFailureReason::configFetch},
        {"device cap", p(T(C::deviceOverCap)), "Device limit reached.\nSign out on one and retry",
         "person.crop.circle.badge.exclamationmark", ConnectFailureReason::configFetch},
        {"platform", p(T(C::platformCannotTunnel)), "This sign-in can't be used to connect",
         "person.crop.circle.badge.exclamationmark", ConnectFailureReason::configFetch},
        {"invalid config", p(T(C::invalidConfig)), "Couldn't establish a secure connection. Please try again", "network.slash",
         ConnectFailureReason::configFetch},
        {"transport", p(T(C::transport)), "Check your connection", "network.slash", ConnectFailureReason::configFetch},
        {"decode", p(T(C::decode)), "Check your connection", "network.slash", ConnectFailureReason::configFetch},
        {"session expired", p(AuthError::sessionExpired()), "Session expired. Please sign in again", "network.slash",
         ConnectFailureReason::configFetch},
        {"suspended", p(AuthError::accountSuspended()), "This account is suspended. Contact support.",
         "person.crop.circle.badge.exclamationmark", ConnectFailureReason::configFetch},
        {"auth transport", p(AuthError::transport({})), "Check your connection", "network.slash",
         ConnectFailureReason::tunnelStart},
        {"invalid key", p(AuthError::invalidKey()), "Check your connection", "network.slash", ConnectFailureReason::tunnelStart},
        {"vpn start", p(std::runtime_error("start")), "Check your connection", "network.slash", ConnectFailureReason::tunnelStart},
        {"no error", nullptr, "Check your connection", "network.slash", ConnectFailureReason::tunnelStart},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HomeFeature::noticeText(r.error), QString::fromUtf8(r.text));
        EXPECT_EQ(HomeFeature::noticeIcon(r.error), QString::fromUtf8(r.icon));
        EXPECT_EQ(HomeFeature::connectFailureReason(r.error), r.reason);
    }
}

TEST(HomeNotices, RateLimitWaits)
{
    // Waits are rounded up, so the user is never told to retry too early. The unit is picked from
    // the value before rounding: 59.2 is under 60 and reads "60 seconds", while 60 reads "1
    // minute" and 61 rounds up to 2. There is no hour unit, so 3600 reads "60 minutes".
    const struct {
        double wait;
        const char* text;
    } rows[] = {
        {0.4, "Try again in 1 second"},    {59, "Try again in 59 seconds"}, {59.2, "Try again in 60 seconds"},
        {60, "Try again in 1 minute"},     {61, "Try again in 2 minutes"},  {90, "Try again in 2 minutes"},
        {3600, "Try again in 60 minutes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wait);
        // Goes through the general mapping, which also checks that the wait stored in the error
        // reaches the text.
        const QString text = HomeFeature::noticeText(std::make_exception_ptr(TunnelConfigError::rateLimited(r.wait)));
        EXPECT_EQ(text, QStringLiteral("Too many connection attempts.\n") + QString::fromUtf8(r.text));
    }
    // Infinity and NaN cannot be turned into a whole number, so they get the same wording as an
    // error that carries no wait.
    for (double odd : {std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(HomeFeature::rateLimitNoticeText(odd), QStringLiteral("Too many connection attempts.\nPlease try again shortly"));
}

TEST(HomeReachability, OutcomeOfEachFailure)
{
    const auto p = [](auto e) { return std::make_exception_ptr(e); };
    // One timeout is used twice below, wrapped in an auth error and bare, to show that the wrapper
    // matters.
    const auto timedOut = p(URLError(URLErrorCode::timedOut));
    const struct {
        const char* name;
        std::exception_ptr error;
        // Unreachable needs an error that says so itself, or an auth transport error around a
        // timeout. A decode failure, a rate limit or a bad response means that something answered,
        // so it counts as reached. The bare timeout also counts as reached, since no known wrapper
        // ties it to a control plane call.
        ControlPlaneOutcome outcome;
    } rows[] = {
        {"geo unreachable", p(GeoError::unreachable()), ControlPlaneOutcome::unreachable},
        {"geo decode", p(GeoError::decode()), ControlPlaneOutcome::reached},
        {"nodes unreachable", p(NodesError::unreachable()), ControlPlaneOutcome::unreachable},
        {"nodes rate limited", p(NodesError::rateLimited()), ControlPlaneOutcome::reached},
        {"announcements unreachable", p(AnnouncementsError::unreachable()), ControlPlaneOutcome::unreachable},
        {"announcements decode", p(AnnouncementsError::decode()), ControlPlaneOutcome::reached},
        {"auth transport timed out", p(AuthError::transport(timedOut)), ControlPlaneOutcome::unreachable},
        {"auth transport other", p(AuthError::transport(p(URLError(URLErrorCode::badServerResponse)))),
         ControlPlaneOutcome::reached},
        {"auth suspended", p(AuthError::accountSuspended()), ControlPlaneOutcome::reached},
        {"bare url error", timedOut, ControlPlaneOutcome::reached},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HomeFeature::controlPlaneOutcome(r.error), r.outcome);
    }
}

TEST(HomeViewModelTexts, ElapsedTime)
{
    EXPECT_EQ(HomeViewModel::elapsedTextFor(0), QStringLiteral("00:00"));
    EXPECT_EQ(HomeViewModel::elapsedTextFor(90), QStringLiteral("01:30"));
    // 3661 seconds is 1 hour, 1 minute and 1 second. The hour appears only once it is needed and
    // is not padded, unlike minutes and seconds.
    EXPECT_EQ(HomeViewModel::elapsedTextFor(3600 + 61), QStringLiteral("1:01:01"));
    // A negative count is shown as zero, not as a negative time.
    EXPECT_EQ(HomeViewModel::elapsedTextFor(-5), QStringLiteral("00:00"));
}
