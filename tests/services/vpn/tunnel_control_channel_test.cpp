/*
 * Tests the calls to the tunnel service for their retries, time limits and the mapping of replies
 * to results or errors. Most tests put a Script in place of the service and a TestClock in place
 * of time, so a limit of 20 seconds passes at once and only when the test advances it. One test
 * instead runs the real D-Bus calls against BusDouble, a peer in the same process that can hold
 * back a look-up. In both set-ups the main question is often which calls were made at all, so the
 * doubles count or list them.
 */
#include "services/vpn/tunnel_control_channel.h"
#include "store/wakeup.h"
#include "support/test_support.h"
#include "services/networking/run_task.h"

#include <QCoreApplication>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include <unistd.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Answer = std::variant<std::int64_t, LocalChannelError, std::monostate>; // monostate: never answers

// A scripted service: each call takes the next answer of its queue.
struct Script {
    // One queue for each method, used from the front. An empty queue acts like monostate, so a
    // test that wants a call to hang simply leaves its queue empty.
    std::deque<Answer> puts, states, revokes, killSwitches;
    int putCalls = 0, stateCalls = 0, revokeCalls = 0, killSwitchCalls = 0;
    std::vector<std::shared_ptr<Wakeup>> hanging; // calls that get no answer until the test ends
    std::optional<std::int64_t> late;             // what a hanging call answers when woken without an error

    QCoro::Task<std::int64_t> answer(std::deque<Answer>& queue)
    {
        Answer next = queue.empty() ? Answer(std::monostate{}) : queue.front();
        if (!queue.empty())
            queue.pop_front();
        if (std::holds_alternative<std::monostate>(next)) {
            auto wakeup = std::make_shared<Wakeup>();
            hanging.push_back(wakeup);
            // A hanging call ends in one of two ways: it is woken with an error, which is thrown
            // here, or with late set. Woken with neither, it would reach std::get below with a
            // monostate and throw std::bad_variant_access.
            co_await WakeupAwaiter(wakeup, {});
            if (late)
                co_return *late;
        }
        if (auto* error = std::get_if<LocalChannelError>(&next))
            throw *error;
        co_return std::get<std::int64_t>(next);
    }

    // The lambdas hold a pointer to this Script, so it must outlive the channel. They count a call
    // before its answer is awaited, so calls that hang or fail are counted too.
    TunnelControlCalls calls()
    {
        return {
            .put =
                [this](QByteArray, bool, QByteArray, std::stop_token) {
                    ++putCalls;
                    return answer(puts);
                },
            .setKillSwitch =
                [this](bool, std::stop_token) {
                    ++killSwitchCalls;
                    return answer(killSwitches);
                },
            .revoke =
                [this](std::stop_token) {
                    ++revokeCalls;
                    return answer(revokes);
                },
            .state = [this](std::stop_token) -> QCoro::Task<TunnelControl::State> {
                ++stateCalls;
                // The number from the queue stands for the held flag: 0 gives false, anything else
                // true.
                const std::int64_t held = co_await answer(states);
                co_return TunnelControl::State{held != 0, std::nullopt, false};
            },
        };
    }
};

const LocalChannelError lost(LocalChannelError::Case::interrupted);
const LocalChannelError noOwner(LocalChannelError::Case::unreachable);
const LocalChannelError rejected(LocalChannelError::Case::peerRejected);

class ChannelTest : public ::testing::Test {
protected:
    // The service finally goes away, so no call is left suspended.
    void TearDown() override
    {
        // The list is taken out before waking, as a resumed caller may add to it. Then the clock
        // runs out the remaining sleepers, and the drain lets the coroutines end while script and
        // clock still exist.
        for (auto& call : std::exchange(script.hanging, {}))
            call->wake(std::make_exception_ptr(LocalChannelError(LocalChannelError::Case::unreachable)));
        clock.run();
        test::drainEvents();
    }

    // Each call makes a new channel over the same script and clock, so counts and queues carry on
    // from one channel to the next within a test.
    TunnelControlChannel channel() { return TunnelControlChannel::make(script.calls(), clock.clock()); }
    template<class T>
    std::optional<TunnelControlError> failure(test::Running<T>& running)
    {
        // Gives nullopt on success, which equals no expected error. Exceptions of other types pass
        // through and fail the test.
        try {
            running.get();
        } catch (const TunnelControlError& e) {
            return e;
        }
        return std::nullopt;
    }

