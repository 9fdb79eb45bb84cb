/*
 * Checks how a snapshot is built from one or two ledger documents and when the review gate lets a
 * prompt through. The snapshot tests fill documents by hand or through addProtectedTime, build at
 * noon in Berlin, and compare totals, bucket width and the baseline that takes what no bucket
 * shows. The gate tests share stored bytes and a movable clock held by the fixture. A gate built
 * later therefore starts from what an earlier one wrote, as after a relaunch.
 */
#include "services/metrics/analytics_snapshot.h"
#include "services/util/review_gate.h"
#include "shared/halvo_log.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

namespace Key = AnalyticsLedger::Key;
const QTimeZone berlin("Europe/Berlin");

// Reads the text as Berlin wall time. Parsing gives a value in the machine's own zone, so just its
// date and time parts are kept and placed in Berlin: 2024-05-31T12:00:00 becomes 10:00 UTC on any
// machine.
double at(const char* local)
{
    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate);
    return static_cast<double>(QDateTime(dt.date(), dt.time(), berlin).toSecsSinceEpoch());
}

TEST(AnalyticsSnapshot, TotalsAndTheEmptyValue)
{
    const double now = at("2024-05-31T12:00:00");
    AnalyticsDocument app(QUuid::createUuid(), 100);
    // The two failure keys add up to failed = 3, so a reason the code has no constant for still
    // counts. The three connectSuccesses do not show in succeeded, which stays 0 without a tunnel
    // document.
    app.counters = {{Key::connectSuccesses, 3}, {QStringLiteral("connectFailure.unknownReason"), 2}, {Key::connectFailureOther, 1}};
    const auto own = AnalyticsSnapshot::build(app, std::nullopt, now, berlin);
    EXPECT_EQ(own.protectedSeconds, 0);
    EXPECT_EQ(own.succeeded, 0);
    EXPECT_FALSE(own.trafficBytes);
    EXPECT_EQ(own.failed, 3);
    EXPECT_EQ(own.days.size(), 90u);
    EXPECT_TRUE(own.buckets.empty());
    EXPECT_EQ(own.bucketWidth, 300);
    EXPECT_EQ(own.baseline.red, 3);

    AnalyticsDocument tunnel(QUuid::createUuid(), 50);
    // A recorded zero differs from a missing key: trafficBytes was empty above and is 0 here.
    // since takes the earlier of the two documents, 50 rather than 100.
    tunnel.counters = {{Key::trafficBytes, 0}, {Key::tunnelStarts, 4}};
    const auto both = AnalyticsSnapshot::build(app, tunnel, now, berlin);
    EXPECT_EQ(both.trafficBytes, 0);
    EXPECT_EQ(both.baseline.trafficBytes, 0);
    EXPECT_EQ(both.sessions(), 7);
    EXPECT_EQ(both.since, QDateTime::fromSecsSinceEpoch(50, QTimeZone::utc()));

    EXPECT_TRUE(AnalyticsSnapshot::empty().days.empty());
    EXPECT_EQ(AnalyticsSnapshot::empty().since.date(), QDate(1, 1, 1));
}

TEST(AnalyticsSnapshot, ChoosesTheFinestSeriesThatHoldsEverything)
{
    const double now = at("2024-05-31T12:00:00");
    AnalyticsDocument recent(QUuid::createUuid(), 0);
    // Ten minutes ending at 11:59 start at 11:49 and so touch the five-minute slots of 11:45,
    // 11:50 and 11:55.
    recent.addProtectedTime(600, std::nullopt, now - 60, berlin);
    const auto inSlots = AnalyticsSnapshot::build(recent, std::nullopt, now, berlin);
    EXPECT_EQ(inSlots.bucketWidth, 300);
    EXPECT_EQ(inSlots.buckets.size(), 3u);

    AnalyticsDocument hours(QUuid::createUuid(), 0);
    // The hours 8, 10 and 11 get a bucket each. The empty hour 9 between them gets none, or the
    // count would be 4.
    for (const char* end : {"2024-05-31T08:30:00", "2024-05-31T10:30:00", "2024-05-31T11:30:00"})
        hours.addProtectedTime(60, std::nullopt, at(end), berlin);
    const auto inHours = AnalyticsSnapshot::build(hours, std::nullopt, now, berlin);
    EXPECT_EQ(inHours.bucketWidth, 3600);
    EXPECT_EQ(inHours.buckets.size(), 3u);

    AnalyticsDocument days(QUuid::createUuid(), 0);
    // One minute on each of 30 days: 26 days get a bucket and the other four are summed in the
    // baseline, 4 * 60 = 240 seconds, so no time is lost.
    for (int d = 0; d < 30; ++d)
        days.addProtectedTime(60, std::nullopt, now - d * 86400.0 - 3600, berlin);
    const auto inDays = AnalyticsSnapshot::build(days, std::nullopt, now, berlin);
    EXPECT_EQ(inDays.bucketWidth, 86400);
    EXPECT_EQ(inDays.buckets.size(), 26u);
    EXPECT_EQ(inDays.baseline.protectedSeconds, 4 * 60);

    AnalyticsDocument old(QUuid::createUuid(), 0);
    // A total without any time series cannot be placed on the chart, so all of it goes to the
    // baseline.
    old.counters[Key::protectedSeconds] = 99;
    const auto before = AnalyticsSnapshot::build(old, std::nullopt, now, berlin);
    EXPECT_TRUE(before.buckets.empty());
    EXPECT_EQ(before.baseline.protectedSeconds, 99);
}

