/*
 * Drives ping measurements, first over real loopback sockets and then mostly with a scripted
 * connector and a virtual clock, and checks how nodes are labelled. A measurement opens three
 * connections at once and gives the mean time of those that became ready, or nothing if none did.
 * `start` launches it and returns a shared result, which the tests read after moving the clock,
 * settling attempts and draining events. The label cases need neither clock nor sockets.
 */
#include "services/nodes/node_display.h"
#include "services/nodes/ping_client.h"
#include "support/test_support.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using namespace std::chrono_literals;
using Outcome = TcpConnector::Outcome;

namespace {

// `done` is separate because an empty `value` is also a proper result: it means that no sample
// succeeded.
struct Measurement {
    bool done = false;
    std::optional<Clock::Duration> value;
};

std::shared_ptr<Measurement> start(const PingClient& ping, const QString& host, std::stop_token token = {})
{
    auto m = std::make_shared<Measurement>();
    // Everything the coroutine needs is passed by value, so its frame owns it after the lambda is
    // gone. The returned task is dropped while the coroutine runs on; the shared pointer keeps the
    // result alive for both sides.
    [](PingClient p, QString h, std::stop_token t, std::shared_ptr<Measurement> out) -> QCoro::Task<void> {
        out->value = co_await p.measure(h, t);
        out->done = true;
    }(ping, host, std::move(token), m);
    return m;
}

std::optional<Clock::Duration> measureLive(quint16 port)
{
    TestClock clock; // the deadline never runs out: the socket decides
    auto m = start(PingClient::make(TcpConnector::liveValue(), clock.clock(), port), QStringLiteral("127.0.0.1"));
    while (!m->done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    test::drainEvents();
    return m->value;
}

} // namespace

TEST(PingClient, RealLoopbackSocketsAListenerAnswersAClosedPortDoesNot)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(measureLive(listener.serverPort()).has_value());

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(measureLive(port), std::nullopt);
    EXPECT_EQ(measureLive(0), std::nullopt) << "nothing listens on port 0";
}

