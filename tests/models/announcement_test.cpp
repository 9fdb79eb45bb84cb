/*
 * Checks how announcement lists decode from JSON, then how a decoded announcement is matched
 * against platform, region and app version. Most decoding tests go through two helpers that wrap a
 * fragment of JSON in a complete response, so the list decoder's habit of skipping bad entries is
 * part of what they observe. The rules come in three grades: a malformed body throws, a bad core
 * member drops its entry, and a bad detail merely falls back to a default or to nothing. The
 * audience and version tests call static functions directly and need no JSON.
 */
#include "models/announcement.h"
#include "models/json_reading.h"

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// Takes the array's contents without brackets, so several entries, or deliberately broken ones,
// can be passed as one text.
std::vector<Announcement> decodeList(const QByteArray& items)
{
    return AnnouncementsListResponse::decode("{\"announcements\": [" + items + "]}").announcements;
}

// One announcement object made of the minimal core plus `extra` members; none when it is skipped.
std::optional<Announcement> decodeOne(const QByteArray& extra)
{
    // The extra text must be empty or start with a comma. It may repeat a core key, in which case
    // the later value counts: adding "type": 3 makes the entry fail although "type": "info" stands
    // before it.
    auto list = decodeList(R"({"id": "a", "type": "info", "source": "inline")" + extra + "}");
    if (list.empty())
        return std::nullopt;
    return list.front();
}

} // namespace

TEST(AnnouncementDecoding, TheCoreAloneTakesEveryDefault)
{
    const auto a = decodeOne("");
    ASSERT_TRUE(a);
    // Only the three core members are set, so the full comparison below also proves that every
    // other member keeps its default.
    Announcement expected;
    expected.id = QStringLiteral("a");
    expected.type = AnnouncementType::info;
    expected.source = AnnouncementSource::inline_;
    EXPECT_EQ(*a, expected);
    EXPECT_TRUE(a->dismissible);
    EXPECT_EQ(a->priority, 0);
    EXPECT_EQ(a->severity, AnnouncementSeverity::normal);
    EXPECT_FALSE(a->blocking);
}

TEST(AnnouncementDecoding, ABadEntryCostsOnlyItselfAndTheOrderStays)
{
    // Entry 2 falls out for its unknown source and the bare 7 for not being an object. The
    // remaining three keep their order, including the repeated id.
    const auto list = decodeList(R"({"id": "1", "type": "info", "source": "inline"},
        {"id": "2", "type": "info", "source": "remote"},
        7,
        {"id": "3", "type": "outage", "source": "catalog"},
        {"id": "3", "type": "outage", "source": "catalog"})");
    // Stops the test on a wrong size, because the indexing below would otherwise run past the end.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, QStringLiteral("1"));
    EXPECT_EQ(list[1].id, QStringLiteral("3"));
    EXPECT_EQ(list[2].id, QStringLiteral("3")) << "duplicate ids both stay";
    EXPECT_EQ(list[1].type, AnnouncementType::outage);
}

TEST(AnnouncementDecoding, UnknownSourceNamesItsValue)
{
    try {
        // Decodes the entry directly, since the list decoder would skip it and the error text
        // would never be seen.
        Announcement::decode(Json::parseObject(R"({"id": "a", "type": "info", "source": "remote"})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Unknown source value: remote"));
    }
}

