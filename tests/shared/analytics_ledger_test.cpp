/*
 * Checks the analytics ledger from single documents up to the folders they live in. Events and
 * protected time are counted into totals and into bucket, minute, hour and day series, which are
 * then encoded, decoded, merged and pruned. The folder tests cover the pointer that names the
 * current account, the reading and writing of documents, and the folding of tunnel deltas into a
 * stored document. Times are epoch seconds paired with an explicit time zone, because hour and day
 * borders follow local time.
 */
#include "shared/analytics_ledger.h"
#include "shared/halvo_log.h"
#include "shared/tunnel_analytics.h"

#include "support/file_helpers.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace halvo {
namespace {

using namespace AnalyticsLedger;

const QTimeZone berlin("Europe/Berlin");
const QTimeZone kolkata("Asia/Kolkata");
const QTimeZone kathmandu("Asia/Kathmandu");

// Takes just the date and time from the parsed text and reads them again in the given zone, so the
// machine's own time zone has no effect on the result.
double at(const QString& local, const QTimeZone& zone)
{
    const QDateTime dt = QDateTime::fromString(local, Qt::ISODate);
    return static_cast<double>(QDateTime(dt.date(), dt.time(), zone).toSecsSinceEpoch());
}

std::optional<AnalyticsDocument> decode(const char* json, double now = 1000)
{
    return AnalyticsDocument::decode(QByteArray(json), berlin, now);
}

TEST(AnalyticsDocumentDecode, KeepsExactIntegersAndRefusesWhatIsNotACount)
{
    // Both ends of the 64-bit range must survive exactly. A parser that went through double would
    // turn 9223372036854775807 into 9223372036854775808. Exponents and a zero fraction are fine as
    // long as the value is whole.
    const auto doc = decode(R"({"counters":{"max":9223372036854775807,"min":-9223372036854775808,"e":1e3,"one":1.0},"hours":{}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->counters.at("max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(doc->counters.at("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(doc->counters.at("e"), 1000);
    EXPECT_EQ(doc->counters.at("one"), 1);

    // One bad value refuses the whole document rather than being skipped: a fraction, a number
    // beyond 64 bits, a count or schema given as text, an id in braces, or a series that is not an
    // object.
    for (const char* bad : {R"({"counters":{"a":1.5}})", R"({"counters":{"a":1e19}})", R"({"counters":{"a":"1"}})",
                            R"({"id":"{00000000-0000-0000-0000-000000000001}"})", R"({"id":"not-a-uuid"})", R"({"schema":"2"})",
                            R"({"buckets":[]})", "[]", "not json"})
        EXPECT_FALSE(decode(bad)) << bad;
    // A null id that is written out is kept as it is, whereas a missing id gets a fresh one.
    const auto zero = decode(R"({"id":"00000000-0000-0000-0000-000000000000","hours":null})");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->id.isNull());
}

TEST(AnalyticsDocumentDecode, DefaultsAndSeriesKeys)
{
    const auto empty = decode("{}", 4242.5);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->schema, 2);
    EXPECT_FALSE(empty->id.isNull());
    // With neither a since value nor buckets to go by, the time passed to decode is used.
    EXPECT_EQ(empty->since, 4242.5);
    EXPECT_EQ(empty->bucketWidth, 300);

    // "600", "+600" and "0600" all mean 600, so their counts add up to 1 + 2 + 3 = 6. Start 301
    // falls into the bucket at 300. Keys with a space, no digits or an exponent are dropped, as is
    // 1099511627777, without refusing the document.
    const auto keys = decode(R"({"buckets":{"600":{"a":1},"+600":{"a":2},"0600":{"a":3}," 1":{"a":9},"":{"a":9},"abc":{"a":9},
        "1e3":{"a":9},"1099511627777":{"a":9},"301":{"b":1}},"hours":{}})");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->buckets, (TimeSeries{{300, {{"b", 1}}}, {600, {{"a", 6}}}}));
    EXPECT_EQ(keys->since, 301) << "the smallest bucket start as written stands in for a missing since";

