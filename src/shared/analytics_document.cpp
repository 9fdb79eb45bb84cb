/*
 * Keeps a ledger of named counters as running totals and as four series: coarse buckets, local
 * days, local hours and short slots within the hour. Additions go to the totals and the series
 * that apply, and prune then trims slots and hours, while old days go in pruneByDate. Protected
 * time is first cut at the edges of the series, and its traffic is shared out by the seconds of
 * each piece. Buckets lose resolution instead of history: their width doubles until the span fits.
 * Documents can be merged, written as sorted JSON and read back, with missing hours rebuilt from
 * the buckets.
 */
#include "shared/analytics_document.h"

#include "shared/json_validity.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <string>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace halvo {

namespace {

// Holds products of two 64-bit values without overflow. The __extension__ mark keeps pedantic
// builds from warning about the non-standard type.
__extension__ typedef __int128 Int128;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Built-in division truncates toward zero, which would put times just before the epoch in the
// wrong bucket. For -1 and 3600 the quotient is 0 with remainder -1, so the result is -1 and the
// bucket starts at -3600. The divisor must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Subtracting a negative can overflow only upwards and subtracting a positive only downwards, so
// the sign of b picks the limit.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? int64Max : int64Min;
    return out;
}

// Ceil of a double already known to be finite, clamped to the 64-bit range.
std::int64_t ceilSeconds(double value)
{
    const double c = std::ceil(value);
    // The bound is 2^63, the first double past the 64-bit range. It is tested before the cast
    // because converting an out-of-range double is undefined.
    if (c >= 9.2233720368547758e18)
        return int64Max;
    if (c <= -9.2233720368547758e18)
        return int64Min;
    return static_cast<std::int64_t>(c);
}

// The date in the calendar's zone; invalid outside what QDateTime holds.
QDateTime localDateTime(double date, const LedgerCalendar& calendar)
{
    // At 8.0e15 seconds the millisecond count is 8.0e18, still below the 64-bit limit of about
    // 9.22e18, so the cast below stays in range.
    if (!std::isfinite(date) || std::fabs(date) > 8.0e15)
        return {};
    const auto msecs = static_cast<qint64>(std::floor(date * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs, calendar.isValid() ? calendar : QTimeZone::utc());
}

// An empty map also counts as all zero, so prune removes entries without counters.
bool allZero(const CounterMap& counters)
{
    return std::all_of(counters.begin(), counters.end(), [](const auto& entry) { return entry.second == 0; });
}

// A new key starts at zero and is created even when the amount is zero.
void addTo(CounterMap& counters, const QString& key, std::int64_t amount)
{
    auto& value = counters[key];
    value = AnalyticsLedger::saturatingAdd(value, amount);
}

// Keeps a missing counter apart from one that is zero; backfillSeries depends on the difference.
std::optional<std::int64_t> counterValue(const CounterMap& counters, const QString& key)
{
    const auto it = counters.find(key);
    if (it == counters.end())
        return std::nullopt;
    return it->second;
}

// QUuid::fromString accepts other spellings, such as braces, and returns a null id for bad text.
// Testing the form first lets decode refuse both.
bool isUuidText(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

// One value that is not a whole number fails the whole map, so a damaged document is refused
// instead of being read in part.
std::optional<CounterMap> decodeCounters(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    CounterMap counters;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto number = AnalyticsLedger::wholeNumber(it.value());
        if (!number)
            return std::nullopt;
        counters[it.key()] = *number;
    }
    return counters;
}

// Series with integer keys: entries whose keys do not parse, or lie outside ±2^40, are dropped;
// keys naming the same integer (600, +600, 0600) are combined.
std::optional<TimeSeries> decodeSeries(const QJsonValue& value)
{
    // An absent or null series reads as empty, unlike one of the wrong type, which fails the
    // decode.
    if (value.isUndefined() || value.isNull())
        return TimeSeries{};
    if (!value.isObject())
        return std::nullopt;
    TimeSeries series;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The counters are checked before the key, so malformed counters fail the series even
        // under a key that would have been dropped.
        auto counters = decodeCounters(it.value());
        if (!counters)
            return std::nullopt;
        const auto key = AnalyticsLedger::parseSeriesKey(it.key());
        if (!key || *key < -AnalyticsLedger::timeLimit || *key > AnalyticsLedger::timeLimit)
            continue;
        AnalyticsLedger::addCounters(series[*key], *counters);
    }
    return series;
}

