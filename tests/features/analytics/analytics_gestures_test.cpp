#include "features/analytics/analytics_growth.h"
#include "features/analytics/hold_to_read.h"
#include "store/clock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;
using Phase = AnalyticsGrowth::Phase;

namespace {

// A loaded block whose growth runs on the test clock.
struct Block {
    explicit Block(TestClock& clock, bool illustration = false, bool reduceMotion = false)
    {
        growth.setClock(clock.clock());
        growth.setLoaded(true);
        growth.setIllustration(illustration);
        growth.setReduceMotion(reduceMotion);
        growth.start();
    }
    AnalyticsGrowth growth;
};

class Growth : public ::testing::Test {
protected:
    Growth() { AnalyticsGrowth::resetProcess(); }
    // Cancelled waits end through the event queue; let them, so no coroutine outlives the test.
    ~Growth() override { test::drainEvents(); }
    TestClock clock;
};

} // namespace

TEST_F(Growth, EachStateGrowsOncePerProcess)
{
    Block first(clock);
    EXPECT_FALSE(first.growth.isGrown()) << "the collapsed chart shows first";
    clock.advance(80ms);
    EXPECT_TRUE(first.growth.isGrown());

    Block second(clock);
    EXPECT_TRUE(second.growth.isGrown()) << "a block made again for the same state stands grown";

    // Back from the background: a new count, so the chart grows again; inactive alone does not.
    first.growth.setPhase(Phase::inactive);
    first.growth.setPhase(Phase::active);
    EXPECT_TRUE(first.growth.isGrown());
    first.growth.setPhase(Phase::background);
    first.growth.setPhase(Phase::active);
    EXPECT_EQ(first.growth.key().foregrounds, 1);
    EXPECT_FALSE(first.growth.isGrown());
    clock.advance(80ms);
    EXPECT_TRUE(first.growth.isGrown());
}

TEST_F(Growth, ACancelledGrowthLeavesANewerStateAlone)
{
    Block block(clock);
    clock.advance(80ms);
    block.growth.setEmpty(true);  // a new state starts its wait…
    block.growth.setEmpty(false); // …and the grown one is back before it ends
    EXPECT_TRUE(block.growth.isGrown());
    test::drainEvents();
    clock.advance(80ms);
    EXPECT_TRUE(block.growth.isGrown()) << "the cancelled wait does not collapse the current state";
}

TEST_F(Growth, ReduceMotionGrowsAtOnceAndNeverReplays)
{
    Block block(clock, true, true);
    EXPECT_TRUE(block.growth.isGrown());
    clock.advance(20s);
    EXPECT_TRUE(block.growth.isGrown());
    EXPECT_FALSE(block.growth.isLeaving());
}

TEST_F(Growth, TheIllustrationReplaysAndACancelledReplayEndsGrown)
{
    Block block(clock, true);
    clock.advance(80ms);
    ASSERT_TRUE(block.growth.isGrown());
    clock.advance(6s);
    EXPECT_FALSE(block.growth.isGrown());
    EXPECT_TRUE(block.growth.isLeaving());
    clock.advance(1200ms);
    EXPECT_TRUE(block.growth.isGrown());

    clock.advance(6s);
    ASSERT_TRUE(block.growth.isLeaving());
    block.growth.setPhase(Phase::inactive); // the panel goes: the loop is cancelled in its pause
    test::drainEvents();                    // the cancel reaches the sleeping loop through the event queue
    EXPECT_TRUE(block.growth.isGrown());
    EXPECT_FALSE(block.growth.isLeaving());
    clock.advance(30s);
    EXPECT_TRUE(block.growth.isGrown()) << "no replay while not active";
}

TEST(HoldToRead, ReadsOnlyAfterAStillHold)
{
    TestClock clock;
    HoldToRead hold;
    hold.setClock(clock.clock());
    QList<double> positions;
    int ends = 0;
    QObject::connect(&hold, &HoldToRead::changed, [&](double x) { positions << x; });
    QObject::connect(&hold, &HoldToRead::ended, [&] { ++ends; });

    // A quick tap, and an early swipe: nothing.
    hold.press(10, 10);
    clock.advance(100ms);
    hold.release();
    hold.press(10, 10);
    hold.move(25, 10);
    clock.advance(300ms);
    hold.release();
    EXPECT_TRUE(positions.isEmpty());
    EXPECT_EQ(ends, 0);

    // A hold within 10 px reads, then every move reports; lifting ends once.
    hold.press(50, 10);
    hold.move(56, 14);
    clock.advance(200ms);
    hold.move(80, 40);
    hold.release();
    hold.release();
    EXPECT_EQ(positions, (QList<double>{56, 80}));
    EXPECT_EQ(ends, 1);
    test::drainEvents(); // the cancelled waits end
}
