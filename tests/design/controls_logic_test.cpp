/*
 * Checks the arithmetic and rules behind the controls by calling their functions directly with
 * fixed input, so no window is opened. Times, speeds and seeds are passed in as arguments, which
 * lets a test name exact results instead of waiting on a clock. The banner queue tests share a
 * fixture that starts each test with a new center and two new keys, and there the order of the
 * calls decides which banner is on top. The button cases are rows of a table run through one test
 * body. The translated-text test changes application-wide state and puts it back before it ends.
 */
#include "design/a11y_join.h"
#include "design/banner.h"
#include "design/button_metrics.h"
#include "design/drag_tracker.h"
#include "design/hit_target.h"
#include "design/loader_phase.h"
#include "design/motion.h"
#include "design/scramble_text.h"

#include <QCoreApplication>
#include <QSet>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace halvo;

// ---- Banner

namespace {
// Fixes the kind and leaves the other fields at their defaults, so two banners made from the same
// text have equal signatures. The queue tests rely on that to tell a repeat from a change.
HalvoBanner banner(const QString& text)
{
    HalvoBanner b;
    b.text = text;
    b.kind = HalvoBanner::Kind::announcement;
    return b;
}
} // namespace

TEST(Banner, IconIsTheGivenSymbolElseTheKindsDefault)
{
    // The same banner is asked twice: with no symbol set the icon comes from its kind, and once
    // systemImage is set that wins although the kind is still hint.
    HalvoBanner b = banner(QStringLiteral("x"));
    b.kind = HalvoBanner::Kind::hint;
    EXPECT_EQ(b.icon(), QStringLiteral("lightbulb.fill"));
    b.systemImage = QStringLiteral("xmark");
    EXPECT_EQ(b.icon(), QStringLiteral("xmark"));
    EXPECT_EQ(HalvoBanner::defaultIcon(HalvoBanner::Kind::error), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(HalvoBanner::defaultIcon(HalvoBanner::Kind::announcement), QStringLiteral("megaphone.fill"));
}

TEST(Banner, SignatureCoversVisibleContentOnly)
{
    const HalvoBanner base = banner(QStringLiteral("Saved"));
    const auto sig = base.signature();
    // Each function alters one field of a copy of base, so a failure's index names the field that
    // the signature has stopped covering. A new field that should count towards the signature
    // needs its own entry here.
    const std::vector<std::function<void(HalvoBanner&)>> changes{
        [](HalvoBanner& b) { b.text = QStringLiteral("Other"); },
        [](HalvoBanner& b) { b.kind = HalvoBanner::Kind::error; },
        [](HalvoBanner& b) { b.systemImage = QStringLiteral("xmark"); },
        [](HalvoBanner& b) { b.isDismissible = false; },
        [](HalvoBanner& b) { b.tap = HalvoBanner::Tap{}; },
        [](HalvoBanner& b) {
            b.button = HalvoBanner::TrailingButton{QStringLiteral("Undo"), false};
        },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        HalvoBanner changed = base;
        changes[i](changed);
        EXPECT_NE(changed.signature(), sig) << "change " << i;
        // The key must tell the banners apart as well as the signature's own comparison does; two
        // different banners with one key would look unchanged to code that compares keys.
        EXPECT_NE(changed.signature().key(), sig.key()) << "change " << i;
    }
    // Both banners have a button with the same title, so the destructive flag alone has to
    // separate them.
    HalvoBanner withButton = base;
    withButton.button = HalvoBanner::TrailingButton{QStringLiteral("Undo"), false};
    HalvoBanner destructive = withButton;
    destructive.button->isDestructive = true;
    EXPECT_NE(withButton.signature(), destructive.signature());

    // A tap with no hint and a tap with an empty hint count as the same content. As they compare
    // equal they must also hash equal, or a hashed container could hold both. Being tappable still
    // counts, so neither matches base, which has no tap.
    HalvoBanner nilHint = base;
    nilHint.tap = HalvoBanner::Tap{std::nullopt};
    HalvoBanner emptyHint = base;
    emptyHint.tap = HalvoBanner::Tap{QString()};
    EXPECT_EQ(nilHint.signature(), emptyHint.signature());
    EXPECT_EQ(qHash(nilHint.signature()), qHash(emptyHint.signature()));
    EXPECT_NE(nilHint.signature(), base.signature());
}

TEST(Banner, DragFollowsUpwardsOnlyAndDismissesStrictlyBeyondForty)
{
    // Upwards is negative. A downward drag of 25 is held at 0, while 12 upwards moves the banner
    // by the full 12.
    EXPECT_EQ(BannerDrag::offset(25), 0);
    EXPECT_EQ(BannerDrag::offset(-12), -12);
    // The first argument is the distance dragged, the second the predicted end. Exactly -40 in
    // both is not enough; either one going past it is, as the next two checks show with -40.5 and
    // -41.
    EXPECT_FALSE(BannerDrag::dismisses(-40, -40));
    EXPECT_TRUE(BannerDrag::dismisses(-40.5, -40));
    EXPECT_TRUE(BannerDrag::dismisses(-10, -41)) << "a flick whose predicted end passes the line";
    EXPECT_FALSE(BannerDrag::dismisses(30, 60));
    // With no speed at release the prediction is the distance already dragged. At 200 points a
    // second upwards it must add more than 30 to the 10 already covered, so that a short flick
    // passes the line at 40.
    EXPECT_DOUBLE_EQ(predictedEndTranslation(-10, 0), -10);
    EXPECT_LT(predictedEndTranslation(-10, -200), -40);
}

TEST(DragTracker, ReleaseKeepsTheLastSpeedUnlessThePointerWasHeldStill)
{
    // One release per row, after the same press and two moves: milliseconds since the last move,
    // where the pointer is let go, and the speed expected afterwards.
    struct Case {
        quint64 releaseAfterLastMove;
        QPointF releaseAt;
        QPointF velocity;
    };
    // Two moves of 40 points 10 ms apart: 4000 points a second upwards.
    const Case cases[] = {
        {16, {0, -80}, {0, -4000}}, {100, {0, -80}, {0, -4000}}, {101, {0, -80}, {0, 0}}, // held still, then let go
        {500, {0, -80}, {0, 0}},    {10, {0, -120}, {0, -4000}}, // the release itself moves on at the same speed
    };
    // The rows at 100 and 101 ms mark the limit: a pause of 100 keeps the last speed, one more
    // millisecond clears it. In the last row the release goes from -80 to -120 in 10 ms, which is
    // again 4000 points a second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.releaseAfterLastMove);
        DragTracker tracker;
        tracker.press({0, 0}, 1000);
        tracker.move({0, -40}, 1010);
        tracker.move({0, -80}, 1020);
        // Checked before the release, so a wrong speed from the moves isn't mistaken for a fault
        // in how the release treats it.
        EXPECT_EQ(tracker.velocity(), QPointF(0, -4000));
        tracker.release(c.releaseAt, 1020 + c.releaseAfterLastMove);
        EXPECT_EQ(tracker.velocity(), c.velocity);
    }
    DragTracker still;
    still.press({5, 5}, 0);
    still.move({5, 5}, 50);
    EXPECT_EQ(still.velocity(), QPointF()) << "a move that goes nowhere has no speed";
    // This move has the same timestamp as the one before, so dividing 20 points by the elapsed
    // time would divide by zero; the speed has to stay zero.
    still.move({25, 5}, 50);
    EXPECT_EQ(still.velocity(), QPointF()) << "no time has passed to measure over";
}

class BannerCenterTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the raise counter starts from zero and the
    // exact raise numbers expected below hold whatever order the tests run in.
    HalvoBannerCenter center;
    QUuid a = QUuid::createUuid();
    QUuid b = QUuid::createUuid();
    // Gives an empty string when nothing is raised, so a missing banner fails the comparison
    // instead of dereferencing an empty result.
    QString topText() const { return center.top() ? center.top()->banner.text : QString(); }
};

TEST_F(BannerCenterTest, LatestRaisedShowsAndRaisingAgainBringsBack)
{
    EXPECT_FALSE(center.top());
    center.set(a, banner(QStringLiteral("A")));
    center.set(b, banner(QStringLiteral("B")));
    EXPECT_EQ(topText(), QStringLiteral("B"));
    // The new text changes the signature, so this counts as a raise and puts a above b again.
    center.set(a, banner(QStringLiteral("A2")));
    EXPECT_EQ(topText(), QStringLiteral("A2"));
    // Counts raises, not banners: A, B and A2 make three, though only two keys are in use.
    EXPECT_EQ(center.raisedCount(), 3);
}

TEST_F(BannerCenterTest, SameSignatureKeepsTheStoredEntryAndItsHandler)
{
    QObject first;
    QObject second;
    center.set(a, banner(QStringLiteral("A")), &first);
    center.set(b, banner(QStringLiteral("B")));
    // Same key and same content as the first call, so the call changes nothing: b stays on top, a
    // keeps raise number 1 and its first handler, and the counter stays at 2. A caller can't
    // replace a handler by setting an equal banner again.
    center.set(a, banner(QStringLiteral("A")), &second);
    EXPECT_EQ(topText(), QStringLiteral("B"));
    EXPECT_EQ(center.entries().value(a).handler, &first);
    EXPECT_EQ(center.entries().value(a).raised, 1);
    EXPECT_EQ(center.raisedCount(), 2);
}