// The writer is by hand: building a QJsonObject member by member costs more than the whole parse.
void appendInteger(std::string& out, std::int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, so to_chars can't run out of
    // room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendEscaped(std::string& out, const QString& text)
{
    const auto appendByte = [&out](char c) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    };
    // Plain ASCII, the usual case for keys, is written directly and saves the temporary UTF-8
    // copy.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        for (const QChar c : text)
            appendByte(static_cast<char>(c.unicode()));
        return;
    }
    for (const char c : text.toUtf8())
        appendByte(c);
}

void appendCounters(std::string& out, const CounterMap& counters)
{
    out += '{';
    bool first = true;
    for (const auto& [key, value] : counters) {
        if (!std::exchange(first, false))
            out += ',';
        out += '"';
        appendEscaped(out, key);
        out += "\":";
        appendInteger(out, value);
    }
    out += '}';
}

// Members sorted as text, as every object of the document is.
template<class Map, class KeyText>
void appendSeries(std::string& out, const Map& series, KeyText keyText)
{
    // Integer keys sort differently as text: 600 comes before 1200 in the map, but "1200" before
    // "600" here. The entries point at the series' counters instead of copying them, so the series
    // must not change meanwhile.
    std::vector<std::pair<std::string, const CounterMap*>> entries;
    entries.reserve(series.size());
    for (const auto& [key, counters] : series)
        entries.emplace_back(keyText(key), &counters);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    bool first = true;
    for (const auto& [key, counters] : entries) {
        if (!std::exchange(first, false))
            out += ',';
        out += '"';
        // The key goes out as it is, so keyText must already have escaped it.
        out += key;
        out += "\":";
        appendCounters(out, *counters);
    }
    out += '}';
}

// As QJsonDocument writes a number: whole values below 2^53 without a fraction, others shortest.
QByteArray numberText(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(static_cast<qint64>(value));
    // JSON has no infinity or NaN. When `since` is written as null, decode treats it as absent and
    // derives a new value.
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

namespace AnalyticsLedger {

std::optional<std::int64_t> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // int64Min doubles as the mark for "not a whole number", so getting it back is ambiguous and
    // the double comparison below settles it. For 1.5 the mark comes back, 1.5 is not -2^63, and
    // the result is empty.
    const qint64 result = value.toInteger(int64Min);
    if (result != int64Min)
        return result;
    if (value.toDouble() == -9223372036854775808.0)
        return int64Min;
    return std::nullopt;
}

LedgerCalendar makeCalendar(const QTimeZone& zone)
{
    return zone;
}

LedgerCalendar currentCalendar()
{
    return QTimeZone::systemTimeZone();
}

// Rounds down, so -0.5 becomes -1. The limit keeps later sums of times and widths far from 64-bit
// overflow.
std::optional<std::int64_t> epochSeconds(double date)
{
    if (!std::isfinite(date))
        return std::nullopt;
    const double floored = std::floor(date);
    if (std::fabs(floored) > static_cast<double>(timeLimit))
        return std::nullopt;
    return static_cast<std::int64_t>(floored);
}

// Rounds in local time and shifts back, since zone offsets need not be whole hours. With an offset
// of 19800 s, t = 3600 becomes 23400, rounds down to 21600 and gives 1800. An invalid calendar
// means UTC hours.
std::int64_t hourStart(std::int64_t t, const LedgerCalendar& calendar)
{
    if (!calendar.isValid())
        return floorDiv(t, 3600) * 3600;
    const int offset = calendar.offsetFromUtc(QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()));
    return floorDiv(t + offset, 3600) * 3600 - offset;
}

// Slots are counted from the start of the local hour, so they line up with the hours series in
// zones with odd offsets too.
std::int64_t slotStart(std::int64_t t, const LedgerCalendar& calendar)
{
    const std::int64_t h = hourStart(t, calendar);
    return h + floorDiv(t - h, slotWidth) * slotWidth;
}