    Script script;
    TestClock clock;
};

TEST_F(ChannelTest, ABrokenConnectionIsRetriedOnceWithItsOwnStateRequest)
{
    // A put asks for the state first. The retry repeats the whole pair, so one lost put leads to
    // two state requests and two puts.
    script.states = {0, 0};
    script.puts = {lost, 0};
    test::Running<void> put(channel().put("{}", false, QByteArray(32, 'a')));
    put.get();
    EXPECT_EQ(script.stateCalls, 2);
    EXPECT_EQ(script.putCalls, 2);
    // The timers of both attempts must be gone once the put has ended.
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(ChannelTest, NoThirdAttempt)
{
    // The third answer would succeed, so the test fails if a third attempt is made.
    script.revokes = {lost, lost, 0};
    test::Running<TunnelControl::RevokeReply> revoke(channel().revoke());
    EXPECT_EQ(failure(revoke), TunnelControlError::unreachable(TunnelControlError::interrupted));
    EXPECT_EQ(script.revokeCalls, 2);
}

TEST(ChannelCodes, EachFailureHasItsCodeAndOnlyABrokenWayIsRetried)
{
    // The number of attempts shows which failures are worth another try: a broken connection or a
    // missing owner may be over by then, while a rejected peer, a denied access or a malformed
    // reply is reported at once.
    const struct {
        LocalChannelError first;
        std::int64_t code;
        int attempts;
    } cases[] = {
        {lost, TunnelControlError::interrupted, 2},
        {noOwner, TunnelControlError::invalid, 2},
        {rejected, TunnelControlError::peerRejected, 1},
        {LocalChannelError(LocalChannelError::Case::accessDenied), TunnelControlError::accessDenied, 1},
        {LocalChannelError(LocalChannelError::Case::failed), TunnelControlError::busError, 1},
        {LocalChannelError(LocalChannelError::Case::badReply), TunnelControlError::wrongShape, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(LocalChannelError::caseName(c.first.kind()));
        Script script;
        TestClock clock;
        // The same failure is queued twice, so a case that is retried still ends with the code
        // under test.
        script.revokes = {c.first, c.first};
        test::Running<TunnelControl::RevokeReply> revoke(TunnelControlChannel::make(script.calls(), clock.clock()).revoke());
        try {
            revoke.get();
            ADD_FAILURE() << "no failure";
        } catch (const TunnelControlError& e) {
            EXPECT_EQ(e, TunnelControlError::unreachable(c.code));
        }
        EXPECT_EQ(script.revokeCalls, c.attempts);
        // This test has no fixture, so each round does the clearing up itself before its script
        // and clock go away.
        clock.run();
        test::drainEvents();
    }
}

TEST_F(ChannelTest, ARejectedPeerIsNotRetried)
{
    // A retry would find the answer 1 and succeed, which would show up as a missing failure.
    script.states = {rejected, 1};
    test::Running<TunnelControl::State> state(channel().state());
    EXPECT_EQ(failure(state), TunnelControlError::unreachable(TunnelControlError::peerRejected));
    EXPECT_EQ(script.stateCalls, 1);
}

TEST_F(ChannelTest, PutEndsWithNoReplyAtTwentySecondsWhenTheStateRequestHangs)
{
    // The states queue is empty, so the put never gets past its state request. The limit covers
    // both steps together, which is why it ends at 20 seconds with no put sent.
    test::Running<void> put(channel().put("{}", true, QByteArray(32, 'a')));
    clock.advance(19s);
    test::drainEvents();
    EXPECT_FALSE(put.done());
    clock.advance(1s);
    EXPECT_EQ(failure(put), TunnelControlError::noReply());
    EXPECT_EQ(script.putCalls, 0);
}

// The bus gives up on a call only after 25 s: a state answer between 20 and 25 s must not let the
// put go out after the caller has given up (a sign-out's revoke may already be on its way).
TEST_F(ChannelTest, AStateAnswerAfterTheLimitSendsNoPut)
{
    test::Running<void> put(channel().put("{}", false, QByteArray(32, 'a')));
    clock.advance(20s);
    EXPECT_EQ(failure(put), TunnelControlError::noReply());
    ASSERT_EQ(script.hanging.size(), 1u);
    // Everything is now ready for the put to succeed if it were sent: the state request answers 1
    // and the put would get 0. Only the passed limit keeps it back.
    script.puts = {0};
    script.late = 1;
    std::exchange(script.hanging, {}).front()->wake();
    test::drainEvents();
    EXPECT_EQ(script.stateCalls, 1);
    EXPECT_EQ(script.putCalls, 0);
}

TEST_F(ChannelTest, OthersEndWithNoReplyAtFifteenSeconds)
{
    // Here the call itself hangs, unlike the put above: it has gone out once when the 15 seconds
    // are over, and a timeout does not lead to a second attempt.
    test::Running<TunnelControl::KillSwitchReply> set(channel().setKillSwitch(true));
    clock.advance(14s);
    test::drainEvents();
    EXPECT_FALSE(set.done());
    clock.advance(1s);
    EXPECT_EQ(failure(set), TunnelControlError::noReply());
    EXPECT_EQ(script.killSwitchCalls, 1);
}

TEST_F(ChannelTest, RepliesMapToResultsOrRefusals)
{
    // The same number means different things to different calls. 1 is a refusal for put but
    // nothingHeld for the kill switch; 2 is keptAnotherUsers for revoke but a refusal for the kill
    // switch. Negative numbers are refusals too.
    script.states = {0};
    script.puts = {1};
    script.revokes = {3, -1, 2};
    script.killSwitches = {2, 1};
    test::Running<void> put(channel().put("{}", false, {}));
    EXPECT_EQ(failure(put), TunnelControlError::refused(1));
    test::Running<TunnelControl::RevokeReply> r1(channel().revoke());
    EXPECT_EQ(failure(r1), TunnelControlError::refused(3));
    test::Running<TunnelControl::RevokeReply> r2(channel().revoke());
    EXPECT_EQ(failure(r2), TunnelControlError::refused(-1));
    EXPECT_EQ(test::run(channel().revoke()), TunnelControl::RevokeReply::keptAnotherUsers);
    test::Running<TunnelControl::KillSwitchReply> k(channel().setKillSwitch(false));
    EXPECT_EQ(failure(k), TunnelControlError::refused(2));
    EXPECT_EQ(test::run(channel().setKillSwitch(false)), TunnelControl::KillSwitchReply::nothingHeld);
}

// One peer that plays both the bus and the tunnel service for the application's connection, so a
// test can hold the bus's answer to a look-up. The name's owner is this process; every method of
// the service answers at once.
class BusDouble : public QDBusVirtualObject {
public:
    int holdLookup = 0; // the number of the credentials look-up to hold; 0 holds none
    int lookups = 0;
    std::optional<QDBusMessage> held;
    QStringList served; // the service's methods, in the order they arrived

    BusDouble()
    {
        // The connection is copied into peer to keep it open after the signal. Registering at "/"
        // with SubPath brings the calls for every path to handleMessage.
        QObject::connect(&server, &QDBusServer::newConnection, &server, [this](const QDBusConnection& connection) {
            peer = connection;
            peer->registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
        });
    }
    ~BusDouble() override
    {
        // The application's side is closed first, so no further call is made to this object while
        // it is taken off the connection.
        QDBusConnection::disconnectFromPeer(QStringLiteral("bus-double"));
        if (peer)
            peer->unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }

    // The application's side; waits until the peer has taken it.
    QDBusConnection connect()
    {
        // connectToPeer can return before the server has reported the connection. Without the
        // wait, a call could arrive before an object is registered to answer it.
        QDBusConnection application = QDBusConnection::connectToPeer(server.address(), QStringLiteral("bus-double"));
        waitFor([this] { return peer.has_value(); });
        return application;
    }

    void release()
    {
        // The held message is cleared as it is taken, so a second release does nothing.
        if (auto message = std::exchange(held, std::nullopt))
            answerLookup(*message);
    }

    // Runs the event loop until `done` holds; a bound only against a hang, never a measure.
    static bool waitFor(const std::function<bool()>& done)
    {
        QDeadlineTimer bound(30000);
        // Waits in steps of 50 ms at most, so the bound is checked even when no event arrives.
        while (!done() && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        // Calls to the bus itself are answered here and kept out of served. Any of them other than
        // GetNameOwner counts as a credentials look-up. The count starts at 1, so a holdLookup of
        // 0 never matches.
        if (message.interface() == QStringLiteral("org.freedesktop.DBus")) {
            if (message.member() == QStringLiteral("GetNameOwner"))
                peer->send(message.createReply(QStringLiteral(":1.7")));
            else if (++lookups == holdLookup)
                held = message;
            else
                answerLookup(message);
            return true;
        }
        served << message.member();
        // The list becomes three separate reply arguments, the shape the state call expects; the
        // other methods get a single 64-bit 0.
        if (message.member() == QStringLiteral("State"))
            peer->send(message.createReply(QVariantList{false, QByteArray(), false}));
        else
            peer->send(message.createReply(QVariant::fromValue(qlonglong(0))));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    void answerLookup(const QDBusMessage& message)
    {
        // The caller checks who owns the name, so these must be the real user and process ids of
        // this process, sent as unsigned 32-bit values.
        const QVariantMap credentials{
            {QStringLiteral("UnixUserID"), QVariant::fromValue(::getuid())},
            {QStringLiteral("ProcessID"), QVariant::fromValue(static_cast<std::uint32_t>(QCoreApplication::applicationPid()))}};
        peer->send(message.createReply(QVariant::fromValue(credentials)));
    }

    // Declared before the server, so the folder with the socket is removed only after the server
    // is gone.
    QTemporaryDir folder;
    QDBusServer server{QStringLiteral("unix:dir=") + folder.path()};
    std::optional<QDBusConnection> peer;
};

// The put's own look-ups (the name's owner, then its credentials) come after the state request
// and are bus round trips the time limit covers: one that outlasts it sends no put.
TEST(TunnelControlCallsTest, APutWhoseLookUpOutlastsTheLimitIsNeverSent)
{
    BusDouble bus;
    bus.holdLookup = 2; // the state request's look-up is answered, the put's is held
    TestClock clock;
    // Both ends of the connection are this process, so the executable expected of the service is
    // the test's own. std::get throws if the path can't be found out.
    const QString self = std::get<QString>(
        LocalChannel::executableOf(static_cast<std::uint32_t>(QCoreApplication::applicationPid())));
    TunnelControlCalls calls = TunnelControlCalls::over(TunnelControlConnection(bus.connect(), self));
    // The limit runs on the test clock, so the real round trips over the socket don't use any of
    // it up.
    test::Running<void> put(TunnelControlChannel::make(calls, clock.clock()).put("{}", false, QByteArray(32, 'a')));
    ASSERT_TRUE(BusDouble::waitFor([&] { return bus.held.has_value(); }));
    // At this point the state request has been answered and the put waits for its credentials
    // look-up, the second one.
    EXPECT_EQ(bus.served, QStringList{QStringLiteral("State")});

    clock.advance(20s);
    try {
        put.get();
        ADD_FAILURE() << "the put succeeded";
    } catch (const TunnelControlError& e) {
        EXPECT_EQ(e, TunnelControlError::noReply());
    }

    // The look-up is answered late. A call made after it goes out behind anything it let through.
    bus.release();
    test::Running<TunnelControl::State> after(calls.state({}));
    ASSERT_TRUE(BusDouble::waitFor([&] { return after.done(); }));
    // Messages on one connection arrive in order, so a put let through by the release would be
    // listed between the two State calls.
    EXPECT_EQ(bus.served, (QStringList{QStringLiteral("State"), QStringLiteral("State")}));
    clock.run();
    test::drainEvents();
}

TEST(DescribeControlFailureTest, Texts)
{
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(TunnelControlError::refused(3))),
              QStringLiteral("refused by the extension, reply 3"));
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(TunnelControlError::unreachable(4097))),
              QStringLiteral("no listener, refused or interrupted, XPC code 4097"));
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(TunnelControlError::noReply())), QStringLiteral("no reply in time"));
    // An exception of a foreign type gets a fixed text, and its own message "x" is not passed on.
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(std::runtime_error("x"))), QStringLiteral("unexpected error"));
}

} // namespace
} // namespace halvo