TEST_F(BannerCenterTest, WithdrawingRevealsTheEarlierOneAndReaddingRaisesAnew)
{
    int notifications = 0;
    QObject::connect(&center, &HalvoBannerCenter::entriesChanged, [&] { ++notifications; });
    center.set(a, std::nullopt);
    EXPECT_EQ(notifications, 1) << "observers hear a removal even of nothing";
    EXPECT_FALSE(center.top());
    center.set(a, banner(QStringLiteral("A")));
    center.set(b, banner(QStringLiteral("B")));
    // Withdrawing b drops its entry but doesn't wind the counter back. Setting the same content
    // again is therefore a new raise, numbered 3 after A's 1 and B's 2, and isn't ignored as a
    // repeat.
    center.set(b, std::nullopt);
    EXPECT_EQ(topText(), QStringLiteral("A"));
    EXPECT_EQ(center.top()->raised, 1) << "not raised by being revealed";
    center.set(b, banner(QStringLiteral("B")));
    EXPECT_EQ(center.top()->raised, 3);
}

TEST_F(BannerCenterTest, ViewsPassBannersAsMaps)
{
    // The view's form of the call: the key as text without braces and the banner as a map. The
    // kind travels as a number, and 2 must stay the hint kind, whose default icon is expected
    // below because the map gives no symbol.
    center.set(a.toString(QUuid::WithoutBraces),
               QVariantMap{{QStringLiteral("text"), QStringLiteral("Hi")},
                           {QStringLiteral("kind"), 2},
                           {QStringLiteral("hasButton"), true},
                           {QStringLiteral("buttonTitle"), QStringLiteral("Go")}},
               nullptr);
    ASSERT_TRUE(center.hasTop());
    EXPECT_EQ(center.topMap().value(QStringLiteral("icon")).toString(), QStringLiteral("lightbulb.fill"));
    EXPECT_EQ(center.topMap().value(QStringLiteral("buttonTitle")).toString(), QStringLiteral("Go"));
    // An invalid QVariant withdraws the banner, as std::nullopt does in the typed call.
    center.set(a.toString(QUuid::WithoutBraces), QVariant(), nullptr);
    EXPECT_FALSE(center.hasTop());
}

// ---- Button

struct ButtonCase {
    // The fields down to loadingIcon are the input to ButtonMetrics::of; those after them are the
    // results expected from it.
    HalvoButtonStyle style;
    HalvoButtonSize size;
    HalvoButtonState state;
    bool symbol;
    bool loadingIcon;
    double vertical, radius, leading;
    ColorToken foreground, surface;
    ButtonMetrics::IconSlot slot;
    bool enabled;
};

class ButtonMetricsTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonMetricsTest, DerivesPaddingColoursSlotAndEnablement)
{
    const ButtonCase c = GetParam();
    const ButtonMetrics m = ButtonMetrics::of(c.style, c.size, c.state, c.symbol, c.loadingIcon);
    EXPECT_EQ(m.verticalPadding, c.vertical);
    EXPECT_EQ(m.cornerRadius, c.radius);
    EXPECT_EQ(m.leadingPadding, c.leading);
    // The same in all rows; only the leading side makes way for an icon.
    EXPECT_EQ(m.trailingPadding, 20);
    EXPECT_EQ(m.foreground, c.foreground);
    EXPECT_EQ(m.surface, c.surface);
    EXPECT_EQ(m.iconSlot, c.slot);
    EXPECT_EQ(m.enabled, c.enabled);
    // Both flags follow the state alone. A button in its normal state with a loading icon has a
    // spinner in its slot, yet neither flag is set.
    EXPECT_EQ(m.spinnerOnly, c.state == HalvoButtonState::loading);
    EXPECT_EQ(m.loadingValue, c.state == HalvoButtonState::loading);
    EXPECT_EQ(m.topLitBorder, c.style == HalvoButtonStyle::secondary);
}

