/*
 * Checks the replaceable sources of time, randomness and dependencies that other code is given.
 * The test clock stands still until advance moves it, waking sleepers in due order, while the live
 * clock needs a running event loop. Cancelled sleeps end with CancellationError on both, delivered
 * through that loop. The last tests cover the dependency container, whose test form fails on use
 * until a value is set.
 */
#include "store/cancellation.h"
#include "store/clock.h"
#include "store/dependencies.h"
#include "shared/unimplemented.h"
#include "support/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

// Records how a sleep ended: the id for a normal wake, its negative for a cancellation. The tests
// therefore use ids above zero.
QCoro::Task<void> sleeper(Clock clock, Clock::Duration d, int id, std::vector<int>* woke, std::stop_token token = {})
{
    try {
        co_await clock.sleep(d, token);
        woke->push_back(id);
    } catch (const CancellationError&) {
        woke->push_back(-id);
    }
}

} // namespace

TEST(TestClock, ResumesSleepersInDueOrder)
{
    TestClock clock;
    std::vector<int> woke;
    sleeper(clock.clock(), 3s, 3, &woke);
    sleeper(clock.clock(), 1s, 1, &woke);
    sleeper(clock.clock(), 2s, 2, &woke);
    sleeper(clock.clock(), 2s, 22, &woke); // same due time: in the order they began
    clock.advance(1500ms);
    EXPECT_EQ(woke, (std::vector<int>{1}));
    EXPECT_EQ(clock.now(), Clock::Instant(1500ms));
    // The clock moves from 1.5 s to 11.5 s, past all the remaining due times, yet the sleepers
    // still wake by due time and not in one unordered batch.
    clock.advance(10s);
    EXPECT_EQ(woke, (std::vector<int>{1, 2, 22, 3}));
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(TestClock, ASleeperThatSleepsAgainWithinTheWindowWakesInTheSameAdvance)
{
    TestClock clock;
    std::vector<int> woke;
    auto twice = [](Clock c, std::vector<int>* w) -> QCoro::Task<void> {
        co_await c.sleep(1s, {});
        w->push_back(1);
        co_await c.sleep(1s, {});
        w->push_back(2);
    };
    twice(clock.clock(), &woke);
    // The second sleep has to start from 1 s, when the first fell due, which puts its end at 2 s.
    // If the clock jumped to 2 s before waking anyone, it would end at 3 s and be missed.
    clock.advance(2s);
    EXPECT_EQ(woke, (std::vector<int>{1, 2}));
}

TEST(TestClock, ACancelledSleepEndsWithCancellationError)
{
    TestClock clock;
    std::vector<int> woke;
    std::stop_source source;
    sleeper(clock.clock(), 5s, 1, &woke, source.get_token());
    source.request_stop();
    EXPECT_TRUE(woke.empty()); // the cancellation is delivered through the event loop, never inside request_stop
    halvo::test::drainEvents();
    EXPECT_EQ(woke, (std::vector<int>{-1}));
    EXPECT_EQ(clock.pendingSleepers(), 0);
    // Passing the original due time must not wake the cancelled sleeper a second time.
    clock.advance(10s);
    EXPECT_EQ(woke, (std::vector<int>{-1}));
}

TEST(LiveClock, ACancelledSleepEndsEarly)
{
    std::vector<int> woke;
    std::stop_source source;
    sleeper(Clock::liveValue(), 1h, 1, &woke, source.get_token());
    source.request_stop();
    halvo::test::drainEvents();
    EXPECT_EQ(woke, (std::vector<int>{-1}));
}

// A live sleep wakes inside its timer's signal; a sleeper that sleeps again from there (its timer
// taken again while it still fires), and one cancelled beside it, both end as they should.
TEST(LiveClock, SleepersThatSleepAgainFromTheirWakeKeepWaking)
{
    std::vector<int> woke;
    auto thrice = [](Clock c, std::vector<int>* w) -> QCoro::Task<void> {
        for (int i = 1; i <= 3; ++i) {
            co_await c.sleep(0ms, {});
            w->push_back(i);
        }
    };
    std::stop_source source;
    sleeper(Clock::liveValue(), 1h, 9, &woke, source.get_token());
    thrice(Clock::liveValue(), &woke);
    source.request_stop();
    // Live timers fire only as the event loop turns, so it is run until the three wakes and one
    // cancellation are in. The limit of 100 passes keeps a lost wake from hanging the test.
    for (int pass = 0; pass < 100 && woke.size() < 4; ++pass)
        halvo::test::drainEvents();
    // The cancellation may land before, between or after the wakes, so the order is removed before
    // comparing.
    std::sort(woke.begin(), woke.end());
    EXPECT_EQ(woke, (std::vector<int>{-9, 1, 2, 3}));
}

TEST(Random, SeededSequencesRepeatAndStayInRange)
{
    // Two generators with the same seed must stay in step, and unit may return 0 but not 1.
    Random a = Random::seeded(42), b = Random::seeded(42);
    for (int i = 0; i < 100; ++i) {
        const double x = a.unit();
        EXPECT_EQ(x, b.unit());
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
}

TEST(Dependencies, APlaceholderFailsLoudlyNamingClientAndOperation)
{
    const Dependencies deps = Dependencies::testing();
    // Expects exactly one non-fatal failure containing the given text. The placeholder both
    // records that failure and throws, so the exception is caught inside the block; a failed check
    // in the handler would add a second failure and be noticed.
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                deps.get<Date>().now();
            } catch (const UnimplementedError& e) {
                EXPECT_EQ(e.client, QStringLiteral("Date"));
                EXPECT_EQ(e.operation, QStringLiteral("now"));
            }
        },
        "Unimplemented: Date.now");
}

TEST(Dependencies, SetOnACopyLeavesTheOriginal)
{
    Dependencies base = Dependencies::testing().set(Date::constant(QDateTime::fromSecsSinceEpoch(10, Qt::UTC)));
    Dependencies copy = base;
    // Copies must not share their values: base keeps 10 after the copy is set to 20.
    copy.set(Date::constant(QDateTime::fromSecsSinceEpoch(20, Qt::UTC)));
    EXPECT_EQ(base.get<Date>().now().toSecsSinceEpoch(), 10);
    EXPECT_EQ(copy.get<Date>().now().toSecsSinceEpoch(), 20);
    EXPECT_TRUE(Dependencies::live().get<Date>().now().isValid());
}
