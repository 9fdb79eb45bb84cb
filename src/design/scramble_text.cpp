/*
 * Produces the scrambled text shown in place of a word or an address, and the timing of its ticks.
 * A style becomes a shape with random group lengths, and a shape plus a seed becomes one string.
 * Randomness that varies between runs enters only through makeShape's source, while frame builds
 * its own generator from the seed. The tick functions are pure arithmetic on times in seconds.
 */
#include "design/scramble_text.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {
__extension__ typedef unsigned __int128 Wide;
} // namespace

std::uint64_t SplitMix64::next()
{
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The high 64 bits of the 128-bit product are the result, which lies in [0, n). With n = 0 the
// product is 0, so the result is 0 and no redraw happens.
std::uint64_t SplitMix64::below(std::uint64_t n)
{
    Wide m = static_cast<Wide>(next()) * n;
    auto low = static_cast<std::uint64_t>(m);
    if (low < n) {
        // Unsigned wrap-around makes this 2^64 mod n, which is 6 for n = 10, so low halves 0 to 5
        // are redrawn. The division runs only when low < n, which is rare for a small n.
        const std::uint64_t t = (0 - n) % n;
        while (low < t) {
            m = static_cast<Wide>(next()) * n;
            low = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

namespace Scramble {

const QString& wordAlphabet()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789$%#!&@*?/\\=+~");
    return alphabet;
}

const QString& addressAlphabet()
{
    static const QString alphabet = QStringLiteral("0123456789$%#!&@*?=+~");
    return alphabet;
}

RandomInRange systemRandom()
{
    // The upper bound of bounded() is exclusive, hence the + 1 to keep `upper` reachable.
    return [](int lower, int upper) { return int(QRandomGenerator::global()->bounded(lower, upper + 1)); };
}

ScrambleShape makeShape(const Style& style, const RandomInRange& random)
{
    if (style.kind == Style::Kind::word) {
        return {{random(style.lower, style.upper)}, wordAlphabet(), QString()};
    }
    return {{random(1, 3), random(1, 3), random(1, 3), random(1, 3)}, addressAlphabet(), QStringLiteral(".")};
}

QString frame(const ScrambleShape& shape, std::int64_t seed)
{
    QString out;
    qsizetype total = 0;
    for (int length : shape.groupLengths) {
        total += std::max(length, 0);
    }
    if (!shape.groupLengths.empty()) {
        total += shape.separator.size() * qsizetype(shape.groupLengths.size() - 1);
    }
    out.reserve(total);
    SplitMix64 generator(static_cast<std::uint64_t>(seed));
    const auto n = static_cast<std::uint64_t>(shape.glyphs.size());
    for (std::size_t g = 0; g < shape.groupLengths.size(); ++g) {
        if (g > 0) {
            out += shape.separator;
        }
        // The n > 0 test keeps an empty alphabet from being indexed, and a zero or negative length
        // draws nothing.
        for (int i = 0; i < shape.groupLengths[g] && n > 0; ++i) {
            out += shape.glyphs.at(qsizetype(generator.below(n)));
        }
    }
    return out;
}

QString stillPlaceholder(const Style& style)
{
    if (style.kind == Style::Kind::ipShaped) {
        return QStringLiteral("••.••.•••.••");
    }
    // The dot count is the middle of the range rounded down, so 5 to 8 gives 13 / 2 = 6, and at
    // least one dot is drawn.
    const int sum = style.lower + style.upper;
    return QString(QChar(0x2022)).repeated(sum < 2 ? 1 : sum / 2);
}

QString isolate(const Style& style, const QString& drawn)
{
    if (style.kind == Style::Kind::ipShaped) {
        return QChar(0x2066) + drawn + QChar(0x2069);
    }
    return drawn;
}

std::int64_t tickIndex(double runStart, double seconds)
{
    // With a run starting at 10 s, 10.27 s is 2.025 ticks in and maps to tick 2. Times before the
    // start give 0.
    return std::max<std::int64_t>(0, std::llround((seconds - runStart) / tickSeconds));
}

int msUntilTick(double runStart, std::int64_t index, double seconds)
{
    // Rounding up keeps the wait from ending before the tick: 66.7 ms left becomes 67. An overdue
    // tick gives 1.
    return std::max(1, int(std::ceil((tickDate(runStart, index) - seconds) * 1000.0)));
}

std::int64_t seedFor(double secondsSinceReference)
{
    return static_cast<std::int64_t>(std::trunc(secondsSinceReference * 1000.0));
}

} // namespace Scramble

} // namespace halvo
