// 1 000 sequential GETs of the account over one kept-alive connection to the local stand-in,
// signed in as its demo account: through the authenticated pipeline (session token, device
// credential read, retry wrapper) and straight through the pinned session with the same headers.
// With HALVO_BENCH_SECRET_SERVICE=1 (run under dbus-run-session) the keychain is a real Secret
// Service instead of the in-memory one.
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
#include <QEventLoop>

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

template<class T>
T drive(QCoro::Task<T> task)
{
    std::optional<T> value;
    task.then([&](T v) { value = std::move(v); });
    while (!value)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return std::move(*value);
}

std::shared_ptr<KeychainBackend> backend()
{
    if (qEnvironmentVariableIntValue("HALVO_BENCH_SECRET_SERVICE") != 1)
        return std::make_shared<InMemoryKeychainBackend>();
    static test::SecretServiceSession* keyring = [] {
        auto* s = new test::SecretServiceSession;
        s->SetUp();
        return s;
    }();
    Q_UNUSED(keyring);
    return std::make_shared<SecretServiceKeychainBackend>(QStringLiteral("app.halvo.bench"));
}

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
    AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
    auto reauth = std::make_shared<ReAuthCoordinator>(ReAuthCoordinator::Configuration{s->keychain, auth.login});
    s->http = AuthenticatedHTTPClient::make(AuthenticatedHTTPClient::Environment{
        s->session.get(), s->coordinator.get(), s->keychain, reauth, Clock::liveValue(), Date::liveValue(), Random::liveValue()});
    s->request = URLRequest::api(service().url(QStringLiteral("/api/v1/accounts/me")), "GET");
    return s;
}

QCoro::Task<int> pipelineRun(Signed* s)
{
    int bytes = 0;
    for (int i = 0; i < requestsPerRun; ++i) {
        const HTTPResult r = co_await s->http.request(s->request, {}, {});
        bytes += int(r.data.size());
    }
    co_return bytes;
}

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

void BM_AuthenticatedPipeline(benchmark::State& state)
{
    const auto s = signIn();
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(pipelineRun(s.get())));
    state.SetItemsProcessed(state.iterations() * requestsPerRun);
}
BENCHMARK(BM_AuthenticatedPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PinnedSessionDirect(benchmark::State& state)
{
    const auto s = signIn();
    for (auto _ : state)
        benchmark::DoNotOptimize(drive(directRun(s.get())));
    state.SetItemsProcessed(state.iterations() * requestsPerRun);
}
BENCHMARK(BM_PinnedSessionDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace halvo
