/*
 * Runs PinnedSession against FakeService servers and checks both what the caller gets and what
 * reached the wire. A typical test sets a route, sends a request through the fixture's lazily
 * built session and reads an Outcome, which folds an answer, a URLError and a cancellation into
 * one value; the service's request log then shows what was sent. The later tests build sessions of
 * their own with other pins and trust anchors, so that ordinary chain trust and key pinning can be
 * made to disagree. Timeouts run on a TestClock, so a request must have reached the server before
 * the test moves the time.
 */
#include "services/networking/http_retry.h"
#include "services/networking/pinned_session.h"
#include "services/networking/pinned_trust.h"
#include "services/networking/url_error.h"
#include "shared/build_settings.h"
#include "shared/build_settings_values.h"
#include "shared/halvo_log.h"
#include "store/cancellation.h"
#include "support/fake_service_test.h"
#include "support/test_support.h"
#include "run_task.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;

// Exactly one of the three is set once outcome() has returned; an exception of another type passes
// through and fails the test.
struct Outcome {
    std::optional<HTTPResult> result;
    std::optional<URLError::Code> error;
    bool cancelled = false;
};

// Takes over the task and blocks until it has ended, so it also serves for tasks that a test
// started earlier and let run for a while.
Outcome outcome(QCoro::Task<HTTPResult> task)
{
    Outcome o;
    try {
        o.result = test::run(std::move(task));
    } catch (const URLError& e) {
        o.error = e.code;
    } catch (const CancellationError&) {
        o.cancelled = true;
    }
    // Both handlers fall through to here, so events still queued are handled after a failure as
    // well as after an answer.
    test::drainEvents();
    return o;
}

// Fields not set here, the timeouts among them, keep the defaults of Configuration.
PinnedSession::Configuration configuration(QSet<QString> pins, QList<QSslCertificate> anchors, Clock clock)
{
    PinnedSession::Configuration c;
    c.pinnedKeyHashes = std::move(pins);
    c.extraTrustAnchors = std::move(anchors);
    c.appVersion = QStringLiteral("1.2.3");
    c.clock = std::move(clock);
    return c;
}

class PinnedSessionTest : public test::FakeServiceTest {
protected:
    void TearDown() override
    {
        // The session has to go first: its watchdog sleeps on clock_, and the count below is only
        // meaningful once that sleeper has been told to end.
        session_.reset();
        test::drainEvents();
        EXPECT_EQ(clock_.pendingSleepers(), 0); // the session's watchdog ends with it
    }

    // Built on first use with the leaf pin alone. After session_.reset() the next call makes a new
    // session, which starts without open connections.
    PinnedSession& session()
    {
        if (!session_)
            session_ = std::make_unique<PinnedSession>(
                configuration({service().leafPin()}, service().trustAnchors(), clock_.clock()));
        return *session_;
    }
    Outcome get(const QString& path, qint64 cap = apiResponseCap)
    {
        return outcome(session().cappedData(URLRequest::api(service().url(path), "GET"), cap));
    }

    // Declared before session_ and so destroyed after it, since the session holds a clock taken
    // from here.
    TestClock clock_;
    std::unique_ptr<PinnedSession> session_;
};


TEST_F(PinnedSessionTest, AnswersCarryStatusHeadersAndBodyWhateverTheStatus)
{
    // A 500 with Retry-After must come back as it is: waiting and repeating belong to the retry
    // rules, not to the session.
    service().route("GET", QStringLiteral("/e"),
                    {FakeAnswer::json(500, R"({"error":"no_nodes_available"})").header("Retry-After", "3")});
    service().route("GET", QStringLiteral("/empty"), {FakeAnswer::json(204, "")});
    service().route("GET", QStringLiteral("/moved"),
                    {FakeAnswer::json(302, "").header("Location", "https://example.invalid/elsewhere")});

    const Outcome health = get(QStringLiteral("/api/v1/health/probe"));
    ASSERT_TRUE(health.result);
    EXPECT_EQ(health.result->response.statusCode, 200);
    EXPECT_EQ(health.result->data, R"({"status":"ok"})");
    // The odd spelling here and in RETRY-AFTER below checks that header lookup ignores case.
    EXPECT_EQ(health.result->response.value("content-type"), QByteArray("application/json"));

    const Outcome error = get(QStringLiteral("/e"));
    ASSERT_TRUE(error.result) << int(error.error.value_or(URLError::Code::unknown));
    EXPECT_EQ(error.result->response.statusCode, 500);
    EXPECT_EQ(error.result->data, R"({"error":"no_nodes_available"})");
    EXPECT_EQ(error.result->response.value("RETRY-AFTER"), QByteArray("3"));

    const Outcome empty = get(QStringLiteral("/empty"));
    ASSERT_TRUE(empty.result);
    EXPECT_EQ(empty.result->response.statusCode, 204);
    EXPECT_TRUE(empty.result->data.isEmpty());

    // A redirect would carry the credentials elsewhere: it is the answer.
    const Outcome moved = get(QStringLiteral("/moved"));
    ASSERT_TRUE(moved.result);
    EXPECT_EQ(moved.result->response.statusCode, 302);
    // One request for each of the four get() calls, so neither the 500 nor the redirect led to
    // another send to this service.
    EXPECT_EQ(service().requests().size(), 4);
}

