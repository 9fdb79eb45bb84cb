#pragma once

// The application as the benchmarks run it in their own process: its real root feature, tray item
// logic and panel, a real clock, and stand-ins for the service, the keychain and the VPN profile
// that answer at once or never.
#include "features/app/app_feature.h"
#include "features/app/root_doubles.h"
#include "features/setup/mac_setup_feature.h"
#include "platform/power_state.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "shared/keychain_error.h"
#include "store/clock.h"

#include <chrono>
#include <map>
#include <memory>

namespace halvo::bench {

inline QCoro::Task<LoginResult> neverAnswers(Clock clock, std::stop_token token)
{
    co_await clock.sleep(std::chrono::hours(24 * 365), token);
    co_return LoginResult{};
}

// Signed out: no key, the welcome flow. Signed in: an unreadable key sends the launch home,
// disconnected. Files go to `folder`. With `setupPending`, the tunnel service's step is not done,
// so a signed-in launch shows the set-up first.
inline Dependencies appDependencies(bool signedIn, const QString& folder, bool setupPending = false)
{
    auto d = Dependencies::testing();
    const Clock clock = Clock::liveValue();
    d.set(clock);
    auto keychain = KeychainClient::placeholder();
    keychain.getActivationKey = [signedIn]() -> std::optional<QString> {
        if (signedIn)
            throw KeychainError::unexpectedStatus(-25308);
        return std::nullopt;
    };
    d.set(keychain);
    d.set(PowerState::liveValue());
    auto metrics = ConnectionMetricsClient::placeholder();
    metrics.logSnapshot = []() -> QCoro::Task<void> { co_return; };
    d.set(metrics);
    // The set-up the panel launches: every step done (or all but the tunnel service's), the
    // application never turning active.
    auto setup = test::RootDoubles::finishedSetup();
    if (setupPending) {
        setup.loadProgress = [] {
            std::map<MacSetupStep, MacSetupProgress> progress;
            for (MacSetupStep step : allMacSetupSteps)
                progress[step] = step == MacSetupStep::networkExtension ? MacSetupProgress::pending : MacSetupProgress::done;
            return progress;
        };
    }
    d.set(setup);
    auto activity = std::make_shared<std::pair<AsyncStream<bool>, AsyncStream<bool>::Continuation>>(AsyncStream<bool>::make());
    d.set(ApplicationActivity{[activity] { return std::move(activity->first); }});
    test::RootDoubles().install(d, clock, folder);
    auto auth = AuthClient::placeholder();
    auth.login = [clock](QString, AuthOptions, std::stop_token token) { return neverAnswers(clock, token); };
    d.set(auth);
    auto nodes = d.get<NodesClient>();
    nodes.cacheAge = [] { return std::optional<double>(1); };
    d.set(nodes);
    d.set(Date::liveValue());
    return d;
}

} // namespace halvo::bench
