/*
 * Checks when an announcement may show again, given the stored record of its impressions and last
 * dismissal. Eligibility depends on the announcement, the time, the records and whether this visit
 * has been counted. recordImpression() and recordDismissal() change the records that it reads, and
 * prune() drops those whose revision is no longer listed. A record is tied to the updatedAt
 * marker, so a new marker starts from nothing. The last test covers the stored JSON, which loads
 * as no records when it is malformed.
 */
#include "features/announcements/announcement_cadence.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <limits>

using namespace halvo;
namespace Cadence = AnnouncementCadence;

namespace {

constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
const SecondsDate T = SecondsDate::fromReferenceSeconds(800000000);

// Seconds relative to T, the moment at which the tests record their dismissals.
SecondsDate at(double offset)
{
    return SecondsDate::fromReferenceSeconds(T.referenceSeconds() + offset);
}

Announcement announcement(const char* id = "a", std::optional<QString> updatedAt = std::nullopt)
{
    Announcement a;
    a.id = QString::fromUtf8(id);
    a.updatedAt = std::move(updatedAt);
    return a;
}

} // namespace

TEST(AnnouncementCadence, ImpressionCap)
{
    Announcement a = announcement();
    a.maxImpressions = 3;
    // With a cap of 3, two impressions leave room for one more and three leave none. An
    // announcement already counted stays eligible at 3, as otherwise the impression that reached
    // the cap would hide it while it is on show.
    const struct {
        qint64 impressions;
        bool alreadyCounted;
        bool eligible;
    } cases[] = {{2, false, true}, {3, false, false}, {3, true, true}, {int64Max, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.impressions);
        // Fields in order: the revision marker, the impressions and the dismissal time.
        const Cadence::Records records{{"a", {std::nullopt, c.impressions, std::nullopt}}};
        EXPECT_EQ(Cadence::isEligible(a, T, c.alreadyCounted, records), c.eligible);
    }
    a.maxImpressions = 0;
    EXPECT_FALSE(Cadence::isEligible(a, T, false, {})) << "a cap of zero never shows";
    a.maxImpressions = std::nullopt;
    EXPECT_TRUE(Cadence::isEligible(a, T, false, {{"a", {std::nullopt, int64Max, std::nullopt}}}));
}

TEST(AnnouncementCadence, ADismissalHidesUntilTheResurfaceTime)
{
    Announcement a = announcement();
    Cadence::Records records;
    Cadence::recordDismissal(a, T, records);
    EXPECT_FALSE(Cadence::isEligible(a, at(1e9), false, records)) << "without a delay it never returns";

    a.resurfaceAfterSeconds = 3600;
    // The boundary is included: hidden at 3599 s, back at 3600 s.
    EXPECT_FALSE(Cadence::isEligible(a, at(3599), false, records));
    EXPECT_TRUE(Cadence::isEligible(a, at(3600), false, records));

    // Delays anywhere in 64 bits: no overflow either way.
    a.resurfaceAfterSeconds = int64Max;
    // The largest delay is about 9.2e18 s, so 1e12 s later the announcement is still hidden.
    EXPECT_FALSE(Cadence::isEligible(a, at(1e12), false, records));
    // A negative delay puts the return before the dismissal, so it is already due at T.
    a.resurfaceAfterSeconds = int64Min;
    EXPECT_TRUE(Cadence::isEligible(a, T, false, records));

    // Blocking or non-dismissible announcements ignore a stored dismissal.
    a.resurfaceAfterSeconds = std::nullopt;
    Announcement blocking = a;
    blocking.blocking = true;
    EXPECT_TRUE(Cadence::isEligible(blocking, T, false, records));
    Announcement fixed = a;
    fixed.dismissible = false;
    EXPECT_TRUE(Cadence::isEligible(fixed, T, false, records));
}