    // A width of 1000 is raised to 1200, and the bucket written at 1300 then moves down to the
    // multiple below it, 1200.
    EXPECT_EQ(decode(R"({"bucketWidth":1000,"buckets":{"1300":{"a":1}},"hours":{}})")->bucketWidth, 1200);
    EXPECT_EQ(decode(R"({"bucketWidth":1000,"buckets":{"1300":{"a":1}},"hours":{}})")->buckets.begin()->first, 1200);
    EXPECT_EQ(decode(R"({"bucketWidth":-5,"hours":{}})")->bucketWidth, 300);
    // At width 300, starts 0 and 19200 span 65 buckets, since 19200 / 300 is 64 and both ends
    // count. That exceeds the limit of 64, so the width doubles to 600 and the span shrinks to 33.
    const auto wide = decode(R"({"buckets":{"0":{"a":1},"19200":{"a":1}},"hours":{}})");
    EXPECT_EQ(wide->bucketWidth, 600);
    EXPECT_LE(wide->bucketCount(), 33);
}

TEST(AnalyticsDocumentDecode, BackfillsOnlyWhenHoursAreMissing)
{
    // 10:05 is the start of a five-minute slot but not of an hour, so the backfilled minute and
    // hour entries land under different keys.
    const double t = at("2024-05-10T10:05:00", berlin);
    const QByteArray bucket = QByteArray::number(static_cast<qint64>(t));
    const QByteArray withoutHours =
        R"({"buckets":{")" + bucket
        + R"(":{"trafficBytes":7,"failures":2,"protectedSeconds":300}},"days":{"2024-05-10":{"trafficBytes":99}}})";
    const auto doc = AnalyticsDocument::decode(withoutHours, berlin, 0);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->hours.at(static_cast<std::int64_t>(at("2024-05-10T10:00:00", berlin))).at("trafficBytes"), 7);
    EXPECT_EQ(doc->minutes.at(static_cast<std::int64_t>(t)).at("failures"), 2);
    EXPECT_EQ(doc->days.at("2024-05-10").at("trafficBytes"), 99) << "a day keeps what it already had";
    EXPECT_EQ(doc->days.at("2024-05-10").at("failures"), 2);
    // Backfill leaves protected seconds out of the days, although it does carry the failures over.
    EXPECT_FALSE(doc->days.at("2024-05-10").count("protectedSeconds"));

    // Position 1 is just behind the opening brace. A null hours entry counts as present, so
    // nothing is backfilled and the hours stay empty.
    QByteArray withNullHours = withoutHours;
    withNullHours.insert(1, R"("hours":null,)");
    EXPECT_TRUE(AnalyticsDocument::decode(withNullHours, berlin, 0)->hours.empty());
}