TEST_F(PinnedSessionTest, RefusalsAreAnswersWithTheirBodies)
{
    // 401 appears with and without a WWW-Authenticate challenge, because Qt's access manager
    // handles a challenge itself by asking for credentials; the caller must still get the status
    // and body.
    const QList<FakeAnswer> refusals{
        FakeAnswer::json(400, R"({"error":"bad"})"),
        FakeAnswer::json(401, R"({"error":"token_expired"})"),
        FakeAnswer::json(401, R"({"error":"perimeter_denied"})").header("WWW-Authenticate", "Bearer"),
        FakeAnswer::json(403, R"({"error":"account_suspended"})"),
        FakeAnswer::json(404, R"({"error":"not_found"})"),
        FakeAnswer::json(409, R"({"error":"conflict"})"),
        FakeAnswer::json(429, R"({"error":"device_rate_limited"})").header("Retry-After", "30"),
        FakeAnswer::json(503, R"({"error":"service_unavailable"})"),
    };
    for (const FakeAnswer& refusal : refusals) {
        // Each round sets the same path again on the same session, so the check on the status also
        // shows that the new answer replaced the last one.
        service().route("POST", QStringLiteral("/r"), {refusal});
        const Outcome o = outcome(
            session().cappedData(URLRequest::api(service().url(QStringLiteral("/r")), "POST", QByteArray("{}")), apiResponseCap));
        ASSERT_TRUE(o.result) << refusal.status << " gave " << int(o.error.value_or(URLError::Code::unknown));
        EXPECT_EQ(o.result->response.statusCode, refusal.status);
        EXPECT_EQ(o.result->data, refusal.body);
    }
}

// The first answer sets a cookie for the whole site, so a session with a cookie jar would send it
// back with the second request.
TEST_F(PinnedSessionTest, StampsTheVersionAndKeepsNoCookiesOverAReusedConnection)
{
    service().route("GET", QStringLiteral("/c"), {FakeAnswer::json(200, "{}").header("Set-Cookie", "s=1; Path=/")});
    ASSERT_TRUE(get(QStringLiteral("/c")).result);
    ASSERT_TRUE(get(QStringLiteral("/c")).result); // the kept-alive connection, checked again
    const QJsonArray requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    // Equal connection values show that the second request really used the kept-alive connection;
    // otherwise the test would say nothing about reuse.
    EXPECT_EQ(requests[0][QStringLiteral("connection")], requests[1][QStringLiteral("connection")]);
    for (const QJsonValue& r : requests) {
        const QJsonObject headers = r[QStringLiteral("headers")].toObject();
        EXPECT_EQ(headers.value(QStringLiteral("x-app-version")).toString(), QStringLiteral("1.2.3"));
        EXPECT_EQ(headers.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
        EXPECT_FALSE(headers.contains(QStringLiteral("cookie")));
    }
}

TEST_F(PinnedSessionTest, BodyOfExactlyTheCapPassesAndOneByteMoreFails)
{
    // With a length the excess can be known from the header; a chunked body gives no total, so the
    // bytes have to be counted as they arrive.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        service().route("GET", QStringLiteral("/cap"), {FakeAnswer::ofSize(apiResponseCap, chunked)});
        service().route("GET", QStringLiteral("/over"), {FakeAnswer::ofSize(apiResponseCap + 1, chunked)});
        const Outcome exact = get(QStringLiteral("/cap"));
        ASSERT_TRUE(exact.result);
        EXPECT_EQ(exact.result->data.size(), apiResponseCap);
        // The cap is inclusive: apiResponseCap bytes pass and apiResponseCap + 1 fail, with no
        // shortened body handed out.
        EXPECT_EQ(get(QStringLiteral("/over")).error, URLError::Code::dataLengthExceedsMaximum);
    }
    // A much larger body is abandoned the same way.
    service().route("GET", QStringLiteral("/huge"), {FakeAnswer::ofSize(16 << 20, true)});
    // 16 << 20 is 16777216 bytes against a cap of 1000, sent chunked so that no header announces
    // the size.
    EXPECT_EQ(get(QStringLiteral("/huge"), 1000).error, URLError::Code::dataLengthExceedsMaximum);
}

