/*
 * Drives the rolling text model with a clock that moves only when a test advances it and with
 * seeded random digits, so each write falls at a known time. setText gives the target,
 * setIsRolling chooses between random digits and settling on the target, and setActive lets the
 * animation run at all. Animated writes are collected from the stepped signal, while shown() tells
 * what is on screen, including changes made without animation.
 */
#include "features/network_status/rolling_text_model.h"

#include "support/test_support.h"


#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

QStringList chars(const QString& s)
{
    return RollingTextModel::characters(s);
}

// The clock is declared before the model, so it is destroyed after it and outlasts any wait the
// model holds.
struct Fixture {
    TestClock clock;
    RollingTextModel model;
    std::vector<std::pair<int, QString>> steps; // animated writes, in order

    explicit Fixture(std::uint64_t seed = 7)
    {
        model.setDependencies(clock.clock(), Random::seeded(seed));
        // The character is read while the signal is delivered, so each step keeps the value of
        // that moment even if a later pass overwrites the position.
        QObject::connect(&model, &RollingTextModel::stepped, [this](int i) { steps.emplace_back(i, model.shown().at(i)); });
    }
    // A stopped roll ends when its cancelled wait is delivered; let it end before the model goes.
    ~Fixture()
    {
        model.setActive(false);
        test::drainEvents();
    }
};

} // namespace