using St = HalvoButtonStyle;
using Sz = HalvoButtonSize;
using S = HalvoButtonState;
using Slot = ButtonMetrics::IconSlot;
using C = ColorToken;
// Padding and radius follow the size: 16 and 24 for large, 12 and 12 for regular. The surface
// follows the style, and the leading padding is 14 when the icon slot is filled and 20 when it is
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonMetricsTest,
    ::testing::Values(
        // loading with a symbol and a loading icon: only the spinner, 20 both sides, not tappable
        ButtonCase{St::primary, Sz::large, S::loading, true, true, 16, 24, 20, C::textPrimaryInverse, C::bgPrimaryInverse,
                   Slot::none, false},
        // default with loading icon and symbol: spinner slot, 14 leading
        ButtonCase{St::secondary, Sz::regular, S::normal, true, true, 12, 12, 14, C::textPrimary, C::bgGhost1, Slot::spinner, true},
        ButtonCase{St::secondary, Sz::regular, S::normal, true, false, 12, 12, 14, C::textPrimary, C::bgGhost1, Slot::symbol, true},
        ButtonCase{St::primary, Sz::regular, S::normal, false, false, 12, 12, 20, C::textPrimaryInverse, C::bgPrimaryInverse,
                   Slot::none, true},
        // disabled primary keeps its surface, dims its title
        ButtonCase{St::primary, Sz::large, S::disabled, false, false, 16, 24, 20, C::textTertiary, C::bgPrimaryInverse, Slot::none,
                   false},
        ButtonCase{St::secondary, Sz::large, S::disabled, true, false, 16, 24, 14, C::textTertiary, C::bgGhost1, Slot::symbol,
                   false}));

// ---- Hit target

TEST(HitTarget, PressesCountOnlyInsideTheRoundedShape)
{
    // A 200 × 56 capsule (radius 28) and a banner rounded only at the bottom (radius 36).
    EXPECT_TRUE(HitTarget::insideRoundedRect(100, 28, 200, 56, 28, 28, 28, 28));
    // The arguments are the point, the size, then the radii of the two top corners followed by the
    // two bottom ones.
    EXPECT_TRUE(HitTarget::insideRoundedRect(28, 1, 200, 56, 28, 28, 28, 28)) << "on the flat top edge";
    // The corner's arc is centred on (28, 28). This point is 25 away on both axes, about 35.4 in
    // all and more than the radius of 28; (9, 9) below is about 26.9 away and so inside.
    EXPECT_FALSE(HitTarget::insideRoundedRect(3, 3, 200, 56, 28, 28, 28, 28)) << "the cut-away top-left corner";
    EXPECT_FALSE(HitTarget::insideRoundedRect(197, 53, 200, 56, 28, 28, 28, 28)) << "the cut-away bottom-right corner";
    EXPECT_TRUE(HitTarget::insideRoundedRect(9, 9, 200, 56, 28, 28, 28, 28)) << "inside the corner's arc";
    EXPECT_FALSE(HitTarget::insideRoundedRect(-1, 28, 200, 56, 28, 28, 28, 28));
    EXPECT_TRUE(HitTarget::insideRoundedRect(1, 1, 360, 100, 0, 0, 36, 36)) << "a square top corner";
    EXPECT_FALSE(HitTarget::insideRoundedRect(2, 98, 360, 100, 0, 0, 36, 36));
}

TEST(HitTarget, GrowsOnlyTheShortSidesAroundTheCentre)
{
    // A side under 44 grows to 44, half of the difference going to each end: 16 needs 28 more, so
    // the origin moves by -14. In the next check only the height is short, and the last rectangle
    // is already large enough to stay as it is.
    EXPECT_EQ(HitTarget::area(QRectF(0, 0, 16, 16)), QRectF(-14, -14, 44, 44));
    EXPECT_EQ(HitTarget::area(QRectF(0, 0, 100, 20)), QRectF(0, -12, 100, 44));
    EXPECT_EQ(HitTarget::area(QRectF(5, 5, 60, 50)), QRectF(5, 5, 60, 50));
}