// A connection lost before the answer and one lost in the middle of the body give the same error;
// the part that did arrive is not returned as a result.
TEST_F(PinnedSessionTest, DroppedConnectionsAreLostConnections)
{
    service().route("GET", QStringLiteral("/drop"), {FakeAnswer::dropped()});
    service().route("GET", QStringLiteral("/half"), {FakeAnswer::droppedMidBody()});
    EXPECT_EQ(get(QStringLiteral("/drop")).error, URLError::Code::networkConnectionLost);
    EXPECT_EQ(get(QStringLiteral("/half")).error, URLError::Code::networkConnectionLost);
}

// A request the service may already have acted on (a sign-in, a key change, a deletion) is never
// sent again by the transport itself, on a new connection or a kept-alive one. Qt sends a GET
// again by itself, up to three times.
TEST_F(PinnedSessionTest, ADroppedConnectionPutsOneRequestOnTheWirePerCall)
{
    struct Case {
        QByteArray method;
        std::optional<QByteArray> body;
        // Upper bound on sends for one call. GET has 4: the first send and up to three repeats by
        // Qt.
        int mostSends;
    };
    const QString path = QStringLiteral("/api/v1/drop");
    const QString probe = QStringLiteral("/api/v1/health/probe");
    // DELETE is tried with and without a body, since a request without one could be taken for a
    // request that is harmless to repeat.
    for (const Case& c : {Case{"POST", QByteArray(R"({"a":1})"), 1}, Case{"PATCH", QByteArray(R"({"name":"n"})"), 1},
                          Case{"DELETE", std::nullopt, 1}, Case{"DELETE", QByteArray("{}"), 1}, Case{"GET", std::nullopt, 4}}) {
        SCOPED_TRACE(c.method.constData());
        service().reset();
        service().route(c.method, path, {FakeAnswer::dropped()});
        // A new session makes the first call of each case open a new connection; the second call
        // then finds the one the probe left open.
        session_.reset();
        for (int call = 0; call < 2; ++call) {
            // Counted anew for each call, because the log keeps growing through the loop.
            const qsizetype before = service().requests().size();
            EXPECT_EQ(outcome(session().cappedData(URLRequest::api(service().url(path), c.method, c.body), apiResponseCap)).error,
                      URLError::Code::networkConnectionLost);
            ASSERT_TRUE(get(probe).result); // keeps a connection alive for the next call
            const QJsonArray requests = service().requests();
            // The probe must be the last entry, or the subtraction below would count the wrong
            // requests.
            ASSERT_EQ(requests.last()[QStringLiteral("target")].toString(), probe);
            // The 1 is the probe. For a POST the first call goes from 0 to 2 entries, so 2 - 0 - 1
            // = 1 send, and the second from 2 to 4, again 1.
            const qsizetype sends = requests.size() - before - 1;
            EXPECT_GE(sends, 1);
            EXPECT_LE(sends, c.mostSends);
        }
    }
}