TEST(AnnouncementDecoding, BodiesThatFailAsAWhole)
{
    // These fail because there is no announcements array to read or the text is not JSON. The last
    // body shows the difference from a bad entry: 1 would merely be skipped, but 1. is no JSON
    // number and spoils the whole document.
    for (const char* body : {"", "[]", "null", "{}", R"({"announcements": null})", R"({"announcements": {}})",
                             R"({"announcements": [], )", "{\"announcements\": [1.]}"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(AnnouncementsListResponse::decode(body), DecodingError);
    }
    // A total of the wrong type reads as 0 and does not cost the list.
    const auto response = AnnouncementsListResponse::decode(R"({"announcements": [], "total": "3"})");
    EXPECT_TRUE(response.announcements.empty());
    EXPECT_EQ(response.total, 0);
    EXPECT_EQ(AnnouncementsListResponse::decode(R"({"announcements": [], "total": 9})").total, 9);
}

// Each member either skips the whole entry (nullopt expected) or decodes to a value checked by `check`.
TEST(AnnouncementDecoding, StrictCoreAndLenientDetails)
{
    // An unknown type string falls back to info, but a type that is no string skips the entry;
    // matching is case-sensitive, so "Outage" is unknown too. Titles, actions, priority,
    // dismissible and min_version skip the entry when malformed, whereas severity, blocking,
    // max_impressions and updated_at fall back quietly. Priority accepts a whole number in either
    // spelling: 1e3 gives 1000, while 1.5 skips the entry.
    const struct {
        const char* extra;
        bool skipped;
        // Left empty in the rows that expect a skip, as there is no announcement to look at.
        std::function<bool(const Announcement&)> check;
    } cases[] = {
        {R"(, "type": "nonsense")", false, [](const Announcement& a) { return a.type == AnnouncementType::info; }},
        {R"(, "type": "Outage")", false, [](const Announcement& a) { return a.type == AnnouncementType::info; }},
        {R"(, "type": 3)", true, {}},
        {R"(, "id": null)", true, {}},
        {R"(, "content_key": 1)", true, {}},
        {R"(, "title": {"en": 1})", true, {}},
        {R"(, "title": "x")", true, {}},
        {R"(, "body": null)", false, [](const Announcement& a) { return !a.body; }},
        {R"(, "action": null)", false, [](const Announcement& a) { return !a.action; }},
        {R"(, "action": {"label": {"en": "Go"}})", true, {}},
        {R"(, "action": {"url": "https://x"})", true, {}},
        {R"(, "action": "https://x")", true, {}},
        {R"(, "dismissible": "no")", true, {}},
        {R"(, "dismissible": false)", false, [](const Announcement& a) { return !a.dismissible; }},
        {R"(, "priority": "1")", true, {}},
        {R"(, "priority": 1.5)", true, {}},
        {R"(, "priority": 1e3)", false, [](const Announcement& a) { return a.priority == 1000; }},
        {R"(, "min_version": 1)", true, {}},
        {R"(, "severity": "CRITICAL")", false, [](const Announcement& a) { return a.severity == AnnouncementSeverity::normal; }},
        {R"(, "severity": 1)", false, [](const Announcement& a) { return a.severity == AnnouncementSeverity::normal; }},
        {R"(, "severity": "low")", false, [](const Announcement& a) { return a.severity == AnnouncementSeverity::low; }},
        {R"(, "blocking": 1)", false, [](const Announcement& a) { return !a.blocking; }},
        {R"(, "blocking": "true")", false, [](const Announcement& a) { return !a.blocking; }},
        {R"(, "blocking": true)", false, [](const Announcement& a) { return a.blocking; }},
        {R"(, "max_impressions": "3")", false, [](const Announcement& a) { return !a.maxImpressions; }},
        {R"(, "max_impressions": 9223372036854775807, "resurface_after_seconds": -9223372036854775808)", false,
         [](const Announcement& a) {
             // Both ends of the 64-bit range must arrive exactly. Passing through a double would
             // round the maximum up to 2^63, which no longer fits.
             return a.maxImpressions == std::numeric_limits<qint64>::max()
                 && a.resurfaceAfterSeconds == std::numeric_limits<qint64>::min();
         }},
        {R"(, "updated_at": 5)", false, [](const Announcement& a) { return !a.updatedAt; }},
        {R"(, "updated_at": "r2")", false, [](const Announcement& a) { return a.updatedAt == QStringLiteral("r2"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto a = decodeOne(c.extra);
        EXPECT_EQ(!a, c.skipped);
        // The expectation above does not end the test, so a missing announcement must not be
        // dereferenced here, and calling an empty std::function would throw.
        if (a && c.check) {
            EXPECT_TRUE(c.check(*a));
        }
    }
}

TEST(AnnouncementDecoding, Params)
{
    // Scalars become text and the number is written out in plain form, so 1e3 turns into "1000".
    // Null, arrays and objects are dropped one by one without affecting their neighbours.
    const auto a = decodeOne(R"(, "params": {"s": "text", "i": 3, "k": 1e3, "f": 0.5, "b": true, "n": null, "a": [1], "o": {}})");
    ASSERT_TRUE(a && a->params);
    const LocalizedTexts expected{{"s", "text"}, {"i", "3"}, {"k", "1000"}, {"f", "0.5"}, {"b", "true"}};
    EXPECT_EQ(*a->params, expected);
    // When no usable parameter remains, the result is absent, not an empty map; the last case gets
    // there by losing its only member.
    for (const char* none : {R"(, "params": {})", R"(, "params": null)", R"(, "params": [1])", R"(, "params": {"a": []})"}) {
        SCOPED_TRACE(none);
        const auto b = decodeOne(none);
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->params);
    }
}

TEST(AnnouncementDecoding, Windows)
{
    // A window needs two full timestamps with the end strictly after the start. In the first row
    // 12:00:00.250+01:00 is 11:00:00.250Z, about an hour after the start, so offsets and fractions
    // are both honoured. Equal times, date-only texts and a missing end each give no window.
    const struct {
        const char* window;
        bool present;
    } cases[] = {
        {R"({"starts_at": "2026-01-01T10:00:00Z", "ends_at": "2026-01-01T12:00:00.250+01:00"})", true},
        {R"({"starts_at": "2026-01-01T10:00:00Z", "ends_at": "2026-01-01T10:00:00Z"})", false},
        {R"({"starts_at": "2026-01-01T10:00:00Z", "ends_at": "2026-01-01T09:00:00Z"})", false},
        {R"({"starts_at": "2026-01-01", "ends_at": "2026-01-02"})", false},
        {R"({"starts_at": "2026-01-01T10:00:00Z"})", false},
        {R"("2026-01-01T10:00:00Z")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        const auto a = decodeOne(QByteArray(", \"window\": ") + c.window);
        ASSERT_TRUE(a) << "a bad window never skips the announcement";
        EXPECT_EQ(a->window.has_value(), c.present);
    }
}

TEST(AnnouncementDecoding, Audiences)
{
    // An empty object is still an audience, one with neither list set.
    const auto empty = decodeOne(R"(, "audience": {})");
    ASSERT_TRUE(empty && empty->audience);
    EXPECT_EQ(*empty->audience, (AnnouncementAudience{std::nullopt, std::nullopt}));
    // A list is taken whole or not at all: the stray 1 loses "de" as well, and a single string is
    // not treated as a list of one. The audience itself survives both.
    const auto single = decodeOne(R"(, "audience": {"platforms": "macos", "regions": ["de", 1]})");
    ASSERT_TRUE(single && single->audience);
    EXPECT_FALSE(single->audience->platforms);
    EXPECT_FALSE(single->audience->regions);
    EXPECT_FALSE(decodeOne(R"(, "audience": [])")->audience);

    Announcement none = *decodeOne("");
    EXPECT_NE(none, *empty) << "no audience differs from an empty one";

    // Regions come first here, while admits takes the current platform before the region.
    const auto audience = [](std::optional<QStringList> regions, std::optional<QStringList> platforms) {
        return std::optional<AnnouncementAudience>(AnnouncementAudience{std::move(regions), std::move(platforms)});
    };
    const QString macos = QStringLiteral("macos");
    // An absent audience admits everyone; otherwise both lists have to match, ignoring case. An
    // empty list restricts nothing, just like a missing one. A region list refuses a user whose
    // region is unknown, so "de" against nullopt is false.
    EXPECT_TRUE(AnnouncementAudience::admits(std::nullopt, macos, std::nullopt));
    EXPECT_TRUE(AnnouncementAudience::admits(audience(std::nullopt, QStringList{"MacOS"}), macos, std::nullopt));
    EXPECT_FALSE(AnnouncementAudience::admits(audience(std::nullopt, QStringList{"ios"}), macos, std::nullopt));
    EXPECT_FALSE(AnnouncementAudience::admits(audience(QStringList{"de"}, std::nullopt), macos, std::nullopt));
    EXPECT_TRUE(AnnouncementAudience::admits(audience(QStringList{"de"}, std::nullopt), macos, QStringLiteral("DE")));
    EXPECT_TRUE(AnnouncementAudience::admits(audience(QStringList{}, QStringList{}), macos, std::nullopt));
    EXPECT_FALSE(AnnouncementAudience::admits(audience(QStringList{"de"}, QStringList{"ios"}), macos, QStringLiteral("de")));
}

TEST(AnnouncementVersions, Compare)
{
    // Parts compare as numbers, so 1.10 is above 1.9 and 2.0 below 10. A part counts by its
    // leading digits: "3-beta" reads 3 and "beta2" reads 0. Missing and empty parts also read 0,
    // which makes 1.2 equal to 1.2.0 and 1..3 equal to 1.0.3.
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"2.0", "10", -1},
        {"1.2.3-beta", "1.2.3", 0},
        {"beta2", "0", 0},
        {"", "0.0", 0},
        {"1..3", "1.0.3", 0},
        {"1.2", "1.2.1", -1},
        {"1.2\u00b3", "1.0", 0},              // a superscript in the run: the part reads 0
        {"1.\u0663", "1.0", 0},               // an Arabic-Indic digit reads 0 too
        {"1.99999999999999999999", "1.0", 0}, // beyond 64 bits
        {"1.9223372036854775807", "1.9223372036854775806", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Announcement::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.result);
        // Swapping the operands has to flip the sign, so each row tests both directions and a tie
        // must stay 0.
        EXPECT_EQ(Announcement::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.result);
    }
}

TEST(AnnouncementVersions, WithinInclusiveBounds)
{
    const auto min = std::optional<QString>(QStringLiteral("1.2"));
    const auto max = std::optional<QString>(QStringLiteral("1.4"));
    // Missing parts count as zero, so 1.4.0 equals the upper bound 1.4 and is inside, whereas
    // 1.4.1 is already beyond it.
    for (const char* inside : {"1.2", "1.3.7", "1.4", "1.4.0"})
        EXPECT_TRUE(Announcement::versionWithin(QString::fromUtf8(inside), min, max)) << inside;
    for (const char* outside : {"1.1.9", "1.4.1"})
        EXPECT_FALSE(Announcement::versionWithin(QString::fromUtf8(outside), min, max)) << outside;
    // An absent bound leaves its side open.
    EXPECT_TRUE(Announcement::versionWithin(QStringLiteral("999"), std::nullopt, std::nullopt));
}
