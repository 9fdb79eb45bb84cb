#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace halvo {

// Counter key → count. Every sum saturates at the 64-bit limits.
using CounterMap = std::map<QString, std::int64_t>;
// Integer-keyed series (buckets, slots, hours): start in epoch seconds → counters.
using TimeSeries = std::map<std::int64_t, CounterMap>;
// Day series: "YYYY-MM-DD" → counters.
using DaySeries = std::map<QString, CounterMap>;

// A Gregorian calendar in one time zone. Hours and slots follow the zone's offset at the instant;
// days follow QDate::startOfDay, which lands after a midnight that a clock change skips.
using LedgerCalendar = QTimeZone;

// One analytics document: all-time counters and the bucket, day, slot and hour series of one
// writer (the application or the tunnel service) for one account.
struct AnalyticsDocument {
    static constexpr std::int64_t currentSchema = 2;

    std::int64_t schema = currentSchema;
    QUuid id;
    std::int64_t revision = 0;
    double since = 0; // seconds since 1970, may carry a fraction
    CounterMap counters;
    std::int64_t bucketWidth = 300;
    TimeSeries buckets;
    DaySeries days;
    TimeSeries minutes;
    TimeSeries hours;

    AnalyticsDocument() = default;
    AnalyticsDocument(const QUuid& id, double since);

    bool isWritable() const { return schema < 3; }

    void rebucket(std::int64_t width);
    std::int64_t bucketCount() const;
    void reduceBucketSpan();
    void prune();
    void backfillSeries(const LedgerCalendar& calendar);

    // Counts an event: the counter always; the series key in every series; a day-only key in days.
    void add(std::int64_t amount, const QString& key, const std::optional<QString>& seriesKey,
             const std::optional<QString>& dayOnlyKey, double date, const LedgerCalendar& calendar);
    void addToBucket(std::int64_t amount, const QString& key, std::int64_t t);
    void addToSlotAndHour(std::int64_t amount, const QString& key, std::int64_t t, const LedgerCalendar& calendar);
    void pruneByDate(double now, const LedgerCalendar& calendar);
    // Records `seconds` of protected time (and its traffic) that ended at `end`.
    void addProtectedTime(std::int64_t seconds, std::optional<std::int64_t> trafficBytes, double end,
                          const LedgerCalendar& calendar);
    // The receiver's id and revision, the larger schema, the earlier since, every count of both.
    AnalyticsDocument merge(const AnalyticsDocument& other) const;

    // Compact JSON with sorted keys.
    QByteArray encode() const;
    // Strict decode (see the ledger's rules); none when the bytes are not a document. `now` stands
    // in for a missing "since".
    static std::optional<AnalyticsDocument> decode(const QByteArray& bytes, const LedgerCalendar& calendar, double now);

    friend bool operator==(const AnalyticsDocument&, const AnalyticsDocument&) = default;
};

// Constants, counter keys and the key arithmetic shared by both writers.
namespace AnalyticsLedger {

inline constexpr std::int64_t bucketWidth = 300;
inline constexpr std::int64_t maxBuckets = 64;
inline constexpr std::int64_t dayCount = 90;
inline constexpr std::int64_t hourWindow = 26;
inline constexpr std::int64_t slotWidth = 300;
inline constexpr std::int64_t slotCount = 12;
inline constexpr std::int64_t hourCount = 27;
inline constexpr std::int64_t timeLimit = std::int64_t(1) << 40;
// Documents are a few KiB; anything past this is not one.
inline constexpr qsizetype maxDocumentBytes = 1 << 20;

namespace Key {
inline const QString setupPrefix = QStringLiteral("setup.");
inline const QString setupUnder1s = QStringLiteral("setup.under1s");
inline const QString setupOneToTwo = QStringLiteral("setup.oneToTwo");
inline const QString setupTwoToFive = QStringLiteral("setup.twoToFive");
inline const QString setupFiveToTen = QStringLiteral("setup.fiveToTen");
inline const QString setupTenPlus = QStringLiteral("setup.tenPlus");
inline const QString connectFailurePrefix = QStringLiteral("connectFailure.");
inline const QString connectFailureConfigFetch = QStringLiteral("connectFailure.configFetch");
inline const QString connectFailureTunnelStart = QStringLiteral("connectFailure.tunnelStart");
inline const QString connectFailureOther = QStringLiteral("connectFailure.other");
inline const QString connectSuccesses = QStringLiteral("connectSuccesses");
inline const QString configFetchSuccesses = QStringLiteral("configFetchSuccesses");
inline const QString configFetchFailures = QStringLiteral("configFetchFailures");
inline const QString reconnects = QStringLiteral("reconnects");
inline const QString failures = QStringLiteral("failures");
inline const QString protectedSeconds = QStringLiteral("protectedSeconds");
inline const QString trafficBytes = QStringLiteral("trafficBytes");
inline const QString tunnelStarts = QStringLiteral("tunnelStarts");
inline const QString killSwitchBlocks = QStringLiteral("killSwitchBlocks");
} // namespace Key

LedgerCalendar makeCalendar(const QTimeZone& zone);
// The device's zone, looked up anew on each call.
LedgerCalendar currentCalendar();

std::optional<std::int64_t> epochSeconds(double date);
std::int64_t hourStart(std::int64_t t, const LedgerCalendar& calendar);
std::int64_t slotStart(std::int64_t t, const LedgerCalendar& calendar);
QString dayKey(double date, const LedgerCalendar& calendar);
bool isDayKey(const QString& key);
// The start of the calendar day holding `date`, in epoch seconds (fraction kept); none when the
// calendar cannot give it.
std::optional<double> startOfDay(double date, const LedgerCalendar& calendar, int addDays = 0);
std::int64_t nextDayStart(std::int64_t t, const LedgerCalendar& calendar);

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
void addCounters(CounterMap& target, const CounterMap& source);
std::vector<std::int64_t> splitProportionally(std::int64_t amount, const std::vector<std::int64_t>& weights);
// A whole JSON number inside 64 bits, however it is written (7, 7.0, 7e0); none for anything else.
std::optional<std::int64_t> wholeNumber(const QJsonValue& value);
// A series key: optional sign, then ASCII digits, nothing else.
std::optional<std::int64_t> parseSeriesKey(const QString& key);

struct Share {
    double start = 0;
    std::int64_t seconds = 0;
    friend bool operator==(const Share&, const Share&) = default;
};
std::vector<Share> shares(std::int64_t seconds, double end, const LedgerCalendar& calendar);
std::vector<Share> bucketShares(std::int64_t seconds, double end, std::int64_t width, const LedgerCalendar& calendar);

} // namespace AnalyticsLedger

} // namespace halvo
