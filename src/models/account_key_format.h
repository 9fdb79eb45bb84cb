#pragma once

#include <QString>

namespace halvo {

// Account keys: 16 characters of Crockford's base-32 alphabet, shown as four groups of four.
namespace AccountKeyFormat {

// Upper-cased, I/İ/L mapped to 1, O to 0, U to V, everything outside the alphabet removed.
QString crockfordNormalize(const QString& text);
// Groups of four characters joined by "-".
QString groupInFours(const QString& text);
// The first 16 normalised characters, grouped.
QString normalizeAndGroup(const QString& text);
// "HV-XXXX-XXXX-XXXX" when the text holds an account identifier ("HV" and 12 letters or
// digits), else the text unchanged.
QString formatPrefixedCode(const QString& text);
// The letters and digits of the text, one space between each, for a screen reader.
QString codeAlphanumerics(const QString& text);

} // namespace AccountKeyFormat

} // namespace halvo