TEST(RollingTextModel, ReshapedKeepsSeparatorsAndDigitsOnScreen)
{
    struct Case {
        QString shown;
        QString target;
        QString expected;
    };
    // Matching goes by position. For "12.3" to "45.67.8" the digits at 0, 1 and 3 stay, and digit
    // places with nothing to keep become 0. For "12.345.6" to "9.8", position 2 held a separator,
    // so it becomes 0 and not the 2 from position 1.
    const Case cases[] = {
        {QString(), QStringLiteral("10.0.0.1"), QStringLiteral("00.0.0.0")},
        {QStringLiteral("12.3"), QStringLiteral("45.67.8"), QStringLiteral("12.30.0")}, // longer target
        {QStringLiteral("12.345.6"), QStringLiteral("9.8"), QStringLiteral("1.0")},     // shorter target
        {QStringLiteral("a7"), QStringLiteral("\u0661\u0662"), QStringLiteral("07")},   // Arabic-Indic numerals
        {QStringLiteral("123"), QStringLiteral("\u2014"), QStringLiteral("\u2014")},
        {QStringLiteral("1"), QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RollingTextModel::reshaped(chars(c.shown), c.target), chars(c.expected)) << c.target.toStdString();
    EXPECT_TRUE(RollingTextModel::isDigit(QStringLiteral("\u0663")));
    EXPECT_FALSE(RollingTextModel::isDigit(QStringLiteral(".")));
}

TEST(RollingTextModel, SettlesFromZerosOnlyMovingTheDigitsThatDiffer)
{
    Fixture f;
    f.model.setText(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(f.model.shown(), chars(QStringLiteral("00.0.0.0")));
    f.model.setActive(true);
    // Only positions 0 and 7 differ from the zeros. The first is written on activation with no
    // wait, and the second follows one 60 ms step later, with no time spent on the equal digits
    // between them.
    EXPECT_EQ(f.steps, (std::vector<std::pair<int, QString>>{{0, QStringLiteral("1")}}));
    f.clock.advance(59ms);
    EXPECT_EQ(f.steps.size(), 1u);
    f.clock.advance(1ms);
    EXPECT_EQ(f.steps.back(), (std::pair<int, QString>{7, QStringLiteral("1")}));
    // One more step length lets the wait after the last write run out, so no sleeper is left.
    f.clock.advance(60ms);
    EXPECT_EQ(f.model.shown(), chars(QStringLiteral("10.0.0.1")));
    EXPECT_EQ(f.clock.pendingSleepers(), 0);
}

TEST(RollingTextModel, TextsWithoutDigitsShowAtOnceAndOtherNumeralsSettleExactly)
{
    for (const QString& text : {QString(), QStringLiteral("\u2014")}) {
        Fixture f;
        f.model.setText(text);
        f.model.setActive(true);
        EXPECT_EQ(f.model.shown(), chars(text));
        EXPECT_TRUE(f.steps.empty());
        EXPECT_EQ(f.clock.pendingSleepers(), 0);
    }
    Fixture f;
    // These digits start from ASCII zeros like any others, and even the Arabic-Indic zero differs
    // from "0", so the exact characters of the text must be written.
    const QString arabic = QStringLiteral("\u0661\u0660.\u0663");
    f.model.setText(arabic);
    f.model.setActive(true);
    f.clock.run();
    EXPECT_EQ(f.model.shown(), chars(arabic));
}

TEST(RollingTextModel, EveryPassChangesEveryDigitThenPausesAndCancellingStopsTheRoll)
{
    Fixture f;
    f.model.setText(QStringLiteral("203.0.113.7"));
    f.model.setIsRolling(true);
    f.model.setActive(true);
    const QStringList placeholder = f.model.shown();
    QList<int> digitIndices;
    // The digit positions are read from the placeholder itself, since its groups need not be as
    // long as those of the text.
    for (int i = 0; i < placeholder.size(); ++i) {
        if (placeholder[i] == QStringLiteral("."))
            continue;
        EXPECT_TRUE(RollingTextModel::isDigit(placeholder[i]));
        digitIndices.append(i);
    }
    EXPECT_EQ(placeholder.count(QStringLiteral(".")), 3);
    const auto n = digitIndices.size();
    // Four groups of one to three digits give between 4 and 12.
    ASSERT_GE(n, 4);
    ASSERT_LE(n, 12);

    // Pass p begins at p × (n × 0.06 s + 0.7 s); stand just before pass 1.
    const auto passLength = n * 60ms + 700ms;
    // With 8 digits a pass takes 8 × 60 + 700 = 1180 ms, so this stands at 1179.
    f.clock.advance(passLength - 1ms);
    for (int pass = 1; pass <= 3; ++pass) {
        const QStringList before = f.model.shown();
        f.steps.clear();
        // One millisecond enters the pass and writes its first digit; the other n - 1 follow at 60
        // ms each. With 8 digits this goes from 1179 to 1600 ms.
        f.clock.advance(1ms + (n - 1) * 60ms);
        ASSERT_EQ(f.steps.size(), size_t(n)) << pass;
        const QStringList after = f.model.shown();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            // A random digit equal to the old one would look like a digit that stood still, so
            // each new one has to differ.
            if (digitIndices.contains(i))
                EXPECT_NE(after[i], before[i]) << pass << " at " << i;
            else
                EXPECT_EQ(after[i], QStringLiteral("."));
        }
        f.clock.advance(passLength - 1ms - (n - 1) * 60ms - 1ms); // 0.76 s of stillness
        EXPECT_EQ(f.steps.size(), size_t(n)) << pass;
        // Back to 1 ms before the next pass, as the top of the loop expects: with 8 digits 1600 +
        // 758 + 1 = 2359, and pass 2 begins at 2360.
        f.clock.advance(1ms);
    }
    // Mid-pass: stopping the roll writes no further random digit; the settle starts from the screen.
    f.clock.advance(60ms);
    const QStringList onScreen = f.model.shown();
    // Cleared before the roll stops, because the first settling write can come at once.
    f.steps.clear();
    f.model.setIsRolling(false);
    f.clock.run();
    const QStringList target = chars(f.model.text());
    const QStringList start = RollingTextModel::reshaped(onScreen, f.model.text());
    std::vector<std::pair<int, QString>> expected;
    // Settling goes from left to right and skips positions that already match, so the expected
    // steps follow from the screen at the moment of stopping.
    for (int i = 0; i < target.size(); ++i) {
        if (start[i] != target[i])
            expected.emplace_back(i, target[i]);
    }
    EXPECT_EQ(f.steps, expected);
    EXPECT_EQ(f.model.shown(), target);
}

TEST(RollingTextModel, ReduceMotionFreezesThePlaceholderAndSettlesAtOnce)
{
    Fixture f;
    f.model.setReduceMotion(true);
    f.model.setText(QStringLiteral("\u2014"));
    f.model.setIsRolling(true);
    f.model.setActive(true);
    const QStringList placeholder = f.model.shown();
    // With reduced motion nothing is scheduled, so no amount of time can change the placeholder.
    EXPECT_EQ(f.clock.pendingSleepers(), 0);
    f.clock.advance(10s);
    EXPECT_EQ(f.model.shown(), placeholder);
    f.model.setText(QStringLiteral("192.168.1.20"));
    f.model.setIsRolling(false);
    EXPECT_EQ(f.model.shown(), chars(QStringLiteral("192.168.1.20")));
    // The final text was put in place as a whole, without a single animated write.
    EXPECT_TRUE(f.steps.empty());
}

TEST(RollingTextModel, NothingRunsWhileInactive)
{
    Fixture f;
    f.model.setText(QStringLiteral("\u2014"));
    f.model.setIsRolling(true);
    f.model.setActive(true);
    f.model.setActive(false);
    // Activation may already have written a digit; only writes after the model went inactive
    // matter here.
    f.steps.clear();
    f.clock.advance(10s);
    EXPECT_TRUE(f.steps.empty());
    EXPECT_EQ(f.clock.pendingSleepers(), 0);
}