TEST(AnalyticsDocumentEncode, SortedCompactAndRoundTrips)
{
    AnalyticsDocument doc(QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")), 12.5);
    doc.counters = {{"b", 2}, {"a", std::numeric_limits<std::int64_t>::min()}};
    doc.buckets = {{-600, {{"x", 1}}}};
    doc.hours = {{3600, {{"x", 1}}}};
    const QByteArray json = doc.encode();
    // Encoding is deterministic: keys are sorted, no spaces are written, and the id is lower case
    // without braces. Negative bucket starts are valid keys.
    EXPECT_EQ(json, R"({"bucketWidth":300,"buckets":{"-600":{"x":1}},"counters":{"a":-9223372036854775808,"b":2},"days":{},)"
                    R"("hours":{"3600":{"x":1}},"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","minutes":{},"revision":0,)"
                    R"("schema":2,"since":12.5})");
    // The fallback time of 0 differs from the stored 12.5, so losing since would break the
    // equality.
    EXPECT_EQ(AnalyticsDocument::decode(json, berlin, 0), doc);

    // Counter keys are any text: whatever is written reads back.
    doc.counters = {{QStringLiteral("q\"b\\s\n\x01 ü €"), 1}};
    doc.since = 1717000000.123456;
    EXPECT_EQ(AnalyticsDocument::decode(doc.encode(), berlin, 0), doc);
    // Qt's own parser must read the same counters from this output as from Qt's writer, which
    // shows that the escaping is valid JSON and not just readable by the matching decoder.
    EXPECT_EQ(
        QJsonDocument::fromJson(doc.encode()).object().value("counters").toObject(),
        QJsonDocument::fromJson(QJsonDocument(QJsonObject{{"counters", QJsonObject{{doc.counters.begin()->first, 1}}}}).toJson())
            .object()
            .value("counters")
            .toObject());
}

TEST(AnalyticsDocumentSeries, CountsAnEventInEverySeries)
{
    AnalyticsDocument doc(QUuid::createUuid(), 0);
    const double t = at("2024-05-10T10:07:30", berlin);
    // The counter key goes into the totals, the series key into the time series, and the optional
    // extra key into the days alone.
    doc.add(1, Key::connectFailureOther, Key::failures, std::nullopt, t, berlin);
    doc.add(1, QStringLiteral("x"), QStringLiteral("d"), QStringLiteral("d"), t, berlin);
    const auto secs = static_cast<std::int64_t>(t);
    EXPECT_EQ(doc.counters.at(Key::connectFailureOther), 1);
    // Integer division floors to a multiple of 300, so 10:07:30 lands in the bucket that starts at
    // 10:05:00.
    EXPECT_EQ(doc.buckets.at(secs / 300 * 300).at(Key::failures), 1);
    EXPECT_EQ(doc.minutes.at(static_cast<std::int64_t>(at("2024-05-10T10:05:00", berlin))).at(Key::failures), 1);
    EXPECT_EQ(doc.hours.at(static_cast<std::int64_t>(at("2024-05-10T10:00:00", berlin))).at(Key::failures), 1);
    EXPECT_EQ(doc.days.at("2024-05-10"), (CounterMap{{"d", 1}, {"failures", 1}}))
        << "a day-only key equal to the series key counts once";

    AnalyticsDocument far(QUuid::createUuid(), 0);
    // This time is too far ahead for buckets and hours, which skip it, yet the event still gets a
    // day entry.
    far.add(1, QStringLiteral("k"), QStringLiteral("s"), std::nullopt, 2e12, berlin);
    EXPECT_TRUE(far.buckets.empty());
    EXPECT_TRUE(far.hours.empty());
    EXPECT_EQ(far.days.size(), 1u);
}

TEST(AnalyticsDocumentSeries, WindowsAndWidths)
{
    AnalyticsDocument doc(QUuid::createUuid(), 0);
    for (const char* time : {"2024-05-10T09:00:00", "2024-05-10T10:30:00", "2024-05-10T11:30:00"})
        doc.add(1, QStringLiteral("k"), QStringLiteral("s"), std::nullopt, at(time, berlin), berlin);
    // The minute series covers a short window: the event at 11:30 pushes out the one from exactly
    // an hour before, while the hour series keeps all three.
    EXPECT_EQ(doc.minutes.size(), 1u);
    EXPECT_EQ(doc.hours.size(), 3u);

    AnalyticsDocument wide(QUuid::createUuid(), 0);
    wide.addToBucket(1, QStringLiteral("k"), 0);
    wide.addToBucket(1, QStringLiteral("k"), 300);
    // Start 64 * 300 would need a 65th bucket, so the width doubles to 600. The entries at 0 and
    // 300 then share bucket 0, which holds 2.
    wide.addToBucket(1, QStringLiteral("k"), 64 * 300);
    EXPECT_EQ(wide.bucketWidth, 600);
    EXPECT_EQ(wide.buckets.at(0).at("k"), 2);

    AnalyticsDocument narrow(QUuid::createUuid(), 50);
    narrow.buckets = {{300, {{"k", 1}}}};
    AnalyticsDocument other(QUuid::createUuid(), 10);
    other.bucketWidth = 600;
    other.buckets = {{600, {{"k", 2}}}};
    // Merging uses the wider of the two widths, so the entry at 300 is floored to 0 before the
    // series are combined. The result keeps the id of the left document and the earlier since.
    const auto merged = narrow.merge(other);
    EXPECT_EQ(merged.bucketWidth, 600);
    EXPECT_EQ(merged.buckets, (TimeSeries{{0, {{"k", 1}}}, {600, {{"k", 2}}}}));
    EXPECT_EQ(merged.id, narrow.id);
    EXPECT_EQ(merged.since, 10);

    AnalyticsDocument dated(QUuid::createUuid(), 0);
    dated.days = {{"2024-03-02", {{"k", 1}}}, {"2024-03-03", {{"k", 1}}}, {"junk", {{"k", 1}}}};
    // Pruning keeps 90 days including the current one. Counted back from 31 May that is 29 days in
    // March, 30 in April and 31 in May, so 3 March is the oldest kept. Keys that are not dates are
    // removed too.
    dated.pruneByDate(at("2024-05-31T23:59:00", berlin), berlin);
    EXPECT_EQ(dated.days.size(), 1u);
    EXPECT_TRUE(dated.days.count("2024-03-03"));
}

TEST(AnalyticsLedgerKeys, ArithmeticInZones)
{
    EXPECT_EQ(slotStart(static_cast<std::int64_t>(at("2024-05-10T10:07:00", kolkata)), kolkata),
              static_cast<std::int64_t>(at("2024-05-10T10:05:00", kolkata)));
    // Kathmandu is 5:45 ahead of UTC, so hours must be floored in local time. Flooring 10:07 on
    // the UTC hour would give 09:45 instead of 10:00.
    EXPECT_EQ(hourStart(static_cast<std::int64_t>(at("2024-05-10T10:07:00", kathmandu)), kathmandu),
              static_cast<std::int64_t>(at("2024-05-10T10:00:00", kathmandu)));
    // Years below 1000 are padded to four digits, which keeps the text order of day keys equal to
    // their date order.
    EXPECT_EQ(dayKey(at("0987-06-01T12:00:00", berlin), berlin).left(4), QStringLiteral("0987"));
    // The form alone is checked, not the calendar: month 13 passes, while a one-digit month or a
    // slash does not.
    EXPECT_TRUE(isDayKey(QStringLiteral("2024-13-45")));
    EXPECT_FALSE(isDayKey(QStringLiteral("2024-1-05")));
    EXPECT_FALSE(isDayKey(QStringLiteral("2024/01/05")));
    // The parts must add up to the total, so what rounding leaves over goes to the last one: 3 + 3
    // + 4 = 10. With no weight at all, the last part takes everything.
    EXPECT_EQ(splitProportionally(10, {1, 1, 1}), (std::vector<std::int64_t>{3, 3, 4}));
    EXPECT_EQ(splitProportionally(10, {0, 0}), (std::vector<std::int64_t>{0, 10}));
    // Counts stop at the ends of the 64-bit range instead of overflowing.
    EXPECT_EQ(saturatingAdd(std::numeric_limits<std::int64_t>::max(), 1), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturatingAdd(std::numeric_limits<std::int64_t>::min(), -1), std::numeric_limits<std::int64_t>::min());
    // The day after the spring change starts at a midnight that exists; the split follows it.
    const double afterChange = at("2024-03-31T12:00:00", berlin);
    // Going back 86400 seconds from noon on 31 March gives 11:00 on 30 March, because that night
    // lost an hour. The next day start is therefore midnight on 31 March.
    EXPECT_EQ(nextDayStart(static_cast<std::int64_t>(afterChange) - 86400, berlin),
              static_cast<std::int64_t>(at("2024-03-31T00:00:00", berlin)));
}

TEST(AnalyticsDocumentSeries, ProtectedTimeSplits)
{
    AnalyticsDocument doc(QUuid::createUuid(), 0);
    const double end = at("2024-05-10T12:20:00", berlin);
    // Shares are laid out backwards from the end time: an hour that ends at 12:20 gives twelve
    // pieces of 300 seconds, the first starting at 11:20.
    const auto pieces = shares(3600, end, berlin);
    ASSERT_EQ(pieces.size(), 12u);
    for (const auto& piece : pieces)
        EXPECT_EQ(piece.seconds, 300);
    EXPECT_EQ(pieces.front().start, at("2024-05-10T11:20:00", berlin));
    doc.addProtectedTime(3600, 1000, end, berlin);
    // Of the interval from 11:20 to 12:20, 40 minutes (2400 s) belong to the 11:00 hour and 20
    // minutes (1200 s) to the 12:00 hour. The traffic total is not split.
    EXPECT_EQ(doc.hours.at(static_cast<std::int64_t>(at("2024-05-10T11:00:00", berlin))).at(Key::protectedSeconds), 2400);
    EXPECT_EQ(doc.hours.at(static_cast<std::int64_t>(at("2024-05-10T12:00:00", berlin))).at(Key::protectedSeconds), 1200);
    EXPECT_EQ(doc.counters.at(Key::trafficBytes), 1000);

    AnalyticsDocument night(QUuid::createUuid(), 0);
    // An interval across midnight is divided between both days, 30 minutes each.
    night.addProtectedTime(3600, std::nullopt, at("2024-05-11T00:30:00", berlin), berlin);
    EXPECT_EQ(night.days.at("2024-05-10").at(Key::protectedSeconds), 1800);
    EXPECT_EQ(night.days.at("2024-05-11").at(Key::protectedSeconds), 1800);

    AnalyticsDocument none(QUuid::createUuid(), 0);
    // Zero seconds still create the counter and one bucket, but no minute or hour entries.
    none.addProtectedTime(0, std::nullopt, end, berlin);
    EXPECT_EQ(none.counters.at(Key::protectedSeconds), 0);
    EXPECT_EQ(none.buckets.size(), 1u);
    EXPECT_TRUE(none.minutes.empty());
    EXPECT_TRUE(none.hours.empty());

    // A ten-year interval stays a few hundred pieces and within 64 buckets.
    AnalyticsDocument decade(QUuid::createUuid(), 0);
    decade.addProtectedTime(10 * 365 * 86400, 5, end, berlin);
    EXPECT_LE(decade.bucketCount(), 64);
    EXPECT_EQ(decade.counters.at(Key::protectedSeconds), 10 * 365 * 86400);
    // At the plain width of 300, ten years would come to 1051200 pieces. The split has to use
    // wider pieces to stay this small.
    EXPECT_LE(bucketShares(10 * 365 * 86400, end, 300, berlin).size(), 400u);
}

// Gives each test its own empty container. The analytics folder inside it does not exist until a
// test or the code under test creates it.
class LedgerFolder : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString container() const { return dir.path(); }
    QString analytics() const { return analyticsDirectory(container()); }
    static QString hash(char c) { return QString(64, QLatin1Char(c)); }
};