// Zero padding makes text order equal date order, on which the day comparisons rely. A date
// outside the range gives 0000-00-00, which sorts before real days and falls to pruneByDate.
QString dayKey(double date, const LedgerCalendar& calendar)
{
    const QDate day = localDateTime(date, calendar).date();
    const int year = day.isValid() ? day.year() : 0;
    const int month = day.isValid() ? day.month() : 0;
    const int dayOfMonth = day.isValid() ? day.day() : 0;
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(dayOfMonth, 2, 10, QLatin1Char('0'));
}

// Checks the shape alone, not whether the date exists: 0000-00-00 passes.
bool isDayKey(const QString& key)
{
    const QByteArray bytes = key.toUtf8();
    if (bytes.size() != 10)
        return false;
    for (int i = 0; i < 10; ++i) {
        const bool digit = bytes[i] >= '0' && bytes[i] <= '9';
        if ((i == 4 || i == 7) ? bytes[i] != '-' : !digit)
            return false;
    }
    return true;
}

// Steps by calendar days instead of 86400 seconds, so a day made shorter or longer by a clock
// change keeps its true bounds.
std::optional<double> startOfDay(double date, const LedgerCalendar& calendar, int addDays)
{
    const QDateTime local = localDateTime(date, calendar);
    if (!local.isValid())
        return std::nullopt;
    const QDate day = local.date().addDays(addDays);
    const QDateTime start = day.startOfDay(calendar.isValid() ? calendar : QTimeZone::utc());
    if (!start.isValid())
        return std::nullopt;
    return static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0;
}

// At least t + 1, so a loop that steps to this edge moves forward. When no next day can be
// computed, int64Max leaves the cutting to the other edges.
std::int64_t nextDayStart(std::int64_t t, const LedgerCalendar& calendar)
{
    const auto next = startOfDay(static_cast<double>(t), calendar, 1);
    if (!next)
        return int64Max;
    return std::max(ceilSeconds(*next), t + 1);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? int64Max : int64Min;
    return out;
}

void addCounters(CounterMap& target, const CounterMap& source)
{
    for (const auto& [key, value] : source)
        addTo(target, key, value);
}

// Splits so that the parts add up to the amount exactly. Each part is the difference of two
// rounded running shares, which carries the remainder forward: 10 over weights 1, 1, 1 has running
// shares 3, 6, 10 and gives 3, 3, 4. Negative weights count as zero.
std::vector<std::int64_t> splitProportionally(std::int64_t amount, const std::vector<std::int64_t>& weights)
{
    std::vector<std::int64_t> parts(weights.size(), 0);
    if (weights.empty())
        return parts;
    Int128 total = 0;
    for (const auto w : weights)
        total += std::max<std::int64_t>(w, 0);
    // With no positive weight the whole amount goes to the last part instead of being lost.
    if (total <= 0) {
        parts.back() = amount;
        return parts;
    }
    Int128 running = 0;
    Int128 previous = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        running += std::max<std::int64_t>(weights[i], 0);
        const Int128 upTo = static_cast<Int128>(amount) * running / total;
        parts[i] = static_cast<std::int64_t>(upTo - previous);
        previous = upTo;
    }
    return parts;
}

