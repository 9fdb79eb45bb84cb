// 1 000 sequential small requests over one kept-alive connection to the local stand-in: through
// the pinned session (pin check, cap, time-outs) and through a plain QNetworkAccessManager.
#include "services/networking/pinned_session.h"
#include "support/fake_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <benchmark/benchmark.h>

namespace halvo {
namespace {

constexpr int requestsPerRun = 1000;

test::FakeService& service()
{
    static test::FakeService s;
    return s;
}

QCoro::Task<int> pinnedRun(PinnedSession* session, QUrl url)
{
    int bytes = 0;
    for (int i = 0; i < requestsPerRun; ++i) {
        const HTTPResult r = co_await session->cappedData(URLRequest::api(url, "GET"), apiResponseCap);
        bytes += int(r.data.size());
    }
    co_return bytes;
}

void BM_PinnedSession(benchmark::State& state)
{
    PinnedSession::Configuration c;
    c.pinnedKeyHashes = {service().leafPin()};
    c.extraTrustAnchors = service().trustAnchors();
    c.appVersion = QStringLiteral("1.0.0");
    c.clock = Clock::liveValue();
    PinnedSession session(c);
    const QUrl url = service().url(QStringLiteral("/api/v1/health/probe"));
    for (auto _ : state) {
        bool done = false;
        int bytes = 0;
        auto task = pinnedRun(&session, url);
        task.then([&](int b) {
            bytes = b;
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * requestsPerRun);
}
BENCHMARK(BM_PinnedSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainAccessManager(benchmark::State& state)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(service().url(QStringLiteral("/api/v1/health/probe")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(service().trustAnchors());
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Accept", "application/json");
    for (auto _ : state) {
        int bytes = 0;
        for (int i = 0; i < requestsPerRun; ++i) {
            QNetworkReply* reply = manager.get(request);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            bytes += int(reply->readAll().size());
            reply->deleteLater();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * requestsPerRun);
}
BENCHMARK(BM_PlainAccessManager)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace halvo
