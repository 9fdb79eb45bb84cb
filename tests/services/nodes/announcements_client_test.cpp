// The announcements client against the local stand-in over real TLS.
#include "services/networking/pinned_session.h"
#include "services/nodes/announcements_client.h"
#include "support/fake_service_test.h"
#include "support/test_support.h"
#include "../networking/run_task.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace halvo {
namespace {

using test::FakeAnswer;
using test::FakeService;

const QString path = QStringLiteral("/api/v1/announcements");
const QByteArray oneItem = R"({"announcements": [{"id": "a", "type": "info", "source": "inline"}], "total": 7})";

// `fetch()` fills exactly one of the two: `snapshot` on a return, `error` on an
// `AnnouncementsError`. Comparing `error` with a case therefore also fails after an unexpected
// success, as the optional is then empty.
struct Outcome {
    std::optional<AnnouncementsSnapshot> snapshot;
    std::optional<AnnouncementsErrorCase> error;
};

class AnnouncementsClientTest : public test::FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so without this
        // check the lines below would go on to use a service that may not have started.
        if (HasFatalFailure())
            return;
        PinnedSession::Configuration c;
        c.pinnedKeyHashes = {service_->leafPin()};
        c.extraTrustAnchors = service_->trustAnchors();
        c.appVersion = QStringLiteral("1.0.0");
        c.clock = sessionClock_.clock();
        session_ = std::make_unique<PinnedSession>(std::move(c));
    }
    void TearDown() override
    {
        session_.reset();
        test::drainEvents();
    }

    // The client holds a plain pointer to `session_`, so it must not be used after `TearDown`. The
    // constant date and the seeded random source keep real time and chance out of the results.
    AnnouncementsClient client(const QUrl& base)
    {
        return AnnouncementsClient::live({base, session_.get(), retryClock_.clock(),
                                          Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)), Random::seeded(3)});
    }

    // Runs a fetch to its end, moving the retry waits along in virtual time.
    Outcome fetch(std::optional<QString> version = QStringLiteral("1.0.0"), std::optional<QUrl> base = std::nullopt)
    {
        test::Running<AnnouncementsSnapshot> running(client(base.value_or(service_->url())).fetch(std::move(version), {}));
        // A retry wait ends only when `retryClock_` is run, while network answers arrive through
        // the event loop. The sleepers are checked first because `WaitForMoreEvents` blocks: with
        // a retry pending and no socket activity, nothing would wake the loop.
        while (!running.done()) {
            if (retryClock_.pendingSleepers() > 0)
                retryClock_.run();
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        Outcome o;
        try {
            o.snapshot = running.get();
        } catch (const AnnouncementsError& e) {
            o.error = e.kind();
        }
        return o;
    }

    QJsonObject lastRequest() { return service_->requests().last().toObject(); }

    TestClock sessionClock_;
    TestClock retryClock_;
    std::unique_ptr<PinnedSession> session_;
};