TEST(AnnouncementCadence, ARecordCountsOnlyForItsRevision)
{
    Cadence::Records records;
    const Announcement r1 = announcement("a", QStringLiteral("r1"));
    Cadence::recordImpression(r1, records);
    Cadence::recordImpression(r1, records);
    Cadence::recordDismissal(r1, T, records);
    EXPECT_EQ(records.value("a"), (Cadence::Record{QStringLiteral("r1"), 2, T}));
    Cadence::recordImpression(r1, records);
    EXPECT_EQ(records.value("a"), (Cadence::Record{QStringLiteral("r1"), 3, T})) << "an impression keeps the dismissal";

    const Announcement r2 = announcement("a", QStringLiteral("r2"));
    EXPECT_TRUE(Cadence::isEligible(r2, T, false, records)) << "a new revision was never dismissed";
    // The stored marker r1 differs from r2, so the count restarts at 1 and the dismissal is
    // dropped rather than carried over.
    Cadence::recordImpression(r2, records);
    EXPECT_EQ(records.value("a"), (Cadence::Record{QStringLiteral("r2"), 1, std::nullopt}));
    EXPECT_EQ(Cadence::record(announcement("a"), records), (Cadence::Record{std::nullopt, 0, std::nullopt}))
        << "a present marker does not count for an announcement without one";

    Cadence::Records full{{"a", {std::nullopt, int64Max, std::nullopt}}};
    Cadence::recordImpression(announcement(), full);
    EXPECT_EQ(full.value("a").impressions, int64Max) << "the count saturates";
}

TEST(AnnouncementCadence, PruneKeepsListedRevisionsByTheirFirstOccurrence)
{
    const Cadence::Record r1{QStringLiteral("r1"), 1, std::nullopt};
    const Cadence::Records stored{{"a", r1}, {"b", r1}, {"c", r1}};
    Cadence::Records records = stored;
    // Only a stays: its first entry matches the stored r1, and the later r9 is ignored. b is
    // listed with another revision, c not at all.
    Cadence::prune(
        {announcement("a", QStringLiteral("r1")), announcement("b", QStringLiteral("r2")), announcement("a", QStringLiteral("r9"))},
        records);
    EXPECT_EQ(records, (Cadence::Records{{"a", r1}}));

    records = stored;
    Cadence::prune({announcement("a", QStringLiteral("r9")), announcement("a", QStringLiteral("r1"))}, records);
    EXPECT_TRUE(records.isEmpty()) << "the first occurrence decides";

    records = stored;
    Cadence::prune({}, records);
    EXPECT_TRUE(records.isEmpty());
}

TEST(AnnouncementCadence, EligibleKeepsTheOrderAndCountsThisVisit)
{
    Announcement a = announcement("a");
    a.maxImpressions = 1;
    Announcement b = announcement("b");
    const Cadence::Records records{{"a", {std::nullopt, 1, std::nullopt}}};
    // a has used up its cap of 1, so it shows only when its revision is among those counted in
    // this visit, the last argument. b comes first because the input has it first; nothing is
    // sorted by id.
    EXPECT_EQ(Cadence::eligible({b, a}, records, T, {}), std::vector<Announcement>{b});
    EXPECT_EQ(Cadence::eligible({b, a}, records, T, {AnnouncementRevision::of(a)}), (std::vector<Announcement>{b, a}));
}

TEST(AnnouncementCadence, StoredFormRoundTripsAndBadBytesLoadAsNothing)
{
    auto defaults = UserDefaults::inMemory();
    EXPECT_TRUE(Cadence::load(*defaults).isEmpty());
    // These values are ones a format could lose: the largest 64-bit count, which a double cannot
    // hold exactly, a half second, and absent optionals beside a zero count.
    const Cadence::Records records{
        {"a", {QStringLiteral("r1"), int64Max, SecondsDate::fromReferenceSeconds(1234.5)}},
        {"b", {std::nullopt, 0, std::nullopt}},
    };
    Cadence::save(*defaults, records);
    EXPECT_EQ(Cadence::load(*defaults), records);
    EXPECT_EQ(Cadence::encode({{"b", {std::nullopt, 2, std::nullopt}}}), QByteArray(R"({"b":{"impressions":2}})"));

    // Impressions have to be present and a whole number, and the optional members need the right
    // type when present. The bytes go under the storage key directly, bypassing save().
    for (const char* bad : {"", "not json", "[]", R"({"a": {}})", R"({"a": {"impressions": "1"}})",
                            R"({"a": {"impressions": 1, "dismissedAt": "x"}})", R"({"a": {"impressions": 1.5}})", R"({"a": 1})",
                            R"({"a": {"impressions": 1, "updatedAt": 2}})"}) {
        SCOPED_TRACE(bad);
        defaults->setValue(QString::fromLatin1(Cadence::storageKey), QByteArray(bad));
        EXPECT_TRUE(Cadence::load(*defaults).isEmpty());
    }
    EXPECT_EQ(Cadence::decode(R"({"a": {"impressions": 1, "other": true}})")->value("a").impressions, 1)
        << "unknown members are ignored";
}
