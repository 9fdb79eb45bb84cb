/*
 * Checks that SingleFlight lets callers with the same key share one run of the work and forgets
 * the run once it has ended. The work sleeps one second on a virtual clock, so a test can start
 * several callers, look at the state in between and then let all of them finish with elapse(). The
 * counter in Work tells shared runs from separate ones.
 */
#include "services/networking/single_flight.h"
#include "store/cancellation.h"
#include "store/clock.h"
#include "support/test_support.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace halvo {
namespace {

using namespace std::chrono_literals;

// Reached through a raw pointer by running coroutines, so it has to outlive every task started on
// it.
struct Work {
    TestClock clock;
    int runs = 0;
    bool fail = false;
};

// One second of virtual work that returns how many times it has run.
QCoro::Task<int> slowWork(Work* w)
{
    // Counted before the sleep, so a test sees a started run without moving the clock, and each
    // run keeps its own number.
    const int run = ++w->runs;
    co_await w->clock.clock().sleep(1s, {});
    if (w->fail)
        throw std::runtime_error("failed");
    co_return run;
}

class SingleFlightTest : public ::testing::Test {
protected:
    std::function<QCoro::Task<int>()> work()
    {
        return [w = &work_] { return slowWork(w); };
    }
    void elapse()
    {
        work_.clock.advance(1s);
        test::drainEvents();
    }

    Work work_;
    // Declared after work_ and so destroyed before it.
    SingleFlight<SingleFlightSlot, int> flight_;
};

TEST_F(SingleFlightTest, ConcurrentCallersShareOneRunAndTheNextStartsAfresh)
{
    test::Running<int> a(flight_.run(SingleFlightSlot::shared, work()));
    test::Running<int> b(flight_.run(SingleFlightSlot::shared, work()));
    elapse();
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.get(), 1);
    EXPECT_EQ(work_.runs, 1);
    EXPECT_FALSE(flight_.isRunning(SingleFlightSlot::shared));

    test::Running<int> c(flight_.run(SingleFlightSlot::shared, work()));
    elapse();
    // 2 and not 1: a finished result is not kept for later callers.
    EXPECT_EQ(c.get(), 2);
}

TEST_F(SingleFlightTest, AFailureReachesEveryCallerAndIsNotRemembered)
{
    work_.fail = true;
    test::Running<int> a(flight_.run(SingleFlightSlot::shared, work()));
    test::Running<int> b(flight_.run(SingleFlightSlot::shared, work()));
    elapse();
    EXPECT_THROW(a.get(), std::runtime_error);
    EXPECT_THROW(b.get(), std::runtime_error);
    EXPECT_EQ(work_.runs, 1);

    work_.fail = false;
    test::Running<int> c(flight_.run(SingleFlightSlot::shared, work()));
    elapse();
    // The failed run counted as 1, so 2 proves that the work ran again.
    EXPECT_EQ(c.get(), 2);
}

TEST_F(SingleFlightTest, DifferentKeysRunSideBySide)
{
    SingleFlight<QString, int> byKey;
    test::Running<int> a(byKey.run(QStringLiteral("a"), work()));
    test::Running<int> b(byKey.run(QStringLiteral("b"), work()));
    // Both have started before any time passes, so neither waits for the other.
    EXPECT_EQ(work_.runs, 2);
    elapse();
    EXPECT_NE(a.get(), b.get());
}

TEST_F(SingleFlightTest, ACancelledWaiterLeavesTheWorkToTheOthers)
{
    // A coroutine lambda whose captures the work reads after the first caller has gone.
    const std::function<QCoro::Task<int>()> withCaptures = [w = &work_, label = std::string(64, 'x')]() -> QCoro::Task<int> {
        co_await w->clock.clock().sleep(1s, {});
        co_return ++w->runs + int(label.size());
    };
    for (const auto& operation : {work(), withCaptures}) {
        work_.runs = 0;
        std::stop_source firstCaller;
        test::Running<int> a(flight_.run(SingleFlightSlot::shared, operation, firstCaller.get_token()));
        test::Running<int> b(flight_.run(SingleFlightSlot::shared, operation));
        firstCaller.request_stop();
        // Ends before elapse(), so the cancelled caller does not wait for the work.
        EXPECT_THROW(a.get(), CancellationError);
        EXPECT_TRUE(flight_.isRunning(SingleFlightSlot::shared));
        elapse();
        // slowWork gives 1 and the lambda 1 + 64 = 65; both leave 1.
        EXPECT_EQ(b.get() % 64, 1);
        EXPECT_EQ(work_.runs, 1);
    }
}

TEST_F(SingleFlightTest, ACallForTheSameKeyFromInsideTheStartingWorkJoinsIt)
{
    std::optional<test::Running<int>> inner;
    const std::function<QCoro::Task<int>()> reentrant = [this, &inner]() -> QCoro::Task<int> {
        inner.emplace(flight_.run(SingleFlightSlot::shared, work()));
        co_return co_await slowWork(&work_);
    };
    test::Running<int> outer(flight_.run(SingleFlightSlot::shared, reentrant));
    // Already set here, so the work began inside run().
    ASSERT_TRUE(inner);
    elapse();
    EXPECT_EQ(outer.get(), 1);
    EXPECT_EQ(inner->get(), 1);
    // Had the inner call not joined, its own work() would have made this 2.
    EXPECT_EQ(work_.runs, 1);
}

} // namespace
} // namespace halvo
