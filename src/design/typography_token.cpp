/*
 * Defines a fixed type scale as constants and turns its entries into QFonts. Each constant fills
 * the struct's fields in declaration order: size, weight, text style, face, tracking. all() pairs
 * the constants with their names, while font() and monospacedFont() scale the size, ask
 * DisplayFont for the face and then put the tracking on the result. Neither of them reads
 * relativeTo, so the text style doesn't change the font.
 */
#include "design/typography_token.h"

#include "design/display_font.h"

namespace halvo {

namespace {
using F = TypographyToken::Face;
using S = TypographyToken::TextStyle;
} // namespace

// Tracking is an absolute amount per character, so it is written out for each token. Some values
// equal a hundredth of the size, such as 0.4 at 40, but others don't, so a new size needs its own
// value.
const TypographyToken TypographyToken::display64Medium{64, QFont::Medium, S::largeTitle, F::display, 0};
const TypographyToken TypographyToken::display48Medium{48, QFont::Medium, S::largeTitle, F::display, 0};
const TypographyToken TypographyToken::display40Medium{40, QFont::Medium, S::largeTitle, F::display, 0.4};
const TypographyToken TypographyToken::display28Medium{28, QFont::Medium, S::title, F::display, 0.28};
const TypographyToken TypographyToken::display24Medium{24, QFont::Medium, S::title, F::display, 0.24};
const TypographyToken TypographyToken::displayKey40Medium{40, QFont::Medium, S::largeTitle, F::displayKey, 2};
const TypographyToken TypographyToken::displayKey28Medium{28, QFont::Medium, S::title, F::displayKey, 0};
const TypographyToken TypographyToken::system22Medium{22, QFont::Medium, S::title2, F::system, 0.5};
const TypographyToken TypographyToken::system22Regular{22, QFont::Normal, S::title2, F::system, 0.5};
const TypographyToken TypographyToken::system20Regular{20, QFont::Normal, S::title3, F::system, 0.5};
const TypographyToken TypographyToken::system17Medium{17, QFont::Medium, S::body, F::system, 0.5};
const TypographyToken TypographyToken::system17Regular{17, QFont::Normal, S::body, F::system, 0.5};
const TypographyToken TypographyToken::system15Medium{15, QFont::Medium, S::subheadline, F::system, 0.5};
const TypographyToken TypographyToken::system15Regular{15, QFont::Normal, S::subheadline, F::system, 0.5};
// A _2 name is a second token of the same size and weight with other tracking, and sometimes
// another text style. The suffix doesn't say which is looser: here 0.5 becomes 0, while
// system11Regular_2 turns 0 into 0.5.
const TypographyToken TypographyToken::system15Regular_2{15, QFont::Normal, S::subheadline, F::system, 0};
const TypographyToken TypographyToken::system14Bold{14, QFont::Bold, S::body, F::system, 0.5};
const TypographyToken TypographyToken::system14Medium{14, QFont::Medium, S::body, F::system, 0.5};
const TypographyToken TypographyToken::system14Medium_2{14, QFont::Medium, S::body, F::system, 0.05};
const TypographyToken TypographyToken::system14Regular{14, QFont::Normal, S::body, F::system, 0.5};
const TypographyToken TypographyToken::system14Regular_2{14, QFont::Normal, S::subheadline, F::system, 0};
const TypographyToken TypographyToken::system13Semibold{13, QFont::DemiBold, S::body, F::system, 0};
const TypographyToken TypographyToken::system13Medium{13, QFont::Medium, S::footnote, F::system, 0.5};
const TypographyToken TypographyToken::system13Regular{13, QFont::Normal, S::footnote, F::system, 0.5};
const TypographyToken TypographyToken::system13Regular_2{13, QFont::Normal, S::body, F::system, 0};
const TypographyToken TypographyToken::system11Semibold{11, QFont::DemiBold, S::caption2, F::system, 0.11};
const TypographyToken TypographyToken::system11Regular{11, QFont::Normal, S::caption2, F::system, 0};
const TypographyToken TypographyToken::system11Regular_2{11, QFont::Normal, S::caption2, F::system, 0.5};
const TypographyToken TypographyToken::system10Medium{10, QFont::Medium, S::caption2, F::system, 0.1};
const TypographyToken TypographyToken::system10Regular{10, QFont::Normal, S::caption2, F::system, 0.1};
const TypographyToken TypographyToken::system10Regular_2{10, QFont::Normal, S::caption2, F::system, 0};

const std::vector<std::pair<QString, TypographyToken>>& TypographyToken::all()
{
// Takes the name and the value from one word, so the two can't drift apart. A new token needs a
// declaration in the header, a definition above and an entry below; without the entry it works but
// all() doesn't list it.
#define HALVO_TOKEN(name)                                                                                                          \
    {                                                                                                                              \
        QStringLiteral(#name), TypographyToken::name                                                                               \
    }
    // Filled on the first call and then kept, so the returned reference stays valid for later
    // callers.
    static const std::vector<std::pair<QString, TypographyToken>> tokens{
        HALVO_TOKEN(display64Medium),    HALVO_TOKEN(display48Medium),   HALVO_TOKEN(display40Medium),
        HALVO_TOKEN(display28Medium),    HALVO_TOKEN(display24Medium),   HALVO_TOKEN(displayKey40Medium),
        HALVO_TOKEN(displayKey28Medium), HALVO_TOKEN(system22Medium),    HALVO_TOKEN(system22Regular),
        HALVO_TOKEN(system20Regular),    HALVO_TOKEN(system17Medium),    HALVO_TOKEN(system17Regular),
        HALVO_TOKEN(system15Medium),     HALVO_TOKEN(system15Regular),   HALVO_TOKEN(system15Regular_2),
        HALVO_TOKEN(system14Bold),       HALVO_TOKEN(system14Medium),    HALVO_TOKEN(system14Medium_2),
        HALVO_TOKEN(system14Regular),    HALVO_TOKEN(system14Regular_2), HALVO_TOKEN(system13Semibold),
        HALVO_TOKEN(system13Medium),     HALVO_TOKEN(system13Regular),   HALVO_TOKEN(system13Regular_2),
        HALVO_TOKEN(system11Semibold),   HALVO_TOKEN(system11Regular),   HALVO_TOKEN(system11Regular_2),
        HALVO_TOKEN(system10Medium),     HALVO_TOKEN(system10Regular),   HALVO_TOKEN(system10Regular_2),
    };
#undef HALVO_TOKEN
    return tokens;
}

QFont TypographyToken::font(double scale) const
{
    // With no default branch, a face outside the enum would leave this plain QFont.
    QFont f;
    switch (face) {
    case Face::system: f = DisplayFont::systemFont(size * scale, weight); break;
    case Face::display: f = DisplayFont::font(DisplayFont::Cut::display, size * scale, weight); break;
    case Face::displayKey: f = DisplayFont::font(DisplayFont::Cut::key, size * scale, weight); break;
    }
    // Set after the switch because each case replaces f as a whole, spacing included.
    // display40Medium at scale 0.5 gives size 20 with tracking still 0.4.
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

QFont TypographyToken::monospacedFont(double scale) const
{
    // The face isn't consulted, so display40Medium and displayKey40Medium differ here by tracking
    // alone, 0.4 against 2.
    QFont f = DisplayFont::monospacedFont(size * scale, weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

} // namespace halvo