std::optional<std::int64_t> parseSeriesKey(const QString& key)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < key.size() && (key[i] == u'+' || key[i] == u'-')) {
        negative = key[i] == u'-';
        ++i;
    }
    // Refuses an empty key and a lone sign.
    if (i == key.size())
        return std::nullopt;
    Int128 value = 0;
    for (; i < key.size(); ++i) {
        const QChar c = key[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // One past int64Max is let through here because with a minus sign it is int64Min; without
        // one the range check below refuses it. Stopping early also keeps long digit strings from
        // overflowing the wide type.
        if (value > (static_cast<Int128>(int64Max) + 1))
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > int64Max || value < int64Min)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

namespace {

// The end of the calendar hour holding x, at least x + 1.
std::int64_t hourEnd(std::int64_t x, const LedgerCalendar& calendar)
{
    return std::max(hourStart(x, calendar) + 3600, x + 1);
}

// The first second of the oldest day kept, with the day of `end` counted as one of dayCount, the
// same reckoning as in pruneByDate.
std::optional<std::int64_t> dayCut(double end, const LedgerCalendar& calendar)
{
    const auto cut = startOfDay(end, calendar, -(static_cast<int>(dayCount) - 1));
    if (!cut)
        return std::nullopt;
    return ceilSeconds(*cut);
}

// Such an interval isn't cut; callers return it as one piece dated at its end. The upper bound
// keeps the computed start well inside 64 bits.
bool degenerate(std::int64_t seconds, double end)
{
    return seconds < 1 || seconds > (std::int64_t(1) << 41) || !epochSeconds(end);
}

} // namespace

// Cuts the interval that ends at `end` so that a recent piece lies within one day, one hour and
// one slot. The pieces follow each other without gaps, so their seconds add up to the whole.
std::vector<Share> shares(std::int64_t seconds, double end, const LedgerCalendar& calendar)
{
    if (degenerate(seconds, end))
        return {Share{end, std::max<std::int64_t>(seconds, 0)}};
    const std::int64_t g = *epochSeconds(end);
    std::int64_t x = g - seconds;
    // The end is exclusive: an interval ending exactly at midnight has its last second in the old
    // day and touches no slot of the new one.
    const std::int64_t last = g - 1;
    const std::int64_t dayLimit = dayCut(end, calendar).value_or(int64Min);
    const std::int64_t hourLimit = hourStart(hourStart(last, calendar) - (hourWindow * 3600), calendar);
    const std::int64_t slotLimit = slotStart(last - (slotCount - 1) * slotWidth, calendar);
    std::vector<Share> pieces;
    while (x < g) {
        // Before its limit, each kind of edge jumps straight to that limit, so a long interval
        // doesn't yield a piece for each old slot or hour. The edges lie beyond x, so the loop
        // moves forward.
        const std::int64_t dayEdge = x < dayLimit ? dayLimit : nextDayStart(x, calendar);
        const std::int64_t hourEdge = x < hourLimit ? hourLimit : hourEnd(x, calendar);
        const std::int64_t slotEdge = x < slotLimit ? slotLimit : slotStart(x, calendar) + slotWidth;
        const std::int64_t y = std::min({g, dayEdge, hourEdge, slotEdge});
        pieces.push_back(Share{static_cast<double>(x), y - x});
        x = y;
    }
    return pieces;
}

std::vector<Share> bucketShares(std::int64_t seconds, double end, std::int64_t width, const LedgerCalendar& calendar)
{
    if (degenerate(seconds, end))
        return {Share{end, std::max<std::int64_t>(seconds, 0)}};
    const std::int64_t g = *epochSeconds(end);
    std::int64_t x = g - seconds;
    constexpr std::int64_t limit42 = std::int64_t(1) << 42;
    constexpr std::int64_t limit41 = std::int64_t(1) << 41;
    // Starts from the base width and doubles, so the result is the base times a power of two, as
    // decode and reduceBucketSpan also keep it.
    std::int64_t h = bucketWidth;
    while (h < width && h <= limit42 - 1)
        h *= 2;
    // Counts the buckets of width w that the interval touches. For x = 500, g = 1300 and w = 600
    // the indexes run from 0 to 2, which is 3.
    const auto touched = [&](std::int64_t w) { return floorDiv(g - 1, w) - floorDiv(x, w) + 1; };
    // Widens ahead of the cut when the interval alone would exceed maxBuckets, since the document
    // would merge finer pieces afterwards anyway.
    while (h < limit42 && touched(h) > maxBuckets) {
        h *= 2;
        if (h >= limit41)
            break;
    }
    const auto cut = dayCut(end, calendar);
    // The day edge is kept between rounds and recomputed once passed, because finding it needs
    // calendar work. Days before the cut are not separated.
    std::int64_t dayEdge = (!cut || x >= *cut) ? nextDayStart(x, calendar) : *cut;
    std::vector<Share> pieces;
    while (x < g) {
        if (x >= dayEdge)
            dayEdge = nextDayStart(x, calendar);
        const std::int64_t y = std::min({g, dayEdge, h + h * floorDiv(x, h)});
        pieces.push_back(Share{static_cast<double>(x), y - x});
        x = y;
    }
    return pieces;
}

} // namespace AnalyticsLedger

