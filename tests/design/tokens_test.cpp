/*
 * Pins the design tokens to literal values and checks the rules that tie them together. The layout
 * lists are expanded from the token macros into vectors and compared whole, so a changed, missing
 * or moved row fails. The colour tests go from single lookups to opacity variants and then to
 * measured contrast between text and background. The remaining tests cover the order in which the
 * bundle folder is searched, the exit when it is missing, and the fonts that typography tokens
 * produce.
 */
#include "design/button_metrics.h"
#include "design/colors.h"
#include "design/design_bundle.h"
#include "design/tokens.h"
#include "design/typography_token.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace halvo;

namespace {

// Each token list applies this macro to its rows. The name is dropped and the value becomes a
// double followed by a comma, which a braced list accepts even after the last element.
#define HALVO_VALUE(name, value) double(value),
const std::vector<double> spacing{HALVO_SPACING_TOKENS(HALVO_VALUE)};
const std::vector<double> radius{HALVO_RADIUS_TOKENS(HALVO_VALUE)};
const std::vector<double> stroke{HALVO_STROKE_TOKENS(HALVO_VALUE)};
const std::vector<double> macSetup{HALVO_MAC_SETUP_TOKENS(HALVO_VALUE)};
// The comma after the last row of the first list lets the second follow directly, so both fill one
// vector.
const std::vector<double> macUI{HALVO_MAC_UI_TOKENS(HALVO_VALUE) HALVO_MAC_UI_INT_TOKENS(HALVO_VALUE)};
#undef HALVO_VALUE

} // namespace

TEST(LayoutTokens, LaddersHoldTheirValuesInOrder)
{
    EXPECT_EQ(spacing,
              (std::vector<double>{1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 17, 18, 20, 24, 28, 36, 40, 56, 74, 96, 190, 255, 276}));
    EXPECT_EQ(radius, (std::vector<double>{0.5, 1, 1.5, 2, 4, 12, 24, 28, 36, 44}));
    EXPECT_EQ(stroke, (std::vector<double>{0.5, 1, 2}));
    EXPECT_EQ(macSetup, (std::vector<double>{420, 64, 280, 12}));
}

TEST(LayoutTokens, MacUIGroupHasItsSixtyNineRowsWithOneInteger)
{
    // The integer row is listed last in the table above; row 66 in the group's order.
    std::vector<double> ordered(macUI.begin(), macUI.end() - 1);
    // Index 65 is row 66 counted from one. The integer 6 lands between 33 and 12, and the three
    // rows after it move up by one.
    ordered.insert(ordered.begin() + 65, macUI.back());
    const std::vector<double> expected{
        320,  700,  28,   900,  600,  240, 16, 12, 12,  16, 12,  12, 7,  6,  0.9, 0.8, 0.8, 20, 12,   8,   0.08, 28, 8,
        8,    0.85, 0.03, 20,   6,    8,   12, 28, 276, 12, 300, 12, 54, 32, 30,  12,  6,   1,  0.24, 0.8, 0.45, 24, 8,
        0.45, 0.06, 0.12, 1.02, 1.04, 0.5, 4,  16, 234, 16, 27,  16, 8,  2,  91,  40,  2,   39, 33,   6,   12,   4,  12};
    EXPECT_EQ(ordered, expected);
    // The vector turns every value into a double, so only a check on the constant itself can show
    // that this row is an integer.
    static_assert(std::is_same_v<decltype(Tokens::MacUI::ui66_6), const int>);
    static_assert(Tokens::MacUI::panelWidth == 320 && Tokens::MacUI::tilePressedScale == 1.04);
}

TEST(ColorTokens, EveryAssetExistsAndAccessorsAgree)
{
    for (ColorToken token : allColorTokens) {
        SCOPED_TRACE(Color::assetName(token).toStdString());
        EXPECT_TRUE(Color::of(token).isValid());
        EXPECT_EQ(Color::of(token), Color::of(token));
    }
    EXPECT_EQ(Color::assetName(ColorToken::bgGhost1), QStringLiteral("BgGhost-1"));
    EXPECT_EQ(Color::assetName(ColorToken::bgGhost2), QStringLiteral("BgGhost-2"));
    EXPECT_EQ(Color::textPrimaryInverse_3(), Color::textPrimaryInverse());
    EXPECT_EQ(Color::accentPrimary_2(), Color::accentPrimary());
    // An unknown name gives an invalid colour, which is what makes the isValid() check in the loop
    // above able to catch a missing asset.
    EXPECT_FALSE(Color::named(QStringLiteral("NoSuchColour")).isValid());
}

