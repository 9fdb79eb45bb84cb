/*
 * Tests the haptic feedback gates and the slide-to-confirm model against the history that the
 * shared Haptics instance keeps. No engine is available here, so the history is what shows that a
 * feedback was played. A gate compares successive values and plays on a change; the slide model
 * turns drag distances into progress, plays a feedback at its steps and at release, and emits
 * signals for the view. Because that instance is shared, each test starts with it switched on and
 * its history empty.
 */
#include "design/haptics.h"
#include "design/slide_to_confirm.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace halvo;
using W = SensoryFeedback::Weight;

class HapticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Haptics::instance().setEnabled(true);
        Haptics::instance().clearHistory();
    }
    // One test switches haptics off, and the instance outlives the fixture, so the switch is put
    // back for whatever runs next in the process.
    void TearDown() override { Haptics::instance().setEnabled(true); }
    static const std::vector<SensoryFeedback>& played() { return Haptics::instance().history(); }
};

TEST_F(HapticsTest, SwitchDefaultsOnAndLinuxHasNoEngine)
{
    EXPECT_TRUE(Haptics::instance().enabled());
    EXPECT_FALSE(Haptics::instance().isAvailable());
}

TEST_F(HapticsTest, BooleanTriggerPlaysOnEveryTurnToTrue)
{
    auto gate = SensoryFeedbackGate::onTrue(SensoryFeedback::impact(W::light));
    auto& h = Haptics::instance();
    EXPECT_FALSE(gate.update(false, true, h)) << "the first value is not a change";
    EXPECT_TRUE(gate.update(true, true, h));
    EXPECT_FALSE(gate.update(false, true, h));
    EXPECT_TRUE(gate.update(true, true, h));
    EXPECT_EQ(played().size(), 2u);

    // A gate without a feedback still takes values, but reports that nothing was played even on a
    // turn to true.
    auto silent = SensoryFeedbackGate::onTrue(std::nullopt);
    silent.update(false, true, h);
    EXPECT_FALSE(silent.update(true, true, h));
}

TEST_F(HapticsTest, ChangeTriggerPlaysOnEveryChangeAndNothingWhileOff)
{
    auto gate = SensoryFeedbackGate::onChange(SensoryFeedback::success());
    auto& h = Haptics::instance();
    gate.update(QStringLiteral("A"), true, h);
    gate.update(QStringLiteral("B"), true, h);
    gate.update(QStringLiteral("A"), true, h);
    EXPECT_EQ(played().size(), 2u);
    // The gate takes in B although haptics are off for this call. That is why the A after it
    // counts as a change and brings the total to three.
    gate.update(QStringLiteral("B"), false, h);
    gate.update(QStringLiteral("A"), true, h);
    EXPECT_EQ(played().size(), 3u) << "a change while off is not replayed later";
}

class SlideTest : public HapticsTest {
protected:
    SlideToConfirmModel model;
    int confirmations = 0;
    void SetUp() override
    {
        // The base set-up has to be called explicitly, because this override replaces it; without
        // it the history of an earlier test would leak into names().
        HapticsTest::SetUp();
        model.setWidth(152); // knob 44, travel 100
        QObject::connect(&model, &SlideToConfirmModel::confirmed, [this] { ++confirmations; });
        ASSERT_DOUBLE_EQ(model.travel(), 100);
    }
    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const auto& f : played()) {
            out.push_back(f.name());
        }
        return out;
    }
};

TEST_F(SlideTest, GeometryFromTheFixedHeightAndANarrowTrack)
{
    EXPECT_EQ(model.knobHeight(), 44);
    EXPECT_EQ(model.knobWidth(), 44);
    // The travel is the width less 52, as 152 gives 100. A width of 50 would give −2, so it is
    // held at 1, which keeps the division by the travel defined.
    model.setWidth(50);
    EXPECT_EQ(model.travel(), 1);
    model.dragChanged(0.5);
    EXPECT_DOUBLE_EQ(model.progress(), 0.5);
    model.dragChanged(3);
    EXPECT_DOUBLE_EQ(model.progress(), 1);
}

TEST_F(SlideTest, ProgressIsClampedBothWays)
{
    model.dragChanged(-30);
    EXPECT_EQ(model.progress(), 0);
    model.dragChanged(250);
    EXPECT_EQ(model.progress(), 1);
}

TEST_F(SlideTest, StepsPlayRisingImpactsAndReplayAfterGoingBack)
{
    // 30 is past the first step and 20 is before it, so going back re-arms the step and the second
    // 30 plays it again.
    model.dragChanged(30);
    model.dragChanged(20);
    model.dragChanged(30);
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("impact.light"), QStringLiteral("impact.light")}));
    Haptics::instance().clearHistory();
    model.dragChanged(10);
    model.dragChanged(80);
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("impact.heavy")}) << "a jump plays only the step reached";
}

struct ReleaseCase {
    double drag;   // points along a travel of 100, so the progress is exactly drag / 100
    double thrown; // predicted end − current, before the factor 4
    bool completes;
    bool errorHaptic;
};