using namespace AnalyticsLedger;

AnalyticsDocument::AnalyticsDocument(const QUuid& id, double since) : id(id), since(since)
{
}

// Sums the counters that land in the same wider bucket. With width 1200, keys 0 and 600 both go to
// 0, and -600 goes to -1200. The width must be positive, and a multiple of the old one if whole
// buckets are to stay together.
void AnalyticsDocument::rebucket(std::int64_t width)
{
    TimeSeries moved;
    for (const auto& [key, counters] : buckets)
        addCounters(moved[floorDiv(key, width) * width], counters);
    buckets = std::move(moved);
    bucketWidth = width;
}

// Measures the span, gaps included, not the number of entries: keys 0 and 1800 at width 600 give
// 4.
std::int64_t AnalyticsDocument::bucketCount() const
{
    if (buckets.empty())
        return 0;
    return (buckets.rbegin()->first - buckets.begin()->first) / bucketWidth + 1;
}

// Doubling merges neighbours until the span fits, so old counts stay in the series at a coarser
// resolution.
void AnalyticsDocument::reduceBucketSpan()
{
    while (bucketCount() > maxBuckets)
        rebucket(bucketWidth * 2);
}

void AnalyticsDocument::prune()
{
    // Empty entries go first, so a newest slot holding zeros can't move the window and push out
    // older slots with real counts.
    std::erase_if(minutes, [](const auto& entry) { return allZero(entry.second); });
    if (!minutes.empty()) {
        // The window is measured back from the newest slot, not from the clock, so prune needs no
        // current time.
        const std::int64_t floor = minutes.rbegin()->first - (slotCount - 1) * slotWidth;
        std::erase_if(minutes, [floor](const auto& entry) { return entry.first < floor; });
    }
    std::erase_if(hours, [](const auto& entry) { return allZero(entry.second); });
    // Limits the number of entries, not the time they span; the map is ordered, so begin() is the
    // oldest hour.
    while (static_cast<std::int64_t>(hours.size()) > hourCount)
        hours.erase(hours.begin());
}

// Rebuilds hours, slots and missing day counters from the buckets, for a document without an hours
// member. Buckets inside one day are handled first. Those that cross midnight wait, because
// sharing them out needs to know how much protected time of each day is still unexplained.
void AnalyticsDocument::backfillSeries(const LedgerCalendar& calendar)
{
    // Records which counters the days held beforehand. The loops below add to the days, and
    // without this record a stored value and its backfill would be counted twice.
    std::set<std::pair<QString, QString>> existing;
    std::map<QString, std::int64_t> remaining;
    for (const auto& [day, counters] : days) {
        for (const auto& entry : counters)
            existing.emplace(day, entry.first);
        remaining[day] = counterValue(counters, Key::protectedSeconds).value_or(0);
    }
    struct SetAside {
        CounterMap counters;
        std::vector<QString> days;
    };
    std::vector<SetAside> setAside;
    for (const auto& [s, counters] : buckets) {
        const std::int64_t lastSecond = s + bucketWidth - 1;
        const std::int64_t hour = hourStart(s, calendar);
        // A bucket goes to an hour only when it lies wholly inside it, and to a slot under the
        // same condition; a wider one can't be placed and is left out.
        if (hour == hourStart(lastSecond, calendar)) {
            addCounters(hours[hour], counters);
            const std::int64_t slot = slotStart(s, calendar);
            if (slot == slotStart(lastSecond, calendar))
                addCounters(minutes[slot], counters);
        }
        const QString a = dayKey(static_cast<double>(s), calendar);
        const QString b = dayKey(static_cast<double>(lastSecond), calendar);
        if (a == b) {
            for (const QString& key : {Key::trafficBytes, Key::killSwitchBlocks, Key::failures}) {
                const auto value = counterValue(counters, key);
                // Skips a counter the day already had, and doesn't create a day just to hold a
                // zero.
                if (!value || existing.count({a, key}) || (!days.count(a) && *value == 0))
                    continue;
                addTo(days[a], key, *value);
            }
            auto& left = remaining[a];
            left = saturatingSub(left, counterValue(counters, Key::protectedSeconds).value_or(0));
        } else {
            SetAside aside{counters, {}};
            // Collects the days already present between the two ends, so a bucket across midnight
            // creates no day.
            for (auto it = days.lower_bound(a); it != days.end() && it->first <= b; ++it)
                aside.days.push_back(it->first);
            setAside.push_back(std::move(aside));
        }
    }
    for (const auto& aside : setAside) {
        std::int64_t protectedLeft = std::max<std::int64_t>(counterValue(aside.counters, Key::protectedSeconds).value_or(0), 0);
        std::vector<std::int64_t> weights;
        for (const QString& day : aside.days) {
            auto& left = remaining[day];
            // Each day takes as much of the bucket's protected time as it still lacks, in date
            // order. With 300 seconds and days lacking 100 and 500, the shares are 100 and 200,
            // and 900 bytes then split into 300 and 600.
            const std::int64_t share = std::min(protectedLeft, std::max<std::int64_t>(left, 0));
            left -= share;
            protectedLeft -= share;
            weights.push_back(share);
        }
        const auto traffic = counterValue(aside.counters, Key::trafficBytes);
        // Without a positive share there is no basis for a split, and splitProportionally would
        // put everything on the last day.
        if (!traffic || std::none_of(weights.begin(), weights.end(), [](std::int64_t w) { return w > 0; }))
            continue;
        const auto parts = splitProportionally(*traffic, weights);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i] != 0 && !existing.count({aside.days[i], Key::trafficBytes}))
                addTo(days[aside.days[i]], Key::trafficBytes, parts[i]);
        }
    }
    prune();
}

