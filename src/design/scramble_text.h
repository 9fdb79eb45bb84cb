#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace halvo {

// The layout of one scramble: group lengths, the alphabet, the separator between groups.
struct ScrambleShape {
    std::vector<int> groupLengths;
    QString glyphs;
    QString separator;
    friend bool operator==(const ScrambleShape&, const ScrambleShape&) = default;
};

// SplitMix64: a small generator whose whole state is one 64-bit word.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform below `n` by the multiply-high method, rejecting the biased low products.
    std::uint64_t below(std::uint64_t n);

private:
    std::uint64_t state_;
};

namespace Scramble {

struct Style {
    enum class Kind { word, ipShaped };
    Kind kind = Kind::word;
    int lower = 0; // the word's length range, inclusive
    int upper = 0;
    static Style word(int lower, int upper) { return {Kind::word, lower, upper}; }
    static Style ipShaped() { return {Kind::ipShaped, 0, 0}; }
    friend bool operator==(const Style&, const Style&) = default;
};

const QString& wordAlphabet();
const QString& addressAlphabet();

// Draws a uniform integer in [lower, upper].
using RandomInRange = std::function<int(int lower, int upper)>;
// The system's random source.
RandomInRange systemRandom();

ScrambleShape makeShape(const Style& style, const RandomInRange& random);
// One frame: the same shape and seed always give the same string.
QString frame(const ScrambleShape& shape, std::int64_t seed);
// The still picture shown with reduced motion.
QString stillPlaceholder(const Style& style);
// Address-shaped text reads left to right inside right-to-left text.
QString isolate(const Style& style, const QString& drawn);
// The seed of a tick: milliseconds since 2001-01-01 00:00 UTC.
std::int64_t seedFor(double secondsSinceReference);

// Ticks fall on a grid of exactly 2/15 s from the start of a run. A timer firing a little early or
// late is mapped onto the nearest tick of the grid, so the error never adds up.
inline constexpr double tickSeconds = 2.0 / 15.0;
std::int64_t tickIndex(double runStart, double seconds);
inline double tickDate(double runStart, std::int64_t index)
{
    return runStart + double(index) * tickSeconds;
}
// Whole milliseconds from `seconds` to tick `index` (at least 1).
int msUntilTick(double runStart, std::int64_t index, double seconds);

} // namespace Scramble

} // namespace halvo