TEST_F(PinnedSessionTest, OnlyTheRetryRulesSendADroppedRequestAgain)
{
    const QString path = QStringLiteral("/api/v1/auth/login");
    service().route("POST", path, {FakeAnswer::dropped()});
    // The waits between attempts run on a clock of their own, so moving it does not also push the
    // session's watchdog towards its timeout.
    TestClock retryClock;
    HTTPRetryOptions options;
    options.clock = retryClock.clock();
    // A fixed date and a seeded generator keep the computed delays the same in every run.
    options.date = Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    options.random = Random::seeded(7);
    test::Running<HTTPResult> running(withHTTPRetry(options, [this, path] {
        return session().cappedData(URLRequest::api(service().url(path), "POST", QByteArray("{}")), apiResponseCap);
    }));
    // Sleepers are looked at first: a wait on the virtual clock posts no event by itself, so
    // blocking in processEvents while one is pending could hang the test. Without a sleeper the
    // attempt is on the network, and its events wake the loop.
    while (!running.done()) {
        if (retryClock.pendingSleepers() > 0)
            retryClock.run();
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    try {
        running.get();
        ADD_FAILURE() << "a dropped connection gave an answer";
    } catch (const URLError& e) {
        EXPECT_EQ(e.code, URLError::Code::networkConnectionLost);
    }
    // Each attempt puts the POST on the wire once, so three requests mean three attempts by
    // withHTTPRetry, the last of which passes its error on.
    EXPECT_EQ(service().requests().size(), 3);
}

TEST_F(PinnedSessionTest, AStalledServerTimesOutAfterFifteenSecondsWithoutProgress)
{
    service().route("GET", QStringLiteral("/stall"), {FakeAnswer::stalled()});
    auto task = session().cappedData(URLRequest::api(service().url(QStringLiteral("/stall")), "GET"), apiResponseCap);
    // The time stands still until the request has arrived, so the whole 15 seconds are spent
    // waiting for a silent server and not on connecting.
    ASSERT_TRUE(service().waitForRequests(1));
    clock_.advance(14s);
    // Gives a timeout that fired too early the chance to finish the task before the check; 14 s
    // must leave it waiting, and 14 + 1 = 15 s must end it.
    test::drainEvents();
    EXPECT_FALSE(task.isReady());
    clock_.advance(1s);
    EXPECT_EQ(outcome(std::move(task)).error, URLError::Code::timedOut);
}

TEST_F(PinnedSessionTest, AStopRequestEndsTheRequestWithCancellation)
{
    service().route("GET", QStringLiteral("/stall"), {FakeAnswer::stalled()});
    std::stop_source stop;
    auto task = session().cappedData(URLRequest::api(service().url(QStringLiteral("/stall")), "GET"), apiResponseCap,
                                     stop.get_token());
    // Stopping only after the request has arrived tests the abort of a running request rather than
    // a refusal to start one.
    ASSERT_TRUE(service().waitForRequests(1));
    stop.request_stop();
    // The stop comes out as CancellationError and not as a URLError, so callers can tell it from a
    // network failure.
    EXPECT_TRUE(outcome(std::move(task)).cancelled);
}

TEST_F(PinnedSessionTest, PlainHttpIsNeverSent)
{
    QUrl url = service().url(QStringLiteral("/api/v1/health/probe"));
    // Host and port stay those of the running service, so the empty request log below comes from
    // the refusal and not from a wrong address.
    url.setScheme(QStringLiteral("http"));
    EXPECT_EQ(outcome(session().cappedData(URLRequest::api(url, "GET"), apiResponseCap)).error,
              URLError::Code::appTransportSecurityRequiresSecureConnection);
    EXPECT_EQ(service().requests().size(), 0);
}

TEST_F(PinnedSessionTest, AProxyThatAsksForCredentialsIsNotATransientFailure)
{
    // A proxy on this host answering every tunnel request with 407.
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
    QObject::connect(&proxy, &QTcpServer::newConnection, &proxy, [&proxy] {
        while (QTcpSocket* socket = proxy.nextPendingConnection()) {
            // Whatever the client sends is dropped and answered with 407, so no tunnel is ever
            // opened and the service behind it stays out of reach.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                              "Content-Length: 0\r\n\r\n");
            });
        }
    });
    // The application proxy is shared by the whole process, so the old one is kept and put back
    // right after the request.
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    // Qt never sends requests for this host's own addresses through a proxy: a name only the proxy knows.
    QUrl url = service().url(QStringLiteral("/api/v1/health/probe"));
    url.setHost(QStringLiteral("api.halvo.invalid"));
    const Outcome o = outcome(session().cappedData(URLRequest::api(url, "GET"), apiResponseCap));
    QNetworkProxy::setApplicationProxy(previous);
    // Comes after the proxy is restored, because a failing ASSERT leaves the test at once and
    // would otherwise hand this proxy to the tests that follow.
    ASSERT_TRUE(o.error);
    EXPECT_EQ(*o.error, URLError::Code::userAuthenticationRequired);
    // Asking again would meet the same 407, so the retry rules must not treat this as a passing
    // fault.
    EXPECT_FALSE(isTransientURLError(URLError(*o.error)));
    EXPECT_EQ(service().requests().size(), 0);
}

