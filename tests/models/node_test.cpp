/*
 * Checks how JSON becomes node, cache and location values, how those values compare, and how
 * timestamps and localized texts are read. Several bodies come from nodeJson(), and what they
 * decode to is compared whole with a Node from frankfurt(), so the two helpers have to change
 * together. The list response gets past the bad entries and mistyped numbers tried here, whereas
 * the cache and the location throw DecodingError for theirs. The tests share no state, so they can
 * run in any order.
 */
#include "models/iso8601_timestamp.h"
#include "models/json_reading.h"
#include "models/locale_map.h"
#include "models/node.h"
#include "models/nodes_cache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// The object stays open until extra is appended, so extra has to be empty or begin with a comma: ,
// "lat": 50.1 gives valid JSON, the same text without its comma does not.
QByteArray nodeJson(const char* extra = "")
{
    return QByteArray(
               R"({"id": 12, "name": "Frankfurt 1", "ip": "10.0.0.1", "country": "Germany", "country_code": "DE", "status": "online")")
         + extra + "}";
}

// Holds the same six values as nodeJson() and leaves the other fields at their defaults, so a test
// sets just what its JSON adds.
Node frankfurt()
{
    Node node;
    node.id = 12;
    node.name = QStringLiteral("Frankfurt 1");
    node.ip = QStringLiteral("10.0.0.1");
    node.country = QStringLiteral("Germany");
    node.countryCode = QStringLiteral("DE");
    node.status = QStringLiteral("online");
    return node;
}

} // namespace

TEST(NodesListResponse, DropsBadNodesAndKeepsTheServicesOrder)
{
    // The middle entry lacks country_code and is the one dropped. In the last, replace() acts on
    // that object alone and changes just the id, because "12" occurs nowhere else in its text.
    const QByteArray body = "{\"nodes\": [" + nodeJson(R"(, "lat": 50.1, "lng": 8.6, "degraded": true)") + ","
                          + R"({"id": 13, "name": "x", "ip": "x", "country": "x", "status": "x"},)"
                          + nodeJson(R"(, "lat": "50", "degraded": 1, "draining": null, "unstable": true)").replace("12", "14")
                          + R"(], "total": 3, "recommended_node_id": 14})";
    const auto response = NodesListResponse::decode(body);
    ASSERT_EQ(response.nodes.size(), 2);
    Node first = frankfurt();
    first.lat = 50.1;
    first.lng = 8.6;
    first.degraded = true;
    EXPECT_EQ(response.nodes[0], first);
    // In this node lat is a string, degraded a number and draining null. They read as if absent
    // and do not cost the node its place, so unstable is the one extra to set.
    Node second = frankfurt();
    second.id = 14;
    second.unstable = true;
    EXPECT_EQ(response.nodes[1], second);
    // The total is the body's own number, not a count of the nodes kept: 3 here, with two nodes
    // left.
    EXPECT_EQ(response.total, 3);
    EXPECT_EQ(response.recommendedNodeId, 14);
}

