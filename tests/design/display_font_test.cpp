/*
 * Exercises DisplayFont and the typography token's fonts: names and families of the cuts,
 * registration of the bundled files, measuring of words and choice of sizes. longestRun produces
 * the LongestRun that wordFitScale and fittingCandidate take as input, so those two are tested
 * with hand-made runs whose widths are round numbers. Registered fonts are state of the whole
 * process, which is why the test of their order runs in a child process.
 */
#include "design/design_bundle.h"
#include "design/display_font.h"
#include "design/typography_token.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace halvo;
using DisplayFont::Cut;
using DisplayFont::LongestRun;

TEST(DisplayFont, CutsRoundTripThroughTheirRawValues)
{
    EXPECT_EQ(DisplayFont::rawValue(Cut::display), QStringLiteral("HalvoDisplay-Medium"));
    EXPECT_EQ(DisplayFont::rawValue(Cut::key), QStringLiteral("HalvoDisplayKey-Medium"));
    EXPECT_EQ(DisplayFont::cutFromRawValue(QStringLiteral("HalvoDisplayKey-Medium")), Cut::key);
    // The lookup is case-sensitive, and a name that matches no cut gives nullopt instead of a
    // default cut.
    EXPECT_EQ(DisplayFont::cutFromRawValue(QStringLiteral("halvodisplay-medium")), std::nullopt);
}

// In a process of its own, so that nothing before it has asked for a font.
TEST(DisplayFontDeathTest, TheFirstScreensFacesComeFirstAndTheKeyCutWhenFirstAskedFor)
{
    // The threadsafe style starts the test binary again for the child, whereas a plain fork would
    // inherit the fonts that earlier tests had registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit status, 0 only when both checks hold. The order inside
    // matters: firstOnly must be computed before font(Cut::key, ...) is called, because that call
    // is what brings in the key family.
    EXPECT_EXIT(
        {
            const QString key = DisplayFont::family(Cut::key);
            const bool firstOnly = DisplayFont::firstFacesRegistered()
                                && QFontDatabase::families().contains(DisplayFont::family(Cut::display))
                                && !QFontDatabase::families().contains(key);
            const bool keyWhenAsked = DisplayFont::font(Cut::key, 20, QFont::Medium).family() == key
                                   && QFontDatabase::families().contains(key);
            std::exit(firstOnly && keyWhenAsked ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DisplayFont, RegistersOnceAndTheFilesCarryTheirPostScriptNames)
{
    ASSERT_TRUE(DisplayFont::isRegistered());
    EXPECT_TRUE(DisplayFont::isRegistered());
    for (Cut cut : DisplayFont::allCuts) {
        QFile file(DesignBundle::resource(DisplayFont::rawValue(cut) + QStringLiteral(".otf")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // A QRawFont built from the bytes reads the family name out of the file itself, so this
        // compares the file with DisplayFont::family without going through the font database.
        const QRawFont raw(file.readAll(), 20);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), DisplayFont::family(cut));
        EXPECT_EQ(DisplayFont::font(cut, 20, QFont::Normal).family(), DisplayFont::family(cut));
    }
}

TEST(DisplayFont, KeyCutHasTabularFiguresAndBothHaveTheSlashedZero)
{
    const QFontMetricsF key(DisplayFont::font(Cut::key, 40, QFont::Medium));
    const QFontMetricsF display(DisplayFont::font(Cut::display, 40, QFont::Medium));
    // Equal advances for a narrow and a wide digit show tabular figures; the display cut must
    // differ, which also shows that two distinct cuts were loaded.
    EXPECT_DOUBLE_EQ(key.horizontalAdvance(QStringLiteral("1")), key.horizontalAdvance(QStringLiteral("8")));
    EXPECT_NE(display.horizontalAdvance(QStringLiteral("1")), display.horizontalAdvance(QStringLiteral("8")));

    // glyphIndexesForString maps characters to glyphs without shaping, so a different index shows
    // a different default zero, not one that a layout feature swaps in.
    const auto zeroOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QRawFont(file.readAll(), 40).glyphIndexesForString(QStringLiteral("0")).value(0)
                                              : 0u;
    };
    const QString inter = QStringLiteral("/usr/share/fonts/opentype/inter/");
    if (!QFile::exists(inter + QStringLiteral("Inter-Medium.otf"))) {
        // Skipping leaves the test here; the advance checks above need just the bundled files and
        // have already run.
        GTEST_SKIP() << "the source faces are not installed";
    }
    EXPECT_NE(zeroOf(DesignBundle::resource(QStringLiteral("HalvoDisplay-Medium.otf"))),
              zeroOf(inter + QStringLiteral("InterDisplay-Medium.otf")));
    EXPECT_NE(zeroOf(DesignBundle::resource(QStringLiteral("HalvoDisplayKey-Medium.otf"))),
              zeroOf(inter + QStringLiteral("Inter-Medium.otf")));
    // Case-sensitive forms: the key cut's parenthesis is another glyph than the text face's.
    QFile keyFile(DesignBundle::resource(QStringLiteral("HalvoDisplayKey-Medium.otf")));
    QFile text(inter + QStringLiteral("Inter-Medium.otf"));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && text.open(QIODevice::ReadOnly));
    EXPECT_NE(QRawFont(keyFile.readAll(), 40).glyphIndexesForString(QStringLiteral("(")),
              QRawFont(text.readAll(), 40).glyphIndexesForString(QStringLiteral("(")));
}

TEST(DisplayFont, LongestRunIsTheWidestWordAndTheFirstOfEqualWidths)
{
    const double size = 40;
    const QFontMetricsF m(DisplayFont::font(Cut::display, size, QFont::Medium));
    // "WWW" is wider than "iiiiii" although it has fewer characters.
    auto run = DisplayFont::longestRun(QStringLiteral("iiiiii WWW ok"), Cut::display, size);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->text, QStringLiteral("WWW"));
    EXPECT_EQ(run->characters, 3);
    EXPECT_DOUBLE_EQ(run->glyphs, m.horizontalAdvance(QStringLiteral("WWW")));

    // Both words have the same three letters and measure the same, so the earlier one must win.
    // The doubled spaces must not count as runs.
    run = DisplayFont::longestRun(QStringLiteral("  abc   bca  "), Cut::display, size);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->text, QStringLiteral("abc"));

    EXPECT_EQ(DisplayFont::longestRun(QStringLiteral("    "), Cut::display, size), std::nullopt);
    EXPECT_EQ(DisplayFont::longestRun(QString(), Cut::key, size), std::nullopt);
    // Five UTF-16 units, since each accent is a combining mark of its own, but three characters:
    // é, t, é.
    run = DisplayFont::longestRun(QStringLiteral("e\u0301te\u0301"), Cut::display, size);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->characters, 3) << "user-perceived characters";
}