TEST(ColorTokens, OpacityVariantsScaleAlphaAndZeroDrawsNothing)
{
    // The factor multiplies the alpha the base colour already has. The tolerance of 0.01 leaves
    // room for alpha stored in 8 bits, where one step is about 0.004.
    EXPECT_NEAR(Color::accentTertiaryOpacity0_12().alphaF(), Color::accentTertiary().alphaF() * 0.12, 0.01);
    EXPECT_NEAR(Color::bgPrimaryOpacity0_88().alphaF(), 0.88, 0.01);
    for (const QColor& c : {Color::textPrimaryOpacity0(), Color::textPrimaryInverseOpacity0(), Color::accentPrimaryOpacity0(),
                            Color::accentSecondaryOpacity0(), Color::accentTertiaryOpacity0()}) {
        EXPECT_EQ(c.alpha(), 0);
    }
    // rgb() reports full opacity whatever the alpha, so this compares only red, green and blue. A
    // transparent black would pass the loop above but fail here.
    EXPECT_EQ(Color::accentPrimaryOpacity0().rgb(), Color::accentPrimary().rgb()) << "keeps its hue";
}

TEST(ColorTokens, EveryTextTokenIsLegibleOnTheBackgroundsItIsDrawnOn)
{
    // The text stays a token so that a failure can name it. The background is a colour, so results
    // of accessors such as accentTertiaryOpacity0_12() fit beside those of Color::of().
    struct Pair {
        ColorToken text;
        QColor background;
    };
    // Some backgrounds are translucent, so a contrast ratio also depends on what lies beneath
    // them. Every pair is measured over this one base.
    const QColor base = Color::bgPrimary();
    std::vector<Pair> pairs;
    for (ColorToken text : {ColorToken::textPrimary, ColorToken::textSecondary, ColorToken::textTertiary}) {
        for (ColorToken bg : {ColorToken::bgPrimary, ColorToken::bgSecondary, ColorToken::bgTertiary, ColorToken::bgQuaternary,
                              ColorToken::bgGhost1, ColorToken::bgGhost2}) {
            pairs.push_back({text, Color::of(bg)});
        }
        pairs.push_back({text, Color::accentTertiaryOpacity0_12()}); // the error banner
    }
    for (ColorToken bg : {ColorToken::bgPrimaryInverse, ColorToken::bgQuaternaryInverse}) {
        pairs.push_back({ColorToken::textPrimaryInverse, Color::of(bg)});
    }
    // Accent texts: destructive titles on banners, toasts and capsules.
    for (ColorToken accent :
         {ColorToken::accentPrimary, ColorToken::accentSecondary, ColorToken::accentTertiary, ColorToken::accentQuaternary}) {
        pairs.push_back({accent, Color::bgPrimary()});
        pairs.push_back({accent, Color::bgGhost2()});
    }
    pairs.push_back({ColorToken::accentTertiary, Color::accentTertiaryOpacity0_12()});

    // Buttons: each title colour on its surface. Only the listed pairs are exempt: WCAG 1.4.3 leaves
    // the text of inactive controls out, and a disabled title is dimmed on purpose.
    struct Exempt {
        ColorToken text;
        ColorToken background;
        const char* because;
    };
    const std::vector<Exempt> exempt{
        {ColorToken::textTertiary, ColorToken::bgPrimaryInverse, "the title of a disabled primary button"},
    };
    std::vector<const char*> exemptionsUsed;
    for (auto style : {HalvoButtonStyle::primary, HalvoButtonStyle::secondary}) {
        for (auto state : {HalvoButtonState::normal, HalvoButtonState::loading, HalvoButtonState::disabled}) {
            const ButtonMetrics m = ButtonMetrics::of(style, HalvoButtonSize::regular, state, false, false);
            // The button must be disabled and both colours must match. The same pair on an enabled
            // button is still measured.
            const auto e = std::find_if(exempt.begin(), exempt.end(), [&](const Exempt& x) {
                return !m.enabled && x.text == m.foreground && x.background == m.surface;
            });
            if (e == exempt.end()) {
                pairs.push_back({m.foreground, Color::of(m.surface)});
            } else {
                exemptionsUsed.push_back(e->because);
            }
        }
    }
    // The count must match exactly: an entry no button draws leaves it short, and one matched
    // twice makes it too high. With one entry, five of the six style and state combinations are
    // measured and one is skipped.
    EXPECT_EQ(exemptionsUsed.size(), exempt.size()) << "every exemption names a pair a control draws";

    for (const Pair& p : pairs) {
        const double ratio = contrastRatio(Color::of(p.text), p.background, base);
        // 4.5 to 1 is the WCAG AA minimum for text of normal size. It is applied here to every
        // pair, whatever size the text is drawn at.
        EXPECT_GE(ratio, 4.5) << Color::assetName(p.text).toStdString() << " on "
                              << p.background.name(QColor::HexArgb).toStdString();
    }
}