TEST_F(LedgerFolder, Pointer)
{
    EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::absent);
    // Writing needs the analytics folder to exist and throws without it, while removing a pointer
    // that is not there is accepted quietly.
    EXPECT_THROW(writePointer(hash('a'), container()), std::system_error);
    removePointer(container());
    QDir().mkpath(analytics());
    writePointer(hash('a'), container());
    EXPECT_EQ(readPointer(container()), (Pointer{Pointer::Kind::current, hash('a')}));
    // The content must be exactly 64 lower-case characters. A trailing newline, upper case, an
    // empty file or one character too few makes it malformed.
    for (const QByteArray& bad : {QByteArray(64, 'a') + '\n', QByteArray(64, 'A'), QByteArray(), QByteArray(63, 'a')}) {
        test::writeFile(analytics() + "/current", bad);
        EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::malformed);
    }
    QFile::remove(analytics() + "/current");
    // A folder in place of the file makes the read itself fail, which is reported apart from
    // absent and malformed content.
    QDir().mkpath(analytics() + "/current");
    EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::unavailable);
}

TEST_F(LedgerFolder, DocumentsAndQuarantine)
{
    const QString folder = accountDirectory(hash('b'), container());
    QDir().mkpath(folder);
    const double now = at("2024-05-31T12:00:00", berlin);
    EXPECT_EQ(readDocument(appDocumentName, folder, berlin, now).kind, ReadResult::Kind::absent);
    AnalyticsDocument doc(QUuid::createUuid(), 5);
    doc.revision = 4;
    doc.days = {{"2020-01-01", {{"k", 1}}}, {"2024-05-30", {{"k", 1}}}};
    // Writing raises the revision from 4 to 5, prunes old days and returns the document as stored,
    // so the day from 2020 is gone from both the result and the file.
    const auto written = writeDocument(doc, appDocumentName, folder, now, berlin);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->revision, 5);
    EXPECT_EQ(written->days.size(), 1u);
    EXPECT_EQ(readDocument(appDocumentName, folder, berlin, now).document, written);

    AnalyticsDocument newer = doc;
    // A schema above the known 2 is refused, so data in a newer format is not written back.
    newer.schema = 3;
    EXPECT_FALSE(writeDocument(newer, appDocumentName, folder, now, berlin));

    test::writeFile(folder + "/" + appDocumentName, "not json");
    EXPECT_EQ(readDocument(appDocumentName, folder, berlin, now).kind, ReadResult::Kind::unreadable);
    EXPECT_TRUE(quarantineUnreadable(appDocumentName, folder));
    test::writeFile(folder + "/" + appDocumentName, "again");
    EXPECT_FALSE(quarantineUnreadable(appDocumentName, folder)) << "an earlier quarantined file is never overwritten";
    EXPECT_EQ(test::readFile(folder + "/" + appDocumentName + ".unreadable"), "not json");

    // Past the cap a file is not a document, whatever it holds.
    test::writeFile(folder + "/big", QByteArray("{}") + QByteArray(maxDocumentBytes, ' '));
    // The content would be a valid empty object followed by spaces, so its size alone makes it
    // unreadable.
    EXPECT_EQ(readDocument(QStringLiteral("big"), folder, berlin, now).kind, ReadResult::Kind::unreadable);
}

