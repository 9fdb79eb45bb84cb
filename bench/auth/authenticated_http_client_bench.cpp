// 1 000 sequential GETs of the account over one kept-alive connection to the local stand-in,
// signed in as its demo account: through the authenticated pipeline (session token, device
// credential read, retry wrapper) and straight through the pinned session with the same headers,
// the two interleaved run by run on one connection; it prints the medians of 12 runs each and
// their ratio.
// With HALVO_BENCH_SECRET_SERVICE=1 (run under dbus-run-session) the keychain is a real Secret
// Service instead of the in-memory one.
#include "bench_timing.h"
#include "services/auth/auth_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/authenticated_http_client.h"
#include "services/auth/device_credential_coordinator.h"
#include "services/auth/reauth_coordinator.h"
#include "services/networking/pinned_session.h"
#include "platform/secret_service_keychain_backend.h"
#include "shared/in_memory_keychain_backend.h"
#include "support/fake_service.h"
#include "support/secret_service_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace halvo {
namespace {

using bench::median;

// Both ways send this many, so their run times compare directly; a run of 250 ms means 0.25 ms a
// request.
constexpr int requestsPerRun = 1000;

test::FakeService& service()
{
    static test::FakeService s;
    return s;
}

// Turns the event loop on the calling thread until the task has delivered its result, so a task
// that never finishes keeps the caller here. The callback writes to a local by reference, which
// holds because the function cannot return before it has run.
template<class T>
T drive(QCoro::Task<T> task)
{
    std::optional<T> value;
    task.then([&](T v) { value = std::move(v); });
    // The test comes before the wait: a task that finished without suspending has already set the
    // value, and waiting for another event could then block.
    while (!value)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return std::move(*value);
}

// Just the value 1 selects the real one; unset or not a number reads as 0 and means in memory.
bool secretService()
{
    return qEnvironmentVariableIntValue("HALVO_BENCH_SECRET_SERVICE") == 1;
}

// In memory, each call makes a new, empty store. With the Secret Service, the session is started
// once, on the first call that needs it, and stays up for the rest of the process.
std::shared_ptr<KeychainBackend> backend()
{
    if (!secretService())
        return std::make_shared<InMemoryKeychainBackend>();
    static test::SecretServiceSession* keyring = [] {
        auto* s = new test::SecretServiceSession;
        s->SetUp();
        return s;
    }();
    Q_UNUSED(keyring);
    return std::make_shared<SecretServiceKeychainBackend>(QStringLiteral("app.halvo.bench"));
}

// The order of the members matters: they are destroyed from the last to the first, so the client
// and the coordinator, which were given raw pointers to the session, go before it does.
struct Signed {
    std::unique_ptr<PinnedSession> session;
    std::unique_ptr<DeviceCredentialCoordinator> coordinator;
    KeychainClient keychain;
    AuthenticatedHTTPClient http;
    URLRequest request;
};

std::unique_ptr<Signed> signIn()
{
    auto s = std::make_unique<Signed>();
    PinnedSession::Configuration c;
    c.pinnedKeyHashes = {service().leafPin()};
    c.extraTrustAnchors = service().trustAnchors();
    c.appVersion = QStringLiteral("1.0.0");
    c.clock = Clock::liveValue();
    s->session = std::make_unique<PinnedSession>(c);
    // Fetched once and captured, so that every keychain call reaches the same store. Calling
    // backend() inside the lambda would give a fresh in-memory store each time, without the key
    // saved below.
    const auto store = backend();
    s->keychain = KeychainClient::over([store] { return store; }, QStringLiteral("app.halvo.bench"),
                                       QStringLiteral("TEAM.app.halvo.bench"));
    const auto defaults = UserDefaults::inMemory();
    s->coordinator = std::make_unique<DeviceCredentialCoordinator>(
        DeviceCredentialCoordinator::Configuration{s->keychain, s->session.get(), service().url(), Date::liveValue(), defaults});
    const AuthClient auth = AuthClient::make(AuthClient::Environment{service().url(), s->session.get(), s->coordinator.get(),
                                                                     s->keychain, Clock::liveValue(), Date::liveValue(),
                                                                     Random::liveValue(), defaults, QStringLiteral("linux")});
    s->keychain.setActivationKey(service().demoKey());
    const LoginResult r = drive(auth.login(service().demoKey(), {}, {}));
    // The session is process-wide state: directRun takes its access token from here, so this must
    // come before any run.
    AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
    auto reauth = std::make_shared<ReAuthCoordinator>(ReAuthCoordinator::Configuration{s->keychain, auth.login});
    s->http = AuthenticatedHTTPClient::make(AuthenticatedHTTPClient::Environment{
        s->session.get(), s->coordinator.get(), s->keychain, reauth, Clock::liveValue(), Date::liveValue(), Random::liveValue()});
    s->request = URLRequest::api(service().url(QStringLiteral("/api/v1/accounts/me")), "GET");
    return s;
}

// Awaits each response before sending the next request, so requests never overlap. The byte total
// gives the caller a result that depends on every response.
QCoro::Task<int> pipelineRun(Signed* s)
{
    int bytes = 0;
    for (int i = 0; i < requestsPerRun; ++i) {
        const HTTPResult r = co_await s->http.request(s->request, {}, {});
        bytes += int(r.data.size());
    }
    co_return bytes;
}

// Builds the two headers once, before the loop, so reading the token and the credential is paid
// once per run and not per request. Both are dereferenced unchecked: signIn must have completed
// first.
QCoro::Task<int> directRun(Signed* s)
{
    URLRequest request = s->request;
    request.setValue("Bearer " + AuthSession::current().accessToken->toUtf8(), "Authorization");
    request.setValue(s->keychain.getDeviceCredential()->toUtf8(), "X-Device-Credential");
    int bytes = 0;
    for (int i = 0; i < requestsPerRun; ++i) {
        const HTTPResult r = co_await s->session->cappedData(request, apiResponseCap);
        bytes += int(r.data.size());
    }
    co_return bytes;
}

// Wall seconds of one run.
template<class Run>
double timed(Run run)
{
    QElapsedTimer elapsed;
    elapsed.start();
    benchmark::DoNotOptimize(drive(run()));
    return double(elapsed.nsecsElapsed()) / 1e9;
}

// Both ways on the same signed-in connection, run after run, the way that goes first alternating:
// the medians of each way's runs and their ratio. A discarded run of each warms the connection.
void BM_PipelineAgainstDirect(benchmark::State& state)
{
    const auto s = signIn();
    timed([&] { return pipelineRun(s.get()); });
    timed([&] { return directRun(s.get()); });
    std::vector<double> pipeline, direct;
    for (auto _ : state) {
        // Counts the pairs done so far: 0 puts the pipeline first, 1 the direct way, so over 12
        // iterations each goes first six times.
        const bool pipelineFirst = pipeline.size() % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            // True for exactly one of the two sides, so each iteration adds one run to each
            // vector. With the direct way first, side 0 gives true == false and runs direct, side
            // 1 gives false == false and runs the pipeline.
            if ((side == 0) == pipelineFirst)
                pipeline.push_back(timed([&] { return pipelineRun(s.get()); }));
            else
                direct.push_back(timed([&] { return directRun(s.get()); }));
        }
        // The time reported for an iteration is that of the pair; the separate figures are in the
        // counters.
        state.SetIterationTime(pipeline.back() + direct.back());
    }
    const double p = median(pipeline);
    const double d = median(direct);
    state.counters["pipeline_ms"] = p * 1000;
    state.counters["direct_ms"] = d * 1000;
    state.counters["ratio"] = d > 0 ? p / d : 0;
    std::printf("%d reads, keychain %s, medians of %zu interleaved runs: through the authenticated pipeline %.1f ms, "
                "straight through the pinned session %.1f ms, ratio %.2f\n",
                requestsPerRun, secretService() ? "Secret Service" : "in memory", pipeline.size(), p * 1000, d * 1000,
                d > 0 ? p / d : 0);
}
// The fixed count also fixes the number of runs behind each median: with 12, it is the mean of the
// sixth and seventh fastest.
BENCHMARK(BM_PipelineAgainstDirect)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace halvo