TEST(NodesListResponse, ReadsEachNodeWhateverItsKeyOrderExtraKeysOrRepeatedTexts)
{
    // The second entry starts with unknown keys and has countryx, which merely begins like a known
    // key. The third spells country with an escaped letter; the raw literal passes the escape on,
    // and it has to match the plain key. Türkiye and Germany alternate and repeat, so a text
    // wrongly carried over from an earlier node would show.
    const QByteArray body =
        R"({"nodes": [)"
        R"({"status": "online", "id": 1, "name": "A", "ip": "1", "country": "Türkiye", "country_code": "TR", "lng": 2},)"
        R"({"zz": 0, "aa": 0, "country_code": "DE", "ip": "2", "name": "B", "id": 2, "country": "Germany",)"
        R"( "status": "online", "countryx": "x", "lat": 1, "unstable": true},)"
        R"({"id": 3, "name": "C", "ip": "3", "c\u006funtry": "Germany", "country_code": "DE", "status": "full"},)"
        R"({"id": 4, "name": "D", "ip": "4", "country": "Türkiye", "country_code": "TR", "status": "online"})"
        R"(]})";
    const auto response = NodesListResponse::decode(body);
    ASSERT_EQ(response.nodes.size(), 4);
    // The ip is the id as text, matching "1" to "4" in the body. fromUtf8() is needed for the ü in
    // Türkiye.
    const auto node = [](qint64 id, const char* name, const char* country, const char* code, const char* status) {
        Node n;
        n.id = id;
        n.name = QString::fromUtf8(name);
        n.ip = QString::number(id);
        n.country = QString::fromUtf8(country);
        n.countryCode = QString::fromUtf8(code);
        n.status = QString::fromUtf8(status);
        return n;
    };
    Node first = node(1, "A", "Türkiye", "TR", "online");
    first.lng = 2;
    Node second = node(2, "B", "Germany", "DE", "online");
    second.lat = 1;
    second.unstable = true;
    EXPECT_EQ(response.nodes[0], first);
    EXPECT_EQ(response.nodes[1], second);
    EXPECT_EQ(response.nodes[2], node(3, "C", "Germany", "DE", "full"));
    EXPECT_EQ(response.nodes[3], node(4, "D", "Türkiye", "TR", "online"));
}

TEST(NodesListResponse, FailsOnlyWithoutANodesArray)
{
    // The id is a string, so the sole node is dropped. An array that ends up empty is still a
    // valid answer, and the total of 9 is read as usual.
    const auto onlyBad = NodesListResponse::decode(R"({"nodes": [{"id": "12", "name": "n", "ip": "i", "country": "c",
        "country_code": "cc", "status": "s"}], "total": 9})");
    EXPECT_TRUE(onlyBad.nodes.isEmpty());
    EXPECT_EQ(onlyBad.total, 9);

    // A total of the wrong type becomes 0 and a fractional recommended id becomes no value;
    // neither fails the decoding.
    const auto empty = NodesListResponse::decode(R"({"nodes": [], "total": "many", "recommended_node_id": 1.5})");
    EXPECT_TRUE(empty.nodes.isEmpty());
    EXPECT_EQ(empty.total, 0);
    EXPECT_EQ(empty.recommendedNodeId, std::nullopt);

    for (const char* body : {R"({"total": 5})", R"({"nodes": null})", R"([])", ""})
        EXPECT_THROW(NodesListResponse::decode(body), DecodingError) << body;
}

TEST(NodesCache, RoundTripsAndLeavesOutAbsentFields)
{
    // The second node has a lat without a lng, so one coordinate has to survive alone. The 250 ms
    // check that the fetch time keeps its fraction of a second.
    NodesCache cache;
    Node withPlace = frankfurt();
    withPlace.lat = 50.25;
    cache.nodes = {frankfurt(), withPlace};
    cache.recommendedNodeId = 12;
    cache.lastFetched = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 250), Qt::UTC);
    const QByteArray written = cache.encode();
    EXPECT_EQ(NodesCache::decode(written), cache);

    const QJsonObject object = QJsonDocument::fromJson(written).object();
    // The fetch time is written as seconds since the start of 2001 in UTC, milliseconds as the
    // fraction: 794052000.25 here.
    EXPECT_DOUBLE_EQ(object.value(QLatin1StringView("lastFetched")).toDouble(),
                     QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(cache.lastFetched->toDateTime()) / 1000.0);
    const QJsonObject firstNode = object.value(QLatin1StringView("nodes")).toArray().at(0).toObject();
    EXPECT_TRUE(firstNode.contains(QLatin1StringView("country_code")));
    EXPECT_FALSE(firstNode.contains(QLatin1StringView("lat")));
    // Beyond the six values set by frankfurt(), three more keys are written even at their
    // defaults, while the unset lat has none.
    EXPECT_EQ(firstNode.size(), 9);

    const NodesCache empty;
    EXPECT_EQ(empty.encode(), QByteArray(R"({"nodes":[]})"));
    EXPECT_EQ(NodesCache::decode(empty.encode()), empty);
}