TEST_F(LedgerFolder, AccountFoldersAndPointer)
{
    EXPECT_EQ(accountFolderName(QStringLiteral("acct")), accountFolderName(QStringLiteral("acct")));
    EXPECT_TRUE(isAccountHash(accountFolderName(QStringLiteral("acct")).toLatin1()));
    LogCapture capture;
    makeAccountCurrent(QStringLiteral("acct"), container());
    // Repeating the call for the account that is already current logs nothing, hence the single
    // message expected below.
    makeAccountCurrent(QStringLiteral("acct"), container());
    EXPECT_EQ(capture.messages(QStringLiteral("metrics")),
              QStringList{QStringLiteral("metrics: the session's account container is now current")});
    EXPECT_EQ(readPointer(container()).name, accountFolderName(QStringLiteral("acct")));
    EXPECT_TRUE(QFileInfo(accountDirectory(accountFolderName(QStringLiteral("acct")), container())).isDir());
    // Without a container there is nothing to do, and clearing an absent pointer is harmless. None
    // of these calls may log, as the final count confirms.
    makeAccountCurrent(QStringLiteral("acct"), std::nullopt);
    clearPointer(container());
    clearPointer(container());
    EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::absent);
    EXPECT_TRUE(removeStatisticsFile(container() + "/nothing", metricsLog()));
    EXPECT_EQ(capture.messages(QStringLiteral("metrics")).size(), 1);
}

