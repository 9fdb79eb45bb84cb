#include "services/vpn/tunnel_control_channel.h"
#include "store/wakeup.h"
#include "support/test_support.h"
#include "services/networking/run_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Answer = std::variant<std::int64_t, LocalChannelError, std::monostate>; // monostate: never answers

// A scripted service: each call takes the next answer of its queue.
struct Script {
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
            co_await WakeupAwaiter(wakeup, {});
            if (late)
                co_return *late;
        }
        if (auto* error = std::get_if<LocalChannelError>(&next))
            throw *error;
        co_return std::get<std::int64_t>(next);
    }

    TunnelControlCalls calls()
    {
        return {
            .put =
                [this](QByteArray, bool, QByteArray) {
                    ++putCalls;
                    return answer(puts);
                },
            .setKillSwitch =
                [this](bool) {
                    ++killSwitchCalls;
                    return answer(killSwitches);
                },
            .revoke =
                [this] {
                    ++revokeCalls;
                    return answer(revokes);
                },
            .state = [this]() -> QCoro::Task<TunnelControl::State> {
                ++stateCalls;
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
        for (auto& call : std::exchange(script.hanging, {}))
            call->wake(std::make_exception_ptr(LocalChannelError(LocalChannelError::Case::unreachable)));
        clock.run();
        test::drainEvents();
    }

    TunnelControlChannel channel() { return TunnelControlChannel::make(script.calls(), clock.clock()); }
    template<class T>
    std::optional<TunnelControlError> failure(test::Running<T>& running)
    {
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
    script.states = {0, 0};
    script.puts = {lost, 0};
    test::Running<void> put(channel().put("{}", false, QByteArray(32, 'a')));
    put.get();
    EXPECT_EQ(script.stateCalls, 2);
    EXPECT_EQ(script.putCalls, 2);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(ChannelTest, NoThirdAttempt)
{
    script.revokes = {lost, lost, 0};
    test::Running<TunnelControl::RevokeReply> revoke(channel().revoke());
    EXPECT_EQ(failure(revoke), TunnelControlError::unreachable(TunnelControlError::interrupted));
    EXPECT_EQ(script.revokeCalls, 2);
}

TEST(ChannelCodes, EachFailureHasItsCodeAndOnlyABrokenWayIsRetried)
{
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
        script.revokes = {c.first, c.first};
        test::Running<TunnelControl::RevokeReply> revoke(TunnelControlChannel::make(script.calls(), clock.clock()).revoke());
        try {
            revoke.get();
            ADD_FAILURE() << "no failure";
        } catch (const TunnelControlError& e) {
            EXPECT_EQ(e, TunnelControlError::unreachable(c.code));
        }
        EXPECT_EQ(script.revokeCalls, c.attempts);
        clock.run();
        test::drainEvents();
    }
}

TEST_F(ChannelTest, ARejectedPeerIsNotRetried)
{
    script.states = {rejected, 1};
    test::Running<TunnelControl::State> state(channel().state());
    EXPECT_EQ(failure(state), TunnelControlError::unreachable(TunnelControlError::peerRejected));
    EXPECT_EQ(script.stateCalls, 1);
}

TEST_F(ChannelTest, PutEndsWithNoReplyAtTwentySecondsWhenTheStateRequestHangs)
{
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
    script.puts = {0};
    script.late = 1;
    std::exchange(script.hanging, {}).front()->wake();
    test::drainEvents();
    EXPECT_EQ(script.stateCalls, 1);
    EXPECT_EQ(script.putCalls, 0);
}

TEST_F(ChannelTest, OthersEndWithNoReplyAtFifteenSeconds)
{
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

TEST(DescribeControlFailureTest, Texts)
{
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(TunnelControlError::refused(3))),
              QStringLiteral("refused by the extension, reply 3"));
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(TunnelControlError::unreachable(4097))),
              QStringLiteral("no listener, refused or interrupted, XPC code 4097"));
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(TunnelControlError::noReply())), QStringLiteral("no reply in time"));
    EXPECT_EQ(describeControlFailure(std::make_exception_ptr(std::runtime_error("x"))), QStringLiteral("unexpected error"));
}

} // namespace
} // namespace halvo