#if HALVO_CFG_ALLOW_SETTINGS_OVERRIDE
// Takes the path a real start takes, from settings and environment to a configuration, and then
// proves the result with a request.
TEST_F(PinnedSessionTest, TheLiveConfigurationReachesTheStandInOfADevelopmentBuild)
{
    QTemporaryDir dir;
    QFile ca(dir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    for (const QSslCertificate& c : service().trustAnchors())
        ca.write(c.toPem());
    // Closing writes out buffered data, so the certificates are complete on disk before the
    // configuration is made.
    ca.close();
    qputenv("HALVO_API_CA_CERTIFICATES", QFile::encodeName(ca.fileName()));
    BuildSettings settings = BuildSettings::compiled();
    settings.shortVersion = QStringLiteral("9.9");
    // The leading space checks that pins are trimmed: the request below can only succeed if the
    // padded entry still matches the leaf key.
    settings.pinnedKeyHashes = {QStringLiteral(" ") + service().leafPin()};
    const PinnedSession::Configuration live = PinnedSession::liveConfiguration(settings);
    // Unset before any check can leave the test, so the variable does not leak into others. The
    // session made below has to manage with what the configuration already holds.
    qunsetenv("HALVO_API_CA_CERTIFICATES");
    EXPECT_EQ(live.appVersion, QStringLiteral("9.9"));
    EXPECT_EQ(live.resourceTimeout, std::chrono::seconds(60));

    PinnedSession pinned(live);
    const Outcome o = outcome(
        pinned.cappedData(URLRequest::api(service().url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap));
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->response.statusCode, 200);
    EXPECT_EQ(service().requests()[0][QStringLiteral("headers")][QStringLiteral("x-app-version")].toString(),
              QStringLiteral("9.9"));
}
#endif

// The session reads each reply's chain through Qt's protected accessor (the public call builds a
// default TLS configuration each time). Should a Qt release answer differently, this says so.
TEST_F(PinnedSessionTest, TheReplyChainShortcutReadsWhatQtsPublicCallReads)
{
    // Two servers with different chains, so that a chain taken from the wrong connection shows up
    // as a difference.
    FakeService other;
    ASSERT_TRUE(other.isRunning());
    QNetworkAccessManager manager;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(service().trustAnchors() + other.trustAnchors());
    // One scratch configuration serves all three replies; a chain left in it from an earlier reply
    // would make a comparison fail.
    QSslConfiguration scratch = tls;
    // A new connection, a second server, then its kept-alive connection.
    for (FakeService* server : {&service(), &other, &other}) {
        QNetworkRequest request(server->url(QStringLiteral("/api/v1/health/probe")));
        request.setSslConfiguration(tls);
        // Keeps the requests on HTTP/1.1, where the third one can take over the connection the
        // second has left idle.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        QNetworkReply* reply = manager.get(request);
        const auto compare = [&scratch, reply] {
            EXPECT_EQ(peerCertificateChain(*reply, scratch), reply->sslConfiguration().peerCertificateChain())
                << "Qt changed QNetworkReply::sslConfigurationImplementation(): read the chain through "
                   "QNetworkReply::sslConfiguration() instead";
        };
        // Compared straight after get() too, before the event loop has run and a new connection
        // can have made its handshake.
        compare();
        // Qt does not emit encrypted for a request on a reused connection, so metaDataChanged is
        // what covers the kept-alive case.
        QObject::connect(reply, &QNetworkReply::encrypted, reply, compare);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, compare);
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        // Two empty chains would also be equal, so the chain is finally held against the one the
        // server is known to send.
        EXPECT_EQ(peerCertificateChain(*reply, scratch), server->servedChain());
        delete reply;
    }
}

