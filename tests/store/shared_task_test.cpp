/*
 * Checks that a SharedTask runs its work once and gives the outcome, a value or an exception, to
 * several awaiters. The work sleeps one second on a TestClock, so a test can place its awaiters
 * before or after the end. The await helper turns each outcome into a string, which lets one list
 * show both what arrived and in which order.
 */
#include "store/clock.h"
#include "store/shared_task.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> slowAnswer(Clock clock, int* starts)
{
    // Counted in the body, so a second run of the work would show up as 2.
    ++*starts;
    // An empty stop token can never be stopped, so no awaiter's cancellation reaches this sleep.
    co_await clock.sleep(1s, {});
    co_return 42;
}

QCoro::Task<int> slowFailure(Clock clock)
{
    co_await clock.sleep(1s, {});
    throw std::runtime_error("refused");
}

// Takes the task by value, so the coroutine keeps its own handle while suspended; out is a bare
// pointer and must outlive the wait.
QCoro::Task<void> await(SharedTask<int> task, std::vector<QString>* out, std::stop_token token = {})
{
    try {
        out->push_back(QString::number(co_await task.value(token)));
    } catch (const CancellationError&) {
        out->push_back(QStringLiteral("cancelled"));
    } catch (const std::runtime_error& e) {
        out->push_back(QString::fromUtf8(e.what()));
    }
}

} // namespace

TEST(SharedTask, DeliversOneResultToEveryAwaiter)
{
    TestClock clock;
    int starts = 0;
    SharedTask<int> shared(slowAnswer(clock.clock(), &starts));
    std::vector<QString> out;
    // A QCoro task starts at once and runs on when its return value is discarded, so both awaiters
    // are waiting before the clock moves.
    await(shared, &out);
    await(shared, &out);
    clock.advance(1s);
    await(shared, &out); // after the end: the stored result
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(out, (std::vector<QString>{"42", "42", "42"}));
}

// Moving the stored result out to the first awaiter would leave an empty string for the next, a
// loss that an int cannot show.
TEST(SharedTask, EveryAwaiterGetsTheWholeValueOfAMovableType)
{
    TestClock clock;
    auto text = [](Clock c) -> QCoro::Task<QString> {
        co_await c.sleep(1s, {});
        co_return QStringLiteral("configuration");
    };
    SharedTask<QString> shared(text(clock.clock()));
    std::vector<QString> out;
    auto collect = [](SharedTask<QString> task, std::vector<QString>* into) -> QCoro::Task<void> {
        into->push_back(co_await task.value());
    };
    collect(shared, &out);
    collect(shared, &out);
    clock.advance(1s);
    collect(shared, &out);
    EXPECT_EQ(out, (std::vector<QString>{"configuration", "configuration", "configuration"}));
}

TEST(SharedTask, DeliversOneExceptionToEveryAwaiter)
{
    TestClock clock;
    SharedTask<int> shared(slowFailure(clock.clock()));
    std::vector<QString> out;
    await(shared, &out);
    await(shared, &out);
    clock.advance(1s);
    EXPECT_EQ(out, (std::vector<QString>{"refused", "refused"}));
}

TEST(SharedTask, AWaitersCancellationLeavesTheWorkForTheOthers)
{
    TestClock clock;
    int starts = 0;
    SharedTask<int> shared(slowAnswer(clock.clock(), &starts));
    std::vector<QString> out;
    std::stop_source leaving;
    await(shared, &out, leaving.get_token());
    await(shared, &out);
    leaving.request_stop();
    // Lets the stopped awaiter finish before the clock moves; the other one has nothing yet.
    halvo::test::drainEvents();
    EXPECT_EQ(out, (std::vector<QString>{"cancelled"}));
    clock.advance(1s);
    EXPECT_EQ(out, (std::vector<QString>{"cancelled", "42"}));
    EXPECT_TRUE(shared.isDone());
}
