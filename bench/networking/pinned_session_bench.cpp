// 1 000 sequential small requests over one kept-alive connection to the local stand-in: through
// the pinned session (pin check, cap, time-outs; GETs and PATCHes with a small body) and through a
// plain QNetworkAccessManager.
#include "services/networking/pinned_session.h"
#include "store/wakeup.h"
#include "support/fake_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <benchmark/benchmark.h>

#include <memory>

namespace halvo {
namespace {

constexpr int requestsPerRun = 1000;

test::FakeService& service()
{
    static test::FakeService s;
    return s;
}

// Runs a task to its end on the event loop; both measurements go through it the same way.
int drive(QCoro::Task<int> task)
{
    bool done = false;
    int bytes = 0;
    task.then([&](int b) {
        bytes = b;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return bytes;
}

QCoro::Task<int> pinnedRun(PinnedSession* session, URLRequest request)
{
    int bytes = 0;
    for (int i = 0; i < requestsPerRun; ++i) {
        const HTTPResult r = co_await session->cappedData(request, apiResponseCap);
        bytes += int(r.data.size());
    }
    co_return bytes;
}

void runPinned(benchmark::State& state, const URLRequest& request)
{
    PinnedSession::Configuration c;
    c.pinnedKeyHashes = {service().leafPin()};
    c.extraTrustAnchors = service().trustAnchors();
    c.appVersion = QStringLiteral("1.0.0");
    c.clock = Clock::liveValue();
    PinnedSession session(c);
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(pinnedRun(&session, request)));
    state.SetItemsProcessed(state.iterations() * requestsPerRun);
}

void BM_PinnedSession(benchmark::State& state)
{
    runPinned(state, URLRequest::api(service().url(QStringLiteral("/api/v1/health/probe")), "GET"));
}
BENCHMARK(BM_PinnedSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PinnedSessionWithBody(benchmark::State& state)
{
    const QString path = QStringLiteral("/api/v1/accounts/me/devices/d1");
    service().route("PATCH", path, {test::FakeAnswer::json(200, R"({"id":"d1","name":"Work"})")});
    runPinned(state, URLRequest::api(service().url(path), "PATCH", QByteArray(R"({"name":"Work"})")));
}
BENCHMARK(BM_PinnedSessionWithBody)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same requests without pinning, cap or time-outs; each resumes from the event loop as a
// pinned request does.
QCoro::Task<int> plainRun(QNetworkAccessManager* manager, QNetworkRequest request)
{
    int bytes = 0;
    for (int i = 0; i < requestsPerRun; ++i) {
        QNetworkReply* reply = manager->get(request);
        auto finished = std::make_shared<Wakeup>();
        QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { postToMain([finished] { finished->wake(); }); });
        co_await WakeupAwaiter(finished, {});
        bytes += int(reply->readAll().size());
        reply->deleteLater();
    }
    co_return bytes;
}

void BM_PlainAccessManager(benchmark::State& state)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(service().url(QStringLiteral("/api/v1/health/probe")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(service().trustAnchors());
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Accept", "application/json");
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(plainRun(&manager, request)));
    state.SetItemsProcessed(state.iterations() * requestsPerRun);
}
BENCHMARK(BM_PlainAccessManager)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace halvo