class SlideReleaseTest : public SlideTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(SlideReleaseTest, ReleaseCompletesOrSpringsBack)
{
    const ReleaseCase c = GetParam();
    model.dragChanged(c.drag);
    // Exact equality is intended: the cases sit right on the thresholds, where a rounding error in
    // the progress would change the outcome.
    ASSERT_EQ(model.progress(), c.drag / 100);
    // Drops the impacts that the drag itself played, leaving just the feedback of the release.
    Haptics::instance().clearHistory();
    using Spring = std::tuple<double, double, double>; // target, response, damping
    std::vector<Spring> springs;
    std::vector<QString> signalled;
    QObject::connect(&model, &SlideToConfirmModel::springTo, [&](double target, double response, double damping) {
        springs.emplace_back(target, response, damping);
        signalled.push_back(QStringLiteral("spring"));
    });
    QObject::connect(&model, &SlideToConfirmModel::progressChanged, [&] { signalled.push_back(QStringLiteral("progress")); });
    // The throw is the second argument less the first, so with a first argument of 0 it is
    // c.thrown itself. The progress judged is the one left by dragChanged; the 0 does not move the
    // knob back.
    model.dragEnded(0, c.thrown);
    EXPECT_EQ(model.completed(), c.completes);
    EXPECT_EQ(confirmations, c.completes ? 1 : 0);
    EXPECT_TRUE(model.animated());
    if (c.completes) {
        EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("success")});
        EXPECT_EQ(model.progress(), 1);
        EXPECT_EQ(springs, std::vector<Spring>{Spring(1, 0.4, 0.78)});
    } else {
        EXPECT_EQ(names().size(), c.errorHaptic ? 1u : 0u);
        EXPECT_EQ(model.progress(), 0);
        EXPECT_EQ(model.lastHapticStep(), 0);
        EXPECT_EQ(springs, std::vector<Spring>{Spring(0, 0.32, 0.68)});
    }
    EXPECT_EQ(signalled, (std::vector<QString>{QStringLiteral("spring"), QStringLiteral("progress")}))
        << "the view hears of the spring before the progress moves";
}

// Pairs on either side of each limit. A progress of 0.85 completes without a throw and 0.84 does
// not. From 0.55 a throw above 900 also completes: 225.25 × 4 = 901 does, 225 × 4 = 900 does not,
// and at 0.54 even 4000 is too little. A failed release plays the error from 0.06 on, but stays
// silent at 0.05.
INSTANTIATE_TEST_SUITE_P(Cases, SlideReleaseTest,
                         ::testing::Values(ReleaseCase{85, 0, true, false}, ReleaseCase{84, 0, false, true},
                                           ReleaseCase{55, 225.25, true, false}, // throw 901
                                           ReleaseCase{55, 225, false, true},    // throw exactly 900
                                           ReleaseCase{54, 1000, false, true}, ReleaseCase{5, 0, false, false},
                                           ReleaseCase{6, 0, false, true}));

TEST_F(SlideTest, ACancelledDragSpringsBackSilently)
{
    model.dragChanged(90);
    Haptics::instance().clearHistory();
    model.dragCancelled();
    EXPECT_EQ(model.progress(), 0);
    EXPECT_FALSE(model.completed()) << "a stolen drag past the threshold is no confirmation";
    EXPECT_TRUE(played().empty());
    model.dragChanged(30);
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("impact.light")}) << "the steps start again";
}

TEST_F(SlideTest, CompletesOnceWhicheverWayAndThenIgnoresInput)
{
    // Once completed, the model ignores a second complete() as well as drags, so the signal and
    // the feedback counter each move once.
    model.complete();
    model.complete();
    model.dragChanged(10);
    model.dragEnded(0, 1000);
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(model.progress(), 1);
    EXPECT_EQ(model.feedbackTrigger(), 1);
}

TEST_F(SlideTest, RightToLeftDragsLeftwards)
{
    model.setRightToLeft(true);
    model.dragChanged(60);
    EXPECT_EQ(model.progress(), 0);
    model.dragChanged(-90);
    EXPECT_DOUBLE_EQ(model.progress(), 0.9);
    // Equal arguments mean no throw, so it is the progress of 0.9 that completes.
    model.dragEnded(100, 100);
    EXPECT_TRUE(model.completed());

    SlideToConfirmModel thrown;
    thrown.setWidth(144);
    thrown.setRightToLeft(true);
    thrown.dragChanged(-60);
    // The travel is 144 − 52 = 92, so the progress is 60 / 92, about 0.65: enough for a throw to
    // complete, not enough without one. The throw is −200 − 100 = −300, which mirrored and times 4
    // is 1200, above 900.
    thrown.dragEnded(100, 100 - 300);
    EXPECT_TRUE(thrown.completed()) << "a leftward throw counts in right-to-left";
}

TEST_F(SlideTest, WithHapticsOffTheCounterStillMovesButNothingPlays)
{
    Haptics::instance().setEnabled(false);
    model.dragChanged(30);
    model.dragChanged(90);
    model.dragEnded(0, 0);
    // One for the step at 30, one for the step at 90 and one for the completion.
    EXPECT_EQ(model.feedbackTrigger(), 3);
    EXPECT_TRUE(played().empty());
    EXPECT_TRUE(model.completed());
}