// ---- Loader

TEST(LoaderPhase, FollowsTheCycle)
{
    const LoaderPhase start = LoaderPhase::at(0);
    EXPECT_DOUBLE_EQ(start.length, 0);
    EXPECT_DOUBLE_EQ(start.rotation, 0);

    // One cycle lasts 2.5 seconds. In the first half the head runs from 0 to 1 while the tail
    // waits at 0; in the second the tail catches up, so the length returns to 0.
    const LoaderPhase quarter = LoaderPhase::at(0.625);
    EXPECT_DOUBLE_EQ(quarter.head, 0.5);
    EXPECT_DOUBLE_EQ(quarter.length, 0.5);
    EXPECT_DOUBLE_EQ(quarter.rotation, 135);

    const LoaderPhase half = LoaderPhase::at(1.25);
    EXPECT_DOUBLE_EQ(half.length, 1);
    EXPECT_DOUBLE_EQ(half.tail, 0);

    const LoaderPhase threeQuarters = LoaderPhase::at(1.875);
    EXPECT_DOUBLE_EQ(threeQuarters.tail, 0.5);
    EXPECT_DOUBLE_EQ(threeQuarters.head, 1);
    EXPECT_DOUBLE_EQ(threeQuarters.rotation, 585);

    // The rotation must reach 900 from just before the cycle's end and stay there at the wrap. 900
    // degrees is two and a half turns, so starting again from 0 would make the arc jump by half a
    // turn; later cycles add to it instead.
    EXPECT_NEAR(LoaderPhase::at(2.5 - 1e-9).rotation, 900, 1e-5);
    EXPECT_DOUBLE_EQ(LoaderPhase::at(2.5).rotation, 900);
    EXPECT_DOUBLE_EQ(LoaderPhase::at(2.5).length, 0);
    EXPECT_DOUBLE_EQ(LoaderPhase::at(2.5 + 2 * 0.625).rotation, LoaderPhase::at(2 * 0.625).rotation + 900);
}

TEST(LoaderPhase, DrawingSquareLeavesFourPointsAndNeverGoesNegative)
{
    // Four points come off each side, so 20 leaves 12. A side of 3 would give -5 and is held at 0.
    EXPECT_EQ(LoaderPhase::drawingSide(20), 12);
    EXPECT_EQ(LoaderPhase::drawingSide(8), 0);
    EXPECT_EQ(LoaderPhase::drawingSide(3), 0);
}

// ---- Scrambled text

