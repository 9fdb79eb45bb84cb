/*
 * Names the palette's colours as an enum and offers them as QColor through static functions. The
 * fixed accessors all end in `of` or `withOpacity`, which go through the token's asset name to
 * `named` and so to the catalogue. Adding a token means extending the enum, the list of all tokens
 * and the name table in colors.cpp together, in the same order.
 */
#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace halvo {

// The palette's nineteen named colours. Values live in the bundle's catalogue ("Colors.json").
enum class ColorToken {
    // The values count up from 0 and serve as indexes into the name table, so don't assign numbers
    // or reorder them on one side only.
    textPrimary,
    textSecondary,
    textTertiary,
    textPrimaryInverse,
    bgPrimary,
    bgSecondary,
    bgTertiary,
    bgQuaternary,
    bgGhost1,
    bgGhost2,
    bgPrimaryInverse,
    bgQuaternaryInverse,
    borderPrimary,
    borderSecondary,
    borderTertiary,
    accentPrimary,
    accentSecondary,
    accentTertiary,
    accentQuaternary,
};

// The array's size is deduced from this list, and a compile-time check in colors.cpp holds the
// name table to the same length.
inline constexpr std::array allColorTokens{
    ColorToken::textPrimary,     ColorToken::textSecondary,   ColorToken::textTertiary,     ColorToken::textPrimaryInverse,
    ColorToken::bgPrimary,       ColorToken::bgSecondary,     ColorToken::bgTertiary,       ColorToken::bgQuaternary,
    ColorToken::bgGhost1,        ColorToken::bgGhost2,        ColorToken::bgPrimaryInverse, ColorToken::bgQuaternaryInverse,
    ColorToken::borderPrimary,   ColorToken::borderSecondary, ColorToken::borderTertiary,   ColorToken::accentPrimary,
    ColorToken::accentSecondary, ColorToken::accentTertiary,  ColorToken::accentQuaternary,
};

// Colour tokens by name. Each access reads the catalogue of the located bundle; a name the
// catalogue lacks resolves to an invalid colour.
struct Color {
    // The token indexes the table without a range check, so it must be one of the enumerators.
    static QString assetName(ColorToken token);
    // The accessor's name as views use it ("textPrimary", "bgGhost1").
    static QString accessorName(ColorToken token);
    // Takes the asset name exactly as the catalogue spells it, such as "BgGhost-1", not the
    // accessor's "bgGhost1".
    static QColor named(const QString& assetName);
    // Each call repeats the lookup and the parsing, so keep the result in a local where it is
    // needed many times.
    static QColor of(ColorToken token) { return named(assetName(token)); }
    // Multiplies the token's own alpha instead of replacing it: a token with alpha 0.5 at opacity
    // 0.2 ends up at 0.1.
    static QColor withOpacity(ColorToken token, double opacity);

    // These are functions and not constants, so the catalogue isn't read until a colour is first
    // asked for.
    static QColor textPrimary() { return of(ColorToken::textPrimary); }
    static QColor textSecondary() { return of(ColorToken::textSecondary); }
    static QColor textTertiary() { return of(ColorToken::textTertiary); }
    static QColor textPrimaryInverse() { return of(ColorToken::textPrimaryInverse); }
    static QColor bgPrimary() { return of(ColorToken::bgPrimary); }
    static QColor bgSecondary() { return of(ColorToken::bgSecondary); }
    static QColor bgTertiary() { return of(ColorToken::bgTertiary); }
    static QColor bgQuaternary() { return of(ColorToken::bgQuaternary); }
    static QColor bgGhost1() { return of(ColorToken::bgGhost1); }
    static QColor bgGhost2() { return of(ColorToken::bgGhost2); }
    static QColor bgPrimaryInverse() { return of(ColorToken::bgPrimaryInverse); }
    static QColor bgQuaternaryInverse() { return of(ColorToken::bgQuaternaryInverse); }
    static QColor borderPrimary() { return of(ColorToken::borderPrimary); }
    static QColor borderSecondary() { return of(ColorToken::borderSecondary); }
    static QColor borderTertiary() { return of(ColorToken::borderTertiary); }
    static QColor accentPrimary() { return of(ColorToken::accentPrimary); }
    static QColor accentSecondary() { return of(ColorToken::accentSecondary); }
    static QColor accentTertiary() { return of(ColorToken::accentTertiary); }
    static QColor accentQuaternary() { return of(ColorToken::accentQuaternary); }

    // Plain aliases that return the same colour as the name without the suffix.
    static QColor textPrimaryInverse_3() { return textPrimaryInverse(); }
    static QColor accentPrimary_2() { return accentPrimary(); }

    // The fixed-opacity variants.
    static QColor textPrimaryOpacity0_06() { return withOpacity(ColorToken::textPrimary, 0.06); }
    // Fully clear but still with the token's red, green and blue, so a gradient towards it keeps
    // its hue, unlike one towards Qt::transparent, which is clear black.
    static QColor textPrimaryOpacity0() { return withOpacity(ColorToken::textPrimary, 0); }
    static QColor textPrimaryInverseOpacity0() { return withOpacity(ColorToken::textPrimaryInverse, 0); }
    // The digits after the underscore are decimals: 0_2 is 0.2, and 0_12 further down is 0.12.
    static QColor accentPrimaryOpacity0_2() { return withOpacity(ColorToken::accentPrimary, 0.2); }
    static QColor accentPrimaryOpacity0() { return withOpacity(ColorToken::accentPrimary, 0); }
    static QColor accentSecondaryOpacity0_2() { return withOpacity(ColorToken::accentSecondary, 0.2); }
    static QColor accentSecondaryOpacity0() { return withOpacity(ColorToken::accentSecondary, 0); }
    static QColor accentTertiaryOpacity0_12() { return withOpacity(ColorToken::accentTertiary, 0.12); }
    static QColor accentTertiaryOpacity0() { return withOpacity(ColorToken::accentTertiary, 0); }
    static QColor bgPrimaryOpacity0_88() { return withOpacity(ColorToken::bgPrimary, 0.88); }
};

// WCAG 2 contrast of a foreground drawn over a background; translucent colours are first
// composited over `base` (opaque).
double contrastRatio(const QColor& foreground, const QColor& background, const QColor& base);

} // namespace halvo