void AnalyticsDocument::add(std::int64_t amount, const QString& key, const std::optional<QString>& seriesKey,
                            const std::optional<QString>& dayOnlyKey, double date, const LedgerCalendar& calendar)
{
    addTo(counters, key, amount);
    if (seriesKey) {
        // A date that epochSeconds refuses still counts in the totals and under a day key, but in
        // no bucket, slot or hour.
        if (const auto t = epochSeconds(date)) {
            addToBucket(amount, *seriesKey, *t);
            addToSlotAndHour(amount, *seriesKey, *t, calendar);
        }
        addTo(days[dayKey(date, calendar)], *seriesKey, amount);
    }
    // Equal keys would count the same amount twice in one day.
    if (dayOnlyKey && (!seriesKey || *dayOnlyKey != *seriesKey))
        addTo(days[dayKey(date, calendar)], *dayOnlyKey, amount);
    prune();
}

void AnalyticsDocument::addToBucket(std::int64_t amount, const QString& key, std::int64_t t)
{
    // The key is worked out from the present width on each call, because the reduction that
    // follows may widen the buckets.
    addTo(buckets[floorDiv(t, bucketWidth) * bucketWidth], key, amount);
    reduceBucketSpan();
}

void AnalyticsDocument::addToSlotAndHour(std::int64_t amount, const QString& key, std::int64_t t, const LedgerCalendar& calendar)
{
    addTo(minutes[slotStart(t, calendar)], key, amount);
    addTo(hours[hourStart(t, calendar)], key, amount);
}

// Drops days, slots and hours before the oldest day kept, along with malformed day keys. Totals
// and buckets stay. If no cut can be computed from `now`, nothing is removed.
void AnalyticsDocument::pruneByDate(double now, const LedgerCalendar& calendar)
{
    const auto cut = startOfDay(now, calendar, -(static_cast<int>(dayCount) - 1));
    if (!cut)
        return;
    const QString cutKey = dayKey(*cut, calendar);
    std::erase_if(days, [&](const auto& entry) { return !isDayKey(entry.first) || entry.first < cutKey; });
    const std::int64_t c = ceilSeconds(*cut);
    std::erase_if(minutes, [c](const auto& entry) { return entry.first < c; });
    std::erase_if(hours, [c](const auto& entry) { return entry.first < c; });
}