TEST(NodesCache, OneBadNodeFailsTheWholeDocument)
{
    // Just status is missing. The list response drops an entry that lacks country_code and carries
    // on; here an incomplete node makes the whole cache unreadable.
    const QByteArray missingStatus = R"({"nodes": [{"id": 1, "name": "n", "ip": "i", "country": "c", "country_code": "cc"}]})";
    EXPECT_THROW(NodesCache::decode(missingStatus), DecodingError);
    EXPECT_THROW(NodesCache::decode(R"({"nodes": [], "lastFetched": "yesterday"})"), DecodingError);
    // An empty nodes array is accepted, a missing one is not.
    EXPECT_THROW(NodesCache::decode(R"({"recommendedNodeId": 3})"), DecodingError);
}

TEST(NodesCache, OnlyAKnownNonNegativeAgeUpToTheLimitIsFresh)
{
    // Both ends of the range count as fresh, 0 and exactly 300; 300.001 is already too old.
    EXPECT_TRUE(NodesCache::isFresh(0.0, 300));
    EXPECT_TRUE(NodesCache::isFresh(300.0, 300));
    EXPECT_FALSE(NodesCache::isFresh(300.001, 300));
    EXPECT_FALSE(NodesCache::isFresh(std::nullopt, 300));
    // A fetch time in the future (the clock was set back) must not keep the list fresh for ever.
    EXPECT_FALSE(NodesCache::isFresh(-1.0, 300));

    // The age is now minus the fetch time, in seconds. A fetch 60 seconds ahead gives -60 and is
    // not clamped to 0, since isFresh() needs the sign to turn it down.
    NodesCache cache;
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(cache.age(now), std::nullopt);
    cache.lastFetched = now.addSecs(-90);
    EXPECT_EQ(cache.age(now), 90.0);
    cache.lastFetched = now.addSecs(60);
    EXPECT_EQ(cache.age(now), -60.0);
}

TEST(GeoLocation, NeedsTheIpAndRejectsMistypedOptionals)
{
    const auto full = GeoLocation::decode(R"({"ip": "1.2.3.4", "country": "Germany", "country_code": "DE", "lat": 1, "lng": 2.5})");
    EXPECT_EQ(full, (GeoLocation{QStringLiteral("1.2.3.4"), QStringLiteral("Germany"), QStringLiteral("DE"), 1.0, 2.5}));
    // An explicit null reads like an absent key. A value of the wrong type does not: the lat of
    // "50" below throws, where the list response would have passed over it.
    EXPECT_EQ(GeoLocation::decode(R"({"ip": "1.2.3.4", "country": null})"), (GeoLocation{QStringLiteral("1.2.3.4")}));
    for (const char* body : {R"({"country": "Germany"})", R"({"ip": 1})", R"({"ip": "1.2.3.4", "lat": "50"})", "[]"})
        EXPECT_THROW(GeoLocation::decode(body), DecodingError) << body;
}

TEST(SelectedNode, AutoSelectEqualsNoNodeAndNodesCompareWhole)
{
    EXPECT_EQ(SelectedNode::autoSelect(), SelectedNode::autoSelect());
    EXPECT_NE(SelectedNode::autoSelect(), SelectedNode::node(frankfurt()));
    // The id stays 12 and the name alone differs, so equality by id would wrongly pass here.
    Node renamed = frankfurt();
    renamed.name = QStringLiteral("Frankfurt 2");
    EXPECT_NE(SelectedNode::node(frankfurt()), SelectedNode::node(renamed));
    EXPECT_EQ(SelectedNode::node(frankfurt()), SelectedNode::node(frankfurt()));
}