TEST(DisplayFont, WordFitScale)
{
    const LongestRun run{QStringLiteral("word"), 100, 4};
    const double tracking = 0.5;
    // The expected values follow (width − 1 − characters × tracking) / glyphs, held between 0 and
    // 1. Here one point and 4 × 0.5 = 2 of tracking come off first, so a width of 53 leaves 50 of
    // the 100 needed and gives 0.5. A width of 1 would give a negative scale and is held at 0. No
    // offered width, or a run without any glyph width, gives 1.
    EXPECT_EQ(DisplayFont::wordFitScale(std::nullopt, run, tracking), 1);
    EXPECT_DOUBLE_EQ(DisplayFont::wordFitScale(1 + 4 * tracking + 100, run, tracking), 1);
    EXPECT_DOUBLE_EQ(DisplayFont::wordFitScale(500, run, tracking), 1) << "never enlarges";
    EXPECT_DOUBLE_EQ(DisplayFont::wordFitScale(1 + 4 * tracking + 50, run, tracking), 0.5);
    EXPECT_DOUBLE_EQ(DisplayFont::wordFitScale(1 + 4 * tracking, run, tracking), 0);
    EXPECT_DOUBLE_EQ(DisplayFont::wordFitScale(1, run, tracking), 0);
    EXPECT_EQ(DisplayFont::wordFitScale(10, LongestRun{QStringLiteral("x"), 0, 1}, tracking), 1);
}

TEST(DisplayFont, FittingCandidateFollowsTheOfferedWidth)
{
    const LongestRun run{QStringLiteral("Welcome"), 200, 7};
    // 400 covers the 350 of the second argument, giving candidate 1. Below that the longest word
    // decides: it needs 200 + 7 × 1 = 207, so 300 gives candidate 2 and 206 gives 3.
    EXPECT_EQ(DisplayFont::fittingCandidate(400, 350, run, 0), 1);
    EXPECT_EQ(DisplayFont::fittingCandidate(300, 350, run, 1), 2); // 207 fits
    EXPECT_EQ(DisplayFont::fittingCandidate(206, 350, run, 1), 3);
}

TEST(DisplayFont, ASizeBelowTheMinimumIsHiddenNotDrawnAtADefaultSize)
{
    EXPECT_FALSE(DisplayFont::isDrawable(0));
    EXPECT_FALSE(DisplayFont::isDrawable(0.5));
    EXPECT_TRUE(DisplayFont::isDrawable(1));
    // Qt ignores a pixel size of 0 and would keep its default size; the font stays at the minimum.
    const QFont zero = TypographyToken::display64Medium.font(0);
    EXPECT_EQ(zero.pixelSize(), 1);
    EXPECT_LT(QFontMetricsF(zero).horizontalAdvance(QStringLiteral("Welcome")),
              QFontMetricsF(TypographyToken::display64Medium.font(0.1)).horizontalAdvance(QStringLiteral("Welcome")));
}

TEST(DisplayFont, ScaledFontsNeverGrowPastTheirFittedSize)
{
    // 64 × 0.499 is 31.936, which must become 31: rounding to 32 would draw the text wider than
    // the scale allowed.
    EXPECT_EQ(TypographyToken::display64Medium.font(0.5).pixelSize(), 32);
    EXPECT_EQ(TypographyToken::display64Medium.font(0.499).pixelSize(), 31);
}