void AnalyticsDocument::addProtectedTime(std::int64_t seconds, std::optional<std::int64_t> trafficBytes, double end,
                                         const LedgerCalendar& calendar)
{
    // Both cuts are made before anything is added, since adding to buckets can change bucketWidth.
    // The coarse pieces feed totals and buckets, the fine ones slots, hours and days; each set
    // adds up to the same seconds.
    const auto coarse = bucketShares(seconds, end, bucketWidth, calendar);
    const auto fine = shares(seconds, end, calendar);
    for (const auto& piece : coarse) {
        addTo(counters, Key::protectedSeconds, piece.seconds);
        if (const auto t = epochSeconds(piece.start))
            addToBucket(piece.seconds, Key::protectedSeconds, *t);
    }
    for (const auto& piece : fine) {
        if (const auto t = epochSeconds(piece.start))
            addToSlotAndHour(piece.seconds, Key::protectedSeconds, *t, calendar);
        addTo(days[dayKey(piece.start, calendar)], Key::protectedSeconds, piece.seconds);
    }
    if (trafficBytes) {
        addTo(counters, Key::trafficBytes, *trafficBytes);
        const auto weightsOf = [](const std::vector<Share>& pieces) {
            std::vector<std::int64_t> weights;
            weights.reserve(pieces.size());
            for (const auto& piece : pieces)
                weights.push_back(piece.seconds);
            return weights;
        };
        // Traffic follows the seconds of each piece, and the parts add up to trafficBytes in both
        // splits. A single piece of zero seconds still receives the full amount.
        const auto coarseParts = splitProportionally(*trafficBytes, weightsOf(coarse));
        for (std::size_t i = 0; i < coarse.size(); ++i)
            if (const auto t = epochSeconds(coarse[i].start))
                addToBucket(coarseParts[i], Key::trafficBytes, *t);
        const auto fineParts = splitProportionally(*trafficBytes, weightsOf(fine));
        for (std::size_t i = 0; i < fine.size(); ++i) {
            if (const auto t = epochSeconds(fine[i].start))
                addToSlotAndHour(fineParts[i], Key::trafficBytes, *t, calendar);
            addTo(days[dayKey(fine[i].start, calendar)], Key::trafficBytes, fineParts[i]);
        }
    }
    prune();
}

// Adds the two ledgers up, so they must cover separate activity: merging a document with itself
// doubles its counts. The result keeps this document's id and revision.
AnalyticsDocument AnalyticsDocument::merge(const AnalyticsDocument& other) const
{
    AnalyticsDocument result = *this;
    result.schema = std::max(schema, other.schema);
    result.since = other.since < since ? other.since : since;
    addCounters(result.counters, other.counters);
    // Both sides move to the larger width before they are added, or their bucket keys would not
    // match. The other document is const, so its buckets are widened in a copy.
    const std::int64_t width = std::max(bucketWidth, other.bucketWidth);
    result.rebucket(width);
    AnalyticsDocument theirs;
    theirs.buckets = other.buckets;
    theirs.rebucket(width);
    for (const auto& [key, counters] : theirs.buckets)
        addCounters(result.buckets[key], counters);
    result.reduceBucketSpan();
    for (const auto& [key, counters] : other.days)
        addCounters(result.days[key], counters);
    for (const auto& [key, counters] : other.minutes)
        addCounters(result.minutes[key], counters);
    for (const auto& [key, counters] : other.hours)
        addCounters(result.hours[key], counters);
    result.prune();
    return result;
}

