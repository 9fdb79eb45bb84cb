#pragma once

#include <QFont>
#include <QString>

#include <array>
#include <optional>

namespace halvo {

// The two display cuts of the design system and the text face, registered once per process from
// the design bundle; building fonts of them; measuring the widest unbreakable run of a text.
namespace DisplayFont {

enum class Cut { display, key };
inline constexpr std::array allCuts{Cut::display, Cut::key};

// "HalvoDisplay-Medium" / "HalvoDisplayKey-Medium": the PostScript and file name.
QString rawValue(Cut cut);
std::optional<Cut> cutFromRawValue(const QString& raw);
// The family name the registered file carries.
QString family(Cut cut);
// The OpenType features frozen into the cut, in order.
QStringList featureSettings(Cut cut);

// The family that draws the `system` face (the embedded text face).
QString systemFamily();
// The family of the embedded monospaced face, in which every character takes one advance.
QString monospacedFamily();

// Registers the display cuts, the text faces and the symbol font once per process. A cut that
// the font database already knows counts as registered.
bool isRegistered();
// Registers only what the first screen draws with (the text face, the symbols and the display
// cut) once per process; whether the display cut is there. The monospaced face and the key cut
// are registered when a font of them is first asked for.
bool firstFacesRegistered();
// Starts registering the first screen's faces on a pool thread, so that it overlaps the rest of
// the start; the first font asked for waits for it.
void registerInBackground();

// The smallest pixel size text is drawn at; a smaller requested size is not drawn at all.
inline constexpr double minimumDrawableSize = 1;
// Whether text asked for at `size` is drawn (sizes below the minimum are hidden, never drawn at a
// default size).
bool isDrawable(double size);

QFont systemFont(double size, QFont::Weight weight);
// The monospaced face at `size`; it has one regular cut, which the nearer weights draw with.
QFont monospacedFont(double size, QFont::Weight weight);
// The cut at `size`; the system face when the cuts are not registered. The weight only matters
// for that fallback: each cut has the one weight of its file.
QFont font(Cut cut, double size, QFont::Weight weight);

struct LongestRun {
    QString text;
    double glyphs = 0;  // width of `text` in the cut at the measured size, without tracking
    int characters = 0; // user-perceived characters of `text`
    friend bool operator==(const LongestRun&, const LongestRun&) = default;
};

// The widest piece of `text` between line-break opportunities, trimmed; none when the cuts are
// not registered or no piece has a positive width.
std::optional<LongestRun> longestRun(const QString& text, Cut cut, double size);

// The scale at which the widest word fits `lineWidth` (absent before the first layout).
double wordFitScale(std::optional<double> lineWidth, const LongestRun& run, double tracking);

// Which candidate a fitting headline shows: 1 the whole text on one line, 2 wrapped but never
// narrower than its widest word, 3 scaled down so the widest word fits.
int fittingCandidate(double offeredWidth, double naturalWidth, const LongestRun& run, double tracking);

} // namespace DisplayFont

} // namespace halvo
