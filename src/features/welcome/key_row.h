#pragma once

#include <QDateTime>
#include <QString>

#include <array>

namespace halvo {

// What the account-key row draws: four groups of up to four typed characters, each filled up
// with "X" placeholders, and where the caret stands.
struct KeyRowGroup {
    QString typed;
    QString placeholder;
    bool hasCaret = false;
    bool operator==(const KeyRowGroup&) const = default;
};

namespace KeyRow {

constexpr int groupCount = 4;
constexpr int groupLength = 4;

// `characters` already normalised, without separators; only the first 16 are shown.
std::array<KeyRowGroup, groupCount> groups(const QString& characters, bool showsCaret);

// The caret blinks with the wall clock (every half second since 2001-01-01 UTC), so that all
// carets blink together; with reduce motion on it stays shown.
double caretOpacity(const QDateTime& tick, bool reduceMotion);

} // namespace KeyRow

namespace KeyUnderline {

constexpr double beamWidth = 148.0;

// The beam's horizontal shift for a progress fill: its trailing end at clamp(p, 0, 1) of `width`.
double progressOffset(double progress, double width);
// The beam parked beyond the leading end (atEnd false) or the trailing end (true).
double crossingOffset(bool atEnd, double width);

} // namespace KeyUnderline

} // namespace halvo