// Writes the members by hand in text order, so a new member must go in at its sorted place. The
// order makes equal documents produce equal bytes.
QByteArray AnalyticsDocument::encode() const
{
    const auto integerKey = [](std::int64_t key) {
        std::string text;
        appendInteger(text, key);
        return text;
    };
    std::string out;
    out.reserve(8192);
    out += "{\"bucketWidth\":";
    appendInteger(out, bucketWidth);
    out += ",\"buckets\":";
    appendSeries(out, buckets, integerKey);
    out += ",\"counters\":";
    appendCounters(out, counters);
    out += ",\"days\":";
    appendSeries(out, days, [](const QString& key) {
        std::string text;
        appendEscaped(text, key);
        return text;
    });
    out += ",\"hours\":";
    appendSeries(out, hours, integerKey);
    out += ",\"id\":\"";
    out += id.toString(QUuid::WithoutBraces).toStdString();
    out += "\",\"minutes\":";
    appendSeries(out, minutes, integerKey);
    out += ",\"revision\":";
    appendInteger(out, revision);
    out += ",\"schema\":";
    appendInteger(out, schema);
    out += ",\"since\":";
    out += numberText(since).toStdString();
    out += '}';
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Absent or null members take defaults, while a member of the wrong type refuses the whole
// document. `now` serves one purpose: the start date of a document with neither `since` nor
// buckets.
std::optional<AnalyticsDocument> AnalyticsDocument::decode(const QByteArray& bytes, const LedgerCalendar& calendar, double now)
{
    // The size is tested first, so an oversized input is refused without being parsed.
    if (bytes.size() > maxDocumentBytes || !JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto member = [&](const char* name) { return object.value(QLatin1StringView(name)); };
    const auto absent = [](const QJsonValue& value) { return value.isUndefined() || value.isNull(); };
    const auto integerOr = [&](const char* name, std::int64_t fallback) -> std::optional<std::int64_t> {
        const QJsonValue value = member(name);
        // Empty means present but not a whole number, which fails the decode; an absent member
        // yields the fallback.
        return absent(value) ? std::optional<std::int64_t>(fallback) : wholeNumber(value);
    };

    AnalyticsDocument document;
    const auto schema = integerOr("schema", currentSchema);
    const auto revision = integerOr("revision", 0);
    const auto width = integerOr("bucketWidth", AnalyticsLedger::bucketWidth);
    if (!schema || !revision || !width)
        return std::nullopt;
    document.schema = *schema;
    document.revision = *revision;

    const QJsonValue id = member("id");
    if (absent(id)) {
        // Without a stored id each decode makes a new random one, so two reads of the same bytes
        // differ in id.
        document.id = QUuid::createUuid();
    } else {
        if (!id.isString() || !isUuidText(id.toString()))
            return std::nullopt;
        document.id = QUuid::fromString(id.toString());
    }

    const QJsonValue counters = member("counters");
    if (!absent(counters)) {
        auto decoded = decodeCounters(counters);
        if (!decoded)
            return std::nullopt;
        document.counters = std::move(*decoded);
    }

    const QJsonValue days = member("days");
    if (!absent(days)) {
        if (!days.isObject())
            return std::nullopt;
        const QJsonObject dayObject = days.toObject();
        for (auto it = dayObject.begin(); it != dayObject.end(); ++it) {
            auto decoded = decodeCounters(it.value());
            if (!decoded)
                return std::nullopt;
            document.days[it.key()] = std::move(*decoded);
        }
    }

    auto buckets = decodeSeries(member("buckets"));
    auto minutes = decodeSeries(member("minutes"));
    auto hours = decodeSeries(member("hours"));
    if (!buckets || !minutes || !hours)
        return std::nullopt;
    document.buckets = std::move(*buckets);
    document.minutes = std::move(*minutes);
    document.hours = std::move(*hours);

    const QJsonValue since = member("since");
    if (absent(since)) {
        document.since = document.buckets.empty() ? now : static_cast<double>(document.buckets.begin()->first);
    } else {
        if (!since.isDouble())
            return std::nullopt;
        document.since = since.toDouble();
    }

    // The cap lets the doubling end without overflow. A width of three times the base becomes four
    // times the base, and zero or a negative width becomes the base.
    const std::int64_t capped = std::min(*width, std::int64_t(1) << 42);
    std::int64_t normalised = AnalyticsLedger::bucketWidth;
    while (normalised < capped)
        normalised *= 2;
    // Also moves stored keys that are not multiples of the width onto proper bucket starts.
    document.rebucket(normalised);
    document.reduceBucketSpan();

    // Must follow the rebucketing, since the backfill reads bucket starts and bucketWidth. An
    // hours member that is null or empty counts as present and triggers no backfill.
    if (!object.contains(QLatin1StringView("hours")))
        document.backfillSeries(calendar);
    document.prune();
    return document;
}

} // namespace halvo
