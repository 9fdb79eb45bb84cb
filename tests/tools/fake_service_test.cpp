/*
 * Runs the fake service through real HTTPS requests and checks what a client sees. The tests make
 * their own FakeService, so scripted routes and the request log do not leak from one to the next.
 * Most go through fetch(), which blocks in a local event loop until the reply has finished and
 * returns a plain copy of it. The held-request test drives its own reply instead, because it must
 * look at it while it is unanswered, and the last test outlives its service to find the port
 * closed.
 */
#include "support/fake_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// Copied out of the reply, so it outlives the network manager. The status stays 0 when no HTTP
// answer came, as on a dropped connection, so tests of those look at the error.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray retryAfter;
};

// A plain client that trusts the stand-in's root (no pinning here: that is the transport's job).
Fetched fetch(const FakeService& service, const QString& path, const QByteArray& method = "GET")
{
    QNetworkAccessManager nam;
    QNetworkRequest request(service.url(path));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default roots instead of adding to them, so a chain that ends anywhere else
    // fails the handshake.
    tls.setCaCertificates(service.trustAnchors());
    request.setSslConfiguration(tls);
    QNetworkReply* reply = nam.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // There is no time limit here: a request that is never answered blocks the test, so held
    // answers must not be fetched this way.
    loop.exec();
    // Everything is read before the return, since the manager owns the reply and is destroyed with
    // this scope.
    Fetched f{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
              reply->rawHeader("Retry-After")};
    reply->deleteLater();
    return f;
}

TEST(FakeServiceTest, AnswersTheHealthProbeOverTlsOnLoopback)
{
    // No route is scripted, so the 200 is the service's built-in answer and the 404 below is what
    // an unknown path gets.
    FakeService service;
    ASSERT_TRUE(service.isRunning());
    EXPECT_EQ(service.url().host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(service.leafPin().size(), 44);
    EXPECT_NE(service.leafPin(), service.intermediatePin());
    const Fetched f = fetch(service, QStringLiteral("/api/v1/health/probe"));
    EXPECT_EQ(f.error, QNetworkReply::NoError);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, R"({"status":"ok"})");
    EXPECT_EQ(fetch(service, QStringLiteral("/nowhere")).status, 404);
}

TEST(FakeServiceTest, PlaysScriptedAnswersInTurnAndRepeatsTheLast)
{
    FakeService service;
    // Two answers for three fetches: 503, then 200, then 200 again as the last one repeats.
    service.route(
        "GET", QStringLiteral("/x"),
        {FakeAnswer::json(503, R"({"error":"service_unavailable"})").header("Retry-After", "2"), FakeAnswer::json(200, "[]")});
    const Fetched first = fetch(service, QStringLiteral("/x"));
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.retryAfter, "2");
    EXPECT_EQ(first.body, R"({"error":"service_unavailable"})");
    EXPECT_EQ(fetch(service, QStringLiteral("/x")).status, 200);
    EXPECT_EQ(fetch(service, QStringLiteral("/x")).status, 200);

    FakeAnswer late = FakeAnswer::json(201, "{}");
    late.delayMs = 50;
    service.route("POST", QStringLiteral("/late"), {late});
    EXPECT_EQ(fetch(service, QStringLiteral("/late")).status, 404); // routes are per method
    EXPECT_EQ(fetch(service, QStringLiteral("/late"), "POST").status, 201);

    const QJsonArray requests = service.requests();
    // Three fetches of /x, then GET and POST of /late: the one answered 404 is logged too.
    ASSERT_EQ(requests.size(), 5);
    EXPECT_EQ(requests[0][QStringLiteral("method")].toString(), QStringLiteral("GET"));
    EXPECT_EQ(requests[0][QStringLiteral("target")].toString(), QStringLiteral("/x"));
}

TEST(FakeServiceTest, DropsConnectionsAndServesLargeChunkedBodies)
{
    FakeService service;
    service.route("GET", QStringLiteral("/drop"), {FakeAnswer::dropped()});
    service.route("GET", QStringLiteral("/half"), {FakeAnswer::droppedMidBody()});
    service.route("GET", QStringLiteral("/big"), {FakeAnswer::ofSize(1 << 20, true)});
    // A cut before the answer and a cut inside the body look the same to the client.
    EXPECT_EQ(fetch(service, QStringLiteral("/drop")).error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(fetch(service, QStringLiteral("/half")).error, QNetworkReply::RemoteHostClosedError);
    const Fetched big = fetch(service, QStringLiteral("/big"));
    EXPECT_EQ(big.error, QNetworkReply::NoError);
    EXPECT_EQ(big.body.size(), 1 << 20);
}

// One-off answers go before what the route answers, scripted or stateful, then it answers as before.
TEST(FakeServiceTest, AnswersNextOnceEachThenAsBefore)
{
    FakeService service;
    const QString health = QStringLiteral("/api/v1/health/probe");
    // Three fetches: 500 and 503 use up the queue, the third reaches the built-in answer.
    service.answerNext("GET", health, {FakeAnswer::json(500, "{}"), FakeAnswer::json(503, "{}")});
    EXPECT_EQ(fetch(service, health).status, 500);
    EXPECT_EQ(fetch(service, health).status, 503);
    EXPECT_EQ(fetch(service, health).body, R"({"status":"ok"})");

    const QString enroll = QStringLiteral("/api/v1/enroll");
    service.answerNext("POST", enroll, {FakeAnswer::json(500, "{}")});
    EXPECT_EQ(fetch(service, enroll, "POST").status, 500);
    const Fetched enrolled = fetch(service, enroll, "POST");
    EXPECT_EQ(enrolled.status, 200);
    EXPECT_TRUE(enrolled.body.contains("device_credential"));
    // Three health probes and two enrolments: requests met by a one-off answer are logged as well.
    EXPECT_EQ(service.requests().size(), 5);
}

// A held request waits, with no answer, for the release; then it gets the answer its route gives.
TEST(FakeServiceTest, HoldsARequestUntilReleased)
{
    FakeService service;
    const QString enroll = QStringLiteral("/api/v1/enroll");
    service.answerNext("POST", enroll, {FakeAnswer::held()});
    QNetworkAccessManager nam;
    QNetworkRequest request(service.url(enroll));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(service.trustAnchors());
    request.setSslConfiguration(tls);
    QNetworkReply* reply = nam.sendCustomRequest(request, "POST");
    // Without this wait, an unfinished reply could just mean that the request had not arrived yet.
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_EQ(service.requests().size(), 1);
    // Gives an answer that came too early the chance to be delivered, so that the next check can
    // catch it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reply->isFinished()) << "answered before the release";

    service.release();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // ends only a release that never answers
    // If the reply has already finished, its signal is gone and the loop would sit until the timer
    // ends it.
    if (!reply->isFinished())
        loop.exec();
    ASSERT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().contains("device_credential"));
    delete reply;
    EXPECT_EQ(fetch(service, enroll, "POST").status, 200); // held once only
}

TEST(FakeServiceTest, EndsWhenItsInputCloses)
{
    auto service = std::make_unique<FakeService>();
    ASSERT_TRUE(service->isRunning());
    // Taken while the service lives; the request below needs the address after its end.
    const QUrl url = service->url();
    service.reset(); // closes its input and waits for it to end
    // fetch() needs a live service for its address and roots. No TLS setup is needed here, since
    // the connection is refused before any handshake.
    const Fetched f = [&] {
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Fetched r{reply->error()};
        reply->deleteLater();
        return r;
    }();
    EXPECT_EQ(f.error, QNetworkReply::ConnectionRefusedError);
}

} // namespace
} // namespace halvo::test