TEST(SplitMix64, KnownAnswerVector)
{
    // Each call advances the generator, so the four values are only right in this order from a
    // fresh seed of 0.
    SplitMix64 g(0);
    EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(g.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(g.next(), 0x06C45D188009454FULL);
    EXPECT_EQ(g.next(), 0xF88BB8A8724C81ECULL);
}

TEST(Scramble, FramesAreFixedBySeedAndShape)
{
    // A shape holds the group lengths, the alphabet and the separator between groups. The strings
    // below are pinned, so a change to the alphabets, their order or the way characters are drawn
    // shows up here.
    const ScrambleShape word{{6}, Scramble::wordAlphabet(), QString()};
    EXPECT_EQ(Scramble::frame(word, 1234567), QStringLiteral("aNnS&f"));
    EXPECT_EQ(Scramble::frame(word, 1234567), Scramble::frame(word, 1234567));
    EXPECT_NE(Scramble::frame(word, 1234567), Scramble::frame(word, 1234700));
    const ScrambleShape address{{1, 2, 3, 2}, Scramble::addressAlphabet(), QStringLiteral(".")};
    // Groups of 1, 2, 3 and 2 characters joined by three dots make eleven in all. The seed is
    // negative to show that such seeds work too.
    EXPECT_EQ(Scramble::frame(address, -5), QStringLiteral("1.%=.?&2.19"));
    EXPECT_EQ(Scramble::wordAlphabet().size(), 75);
    EXPECT_EQ(Scramble::addressAlphabet().size(), 21);
}

TEST(Scramble, ShapesFollowTheirStyle)
{
    // Stands in for the random choice between two bounds so that the length is known: with both
    // bounds at 4 it returns 4.
    const auto fixed = [](int lower, int upper) { return upper == 3 && lower == 1 ? 2 : lower; };
    const ScrambleShape word = Scramble::makeShape(Scramble::Style::word(4, 4), fixed);
    EXPECT_EQ(word.groupLengths, std::vector<int>{4});
    const QString drawn = Scramble::frame(word, 99);
    EXPECT_EQ(drawn.size(), 4);
    for (QChar c : drawn) {
        EXPECT_TRUE(Scramble::wordAlphabet().contains(c));
    }
    // Uses real randomness, so only the number of groups and the range of their lengths can be
    // checked, not exact values.
    const ScrambleShape ip = Scramble::makeShape(Scramble::Style::ipShaped(), Scramble::systemRandom());
    ASSERT_EQ(ip.groupLengths.size(), 4u);
    for (int l : ip.groupLengths) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, 3);
    }
    const QString address = Scramble::isolate(Scramble::Style::ipShaped(), Scramble::frame(ip, 7));
    // The address is wrapped in Unicode's left-to-right isolate and its closing mark, which keep
    // the groups in order inside right-to-left text. Both are cut off before the split; a plain
    // word gets neither.
    EXPECT_EQ(address.front(), QChar(0x2066));
    EXPECT_EQ(address.back(), QChar(0x2069));
    EXPECT_EQ(address.mid(1, address.size() - 2).split(QLatin1Char('.')).size(), 4);
    EXPECT_EQ(Scramble::isolate(Scramble::Style::word(1, 2), QStringLiteral("ab")), QStringLiteral("ab"));
}

TEST(Scramble, StillPlaceholders)
{
    // The word's length is the middle of its range rounded down, and at least one: 3 and 8 give 5,
    // while 0 and 1 would give none and are raised to a single dot.
    EXPECT_EQ(Scramble::stillPlaceholder(Scramble::Style::word(3, 8)), QStringLiteral("•••••"));
    EXPECT_EQ(Scramble::stillPlaceholder(Scramble::Style::word(0, 1)), QStringLiteral("•"));
    EXPECT_EQ(Scramble::stillPlaceholder(Scramble::Style::ipShaped()), QStringLiteral("••.••.•••.••"));
    // Seconds become whole milliseconds with the rest cut off: 1.2345678 gives 1234, not 1235.
    EXPECT_EQ(Scramble::seedFor(1.2345678), 1234);
}

TEST(Scramble, TicksStayOnTheTwoFifteenthsGridWhateverTheTimer)
{
    const double start = 100;
    EXPECT_DOUBLE_EQ(Scramble::tickDate(start, 15), start + 2) << "fifteen ticks are exactly two seconds";
    // A timer of whole milliseconds that fires a few of them early or late lands on the same tick.
    for (double jitter : {-0.006, 0.0, 0.006}) {
        // Tick 7 is due about 0.933 seconds after the start. Firing 6 ms early must still count as
        // 7, so simply rounding down the elapsed time would not do.
        const double firing = start + 7 * 2.0 / 15 + jitter;
        EXPECT_EQ(Scramble::tickIndex(start, firing), 7);
        // The wait is measured from the actual firing to the due time of tick 8, so an early or
        // late firing is made up for in the next wait and doesn't add up.
        EXPECT_NEAR(firing + Scramble::msUntilTick(start, 8, firing) / 1000.0, Scramble::tickDate(start, 8), 0.001);
    }
    // Over a minute of firings, each exactly as late as the wait asked for, no tick is skipped or repeated.
    double now = start;
    std::int64_t expected = 0;
    for (int i = 0; i < 450; ++i) {
        const std::int64_t index = Scramble::tickIndex(start, now);
        // Stops at the first wrong tick, since those after it would fail as well. 450 ticks of
        // 2/15 second make the 60 seconds checked after the loop.
        ASSERT_EQ(index, expected++);
        now += Scramble::msUntilTick(start, index + 1, now) / 1000.0;
    }
    EXPECT_NEAR(now, start + 60, 0.001);
}

// ---- Spoken-text joiners