// The callbacks given to a gate point back into this fixture, so moving now or replacing stored
// also affects gates that already exist.
struct GateFixture : ::testing::Test {
    std::optional<QByteArray> stored;
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
    ReviewGateStore store(std::optional<QString> build = QStringLiteral("412"), bool met = false)
    {
        return ReviewGateStore([this] { return stored; }, [this](const QByteArray& b) { stored = b; }, [this] { return now; },
                               std::move(build), QTimeZone::utc(), met);
    }
    static QCoro::Task<bool> answer(bool value) { co_return value; }
};

TEST_F(GateFixture, RulesInOrder)
{
    auto gate = store();
    // Three connects are enough by number but fall on one day, so the day rule refuses.
    for (int i = 0; i < 3; ++i)
        gate.recordConnect();
    EXPECT_EQ(ReviewGateRules::evaluate(gate.currentRecord(), QStringLiteral("412"), now), ReviewGateRefusal::tooFewDays);
    now = now.addDays(1);
    gate.recordConnect();
    EXPECT_TRUE(gate.hasStanding());
    now = now.addDays(1);
    // A third day does not lengthen the list: two distinct days are all the rule needs.
    gate.recordConnect();
    EXPECT_EQ(gate.currentRecord().connectDays.size(), 2);

    ReviewGateRecord twoDays;
    // The reverse case, two days but one connect short of three. The same record then shows that
    // sign-in is checked before the home state, and both before the history.
    twoDays.connectSuccesses = 2;
    twoDays.connectDays = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(ReviewGateRules::evaluate(twoDays, std::nullopt, now), ReviewGateRefusal::tooFewConnects);
    EXPECT_EQ(ReviewGateRules::evaluate({false, false}, twoDays, std::nullopt, now), ReviewGateRefusal::notSignedIn);
    EXPECT_EQ(ReviewGateRules::evaluate({true, false}, twoDays, std::nullopt, now), ReviewGateRefusal::homeNotClear);

    gate.recordConnectFailure();
    // A failure blocks for a full day: 86399 seconds later it still does, at 86400 it no longer
    // does.
    now = now.addSecs(86399);
    EXPECT_FALSE(gate.hasStanding());
    now = now.addSecs(1);
    EXPECT_TRUE(gate.hasStanding());
}

TEST_F(GateFixture, AskingRecordsTheBuildAndCoolsDown)
{
    stored = QByteArray(R"({"connectSuccesses":3,"connectDays":["2024-04-01","2024-04-02"]})");
    LogCapture capture;
    // The prompt could not be shown, so no ask is recorded and the next call may try again at
    // once.
    EXPECT_FALSE(test::run(store().askIfReady({true, true}, [] { return answer(false); })));
    EXPECT_FALSE(ReviewGateRecord::decode(*stored)->lastAskAt);
    EXPECT_TRUE(test::run(store().askIfReady({true, true}, [] { return answer(true); })));
    EXPECT_EQ(ReviewGateRecord::decode(*stored)->lastAskBuild, QStringLiteral("412"));
    EXPECT_FALSE(test::run(store().askIfReady({true, true}, [] { return answer(true); })));
    // A new build passes the per-build rule but still meets the cool-down, which ends after
    // 1209600 seconds, 14 days. A missing build number does not block and is logged as "?".
    EXPECT_FALSE(test::run(store(QStringLiteral("413")).askIfReady({true, true}, [] { return answer(true); })));
    now = now.addSecs(1209600);
    EXPECT_TRUE(test::run(store(std::nullopt).askIfReady({true, true}, [] { return answer(true); })));
    EXPECT_EQ(capture.messages(QStringLiteral("review")),
              (QStringList{QStringLiteral("review: not asked — no foreground-active scene"),
                           QStringLiteral("review: system prompt requested (build 412)"),
                           QStringLiteral("review: not asked — alreadyAskedThisBuild"),
                           QStringLiteral("review: not asked — askedTooRecently"),
                           QStringLiteral("review: system prompt requested (build ?)")}));

    // Bytes that do not decode count as an empty record, so counting restarts at 1.
    stored = QByteArray("garbage");
    auto gate = store();
    gate.recordConnect();
    EXPECT_EQ(gate.currentRecord().connectSuccesses, 1);
    stored.reset();
    // With met set, standing needs no history, and asking for it writes nothing.
    EXPECT_TRUE(store(std::nullopt, true).hasStanding());
    EXPECT_FALSE(stored);

    bool ran = false;
    EXPECT_FALSE(test::run(ReviewGateClient::inert().askIfReady({true, true}, [&ran] {
        ran = true;
        return answer(true);
    })));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace halvo