TEST(NodesError, CasesCompareAndHash)
{
    // The repeated decode() has to compare and hash alike for three entries to leave two.
    const QSet<NodesError> errors{NodesError::decode(), NodesError::rateLimited(), NodesError::decode()};
    EXPECT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.contains(NodesError::rateLimited()));
    EXPECT_FALSE(GeoError::unreachable() == GeoError::transport());
}

TEST(ISO8601Timestamp, ParsesInternetDateTimesOnly)
{
    // The accepted texts name this instant or a fraction of a second after it: 14:30 at +02:00 and
    // 10:00 at -02:30 are both 12:30 UTC. A lone fraction digit counts as tenths, so .5 is 500 ms.
    const QDateTime expected(QDate(2024, 5, 1), QTime(12, 30, 0), Qt::UTC);
    EXPECT_EQ(ISO8601Timestamp::parse(u"2024-05-01T12:30:00.250Z"), expected.addMSecs(250));
    EXPECT_EQ(ISO8601Timestamp::parse(u"2024-05-01T12:30:00Z"), expected);
    EXPECT_EQ(ISO8601Timestamp::parse(u"2024-05-01T14:30:00+02:00"), expected);
    EXPECT_EQ(ISO8601Timestamp::parse(u"2024-05-01T10:00:00.5-02:30"), expected.addMSecs(500));
    // Each text breaks the form in one way, such as a space for the T, no zone, no seconds or an
    // offset without its colon. 30 February has to be refused, not rolled over into March.
    for (const char16_t* text :
         {u"2024-05-01 12:30:00Z", u"2024-05-01", u"2024-05-01T12:30:00", u"2024-05-01T12:30Z", u"2024-02-30T12:30:00Z",
          u"2024-05-01T25:00:00Z", u"2024-05-01T12:30:00+0200", u" 2024-05-01T12:30:00Z", u"2024-05-01T12:30:00Z\n", u""})
        EXPECT_EQ(ISO8601Timestamp::parse(text), std::nullopt) << QString::fromUtf16(text).toStdString();
}

TEST(LocaleMap, PicksTheLanguageThenEnglish)
{
    // Canadian French has to find the plain "fr" entry, as the lookup goes by language without the
    // region. For the same reason an "fr-CA" entry alone gives nothing.
    const QLocale french(QLocale::French, QLocale::Canada);
    const QMap<QString, QString> both{{QStringLiteral("en"), QStringLiteral("Hello")},
                                      {QStringLiteral("fr"), QStringLiteral("Bonjour")}};
    EXPECT_EQ(LocaleMap::resolve(both, french), QStringLiteral("Bonjour"));
    EXPECT_EQ(LocaleMap::resolve({{QStringLiteral("en"), QStringLiteral("Hello")}}, french), QStringLiteral("Hello"));
    // With neither the language nor English present there is no value; another language is not
    // offered instead.
    EXPECT_EQ(LocaleMap::resolve({{QStringLiteral("de"), QStringLiteral("Hallo")}}, french), std::nullopt);
    EXPECT_EQ(LocaleMap::resolve({{QStringLiteral("fr-CA"), QStringLiteral("Allo")}}, french), std::nullopt);
    EXPECT_EQ(LocaleMap::resolve({}, french), std::nullopt);
    EXPECT_EQ(LocaleMap::resolve(both, QLocale::c()), QStringLiteral("Hello"));
}

TEST(NodesCache, AFarFetchTimeStillReads)
{
    // In milliseconds 1e14 seconds still fits 64 bits and 1e300 does not. Whatever
    // fromReferenceSeconds() makes of them has to be written and read back equal, or one odd date
    // would cost the whole cache.
    for (const double seconds : {1e14, 1e300, -1e300}) {
        NodesCache cache;
        cache.lastFetched = SecondsDate::fromReferenceSeconds(seconds);
        EXPECT_EQ(NodesCache::decode(cache.encode()), cache);
    }
    // Text that is not JSON is not taken for a cache.
    EXPECT_THROW(NodesCache::decode(R"({"nodes": [], "lastFetched": 1.})"), DecodingError);
}
