/*
 * Runs the network probes against hand-built address lists, loopback sockets and a fake HTTPS
 * service, and compares the stages they return. Time comes from a TestClock that moves only when a
 * test advances it, so a 5 s deadline is reached without waiting and a finished probe reports 0
 * ms. Tests that need the service use the fixture, which also checks after each of them that no
 * deadline is left pending. Sockets and the event loop are real, so some tests must process events
 * before they move the clock.
 */
#include "services/diagnostics/network_probes.h"
#include "services/networking/run_task.h"
#include "support/fake_service_test.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <condition_variable>
#include <mutex>

using namespace halvo;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;

namespace {

// Builds the expected stage; an empty elapsed means that the probe ended before it had anything to
// time.
ProbeStage failed(const char* name, const QString& detail, std::optional<std::int64_t> elapsed)
{
    return {QString::fromLatin1(name), ProbeStatus::failed(detail), elapsed};
}

// getaddrinfo's list, built by hand.
class AddressList {
public:
    void add4(const char* text)
    {
        auto& a = v4_.emplace_back();
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        push(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void add6(const char* text)
    {
        auto& a = v6_.emplace_back();
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        push(AF_INET6, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A family that is neither IPv4 nor IPv6, which the probe must leave out of its count.
    void addUnix()
    {
        auto& a = unix_.emplace_back();
        a.sun_family = AF_UNIX;
        push(AF_UNIX, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Links are set here and not in push(), because a growing entries_ moves its nodes and would
    // leave earlier links dangling. For the same reason, call this again after adding more
    // addresses.
    const addrinfo* list()
    {
        // Written as i + 1 < size() because size() - 1 would wrap around on an empty list. The
        // last node keeps the null ai_next from push(), which ends the list.
        for (std::size_t i = 0; i + 1 < entries_.size(); ++i)
            entries_[i].ai_next = &entries_[i + 1];
        return entries_.empty() ? nullptr : &entries_.front();
    }

private:
    void push(int family, sockaddr* address, socklen_t length)
    {
        addrinfo entry{};
        entry.ai_family = family;
        entry.ai_socktype = SOCK_STREAM;
        entry.ai_addr = address;
        entry.ai_addrlen = length;
        entries_.push_back(entry);
    }
    // Reserved up front: entries point into these.
    std::vector<sockaddr_in> v4_ = reserved<sockaddr_in>();
    std::vector<sockaddr_in6> v6_ = reserved<sockaddr_in6>();
    std::vector<sockaddr_un> unix_ = reserved<sockaddr_un>();
    std::vector<addrinfo> entries_;
    // The vector is returned in place or moved, so the reserved storage goes with it; a copy would
    // not have to keep the capacity.
    template<class T>
    static std::vector<T> reserved()
    {
        std::vector<T> v;
        v.reserve(16);
        return v;
    }
};

class NetworkProbesTest : public test::FakeServiceTest {
protected:
    void TearDown() override
    {
        // Events still queued are handled before the count, so a sleeper that is released through
        // the event loop is not reported as left over.
        test::drainEvents();
        EXPECT_EQ(clock_.pendingSleepers(), 0) << "no deadline outlives its probe";
    }

    // Gives two stages, the pin check at index 0 and the HTTP exchange at index 1. Empty pins mean
    // a build without pinning; empty anchors leave the fake service's chain untrusted. The version
    // string is expected back in the x-app-version header.
    std::vector<ProbeStage> https(QSet<QString> pins, QList<QSslCertificate> anchors, const QUrl& base)
    {
        return test::run(
            NetworkProbes::probeHTTPS(base, {std::move(pins), std::move(anchors), QStringLiteral("1.2.3")}, clock_.clock()));
    }

    TestClock clock_;
};


} // namespace

TEST(NetworkProbes, ResolverListsAreCountedAndTheFirstFourAddressesKept)
{
    AddressList six;
    for (const char* a : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
        six.add4(a);
    for (const char* a : {"2001:db8::1", "2001:db8::2", "2001:db8::3"})
        six.add6(a);
    // All six addresses are counted, but only four are printed, in list order: the three IPv4 ones
    // and the first IPv6 one.
    const auto outcome = NetworkProbes::outcomeFromList(six.list());
    EXPECT_EQ(
        NetworkProbes::dnsStage(outcome, 12),
        (ProbeStage{QStringLiteral("DNS"),
                    ProbeStatus::ok(QStringLiteral("6 address(es), A + AAAA: 192.0.2.1, 192.0.2.2, 192.0.2.3, 2001:db8::1")), 12}));

    // The list has nodes but no usable address, which must fail the stage rather than report zero
    // addresses as ok.
    AddressList none;
    none.addUnix();
    none.addUnix();
    EXPECT_EQ(NetworkProbes::dnsStage(NetworkProbes::outcomeFromList(none.list()), 3),
              failed("DNS", QStringLiteral("resolved to no addresses"), 3));

    AddressList nat64;
    // 64:ff9b::/96 is the well-known NAT64 prefix, and the low 32 bits c000:207 stand for
    // 192.0.2.7. The upper-case input also shows that the address is printed from its bytes, not
    // from the text given.
    nat64.add6("64:FF9B::C000:207");
    const auto stage = NetworkProbes::dnsStage(NetworkProbes::outcomeFromList(nat64.list()), 4);
    EXPECT_EQ(stage.status.detail.toStdString(), "1 address(es), AAAA only, well-known NAT64 prefix: 64:ff9b::c000:207");

    // With an error set, its text becomes the detail unchanged.
    NetworkProbes::ResolverOutcome error;
    error.error = QStringLiteral("Name or service not known");
    EXPECT_EQ(NetworkProbes::dnsStage(error, 7), failed("DNS", QStringLiteral("Name or service not known"), 7));
}

TEST(NetworkProbes, AStuckResolverEndsAtItsDeadlineAndItsLateAnswerChangesNothing)
{
    TestClock clock;
    // Shared with the resolver's thread, which outlives the probe.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };
    // Held by shared pointer and captured by value, because the resolver's thread may still use
    // the mutex after this test has returned.
    auto gate = std::make_shared<Gate>();
    NetworkProbes::Resolver stuck = [gate](const QString&) {
        std::unique_lock lock(gate->mutex);
        // The predicate covers both orders: a release that came before the wait is seen at once,
        // and a spurious wakeup goes back to waiting.
        gate->released.wait(lock, [&] { return gate->release; });
        NetworkProbes::ResolverOutcome outcome;
        outcome.ipv4 = 1;
        outcome.addresses = {QStringLiteral("192.0.2.9")};
        return outcome;
    };
    test::Running<ProbeStage> probe(NetworkProbes::probeDNS(QStringLiteral("api.example"), stuck, clock.clock()));
    // One millisecond short of the deadline the probe must still be open; the next one ends it at
    // exactly 5000 ms.
    clock.advance(4999ms);
    test::drainEvents();
    EXPECT_FALSE(probe.done());
    clock.advance(1ms);
    EXPECT_EQ(probe.get(), failed("DNS", QStringLiteral("no answer within 5 s"), 5000));
    {
        // The flag is set under the mutex, so the waiting thread cannot check it, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(gate->mutex);
        gate->release = true;
    }
    gate->released.notify_all();
    test::drainEvents();
    // Checked by hand, since this test does not use the fixture and its TearDown().
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

// A numeric address needs no name server, and it must appear exactly once, although getaddrinfo
// can list an address once per socket type. The .invalid domain is reserved and never resolves, so
// the error case does not depend on the network.
TEST(NetworkProbes, TheSystemResolverAnswersForTheLoopback)
{
    const auto outcome = NetworkProbes::systemResolve(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.addresses, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_TRUE(NetworkProbes::systemResolve(QStringLiteral("no-such-host.invalid")).error.has_value());
}

TEST_F(NetworkProbesTest, ConnectionProbesOverRealSockets)
{
    const QString host = QStringLiteral("127.0.0.1");
    const int port = service().url().port();
    const auto tls = test::run(NetworkProbes::probeConnection(QStringLiteral("TLS"), host, port, NetworkProbes::Transport::tls,
                                                              QStringLiteral("handshake completed"), clock_.clock(),
                                                              service().trustAnchors()));
    EXPECT_EQ(tls.status, ProbeStatus::ok(QStringLiteral("handshake completed")));
    EXPECT_EQ(tls.elapsedMS, 0) << "virtual time did not move";

    // Same server and port, but no trust anchors are passed, so the handshake must fail on the
    // certificate chain.
    const auto untrusted = test::run(NetworkProbes::probeConnection(
        QStringLiteral("TLS"), host, port, NetworkProbes::Transport::tls, QStringLiteral("ok"), clock_.clock()));
    EXPECT_EQ(untrusted.status.kind, ProbeStatus::Case::failed);

    // Listening and closing again yields a port that was free a moment ago, so connecting to it
    // should be refused. The port is read before close(), since serverPort() returns 0 once the
    // server stops listening.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int closedPort = closed.serverPort();
    closed.close();
    const auto refused = test::run(NetworkProbes::probeConnection(
        QStringLiteral("TCP :1"), host, closedPort, NetworkProbes::Transport::tcp, QStringLiteral("connected"), clock_.clock()));
    EXPECT_EQ(refused.status.kind, ProbeStatus::Case::failed);
    // The wording depends on the system, so the text is only required to be there.
    EXPECT_FALSE(refused.status.detail.isEmpty());

    // 70000 is above 65535 and must be rejected before any connection; cut to 16 bits it would
    // become port 4464. No time is reported because nothing was tried.
    EXPECT_EQ(test::run(NetworkProbes::probeConnection(QStringLiteral("TCP :70000"), host, 70000, NetworkProbes::Transport::tcp,
                                                       QStringLiteral("connected"), clock_.clock())),
              failed("TCP :70000", QStringLiteral("invalid port"), std::nullopt));
}

TEST_F(NetworkProbesTest, AListenerThatNeverAnswersTheHandshakeHitsTheDeadline)
{
    QTcpServer silent; // accepts, never speaks TLS
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    test::Running<ProbeStage> probe(NetworkProbes::probeConnection(QStringLiteral("TLS"), QStringLiteral("127.0.0.1"),
                                                                   silent.serverPort(), NetworkProbes::Transport::tls,
                                                                   QStringLiteral("ok"), clock_.clock()));
    // The probe and the listener share this thread's event loop, so events must run for the
    // connection to arrive. Only then does the clock jump, which makes the unanswered handshake,
    // not the TCP connect, the thing that runs out of time.
    while (!silent.hasPendingConnections())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    clock_.advance(5s);
    EXPECT_EQ(probe.get(), failed("TLS", QStringLiteral("no answer within 5 s"), 5000));
}

TEST_F(NetworkProbesTest, HTTPSProbeOutcomes)
{
    // The body is 11 characters long, which is the byte count expected in the HTTP stage.
    service().route("GET", QStringLiteral("/api/v1/health/probe"), {FakeAnswer::json(200, R"({"ok":true})")});
    const QSet<QString> pinned{service().rootPin()};
    auto stages = https(pinned, service().trustAnchors(), service().url());
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0], (ProbeStage{QStringLiteral("SPKI pin"), ProbeStatus::ok(QStringLiteral("pinned CA key found in chain")),
                                     std::nullopt}));
    EXPECT_EQ(stages[1], (ProbeStage{QStringLiteral("HTTP"), ProbeStatus::ok(QStringLiteral("HTTP 200, 11 bytes")), 0}));
    // The probe must identify the app version but carry no credentials, hence the check that
    // authorization is absent.
    const QJsonObject request = service().requests().last().toObject();
    const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(headers.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(headers.value(QStringLiteral("x-app-version")).toString(), QStringLiteral("1.2.3"));
    EXPECT_FALSE(headers.contains(QStringLiteral("authorization")));

    // The stage proves reachability; the code is only shown.
    service().route("GET", QStringLiteral("/api/v1/health/probe"), {FakeAnswer::json(500, "")});
    EXPECT_EQ(https(pinned, service().trustAnchors(), service().url())[1].status,
              ProbeStatus::ok(QStringLiteral("HTTP 500, 0 bytes")));

    // Untrusted chain: neither stage is reached.
    stages = https(pinned, {}, service().url());
    EXPECT_EQ(stages[0].status, ProbeStatus::notReached());
    EXPECT_EQ(stages[1], (ProbeStage{QStringLiteral("HTTP"), ProbeStatus::notReached(), std::nullopt}));

    // Trusted, but no pinned key in the chain.
    FakeService impostor;
    ASSERT_TRUE(impostor.isRunning());
    stages = https(pinned, impostor.trustAnchors(), impostor.url());
    EXPECT_EQ(stages[0].status, ProbeStatus::failed(QStringLiteral("no pinned CA key in chain, rejected (fail closed)")));
    EXPECT_EQ(stages[1].status, ProbeStatus::notReached());
    EXPECT_EQ(impostor.requests().size(), 0);

    // No pins in this build: default trust alone; a failure shows its text and time.
    stages = https({}, impostor.trustAnchors(), impostor.url());
    EXPECT_EQ(stages[0].status, ProbeStatus::skipped(QStringLiteral("not enforced in this build")));
    // Only the kind is compared, since no answer for the probe's path is set up on this service.
    EXPECT_EQ(stages[1].status.kind, ProbeStatus::Case::ok);
    // Without pins the same untrusted chain is reported by the HTTP stage as a failure, whereas
    // with pins both stages above stayed at not reached.
    stages = https({}, {}, service().url());
    EXPECT_EQ(
        stages[1],
        (ProbeStage{QStringLiteral("HTTP"),
                    ProbeStatus::failed(QStringLiteral("A secure connection to the server could not be made. [URLError -1200]")),
                    0}));
}

// The probe is sent once: a connection lost before the answer fails the stage, and Qt does not
// put the request on the wire again on a new connection.
TEST_F(NetworkProbesTest, ADroppedHTTPSProbeIsSentOnceAndFails)
{
    const QString probe = QStringLiteral("/api/v1/health/probe");
    service().route("GET", probe, {FakeAnswer::dropped()});
    const auto stages = https({service().rootPin()}, service().trustAnchors(), service().url());
    ASSERT_EQ(stages.size(), 2u);
    // The handshake is complete before the connection drops, so the pin stage keeps its success
    // and only the HTTP stage fails.
    EXPECT_EQ(stages[0].status, ProbeStatus::ok(QStringLiteral("pinned CA key found in chain")));
    EXPECT_EQ(stages[1], (ProbeStage{QStringLiteral("HTTP"),
                                     ProbeStatus::failed(QStringLiteral("The network connection was lost. [URLError -1005]")), 0}));
    // Counted by target, so that only sends of the probe itself matter. A silent resend would
    // raise this to 2 even if the stage still failed.
    int sends = 0;
    for (const auto& request : service().requests())
        sends += request.toObject().value(QStringLiteral("target")).toString() == probe ? 1 : 0;
    EXPECT_EQ(sends, 1);
}