// The optional decides whether the query is sent, not the text: an absent version gives the bare
// path, while an empty one still gives `?app_version=` with nothing after it.
TEST_F(AnnouncementsClientTest, TheRequestCarriesTheVersionOnlyWhenGivenAndNoCredentials)
{
    service_->route("GET", path, {FakeAnswer::json(200, oneItem)});
    const struct {
        std::optional<QString> version;
        const char* target;
    } cases[] = {
        {std::nullopt, "/api/v1/announcements"},
        {QStringLiteral(""), "/api/v1/announcements?app_version="},
        {QStringLiteral("1.2.3"), "/api/v1/announcements?app_version=1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Outcome o = fetch(c.version);
        ASSERT_TRUE(o.snapshot);
        ASSERT_EQ(o.snapshot->announcements.size(), 1u) << "total is ignored";
        const QJsonObject request = lastRequest();
        EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        EXPECT_EQ(request.value(QStringLiteral("target")).toString(), QString::fromUtf8(c.target));
        const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
        EXPECT_EQ(headers.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
        EXPECT_FALSE(headers.contains(QStringLiteral("authorization")));
    }
}

// The value matters as well as the name: `edge` and `1` both mark the snapshot, while an empty
// value counts like an absent header.
TEST_F(AnnouncementsClientTest, TheFallbackHeaderInAnyCaseMarksTheSnapshot)
{
    const struct {
        const char* name;
        const char* value;
        bool fallback;
    } cases[] = {
        {"X-HALVO-Announcements", "edge", true},
        {"x-halvo-announcements", "1", true},
        {"x-halvo-announcements", "", false},
        {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "absent");
        FakeAnswer answer = FakeAnswer::json(200, oneItem);
        if (c.name)
            answer.header(c.name, c.value);
        service_->route("GET", path, {answer});
        const Outcome o = fetch();
        ASSERT_TRUE(o.snapshot);
        EXPECT_EQ(o.snapshot->isEdgeFallback, c.fallback);
    }
}

TEST_F(AnnouncementsClientTest, ServerErrorsAreRetriedThreeTimesInAll)
{
    // The one scripted answer serves all three attempts, the first try and two retries, and only
    // then does the 503 come out as `transport`.
    service_->route("GET", path, {FakeAnswer::json(503, "{}")});
    EXPECT_EQ(fetch().error, AnnouncementsErrorCase::transport);
    EXPECT_EQ(service_->requests().size(), 3);

    // Clears the recorded requests too; otherwise the count below would be 3 + 2 = 5.
    service_->reset();
    service_->route("GET", path, {FakeAnswer::json(500, "{}"), FakeAnswer::json(200, oneItem)});
    EXPECT_TRUE(fetch().snapshot);
    EXPECT_EQ(service_->requests().size(), 2);
}

TEST_F(AnnouncementsClientTest, FailuresAreClassified)
{
    // `requests` is 1 in each row, which shows that none of these failures is retried. A 204 has a
    // success status, so it fails as `decode` on its empty body, while the 404 is `transport`
    // although its body is valid. The cap row is one byte above 4 MiB, 4194305 bytes.
    const struct {
        const char* name;
        FakeAnswer answer;
        AnnouncementsErrorCase error;
        int requests;
    } cases[] = {
        {"404", FakeAnswer::json(404, oneItem), AnnouncementsErrorCase::transport, 1},
        {"304", FakeAnswer::json(304, ""), AnnouncementsErrorCase::transport, 1},
        {"bad body", FakeAnswer::json(200, R"({"items": []})"), AnnouncementsErrorCase::decode, 1},
        {"204", FakeAnswer::json(204, ""), AnnouncementsErrorCase::decode, 1},
        {"over the cap", FakeAnswer::ofSize(4 * 1024 * 1024 + 1), AnnouncementsErrorCase::transport, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->reset();
        service_->route("GET", path, {c.answer});
        EXPECT_EQ(fetch().error, c.error);
        EXPECT_EQ(service_->requests().size(), c.requests);
    }
}

TEST_F(AnnouncementsClientTest, ARefusedConnectionIsUnreachable)
{
    // Listening first lets the system pick a free port; once closed, that port refuses
    // connections, so no fixed port number is needed.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(fetch(std::nullopt, QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port))).error,
              AnnouncementsErrorCase::unreachable);
}

TEST_F(AnnouncementsClientTest, CancellationIsATransportFailure)
{
    service_->route("GET", path, {FakeAnswer::stalled()});
    std::stop_source stop;
    test::Running<AnnouncementsSnapshot> running(client(service_->url()).fetch(std::nullopt, stop.get_token()));
    // Waits until the request has reached the service, so the stop hits a fetch in flight and not
    // one that is yet to send.
    ASSERT_TRUE(service_->waitForRequests(1));
    stop.request_stop();
    try {
        running.get();
        ADD_FAILURE() << "a cancelled fetch gave a snapshot";
    } catch (const AnnouncementsError& e) {
        EXPECT_EQ(e.kind(), AnnouncementsErrorCase::transport);
    }
}

} // namespace
} // namespace halvo