TEST(ColorTokens, ContrastMatchesKnownValues)
{
    // Black on white is the largest ratio possible: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white, Qt::white), 21.0, 1e-9);
    // This grey falls just below the 4.5 limit used above, so an error in the formula near that
    // limit would show.
    EXPECT_NEAR(contrastRatio(QColor("#777777"), Qt::white, Qt::white), 4.48, 0.01);
}

TEST(DesignBundle, CandidatesAreTriedInOrder)
{
    QTemporaryDir a;
    QTemporaryDir b;
    QTemporaryDir c;
    const QString name = QString::fromLatin1(DesignBundle::name);
    // Folders are created from the last candidate to the first, so each new one has to win over
    // those already there. Created the other way round, the first would hide the rest and the
    // order would go untested. At this point a and b exist but lack the bundle folder, so they
    // must be passed over.
    ASSERT_TRUE(QDir(c.path()).mkdir(name));
    const QStringList candidates{QString(), a.path(), b.path(), c.path()};
    EXPECT_EQ(DesignBundle::locate(candidates), c.path() + QLatin1Char('/') + name);
    ASSERT_TRUE(QDir(b.path()).mkdir(name));
    EXPECT_EQ(DesignBundle::locate(candidates), b.path() + QLatin1Char('/') + name);
    ASSERT_TRUE(QDir(a.path()).mkdir(name));
    EXPECT_EQ(DesignBundle::locate(candidates), a.path() + QLatin1Char('/') + name);
    EXPECT_EQ(DesignBundle::locate({b.path() + QStringLiteral("/missing")}), std::nullopt);
    // The embedded bundle is the first candidate of a real process, licences included.
    EXPECT_EQ(DesignBundle::path(), QStringLiteral(":/") + name);
    for (const char* file : {"Colors.json", "LICENSE-Inter.txt", "LICENSE-MaterialIcons.txt", "LICENSE-DejaVu.txt"}) {
        EXPECT_TRUE(QFile::exists(DesignBundle::resource(QString::fromLatin1(file)))) << file;
    }
}

TEST(DesignBundleDeathTest, AMissingBundleStopsTheProcessNamingIt)
{
    // The threadsafe style starts the test binary afresh for the child instead of continuing
    // straight after a fork, which is unreliable once other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched as a pattern against what the dying process writes to stderr, so exiting
    // without naming the bundle fails as well.
    EXPECT_DEATH(DesignBundle::require({QStringLiteral("/nonexistent")}), "unable to find bundle named HalvoKit_HalvoDesignSystem");
}

TEST(TypographyTokens, ScaleHasThirtyTokensAndTrackingAloneTellsTwinsApart)
{
    EXPECT_EQ(TypographyToken::all().size(), 30u);
    const auto& a = TypographyToken::system15Regular;
    const auto& b = TypographyToken::system15Regular_2;
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.weight, b.weight);
    EXPECT_EQ(a.face, b.face);
    // Size, weight and face are equal, so tracking is the only thing here that separates the two.
    // The fonts must carry it as letter spacing, 0.5 against 0, or the tokens would draw alike.
    EXPECT_NE(a.tracking, b.tracking);
    EXPECT_EQ(a.font().pixelSize(), b.font().pixelSize());
    EXPECT_EQ(a.font().family(), b.font().family());
    EXPECT_DOUBLE_EQ(a.font().letterSpacing(), 0.5);
    EXPECT_DOUBLE_EQ(b.font().letterSpacing(), 0);
    EXPECT_EQ(TypographyToken::displayKey40Medium.font().family(), QStringLiteral("HalvoDisplayKey"));
    EXPECT_EQ(TypographyToken::display64Medium.font().pixelSize(), 64);
    EXPECT_EQ(TypographyToken::system13Semibold.font().weight(), QFont::DemiBold);
}

// Addresses, counters and the route diagram's labels keep their width: the embedded monospaced
// face draws every character with one advance, at the token's size and tracking.
TEST(TypographyTokens, TheMonospacedFaceGivesEveryCharacterOneAdvance)
{
    const QFont font = TypographyToken::system13Regular.monospacedFont();
    // QFontInfo reports the face actually matched, while QFont::family() only repeats the request.
    // A substituted font would therefore show here.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), TypographyToken::system13Regular.tracking);
    const QFontMetricsF metrics(font);
    // The sample mixes narrow and wide letters, punctuation, a digit and a dash outside ASCII,
    // each measured against the width of 0. In a proportional face, i and W would already differ.
    for (const QChar c : QStringLiteral("iW.:1—"))
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('0'))) << QString(c).toStdString();
}