// Which keys of the chain may carry the pin.
TEST_F(PinnedSessionTest, APinOnTheLeafAnIntermediateOrTheRootIsAccepted)
{
    // Each pin is paired with another entry, as one match in the set is enough. The server sends
    // two certificates without the root, so the root pin has to match on the trust anchor that
    // completes the path.
    for (const QString& pin : {service().leafPin(), service().intermediatePin(), service().rootPin()}) {
        PinnedSession pinned(configuration({QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), pin},
                                           service().trustAnchors(), clock_.clock()));
        const Outcome o = outcome(
            pinned.cappedData(URLRequest::api(service().url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap));
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.result->response.statusCode, 200);
    }
}

TEST_F(PinnedSessionTest, ATrustedChainWithoutAPinnedKeyIsRefusedBeforeTheRequestIsSent)
{
    // A man in the middle whose certificate the system trusts, with keys of its own.
    FakeService impostor;
    ASSERT_TRUE(impostor.isRunning());
    // The impostor's anchors are added, so its chain passes ordinary trust evaluation and the pins
    // alone can refuse it.
    PinnedSession pinned(configuration({service().leafPin(), service().intermediatePin(), service().rootPin()},
                                       service().trustAnchors() + impostor.trustAnchors(), clock_.clock()));
    LogCapture capture;
    const Outcome o = outcome(
        pinned.cappedData(URLRequest::api(impostor.url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap));
    EXPECT_EQ(o.error, URLError::Code::secureConnectionFailed);
    EXPECT_TRUE(isUnreachableError(URLError(*o.error)));
    // Failed trust gives the same error code; only the log text shows that the refusal came from
    // the pin check.
    EXPECT_EQ(capture.messages(QStringLiteral("pinning")),
              QStringList{QStringLiteral("pinning: no pinned SPKI in chain — rejecting (fail-closed)")});
    // An empty log shows the connection was given up before the request, and with it any
    // credentials, was sent.
    EXPECT_EQ(impostor.requests().size(), 0);
}

// A man in the middle holding a certificate the system trusts sends the service's own (public)
// intermediate after its chain: a pin counts only on the path that signs the leaf.
TEST_F(PinnedSessionTest, APinnedCertificateSentBesideATrustedChainIsRefused)
{
    FakeService impostor;
    ASSERT_TRUE(impostor.isRunning());
    // Guards the index below: entry 0 is the leaf and entry 1 the intermediate that gets appended
    // to the impostor's chain.
    ASSERT_EQ(service().servedChain().size(), 2);
    ASSERT_TRUE(impostor.appendToChain({service().servedChain().at(1)}));
    struct Case {
        const char* name;
        QString pin;
    };
    // The root pin is tried as well because the appended intermediate leads to the service's root,
    // which is among the anchors; a check that is not tied to the leaf's own path could accept
    // either.
    for (const Case& c : {Case{"intermediate pin", service().intermediatePin()}, Case{"root pin", service().rootPin()}}) {
        SCOPED_TRACE(c.name);
        PinnedSession pinned(configuration({c.pin}, service().trustAnchors() + impostor.trustAnchors(), clock_.clock()));
        LogCapture capture;
        const Outcome o = outcome(
            pinned.cappedData(URLRequest::api(impostor.url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap));
        EXPECT_EQ(o.error, URLError::Code::secureConnectionFailed);
        EXPECT_EQ(capture.messages(QStringLiteral("pinning")),
                  QStringList{QStringLiteral("pinning: no pinned SPKI in chain — rejecting (fail-closed)")});
    }
    EXPECT_EQ(impostor.requests().size(), 0);
    // The same client reaches the real service.
    PinnedSession pinned(
        configuration({service().intermediatePin()}, service().trustAnchors() + impostor.trustAnchors(), clock_.clock()));
    // Same pin and same anchors as in the first refused case, so the refusals above are due to the
    // impostor's chain and not to the configuration.
    EXPECT_TRUE(
        outcome(pinned.cappedData(URLRequest::api(service().url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap))
            .result);
}

TEST_F(PinnedSessionTest, APinnedKeyThatFailsTrustEvaluationIsRefused)
{
    FakeService selfSigned(FakeService::Options{QStringLiteral("ec256"), true});
    ASSERT_TRUE(selfSigned.isRunning());
    // The reverse of the impostor tests: the pin matches the server's own key, but no anchor
    // vouches for it. A pin adds to trust evaluation and does not replace it.
    PinnedSession pinned(configuration({selfSigned.leafPin()}, {}, clock_.clock()));
    LogCapture capture;
    const Outcome o = outcome(
        pinned.cappedData(URLRequest::api(selfSigned.url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap));
    EXPECT_EQ(o.error, URLError::Code::secureConnectionFailed);
    // Looks for the message among the others instead of comparing the whole list, so further
    // pinning messages do not matter here.
    EXPECT_TRUE(capture.messages(QStringLiteral("pinning"))
                    .contains(QStringLiteral("pinning: default trust evaluation failed — rejecting")));
    EXPECT_EQ(selfSigned.requests().size(), 0);
}

struct KeyCase {
    // Also used as the name of the test instance, so it may hold only letters, digits and
    // underscores.
    const char* keyType;
    bool accepted;
};

// Does not use the shared fixture, because each case needs a service made with its own key type.
class PinnedKeyTypeTest : public ::testing::TestWithParam<KeyCase> {
protected:
    // Runs after the test body has destroyed its session and service, so events they left behind
    // are handled before the next case.
    void TearDown() override { test::drainEvents(); }
};

TEST_P(PinnedKeyTypeTest, OnlyTheKnownKeyTypesAndSizesCanMatch)
{
    FakeService service(FakeService::Options{QString::fromLatin1(GetParam().keyType), false});
    ASSERT_TRUE(service.isRunning());
    TestClock clock;
    // Every key of the chain is pinned, so a refusal cannot come from a missing pin, only from a
    // key type that is not allowed to match.
    PinnedSession pinned(
        configuration({service.leafPin(), service.intermediatePin(), service.rootPin()}, service.trustAnchors(), clock.clock()));
    const Outcome o = outcome(
        pinned.cappedData(URLRequest::api(service.url(QStringLiteral("/api/v1/health/probe")), "GET"), apiResponseCap));
    if (GetParam().accepted) {
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.result->response.statusCode, 200);
    } else {
        EXPECT_EQ(o.error, URLError::Code::secureConnectionFailed);
    }
}

// Acceptance goes by a list and not by a minimum strength: rsa3072 is refused although rsa2048 is
// accepted, and ec521 although ec384 is.
INSTANTIATE_TEST_SUITE_P(Keys, PinnedKeyTypeTest,
                         ::testing::Values(KeyCase{"ec384", true}, KeyCase{"rsa2048", true}, KeyCase{"rsa4096", true},
                                           KeyCase{"rsa3072", false}, KeyCase{"ec521", false}),
                         [](const auto& info) { return std::string(info.param.keyType); });

// Transient errors are worth another attempt; unreachable ones say the service could not be
// reached. The two sets overlap but are not the same.
TEST(URLErrorTest, TransientAndUnreachableClassification)
{
    using C = URLError::Code;
    for (C c : {C::timedOut, C::cannotConnectToHost, C::networkConnectionLost, C::cannotFindHost, C::dnsLookupFailed}) {
        EXPECT_TRUE(isTransientURLError(URLError(c)));
        EXPECT_TRUE(isUnreachableError(URLError(c)));
    }
    // In neither set. The classifier is called here through exception_ptr, so both ways of passing
    // an error are covered.
    for (C c : {C::notConnectedToInternet, C::badServerResponse, C::dataLengthExceedsMaximum, C::cancelled,
                C::userAuthenticationRequired}) {
        EXPECT_FALSE(isTransientURLError(URLError(c)));
        EXPECT_FALSE(isUnreachableError(std::make_exception_ptr(URLError(c))));
    }
    // The one code here that separates the sets: a refused TLS connection counts as unreachable,
    // yet is not tried again.
    EXPECT_FALSE(isTransientURLError(URLError(C::secureConnectionFailed)));
    EXPECT_TRUE(isUnreachableError(std::make_exception_ptr(URLError(C::secureConnectionFailed))));
    EXPECT_FALSE(isUnreachableError(std::make_exception_ptr(std::runtime_error("x"))));
    // An empty pointer must be answered with false before any look inside, since rethrowing it is
    // undefined behaviour.
    EXPECT_FALSE(isUnreachableError(std::exception_ptr{}));
}

} // namespace
} // namespace halvo