TEST(PingClient, TheMeanOfTheSamplesThatSucceeded)
{
    // Failed samples are left out of the mean and do not count as zero: with 20 ms and 31 ms ready
    // and the third failed, the result is 51 / 2 = 25.5 ms.
    const struct {
        const char* name;
        // Per sample: the time it settles after the start, and whether it becomes ready.
        std::array<std::pair<Clock::Duration, bool>, 3> samples;
        std::optional<Clock::Duration> mean;
    } cases[] = {
        {"all ready", {{{30ms, true}, {40ms, true}, {50ms, true}}}, 40ms},
        {"one failed", {{{20ms, true}, {31ms, true}, {35ms, false}}}, 25500us},
        {"all failed", {{{1ms, false}, {2ms, false}, {3ms, false}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        TestTcpConnector tcp;
        auto m = start(PingClient::make(tcp.connector(), clock.clock()), QStringLiteral("192.0.2.7"));
        ASSERT_EQ(tcp.attempts(), 3) << "three samples at once";
        EXPECT_EQ(tcp.attempt(0).host, QStringLiteral("192.0.2.7"));
        EXPECT_EQ(tcp.attempt(0).port, 443);
        Clock::Duration elapsed{0};
        for (int i = 0; i < 3; ++i) {
            // The table gives times from the start, so the clock moves by the difference: 30, 10
            // and 10 ms in the first row.
            clock.advance(c.samples[size_t(i)].first - elapsed);
            elapsed = c.samples[size_t(i)].first;
            tcp.settle(i, c.samples[size_t(i)].second ? Outcome::ready : Outcome::failed);
            test::drainEvents();
        }
        ASSERT_TRUE(m->done);
        EXPECT_EQ(m->value, c.mean);
        EXPECT_EQ(tcp.open(), 0) << "every connection ends once its sample has its outcome";
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

TEST(PingClient, TheDeadlineEndsEachSampleAtTwoSecondsAndALaterReadyIsIgnored)
{
    TestClock clock;
    TestTcpConnector tcp;
    auto m = start(PingClient::make(tcp.connector(), clock.clock()), QStringLiteral("192.0.2.7"));
    clock.advance(1999ms);
    test::drainEvents();
    EXPECT_FALSE(m->done);
    // No drain follows before the clock moves on, yet the result is 1999 ms: a sample's time is
    // that of its settling. The other two end at 2000 ms and are left out of the mean.
    tcp.settle(0, Outcome::ready); // within the deadline
    clock.advance(1ms);
    test::drainEvents();
    ASSERT_TRUE(m->done) << "not later than the deadline";
    EXPECT_EQ(m->value, 1999ms);
    EXPECT_TRUE(tcp.attempt(1).cancelled);
    tcp.settle(1, Outcome::ready);
    test::drainEvents();
    EXPECT_EQ(m->value, 1999ms) << "a ready after the deadline counts for nothing";
}

TEST(PingClient, CancellationEndsEverySampleAtOnce)
{
    TestClock clock;
    TestTcpConnector tcp;
    std::stop_source stop;
    auto m = start(PingClient::make(tcp.connector(), clock.clock()), QStringLiteral("192.0.2.7"), stop.get_token());
    clock.advance(10ms);
    tcp.settle(2, Outcome::ready);
    // Sample 2 has settled but no events have been drained since, so this checks that a stop does
    // not discard an outcome already there. The other two samples end without one.
    stop.request_stop();
    test::drainEvents();
    ASSERT_TRUE(m->done);
    EXPECT_EQ(m->value, 10ms) << "a sample that was already ready still counts";
    EXPECT_EQ(tcp.open(), 0);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(PingClient, AHostThatIsNoAddressGivesNoSampleByTheDeadline)
{
    for (const char* host : {"", "not an address", "999.1.1.1", "no-such-node.invalid"}) {
        SCOPED_TRACE(host);
        TestClock clock;
        // The connector is the live one but the deadline is virtual, so the test need not wait two
        // real seconds. A host may fail at once or stay unanswered; both must give an empty value.
        auto m = start(PingClient::make(TcpConnector::liveValue(), clock.clock()), QString::fromUtf8(host));
        test::drainEvents();
        clock.advance(PingClient::deadline);
        test::drainEvents();
        ASSERT_TRUE(m->done) << "never later than the deadline";
        EXPECT_EQ(m->value, std::nullopt);
    }
}

namespace {

Node node(qint64 id, const QString& country)
{
    Node n;
    n.id = id;
    n.country = country;
    return n;
}

} // namespace

TEST(NodeDisplay, Labels)
{
    const QString composed = QStringLiteral("C\u00f4te d'Ivoire");
    const QString decomposed = QStringLiteral("Co\u0302te d'Ivoire");
    // Numbers follow the ids, not the list order, and appear only if a country occurs more than
    // once. In the last row Italy has two entries, ids 5 and 6, so 6 becomes `Italy 2` although 5
    // already has the label `Spain`. In the accent row node 1 is given the decomposed form but
    // gets a composed label.
    const struct {
        const char* name;
        QList<Node> nodes;
        QHash<qint64, QString> labels;
    } cases[] = {
        {"empty", {}, {}},
        {"numbered by id within a country",
         {node(7, "France"), node(3, "France"), node(5, "Spain")},
         {{3, "France 1"}, {7, "France 2"}, {5, "Spain"}}},
        {"three of one country",
         {node(12, "Germany"), node(4, "Germany"), node(7, "Germany")},
         {{4, "Germany 1"}, {7, "Germany 2"}, {12, "Germany 3"}}},
        {"a country down to one node", {node(7, "France"), node(5, "Spain")}, {{7, "France"}, {5, "Spain"}}},
        {"composed and decomposed accents are one country",
         {node(2, composed), node(1, decomposed)},
         {{1, composed + " 1"}, {2, composed + " 2"}}},
        {"case counts", {node(1, "germany"), node(2, "Germany")}, {{1, "germany"}, {2, "Germany"}}},
        {"an empty country is a country", {node(1, ""), node(2, "")}, {{1, " 1"}, {2, " 2"}}},
        {"an id listed twice keeps its first label",
         {node(5, "Spain"), node(5, "Italy"), node(6, "Italy")},
         {{5, "Spain"}, {6, "Italy 2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NodeDisplay::labels(c.nodes), c.labels);
    }
}