TEST(SpokenText, JoinsListsAndTitles)
{
    EXPECT_EQ(a11yListJoin({}), QString());
    EXPECT_EQ(a11yListJoin({QStringLiteral("one")}), QStringLiteral("one"));
    EXPECT_EQ(a11yListJoin({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}),
              QStringLiteral("one, two, three"));
    // An empty item keeps its place and its separator instead of being dropped.
    EXPECT_EQ(a11yListJoin({QString(), QStringLiteral("b")}), QStringLiteral(", b"));
    EXPECT_EQ(a11yListJoin({QStringLiteral("50%"), QStringLiteral("%1")}), QStringLiteral("50%, %1"))
        << "placeholders inside items are not expanded";
    EXPECT_EQ(a11yTitleAndBody(QStringLiteral("New"), QString()), QStringLiteral("New. "));
    EXPECT_EQ(a11yTitleAndBody(QStringLiteral("New"), QStringLiteral("Servers added")), QStringLiteral("New. Servers added"));
}

namespace {
// A translation whose list pattern puts the item first and uses another separator.
class ReorderingTranslator : public QTranslator {
public:
    QString translate(const char*, const char* source, const char*, int) const override
    {
        // A null string tells Qt that this translator has no text for the source, so other lookups
        // fall through to the usual result.
        return qstrcmp(source, "common.a11y.list_join") == 0 ? QStringLiteral("%2 · %1") : QString();
    }
    // A translator with no file loaded reports itself empty. This one makes its text in code, so
    // it has to say otherwise.
    bool isEmpty() const override { return false; }
};
} // namespace

TEST(SpokenText, ATranslatedPatternChangesEveryJoin)
{
    ReorderingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The pattern puts the later part first at each join, so three items come out fully reversed.
    EXPECT_EQ(a11yListJoin({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}), QStringLiteral("c · b · a"));
    // Removed before the last check, which shows that the pattern is looked up on each call and
    // not kept from the first one. Left installed, it would also affect later tests in the same
    // process.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(a11yListJoin({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a, b"));
}

// ---- Springs

TEST(Spring, UnderDampedOvershootsAndCriticalDoesNot)
{
    // The second argument is the damping: below 1 the curve overshoots, and more so at 0.68 than
    // at 0.8; at 1 it uses an easing that doesn't go past its end.
    const SpringCurve bouncy = SpringCurve::of(0.32, 0.68);
    const SpringCurve calm = SpringCurve::of(0.3, 0.8);
    const SpringCurve critical = SpringCurve::of(0.5, 1.0);
    EXPECT_EQ(bouncy.easing, QEasingCurve::OutBack);
    EXPECT_GT(bouncy.overshoot, calm.overshoot);
    EXPECT_EQ(critical.easing, QEasingCurve::OutCubic);
    // The first argument is in seconds, and the duration in milliseconds may not be shorter than
    // it: 0.5 gives at least 500.
    EXPECT_GE(critical.durationMs, 500);
    EXPECT_GE(calm.durationMs, 300);
    EXPECT_LT(calm.durationMs, 1000);
}

TEST(MotionPreference, ReadsTheDesktopsAnimationSettings)
{
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    const QString kde = QStringLiteral("kdeglobals.KDE");
    // The two desktops say it differently: GNOME has a switch, where false means less motion, and
    // KDE a factor, where only 0 does and 0.5 merely shortens. An unrelated key gives no answer,
    // which is not the same as false.
    EXPECT_EQ(MotionPreference::reducesMotion(gnome, QStringLiteral("enable-animations"), false), true);
    EXPECT_EQ(MotionPreference::reducesMotion(gnome, QStringLiteral("enable-animations"), true), false);
    EXPECT_EQ(MotionPreference::reducesMotion(kde, QStringLiteral("AnimationDurationFactor"), 0.0), true);
    EXPECT_EQ(MotionPreference::reducesMotion(kde, QStringLiteral("AnimationDurationFactor"), 0.5), false);
    EXPECT_EQ(MotionPreference::reducesMotion(gnome, QStringLiteral("font-name"), QStringLiteral("Inter")), std::nullopt);
    // The value is wrapped twice, so taking off a single layer would leave another variant and not
    // the bool.
    const QVariant wrapped = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(false))));
    EXPECT_EQ(MotionPreference::reducesMotion(gnome, QStringLiteral("enable-animations"), wrapped), true)
        << "the portal wraps values in variants";
}