TEST_F(LedgerFolder, TunnelFold)
{
    using Fold = AppGroup::TunnelAnalyticsFold::Kind;
    const auto chosen = AppGroup::tunnelAnalyticsDirectory(container());
    ASSERT_TRUE(chosen);
    // With no pointer set, tunnel data goes to a pending folder, which this call also creates.
    EXPECT_TRUE(chosen->isPending);
    EXPECT_TRUE(QFileInfo(chosen->url).isDir());
    const double now = at("2024-05-31T12:00:00", berlin);
    const auto delta = [&](std::int64_t seconds) {
        AnalyticsDocument d(QUuid::createUuid(), now - 100);
        d.addProtectedTime(seconds, std::nullopt, now, berlin);
        return d;
    };
    // When the flag is true but no document is on disk, the fold reports a reset and writes
    // nothing. The same delta with false starts a new document.
    EXPECT_EQ(AppGroup::foldTunnelAnalytics(delta(30), true, chosen->url, now, berlin).kind, Fold::resetDetected);
    EXPECT_FALSE(QFile::exists(chosen->url + "/" + tunnelDocumentName));
    EXPECT_EQ(AppGroup::foldTunnelAnalytics(delta(30), false, chosen->url, now, berlin).kind, Fold::written);
    const auto second = AppGroup::foldTunnelAnalytics(delta(45), true, chosen->url, now, berlin);
    ASSERT_EQ(second.kind, Fold::written);
    // The second delta is added to the stored one: 30 + 45 = 75 seconds, at revision 2.
    EXPECT_EQ(second.document->revision, 2);
    EXPECT_EQ(second.document->counters.at(Key::protectedSeconds), 75);
    EXPECT_FALSE(QFile::exists(chosen->url + "/" + tunnelStagingName));

    AnalyticsDocument newer = *second.document;
    newer.schema = 3;
    test::writeFile(chosen->url + "/" + tunnelDocumentName, newer.encode());
    // A document with a newer schema is left byte for byte as it was, and the delta is deferred.
    EXPECT_EQ(AppGroup::foldTunnelAnalytics(delta(5), true, chosen->url, now, berlin).kind, Fold::deferred);
    EXPECT_EQ(test::readFile(chosen->url + "/" + tunnelDocumentName), newer.encode());

    test::writeFile(chosen->url + "/" + tunnelDocumentName, "garbage");
    const auto fresh = AppGroup::foldTunnelAnalytics(delta(5), true, chosen->url, now, berlin);
    EXPECT_EQ(fresh.kind, Fold::written);
    // The first unreadable file makes way for a new document at revision 1. A second one is
    // deferred, in line with the rule that an earlier quarantined file is never overwritten.
    EXPECT_EQ(fresh.document->revision, 1);
    test::writeFile(chosen->url + "/" + tunnelDocumentName, "garbage again");
    EXPECT_EQ(AppGroup::foldTunnelAnalytics(delta(5), true, chosen->url, now, berlin).kind, Fold::deferred);

    // An account folder the pointer names but nobody made: nothing can be staged there.
    QDir().mkpath(analytics());
    writePointer(hash('c'), container());
    const auto account = AppGroup::tunnelAnalyticsDirectory(container());
    EXPECT_FALSE(account->isPending);
    EXPECT_FALSE(QFileInfo::exists(account->url));
    EXPECT_EQ(AppGroup::foldTunnelAnalytics(delta(5), false, account->url, now, berlin).kind, Fold::deferred);

    EXPECT_EQ(AppGroup::ProtectedTimeTotals::decode(R"({"sessions":4,"seconds":3600})"), (AppGroup::ProtectedTimeTotals{4, 3600}));
    // The session count is required, and seconds alone do not decode.
    EXPECT_FALSE(AppGroup::ProtectedTimeTotals::decode(R"({"seconds":3600})"));
}

} // namespace
} // namespace halvo
